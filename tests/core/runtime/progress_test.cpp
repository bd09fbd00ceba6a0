/*
 * Checks progress positions and cancel polling through a Host whose callbacks record what they are
 * told. Positions run from 0 to 1000, and nested phases share that scale by each taking one step
 * of the phase around them. Open phases are linked from the context's progressStack, so a phase
 * must be ended or dropped before its stack record goes away. The work runs inside RunEntry, where
 * a cancel or an error ends it and shows as result 1.
 */
#include "kro311/core/runtime/progress.h"

#include <gtest/gtest.h>

#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "tests/core/test_context.h"

namespace kro {
namespace {

struct Host {
    std::vector<int32_t> positions;
    int32_t polls = 0;
    // polls is raised before it is compared, so it starts at 1 and the default of -1 never
    // cancels.
    int32_t cancelAtPoll = -1;
    static int32_t OnProgress(void* data, int32_t position, int32_t total) {
        EXPECT_EQ(total, kProgressTotal);
        static_cast<Host*>(data)->positions.push_back(position);
        return 0;
    }
    static int32_t OnCancel(void* data) {
        auto* host = static_cast<Host*>(data);
        // Answers 1 at exactly the chosen poll and 0 at those before and after it.
        return ++host->polls == host->cancelAtPoll ? 1 : 0;
    }
};

class ProgressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        context = test::MakeBareContext();
        c = context.get();
        c->progressCallback = &Host::OnProgress;
        c->cancelCallback = &Host::OnCancel;
        // The callbacks are static and find the host again through this pointer.
        c->callbackData = &host;
    }
    // Runs work inside an entry frame and answers the entry's result.
    template <class Work> int32_t Run(Work&& work) { return RunEntry(c, work); }

    std::unique_ptr<LibraryContext> context;
    LibraryContext* c = nullptr;
    Host host;
};

TEST_F(ProgressTest, OnePhaseReportsEachQuarterOnce) {
    ASSERT_EQ(Run([&] {
                  ProgressPhase phase;
                  BeginProgress(&phase, 4, c);
                  for (int i = 0; i < 4; ++i)
                      StepProgress(c);
                  EndProgress(&phase, c);
              }),
              0);
    // Four steps are 250 apart. The last step already reaches 1000, so EndProgress does not report
    // it a second time.
    EXPECT_EQ(host.positions, (std::vector<int32_t>{0, 250, 500, 750, 1000}));
    EXPECT_EQ(c->progressStack, nullptr);
}

TEST_F(ProgressTest, InnerPhaseSpansOneStepOfItsParent) {
    ASSERT_EQ(Run([&] {
                  ProgressPhase outer;
                  BeginProgress(&outer, 10, c);
                  StepProgress(c);
                  StepProgress(c);
                  ProgressPhase inner;
                  BeginProgress(&inner, 2, c);
                  // Ten outer steps are 100 wide and two are done, so the inner phase covers 200
                  // to 300 and its two steps land on 250 and 300.
                  EXPECT_EQ(inner.start, 200);
                  EXPECT_EQ(inner.end, 300);
                  StepProgress(c);
                  StepProgress(c);
                  EndProgress(&inner, c);
                  EXPECT_EQ(c->progressStack, &outer);
                  StepProgress(c);
                  EndProgress(&outer, c);
              }),
              0);
    // 300 comes twice: from the inner phase's last step and from the outer phase's third. The jump
    // to 1000 comes from ending the outer phase after three of its ten steps.
    EXPECT_EQ(host.positions, (std::vector<int32_t>{0, 100, 200, 250, 300, 300, 1000}));
}

TEST_F(ProgressTest, ManyStepsReportOnlyChangedPositionsWithoutOverflow) {
    // With 2000 steps two steps share a position, so half of them must stay silent. With 3000000
    // the product of steps and 1000 is 3000000000, more than a 32-bit integer holds.
    for (int32_t steps : {2000, 3000000}) {
        host.positions.clear();
        ASSERT_EQ(Run([&] {
                      ProgressPhase phase;
                      BeginProgress(&phase, steps, c);
                      for (int32_t i = 0; i < steps; ++i)
                          StepProgress(c);
                      EndProgress(&phase, c);
                  }),
                  0);
        // One report for each position from 0 to 1000.
        ASSERT_EQ(host.positions.size(), 1001u) << steps;
        for (int32_t i = 0; i <= 1000; ++i)
            EXPECT_EQ(host.positions[i], i) << steps;
    }
}

