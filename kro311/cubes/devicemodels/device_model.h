// DeviceModel: the forward model of a three- or four-channel output device built from
// measurements: per-axis grid levels, an optional linearisation of each axis by its measured
// response, the cell Cube that predicts the colour of every box of the grid, and the face Cubes
// derived from it. Builders, inversions and gamut code read and fill the record directly, so it
// is declared here. A model lives only in memory: the class has no file form.
#ifndef KRO311_CUBES_DEVICEMODELS_DEVICE_MODEL_H
#define KRO311_CUBES_DEVICEMODELS_DEVICE_MODEL_H

#include <cstddef>
#include <cstdint>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kDeviceModelTypeId = class_id::kDeviceModel;

// Keys (none has a keyword name). Only kind and grid are taken on create; set takes nothing.
constexpr uint32_t kDeviceModelKindKey = 0x1b010a1;
constexpr uint32_t kDeviceModelGridKey = 0x1b02091; // channel count, per-axis cell counts
constexpr uint32_t kDeviceModelChannelsKey = 0x1b030a1;
constexpr uint32_t kDeviceModelLinearisedKey = 0x1b040a1;
constexpr uint32_t kDeviceModelLevelsKey = 0x1b05141;
constexpr uint32_t kDeviceModelResponseLevelsKey = 0x1b06141;
constexpr uint32_t kDeviceModelOffsetsKey = 0x1b07141;
constexpr uint32_t kDeviceModelSlopesKey = 0x1b08141;
constexpr uint32_t kDeviceModelInverseOffsetsKey = 0x1b09141;
constexpr uint32_t kDeviceModelInverseSlopesKey = 0x1b0a141;
constexpr uint32_t kDeviceModelCubeKey = 0x1b0b141;
constexpr uint32_t kDeviceModelCubeAliasKey = 0x1b0c141;

enum DeviceModelKind : uint32_t {
    kDeviceModelNeugebauer = 0, // the cell Cube holds a multilinear polynomial per box
    kDeviceModelLinear = 1,     // the cell Cube holds corner values and simplex data per box
};

// What the grid axes of a model are: device values, or response coordinates reached through the
// cells' lines, or through the monotone cubic across the levels (curved_axis.h).
enum AxisLinearisation : uint32_t {
    kAxesDeviceValues = 0,
    kAxesLinearised = 1,
    kAxesCurved = 2,
};

constexpr int32_t kDeviceModelFaces = 8;
constexpr int32_t kDeviceModelSquareFaces = 24;

// The record at the start of the block. The grid counts follow it, then the buffers of the ten
// tables in the order pair table, levels, response levels, offsets, slopes, inverse offsets,
// inverse slopes, ramp knots, ramp path lengths, ramp tangents; prepare points every descriptor
// into the block again.
//
// Table shapes: levels and responseLevels have (largest cell count + 1) channels, one per
// level, and one sample per axis; the four line tables one channel per cell. Level l of axis a
// is sample a of channel l.
struct DeviceModelRecord {
    uint32_t kind;
    uint32_t channels; // 3 or 4
    uint32_t* gridCounts;
    uint32_t linearised; // an AxisLinearisation
    ArrayDescriptor levels;
    ArrayDescriptor responseLevels;
    ArrayDescriptor offsets; // per cell and axis: response = slope x device value + offset
    ArrayDescriptor slopes;
    ArrayDescriptor inverseOffsets; // per cell and axis: device value from response
    ArrayDescriptor inverseSlopes;
    ArrayDescriptor pairTable; // laid out, never read
    uint32_t cubePresent;
    kroobject cube;
    uint32_t facesPresent;
    kroobject faces[kDeviceModelFaces]; // three channels: the first six
    uint32_t squareFacesPresent;        // four channels only
    kroobject squareFaces[kDeviceModelSquareFaces];
    // Curved axes only (curved_axis.h): each axis's ramp knots, their path lengths and tangents
    // (knot i of axis a is sample a of channel i), and how many knots each axis has. The three
    // tables follow the seven in the block.
    uint32_t rampKnotCounts[4];
    ArrayDescriptor rampKnots;
    ArrayDescriptor rampAlong;
    ArrayDescriptor rampTangents;
};
// Knots an axis may have besides its levels: the chart's single-channel patches between them.
constexpr int32_t kExtraRampKnots = 32;
// The record's size on x86-64, the one place it is stated.
constexpr size_t kDeviceModelRecordSize = 5880;
static_assert(sizeof(DeviceModelRecord) == kDeviceModelRecordSize, "DeviceModel record changed");

// Whether the model's grid axes are response coordinates, to be mapped back to device values.
inline bool AxesLinearised(const DeviceModelRecord& record) {
    return record.linearised == kAxesLinearised || record.linearised == kAxesCurved;
}

inline DeviceModelRecord* DeviceModelOf(kroobject* model) {
    return static_cast<DeviceModelRecord*>(model->lockedData);
}

// Fills a record whose kind, channels and grid counts are set: flags cleared, table shapes set,
// Cube handles emptied. kKroErrorBadArgument for a channel count other than 3 or 4, a missing
// count array, a cell count of 0, or counts whose cells do not fit 32 bits.
void InitDeviceModelRecord(DeviceModelRecord* record, LibraryContext* context);
// Bytes of the block for an initialised record (64-bit arithmetic; -1 when it cannot be sized).
int64_t GetDeviceModelSize(const DeviceModelRecord& record);
// The prepare slot: points the grid counts and the seven tables into the block.
void LayoutDeviceModel(kroobject* model);

// Sample a of channel c of one of the model's float tables.
inline float& DeviceTableAt(const ArrayDescriptor& table, int32_t channel, int32_t axis) {
    return static_cast<float*>(table.channelPointers[channel])[int64_t{axis} * table.stride];
}

void InitDeviceModelClass(kroobject* model);
void RegisterDeviceModelClass(kroobject* library);

} // namespace kro

#endif
