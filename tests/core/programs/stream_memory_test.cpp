// A file open whose C library buffer cannot be allocated answers the memory code, not the file
// code: this executable replaces malloc to fail the n-th call after arming, reaching inside
// fopen, which the library's own allocation hooks never see. The sanitizers own malloc, so
// under them the test is skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string>

#include "kro311/core/storage/stream.h"
#include "tests/address_sanitizer.h"
#include "tests/core/stream_test_support.h"

#ifndef KRO_TEST_UNDER_ASAN
namespace {
std::atomic<int> gCountdown{0}; // 0: disarmed
} // namespace

extern "C" void* __libc_malloc(size_t size);
extern "C" void* malloc(size_t size) {
    const int left = gCountdown.load(std::memory_order_relaxed);
    if (left > 0) {
        gCountdown.store(left - 1, std::memory_order_relaxed);
        if (left == 1) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    return __libc_malloc(size);
}
#endif

namespace kro {
namespace {

TEST(FileStreamMemory, AnOpenWithoutMemoryAnswersTheMemoryCode) {
#ifdef KRO_TEST_UNDER_ASAN
    GTEST_SKIP() << "malloc belongs to the sanitizer";
#else
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    const std::string path = test::ScratchPath("memory.bin");
    bool reachedTheOpen = false;
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE("malloc " + std::to_string(n));
        Stream* stream = nullptr;
        gCountdown.store(n);
        const int32_t code = test::RaisedCode(
            c, [&] { stream = OpenFileStream(path.c_str(), kOpenWrite, c, true); });
        const bool failed = gCountdown.exchange(0) == 0;
        if (code == 0) {
            CloseStream(stream, c);
            continue;
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(code, kKroErrorNoMemory);
        reachedTheOpen = true;
    }
    EXPECT_TRUE(reachedTheOpen);
#endif
}

} // namespace
} // namespace kro
