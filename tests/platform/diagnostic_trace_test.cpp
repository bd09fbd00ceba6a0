/*
 * Tests how the trace variable switches a word on and how one trace line is put together. The
 * first test sets the environment through a guard object, which puts the old value back when it
 * goes out of scope, and the second reads what was written to standard error.
 */
#include "platform/diagnostic_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace platform {
namespace {

// Sets KRO311_TRACE for one test and restores what it was.
class TraceVariable {
  public:
    TraceVariable() {
        // The value is copied because a later setenv may invalidate the pointer. The flag tells an
        // empty variable from one that was not set.
        if (const char* value = std::getenv(kName)) saved_ = value, had_ = true;
    }
    ~TraceVariable() { had_ ? setenv(kName, saved_.c_str(), 1) : unsetenv(kName); }
    void Set(const char* value) { value ? setenv(kName, value, 1) : unsetenv(kName); }

  private:
    static constexpr const char* kName = "KRO311_TRACE";
    std::string saved_;
    bool had_ = false;
};

TEST(DiagnosticTrace, TheVariableNamesWholeWords) {
    TraceVariable variable;
    const struct {
        const char* value;
        bool requested;
    } cases[] = {
        {nullptr, false},         {"", false},
        {"refusals", true},       {"other,refusals", true},
        {"refusals other", true}, {"refusal", false},
        {"refusalsx", false},     {",,refusals,", true},
        {"REFUSALS", false},
    };
    for (const auto& c : cases) {
        variable.Set(c.value);
        EXPECT_EQ(TraceRequested("refusals"), c.requested) << (c.value ? c.value : "(unset)");
    }
    // Even with the variable set, an empty word is not a request.
    variable.Set("refusals");
    EXPECT_FALSE(TraceRequested(""));
}

TEST(DiagnosticTrace, ALineIsItsPartsAndALineBreak) {
    // Three parts more than a line keeps, to reach the cut-off.
    const std::vector<std::string_view> many(kTraceLineParts + 3, "ab");
    const std::string_view parts[] = {"one ", "", "two"};
    ::testing::internal::CaptureStderr();
    WriteTraceLine(parts);
    WriteTraceLine({});
    WriteTraceLine(many);
    const std::string written = ::testing::internal::GetCapturedStderr();
    std::string longest;
    for (size_t i = 0; i < kTraceLineParts; ++i)
        longest += "ab";
    // Parts past the last one kept are dropped, the line break is not.
    EXPECT_EQ(written, "one two\n\n" + longest + "\n");
}

} // namespace
} // namespace platform
