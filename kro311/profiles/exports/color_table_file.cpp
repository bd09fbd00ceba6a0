// The colour-table file of a printer tag: a version word, two flag bytes, the Lab-to-device
// table on 33 x 33 x 33 Lab nodes and the device-to-Lab table on 33 x 33 x 33 CMY nodes plus
// 256 black steps, each sampled from the tag linked with a Lab system tag.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_sampling.h"
#include "kro311/profiles/exports/color_table_file.h"
#include "kro311/profiles/exports/color_tag_export.h"
#include "kro311/profiles/exports/postscript_resources.h"

namespace kro {
namespace {

namespace cs = color_space;

// The 33-node run on the 0..255 scale: 0, 8, ..., 248, then 256 clamped to 255.
float RunPosition(int32_t i) {
    return float(std::min(i * 8, 255));
}

void WriteBytes(Stream* stream, const std::vector<uint8_t>& bytes, LibraryContext* context) {
    WriteStreamBytes(stream, bytes.data(), static_cast<int64_t>(bytes.size()), context);
}

// A Lab system tag with no members: sampled towards the PCS or back it leaves Lab as Lab.
void MakeLabSystemTag(kroobject* tag, ColorInfo* info, kroobject* lab) {
    AttributeList none{};
    CreateObject(tag, kColorTagClassId, lab, &none);
    ColorTagData* d = ColorTagDataOf(lab);
    d->deviceClass = device_class::kSystem;
    d->signalSpace = cs::kLab;
    d->pcsSpace = cs::kLab;
    d->renderStyle = 0x1000;
    d->pcs2Signal.space = cs::kLab;
    d->signal2Pcs.space = cs::kLab;
    ColorTagRangesOfSpace(cs::kLab, d->signal2Pcs.inMinima, d->signal2Pcs.inMaxima);
    ColorTagRangesOfSpace(cs::kLab, d->pcs2Signal.inMinima, d->pcs2Signal.inMaxima);
    d->tagInfo = info;
    d->owner = tag;
}

// A sampling grid of the space (33 Lab nodes per axis at 0, 8, ..., 255; 17 CMYK nodes per
// axis at 0, 16, ..., 255), its nodes holding their own decoded coordinates.
void MakeSpaceGrid(kroobject* tag, uint32_t space, kroobject* grid) {
    CreateSamplingTarget(tag, space, 0, grid);
    Table4dData* d = grid->typeId == kTable4dTypeId ? Table4dDataOf(grid) : nullptr;
    if (d == nullptr) RaiseError(kKroErrorNoDataBlock, tag->context);
    d->info.stimulusCodes[kColorInfoSpaceCode] = space;
    d->info.responseCodes[kColorInfoSpaceCode] = space;
}

uint8_t DeviceByte(float v) {
    return static_cast<uint8_t>(std::trunc(255.5f - 2.55f * std::clamp(v, 0.0f, 100.0f)));
}

} // namespace

// The scales are taken in single precision: 2.55 x 100 is 255 there, but 254.99... in double.
uint8_t LabByte(float value, int32_t channel) {
    if (channel == 0)
        return static_cast<uint8_t>(std::trunc(2.55f * std::clamp(value, 0.0f, 100.0f)));
    return static_cast<uint8_t>(std::trunc(std::clamp(value, -127.5f, 127.5f) + 127.5f));
}

uint8_t LabToDeviceByte(float value) {
    return DeviceByte(value);
}

void WriteLabToDeviceTable(Stream* stream, kroobject* grid, LibraryContext* context) {
    ProgressPhase phase;
    BeginProgress(&phase, kColorTableRunNodes * kColorTableRunNodes * kColorTableRunNodes, context);
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t{4} * kColorTableRunNodes * kColorTableRunNodes * kColorTableRunNodes);
    for (int32_t l = 0; l < kColorTableRunNodes; ++l)
        for (int32_t a = 0; a < kColorTableRunNodes; ++a)
            for (int32_t b = 0; b < kColorTableRunNodes; ++b) {
                float out[5] = {};
                EvaluateTable4dPoint(grid, RunPosition(l), RunPosition(a), RunPosition(b), 0,
                                     &out[0], &out[1], &out[2], &out[3], &out[4]);
                for (int32_t k = 0; k < 4; ++k)
                    bytes.push_back(DeviceByte(out[k]));
                StepProgress(context);
            }
    WriteBytes(stream, bytes, context);
    EndProgress(&phase, context);
}

void WriteDeviceToLabTable(Stream* stream, kroobject* grid, LibraryContext* context) {
    constexpr int32_t n = kColorTableRunNodes;
    ProgressPhase phase;
    BeginProgress(&phase, n * n * n + kColorTableBlackSteps, context);
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t{3} * (n * n * n + kColorTableBlackSteps));
    auto node = [&](float c, float m, float y, float k) {
        float out[5] = {};
        EvaluateTable4dPoint(grid, c, m, y, k, &out[0], &out[1], &out[2], &out[3], &out[4]);
        for (int32_t v = 0; v < 3; ++v)
            bytes.push_back(LabByte(out[v], v));
        StepProgress(context);
    };
    // Downward runs: full ink first.
    for (int32_t c = n - 1; c >= 0; --c)
        for (int32_t m = n - 1; m >= 0; --m)
            for (int32_t y = n - 1; y >= 0; --y)
                node(RunPosition(c), RunPosition(m), RunPosition(y), 0);
    for (int32_t k = kColorTableBlackSteps - 1; k >= 0; --k)
        node(0, 0, 0, float(k));
    WriteBytes(stream, bytes, context);
    EndProgress(&phase, context);
}

void WriteColorTableFile(kroobject* tag, const char* destination) {
    if (tag == nullptr || tag->context == nullptr) return;
    LibraryContext* context = tag->context;
    if (tag->typeId != kColorTagClassId || ColorTagDataOf(tag) == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    ColorInfo labInfo{};
    TemporaryObject lab(context);
    MakeLabSystemTag(tag, &labInfo, &lab.object);
    TemporaryObject labGrid(context);
    MakeSpaceGrid(tag, cs::kLab, &labGrid.object);
    WriteFileOrDelete(destination, context, [&](Stream* stream) {
        const uint8_t head[4] = {kColorTableVersion >> 8, kColorTableVersion & 0xff, 1, 1};
        WriteStreamBytes(stream, head, sizeof head, context);
        ProgressPhase phase;
        BeginProgress(&phase, 4, context);
        LinkColorTags(&lab.object, tag, &labGrid.object);
        StepProgress(context);
        WriteLabToDeviceTable(stream, &labGrid.object, context);
        ReleaseObject(&labGrid.object, context);
        StepProgress(context);
        TemporaryObject deviceGrid(context);
        MakeSpaceGrid(tag, cs::kCMYK, &deviceGrid.object);
        LinkColorTags(tag, &lab.object, &deviceGrid.object);
        StepProgress(context);
        WriteDeviceToLabTable(stream, &deviceGrid.object, context);
        EndProgress(&phase, context);
    });
}

} // namespace kro
