// A vector family's selection: the level it starts at, a caller's choice, and the choice by
// trials: the fastest of the processor's distinct forms is kept (the narrower on a tie), forms
// past the processor's level are never run, a level the caller chose stands, the choice is made
// once whatever number of threads ask, and a trial that cannot run leaves the processor's level.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kro311/transform/fasttables/fast_table3_vectors.h"
#include "kro311/transform/fasttables/fast_table4_vectors.h"
#include "kro311/transform/vector/vector_levels.h"
#include "platform/clock.h"

namespace kro {
namespace {

// A family whose records are told apart by their one field; level 2 runs level 1's forms.
struct FakeKernels {
    int form;
};
constexpr FakeKernels kFakePerLevel[kVectorLevelCount] = {{0}, {1}, {1}, {3}};

// The trial of the fake family: each form's run moves the fake clock by its row of the timing
// table, the first round by `firstRound` more (a cold cache); counts runs per form.
struct Timing {
    int64_t nanos[kVectorLevelCount] = {};
    int64_t firstRound = 0;
    bool fails = false;
};
platform::FakeClock* fakeClock = nullptr;
const Timing* timing = nullptr;
std::atomic<int> runs[kVectorLevelCount];

int block = 0;

void* PrepareFake() {
    return timing->fails ? nullptr : &block;
}
void RunFake(const FakeKernels& kernels, void* given) {
    EXPECT_EQ(given, &block);
    const int done = runs[kernels.form].fetch_add(1);
    fakeClock->Sleep(std::chrono::nanoseconds(timing->nanos[kernels.form] +
                                              (done == 0 ? timing->firstRound : 0)));
}
void ReleaseFake(void* given) {
    EXPECT_EQ(given, &block);
}
constexpr VectorTrial<FakeKernels> kFakeTrial = {&PrepareFake, &RunFake, &ReleaseFake};

class VectorSelectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeClock = &clock_;
        for (auto& count : runs)
            count = 0;
    }
    void TearDown() override {
        fakeClock = nullptr;
        timing = nullptr;
    }
    platform::FakeClock clock_;
};

