// The framework dictionary: typed values, defaults, and a text form that reads back exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvbase/nuv_message.h"
#include "platform/scanner_framework/nuvbase/nuv_uval_dict.h"

namespace {

// The error a call raises, or an empty one.
template <class Call> NUV_Error RaisedBy(Call call) {
    try {
        call();
    } catch (const NUV_ErrorException& raised) {
        return raised.Error();
    }
    return NUV_Error();
}

// Builds the sample for the round trips: the three number types with 0 to 3 values and texts with
// 0 to 4.
NUV_UValDict EveryTypeAndDimension() {
    NUV_UValDict dict;
    // Row t goes with types[t] and holds the lowest, a middle and the highest value of its 16, 32
    // or 64 bits, so a value cut short on the way would show.
    const int64_t numbers[][3] = {
        {-32768, 0, 32767}, {INT32_MIN, 7, INT32_MAX}, {INT64_MIN, 0, INT64_MAX}};
    const int types[] = {kNuvUValInt16, kNuvUValInteger, kNuvUValTime};
    for (int t = 0; t < 3; ++t) {
        for (size_t dimension = 0; dimension <= 3; ++dimension) {
            std::string path =
                "Numbers/T" + std::to_string(types[t]) + "/D" + std::to_string(dimension);
            dict.DefineUVal(path, types[t], dimension);
            // With dimension 0 nothing is set: the path exists but holds no values.
            for (size_t i = 0; i < dimension; ++i)
                dict.SetValue(path, numbers[t][i], i);
        }
    }
    // The last text starts with a zero byte, so its length of 7 is given explicitly; as a plain C
    // string it would end at once.
    const std::string texts[] = {"", "plain words", "quote \" and \\ slash",
                                 std::string("\x00\x01\n\r\t\x7f\xff", 7)};
    for (size_t dimension = 0; dimension <= 4; ++dimension) {
        std::string path = "Texts/D" + std::to_string(dimension);
        dict.DefineUVal(path, kNuvUValText, dimension);
        for (size_t i = 0; i < dimension; ++i)
            dict.SetValue(path, texts[i], i);
    }
    return dict;
}

TEST(UValDict, TextFormRoundTripsEveryTypeAndDimension) {
    NUV_UValDict dict = EveryTypeAndDimension();
    std::string text = dict.WriteText();
    NUV_UValDict again;
    again.ReadText(text);
    EXPECT_EQ(again, dict);
    // Writing the dictionary again gives the same text, so order and escapes are stable as well as
    // the values.
    EXPECT_EQ(again.WriteText(), text);
    EXPECT_EQ(again.GetValue("Numbers/T7/D3", int64_t{1}, 0), INT64_MIN);
    EXPECT_EQ(again.GetValue("Texts/D4", "", 3), std::string("\x00\x01\n\r\t\x7f\xff", 7));
    // Dimension 0 means defined but empty, whereas a missing path answers -1.
    EXPECT_EQ(again.GetUValDimension("Texts/D0"), 0);
    EXPECT_EQ(again.GetUValType("Numbers/T5/D1"), kNuvUValInt16);
}

TEST(UValDict, FileRoundTripAndMissingFile) {
    NUV_UValDict dict = EveryTypeAndDimension();
    std::string file = (std::filesystem::temp_directory_path() / "nuv_uval_dict_test.txt").string();
    dict.WriteTextFile(file);
    NUV_UValDict again;
    again.ReadTextFile(file);
    EXPECT_EQ(again, dict);
    std::filesystem::remove(file);
    // The file is gone now, so the read has to fail. The error carries the path as its only
    // argument.
    NUV_Error error = RaisedBy([&] { again.ReadTextFile(file); });
    EXPECT_EQ(error.Key(), ERR_SCAN_FILE_ACCESS);
    ASSERT_EQ(error.Args().size(), 1u);
    EXPECT_EQ(error.Args()[0].value, file);
    EXPECT_EQ(again, dict); // a failed read keeps what was there
}

TEST(UValDict, GetValueAnswersTheDefault) {
    NUV_UValDict dict;
    // With dimension 2 the indexes are 0 and 1, so index 2 answers the default. Reading never
    // raises an error for a missing path, a wrong type or such an index; writing does, as the next
    // test shows.
    dict.DefineUVal("A/Number", kNuvUValInteger, 2);
    dict.SetValue("A/Number", 42, 1);
    dict.DefineUVal("A/Text", kNuvUValText, 1);
    dict.SetValue("A/Text", "yes");
    EXPECT_EQ(dict.GetValue("A/Number", -1, 1), 42);
    EXPECT_EQ(dict.GetValue("A/Number", -1, 2), -1);      // past the dimension
    EXPECT_EQ(dict.GetValue("A/Missing", -1), -1);        // missing
    EXPECT_EQ(dict.GetValue("A/Text", -1), -1);           // wrong type
    EXPECT_EQ(dict.GetValue("A/Number", "none"), "none"); // wrong type
    EXPECT_EQ(dict.GetValue("A/Text", "none"), "yes");
    EXPECT_EQ(dict.GetUValDimension("A/Missing"), -1);
    EXPECT_EQ((NUV_DictPath("A") / "Number").Text(), "A/Number");
}

TEST(UValDict, RefusedAccessesRaiseAValueError) {
    NUV_UValDict dict;
    dict.DefineUVal("Short", kNuvUValInt16, 1);
    dict.DefineUVal("Text", kNuvUValText, 1);
    // The calls fail for different reasons but share one key: a value one past either end of 16
    // bits, an index past the dimension, a type that does not match, an undefined path, a
    // malformed path, an unknown type, and a dimension above the maximum.
    const std::function<void()> calls[] = {
        [&] { dict.SetValue("Short", 32768); },
        [&] { dict.SetValue("Short", -32769); },
        [&] { dict.SetValue("Short", 1, 1); },
        [&] { dict.SetValue("Short", "text"); },
        [&] { dict.SetValue("Text", 1); },
        [&] { dict.SetValue("Undefined", 1); },
        [&] { dict.DefineUVal("Bad//Path", kNuvUValInteger, 1); },
        [&] { dict.DefineUVal("Bad Path", kNuvUValInteger, 1); },
        [&] { dict.DefineUVal("Type", 8, 1); },
        [&] { dict.DefineUVal("Huge", kNuvUValInteger, kNuvMaxUValDimension + 1); },
    };
    // Lambdas have no name to print, so the index tells which call failed.
    for (size_t i = 0; i < std::size(calls); ++i)
        EXPECT_EQ(RaisedBy(calls[i]).Key(), ERR_SCAN_DICTIONARY_VALUE) << "call " << i;
}

TEST(UValDict, MalformedTextRaisesWithItsLine) {
    struct Case {
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {"", "1"},
        {"NUV_UValDict 2\n", "1"},
        {"NUV_UValDict 1\nA int 1\n", "2"},
        {"NUV_UValDict 1\nA int 2 1\n", "2"},
        {"NUV_UValDict 1\nA int 1 1 2\n", "2"},
        {"NUV_UValDict 1\nA int 1  1\n", "2"},
        {"NUV_UValDict 1\nA int 1 01\n", "2"},
        {"NUV_UValDict 1\nA int 1 -0\n", "2"},
        {"NUV_UValDict 1\nA int 1 2147483648\n", "2"},
        {"NUV_UValDict 1\nA int16 1 40000\n", "2"},
        {"NUV_UValDict 1\nA time 1 99999999999999999999\n", "2"},
        {"NUV_UValDict 1\nA float 1 1\n", "2"},
        {"NUV_UValDict 1\nA int -1\n", "2"},
        {"NUV_UValDict 1\nA int 65537\n", "2"},
        {"NUV_UValDict 1\nA text 1 \"open\n", "2"},
        {"NUV_UValDict 1\nA text 1 \"bad \\q\"\n", "2"},
        {"NUV_UValDict 1\nA text 1 \"bad \\x4\"\n", "2"},
        {"NUV_UValDict 1\nA text 1 \"tab\there\"\n", "2"},
        {"NUV_UValDict 1\nA text 1 plain\n", "2"},
        {"NUV_UValDict 1\n/A int 0\n", "2"},
        {"NUV_UValDict 1\n# note\n\nA int 0\nA text 0\n", "5"},
    };
    for (const Case& c : cases) {
        NUV_UValDict dict;
        // This entry was there before the read. It must survive, because a failed read may not
        // leave a half-filled dictionary.
        dict.DefineUVal("Kept", kNuvUValInteger, 1);
        NUV_Error error = RaisedBy([&] { dict.ReadText(c.text); });
        EXPECT_EQ(error.Key(), ERR_SCAN_DICTIONARY_SYNTAX) << c.text;
        ASSERT_EQ(error.Args().size(), 1u) << c.text;
        EXPECT_EQ(error.Args()[0].name, "<<line>>");
        EXPECT_EQ(error.Args()[0].value, c.line) << c.text;
        EXPECT_TRUE(dict.Contains("Kept"));
    }
}

TEST(UValDict, CommentsAndEscapesAreRead) {
    NUV_UValDict dict;
    dict.ReadText(
        "NUV_UValDict 1\n# a comment\n\nA/B text 2 \"x\\x41\\xfF\" \"\\\"\"\nC int16 1 -5");
    // Hex escapes take digits in either case: \x41 gives A and \xfF the byte 255. The last line of
    // the text has no line break and is still read.
    EXPECT_EQ(dict.GetValue("A/B", "", 0), "xA\xff");
    EXPECT_EQ(dict.GetValue("A/B", "", 1), "\"");
    EXPECT_EQ(dict.GetValue("C", 0), -5);
}

TEST(UValDict, I18nDefinitionsKeepTheirOrder) {
    NUV_UValDict dict;
    // The leading plus signs are removed from the path. Entries stay in the order they were
    // defined, not sorted, and a null dictionary is ignored.
    NUV_I18nDef2Dict(&dict, "+++ERR_B", "second letter");
    NUV_I18nDef2Dict(&dict, "+++ERR_A", "first letter");
    NUV_I18nDef2Dict(nullptr, "+++ERR_C", "ignored");
    ASSERT_EQ(dict.Size(), 2u);
    EXPECT_EQ(dict.Values()[0].path, "ERR_B");
    EXPECT_EQ(dict.Values()[1].path, "ERR_A");
    EXPECT_EQ(dict.GetValue("ERR_A", ""), "first letter");
}

} // namespace
