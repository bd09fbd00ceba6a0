// Gauge: a small object class written on an attribute table alone, for tests of the walker
// through the object runtime: create, set, get, copy and the binary save and load all come
// from its one table of keys.
#ifndef KRO311_TESTS_CORE_GAUGE_CLASS_H
#define KRO311_TESTS_CORE_GAUGE_CLASS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/attribute_records.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file_text.h"
#include "kro311/core/storage/object_io.h"

namespace kro::test {

// One table of keys ties each attribute to a field of GaugeData, and the slots pass that table to
// the shared walkers, so no slot handles a key by name. Creating and reading both fill a GaugeData
// on the stack and only then allocate the object's block; set, get and write work on an object
// that already has one. RegisterGaugeClass hands InitGauge to the library, and InitGauge fills in
// the slots, so registration comes before any gauge is made.
constexpr uint32_t kGaugeTypeId = 0x2100000;
constexpr uint32_t kGaugeLevelKey = 0x2101081;  // int32, 0..100
constexpr uint32_t kGaugeCodeKey = 0x21020a1;   // code
constexpr uint32_t kGaugeGainsKey = 0x21030e3;  // three floats
constexpr uint32_t kGaugeScaleKey = 0x2104101;  // double
constexpr uint32_t kGaugeLabelKey = 0x2105041;  // text, 15 characters kept
constexpr uint32_t kGaugeLimit1Key = 0x2106081; // Limit1, Limit2: fixed once made
// Has no row of its own: it lies 0x1000 after kGaugeLimit1Key, whose row spans two keys and fills
// both entries of `limits`.
constexpr uint32_t kGaugeLimit2Key = 0x2107081;

// Serves both as the record that creation fills and as the stored block, which is why each row
// gives the same offset for `made` and `held`.
struct GaugeData {
    ColorInfo info;
    int32_t level;
    uint32_t code;
    float gains[3];
    double scale;
    // Must stay as long as the extent of 16 in the label's row.
    char label[16];
    int32_t limits[2];
};

constexpr uint8_t kGaugeEverywhere = kOnCreateSetGet | kInFile;

// clang-format off
constexpr KeyRow kGaugeRows[] = {
    {.key = kGaugeLevelKey, .value = KeyValue::Int, .places = kGaugeEverywhere,
     .made = offsetof(GaugeData, level), .held = offsetof(GaugeData, level),
     .range = {true, 0, 100}},
    {.key = kGaugeCodeKey, .value = KeyValue::Word, .places = kGaugeEverywhere,
     .made = offsetof(GaugeData, code), .held = offsetof(GaugeData, code)},
    {.key = kGaugeGainsKey, .value = KeyValue::Float, .places = kGaugeEverywhere,
     .made = offsetof(GaugeData, gains), .held = offsetof(GaugeData, gains),
     .reals = RealsBetween(0.0, 10.0)},
    {.key = kGaugeScaleKey, .value = KeyValue::Double, .places = kGaugeEverywhere,
     .made = offsetof(GaugeData, scale), .held = offsetof(GaugeData, scale),
     .reals = RealsBetween(-1.0, 1.0)},
    {.key = kGaugeLabelKey, .value = KeyValue::Chars, .places = kGaugeEverywhere,
     .made = offsetof(GaugeData, label), .held = offsetof(GaugeData, label), .extent = 16},
    {.key = kGaugeLimit1Key, .value = KeyValue::Int, .places = kOnCreate | kOnGet | kInFile,
     .keys = 2, .step = kFamilyEach, .made = offsetof(GaugeData, limits),
     .held = offsetof(GaugeData, limits)},
};
// clang-format on

constexpr KeyTable kGaugeKeys{.rows = kGaugeRows,
                              .unknownOnCreate = UnknownKeys::Refuse,
                              .group = &kColorInfoKeyGroup,
                              .groupMade = offsetof(GaugeData, info),
                              .groupHeld = offsetof(GaugeData, info)};

inline GaugeData* Gauge(kroobject* object) {
    return static_cast<GaugeData*>(object->lockedData);
}

// AllocObjectData is given no size, so dataSize has to be set before the call; lockedData is valid
// as the copy's target only after it.
inline void AllocateGauge(kroobject* gauge, const GaugeData& data) {
    gauge->dataSize = sizeof(GaugeData);
    AllocObjectData(gauge, gauge->context);
    std::memcpy(gauge->lockedData, &data, sizeof data);
}

inline int32_t GaugeCreateSlot(kroobject* gauge, AttributeList* list) {
    GaugeData creation{};
    // The default goes in before the list is applied; set afterwards it would overwrite the
    // caller's scale.
    creation.scale = 1.0;
    CreateWithKeys(kGaugeKeys, gauge, &creation, list);
    AllocateGauge(gauge, creation);
    return 0;
}
inline void GaugeSetSlot(kroobject* gauge, AttributeList* list) {
    SetWithKeys(kGaugeKeys, gauge, list);
}
inline uint32_t GaugeGetSlot(kroobject* gauge, uint32_t* currentKey, AttributeList* list) {
    return GetWithKeys(kGaugeKeys, gauge, currentKey, list);
}
// Binary records come straight from the table. Text takes a detour: the values are first described
// as records, then written one line each after the type's key. A null stream record or another
// form writes nothing.
inline void GaugeWriteSlot(kroobject* gauge, ObjectIo* io) {
    if (io != nullptr && io->form == kFormBinary) WriteAttributeRecords(kGaugeKeys, gauge, io);
    if (io == nullptr || io->form != kFormText) return;
    AttributeRecords records;
    DescribeAttributeRecords(kGaugeKeys, gauge->lockedData, &records, gauge->context);
    TextObjectWriter writer(io->stream, gauge->context, LibraryKeywords());
    writer.WriteKey(kGaugeTypeId, false);
    for (const RecordValue& value : records.values)
        if (value.kind != ValueKind::ColorInfo) writer.WriteKeyLine(value); // binary form only
}
inline void GaugeReadSlot(kroobject* gauge, ObjectIo* io) {
    if (io == nullptr || (io->form != kFormBinary && io->form != kFormText)) return;
    // Starts zeroed, without creation's scale of 1.0, and serves both forms. For any other form
    // the slot returns earlier, leaving the gauge without a block.
    GaugeData data{};
    ReadAttributeRecords(kGaugeKeys, &data, io, gauge->context);
    AllocateGauge(gauge, data);
}

inline void InitGauge(kroobject* gauge) {
    gauge->create = GaugeCreateSlot;
    gauge->set = GaugeSetSlot;
    gauge->get = GaugeGetSlot;
    gauge->read = GaugeReadSlot;
    gauge->write = GaugeWriteSlot;
}

// Its data own nothing outside the block: copied byte for byte.
inline void RegisterGaugeClass(kroobject* library) {
    RegisterObjectClass(library, kGaugeTypeId, InitGauge, kClassDataIsFlat);
}

} // namespace kro::test

#endif
