/*
 * Checks the text form of object files in both directions. Written runs a TextObjectWriter over a
 * captured stream and answers the text, which the tests compare exactly; ReadText feeds a string
 * to a TextObjectReader and answers the raised error code, while the values come back through
 * variables the test's lambda captures. The round trips chain the two, or go through a file on
 * disk. When reading, ReadKey takes a line's key and ReadValues then takes the values behind it,
 * so for lines with values the two calls must alternate.
 */
#include "kro311/core/storage/object_file_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kro311/core/runtime/keys/attribute_key.h"
#include "tests/core/record_round_trip.h"
#include "tests/core/stream_test_support.h"
#include "tests/core/test_keywords.h"

namespace kro {
namespace {

constexpr uint32_t kInfoCodeKey = 0x30a0a1;
constexpr uint32_t kCommentKey = 0x330041;
constexpr uint32_t kPairKey = 0x20b0c1; // "PairValue" in the test table

std::string Written(LibraryContext* c, const std::function<void(TextObjectWriter&)>& write) {
    auto bytes = test::Capture(c, [&](Stream* s) {
        TextObjectWriter writer(s, c, test::TestKeywords());
        write(writer);
    });
    // The iterator pair selects the range constructor, so the length comes from the byte count and
    // a zero byte would not cut the text short.
    return {bytes.begin(), bytes.end()};
}

// Runs read over the text; answers the raised code (0 when none).
int32_t ReadText(LibraryContext* c, std::string text,
                 const std::function<void(TextObjectReader&)>& read) {
    // The stream is given a pointer into text, which is why text is taken by value: the parameter
    // outlives the stream, a local that is closed first on return.
    StreamPtr in(NewBufferStream(text.data(), static_cast<int64_t>(text.size()), c),
                 StreamCloser(c));
    return test::RaisedCode(c, [&] {
        // Built inside the guarded call, so an error raised while constructing the reader is
        // answered as a code as well.
        TextObjectReader reader(in.get(), c, test::TestKeywords());
        read(reader);
    });
}

// Serves both as the exact output expected of WriteHeader and as valid input for ReadHeader. The
// tab before each line end and the closing blank line are part of the expected text.
const char kHeader[] = "*CMD-Kelm:\t1.100000\t\n*FormatVersion:\t1.100000\t\n"
                       "*FileVersion:\t1.000000\t\n\n";

TEST(TextObjectFile, HeaderLinesAreExact) {
    auto context = test::MakeBareContext();
    EXPECT_EQ(Written(context.get(), [](TextObjectWriter& w) { w.WriteHeader(); }), kHeader);
}

// Compares one written line per case. A key with a keyword is written as a star and its name; one
// without is written as its decimal number and no star, so 0x211061 becomes 2166881. A key with a
// null value gives the bare name without a colon, and an array puts its further elements on tabbed
// lines and ends with a blank one.
TEST(TextObjectFile, ValueLinesInTheFormOfTheirTypes) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    const uint32_t twelve = 12;
    const int32_t pair[2] = {3, 4};
    const float half = 0.5f;
    const int16_t negative = -7;
    // The unsigned value is expected in signed form: 0x80000001 is 2147483649, and less 4294967296
    // that is -2147483647.
    const uint32_t highCode = 0x80000001u;
    const double third = 1.0 / 3.0;
    // Three sides of the six-decimal rule: 1e-7 would become 0.000000 and read back as zero; 0.1f
    // survives as 0.100000; its next larger neighbour would also become 0.100000 and read back as
    // 0.1f, so it needs 0.10000001.
    const float tiny = 1e-7f, tenth = 0.1f, fine = std::nextafter(0.1f, 1.0f);
    const double doubles[2] = {1.5, -2};
    const ConstArray doubleArray[1] = {{2, doubles}};
    const struct {
        RecordValue value;
        const char* line;
    } cases[] = {
        {RecordValue::Plain(kInfoCodeKey, &twelve), "*InfoCode:\t12\t\n"},
        {RecordValue::Text(kCommentKey, "abc"), "*Comment:\t\"abc\"\n"},
        {RecordValue::Plain(kPairKey, pair), "*PairValue:\t3\t/4\t\n"},
        {RecordValue::Plain(0x2060e1, &half), "*CMD-Kelm:\t0.500000\t\n"},
        {RecordValue::Plain(0x211061, &negative), "2166881:\t-7\t\n"},
        {RecordValue::Plain(kInfoCodeKey, &highCode), "*InfoCode:\t-2147483647\t\n"},
        // Six decimals where they read back exactly, else the shortest exact form.
        {RecordValue::Plain(0x213101, &third), "2175233:\t0.3333333333333333\t\n"},
        {RecordValue::Plain(0x2060e1, &tiny), "*CMD-Kelm:\t1e-07\t\n"},
        {RecordValue::Plain(0x2060e1, &tenth), "*CMD-Kelm:\t0.100000\t\n"},
        {RecordValue::Plain(0x2060e1, &fine), "*CMD-Kelm:\t0.10000001\t\n"},
        {RecordValue::Arrays(0x213111, doubleArray), "2175249:\t1.500000\t\n\t-2.000000\t\n\n"},
        {RecordValue::Plain(0x700000, nullptr), "*Table4d\n"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(Written(c, [&](TextObjectWriter& w) { w.WriteKeyLine(test.value); }), test.line);
}

TEST(TextObjectFile, NumbersIgnoreTheHostLocale) {
    const char* chosen = nullptr;
    // Takes the first locale that is installed; a failed setlocale answers null and leaves the
    // current one in place. The German and French ones use a decimal comma, which must reach
    // neither the written text nor the parsing.
    for (const char* name : {"de_DE.UTF-8", "de_DE", "fr_FR.UTF-8", "C.UTF-8"})
        if ((chosen = std::setlocale(LC_ALL, name)) != nullptr) break;
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    const float half = 0.5f;
    std::string text = Written(
        c, [&](TextObjectWriter& w) { w.WriteKeyLine(RecordValue::Plain(0x2060e1, &half)); });
    float back = 0;
    // The fraction matters here: a parser that expects a comma would stop at the point and give 2
    // instead of 2.25.
    EXPECT_EQ(ReadText(c, "*CMD-Kelm:\t2.25\t\n",
                       [&](TextObjectReader& r) {
                           RecordRoom room = RecordRoom::Plain(0x2060e1, &back, 1);
                           r.ReadValues(r.ReadKey(), room);
                       }),
              0);
    // The locale belongs to the whole process, so it is put back before the results are compared
    // and before any later test runs.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(text, "*CMD-Kelm:\t0.500000\t\n") << (chosen ? chosen : "no locale");
    EXPECT_EQ(back, 2.25f);
}

TEST(TextObjectFile, ReadsTheEdgeValuesOfEachType) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    int32_t pair[2] = {};
    float value = 0;
    EXPECT_EQ(ReadText(c, "*PairValue:\t3\t/4\t\n*PairValue:\t3\n*CMD-Kelm:\t1e-3\t\n",
                       [&](TextObjectReader& r) {
                           // The count is 1 although the key fills two integers: a room counts
                           // whole values, and one pair is one value.
                           RecordRoom room = RecordRoom::Plain(kPairKey, pair, 1);
                           r.ReadValues(r.ReadKey(), room);
                           EXPECT_EQ(pair[0], 3);
                           EXPECT_EQ(pair[1], 4);
                           // Reuses the room that still holds 3 and 4. The second line has no "/"
                           // part, so the expected 1 shows that a default is stored and the old 4
                           // is not left standing.
                           r.ReadValues(r.ReadKey(), room);
                           EXPECT_EQ(pair[0], 3);
                           EXPECT_EQ(pair[1], 1);
                           RecordRoom real = RecordRoom::Plain(0x2060e1, &value, 1);
                           r.ReadValues(r.ReadKey(), real);
                       }),
              0);
    EXPECT_FLOAT_EQ(value, 0.001f);
}

TEST(TextObjectFile, CommentsAndNumericKeysAreRead) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    std::vector<uint32_t> keys;
    EXPECT_EQ(
        ReadText(c, "% leading comment\n*Table4d\n  % another\n7340032\n*table4d\n*Nope:\n*End\n",
                 [&](TextObjectReader& r) {
                     // Starts at 0, which is also the answer for a name not in the table, so
                     // unknown names are collected without ending the loop; the end key does that.
                     // Names are case-sensitive: "*table4d" gives 0, while the number 7340032
                     // gives the same key as "*Table4d".
                     for (uint32_t key = 0; key != kEndKey;)
                         keys.push_back(key = r.ReadKey());
                 }),
        0);
    EXPECT_EQ(keys, (std::vector<uint32_t>{0x700000, 0x700000, 0, 0, kEndKey}));
    EXPECT_EQ(GetKeywordCode(test::kTestKeywords, "Table4d"), 0x700000u);
    EXPECT_EQ(GetKeywordCode(test::kTestKeywords, "table4d"), 0u);
    EXPECT_EQ(GetKeywordCode(test::kTestKeywords, nullptr), 0u);
}

TEST(TextObjectFile, LibraryKeywordTableNamesKeysBothWays) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    // The lookup pairs a table with the function that searches it, so codeOf has to be given the
    // table from the same object.
    const KeywordLookup keywords = LibraryKeywords();
    EXPECT_EQ(keywords.codeOf(keywords.table, "Table4d"), 0x700000u);
    EXPECT_EQ(keywords.codeOf(keywords.table, "table4d"), 0u);
    EXPECT_EQ(keywords.codeOf(keywords.table, nullptr), 0u);
    auto bytes = test::Capture(c, [&](Stream* s) {
        TextObjectWriter writer(s, c, keywords);
        writer.WriteHeader();
        writer.WriteKey(0x700000, false);
        writer.WriteEnd();
    });
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string(kHeader) + "*Table4d\n*End\n");
}

