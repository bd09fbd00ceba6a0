// Named causes of a refusal: what the context keeps beside the code, how a clean-up frame
// passes it on, and the trace line a developer switches on.
#include "kro311/core/runtime/errors/refusal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <set>
#include <string>

#include "kro311/core/runtime/errors/error_frame.h"
#include "tests/core/failing_allocations.h"
#include "tests/core/test_context.h"

namespace kro {
namespace {

constexpr Refusal kSomeCause = Refusal::kDeviceValuesNoTarget;
constexpr Refusal kOtherCause = Refusal::kDeviceValuesInkOutOfOrder;

// Restores the trace to off, the state the tests run in, whatever a test set.
class RefusalTest : public ::testing::Test {
  protected:
    void SetUp() override { context = test::MakeBareContext(); }
    void TearDown() override { SetRefusalTrace(false); }
    // What one entry left: its cause, after the work ran.
    template <class Work> Refusal CauseAfter(Work&& work) {
        EXPECT_EQ(RunEntry(context.get(), std::forward<Work>(work)), 1);
        return LastRefusal(context.get());
    }
    std::unique_ptr<LibraryContext> context;
};

TEST(RefusalRows, EveryRowHasItsOwnNameAndText) {
    std::set<std::string> names, texts;
    size_t rows = 0;
#define KRO_REFUSAL(name, text)                                                                    \
    ++rows;                                                                                        \
    names.insert(RefusalName(Refusal::name));                                                      \
    texts.insert(RefusalText(Refusal::name));                                                      \
    EXPECT_STREQ(RefusalName(Refusal::name), #name);                                               \
    EXPECT_GT(std::string(text).size(), 0u);
#include "kro311/core/runtime/errors/refusals.def"
#undef KRO_REFUSAL
    EXPECT_EQ(names.size(), rows);
    EXPECT_EQ(texts.size(), rows) << "two causes read alike in the trace";
    EXPECT_EQ(RefusalName(Refusal(rows)), nullptr);
    EXPECT_EQ(RefusalText(Refusal(0xffff)), nullptr);
    EXPECT_EQ(LastRefusal(nullptr), Refusal::kUnnamed);
}

TEST_F(RefusalTest, EachRaiseLeavesItsOwnCause) {
    LibraryContext* c = context.get();
    const struct {
        const char* name;
        std::function<void()> work;
        Refusal cause;
    } cases[] = {
        {"named", [c] { RaiseError(kKroErrorBadArgument, c, kSomeCause); }, kSomeCause},
        {"unnamed", [c] { RaiseError(kKroErrorBadArgument, c); }, Refusal::kUnnamed},
        // A clean-up frame raising the held code again keeps the first cause.
        {"passed on by a clean-up",
         [c] {
             RunWithCleanup(
                 c, [c] { RaiseError(kKroErrorOutOfRange, c, kOtherCause); }, [] {});
         },
         kOtherCause},
        // A new code without a cause replaces what an inner frame named.
        {"other code after a caught raise",
         [c] {
             RunInFrame(c, [c] { RaiseError(kKroErrorOutOfRange, c, kOtherCause); });
             RaiseError(kKroErrorSyntax, c);
         },
         Refusal::kUnnamed},
        {"named after a caught raise",
         [c] {
             RunInFrame(c, [c] { RaiseError(kKroErrorOutOfRange, c, kOtherCause); });
             RaiseError(kKroErrorOutOfRange, c, kSomeCause);
         },
         kSomeCause},
    };
    for (const auto& each : cases)
        EXPECT_EQ(CauseAfter(each.work), each.cause) << each.name;
}

TEST_F(RefusalTest, AnEntryAndAStoredCodeStartWithoutACause) {
    LibraryContext* c = context.get();
    ASSERT_EQ(CauseAfter([c] { RaiseError(kKroErrorBadArgument, c, kSomeCause); }), kSomeCause);
    // The next entry's raise of the same code is its own, not a clean-up's.
    EXPECT_EQ(CauseAfter([c] { RaiseError(kKroErrorBadArgument, c); }), Refusal::kUnnamed);
    ASSERT_EQ(CauseAfter([c] { RaiseError(kKroErrorBadArgument, c, kSomeCause); }), kSomeCause);
    EXPECT_EQ(RunEntry(c, [] {}), 0);
    EXPECT_EQ(LastRefusal(c), Refusal::kUnnamed);
    ASSERT_EQ(CauseAfter([c] { RaiseError(kKroErrorBadArgument, c, kSomeCause); }), kSomeCause);
    SetContextErrorCode(c, kKroErrorBadArgument);
    EXPECT_EQ(LastRefusal(c), Refusal::kUnnamed);
}

TEST_F(RefusalTest, TheTraceWritesOneLinePerRaiseAndNothingWhenOff) {
    LibraryContext* c = context.get();
    const auto traced = [&](bool on) {
        SetRefusalTrace(on);
        ::testing::internal::CaptureStderr();
        CauseAfter([c] {
            RunWithCleanup(
                c, [c] { RaiseError(kKroErrorBadArgument, c, kSomeCause); }, [] {});
        });
        CauseAfter([c] { RaiseError(kKroErrorSyntax, c); });
        CauseAfter([c] { RaiseError(77, c, Refusal(0xfff0)); });
        CauseAfter([c] {
            std::snprintf(c->lastPath, sizeof c->lastPath, "/some/file.icc");
            RaiseError(kKroErrorFileOpen, c);
        });
        return ::testing::internal::GetCapturedStderr();
    };
    EXPECT_EQ(traced(false), "");
    EXPECT_TRUE(RefusalTraceOn() == false);
    // A raise that names no cause says where it stands, from the source tree on; its line is
    // compared as N.
    const std::string lines = std::regex_replace(
        traced(true), std::regex(R"(refusal_test\.cpp:[0-9]+\))"), "refusal_test.cpp:N)");
    EXPECT_EQ(lines,
              "kro311 refusal: 13 kKroErrorBadArgument kDeviceValuesNoTarget: device values: no "
              "target colour\n"
              "kro311 refusal: 15 kKroErrorSyntax kUnnamed: no cause named at the raise (at "
              "tests/core/runtime/errors/refusal_test.cpp:N)\n"
              "kro311 refusal: 77 (no code of the library) (no cause of the library): \n"
              "kro311 refusal: 4 kKroErrorFileOpen kUnnamed: no cause named at the raise (at "
              "tests/core/runtime/errors/refusal_test.cpp:N) (last file: /some/file.icc)\n");
}

// A refusal for want of memory must still be told: the traced raise allocates nothing.
TEST_F(RefusalTest, ATracedRaiseAllocatesNothing) {
    LibraryContext* c = context.get();
    SetRefusalTrace(true);
    ::testing::internal::CaptureStderr();
    {
        test::FailingAllocations failing(1);
        EXPECT_EQ(RunEntry(c, [c] { RaiseError(kKroErrorBadArgument, c, kSomeCause); }), 1);
        EXPECT_EQ(failing.Allocations(), 0);
        EXPECT_FALSE(failing.Failed());
    }
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("kDeviceValuesNoTarget"),
              std::string::npos);
    EXPECT_EQ(LastRefusal(c), kSomeCause);
}

} // namespace
} // namespace kro
