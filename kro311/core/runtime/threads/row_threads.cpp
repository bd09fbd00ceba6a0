// The rows of one large image on several threads.
#include "kro311/core/runtime/threads/row_threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/processors.h"

namespace kro {
namespace {

// Spreads the rows of an image over the calling thread and some workers. ImageThreadCount picks a
// number of threads; RunRowBands has them draw chunks from one atomic counter, joins them and
// passes on the first exception caught. The two counters here are shared by all calls in the
// process and only observe: the scheduling does not read them.
std::atomic<int64_t> startedWorkers{0};
std::atomic<int32_t> runningWorkers{0};

} // namespace

int32_t ImageThreadCount(int64_t width, int64_t rows) {
    if (width < 1 || rows < 1) return 1;
    const int32_t setting = platform::ThreadCountSetting();
    const int64_t wanted = setting > 0 ? setting : platform::UsableProcessorCount();
    // Dividing first avoids overflow in the product. 4000 x 3000 pixels over 2^17 allow 91
    // threads, so 8 processors give 8.
    const int64_t pixels = width > INT64_MAX / rows ? INT64_MAX : width * rows;
    return int32_t(std::clamp<int64_t>(std::min({wanted, pixels / kPixelsPerImageThread, rows}), 1,
                                       platform::kMaxThreadSetting));
}

void RunRowBands(int64_t rows, int64_t width, int32_t threads, const RowBand& band) {
    if (rows < 1) return;
    // A width of 4096 gives 32768 / 4096 = 8 rows a chunk; a row wider than 32768 pixels gives 0,
    // raised to 1.
    const int64_t chunkRows =
        std::clamp<int64_t>(kPixelsPerRowChunk / std::max<int64_t>(width, 1), 1, rows);
    if (threads <= 1 || chunkRows >= rows) {
        band(0, rows);
        return;
    }
    std::atomic<int64_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto work = [&] {
        try {
            while (!failed.load(std::memory_order_relaxed)) {
                // Each call claims a distinct chunk; relaxed order is enough, as the joins make
                // the finished rows visible to the caller.
                const int64_t first = next.fetch_add(chunkRows, std::memory_order_relaxed);
                if (first >= rows) break;
                band(first, std::min(chunkRows, rows - first));
            }
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failureMutex);
            if (!failure) failure = std::current_exception();
            failed.store(true, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> workers;
    try {
        workers.reserve(size_t(threads - 1));
        for (int32_t t = 1; t < threads; ++t) {
            // Counted before the start, so that a worker which ends at once cannot bring the count
            // below zero.
            runningWorkers.fetch_add(1);
            try {
                workers.emplace_back([&] {
                    work();
                    runningWorkers.fetch_sub(1);
                });
            } catch (...) {
                runningWorkers.fetch_sub(1);
                throw;
            }
            startedWorkers.fetch_add(1);
        }
    } catch (...) {
        // No more threads (resources or memory): the calling thread and those started do it all.
    }
    work();
    // Workers hold references to the locals above, so all must be joined before the call leaves,
    // by return or by throw.
    for (std::thread& worker : workers)
        worker.join();
    if (failure) std::rethrow_exception(failure);
}

int64_t StartedWorkerThreads() {
    return startedWorkers.load();
}

int32_t RunningWorkerThreads() {
    return runningWorkers.load();
}

} // namespace kro
