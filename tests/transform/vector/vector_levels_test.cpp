// The vector levels and the selection every family goes through: the processor's level agrees
// with what it reports of each level's features, names cover exactly the levels, a cap never
// lifts a family above what the processor runs, and "same as below" compares the level rows.
#include "kro311/transform/vector/vector_levels.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kro {
namespace {

// The processor's own answer for each level's key feature, independent of the feature lists.
bool ProcessorRunsLevel(int level) {
    __builtin_cpu_init();
    switch (level) {
    case kVectorPortable:
        return true;
    case kVectorAvx2:
        return __builtin_cpu_supports("avx2") != 0;
    case kVectorAvx512:
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
    case kVectorAvx512Vbmi:
        return __builtin_cpu_supports("avx512vbmi") != 0;
    default:
        return false;
    }
}

TEST(VectorLevels, TheAvailableLevelIsTheWidestTheProcessorRuns) {
    const int available = AvailableVectorLevel();
    ASSERT_GE(available, 0);
    ASSERT_LT(available, kVectorLevelCount);
    for (int level = 0; level <= available; ++level)
        EXPECT_TRUE(ProcessorRunsLevel(level)) << VectorLevelName(level);
    EXPECT_EQ(AvailableVectorLevel(), available) << "asked once, answered the same";
}

TEST(VectorLevels, EveryLevelHasItsOwnNameAndNoOtherHasOne) {
    for (int level = 0; level < kVectorLevelCount; ++level) {
        EXPECT_STRNE(VectorLevelName(level), "unknown") << level;
        for (int other = 0; other < level; ++other)
            EXPECT_STRNE(VectorLevelName(level), VectorLevelName(other));
    }
    for (int level : {-1, kVectorLevelCount, 1 << 30})
        EXPECT_STREQ(VectorLevelName(level), "unknown") << level;
}

struct LevelProbeKernels {
    int (*form)();
};
int ProbePlain() {
    return 0;
}
int ProbeWide() {
    return 1;
}
// Levels 1 and 2 run one form, 3 another.
constexpr LevelProbeKernels kProbePerLevel[kVectorLevelCount] = {
    {nullptr}, {&ProbePlain}, {&ProbePlain}, {&ProbeWide}};

TEST(VectorLevels, ACapNeverLiftsAFamilyAboveTheProcessor) {
    VectorSelection<LevelProbeKernels> selection(kProbePerLevel);
    EXPECT_EQ(selection.Level(), AvailableVectorLevel());
    for (int asked : {-5, 0, 1, 2, 3, 99}) {
        selection.UseLevel(asked);
        const int expected = std::clamp(asked, 0, AvailableVectorLevel());
        EXPECT_EQ(selection.Level(), expected) << asked;
        EXPECT_EQ(&selection.Selected(), &kProbePerLevel[expected]);
    }
}

TEST(VectorLevels, SameAsBelowComparesTheLevelRows) {
    const VectorSelection<LevelProbeKernels> selection(kProbePerLevel);
    EXPECT_FALSE(selection.SameAsBelow(0));
    EXPECT_FALSE(selection.SameAsBelow(1));
    EXPECT_TRUE(selection.SameAsBelow(2));
    EXPECT_FALSE(selection.SameAsBelow(3));
    EXPECT_TRUE(selection.SameAsBelow(2, &LevelProbeKernels::form));
    EXPECT_FALSE(selection.SameAsBelow(3, &LevelProbeKernels::form));
}

} // namespace
} // namespace kro
