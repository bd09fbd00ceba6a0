/*
 * Checks the formatting and parsing of dates held as seconds since 1970 in UTC, and their
 * narrowing to a 32-bit date code. Both directions must ignore the time zone of the process.
 */
#include "kro311/core/runtime/text/date_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace kro {
namespace {

constexpr int64_t k12May1999 = 926467200; // 1999-05-12 00:00:00 UTC

// The buffer is filled with 'x', so the answer ends in the right place only if FormatDate writes
// its own terminator within size.
std::string Format(int64_t time, const char* format, size_t size = 64) {
    std::string buffer(size, 'x');
    FormatDate(buffer.data(), size, time, format);
    return buffer.c_str();
}

TEST(DateText, FormatsTheDateLineOfAColorInfo) {
    EXPECT_EQ(Format(k12May1999 + 3600 * 23, "\t\"%Y %m %d\""), "\t\"1999 05 12\"");
    EXPECT_EQ(Format(0, "%Y-%m-%d"), "1970-01-01");
    EXPECT_EQ(Format(k12May1999, "%Y%q%m"), "199905"); // unknown letters write nothing
}

TEST(DateText, OutputIsBoundedBySize) {
    // Five bytes take the year and the terminator; one byte takes the terminator alone.
    EXPECT_EQ(Format(k12May1999, "%Y %m %d", 5), "1999");
    EXPECT_EQ(Format(k12May1999, "%Y %m %d", 1), "");
}

TEST(DateText, ParseCases) {
    struct Case {
        const char* text;
        const char* format;
        int64_t expected;
    };
    // Fields may lack a leading zero or have a space before them, and a two-digit 99 means 1999.
    // 13 07 adds 46800 + 420 seconds.
    const Case cases[] = {
        {"1999 05 12", "%Y %m %d", k12May1999},
        {"05/12/99", "%D", k12May1999},
        {"5/12/99", "%D", k12May1999},
        {"1999 05 12 13 07", "%Y %m %d %H %M", k12May1999 + 13 * 3600 + 7 * 60},
        {"1999-05- 12", "%Y-%m-%e", k12May1999},
        {"1970 01 01", "%Y %m %d", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseDate(c.text, c.format), c.expected) << c.text;
}

TEST(DateText, RoundTripIsIndependentOfTheTimeZone) {
    const char* zones[] = {"UTC", "Pacific/Kiritimati", "America/Los_Angeles"};
    const char* saved = std::getenv("TZ");
    // Copied because the setenv calls below may invalidate the pointer getenv answered.
    std::string savedZone = saved != nullptr ? saved : "";
    for (const char* zone : zones) {
        setenv("TZ", zone, 1);
        tzset();
        for (int64_t day = 0; day < 20000; day += 373) {
            int64_t time = day * 86400;
            // 43210 seconds is ten seconds past noon; parsing the date alone must give midnight
            // again.
            std::string text = Format(time + 43210, "%Y %m %d");
            EXPECT_EQ(ParseDate(text.c_str(), "%Y %m %d"), time) << zone << " " << text;
        }
    }
    if (saved != nullptr)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(DateText, DateCodeClampsBeyondItsRange) {
    EXPECT_EQ(ToDateCode(k12May1999), 926467200);
    EXPECT_EQ(ToDateCode(int64_t{1} << 40), 2147483647);
    // Written as a difference because 2147483648 does not fit an int.
    EXPECT_EQ(ToDateCode(-(int64_t{1} << 40)), -2147483647 - 1);
}

} // namespace
} // namespace kro
