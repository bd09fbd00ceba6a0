/*
 * Checks the text form of a ColorInfo header, which has a line for each field that is set, and the
 * lookup of the text for a single code. WrittenInfo turns a record into lines and ReadInfo turns
 * lines back into a record, so the tests can compare exact text, go there and back, or feed in
 * hand-written lines. The last test asks the same lookup through an instance of the library.
 */
#include "kro311/core/storage/color_info_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/kro311.h"
#include "kro311/objects/data_file.h"
#include "tests/core/owned_instance.h"
#include "tests/core/stream_test_support.h"

namespace kro {
namespace {

// Written as keywords such as *Monitor and *Lab. A code without a keyword is written in decimal,
// as 0x7777 is in FullInfo: 30583.
constexpr uint32_t kMonitor = 0xc00061;
constexpr uint32_t kPrinter = 0xc00021;
constexpr uint32_t kRgb = 0xc03003;
constexpr uint32_t kLab = 0xc0b003;
constexpr uint32_t kRelative = 0xc00062;

std::string WrittenInfo(LibraryContext* c, const ColorInfo& info) {
    auto bytes = test::Capture(c, [&](Stream* s) {
        TextObjectWriter writer(s, c, LibraryKeywords());
        // A single Info record makes WriteKeyLine write all the lines of the header.
        writer.WriteKeyLine(RecordValue::Info(&info));
    });
    return {bytes.begin(), bytes.end()};
}

// Reads the key lines of a header as an object's reader does; answers the raised code.
int32_t ReadInfo(LibraryContext* c, std::string text, ColorInfo* info) {
    // Fields without a line in the text stay zero, which the comparisons of whole groups and
    // records count on.
    std::memset(info, 0, sizeof *info);
    // The key read from this line is kEndKey, the one that stops the loop below.
    text += "*End\n";
    StreamPtr in(NewBufferStream(text.data(), static_cast<int64_t>(text.size()), c),
                 StreamCloser(c));
    return test::RaisedCode(c, [&] {
        TextObjectReader reader(in.get(), c, LibraryKeywords());
        for (uint32_t key = reader.ReadKey(); key != kEndKey; key = reader.ReadKey()) {
            // RoomForColorInfoField points the room at the field the key belongs to, and
            // ReadValues then fills it through the room.
            RecordRoom room;
            ASSERT_TRUE(RoomForColorInfoField(*info, key, &room)) << key;
            reader.ReadValues(key, room);
        }
    });
}

ColorInfo FullInfo() {
    ColorInfo info{};
    std::strcpy(info.objectVersion, "2.0.1R");
    std::strcpy(info.info, "info");
    std::strcpy(info.comment, "with \t a tab");
    std::strcpy(info.stimulusName, "Monitor:::: RGB");
    info.infoCode = 35;
    info.dateCode = 926467200; // 12 May 1999, 00:00 universal time
    const uint32_t general[5] = {17, 0, 3, 0x7777, kLab};
    const uint32_t stimulus[5] = {kMonitor, kRelative, 0, 0, kRgb};
    const uint32_t response[5] = {0, 0, 0, 0, kLab};
    const uint32_t modifier[5] = {kPrinter, 1, 2, 3, 4};
    std::memcpy(info.generalCodes, general, sizeof general);
    std::memcpy(info.stimulusCodes, stimulus, sizeof stimulus);
    std::memcpy(info.responseCodes, response, sizeof response);
    std::memcpy(info.modifierCodes, modifier, sizeof modifier);
    return info;
}

TEST(ColorInfoText, LinesOfAFullHeader) {
    auto context = test::MakeBareContext();
    EXPECT_EQ(WrittenInfo(context.get(), FullInfo()),
              "*ObjectVersion:\t\"2.0.1R\"\n*Info:\t\"info\"\n*Comment:\t\"with \t a tab\"\n"
              "*StimulusName:\t\"Monitor:::: RGB\"\n*InfoCode: *Flavor-Lut\n"
              "*DateCode:\t\"1999 05 12\"\n"
              "*GeneralCodes: 17\t 0\t 3\t 30583\t *Lab\n"
              "*StimulusCodes: *Monitor *Relative 0\t 0\t *RGB\n"
              "*ResponseCodes: 0\t 0\t 0\t 0\t *Lab\n"
              "*ModifierCodes: *Printer 1\t 2\t 3\t 4\t\n");
}

TEST(ColorInfoText, HeadersReadBackWhatIsWritten) {
    auto context = test::MakeBareContext();
    // The date line holds the day alone, so the record comes back byte for byte because its date
    // is a midnight.
    const ColorInfo written = FullInfo();
    ColorInfo read;
    ASSERT_EQ(ReadInfo(context.get(), WrittenInfo(context.get(), written), &read), 0);
    EXPECT_EQ(std::memcmp(&read, &written, sizeof read), 0);
}

TEST(ColorInfoText, ShortCodeLinesArePlacedByTheKindOfCode) {
    auto context = test::MakeBareContext();
    // Fewer than five codes are not simply stored from the left: *RGB and *Lab go to the last
    // place, *Monitor to the first and *Relative to the second, with zeros between. Five numbers
    // keep the order they have.
    struct Case {
        const char* line;
        uint32_t expected[5];
    } cases[] = {
        {"*StimulusCodes: *Monitor *RGB\n", {kMonitor, 0, 0, 0, kRgb}},
        {"*StimulusCodes: *Lab\n", {0, 0, 0, 0, kLab}},
        {"*StimulusCodes: *Monitor *Relative *RGB\n", {kMonitor, kRelative, 0, 0, kRgb}},
        // Old files: five decimal numbers.
        {"*GeneralCodes:\t1\t2\t3\t4\t5\n", {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ColorInfo info;
        ASSERT_EQ(ReadInfo(context.get(), c.line, &info), 0);
        const uint32_t* codes =
            std::strncmp(c.line, "*General", 8) == 0 ? info.generalCodes : info.stimulusCodes;
        EXPECT_EQ(std::memcmp(codes, c.expected, sizeof c.expected), 0);
    }
    ColorInfo info;
    // A group holds five codes, so a sixth is a syntax error, as is a line with no value.
    EXPECT_EQ(ReadInfo(context.get(), "*StimulusCodes: 1 2 3 4 5 6\n", &info), kKroErrorSyntax);
    EXPECT_EQ(ReadInfo(context.get(), "*InfoCode:\n", &info), kKroErrorSyntax);
}

TEST(ColorInfoText, TextsOfSingleCodes) {
    ColorInfo info{};
    std::strcpy(info.stimulusName, "Monitor:D65:2.2::RGB");
    info.stimulusCodes[0] = kMonitor;
    info.stimulusCodes[3] = 0x7777;
    info.stimulusCodes[4] = kRgb;
    info.responseCodes[0] = kLab;
    struct Case {
        uint32_t key;
        const char* expected;
    } cases[] = {{0x3130a1, "Monitor"}, {0x3140a1, "Monitor"}, {0x3150a1, "D65"},
                 {0x3160a1, ""},        {0x3170a1, "RGB"},     {0x31f0a1, "Lab"}};
    for (const Case& c : cases) {
        // The text starts out filled so that the empty answer for 0x3160a1 is seen to be written.
        char text[kColorInfoTextSize] = "unchanged";
        GetColorInfoText(info, c.key, text, sizeof text);
        EXPECT_STREQ(text, c.expected) << std::hex << c.key;
    }
    // Version 1.2 headers keep every code as a field of the name.
    std::strcpy(info.objectVersion, "1.2");
    char text[kColorInfoTextSize] = "unchanged";
    // The same key gave D65, the second field of the name, above; for version 1.2 it gives the
    // third, 2.2.
    GetColorInfoText(info, 0x3150a1, text, sizeof text);
    EXPECT_STREQ(text, "2.2");
    // kInfoKey names no code, so the buffer keeps the 2.2 from the call before.
    GetColorInfoText(info, kInfoKey, text, sizeof text);
    EXPECT_STREQ(text, "2.2");
}

TEST(ColorInfoText, TheInterfaceAnswersTheSameText) {
    test::OwnedInstance kro(GetKROInstance(nullptr));
    ASSERT_TRUE(kro);
    ColorInfo info{};
    std::strcpy(info.stimulusName, "Monitor:D65:2.2::RGB");
    info.stimulusCodes[0] = kMonitor;
    info.responseCodes[0] = kLab;
    for (uint32_t key : {0x3130a1u, 0x3150a1u, 0x31f0a1u}) {
        char direct[kColorInfoTextSize] = {};
        char viaInterface[kColorInfoTextSize] = {};
        GetColorInfoText(info, key, direct, sizeof direct);
        EXPECT_EQ(kro->GetColorInfoText(&info, key, viaInterface), 0);
        EXPECT_STREQ(viaInterface, direct) << std::hex << key;
    }
    // Missing arguments leave the caller's buffer alone.
    char untouched[kColorInfoTextSize] = "unchanged";
    EXPECT_EQ(kro->GetColorInfoText(nullptr, 0x3130a1, untouched), 0);
    EXPECT_STREQ(untouched, "unchanged");
}

} // namespace
} // namespace kro
