// The rows of one large image on several threads: the calling thread and workers started for
// the call take chunks of rows from a shared counter until none is left, and the call returns
// only when every worker has ended. The calling thread keeps the interface lock throughout;
// what a chunk runs touches only what the caller prepared and the rows it is given: no library
// context, no error frame, no progress, no library allocation. Anything a chunk throws anyway
// (std::bad_alloc from a buffer of its own) stops the others taking chunks and is thrown again
// on the calling thread once all have ended.
#ifndef KRO311_CORE_RUNTIME_THREADS_ROW_THREADS_H
#define KRO311_CORE_RUNTIME_THREADS_ROW_THREADS_H

#include <cstdint>
#include <functional>

namespace kro {

// Starting and joining a thread costs some tens of microseconds, what one core converts of a
// few thousand pixels. One thread per 2^17 pixels at most (about 1.3 ms of one core at
// 100 Mpix/s) keeps that cost near 2 %, and an image below 2^18 pixels starts no thread.
constexpr int64_t kPixelsPerImageThread = int64_t{1} << 17;
// Rows are handed out in chunks of about this many pixels: small enough to even out rows that
// convert at different speeds (flat areas reuse their last result), large enough that the
// shared counter is rarely touched.
constexpr int64_t kPixelsPerRowChunk = int64_t{1} << 15;

// Threads for an image of `width` x `rows` pixels, the calling thread included: the count
// KRO311_THREADS sets, else the processors the process may run on; at most one per
// kPixelsPerImageThread pixels and one per row; at least 1.
int32_t ImageThreadCount(int64_t width, int64_t rows);

using RowBand = std::function<void(int64_t firstRow, int64_t rowCount)>;

// Runs band over rows 0 .. rows - 1 (each row exactly once, in chunks of about
// kPixelsPerRowChunk pixels of `width` a row) on `threads` threads, the calling thread one of
// them. A worker that cannot be started leaves its share to the others.
void RunRowBands(int64_t rows, int64_t width, int32_t threads, const RowBand& band);

// Workers RunRowBands has started since the process began, and those not yet ended: what tests
// read to see that a small image starts none and that a call leaves none behind.
int64_t StartedWorkerThreads();
int32_t RunningWorkerThreads();

} // namespace kro

#endif
