/*
 * Exercises how an error leaves library code: RunEntry opens a frame on a context, runs a body and
 * answers 0, or 1 when a raise unwound to it. RunWithCleanup adds an inner frame that runs its
 * release step on failure and then raises again. The code travels in the context, not with the
 * raise, and the context's error callback is told at each raise. The fixture logs callbacks and
 * releases into one list, so the tests can compare their exact order. Later tests nest frames of
 * two contexts, raise through no context, and raise where no frame is open.
 */
#include "kro311/core/runtime/errors/error_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/test_context.h"

namespace kro {
namespace {

// Records every error callback and clean-up in order.
struct EventLog {
    std::vector<std::string> events;
    // Static so that it can serve as the plain function pointer the context holds; the log comes
    // back through data, which SetUp points at the fixture's EventLog.
    static int32_t OnError(void* data, int32_t code) {
        static_cast<EventLog*>(data)->events.push_back("error " + std::to_string(code));
        return 0;
    }
};

class ErrorFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        context = test::MakeBareContext();
        context->errorCallback = &EventLog::OnError;
        context->callbackData = &log;
    }
    std::unique_ptr<LibraryContext> context;
    EventLog log;
};

TEST_F(ErrorFrameTest, SuccessfulEntryAnswersZeroAndClearsTheCode) {
    // A stale code is put in first, so the 0 below has to come from RunEntry and not from a fresh
    // context.
    context->errorCode = 17;
    EXPECT_EQ(RunEntry(context.get(), [] {}), 0);
    EXPECT_EQ(context->errorCode, 0);
    EXPECT_EQ(ErrorFrameDepth(context.get()), 0);
    EXPECT_EQ(context->innermostFrame, nullptr);
    EXPECT_TRUE(log.events.empty());
}

TEST_F(ErrorFrameTest, RaiseAnswersOneKeepsTheCodeAndCallsBackOnce) {
    LibraryContext* c = context.get();
    bool reachedAfterRaise = false;
    EXPECT_EQ(RunEntry(c,
                       [&] {
                           RaiseError(kKroErrorSyntax, c);
                           reachedAfterRaise = true;
                       }),
              1);
    // RaiseError does not return to its caller: code after it in the body is skipped.
    EXPECT_FALSE(reachedAfterRaise);
    EXPECT_EQ(c->errorCode, kKroErrorSyntax);
    EXPECT_EQ(ErrorFrameDepth(c), 0);
    EXPECT_EQ(log.events, (std::vector<std::string>{"error 15"}));
}

TEST_F(ErrorFrameTest, NextSuccessfulEntryResetsTheCode) {
    LibraryContext* c = context.get();
    RunEntry(c, [c] { RaiseError(kKroErrorFileOpen, c); });
    EXPECT_EQ(c->errorCode, kKroErrorFileOpen);
    // The failed entry's code stays readable until another entry succeeds, which clears it.
    RunEntry(c, [] {});
    EXPECT_EQ(c->errorCode, 0);
}

