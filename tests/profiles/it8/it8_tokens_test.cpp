// IT8.7 keywords and tokens: the context's keyword copy, the case-blind comparisons, and the
// tokenizer's classification over one table of inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kro311/core/runtime/library_context.h"
#include "kro311/profiles/it8/it8_keywords.h"
#include "kro311/profiles/it8/it8_tokens.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

// Reads IT8 text from memory. Tokens() wraps a string in a buffer stream, runs the reader over it
// inside an error frame and returns copies of the tokens, so the tests compare plain values and an
// error code.
class It8TokenTest : public test::LibraryTest {
  protected:
    struct Seen {
        int32_t kind;
        std::string text;
        double value; // keyword index, number or sample id
    };
    // Every token of the text; `failure` gets the code that ended the read (0 when none).
    std::vector<Seen> Tokens(const std::string& text, int32_t count, int32_t* failure) {
        std::vector<Seen> seen;
        std::string bytes = text;
        *failure = 0;
        // An error raised by the reader ends the loop early and makes RunInFrame return false.
        // seen is captured by reference, so tokens read before the error are still returned.
        const bool read = RunInFrame(context(), [&] {
            StreamPtr stream(NewBufferStream(bytes.data(), int64_t(bytes.size()), context()),
                             StreamCloser(context()));
            It8TokenReader reader(stream.get(), context());
            It8Token token;
            for (int32_t i = 0; i < count; ++i) {
                ReadIt8Token(&reader, &token);
                // The kind decides which field is meaningful. A string falls through to keyword,
                // which the cases below expect to be 17, so an index left over from an earlier
                // keyword would show up.
                const double value = token.kind == kIt8TokenNumber     ? double(token.number)
                                     : token.kind == kIt8TokenSampleId ? token.sampleId
                                                                       : token.keyword;
                seen.push_back({token.kind, token.text, value});
            }
        });
        if (!read) *failure = ContextErrorCode(context());
        return seen;
    }
};

constexpr int32_t S = kIt8TokenString, N = kIt8TokenNumber, K = kIt8TokenKeyword,
                  I = kIt8TokenSampleId;

