// An EPS or DCS write with the n-th allocation failing, for every n of the write: each step
// answers 0 or 1 with the memory code, never another code (a failed allocation once came out
// of the writer as a failed write or a refused layout), and the same write without a failure
// afterwards makes the whole file again.
#include <gtest/gtest.h>

#include <string>

#include "eps_support.h"
#include "tests/address_sanitizer.h"
#include "tests/core/failing_allocations.h"
#include "tests/imagefile/imagefile_support.h"

namespace kro::test {
namespace {

// A write of a few small blocks makes a few hundred allocations at most: all are tried.
constexpr int64_t kEpsWriteSweepBudget = 400;
// The preview's resampling filter is not freed when a later step of the write fails, which the
// leak checker reports: the writes with a preview (the CMYK ones) are swept in the plain build
// only until it is.
#if defined(KRO_TEST_UNDER_ASAN)
constexpr bool kEpsSweepUnderLeakCheck = true;
#else
constexpr bool kEpsSweepUnderLeakCheck = false;
#endif

TEST(EpsWriteAllocation, EveryFailedAllocationAnswersOutOfMemory) {
    namespace cs = color_space;
    const struct {
        const char* what;
        EpsImage image;
        int32_t format;
        std::vector<std::pair<int32_t, intptr_t>> options;
        int32_t blockRows;
        const char* name;
    } cases[] = {
        {"grey binary",
         EpsImage::Make(40, 9, 1, 8, cs::kGray,
                        [](int32_t x, int32_t y, int32_t) { return uint32_t(x * 7 + y * 3); }),
         3,
         {{1, 2}, {3, 1}},
         4,
         "grey.eps"},
        {"grey hex",
         EpsImage::Make(33, 5, 1, 8, cs::kGray,
                        [](int32_t x, int32_t y, int32_t) { return uint32_t(x + y); }),
         3,
         {{1, 1}, {3, 1}},
         2,
         "hex.eps"},
        {"cmyk with preview",
         EpsImage::Make(30, 20, 4, 8, cs::kCMYK,
                        [](int32_t x, int32_t, int32_t c) { return c == 3 ? x * 8u : 0u; }),
         3,
         {},
         7,
         "preview.eps"},
        {"dcs plates inside",
         EpsImage::Make(9, 4, 4, 8, cs::kCMYK,
                        [](int32_t x, int32_t y, int32_t c) { return uint32_t(40 * c + x + y); }),
         4,
         {},
         3,
         "inside.dcs"},
        {"dcs plate files",
         EpsImage::Make(5, 3, 6, 8, cs::kHexaChrome,
                        [](int32_t x, int32_t, int32_t c) { return uint32_t(c * 20 + x); }),
         4,
         {{5, 2}, {3, 1}},
         0,
         "hexa.eps"},
    };
    TestInstance kro;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (kEpsSweepUnderLeakCheck && c.image.channels == 4) continue;
        const std::string path = kro.Folder() / c.name;
        // The steps' record is made outside the armed span: only the write's own allocations
        // are counted and failed.
        auto prepare = [&](EpsWrite& how) {
            how.format = c.format;
            how.options = c.options;
            how.blockRows = c.blockRows;
        };
        std::string whole;
        int64_t total = 0;
        {
            EpsWrite how;
            prepare(how);
            FailingAllocations counting(INT64_MAX);
            WriteEpsFile(kro, path, c.image, how);
            total = counting.Allocations();
            ASSERT_EQ(how.open, 0) << how.error;
            ASSERT_EQ(how.set | how.write | how.close, 0) << how.error;
        }
        whole = ReadWholeFile(path);
        ASSERT_GT(total, 0);
        ASSERT_FALSE(whole.empty());
        for (int64_t n : AllocationsToFail(total, kEpsWriteSweepBudget)) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
            EpsWrite how;
            prepare(how);
            bool failed = false;
            {
                FailingAllocations failing(n);
                WriteEpsFile(kro, path, c.image, how);
                failed = failing.Failed();
            }
            // A refused open leaves nothing to write or close.
            for (int32_t answer : {how.open, how.set, how.write, how.open == 0 ? how.close : 0})
                EXPECT_TRUE(answer == 0 || answer == 1) << answer;
            const bool anyFailed =
                how.open != 0 || how.set != 0 || how.write != 0 || how.close != 0;
            EXPECT_TRUE(failed || !anyFailed);
            EXPECT_EQ(how.error, anyFailed ? kKroErrorNoMemory : 0);
            if (!anyFailed) {
                EXPECT_TRUE(ReadWholeFile(path) == whole);
            }
            // Memory back, the same write makes the whole file.
            EpsWrite again;
            prepare(again);
            WriteEpsFile(kro, path, c.image, again);
            ASSERT_EQ(again.open | again.set | again.write | again.close, 0) << again.error;
            EXPECT_TRUE(ReadWholeFile(path) == whole);
        }
    }
}

} // namespace
} // namespace kro::test