TEST_F(ErrorFrameTest, CleanupFramesReleaseInnermostFirstAndReRaiseEachTime) {
    LibraryContext* c = context.get();
    int32_t result = RunEntry(c, [&] {
        RunWithCleanup(
            c,
            [&] {
                RunWithCleanup(
                    c, [&] { RaiseError(kKroErrorReadPastEnd, c); },
                    [&] { log.events.push_back("release inner"); });
            },
            [&] { log.events.push_back("release outer"); });
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(c->errorCode, kKroErrorReadPastEnd);
    EXPECT_EQ(ErrorFrameDepth(c), 0);
    // One raise under two clean-up frames gives three callbacks: the raise itself, then one more
    // after each release as that frame raises again. Each release runs before its own frame's
    // callback, and the outer one runs last.
    EXPECT_EQ(log.events, (std::vector<std::string>{"error 6", "release inner", "error 6",
                                                    "release outer", "error 6"}));
}

// The release step belongs to the failure path alone; a body that succeeds keeps what it acquired.
TEST_F(ErrorFrameTest, CleanupFrameDoesNothingOnSuccess) {
    LibraryContext* c = context.get();
    bool released = false;
    EXPECT_EQ(RunEntry(c,
                       [&] {
                           RunWithCleanup(
                               c, [] {}, [&] { released = true; });
                       }),
              0);
    EXPECT_FALSE(released);
    EXPECT_EQ(ErrorFrameDepth(c), 0);
}

TEST_F(ErrorFrameTest, ReRaiseTakesTheCodeFromTheContext) {
    // A callback may re-enter the library and leave another code behind; the clean-up frame
    // passes on what the context holds.
    LibraryContext* c = context.get();
    int32_t result = RunEntry(c, [&] {
        // The release step overwrites the code 6 with 7 before the frame raises again, so the
        // second callback and the entry's caller both see 7.
        RunWithCleanup(
            c, [&] { RaiseError(kKroErrorReadPastEnd, c); }, [&] { c->errorCode = 7; });
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(c->errorCode, 7);
    EXPECT_EQ(log.events, (std::vector<std::string>{"error 6", "error 7"}));
}

TEST_F(ErrorFrameTest, AllocationFailureBecomesCodeThree) {
    LibraryContext* c = context.get();
    bool released = false;
    int32_t result = RunEntry(c, [&] {
        // The body throws a plain C++ exception and never calls RaiseError. It still runs the
        // release step and ends as code 3, with two callbacks, the same number a direct raise
        // under one clean-up frame gives.
        RunWithCleanup(
            c, [] { throw std::bad_alloc(); }, [&] { released = true; });
    });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(released);
    EXPECT_EQ(c->errorCode, kKroErrorNoMemory);
    EXPECT_EQ(ErrorFrameDepth(c), 0);
    EXPECT_EQ(log.events, (std::vector<std::string>{"error 3", "error 3"}));
}

TEST_F(ErrorFrameTest, FramesOfTwoContextsStayApart) {
    auto other = test::MakeBareContext();
    LibraryContext* a = context.get();
    LibraryContext* b = other.get();
    int32_t inner = -1;
    int32_t outer = RunEntry(a, [&] {
        // The raise on b stops at b's own frame, so a's body carries on and its entry answers 0.
        // Depth 1 just after shows that a's frame is still open and untouched.
        inner = RunEntry(b, [b] { RaiseError(kKroErrorFolder, b); });
        EXPECT_EQ(ErrorFrameDepth(a), 1);
    });
    EXPECT_EQ(outer, 0);
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(a->errorCode, 0);
    EXPECT_EQ(b->errorCode, kKroErrorFolder);
    EXPECT_EQ(ErrorFrameDepth(a), 0);
    EXPECT_EQ(ErrorFrameDepth(b), 0);
}

TEST_F(ErrorFrameTest, RaiseOnAnotherContextUnwindsThroughThisOnesFrame) {
    // Context b's frame lies outside context a's: a's frame must be popped on the way through.
    auto other = test::MakeBareContext();
    LibraryContext* a = context.get();
    LibraryContext* b = other.get();
    // The raise names b, whose frame is the outer one, so the inner RunEntry on a never gets to
    // answer. If a's frame were left in place, its depth would stay at 1 and innermostFrame would
    // point into a stack frame that has ended.
    int32_t outer = RunEntry(b, [&] { RunEntry(a, [b] { RaiseError(kKroErrorSyntax, b); }); });
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(b->errorCode, kKroErrorSyntax);
    EXPECT_EQ(ErrorFrameDepth(a), 0);
    EXPECT_EQ(a->innermostFrame, nullptr);
}

// A raise through no context (an empty handle has none) unwinds to this thread's innermost
// frame, also after a raise that left an inner context's frame behind an outer one's.
TEST_F(ErrorFrameTest, RaiseThroughNoContextUnwindsToThisThreadsInnermostFrame) {
    auto other = test::MakeBareContext();
    LibraryContext* a = context.get();
    LibraryContext* b = other.get();
    int32_t inner = -1;
    const int32_t outer =
        RunEntry(b, [&] { RunEntry(a, [b] { RaiseError(kKroErrorSyntax, b); }); });
    EXPECT_EQ(outer, 1);
    const int32_t after = RunEntry(b, [&] {
        // With a null context the raise goes to the innermost frame, here a's, and the code lands
        // in a. b's body continues, so its entry answers 0 and its code is cleared.
        inner = RunEntry(a, [] { RaiseError(kKroErrorBadArgument, nullptr); });
        EXPECT_EQ(ErrorFrameDepth(b), 1);
    });
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(after, 0);
    EXPECT_EQ(a->errorCode, kKroErrorBadArgument);
    EXPECT_EQ(b->errorCode, 0);
    EXPECT_EQ(ErrorFrameDepth(a), 0);
    EXPECT_EQ(ErrorFrameDepth(b), 0);
}

TEST(ErrorFrameDeathTest, RaiseThroughNoContextWithoutAFrameEndsTheProcess) {
    // The threadsafe style runs the test binary afresh for the child process, so the death does
    // not depend on threads the parent may have.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(RaiseError(kKroErrorBadArgument, nullptr), "Unhandled Exception");
}

TEST_F(ErrorFrameTest, FrameDepthCountsNesting) {
    LibraryContext* c = context.get();
    RunEntry(c, [c] {
        EXPECT_EQ(ErrorFrameDepth(c), 1);
        // RunInFrame adds a level within the entry, so the depth reads 1, 2 and 1 again once the
        // inner frame is closed.
        RunInFrame(c, [c] { EXPECT_EQ(ErrorFrameDepth(c), 2); });
        EXPECT_EQ(ErrorFrameDepth(c), 1);
    });
}

TEST(ErrorFrameDeathTest, RaiseWithoutAFrameEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto context = test::MakeBareContext();
    // The context exists but no entry is open on it, so the raise has no frame to unwind to. The
    // process ends with the expected words on its error stream.
    EXPECT_DEATH(RaiseError(kKroErrorBadArgument, context.get()), "Unhandled Exception");
}

} // namespace
} // namespace kro
