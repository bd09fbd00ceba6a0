/*
 * Bounds the usable processor count by one and the machine's count, and reads each setting text of
 * a table back as a number.
 */
#include "platform/processors.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/thread_count_setting.h"

namespace platform {
namespace {

TEST(Processors, UsableCountIsAtLeastOneAndAtMostThoseOfTheMachine) {
    const int32_t count = UsableProcessorCount();
    EXPECT_GE(count, 1);
    // The standard lets this return 0 when the number is unknown, a bound no valid count meets.
    if (std::thread::hardware_concurrency() > 0) {
        EXPECT_LE(count, int32_t(std::thread::hardware_concurrency()));
    }
}

TEST(Processors, ThreadSettingTakesOnlyPositiveWholeNumbers) {
    struct Case {
        const char* text; // nullptr: unset
        int32_t count;
    };
    // A leading space is accepted, a trailing letter gives 0, and numbers too large are held at
    // the maximum.
    const Case cases[] = {
        {nullptr, 0},
        {"", 0},
        {"0", 0},
        {"-3", 0},
        {"two", 0},
        {"4x", 0},
        {" 4", 4},
        {"1", 1},
        {"7", 7},
        {"64", 64},
        {"65", kMaxThreadSetting},
        {"99999999999999999999", kMaxThreadSetting},
    };
    for (const Case& c : cases) {
        const kro::test::ThreadCountSetting setting(c.text);
        EXPECT_EQ(ThreadCountSetting(), c.count) << (c.text != nullptr ? c.text : "(unset)");
    }
}

} // namespace
} // namespace platform