// The first line must give a *CMD-Kelm of at least the accepted version, otherwise the text is no
// object file; a *FormatVersion that is too new or not finite has its own error. The two version
// lines may be absent.
TEST(TextObjectFile, HeaderChecks) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    const std::string tail = "*Table4d\n*End\n";
    const struct {
        std::string text;
        int32_t code;
    } cases[] = {
        {kHeader + tail, 0},
        {"*CMD-Kelm:\t1.100000\t\n" + tail, 0},                  // versions missing
        {"*CMD-Kelm:\t1.1\t\n*FileVersion:\t3.0\t\n" + tail, 0}, // format missing
        {"*CMD-Kelm:\t1.0\t\n" + tail, kKroErrorNotObjectFile},
        {"*CMD-Kelm:\t1.1009\t\n" + tail, 0},                      // truncated to 1100
        {"*CMD-Kelm:\t6.6e25\t\n" + tail, kKroErrorNotObjectFile}, // no integer
        {"*CMD-Kelm:\tinf\t\n" + tail, kKroErrorNotObjectFile},
        {"*CMD-Kelm:\tnan\t\n" + tail, kKroErrorNotObjectFile},
        {"*CMD-Kelm:\t1.1\t\n*FormatVersion:\t-inf\t\n" + tail, kKroErrorFormatVersion},
        {"*FormatVersion:\t1.1\t\n" + tail, kKroErrorNotObjectFile},
        {"*CMD-Kelm:\t1.1\t\n*FormatVersion:\t1.2\t\n" + tail, kKroErrorFormatVersion},
        {"", kKroErrorReadPastEnd},
    };
    for (const auto& test : cases) {
        uint32_t next = 0;
        EXPECT_EQ(ReadText(c, test.text,
                           [&](TextObjectReader& r) {
                               r.ReadHeader();
                               // A header with lines missing is recognised by meeting some other
                               // key, and that key must still be there for the caller. Reading it
                               // here shows that ReadHeader did not swallow it.
                               next = r.ReadKey();
                           }),
                  test.code)
            << test.text;
        // An error ends the lambda before next is set, so the key is compared only where success
        // is expected.
        if (test.code == 0) {
            EXPECT_EQ(next, 0x700000u) << test.text;
        }
    }
}

