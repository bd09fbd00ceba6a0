/*
 * Checks that GetColonField copies the n-th field of a colon-separated text, counted from 1, into
 * a bounded buffer.
 */
#include "kro311/core/runtime/text/colon_field.h"

#include <gtest/gtest.h>

namespace kro {
namespace {

TEST(ColonField, Cases) {
    struct Case {
        const char* text;
        int32_t n;
        int32_t result;
        const char* field;
    };
    // "RGB::::" has four colons and so five fields, the last four empty. A sixth is past the end:
    // -1 with an emptied buffer. Empty text still has one field.
    const Case cases[] = {
        {"Lab:D50:2", 1, 0, "Lab"},
        {"Lab:D50:2", 2, 0, "D50"},
        {"Lab:D50:2", 3, 0, "2"},
        {"Lab:D50:2", 4, -1, ""},
        {"RGB::::", 3, 0, ""},
        {"RGB::::", 5, 0, ""},
        {"RGB::::", 6, -1, ""},
        {"", 1, 0, ""},
        {"", 2, -1, ""},
    };
    for (const Case& c : cases) {
        char buffer[16] = "untouched";
        EXPECT_EQ(GetColonField(c.text, c.n, buffer, sizeof buffer), c.result) << c.text << c.n;
        EXPECT_STREQ(buffer, c.field) << c.text << " " << c.n;
    }
}

TEST(ColonField, BelowOneLeavesTheBufferUntouched) {
    char buffer[16] = "untouched";
    EXPECT_EQ(GetColonField("Lab:D50", 0, buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "untouched");
}

TEST(ColonField, LongFieldIsCutAtTheBuffer) {
    // Room for three characters and the terminator; cutting the field still answers 0.
    char buffer[4];
    EXPECT_EQ(GetColonField("abcdefgh:x", 1, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "abc");
}

} // namespace
} // namespace kro
