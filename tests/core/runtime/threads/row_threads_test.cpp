// The row threads: every row once whatever the thread count, no thread for small images, the
// host's count obeyed, and nothing left running when a band throws.
#include "kro311/core/runtime/threads/row_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/processors.h"
#include "tests/thread_count_setting.h"

namespace kro {
namespace {

using test::ThreadCountSetting;
using test::WorkersStartedBy;

TEST(RowThreads, EveryRowRunsOnceOnAnyNumberOfThreads) {
    struct Shape {
        int64_t rows, width;
    };
    // One row; rows of one chunk; chunks of one row (wide rows); an odd last chunk.
    const Shape shapes[] = {{1, 5000}, {3, 100}, {31, 1 << 16}, {1001, 1000}, {997, 1}};
    for (const Shape shape : shapes)
        for (int32_t threads : {1, 2, 3, 4, 7}) {
            std::vector<std::atomic<int32_t>> visits(size_t(shape.rows));
            std::atomic<int32_t> callers{0};
            const auto caller = std::this_thread::get_id();
            const int64_t started = WorkersStartedBy([&] {
                RunRowBands(shape.rows, shape.width, threads, [&](int64_t first, int64_t count) {
                    if (std::this_thread::get_id() == caller) callers.fetch_add(1);
                    for (int64_t y = first; y < first + count; ++y)
                        visits[size_t(y)].fetch_add(1);
                });
            });
            for (int64_t y = 0; y < shape.rows; ++y)
                ASSERT_EQ(visits[size_t(y)].load(), 1)
                    << "row " << y << " of " << shape.rows << ", " << threads << " threads";
            const int64_t chunkRows = std::max<int64_t>(kPixelsPerRowChunk / shape.width, 1);
            const bool split = threads > 1 && chunkRows < shape.rows;
            EXPECT_EQ(started, split ? threads - 1 : 0) << shape.rows << " rows, " << threads;
            EXPECT_EQ(RunningWorkerThreads(), 0);
        }
}

// A band that throws stops the others taking chunks; the exception reaches the caller only
// after every worker ended.
TEST(RowThreads, AThrowingBandLeavesNothingRunning) {
    for (int32_t threads : {2, 4, 7}) {
        std::atomic<int64_t> done{0};
        const int64_t rows = 4000;
        EXPECT_THROW(RunRowBands(rows, 1 << 15, threads,
                                 [&](int64_t first, int64_t) {
                                     if (first == rows / 2) throw std::runtime_error("band");
                                     done.fetch_add(1);
                                 }),
                     std::runtime_error);
        EXPECT_EQ(RunningWorkerThreads(), 0);
        EXPECT_LT(done.load(), rows);
    }
}

TEST(RowThreads, ThreadCountFollowsTheSettingTheProcessorsAndTheImageSize) {
    const int32_t processors = platform::UsableProcessorCount();
    const int64_t large = 64 * kPixelsPerImageThread;
    struct Case {
        const char* setting;
        int64_t width, rows;
        int32_t count;
    };
    const Case cases[] = {
        {nullptr, large, 1, 1}, // one row
        {nullptr, 1000, 64 * kPixelsPerImageThread / 1000, std::min(processors, 64)},
        {"3", 1000, large / 1000, 3},
        {"1", 1000, large / 1000, 1},
        {"7", 1000, large / 1000, 7},
        {"7", 2, 6, 1},                             // far below the threshold
        {"7", 1, 2 * kPixelsPerImageThread - 1, 1}, // just below it
        {"7", 1, 2 * kPixelsPerImageThread, 2},     // two threads' worth
        {"7", 2 * kPixelsPerImageThread, 3, 3},     // wide rows: one thread a row
        {"7", 0, 1000, 1},                          // empty
    };
    for (const Case& c : cases) {
        const ThreadCountSetting setting(c.setting);
        EXPECT_EQ(ImageThreadCount(c.width, c.rows), c.count)
            << (c.setting != nullptr ? c.setting : "(unset)") << ' ' << c.width << 'x' << c.rows;
    }
}

} // namespace
} // namespace kro