TEST_F(ProgressTest, PhasesOfNoStepsAreRefused) {
    for (int32_t steps : {0, -5}) {
        ProgressPhase phase;
        EXPECT_EQ(Run([&] { BeginProgress(&phase, steps, c); }), 1);
        EXPECT_EQ(c->errorCode, kKroErrorBadArgument);
        // The refused phase is a local of this loop, so the context must not keep a pointer to it.
        EXPECT_EQ(c->progressStack, nullptr);
    }
}

TEST_F(ProgressTest, CancelReportsTheEndDropsThePhasesAndRaises21) {
    // The first poll cancels, so no step position appears: 0 comes from opening the outer phase
    // and 1000 from the cancel itself.
    host.cancelAtPoll = 1;
    ProgressPhase outer;
    ProgressPhase inner;
    EXPECT_EQ(Run([&] {
                  BeginProgress(&outer, 3, c);
                  BeginProgress(&inner, 3, c);
                  StepProgress(c);
                  // Reached only if StepProgress returns instead of raising.
                  ADD_FAILURE() << "not cancelled";
              }),
              1);
    EXPECT_EQ(c->errorCode, kKroErrorCancelled);
    EXPECT_EQ(host.positions, (std::vector<int32_t>{0, 1000}));
    EXPECT_EQ(c->progressStack, nullptr);
}

TEST_F(ProgressTest, WithoutProgressCallbackTheCancelIsStillPolled) {
    c->progressCallback = nullptr;
    host.cancelAtPoll = 3;
    EXPECT_EQ(Run([&] {
                  ProgressPhase phase;
                  BeginProgress(&phase, 5, c);
                  for (int i = 0; i < 5; ++i)
                      StepProgress(c);
              }),
              1);
    // The raise at the third poll leaves the loop, so steps four and five never poll.
    EXPECT_EQ(host.polls, 3);
    EXPECT_EQ(c->errorCode, kKroErrorCancelled);
    EXPECT_TRUE(host.positions.empty());
}

TEST_F(ProgressTest, PhaseOfAFunctionThatFailedIsDroppedAtItsFrame) {
    ASSERT_EQ(Run([&] {
                  ProgressPhase outer;
                  BeginProgress(&outer, 2, c);
                  // RunInFrame answers false for work that raised and lets the code after it go
                  // on, still inside the outer entry.
                  bool completed = RunInFrame(c, [&] {
                      ProgressPhase inner;
                      BeginProgress(&inner, 4, c);
                      StepProgress(c);
                      RaiseError(kKroErrorReadPastEnd, c);
                  });
                  EXPECT_FALSE(completed);
                  // The failed function's phase record is gone with its stack; the outer phase
                  // is the innermost again.
                  EXPECT_EQ(c->progressStack, &outer);
                  StepProgress(c);
                  StepProgress(c);
                  EndProgress(&outer, c);
              }),
              0);
    // The inner phase covers 0 to 500 in four steps and gets one done, at 125. The outer phase
    // then goes on by its own steps to 500 and 1000.
    EXPECT_EQ(host.positions, (std::vector<int32_t>{0, 125, 500, 1000}));
    EXPECT_EQ(c->progressStack, nullptr);
}

TEST_F(ProgressTest, PollCancelAloneRaisesOnlyWhenAsked) {
    EXPECT_EQ(Run([&] { PollCancel(c); }), 0);
    // The first entry used up poll 1 and the count carries over, so the next poll is the second.
    host.cancelAtPoll = 2;
    EXPECT_EQ(Run([&] { PollCancel(c); }), 1);
    EXPECT_EQ(c->errorCode, kKroErrorCancelled);
    EXPECT_TRUE(host.positions.empty()); // no phase was open
}

} // namespace
} // namespace kro
