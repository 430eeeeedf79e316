#include "background_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/temp_host.hpp"
#include "host/os_error.hpp"

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

namespace updater {
namespace {

std::string pattern(std::size_t n, std::size_t seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) ^ (i >> 5));
    return s;
}

class BackgroundWriterTest : public ::testing::Test {
  protected:
    std::string content_of(std::string_view path) const {
        std::ifstream in(host.native(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fixtures::TempHost host;
};

// Tiny blocks, so that a stream spans many of them and the producer has to
// wait for the writer to give blocks back: the file and the observer get
// every byte once, in the producer's order, whether the stream ends on a
// block's edge, inside one, or before the first is full.
TEST_F(BackgroundWriterTest, TheFileAndTheObserverGetTheStreamInOrder) {
    constexpr std::size_t kBlock = 16;
    const struct {
        const char* what;
        std::vector<std::size_t> chunks;
    } cases[] = {
        {"nothing at all", {}},
        {"only empty chunks", {0, 0}},
        {"less than one block", {5}},
        {"exactly the blocks there are", {kBlock, kBlock}},
        {"one chunk many times all blocks", {40 * kBlock + 7}},
        {"odd chunks across edges, some empty", {3, 0, 17, kBlock - 1, 1, 33, 0, 2 * kBlock, 9}},
        {"many single bytes", std::vector<std::size_t>(5 * kBlock + 3, 1)},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = host.path("out" + std::to_string(round++) + ".bin");
        std::string stream;
        std::string observed;
        std::size_t largest_observed = 0;
        {
            host::fs::File file(path, host::fs::File::Mode::Write);
            BackgroundWriter writer(file, kBlock, 2, [&](std::string_view written) {
                observed.append(written);
                largest_observed = std::max(largest_observed, written.size());
            });
            for (const std::size_t n : c.chunks) {
                const std::string chunk = pattern(n, stream.size());
                stream += chunk;
                writer.write(chunk);
            }
            writer.finish();
            file.close();
        }
        EXPECT_EQ(content_of(path), stream);
        EXPECT_EQ(observed, stream);
        EXPECT_LE(largest_observed, kBlock);
    }
}

#ifndef _WIN32
// A write that fails part way (the file size limit here, a full disk in the
// field) reaches the producer as the system's error while it still has bytes
// to give: it is not left waiting for a block that never comes back, and it
// stops within the blocks that were in flight instead of producing the rest.
// Nothing after the failed block is written or observed.
TEST_F(BackgroundWriterTest, AWriteFailureStopsTheProducerWithTheSystemError) {
    constexpr std::size_t kBlock = 64 * 1024;
    constexpr std::size_t kBlocks = 3;
    constexpr std::size_t kLimit = 1024 * 1024;
    constexpr std::size_t kChunk = 4096;
    constexpr std::size_t kStream = 64 * kLimit;
    const std::string path = host.path("full.bin");
    const std::string chunk(kChunk, 'x');

    std::size_t produced = 0;
    std::size_t observed = 0;
    std::string error;
    std::string error_at_finish;
    {
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = kLimit;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        {
            host::fs::File file(path, host::fs::File::Mode::Write);
            BackgroundWriter writer(file, kBlock, kBlocks, [&](std::string_view w) { observed += w.size(); });
            try {
                for (; produced < kStream; produced += kChunk) writer.write(chunk);
            } catch (const host::OsError& e) {
                error = e.what();
            }
            try {
                writer.finish();
            } catch (const host::OsError& e) {
                error_at_finish = e.what();
            }
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
    }
    EXPECT_EQ(error, "File too large (os error 27)");
    EXPECT_EQ(error_at_finish, error);
    // The failing block is the one past the limit; the producer can be at
    // most every block plus the one it fills ahead of the writer.
    EXPECT_LE(produced, kLimit + (kBlocks + 1) * kBlock);
    EXPECT_EQ(observed, kLimit);
    EXPECT_EQ(content_of(path).size(), kLimit);
}
#endif

}  // namespace
}  // namespace updater
