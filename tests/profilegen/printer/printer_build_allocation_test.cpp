// A printer rebuild (command 3) cancelled at each of its cancel polls, and run with the n-th
// allocation failing for a sample of n: the answer is the cancel's or the memory code (or 0),
// and the library's blocks the run made are all freed with the tag.
#include <gtest/gtest.h>

#include <string>

#include "kro311/profilegen/printer/curve_banks.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "kro311/profilegen/separation/curve_cubes.h"
#include "tests/core/failing_allocations.h"
#include "tests/profilegen/printer/printer_rebuild_fixture.h"

namespace kro::test {
namespace {

// Failures spread over at most this many runs keep the sweep within a CI test's time.
constexpr int64_t kSweepBudget = 60;

class PrinterBuildAllocationTest : public PrinterRebuildTest {
  protected:
    struct Outcome {
        int32_t code = 0;
        bool failed = false;
        int64_t live = 0;
        int64_t allocations = 0;
    };
    // One rebuild of a fresh tag, the tag released inside the armed span so that what it kept
    // counts as freed.
    Outcome Rebuild(int64_t failAt, int64_t cancelAt) {
        Outcome outcome;
        MakeTag();
        polls_ = Polls{0, cancelAt};
        FailingAllocations failing(failAt);
        const int32_t answer = kro311::SetAttributes(*kro_, &tag_, kColorTagCommandKey, 3);
        outcome.code = answer == 0 ? 0 : kro_->GetLastError();
        ReleaseObject(&tag_, context());
        outcome.failed = failing.Failed();
        outcome.live = failing.LiveBlocks();
        outcome.allocations = failing.Allocations();
        return outcome;
    }
};

TEST_F(PrinterBuildAllocationTest, EveryCancelFreesWhatTheRunMade) {
    const Outcome whole = Rebuild(INT64_MAX, 0);
    ASSERT_EQ(whole.code, 0) << LastError();
    ASSERT_EQ(whole.live, 0);
    const int64_t reports = polls_.reports;
    ASSERT_GT(reports, 1);
    // The last report closes the run: nothing is left to cancel after it.
    for (int64_t k = 1; k < reports; ++k) {
        SCOPED_TRACE("cancel after report " + std::to_string(k) + " of " + std::to_string(reports));
        const Outcome cancelled = Rebuild(INT64_MAX, k);
        EXPECT_EQ(cancelled.code, kKroErrorCancelled);
        EXPECT_EQ(cancelled.live, 0);
    }
}

// A damaged chart (every third patch measured as one dark colour) walks the separation far
// outside a torn gamut: its build still reports progress step by step, builds, and stops with
// the cancel's code wherever the host cancels.
TEST_F(PrinterBuildAllocationTest, ADamagedChartReportsProgressAndCancels) {
    PrinterChart damaged = ChartOf(It873Chart(), AnalyticPrinter(4));
    constexpr double kDark[3] = {20.0, 2.0, -3.0};
    for (size_t i = 0; i < damaged.device.size(); i += 3)
        if (damaged.device[i] != std::vector<float>{0, 0, 0, 0})
            LabToXyz(kDark, damaged.xyz[i].data());
    const auto rebuild = [&](int64_t cancelAt) {
        MakeTag(damaged);
        polls_ = Polls{0, cancelAt};
        const int32_t answer = kro311::SetAttributes(*kro_, &tag_, kColorTagCommandKey, 3);
        return answer == 0 ? 0 : kro_->GetLastError();
    };
    ASSERT_EQ(rebuild(0), 0) << LastError();
    const int64_t reports = polls_.reports;
    const Outcome sound = Rebuild(INT64_MAX, 0);
    ASSERT_EQ(sound.code, 0);
    EXPECT_EQ(reports, polls_.reports) << "the damaged build reports as the sound one does";
    for (const int64_t k : {int64_t{1}, reports / 3, 2 * reports / 3, reports - 1}) {
        SCOPED_TRACE("cancel after report " + std::to_string(k) + " of " + std::to_string(reports));
        EXPECT_EQ(rebuild(k), kKroErrorCancelled);
    }
}

TEST_F(PrinterBuildAllocationTest, EveryFailedAllocationAnswersTheMemoryCodeAndFreesItsBlocks) {
    const Outcome whole = Rebuild(INT64_MAX, 0);
    ASSERT_EQ(whole.code, 0) << LastError();
    for (int64_t n : AllocationsToFail(whole.allocations, kSweepBudget)) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " +
                     std::to_string(whole.allocations));
        const Outcome failed = Rebuild(n, 0);
        EXPECT_TRUE(failed.code == 0 || failed.code == kKroErrorNoMemory) << failed.code;
        EXPECT_TRUE(failed.code == 0 || failed.failed);
        EXPECT_EQ(failed.live, 0);
    }
}

// The curve Cubes a build puts in the tag's banks, with every allocation failing in turn (the
// whole build is sampled above): a Cube whose making fails is freed, the slot keeps its curve.
TEST_F(PrinterBuildAllocationTest, CurveCubesFreeWhatAFailedMakingMade) {
    MakeTag();
    const float x[2] = {0.0f, float(kCurveRangeTop)};
    for (int64_t n = 1;; ++n) {
        ASSERT_LE(n, 1000) << "the curve was never made";
        SCOPED_TRACE("allocation " + std::to_string(n));
        kroobject slot{};
        FailingAllocations failing(n);
        // RunEntry takes the work as it is: a std::function would allocate inside the span.
        const int32_t answer = RunEntry(context(), [&] {
            MakeCurveCube(&tag_, &slot, kCurveBankKeys[kOutputCurveBank], kTwoPointCurveType, 2, x,
                          x);
        });
        EXPECT_EQ(answer == 0 ? 0 : context()->errorCode, answer == 0 ? 0 : kKroErrorNoMemory);
        EXPECT_EQ(slot.typeId != 0, answer == 0);
        ReleaseObject(&slot, context());
        EXPECT_EQ(failing.LiveBlocks(), 0);
        if (!failing.Failed()) break;
    }
}

} // namespace
} // namespace kro::test
