// The explicit device grid read from the separation parameters: what it keeps, and each
// refusal named by its cause.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/parameter_values.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "tests/core/expect_refused.h"
#include "tests/core/test_context.h"

namespace kro {
namespace {

namespace e = separation_entry;

// Three channels of levels 0, 0.5, 1.
std::vector<float> EvenGrid() {
    // Counts and levels sit in one flat float array, so the counts are stored as floats too.
    // Entries outside the grid stay 0.
    std::vector<float> p(size_t(kSeparationParameterRows), 0.0f);
    for (int32_t c = 0; c < 3; ++c) {
        p[size_t(e::kGridLevelCounts + c)] = 3;
        // Levels are packed channel after channel with no gap: with three levels each, channel 1
        // starts at offset 3 and its middle level is at offset 4.
        for (int32_t k = 0; k < 3; ++k)
            p[size_t(e::kGridLevels + 3 * c + k)] = 0.5f * float(k);
    }
    return p;
}

TEST(GridLevelSet, KeepsTheLevelsOfEachChannel) {
    const std::vector<float> p = EvenGrid();
    auto context = test::MakeBareContext();
    GridLevelSet grid;
    // The grid comes out through the capture, and the entry's result of 0 shows that nothing was
    // refused.
    ASSERT_EQ(RunEntry(context.get(), [&] { grid = ReadGridLevelSet(p.data(), 3, context.get()); }),
              0);
    EXPECT_EQ(grid.channels, 3);
    for (int32_t c = 0; c < 3; ++c)
        EXPECT_EQ(grid.counts[c], 3u);
    // Index 4 is 3 * 1 + 1, the middle level of channel 1; index 8 is 3 * 2 + 2, the last level of
    // channel 2.
    EXPECT_EQ(grid.levels[4], 0.5f);
    EXPECT_EQ(grid.levels[8], 1.0f);
}

TEST(GridLevelSet, EachRefusalNamesItsCause) {
    using Spoil = std::function<void(std::vector<float>&)>;
    // Each case changes one thing in a valid grid. Level offset 5 is channel 1's last level: 1.5
    // still rises from 0.5, so only the upper bound is broken, yet the cause is the same as for a
    // repeated level.
    const struct {
        const char* name;
        int32_t channels;
        Spoil spoil;
        Refusal cause;
    } cases[] = {
        {"five channels", 5, [](std::vector<float>&) {}, Refusal::kGridLevelsChannelCount},
        {"-1 channels", -1, [](std::vector<float>&) {}, Refusal::kGridLevelsChannelCount},
        {"one level", 3, [](std::vector<float>& p) { p[size_t(e::kGridLevelCounts + 1)] = 1; },
         Refusal::kGridLevelsTooFew},
        {"more levels than the rows hold", 3,
         [](std::vector<float>& p) { p[size_t(e::kGridLevelCounts + 2)] = 80; },
         Refusal::kGridLevelsTooMany},
        {"a level above 1", 3, [](std::vector<float>& p) { p[size_t(e::kGridLevels + 5)] = 1.5f; },
         Refusal::kGridLevelsNotRising},
        {"a repeated level", 3, [](std::vector<float>& p) { p[size_t(e::kGridLevels + 1)] = 0; },
         Refusal::kGridLevelsNotRising},
        {"a NaN level", 3, [](std::vector<float>& p) { p[size_t(e::kGridLevels + 7)] = NAN; },
         Refusal::kGridLevelsNotRising},
    };
    for (const auto& c : cases) {
        // A fresh grid for each case keeps one case's spoiled entry from causing the next refusal.
        std::vector<float> p = EvenGrid();
        c.spoil(p);
        test::ExpectRefused(c.name, c.cause, [&](LibraryContext* context) {
            ReadGridLevelSet(p.data(), c.channels, context);
        });
    }
}

} // namespace
} // namespace kro
