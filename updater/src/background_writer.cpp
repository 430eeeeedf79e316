/*
 * Passes a fixed set of blocks between a producer and one writer thread through two lists, free_
 * and full_, under one mutex and one condition variable. write() fills the block in filling_,
 * hand_over() queues it, and run() writes it and puts it back in free_. finish() comes after the
 * last write(); the destructor then finds the thread already joined.
 */
#include "background_writer.hpp"

#include <algorithm>
#include <cstring>

namespace updater {

// Zero `blocks` still makes one, since take_free() would otherwise wait forever.
BackgroundWriter::BackgroundWriter(host::fs::File& file, std::size_t block_bytes, std::size_t blocks,
                                   Observer observe)
    : file_(file),
      block_bytes_(block_bytes),
      observe_(std::move(observe)),
      blocks_(std::max<std::size_t>(blocks, 1)) {
    // Both lists hold pointers into blocks_, so it must not be resized from here on.
    for (Block& b : blocks_) {
        b.data = std::make_unique_for_overwrite<char[]>(block_bytes_);
        free_.push_back(&b);
    }
    thread_ = std::thread([this] { run(); });
}

BackgroundWriter::~BackgroundWriter() {
    {
        std::lock_guard lock(mutex_);
        // Set before stop() wakes the thread, so that run() leaves even with blocks still queued.
        abandoned_ = true;
    }
    stop();
}

void BackgroundWriter::write(std::string_view chunk) {
    if (failed_.load(std::memory_order_acquire)) {
        std::lock_guard lock(mutex_);
        std::rethrow_exception(error_);
    }
    while (!chunk.empty()) {
        if (!filling_)
            filling_ = take_free();
        const std::size_t n = std::min(block_bytes_ - filling_->size, chunk.size());
        std::memcpy(filling_->data.get() + filling_->size, chunk.data(), n);
        filling_->size += n;
        chunk.remove_prefix(n);
        if (filling_->size == block_bytes_)
            hand_over();
    }
}

void BackgroundWriter::finish() {
    if (filling_ && filling_->size > 0)
        hand_over();
    stop();
    // Read without the lock: stop() has joined the thread that sets it.
    if (error_)
        std::rethrow_exception(error_);
}

BackgroundWriter::Block* BackgroundWriter::take_free() {
    std::unique_lock lock(mutex_);
    // An error must end the wait too, because the writer has then returned and frees no more
    // blocks.
    changed_.wait(lock, [&] { return error_ || !free_.empty(); });
    if (error_)
        std::rethrow_exception(error_);
    Block* b = free_.back();
    free_.pop_back();
    return b;
}

void BackgroundWriter::hand_over() {
    {
        std::lock_guard lock(mutex_);
        full_.push_back(filling_);
    }
    filling_ = nullptr;
    changed_.notify_all();
}

void BackgroundWriter::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // False on the second call, when the destructor follows finish().
    if (thread_.joinable())
        thread_.join();
}

void BackgroundWriter::run() {
    for (;;) {
        Block* b = nullptr;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || !full_.empty(); });
            // After stop() alone the loop goes on until full_ is empty, so finish() loses nothing.
            if (abandoned_ || full_.empty())
                return;
            b = full_.front();
            full_.pop_front();
        }
        try {
            const std::string_view bytes(b->data.get(), b->size);
            file_.write_all(bytes);
            if (observe_)
                observe_(bytes);
        } catch (...) {
            // The producer learns of it at its next write or when it waits
            // for a block; nothing after the failed block is written.
            {
                std::lock_guard lock(mutex_);
                error_ = std::current_exception();
                failed_.store(true, std::memory_order_release);
            }
            changed_.notify_all();
            return;
        }
        // Reset before the block is in free_, where the producer may take it at once.
        b->size = 0;
        {
            std::lock_guard lock(mutex_);
            free_.push_back(b);
        }
        changed_.notify_all();
    }
}

}  // namespace updater
