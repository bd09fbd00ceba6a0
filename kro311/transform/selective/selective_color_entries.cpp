// Entries of selective colour: creating a correction from base and target colours, reading it
// back, the integer
// HLS conversions and the fit of node extents to sample pixels.
#include <ctime>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/attribute_list.h"
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/transform/selective/hls252.h"
#include "kro311/transform/selective/selective_color.h"
#include "kro311/transform/transform.h"

namespace kro::entry {

namespace {

constexpr int32_t kBlockFloats = 8;
constexpr uint32_t kCmySpace = 0xc05003;

int32_t SelectiveChannels(uint32_t space) {
    if (space == color_space::kRGB || space == kCmySpace || space == color_space::kLab) return 3;
    return space == color_space::kCMYK ? 4 : 0;
}

void FillSelectiveTable(TableData& t, int32_t n, const float* const* base,
                        const float* const* target, const float* const* stimulusBlocks,
                        const float* const* responseBlocks) {
    for (int32_t i = 0; i < n; ++i) {
        const int32_t at = i * kSccEntriesPerNode;
        for (int32_t c = 0; c < t.stimulusDimension; ++c) {
            float* s = t.stimulusArrays[c] + at;
            s[0] = base[c][i];
            if (c < 3)
                for (int32_t j = 0; j < kBlockFloats; ++j)
                    s[1 + j] = stimulusBlocks[c][kBlockFloats * i + j];
        }
        for (int32_t c = 0; c < t.responseDimension; ++c) {
            float* r = t.responseArrays[c] + at;
            r[0] = target[c][i] - base[c][i];
            if (c < 3)
                for (int32_t j = 0; j < kBlockFloats; ++j)
                    r[1 + j] = responseBlocks[c][kBlockFloats * i + j];
        }
    }
}

bool AllGiven(const float* const* arrays, int32_t count) {
    if (arrays == nullptr) return false;
    for (int32_t c = 0; c < count; ++c)
        if (arrays[c] == nullptr) return false;
    return true;
}

} // namespace

int32_t CreateSelectiveColor(kroobject* library, kroobject* transform, uint32_t inputSpace,
                             uint32_t outputSpace, int32_t entryCount,
                             const float* const* baseArrays, const float* const* targetArrays,
                             const float* const* stimulusBlocks,
                             const float* const* responseBlocks) {
    const int32_t in = SelectiveChannels(inputSpace);
    const int32_t out = SelectiveChannels(outputSpace);
    if (in == 0 || out == 0) return 1;
    return RunEntryOn(library, [&](LibraryContext* context) {
        const int32_t both = in > out ? in : out;
        if (transform == nullptr || entryCount < 1 || entryCount > kSccNodes ||
            !AllGiven(baseArrays, both) || !AllGiven(targetArrays, out) ||
            !AllGiven(stimulusBlocks, 3) || !AllGiven(responseBlocks, 3))
            RaiseError(kKroErrorBadArgument, context);
        kroobject table;
        InitObject(library, &table, 0);
        AttributeArguments keys;
        keys.Word(kTableStimulusDimensionKey).Int(in);
        keys.Word(kTableResponseDimensionKey).Int(out);
        keys.Word(kTableArraylengthKey).Int(kSccEntriesPerNode * entryCount);
        keys.Word(kFifthStimulusCodeKey).Word(inputSpace);
        keys.Word(kFifthResponseCodeKey).Word(outputSpace);
        keys.Word(kDateCodeKey).Int(static_cast<int32_t>(std::time(nullptr)));
        AttributeList list = keys.List();
        CreateObject(library, kTableTypeId, &table, &list);
        const bool made = RunInFrame(context, [&] {
            FillSelectiveTable(*TableDataOf(&table), entryCount, baseArrays, targetArrays,
                               stimulusBlocks, responseBlocks);
            AttributeArguments transformKeys;
            transformKeys.Word(kTransformFlavorKey).Int(kFlavorSelectiveColor).Pointer(&table);
            transformKeys.Word(kFifthStimulusCodeKey).Word(inputSpace);
            transformKeys.Word(kFifthResponseCodeKey).Word(outputSpace);
            AttributeList transformList = transformKeys.List();
            CreateObject(library, kTransformTypeId, transform, &transformList);
        });
        if (!made) {
            ReleaseObject(&table, context);
            RaiseError(ContextErrorCode(context), context);
        }
    });
}

// Word a is the node count and word b the channel count of the correction record; the count
// is the object's entries in nodes of nine.
int32_t GetSelectiveColorData(kroobject* transform, int32_t* recordWordA, int32_t* recordWordB,
                              int32_t* nodeCount, float** stimulusArrays, float** responseArrays,
                              int32_t* flag) {
    return RunEntryOn(transform, [&](LibraryContext* context) {
        TransformData* d =
            transform->typeId == kTransformTypeId ? TransformDataOf(transform) : nullptr;
        if (d == nullptr || d->flavor != kFlavorSelectiveColor || d->scc.object.typeId == 0)
            RaiseError(kKroErrorWrongClass, context);
        const TableData* table = TableDataOf(&d->scc.object);
        if (table == nullptr) RaiseError(kKroErrorWrongClass, context);
        if (recordWordA != nullptr) *recordWordA = d->scc.nodeCount;
        if (recordWordB != nullptr) *recordWordB = d->scc.channelCount;
        if (nodeCount != nullptr) *nodeCount = table->arraylength / kSccEntriesPerNode;
        for (int c = 0; c < kTableMaxChannels; ++c) {
            if (stimulusArrays != nullptr) stimulusArrays[c] = table->stimulusArrays[c];
            if (responseArrays != nullptr) responseArrays[c] = table->responseArrays[c];
        }
        if (flag != nullptr) *flag = 0;
    });
}

int32_t ConvertRgbToHls(kroobject*, uint8_t red, uint8_t green, uint8_t blue, uint8_t* hue,
                        uint8_t* saturation, uint8_t* lightness) {
    const Hls252 hls = RgbToHls252(red, green, blue);
    if (hue != nullptr) *hue = static_cast<uint8_t>(hls.hue);
    if (saturation != nullptr) *saturation = static_cast<uint8_t>(hls.saturation);
    if (lightness != nullptr) *lightness = static_cast<uint8_t>(hls.lightness);
    return 0;
}

int32_t ConvertHlsToRgb(kroobject*, uint8_t hue, uint8_t saturation, uint8_t lightness,
                        uint8_t* red, uint8_t* green, uint8_t* blue) {
    const Rgb8 rgb = Hls252ToRgb(hue, saturation, lightness);
    if (red != nullptr) *red = static_cast<uint8_t>(rgb.r);
    if (green != nullptr) *green = static_cast<uint8_t>(rgb.g);
    if (blue != nullptr) *blue = static_cast<uint8_t>(rgb.b);
    return 0;
}

int32_t ConvertCmykToHls(kroobject*, uint8_t cyan, uint8_t magenta, uint8_t yellow, uint8_t black,
                         uint8_t* hue, uint8_t* saturation, uint8_t* lightness) {
    const Hls252 hls = CmykToHls252(cyan, magenta, yellow, black);
    if (hue != nullptr) *hue = static_cast<uint8_t>(hls.hue);
    if (saturation != nullptr) *saturation = static_cast<uint8_t>(hls.saturation);
    if (lightness != nullptr) *lightness = static_cast<uint8_t>(hls.lightness);
    return 0;
}

int32_t AnalyzeHueMinima(kroobject* library, const uint8_t* const* samples, int32_t sampleCount,
                         float* means, float* const* lowerRecord, float* const* upperRecord,
                         int32_t mode, uint32_t colorSpace, int32_t cellFlag, int32_t startExtent,
                         int32_t step, int32_t percentage) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        FitSelectiveColor({samples, sampleCount, means, lowerRecord, upperRecord, mode, colorSpace,
                           cellFlag, startExtent, step, percentage},
                          context);
    });
}

} // namespace kro::entry
