// The TIFF engine's state: the header, the 51 known tag slots, the strip layout and the strip held
// in memory, with the engine's status codes and their library errors.
#include "kro311/imagefile/tiff/tiff_state.h"

#include <cstring>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"

namespace kro {
namespace {

struct TagDefault {
    uint16_t tag;
    uint16_t type;
    uint32_t value;
};

// Slot order is also the order a writer puts the entries in.
constexpr TagDefault kTagTable[kTiffSlotCount] = {
    {254, 4, 0},          {255, 3, 1},   {256, 3, 0},   {257, 3, 0}, {258, 3, 1}, {259, 3, 1},
    {262, 3, 0},          {263, 3, 1},   {264, 3, 0},   {265, 3, 0}, {266, 3, 1}, {269, 2, 0},
    {270, 2, 0},          {271, 2, 0},   {272, 2, 0},   {273, 4, 0}, {274, 3, 1}, {277, 3, 1},
    {278, 4, 0x7FFFFFFF}, {279, 4, 0},   {280, 3, 0},   {281, 3, 1}, {282, 5, 0}, {283, 5, 0},
    {284, 3, 1},          {285, 2, 0},   {286, 5, 0},   {287, 5, 0}, {288, 4, 0}, {289, 4, 0},
    {290, 3, 2},          {291, 3, 0},   {296, 3, 2},   {297, 3, 0}, {301, 3, 0}, {305, 2, 0},
    {306, 2, 0},          {315, 2, 0},   {316, 2, 0},   {317, 3, 1}, {318, 3, 0}, {319, 5, 0},
    {320, 3, 0},          {330, 3, 1},   {332, 3, 0},   {334, 3, 0}, {333, 2, 0}, {33025, 3, 0},
    {34675, 7, 0},        {34377, 1, 0}, {33026, 7, 0}, {338, 3, 0},
};

constexpr uint8_t kTypeSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

} // namespace

int32_t MapTiffStatus(int32_t status) {
    switch (status) {
    case kTiffOk:
        return 0;
    case kTiffNoState:
        return kKroErrorNoMemory;
    case kTiffUnknownTag:
        return kKroErrorUnknownTiffTag;
    case kTiffBadDepth:
    case kTiffUnsupported:
        return kKroErrorLayoutUnsupported;
    case kTiffDamaged:
        return kKroErrorReadPastEnd;
    case kTiffNoTiffHeader:
        return kKroErrorNotSuitable;
    default:
        return kKroErrorFileOpen;
    }
}

uint32_t TiffTypeSize(uint32_t type) {
    return type < 13 ? kTypeSizes[type] : 0;
}

std::unique_ptr<TiffState> CreateTiffState() {
    auto state = std::make_unique<TiffState>();
    for (int32_t i = 0; i < kTiffSlotCount; ++i) {
        state->slots[i].tag = kTagTable[i].tag;
        state->slots[i].type = kTagTable[i].type;
        state->slots[i].scalar = kTagTable[i].value;
    }
    return state;
}

int32_t FindTiffSlot(uint32_t tag) {
    for (int32_t i = 0; i < kTiffSlotCount; ++i) {
        if (kTagTable[i].tag == tag) return i;
    }
    return -1;
}

bool TiffSlotHasValues(const TiffTagSlot& slot) {
    return slot.present != 0 && slot.count != 0 && !slot.values.empty();
}

uint32_t TiffValueAt(const TiffTagSlot& slot, uint64_t index) {
    uint32_t size = TiffTypeSize(slot.type);
    if (size == 0 || index >= slot.count) return 0;
    // Rationals and doubles are read as their 32-bit words.
    if (size == 8) size = 4;
    uint64_t at = index * size;
    if (at + size > slot.values.size()) return 0;
    const uint8_t* p = slot.values.data() + at;
    if (size == 1) return p[0];
    if (size == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void RefreshTiffScalar(TiffTagSlot& slot) {
    if (slot.type == 5 || slot.type == 10) {
        // The two words of the first rational (TiffValueAt counts rationals, not words).
        uint32_t words[2] = {0, 0};
        if (slot.values.size() >= 8) std::memcpy(words, slot.values.data(), 8);
        uint32_t numerator = words[0];
        uint32_t denominator = words[1];
        if (denominator == 0) {
            slot.scalar = 0;
        } else if (slot.type == 10) {
            slot.scalar = uint32_t(int32_t(numerator) / int32_t(denominator));
        } else {
            slot.scalar = numerator / denominator;
        }
    } else {
        slot.scalar = TiffValueAt(slot, 0);
    }
}

void SetTiffSlotValues(TiffTagSlot& slot, uint16_t type, uint32_t count, const void* values) {
    size_t bytes = size_t(TiffTypeSize(type)) * count;
    slot.type = type;
    slot.count = count;
    slot.present = 1;
    slot.values.assign(bytes, 0);
    if (bytes != 0 && values != nullptr) std::memcpy(slot.values.data(), values, bytes);
    RefreshTiffScalar(slot);
}

void SetTiffSlotWords(TiffTagSlot& slot, const std::vector<uint32_t>& words) {
    slot.type = 4;
    slot.count = uint32_t(words.size());
    slot.values.resize(words.size() * 4);
    if (!words.empty()) std::memcpy(slot.values.data(), words.data(), words.size() * 4);
    slot.scalar = words.empty() ? 0 : words[0];
}

const void* GetTiffTagValues(TiffState* state, uint32_t tag, int32_t* count, int32_t* type,
                             LibraryContext* context) {
    if (count != nullptr) *count = 0;
    if (type != nullptr) *type = 0;
    int32_t index = FindTiffSlot(tag);
    if (index < 0 || state == nullptr) {
        SetContextErrorCode(context, kKroErrorUnknownTiffTag);
        return nullptr;
    }
    const TiffTagSlot& slot = state->slots[index];
    if (!TiffSlotHasValues(slot)) {
        SetContextErrorCode(context, kKroErrorTiffTagNoValue);
        return nullptr;
    }
    if (count != nullptr) *count = int32_t(slot.count);
    if (type != nullptr) *type = slot.type;
    return slot.values.data();
}

namespace {

constexpr uint32_t kCompressionTag = 259;
constexpr uint16_t kTiffTypeAscii = 2;
constexpr uint32_t kPhotometricTag = 262;
constexpr uint32_t kFillOrderTag = 266;
constexpr uint32_t kPredictorTag = 317;

// The tags the writer derived the strip layout from, PhotometricInterpretation (how its samples
// read, decided from the descriptor), and Compression once a row has been coded with it stay as
// the writer set them: another value would describe strips the file does not hold (8).
void RefuseWriterOwnedTag(const TiffState& state, uint32_t tag, LibraryContext* context) {
    if (!state.writing) return;
    constexpr uint32_t kLayoutTags[] = {256, 257, 258, 273, 277, 278, 279, 284, kPhotometricTag};
    bool owned = tag == kCompressionTag && state.rowsWritten > 0;
    for (uint32_t layoutTag : kLayoutTags)
        owned = owned || tag == layoutTag;
    if (owned) RaiseError(kKroErrorNotSuitable, context);
}

// ExtraSamples says what each channel past the colours is (0 unspecified, 1 associated alpha, 2
// unassociated alpha): a writer takes one value per extra channel it was opened with, so that the
// alpha a reader finds is the alpha the caller described (13 otherwise).
void RefuseOtherExtraSamples(const TiffState& state, uint32_t tag, uint16_t type, uint32_t count,
                             const void* values, LibraryContext* context) {
    if (!state.writing || tag != kExtraSamplesTag) return;
    if (count != state.extraSamples)
        RaiseError(kKroErrorBadArgument, context, Refusal::kTiffExtraSamplesCount);
    TiffTagSlot given;
    SetTiffSlotValues(given, type, count, values);
    for (uint32_t i = 0; i < count; ++i)
        if (TiffValueAt(given, i) > kExtraSampleUnassociatedAlpha)
            RaiseError(kKroErrorBadArgument, context, Refusal::kTiffExtraSamplesKind);
}

bool TagNeedsItsValue(uint32_t tag) {
    return tag == kCompressionTag || tag == kFillOrderTag || tag == kPredictorTag;
}

// The strip coding a writer can be asked for: its compressions (none, LZW, PackBits), rows
// neither differenced (Predictor 1) nor bit-reversed (FillOrder 1). Any other value would be
// written over strips coded otherwise, so it is refused when set (17).
void RefuseUncodableValue(const TiffState& state, uint32_t tag, uint32_t value,
                          LibraryContext* context) {
    if (!state.writing) return;
    bool codable = true;
    if (tag == kCompressionTag) codable = value == 1 || value == 5 || value == 32773;
    if (tag == kFillOrderTag || tag == kPredictorTag) codable = value == 1;
    if (!codable) RaiseError(kKroErrorLayoutUnsupported, context);
}

uint32_t FirstValue(uint16_t type, uint32_t count, const void* values) {
    TiffTagSlot slot;
    SetTiffSlotValues(slot, type, count, values);
    return slot.scalar;
}

} // namespace

void SetTiffTagValues(TiffState* state, uint32_t tag, const void* values, int32_t count,
                      LibraryContext* context) {
    int32_t index = FindTiffSlot(tag);
    if (index < 0 || state == nullptr) RaiseError(kKroErrorUnknownTiffTag, context);
    RefuseWriterOwnedTag(*state, tag, context);
    TiffTagSlot& slot = state->slots[index];
    if (values == nullptr) {
        RefuseUncodableValue(*state, tag, uint32_t(count), context);
        const auto single = uint16_t(count);
        RefuseOtherExtraSamples(*state, tag, 3, 1, &single, context);
        uint32_t size = TiffTypeSize(slot.type);
        // A tag without values gets one, so that what was set is written.
        if (!TiffSlotHasValues(slot) && slot.type != 2 && size != 0 && size <= 4)
            SetTiffSlotValues(slot, slot.type, 1, nullptr);
        // The single value of a tag: the first stored value moves with the scalar, so the
        // entry written from either says the same.
        slot.scalar = uint32_t(count);
        if (slot.type != 2 && size <= 4 && slot.values.size() >= size && size != 0) {
            uint32_t v = uint32_t(count);
            if (size == 1) slot.values[0] = uint8_t(v);
            if (size == 2) {
                auto v16 = uint16_t(v);
                std::memcpy(slot.values.data(), &v16, 2);
            }
            if (size == 4) std::memcpy(slot.values.data(), &v, 4);
        }
        return;
    }
    if (count < 0) RaiseError(kKroErrorBadArgument, context);
    RefuseOtherExtraSamples(*state, tag, slot.type, uint32_t(count), values, context);
    if (TagNeedsItsValue(tag))
        RefuseUncodableValue(*state, tag, FirstValue(slot.type, uint32_t(count), values), context);
    // ASCII values end in a NUL in the file: text without one (its strlen given as the count)
    // is stored with one added, so that readers find the string they were given.
    const auto* text = static_cast<const uint8_t*>(values);
    if (slot.type == kTiffTypeAscii && (count == 0 || text[count - 1] != 0)) {
        std::vector<uint8_t> terminated(text, text + count);
        terminated.push_back(0);
        SetTiffSlotValues(slot, slot.type, uint32_t(terminated.size()), terminated.data());
        return;
    }
    SetTiffSlotValues(slot, slot.type, uint32_t(count), values);
}

void CopyTiffTagBetweenFiles(const TiffState* source, TiffState* destination, uint32_t tag,
                             LibraryContext* context) {
    int32_t index = FindTiffSlot(tag);
    if (index < 0 || source == nullptr || destination == nullptr)
        RaiseError(kKroErrorUnknownTiffTag, context);
    RefuseWriterOwnedTag(*destination, tag, context);
    const TiffTagSlot& from = source->slots[index];
    if (!TiffSlotHasValues(from)) RaiseError(kKroErrorTiffTagNoValue, context);
    uint64_t bytes = uint64_t(TiffTypeSize(from.type)) * from.count;
    if (bytes > from.values.size()) RaiseError(kKroErrorTiffTagNoValue, context);
    RefuseUncodableValue(*destination, tag, from.scalar, context);
    RefuseOtherExtraSamples(*destination, tag, from.type, from.count, from.values.data(), context);
    SetTiffSlotValues(destination->slots[index], from.type, from.count, from.values.data());
}

} // namespace kro