TEST_F(VectorSelectionTest, TheFastestFormOnTheTrialIsKept) {
    struct Case {
        const char* what;
        int processor;
        Timing timing;
        int kept;  // the level selected
        int timed; // forms whose trial ran
    };
    const Case cases[] = {
        {"the widest form faster", 3, {{0, 200, 0, 100}}, 3, 2},
        {"the AVX2 form faster", 3, {{0, 100, 0, 200}}, 1, 2},
        {"a tie keeps the narrower", 3, {{0, 150, 0, 150}}, 1, 2},
        {"a cold first round does not decide", 3, {{0, 100, 0, 90}, 1000}, 3, 2},
        // Levels 1 and 2 run the same forms: nothing to choose, nothing timed.
        {"one distinct form", 2, {{0, 200, 0, 100}}, 2, 0},
        {"AVX2 only", 1, {{0, 200, 0, 100}}, 1, 0},
        {"no vector forms", 0, {{0, 200, 0, 100}}, 0, 0},
        {"no memory for the trial", 3, {{0, 100, 0, 200}, 0, true}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        timing = &c.timing;
        VectorSelection<FakeKernels> selection(kFakePerLevel, &kFakeTrial, c.processor, &clock_);
        EXPECT_EQ(selection.Measures(), c.processor == 3);
        EXPECT_EQ(selection.Level(), c.kept);
        EXPECT_EQ(selection.Selected().form, kFakePerLevel[c.kept].form);
        int timed = 0;
        for (int form = 0; form < kVectorLevelCount; ++form) {
            // A form past the processor's level never runs, and the portable code is no form.
            if (form > c.processor || form == 0) {
                EXPECT_EQ(runs[form], 0) << form;
            }
            if (runs[form] > 0) {
                ++timed;
                EXPECT_EQ(runs[form], kVectorTrialRounds) << form;
            }
        }
        EXPECT_EQ(timed, c.timed);
        // Chosen once: later calls run no trial.
        const int before = runs[1] + runs[3];
        EXPECT_EQ(selection.Level(), c.kept);
        EXPECT_EQ(runs[1] + runs[3], before);
        // What the trials took is reported, on the family's own clock.
        const int64_t spent = c.timed == 0
                                  ? 0
                                  : kVectorTrialRounds * (c.timing.nanos[1] + c.timing.nanos[3]) +
                                        2 * c.timing.firstRound;
        EXPECT_EQ(selection.ChoiceNanoseconds(), spent);
    }
}

TEST_F(VectorSelectionTest, ACallersLevelStandsAndIsCappedAtTheProcessors) {
    const Timing widestFaster{{0, 200, 0, 100}};
    timing = &widestFaster;
    // Chosen before the first use: no trial runs, whichever form would win it.
    VectorSelection<FakeKernels> before(kFakePerLevel, &kFakeTrial, 3, &clock_);
    before.UseLevel(kVectorAvx2);
    EXPECT_EQ(before.Level(), kVectorAvx2);
    EXPECT_EQ(runs[1] + runs[3], 0);
    // Chosen after the trials: the caller's level replaces the fastest.
    VectorSelection<FakeKernels> after(kFakePerLevel, &kFakeTrial, 3, &clock_);
    EXPECT_EQ(after.Level(), 3);
    after.UseLevel(kVectorPortable);
    EXPECT_EQ(after.Level(), kVectorPortable);
    // A level past the processor's is never selected, nor is its form run.
    VectorSelection<FakeKernels> capped(kFakePerLevel, &kFakeTrial, 2, &clock_);
    capped.UseLevel(3);
    EXPECT_EQ(capped.Level(), 2);
    capped.UseLevel(-5);
    EXPECT_EQ(capped.Level(), 0);
    // The timing of one level: the best of its rounds; none past the processor or without a
    // trial.
    EXPECT_EQ(capped.TrialNanoseconds(1), 200);
    EXPECT_EQ(capped.TrialNanoseconds(3), -1);
    EXPECT_EQ(capped.TrialNanoseconds(0), -1);
    VectorSelection<FakeKernels> untried(kFakePerLevel, nullptr, 3, &clock_);
    EXPECT_FALSE(untried.Measures());
    EXPECT_EQ(untried.TrialNanoseconds(3), -1);
    EXPECT_EQ(untried.Level(), 3);
    // Only the choice of `after` ran the widest form.
    EXPECT_EQ(runs[3], kVectorTrialRounds);
}

TEST_F(VectorSelectionTest, ThreadsAskingAtOnceShareOneChoice) {
    const Timing belowFaster{{0, 100, 0, 200}};
    timing = &belowFaster;
    VectorSelection<FakeKernels> selection(kFakePerLevel, &kFakeTrial, 3, &clock_);
    std::vector<std::thread> threads;
    std::atomic<int> levels[kVectorLevelCount] = {};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] { levels[selection.Level()].fetch_add(1); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(levels[1], 8);
    EXPECT_EQ(runs[1], kVectorTrialRounds);
    EXPECT_EQ(runs[3], kVectorTrialRounds);
}

// The fast tables' own trials run every vector form this processor has over their sample blocks
// (the sanitizers watch the blocks' bounds); neither has a trial below AVX2 nor past the processor.
TEST(VectorFamilyTrials, RunAtEveryLevelTheProcessorHas) {
    struct Family {
        const char* name;
        int64_t (*trial)(int level);
    };
    const Family families[] = {
        {"three-input tables",
         [](int level) { return FastTable3Vectors().TrialNanoseconds(level); }},
        {"four-input tables",
         [](int level) { return FastTable4Vectors().TrialNanoseconds(level); }},
    };
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        EXPECT_EQ(family.trial(kVectorPortable), -1);
        for (int level = kVectorAvx2; level < kVectorLevelCount; ++level)
            EXPECT_EQ(family.trial(level) >= 0, level <= AvailableVectorLevel()) << level;
    }
}

} // namespace
} // namespace kro