TEST(TextObjectFile, EveryValueTypeRoundTrips) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    test::RoundTripValues values; // reals that six decimals represent
    const float floats[9] = {0.125f, -1.5f, 1000000, 0, -0.25f, 1, 2, 3, 4.000001f};
    // Copies 36 bytes, so values.floats must have room for at least nine floats.
    std::memcpy(values.floats, floats, sizeof floats);
    // One third does not survive six decimals and takes the longer exact form; the value after it
    // fits six decimals.
    values.doubles[0] = 1.0 / 3.0;
    values.doubles[1] = -12345.678901;
    const std::vector<RecordValue> written = values.Records();
    const std::string text = Written(c, [&](TextObjectWriter& w) {
        w.WriteHeader();
        w.WriteKey(0x700000, false);
        w.WriteKeyLines(written);
        w.WriteEnd();
    });

    test::RoundTripRooms back;
    EXPECT_EQ(ReadText(c, text,
                       [&](TextObjectReader& r) {
                           r.ReadHeader();
                           EXPECT_EQ(r.ReadKey(), 0x700000u);
                           // Matches lines to rooms by key, so the order of the written records
                           // does not matter. Keys must be unique among the rooms, since a second
                           // match would try to read the same line's values again.
                           for (uint32_t key = r.ReadKey(); key != kEndKey; key = r.ReadKey()) {
                               bool known = false;
                               for (RecordRoom& room : back.rooms) {
                                   if (room.key != key) continue;
                                   r.ReadValues(key, room);
                                   known = true;
                               }
                               EXPECT_TRUE(known) << key;
                           }
                       }),
              0)
        << text;
    // The tolerance is half a unit of the sixth decimal, the largest error that rounding to six
    // decimals can cause.
    back.ExpectEqual(values, 5e-7);
}

