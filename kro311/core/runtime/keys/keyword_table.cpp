// The keyword table: names of the classes, attribute keys and enumerated values, the same names
// that text object files use.
#include "kro311/core/runtime/keys/keyword_table.h"

#include <cstring>
#include <iterator>

#include "kro311/core/runtime/keys/attribute_key.h"

namespace kro {
namespace {

// Expands a list of KRO_KEYWORD entries into one constant array of code and name pairs, and finds
// names and codes in it by linear search. The searches walk the span without the closing pair, so
// strcmp never meets its null name.
constexpr KeywordEntry kKeywords[] = {
#define KRO_KEYWORD(code, name) {code, name},
#include "kro311/core/runtime/keys/keyword_table.def"
#undef KRO_KEYWORD
    {0, nullptr},
};
// The one extra entry is the closing pair. A keyword added to the list without raising
// kKeywordCount stops the build here.
static_assert(std::size(kKeywords) == kKeywordCount + 1);

} // namespace

std::span<const KeywordEntry> KeywordTable() {
    return {kKeywords, kKeywordCount};
}

const KeywordEntry* KeywordTableStart() {
    return kKeywords;
}

const char* GetKeywordName(uint32_t code) {
    if (code == 0) return nullptr;
    for (const KeywordEntry& entry : KeywordTable())
        if (entry.code == code) return entry.name;
    return nullptr;
}

uint32_t FindKeywordCode(const char* name) {
    if (name == nullptr) return 0;
    for (const KeywordEntry& entry : KeywordTable())
        if (std::strcmp(entry.name, name) == 0) return entry.code;
    return 0;
}

uint32_t FindKeywordCodeInClass(const char* name, uint32_t classNumber) {
    if (name == nullptr) return 0;
    // The class is compared first, so names are compared only within the class asked for.
    for (const KeywordEntry& entry : KeywordTable())
        if (KeyClass(entry.code) == classNumber && std::strcmp(entry.name, name) == 0)
            return entry.code;
    return 0;
}

} // namespace kro
