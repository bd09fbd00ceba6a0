/*
 * Feeds a ColorInfo through attribute lists, the way a caller's key and value arguments reach it.
 * AttributeArguments builds the list, TakeWord pulls the next key, and the set or get function
 * then takes as many values as that key needs, so a wrong count would shift the keys after it.
 * Queries run the same way with addresses in place of values.
 */
#include "kro311/core/storage/color_info_keys.h"

#include <gtest/gtest.h>

namespace kro {
namespace {

TEST(ColorInfoKeys, SetAndGetTextsCodesAndGroups) {
    ColorInfo info{};
    const ColorInfo* whole = nullptr;
    AttributeArguments values;
    values.Word(kInfoKey).Text("a monitor").Word(0x3130a1).Int(0xc03003).Word(kResponseCodesKey);
    for (uint32_t code : {0xc0b003u, 0u, 0u, 0u, 0xc0b003u})
        values.Int(int32_t(code));
    // The null response name comes after its codes, which are already stored by then: 0xc0b003,
    // three zeros and 0xc0b003 become Lab, three empty fields and Lab.
    values.Word(kDateCodeKey).Int(-5).Word(kResponseNameKey).Pointer(nullptr);
    values.Word(kThroughNameKey).Pointer(nullptr);
    AttributeList list = values.List();
    while (list.HasMore()) {
        uint32_t key = list.TakeWord();
        ASSERT_TRUE(SetColorInfoAttribute(&info, key, &list)) << std::hex << key;
    }
    EXPECT_STREQ(info.info, "a monitor");
    EXPECT_EQ(info.stimulusCodes[0], 0xc03003u);
    EXPECT_EQ(info.responseCodes[4], 0xc0b003u);
    EXPECT_EQ(info.dateCode, -5);
    // A null name is rebuilt from its group; the through name has no group and stays.
    EXPECT_STREQ(info.responseName, "Lab::::Lab");
    EXPECT_STREQ(info.throughName, "");

    const char* text = nullptr;
    uint32_t codes[5] = {};
    uint32_t single = 0;
    AttributeArguments queries(ListKind::Queries);
    queries.Word(kInfoKey).Pointer(&text).Word(kColorInfoKey).Pointer(&whole);
    // One key asks for the whole group, so it is followed by five addresses, one for each code.
    queries.Word(kResponseCodesKey);
    for (uint32_t& code : codes)
        queries.Pointer(&code);
    queries.Word(0x3230a1).Pointer(&single);
    AttributeList asked = queries.List();
    while (asked.HasMore()) {
        uint32_t key = asked.TakeWord();
        ASSERT_TRUE(GetColorInfoAttribute(&info, key, &asked));
    }
    EXPECT_EQ(text, info.info);
    EXPECT_EQ(whole, &info);
    EXPECT_EQ(codes[4], 0xc0b003u);
    EXPECT_EQ(single, 0xc0b003u);
}

TEST(ColorInfoKeys, OtherKeysAreNotTaken) {
    ColorInfo info{};
    AttributeArguments values;
    // A refused key must leave this one value in the list, which the check of left being 1 relies
    // on.
    values.Int(7);
    AttributeList list = values.List();
    for (uint32_t key : {0x502081u, 0x3300a1u, 0x30e0a5u, 0x3310a1u}) {
        EXPECT_FALSE(IsColorInfoKey(key)) << std::hex << key;
        EXPECT_FALSE(SetColorInfoAttribute(&info, key, &list));
    }
    EXPECT_EQ(list.left, 1);
    EXPECT_TRUE(IsColorInfoKey(0x32f0a1)); // the fifth use code
    // A long text is cut to its field.
    std::string longText(300, 'x');
    AttributeArguments text;
    text.Text(longText.c_str());
    AttributeList textList = text.List();
    ASSERT_TRUE(SetColorInfoAttribute(&info, kCommentKey, &textList));
    EXPECT_EQ(std::string(info.comment), std::string(127, 'x'));
}

} // namespace
} // namespace kro