TEST(TextObjectFile, FileStreamsReadWhatTheyWrote) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    const std::string path = test::ScratchPath("text_object.txt");
    const uint32_t code = 0xc03003;
    {
        // The inner scope closes the output stream before the file is opened again for reading.
        StreamPtr out(OpenFileStream(path.c_str(), kOpenWrite, c, false), StreamCloser(c));
        ASSERT_EQ(test::RaisedCode(c,
                                   [&] {
                                       TextObjectWriter writer(out.get(), c, test::TestKeywords());
                                       writer.WriteHeader();
                                       writer.WriteKey(0x700000, false);
                                       writer.WriteKeyLine(RecordValue::Plain(kInfoCodeKey, &code));
                                       // These two bytes are not valid UTF-8, and 0xff held in a
                                       // signed char equals the usual EOF value. They must pass
                                       // through the file unchanged and not be taken for its end.
                                       writer.WriteKeyLine(
                                           RecordValue::Text(kCommentKey, "\xff\xfe"));
                                       writer.WriteEnd();
                                   }),
                  0);
    }
    StreamPtr in(OpenFileStream(path.c_str(), kOpenRead, c, false), StreamCloser(c));
    uint32_t codeBack = 0;
    char comment[8] = {};
    ASSERT_EQ(test::RaisedCode(c,
                               [&] {
                                   TextObjectReader reader(in.get(), c, test::TestKeywords());
                                   reader.ReadHeader();
                                   EXPECT_EQ(reader.ReadKey(), 0x700000u);
                                   RecordRoom codeRoom =
                                       RecordRoom::Plain(kInfoCodeKey, &codeBack, 1);
                                   reader.ReadValues(reader.ReadKey(), codeRoom);
                                   RecordRoom textRoom = RecordRoom::Text(kCommentKey, comment, 8);
                                   reader.ReadValues(reader.ReadKey(), textRoom);
                                   EXPECT_EQ(reader.ReadKey(), kEndKey);
                               }),
              0);
    EXPECT_EQ(codeBack, code);
    EXPECT_STREQ(comment, "\xff\xfe");
}

TEST(TextObjectFile, ColorInfoIsWrittenAsOneLinePerPresentField) {
    auto context = test::MakeBareContext();
    // Zeroed so that untouched fields count as absent. The version is empty too, yet still gets
    // its line with an empty string.
    ColorInfo info{};
    std::strcpy(info.info, "abc");
    info.infoCode = 74565; // no keyword has this code
    const std::string text = Written(
        context.get(), [&](TextObjectWriter& w) { w.WriteKeyLine(RecordValue::Info(&info)); });
    // The version always; other fields only when present; codes as code words.
    EXPECT_EQ(text, "*ObjectVersion:\t\"\"\n*Info:\t\"abc\"\n*InfoCode: 74565\t\n");
}

// One element layout: sampleSize is the element's size in bytes. For type 4 bits holds a byte
// count as well, here 3, and the stride is computed from it.
struct SampleCase {
    uint32_t sampleType;
    uint32_t bits;
    int64_t sampleSize;
};

class ArrayDescRows : public ::testing::TestWithParam<SampleCase> {};

