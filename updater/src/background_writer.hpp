#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "host/fs.hpp"

namespace updater {

// Writes a stream to a file on a thread of its own, so that the thread
// producing the bytes (receiving a body, inflating an entry) never waits for
// the disk while there is room. The producer fills a block and hands it over
// when full; a fixed set of blocks goes round between the two, so memory
// stays the same however long the stream is and the producer waits when the
// writer falls behind. Blocks are written in the order they were filled.
//
// `observe`, when given, sees each block on the writer thread right after it
// was written, in order: work that follows the file (a digest) then runs
// beside the producer too.
class BackgroundWriter {
  public:
    using Observer = std::function<void(std::string_view written)>;

    BackgroundWriter(host::fs::File& file, std::size_t block_bytes, std::size_t blocks,
                     Observer observe = {});
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;
    // Without finish() (the producer failed or gave up): what is still
    // queued is dropped, never written.
    ~BackgroundWriter();

    // Copies `chunk` into the blocks. Throws the writer's first failure as
    // soon as there is one, so that the producer stops instead of feeding a
    // stream that can no longer be written.
    void write(std::string_view chunk);

    // Writes what is left and waits for the thread; throws its first
    // failure. The file is not flushed or closed: that stays the caller's,
    // after this returns.
    void finish();

  private:
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
    };

    Block* take_free();
    void hand_over();
    void stop();
    void run();

    host::fs::File& file_;
    const std::size_t block_bytes_;
    Observer observe_;
    std::vector<Block> blocks_;
    Block* filling_ = nullptr;  // the producer's alone

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Block*> free_;
    std::deque<Block*> full_;
    bool stopping_ = false;
    bool abandoned_ = false;
    std::exception_ptr error_;
    // Lets write() see a failure without taking the lock for every chunk.
    std::atomic<bool> failed_{false};

    std::thread thread_;
};

}  // namespace updater
