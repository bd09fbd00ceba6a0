// The ColorInfo attribute keys (class 3): setting and answering one key of a header from an
// attribute list, and rebuilding a name from its code group.
#include "kro311/core/storage/color_info_keys.h"

#include <string>

#include "kro311/core/runtime/keys/keyword_table.h"
#include "kro311/core/storage/color_info.h"

namespace kro {

namespace {

// Maps attribute keys to the fields of a ColorInfo and uses that mapping for both setting and
// getting. A key is tried as the whole record, then as a text, a single code and a code group; a
// null from one resolver passes it to the next. Setting takes values from the list, while getting
// takes addresses from it and stores the answers there. A key that matches nothing returns false
// with the list untouched, so a caller can still deal with its value.
struct TextField {
    char* field;
    int size;
};

// The text field of a text key, or a null field.
TextField TextFieldOf(ColorInfo* info, uint32_t key) {
    switch (key) {
    case kObjectVersionKey:
        return {info->objectVersion, kColorInfoVersionSize};
    case kInfoKey:
        return {info->info, kColorInfoTextSize};
    case kCreatorKey:
        return {info->creator, kColorInfoTextSize};
    case kGeneralNameKey:
        return {info->generalName, kColorInfoTextSize};
    case kStimulusNameKey:
        return {info->stimulusName, kColorInfoTextSize};
    case kThroughNameKey:
        return {info->throughName, kColorInfoTextSize};
    case kResponseNameKey:
        return {info->responseName, kColorInfoTextSize};
    case kModifierNameKey:
        return {info->modifierName, kColorInfoTextSize};
    case kUseNameKey:
        return {info->useName, kColorInfoTextSize};
    case kCommentKey:
        return {info->comment, kColorInfoTextSize};
    default:
        return {nullptr, 0};
    }
}

// Code groups by the attribute number of their group key; the single codes follow it.
uint32_t* GroupOf(ColorInfo* info, uint32_t attribute) {
    switch (attribute) {
    case 0x0c:
        return info->generalCodes;
    case 0x12:
        return info->stimulusCodes;
    case 0x18:
        return info->throughCodes;
    case 0x1e:
        return info->responseCodes;
    case 0x24:
        return info->modifierCodes;
    case 0x2a:
        return info->useCodes;
    default:
        return nullptr;
    }
}

// Must agree with the cases of GroupOf, since CodeOf adds an index to the pointer it gets back
// without testing it for null.
constexpr uint32_t kGroupAttributes[] = {0x0c, 0x12, 0x18, 0x1e, 0x24, 0x2a};

// The code a code key addresses: InfoCode, DateCode or one code of a group.
uint32_t* CodeOf(ColorInfo* info, uint32_t key) {
    if (key == kInfoCodeKey) return &info->infoCode;
    // The date is a signed field; it is addressed as a word so that it can share the path of the
    // other codes.
    if (key == kDateCodeKey) return reinterpret_cast<uint32_t*>(&info->dateCode);
    // The mask removes the attribute number and leaves the class and value form to compare. For
    // 0x30e0a1 the rest is 0x3000a1 and the attribute is 0x0e; that lies after group 0x0c, so the
    // index is 0x0e - 0x0c - 1 = 1, the second general code.
    if ((key & 0xff00fff) != 0x3000a1) return nullptr;
    const uint32_t attribute = (key >> 12) & 0xff;
    for (uint32_t group : kGroupAttributes)
        if (attribute > group && attribute <= group + kColorInfoCodeCount)
            return GroupOf(info, group) + (attribute - group - 1);
    return nullptr;
}

uint32_t* GroupOfKey(ColorInfo* info, uint32_t key) {
    // Group keys differ from single-code keys in their low digits: 0x3120a5 has attribute 0x12 and
    // addresses all the stimulus codes.
    if ((key & 0xff00fff) != 0x3000a5) return nullptr;
    return GroupOf(info, (key >> 12) & 0xff);
}

} // namespace

bool IsColorInfoKey(uint32_t key) {
    // The probe only provides addresses for the resolvers; its contents do not matter.
    ColorInfo probe{};
    return key == kColorInfoKey || TextFieldOf(&probe, key).field != nullptr ||
           CodeOf(&probe, key) != nullptr || GroupOfKey(&probe, key) != nullptr;
}

void RebuildColorInfoNames(ColorInfo* info, uint32_t nameKey) {
    const uint32_t* codes = nameKey == kStimulusNameKey   ? info->stimulusCodes
                            : nameKey == kResponseNameKey ? info->responseCodes
                            : nameKey == kModifierNameKey ? info->modifierCodes
                            : nameKey == kUseNameKey      ? info->useCodes
                                                          : nullptr;
    // Other name keys, ThroughName among them, have no rebuilding and leave the record unchanged.
    if (codes == nullptr) return;
    std::string name;
    for (int i = 0; i < kColorInfoCodeCount; ++i) {
        // The colon is added even beside a zero or unknown code, so a part's place shows which
        // code it came from. Codes named A, nothing and B start the text as A::B, followed by one
        // colon for each remaining code.
        if (i > 0) name += ':';
        const char* part = codes[i] != 0 ? GetKeywordName(codes[i]) : nullptr;
        if (part != nullptr) name += part;
    }
    TextField field = TextFieldOf(info, nameKey);
    CopyFieldText(field.field, field.size, name.c_str());
}

bool SetColorInfoAttribute(ColorInfo* info, uint32_t key, AttributeList* list) {
    if (key == kColorInfoKey) {
        const auto* record = static_cast<const ColorInfo*>(list->TakePointer());
        // A null pointer is consumed and accepted without changing the record.
        if (record != nullptr && record != info) *info = *record;
        return true;
    }
    if (TextField text = TextFieldOf(info, key); text.field != nullptr) {
        const char* value = list->TakeText();
        const bool rebuildable = key == kStimulusNameKey || key == kResponseNameKey ||
                                 key == kModifierNameKey || key == kUseNameKey;
        // A null text means different things: the stimulus, response, modifier and use names are
        // rebuilt from their codes, ThroughName keeps its text, and the others are emptied. Set
        // the codes before asking for a rebuild, as it uses those present now.
        if (value != nullptr)
            CopyFieldText(text.field, text.size, value);
        else if (rebuildable)
            RebuildColorInfoNames(info, key);
        else if (key != kThroughNameKey)
            CopyFieldText(text.field, text.size, nullptr);
        return true;
    }
    if (uint32_t* code = CodeOf(info, key)) {
        *code = list->TakeWord();
        return true;
    }
    if (uint32_t* group = GroupOfKey(info, key)) {
        // The list must hold one word for each code of the group, in order.
        for (int i = 0; i < kColorInfoCodeCount; ++i)
            group[i] = list->TakeWord();
        return true;
    }
    return false;
}

bool GetColorInfoAttribute(ColorInfo* info, uint32_t key, AttributeList* list) {
    if (key == kColorInfoKey) {
        // Hands out the address of the record itself, not a copy, so later changes to it show
        // through.
        if (auto* out = static_cast<ColorInfo**>(list->TakePointer())) *out = info;
        return true;
    }
    if (TextField text = TextFieldOf(info, key); text.field != nullptr) {
        // Likewise a pointer into the record, valid only as long as the record is.
        if (auto* out = static_cast<const char**>(list->TakePointer())) *out = text.field;
        return true;
    }
    if (uint32_t* code = CodeOf(info, key)) {
        if (auto* out = static_cast<uint32_t*>(list->TakePointer())) *out = *code;
        return true;
    }
    if (uint32_t* group = GroupOfKey(info, key)) {
        // Each code has its own address in the list. A null one skips that code but is still
        // taken, which keeps the later addresses in step.
        for (int i = 0; i < kColorInfoCodeCount; ++i)
            if (auto* out = static_cast<uint32_t*>(list->TakePointer())) *out = group[i];
        return true;
    }
    return false;
}

namespace {
// Adapts the typed setter to the untyped signature of KeyGroup; the pointer passed in must be a
// ColorInfo.
bool SetColorInfoGroupKey(void* info, uint32_t key, AttributeList* list) {
    return SetColorInfoAttribute(static_cast<ColorInfo*>(info), key, list);
}
bool GetColorInfoGroupKey(void* info, uint32_t key, AttributeList* list) {
    return GetColorInfoAttribute(static_cast<ColorInfo*>(info), key, list);
}
} // namespace

const KeyGroup kColorInfoKeyGroup = {SetColorInfoGroupKey, GetColorInfoGroupKey};

} // namespace kro
