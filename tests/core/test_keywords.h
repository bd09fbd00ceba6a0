// A small keyword table for tests of the text object file: the names the tests use.
#ifndef KRO311_TESTS_CORE_TEST_KEYWORDS_H
#define KRO311_TESTS_CORE_TEST_KEYWORDS_H

#include "kro311/core/storage/object_file_text.h"

namespace kro::test {

// Pairs numeric codes with the names the text object file uses for them and wraps the pairs as a
// lookup that tests can pass on. The last row is a zero code with a null name, so new pairs go
// above it.
inline constexpr KeywordPair kTestKeywords[] = {
    {0x300000, "ColorInfo"},
    {0x500000, "Table"},
    {0x700000, "Table4d"},
    {0x2060e1, "CMD-Kelm"},
    {0x2070e1, "FileVersion"},
    {0x2080e1, "FormatVersion"},
    {0x209041, "End"},
    {0x301041, "ObjectVersion"},
    {0x302041, "Info"},
    {0x303041, "Creator"},
    {0x304041, "GeneralName"},
    {0x309041, "UseName"},
    {0x30a0a1, "InfoCode"},
    {0x30b0a1, "DateCode"},
    {0x30c0a5, "GeneralCodes"},
    {0x3120a5, "StimulusCodes"},
    {0x3180a5, "ThroughCodes"},
    {0x31e0a5, "ResponseCodes"},
    {0x3240a5, "ModifierCodes"},
    {0x32a0a5, "UseCodes"},
    {0x330041, "Comment"},
    {0x5050f1, "StimulusMinima"},
    {0x5060f1, "StimulusMaxima"},
    {0x5190e1, "DataArray"},
    {0x51a0f1, "Row"},
    {0x4020e9, "Elements"},
    {0x704084, "StimuliNumbers"},
    {0x71c031, "DataCompressed"},
    {0x20b082, "At2"},
    {0x20b0c1, "PairValue"},
    {0, nullptr},
};

// The table is an inline constant with static storage, so its rows stay in place for the whole
// run, however long a lookup is kept.
inline KeywordLookup TestKeywords() {
    return PairTableLookup(kTestKeywords);
}

} // namespace kro::test

#endif
