// The ColorInfo attribute keys (class 3): setting and answering one key of a header from an
// attribute list, and rebuilding a name from its code group.
#ifndef KRO311_CORE_STORAGE_COLOR_INFO_KEYS_H
#define KRO311_CORE_STORAGE_COLOR_INFO_KEYS_H

#include <cstdint>

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/kro311.h"

namespace kro {

// Keys of the fields that the binary ColorInfo block does not name.
constexpr uint32_t kStimulusNameKey = 0x305041;
constexpr uint32_t kThroughNameKey = 0x306041;
constexpr uint32_t kResponseNameKey = 0x307041;
constexpr uint32_t kModifierNameKey = 0x308041;
constexpr uint32_t kStimulusCodesKey = 0x3120a5;
constexpr uint32_t kThroughCodesKey = 0x3180a5;
constexpr uint32_t kResponseCodesKey = 0x31e0a5;
constexpr uint32_t kModifierCodesKey = 0x3240a5;
// The fifth StimulusCodes and ResponseCodes entries (a selective-colour part's spaces, a
// measurement's PCS).
constexpr uint32_t kFifthStimulusCodeKey = 0x3170a1;
constexpr uint32_t kFifthResponseCodeKey = 0x3230a1;

// Whether the key is the record key or one of the ColorInfo attribute keys.
bool IsColorInfoKey(uint32_t key);

// Applies one key (already taken from the list) and its values. Texts are cut to their field;
// a null name text rebuilds the name from its code group (ThroughName stays); a null record
// pointer changes nothing. Answers false, consuming nothing, for a key that is not a ColorInfo
// key.
bool SetColorInfoAttribute(ColorInfo* info, uint32_t key, AttributeList* list);

// Answers one key from a query list: texts and the record as the address of the field, codes
// as values, a group as five values. Null out pointers are passed over. False, consuming
// nothing, for a key that is not a ColorInfo key.
bool GetColorInfoAttribute(ColorInfo* info, uint32_t key, AttributeList* list);

// The ColorInfo keys as the fallback group of a class's attribute table.
extern const KeyGroup kColorInfoKeyGroup;

// StimulusName, ResponseName, ModifierName or UseName := the keyword names of the five codes
// of its group joined by ':' (a code without a name gives an empty part).
void RebuildColorInfoNames(ColorInfo* info, uint32_t nameKey);

} // namespace kro

#endif