TEST_P(ArrayDescRows, RoundTripThroughRowLines) {
    const SampleCase sample = GetParam();
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    constexpr int kChannels = 3;
    constexpr int kSamples = 4;
    // Every other element, so the stride is honoured; records count their stride in bytes.
    const int stride = sample.sampleType == 4 ? 2 * static_cast<int>(sample.bits) : 2;
    std::vector<uint8_t> source[kChannels];
    std::vector<uint8_t> target[kChannels];
    void* sourcePointers[kChannels];
    void* targetPointers[kChannels];
    // Distance in bytes between samples: 2 * 4 = 8 for floats, 2 * 2 = 4 for type 2. For type 4
    // the stride is already in bytes, 2 * 3 = 6, and must not be multiplied again.
    const int64_t step = sample.sampleType == 4 ? stride : stride * sample.sampleSize;
    for (int ch = 0; ch < kChannels; ++ch) {
        source[ch].assign(kSamples * step, 0);
        // The filler differs from the source samples, so a sample the reader skips shows up in the
        // comparison.
        target[ch].assign(kSamples * step, 0xee);
        for (int i = 0; i < kSamples; ++i) {
            uint8_t* at = source[ch].data() + i * step;
            // Unique per channel and sample (0 to 3, 10 to 13, 20 to 23), so swapped channels or
            // rows are noticed.
            const int v = ch * 10 + i;
            switch (sample.sampleType) {
            case 0: {
                // Eighths are exact in six decimals, for example 23 / 8 = 2.875, so the bytes can
                // be compared without a tolerance.
                const float f = static_cast<float>(v) / 8.0f;
                std::memcpy(at, &f, 4);
                break;
            }
            // Uses i and not v, because 250 + 23 would not fit a byte; the channels therefore hold
            // the same 250 to 253.
            case 1:
                *at = static_cast<uint8_t>(250 + i);
                break;
            case 2: {
                const uint16_t u = static_cast<uint16_t>(65535 - v);
                std::memcpy(at, &u, 2);
                break;
            }
            case 3: {
                // Near the top of the range, and wrapping in the last channel: v = 13 gives
                // 0xfffffffd, v = 20 gives 4.
                const uint32_t u = 0xfffffff0u + static_cast<uint32_t>(v);
                std::memcpy(at, &u, 4);
                break;
            }
            default:
                // Sets the first of the three bytes; the others stay zero from the assign above
                // and are compared too.
                at[0] = static_cast<uint8_t>('a' + v % 26);
                break;
            }
        }
        sourcePointers[ch] = source[ch].data();
        targetPointers[ch] = target[ch].data();
    }
    float minima[kChannels] = {0, 0, 0};
    float maxima[kChannels] = {1, 1, 1};
    ArrayDescriptor array{};
    array.channels = kChannels;
    array.samples = kSamples;
    array.stride = stride;
    array.sampleType = sample.sampleType;
    array.bits = sample.bits;
    array.minima = minima;
    array.maxima = maxima;
    array.channelPointers = sourcePointers;
    const std::string text =
        Written(c, [&](TextObjectWriter& w) { w.WriteArrayDesc(0x5190e1, array); });
    // With position 0, rfind can match only at the start, which makes this a prefix test. The rows
    // are left out because their form depends on the sample type.
    EXPECT_EQ(
        text.rfind("*StimulusMinima:\t0.000000\t\t0.000000\t\t0.000000\t\n"
                   "*StimulusMaxima:\t1.000000\t\t1.000000\t\t1.000000\t\n*DataArray\n*Row:\t",
                   0),
        0u)
        << text;
    // The same descriptor supplies the shape for reading; only the channel pointers change, so the
    // source stays intact for the comparison.
    array.channelPointers = targetPointers;
    EXPECT_EQ(ReadText(c, text, [&](TextObjectReader& r) { r.ReadArrayDesc(array); }), 0) << text;
    for (int ch = 0; ch < kChannels; ++ch)
        for (int i = 0; i < kSamples; ++i)
            EXPECT_EQ(std::memcmp(target[ch].data() + i * step, source[ch].data() + i * step,
                                  static_cast<size_t>(sample.sampleSize)),
                      0)
                << "channel " << ch << " sample " << i << "\n"
                << text;

    // One row more than the descriptor holds is refused before anything is written past it.
    std::string longer = text;
    // Goes in before the closing line, giving five rows for four samples.
    longer.insert(longer.rfind("*End"), "*Row:\t1\t1\t1\t\n");
    EXPECT_EQ(ReadText(c, longer, [&](TextObjectReader& r) { r.ReadArrayDesc(array); }),
              kKroErrorSyntax);
}

INSTANTIATE_TEST_SUITE_P(SampleTypes, ArrayDescRows,
                         ::testing::Values(SampleCase{0, 0, 4}, SampleCase{1, 8, 1},
                                           SampleCase{2, 16, 2}, SampleCase{3, 32, 4},
                                           SampleCase{4, 3, 3}));

} // namespace
} // namespace kro
