/*
 * Pins down how ColorInfo records are filled, matched, reversed, chained and cleared. All tests
 * but the first start from the record SampleColorInfo builds, so their expected values depend on
 * the names, codes and date set there. Reversing and chaining both build a result out of the
 * stimulus and response halves of their inputs, and both are also run with the result laid over an
 * input.
 */
#include "kro311/core/storage/color_info.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kro {
namespace {

ColorInfo SampleColorInfo() {
    ColorInfo info{};
    CopyFieldText(info.objectVersion, kColorInfoVersionSize, "2.0.1R");
    CopyFieldText(info.stimulusName, kColorInfoTextSize, "RGB::::");
    CopyFieldText(info.responseName, kColorInfoTextSize, "Lab:D50:::");
    CopyFieldText(info.creator, kColorInfoTextSize, "someone");
    info.stimulusCodes[0] = 0xc03003;
    info.responseCodes[0] = 0xc0b003;
    info.responseCodes[1] = 0xc04004;
    info.dateCode = 100;
    return info;
}

TEST(ColorInfoRecord, FieldTextIsCutAtTheFieldAndPadded) {
    char field[8];
    // Makes old contents visible: unless the rest of the field is cleared, the later two-character
    // copy would leave x or earlier letters behind the text.
    std::memset(field, 'x', sizeof field);
    CopyFieldText(field, sizeof field, "abcdefghijk");
    // Eight bytes hold seven characters and the terminator.
    EXPECT_STREQ(field, "abcdefg");
    CopyFieldText(field, sizeof field, "ab");
    EXPECT_STREQ(field, "ab");
    for (size_t i = 2; i < sizeof field; ++i)
        EXPECT_EQ(field[i], '\0');
    CopyFieldText(field, sizeof field, nullptr);
    EXPECT_STREQ(field, "");
}

TEST(ColorInfoRecord, EmptyFilterAcceptsEverything) {
    ColorInfo filter{};
    EXPECT_EQ(MatchColorInfo(SampleColorInfo(), filter), 1);
    EXPECT_EQ(MatchColorInfo(ColorInfo{}, filter), 1);
}

TEST(ColorInfoRecord, FilterCases) {
    struct Case {
        const char* what;
        void (*shape)(ColorInfo&);
        int32_t expected;
    };
    // The candidate has version 2.0.1R and date 100. A version filter matches as a prefix, a name
    // only as a whole. The filter's date is the latest one accepted, so 100 and 101 match and 99
    // does not; the zero of an empty filter sets no limit.
    const Case cases[] = {
        {"version prefix", [](ColorInfo& f) { CopyFieldText(f.objectVersion, 8, "2"); }, 1},
        {"other version", [](ColorInfo& f) { CopyFieldText(f.objectVersion, 8, "3"); }, 0},
        {"equal name",
         [](ColorInfo& f) { CopyFieldText(f.responseName, kColorInfoTextSize, "Lab:D50:::"); }, 1},
        {"name prefix is not enough",
         [](ColorInfo& f) { CopyFieldText(f.responseName, kColorInfoTextSize, "Lab"); }, 0},
        {"equal code", [](ColorInfo& f) { f.responseCodes[1] = 0xc04004; }, 1},
        {"other code", [](ColorInfo& f) { f.responseCodes[1] = 0xc05004; }, 0},
        {"info code", [](ColorInfo& f) { f.infoCode = 7; }, 0},
        {"dated at the candidate's date", [](ColorInfo& f) { f.dateCode = 100; }, 1},
        {"dated after", [](ColorInfo& f) { f.dateCode = 101; }, 1},
        {"dated before", [](ColorInfo& f) { f.dateCode = 99; }, 0},
    };
    for (const Case& c : cases) {
        ColorInfo filter{};
        c.shape(filter);
        EXPECT_EQ(MatchColorInfo(SampleColorInfo(), filter), c.expected) << c.what;
    }
}

TEST(ColorInfoRecord, ReverseInPlaceTwiceIsTheIdentity) {
    ColorInfo info = SampleColorInfo();
    // Source and target are the same record here, so the halves must be exchanged without losing
    // one, and the date 500 and the creator are not taken over.
    ReverseColorInfo(&info, &info, 500, "ident");
    EXPECT_STREQ(info.stimulusName, "Lab:D50:::");
    EXPECT_EQ(info.stimulusCodes[1], 0xc04004u);
    EXPECT_EQ(info.dateCode, 100); // in place only the halves change
    ReverseColorInfo(&info, &info, 500, "ident");
    ColorInfo original = SampleColorInfo();
    EXPECT_EQ(std::memcmp(&info, &original, sizeof info), 0);
}

TEST(ColorInfoRecord, ReverseIntoAnotherRecordDatesAndSignsIt) {
    ColorInfo source = SampleColorInfo();
    ColorInfo reversed{};
    // A separate target gets the swapped halves, the given date and the given creator.
    ReverseColorInfo(&source, &reversed, 500, "Quillmark");
    EXPECT_STREQ(reversed.responseName, "RGB::::");
    EXPECT_EQ(reversed.responseCodes[0], 0xc03003u);
    EXPECT_EQ(reversed.dateCode, 500);
    EXPECT_STREQ(reversed.creator, "Quillmark");
    EXPECT_STREQ(source.stimulusName, "RGB::::");
}

TEST(ColorInfoRecord, ChainTakesTheLaterDateWhicheverComesFirst) {
    ColorInfo a = SampleColorInfo();
    ColorInfo b = SampleColorInfo();
    a.dateCode = 100;
    b.dateCode = 200;
    CopyFieldText(b.responseName, kColorInfoTextSize, "CMYK::::");
    b.responseCodes[0] = 0xc06003;
    ColorInfo ab{}, ba{};
    ChainColorInfo(&a, &b, &ab, "ident");
    ChainColorInfo(&b, &a, &ba, "ident");
    // The later of 100 and 200 wins in both orders, while the stimulus half comes from the first
    // record and the response half from the second.
    EXPECT_EQ(ab.dateCode, 200);
    EXPECT_EQ(ba.dateCode, 200);
    EXPECT_STREQ(ab.responseName, "CMYK::::");
    EXPECT_EQ(ab.responseCodes[0], 0xc06003u);
    EXPECT_STREQ(ab.stimulusName, "RGB::::");
    EXPECT_STREQ(ab.creator, "ident");
    // Chained into the second record itself.
    ChainColorInfo(&a, &b, &b, "ident");
    EXPECT_STREQ(b.stimulusName, "RGB::::");
    // The result overwrites its own second input, whose response half has to survive.
    EXPECT_STREQ(b.responseName, "CMYK::::");
}

TEST(ColorInfoRecord, ClearTextsEmptiesInfoCommentAndGeneralName) {
    ColorInfo info = SampleColorInfo();
    CopyFieldText(info.info, kColorInfoTextSize, "i");
    CopyFieldText(info.comment, kColorInfoTextSize, "c");
    CopyFieldText(info.generalName, kColorInfoTextSize, "g");
    ClearColorInfoTexts(&info);
    EXPECT_STREQ(info.info, "");
    EXPECT_STREQ(info.comment, "");
    EXPECT_STREQ(info.generalName, "");
    EXPECT_STREQ(info.creator, "someone");
}

} // namespace
} // namespace kro
