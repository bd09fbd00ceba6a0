// A vector family's selection: the level it starts at, a caller's choice, and the race of its
// widest forms against the level below: the faster a pixel is kept whichever side it is, small
// calls and other families do not race, and a caller's choice ends the race.
#include <gtest/gtest.h>

#include "kro311/transform/vector/vector_levels.h"

namespace kro {
namespace {

// A family whose records are told apart by their one field; level 2 runs level 1's forms.
struct FakeKernels {
    int form;
};
constexpr FakeKernels kFakePerLevel[kVectorLevelCount] = {{0}, {1}, {1}, {3}};

int FormOf(VectorSelection<FakeKernels>& selection) {
    return selection.Selected().form;
}

// Runs the race with each side's calls taking `wideNanos` and `belowNanos` a call of `pixels`,
// the sides in the turns Take gives them; answers the calls run.
int Race(VectorSelection<FakeKernels>& selection, int64_t wideNanos, int64_t belowNanos,
         int64_t pixels = kVectorRacePixels) {
    int calls = 0;
    while (selection.Racing() && calls < 100) {
        const auto taken = selection.Take(pixels);
        EXPECT_EQ(taken.kernels->form, taken.side == 1 ? 1 : 3);
        selection.Finish(taken, pixels, taken.side == 0 ? wideNanos : belowNanos);
        ++calls;
    }
    return calls;
}

TEST(VectorSelection, TheFasterSideOfTheRaceIsKept) {
    struct Case {
        const char* what;
        int64_t wide, below;
        int kept;
    };
    const Case cases[] = {
        {"the widest forms faster", 100, 200, 3},
        {"the level below faster", 300, 200, 1},
        {"a tie keeps the widest", 200, 200, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VectorSelection<FakeKernels> selection(kFakePerLevel, VectorRace::kWidest, 3);
        EXPECT_TRUE(selection.Racing());
        // Before the decision the processor's forms serve every caller.
        EXPECT_EQ(FormOf(selection), 3);
        EXPECT_EQ(Race(selection, c.wide, c.below), 2 * int(kVectorRaceCalls));
        EXPECT_FALSE(selection.Racing());
        EXPECT_EQ(FormOf(selection), c.kept);
        // Decided: every call takes the kept forms, untimed.
        const auto taken = selection.Take(1 << 20);
        EXPECT_EQ(taken.side, -1);
        EXPECT_EQ(taken.kernels->form, c.kept);
    }
}

TEST(VectorSelection, SmallCallsOtherFamiliesAndChosenLevelsDoNotRace) {
    // Calls below the race's size take the processor's forms and count for neither side.
    VectorSelection<FakeKernels> small(kFakePerLevel, VectorRace::kWidest, 3);
    EXPECT_EQ(small.Take(kVectorRacePixels - 1).side, -1);
    EXPECT_EQ(Race(small, 300, 200, kVectorRacePixels - 1), 100);
    EXPECT_TRUE(small.Racing());

    // A family without a race, or a processor whose forms have no vector level below them.
    VectorSelection<FakeKernels> plain(kFakePerLevel, VectorRace::kNone, 3);
    EXPECT_FALSE(plain.Racing());
    EXPECT_EQ(FormOf(plain), 3);
    for (const int processor : {0, 1, 2}) {
        VectorSelection<FakeKernels> narrow(kFakePerLevel, VectorRace::kWidest, processor);
        EXPECT_FALSE(narrow.Racing()) << processor;
        EXPECT_EQ(FormOf(narrow), kFakePerLevel[processor].form) << processor;
        EXPECT_EQ(narrow.Take(1 << 20).side, -1) << processor;
    }

    // A caller's level ends the race where it stands, capped at the processor's.
    VectorSelection<FakeKernels> chosen(kFakePerLevel, VectorRace::kWidest, 2);
    chosen.UseLevel(3);
    EXPECT_EQ(chosen.Level(), 2);
    VectorSelection<FakeKernels> stopped(kFakePerLevel, VectorRace::kWidest, 3);
    const auto first = stopped.Take(kVectorRacePixels);
    stopped.UseLevel(kVectorAvx2);
    EXPECT_FALSE(stopped.Racing());
    stopped.Finish(first, kVectorRacePixels, 1);
    EXPECT_EQ(FormOf(stopped), 1);
}

} // namespace
} // namespace kro
