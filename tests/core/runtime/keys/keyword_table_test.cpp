/*
 * Checks the keyword table against the lookups that read it: code to name, name to code, and name
 * to code within one class. One test reads the raw array up to its closing entry, two go through
 * every entry, and one pins chosen names and codes. The lookups must agree with the table even
 * where one name stands under several codes.
 */
#include "kro311/core/runtime/keys/keyword_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kro311/core/runtime/keys/attribute_key.h"

namespace kro {
namespace {

TEST(KeywordTable, HasAllPairsAndEndsWithZero) {
    EXPECT_EQ(KeywordTable().size(), size_t(kKeywordCount));
    const KeywordEntry* start = KeywordTableStart();
    // The array holds one entry more than kKeywordCount, a zero code with a null name, so a walk
    // by pointer can stop there.
    EXPECT_EQ(start[kKeywordCount].code, 0u);
    EXPECT_EQ(start[kKeywordCount].name, nullptr);
    EXPECT_EQ(start[0].code, 0x100000u);
    EXPECT_STREQ(start[0].name, "Kro");
    EXPECT_STREQ(start[kKeywordCount - 1].name, "NrPlanes");
}

TEST(KeywordTable, EveryEntryResolvesBothWays) {
    for (const KeywordEntry& entry : KeywordTable()) {
        ASSERT_NE(entry.name, nullptr);
        EXPECT_STREQ(GetKeywordName(entry.code), entry.name) << std::hex << entry.code;
        EXPECT_EQ(FindKeywordCodeInClass(entry.name, KeyClass(entry.code)), entry.code)
            << entry.name;
        // A lookup without a class may settle on another entry's code, as 0x502081 for the
        // StimulusDimension entry 0x702081, so only the name is compared back.
        uint32_t first = FindKeywordCode(entry.name);
        EXPECT_STREQ(GetKeywordName(first), entry.name) << entry.name;
    }
}

TEST(KeywordTable, KnownNamesAndCodes) {
    EXPECT_STREQ(GetKeywordName(0x301041), "ObjectVersion");
    EXPECT_STREQ(GetKeywordName(0x702081), "StimulusDimension");
    EXPECT_STREQ(GetKeywordName(0x101041), "RootPath");
    EXPECT_STREQ(GetKeywordName(0xc04008), "NeugebauerModel");
    EXPECT_STREQ(GetKeywordName(0xc12003), "HexaChrome");
    EXPECT_STREQ(GetKeywordName(0x24), "Flavor-Table4d");
    EXPECT_STREQ(GetKeywordName(0xc00026), "!Empty");
    EXPECT_EQ(GetKeywordName(0), nullptr);
    EXPECT_EQ(GetKeywordName(0x205021), nullptr); // ObjectLock has no name
    EXPECT_EQ(FindKeywordCode("StimulusDimension"), 0x502081u);
    EXPECT_EQ(FindKeywordCodeInClass("StimulusDimension", 7), 0x702081u);
    EXPECT_EQ(FindKeywordCode("CMD-Kelm"), 0x2060e1u);
    EXPECT_EQ(FindKeywordCode("NoSuchName"), 0u);
    EXPECT_EQ(FindKeywordCode(nullptr), 0u);
}

TEST(KeywordTable, NamesRepeatOnlyAsAllowed) {
    // ObjectVersion and GeneralName repeat with their own code; four names are shared by the
    // Table and Table4d classes.
    std::set<std::pair<std::string, uint32_t>> pairs;
    std::set<std::string> repeatedWithOtherCode;
    for (const KeywordEntry& entry : KeywordTable()) {
        uint32_t first = FindKeywordCode(entry.name);
        // An entry lands here when the lookup by name alone gives a different code; the set keeps
        // each such name once.
        if (first != entry.code) repeatedWithOtherCode.insert(entry.name);
        pairs.insert({entry.name, entry.code});
    }
    EXPECT_EQ(pairs.size(), size_t(kKeywordCount - 2));
    EXPECT_EQ(repeatedWithOtherCode,
              (std::set<std::string>{"ResponseDimension", "ResponseMaxima", "ResponseMinima",
                                     "StimulusDimension"}));
}

} // namespace
} // namespace kro
