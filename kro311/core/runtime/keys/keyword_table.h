// The keyword table: names of the classes, attribute keys and enumerated values, the same names
// that text object files use.
#ifndef KRO311_CORE_RUNTIME_KEYS_KEYWORD_TABLE_H
#define KRO311_CORE_RUNTIME_KEYS_KEYWORD_TABLE_H

#include <cstdint>
#include <span>

struct KeywordEntry {
    uint32_t code;
    const char* name;
};

namespace kro {

constexpr int kKeywordCount = 282;

// The pairs in table order, without the closing {0, null} pair.
std::span<const KeywordEntry> KeywordTable();
// The table with its closing pair, as the library context points to it.
const KeywordEntry* KeywordTableStart();

// The name of the first pair with the code; null for 0 or a code that is not in the table.
const char* GetKeywordName(uint32_t code);
// The code of the first pair with the name (compared exactly); 0 when none.
uint32_t FindKeywordCode(const char* name);
// The code of the first pair with the name whose code names the given class (bits 20-27), for
// names that several classes share; 0 when none.
uint32_t FindKeywordCodeInClass(const char* name, uint32_t classNumber);

} // namespace kro

#endif