// Sample ids count a grid of rows A to L with 22 columns, then the grey scale: L22 is 11 * 22 + 22
// = 264, GS0 is 265 and GS23 is 265 + 23 = 288. Dmin and Dmax give the same numbers as those two
// ends. Letter case matters for ids, so a1 is a string, but not for a keyword such as it8.7/2.
TEST_F(It8TokenTest, ClassifiesTokensInOrder) {
    // The longest text one token takes. With 128 letters followed by ZY, the Z is dropped and Y
    // starts a token of its own.
    const std::string a128(128, 'a');
    const struct Case {
        const char* what;
        std::string text;
        // The length of this list is also the number of tokens read. The texts end in a blank or
        // line end, because a token that runs into the end of the text is an error.
        std::vector<Seen> expected;
    } cases[] = {
        {"keyword without case, quoted a string",
         "it8.7/2 \"it8.7/2\" ",
         {{K, "it8.7/2", 1}, {S, "it8.7/2", 17}}},
        {"sample ids",
         "A1 A01 L22 GS0 \"x\" Dmin GS01 GS23 D-max D-min Dmax ",
         {{I, "A1", 1},
          {I, "A01", 1},
          {I, "L22", 264},
          {I, "GS0", 265},
          {S, "x", 17},
          {I, "Dmin", 265},
          {I, "GS01", 266},
          {I, "GS23", 288},
          {I, "D-max", 288},
          {I, "D-min", 265},
          {I, "Dmax", 288}}},
        {"not sample ids",
         "a1 M1 A123 GS123 ",
         {{S, "a1", 17}, {S, "M1", 17}, {S, "A123", 17}, {S, "GS123", 17}}},
        {"numbers",
         "-0.5 5 12.25 x 1e2 7abc - ",
         {{N, "-0.5", -0.5},
          {N, "5", 5},
          {N, "12.25", 12.25},
          {S, "x", 17},
          {N, "1e2", 100},
          {N, "7abc", 7},
          {N, "-", 0}}},
        {"doubled quotes", "\"say \"\"hi\"\"\" \"\" ", {{S, "say \"hi\"", 17}, {S, "", 17}}},
        {"comments",
         "# one\nSERIAL # two\r\"v\" a#b ",
         {{K, "SERIAL", 8}, {S, "v", 17}, {S, "a#b", 17}}},
        {"130 characters: 128, one lost, the rest",
         a128 + "ZY next ",
         {{S, a128, 17}, {S, "Y", 17}, {S, "next", 17}}},
        {"a quote ends a plain token; after a closing quote one character is lost",
         "abc\"def\"gh ",
         {{S, "abc", 17}, {S, "def", 17}, {S, "h", 17}}},
        {"maker targets",
         "KelmCustomCMYK Kelm.RGB/9 kelm ",
         {{K, "KelmCustomCMYK", 2}, {K, "Kelm.RGB/9", 2}, {S, "kelm", 17}}},
        {"blanks", " \t\r\nEND_DATA\tBEGIN_DATA\n", {{K, "END_DATA", 13}, {K, "BEGIN_DATA", 12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t failure = 0;
        const std::vector<Seen> seen = Tokens(c.text, int32_t(c.expected.size()), &failure);
        ASSERT_EQ(failure, 0);
        ASSERT_EQ(seen.size(), c.expected.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE(c.expected[i].text);
            EXPECT_EQ(seen[i].kind, c.expected[i].kind);
            EXPECT_EQ(seen[i].text, c.expected[i].text);
            EXPECT_DOUBLE_EQ(seen[i].value, c.expected[i].value);
        }
    }
}

// The longest leading numeric part as a float: beyond float's range (what rounds to infinity)
// is refused as a syntax error, never read as 0 or infinity; what is too small rounds.
TEST_F(It8TokenTest, NumbersBeyondFloatAreRefusedAndTinyOnesRound) {
    // The midpoint between FLT_MAX and 2^128 is about 3.40282357e38. 3.4028235e38 lies below it
    // and rounds to FLT_MAX, while 3.4028236e38 lies above it and would become infinity, so these
    // rows pin the limit from both sides.
    constexpr float kMax = std::numeric_limits<float>::max();
    const struct Case {
        std::string text;
        int32_t failure;
        int32_t kind;
        float value;
    } cases[] = {
        {"3.40282347e38", 0, N, kMax},                           // FLT_MAX as printed
        {"340282346638528859811704183484516925440", 0, N, kMax}, // FLT_MAX exactly
        {"3.4028235e38", 0, N, kMax},                            // above FLT_MAX, rounds down to it
        {"-3.4028235e38", 0, N, -kMax},
        {"3.4028236e38", kKroErrorSyntax, N, 0}, // rounds to infinity
        {"-3.4028236e38", kKroErrorSyntax, N, 0},
        {"1e39", kKroErrorSyntax, N, 0},
        {"1e400", kKroErrorSyntax, N, 0}, // beyond a double too
        {"-1e400", kKroErrorSyntax, N, 0},
        {"1" + std::string(400, '0'), kKroErrorSyntax, N, 0},
        {"1.17549435e-38", 0, N, std::numeric_limits<float>::min()},
        {"1e-40", 0, N, 1e-40f}, // a denormal
        {"1.4e-45", 0, N, std::numeric_limits<float>::denorm_min()},
        {"1e-46", 0, N, 0.0f},
        {"1e-400", 0, N, 0.0f}, // below a double: rounds to 0
        {"0." + std::string(400, '0') + "1", 0, N, 0.0f},
        {"-1e-400", 0, N, -0.0f},
        {"1e", 0, N, 1.0f}, // the exponent needs a digit
        {"1e+", 0, N, 1.0f},
        {"2.5e1x", 0, N, 25.0f},
        {"-inf", 0, N, 0.0f}, // a sign without digits
        {"-nan", 0, N, 0.0f},
        {"nan", 0, S, 17.0f}, // not a number's first character
        {"inf", 0, S, 17.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t failure = 0;
        // The added blank ends the number; without it the read would fail at the end of the text
        // and hide the result under test.
        const std::vector<Seen> seen = Tokens(c.text + " ", 1, &failure);
        EXPECT_EQ(failure, c.failure);
        // A refused number yields no token, so the kind and value in those rows are not compared.
        if (c.failure != 0) continue;
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].kind, c.kind);
        EXPECT_EQ(seen[0].value, double(c.value));
        // 0.0 and -0.0 compare equal, so the sign needs its own check: -1e-400 rounds to -0, while
        // -inf, a sign without digits, gives plain 0.
        EXPECT_EQ(std::signbit(seen[0].value), std::signbit(c.value));
    }
}

TEST_F(It8TokenTest, EndOfTheTextIsASyntaxError) {
    // Even a finished keyword or a closed string fails here. The reader needs one more character,
    // to see that a plain token has ended or to tell a closing quote from the first of a doubled
    // pair.
    for (const char* text : {"", "   # only a comment", "IT8.7/2", "\"open quote", "\"closed\""}) {
        SCOPED_TRACE(text);
        int32_t failure = 0;
        Tokens(text, 1, &failure);
        EXPECT_EQ(failure, kKroErrorSyntax);
    }
}

TEST_F(It8TokenTest, WindowRefillsKeepTheCharacterGivenBack) {
    // Tokens that straddle the 8192-byte window, each ended by a quote that is given back.
    std::string text;
    std::vector<std::string> expected;
    // The lengths put the first two window edges on quotes: w0 to w999 take 60 + 630 + 7200 = 7890
    // bytes and later entries 9 each, so w1033 starts at 8187 and its opening quote is at offset
    // 8192. The closing quote after w1943 is at offset 16384.
    for (int i = 0; text.size() < 3 * kIt8WindowSize; ++i) {
        const std::string word = 'w' + std::to_string(i);
        text += word + "\"q\" ";
        expected.push_back(word);
    }
    int32_t failure = 0;
    // Each entry gives two tokens, the word and q, so words sit at even indexes. The blank after
    // the closing quote is the character that gets lost.
    const auto seen = Tokens(text, int32_t(2 * expected.size()), &failure);
    ASSERT_EQ(failure, 0);
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(seen[2 * i].text, expected[i]);
        ASSERT_EQ(seen[2 * i + 1].text, "q");
    }
}

TEST_F(It8TokenTest, ClassifyRefusesAMissingText) {
    It8Token token;
    const bool read = RunInFrame(
        context(), [&] { ClassifyIt8Token(It8KeywordsOf(context()), nullptr, &token, context()); });
    EXPECT_FALSE(read);
    EXPECT_EQ(ContextErrorCode(context()), kKroErrorSyntax);
}

TEST_F(It8TokenTest, KeywordCopyIsOneBlockFreedWithTheLibrary) {
    LibraryContext* c = context();
    // Start from an empty slot, whether or not the library already holds a copy.
    FreeIt8KeywordTable(c);
    ASSERT_EQ(c->it87Keywords, nullptr);
    CopyIt8KeywordTable(c);
    void* block = c->it87Keywords;
    ASSERT_NE(block, nullptr);
    CopyIt8KeywordTable(c); // a copy that exists stays
    EXPECT_EQ(c->it87Keywords, block);
    const char* const* table = It8KeywordsOf(c);
    const auto* first = static_cast<const char*>(block);
    for (int32_t i = 0; i < kIt8KeywordCount; ++i) {
        EXPECT_STREQ(table[i], kIt8KeywordTexts[i]);
        EXPECT_GT(table[i], first); // the texts lie in the same block, after the pointers
        // Equal text at a different address proves a copy, not pointers into the constant table.
        EXPECT_NE(table[i], kIt8KeywordTexts[i]);
    }
    // A null pointer closes the table, so it holds kIt8KeywordCount + 1 pointers.
    EXPECT_EQ(table[kIt8KeywordCount], nullptr);
    EXPECT_STREQ(table[kIt8FilterStatus], "FILTER_STATUS");
    EXPECT_STREQ(table[kIt8SampleLoc], "SAMPLE_LOC");
    // The library's release runs the slot; what it leaves is an empty copy.
    ASSERT_NE(c->hooks.releaseIt8Keywords, nullptr);
    // The hook must clear the pointer as well as free the block, or the free that follows would
    // hit released memory.
    c->hooks.releaseIt8Keywords(c);
    EXPECT_EQ(c->it87Keywords, nullptr);
    EXPECT_EQ(c->it87KeywordCount, 0);
    FreeIt8KeywordTable(c); // nothing to free
    CopyIt8KeywordTable(c); // left for the library's destruction to free (leak checker)
}

TEST(It8TextCompare, CaseBlindComparisonAndSearch) {
    EXPECT_EQ(CompareTextNoCase("it8.7/2", "IT8.7/2"), 0);
    EXPECT_EQ(CompareTextNoCase("", ""), 0);
    EXPECT_LT(CompareTextNoCase("abc", "ABD"), 0);
    EXPECT_GT(CompareTextNoCase("abd", "ABC"), 0);
    // Letters are compared in upper case and the result is the difference at the first mismatch:
    // the end of "ab" counts as 0, and 0 - 'C' is -67.
    EXPECT_EQ(CompareTextNoCase("ab", "abc"), -'C');
    // The null entry must be stepped over. The two spellings of b02 show that the first match
    // wins: index 2, not the exact spelling at 3.
    const char* names[] = {"A01", nullptr, "b02", "B02"};
    EXPECT_EQ(FindNameNoCase("B02", names, 4), 2);
    EXPECT_EQ(FindNameNoCase("a01", names, 4), 0);
    EXPECT_EQ(FindNameNoCase("B02", names, 2), -1);
    EXPECT_EQ(FindNameNoCase("C03", names, 4), -1);
}

} // namespace
} // namespace kro
