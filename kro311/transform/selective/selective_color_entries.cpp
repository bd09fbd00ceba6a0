// Entries of selective colour: creating a correction from base and target colours, reading it
// back, the integer
// HLS conversions and the fit of node extents to sample pixels.
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/tables/table.h"
#include "kro311/transform/selective/hls252.h"
#include "kro311/transform/selective/selective_color.h"
#include "kro311/transform/transform.h"

namespace kro::entry {

// Puts selective colour behind entry functions that answer an int32_t code. Creation, read-back
// and the fit run their work through RunEntryOn and answer its result, while the HLS conversions
// are plain arithmetic and answer 0. The read-back hands out pointers into the transform's own
// Table rather than copies.
int32_t CreateSelectiveColor(kroobject* library, kroobject* transform, uint32_t inputSpace,
                             uint32_t outputSpace, int32_t entryCount,
                             const float* const* baseArrays, const float* const* targetArrays,
                             const float* const* stimulusBlocks,
                             const float* const* responseBlocks) {
    // A space that is not taken answers 1 before RunEntryOn is reached, unlike a bad count or a
    // missing array, which is raised as an error inside it.
    if (SelectiveColorChannels(inputSpace) == 0 || SelectiveColorChannels(outputSpace) == 0)
        return 1;
    return RunEntryOn(library, [&](LibraryContext*) {
        CreateSelectiveColorTransform(library, transform,
                                      {inputSpace, outputSpace, entryCount, baseArrays,
                                       targetArrays, stimulusBlocks, responseBlocks});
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
        // A transform created with a null Table has the right flavour but an empty object handle,
        // so the handle's type is tested as well.
        if (d == nullptr || d->flavor != kFlavorSelectiveColor || d->scc.object.typeId == 0)
            RaiseError(kKroErrorWrongClass, context, Refusal::kHandleNotTheClass);
        const TableData* table = TableDataOf(&d->scc.object);
        if (table == nullptr) RaiseError(kKroErrorWrongClass, context);
        // These two words come from the transform's own fields, which creation leaves at zero,
        // while the node count below is worked out from the Table: 27 entries answer 3.
        if (recordWordA != nullptr) *recordWordA = d->scc.nodeCount;
        if (recordWordB != nullptr) *recordWordB = d->scc.channelCount;
        if (nodeCount != nullptr) *nodeCount = table->arraylength / kSccEntriesPerNode;
        // The caller's arrays need room for kTableMaxChannels pointers whatever the channel count.
        // The pointers are borrowed: they end with the transform, and writing through them changes
        // its nodes.
        for (int c = 0; c < kTableMaxChannels; ++c) {
            if (stimulusArrays != nullptr) stimulusArrays[c] = table->stimulusArrays[c];
            if (responseArrays != nullptr) responseArrays[c] = table->responseArrays[c];
        }
        if (flag != nullptr) *flag = 0;
    });
}

// The handle is not used, and a null output pointer skips that coordinate.
int32_t ConvertRgbToHls(kroobject*, uint8_t red, uint8_t green, uint8_t blue, uint8_t* hue,
                        uint8_t* saturation, uint8_t* lightness) {
    const Hls252 hls = RgbToHls252(red, green, blue);
    if (hue != nullptr) *hue = static_cast<uint8_t>(hls.hue);
    if (saturation != nullptr) *saturation = static_cast<uint8_t>(hls.saturation);
    if (lightness != nullptr) *lightness = static_cast<uint8_t>(hls.lightness);
    return 0;
}

// The arguments run hue, saturation, lightness, the order in which ConvertRgbToHls answers them,
// and not the order of the letters HLS.
int32_t ConvertHlsToRgb(kroobject*, uint8_t hue, uint8_t saturation, uint8_t lightness,
                        uint8_t* red, uint8_t* green, uint8_t* blue) {
    const Rgb8 rgb = Hls252ToRgb(hue, saturation, lightness);
    if (red != nullptr) *red = static_cast<uint8_t>(rgb.r);
    if (green != nullptr) *green = static_cast<uint8_t>(rgb.g);
    if (blue != nullptr) *blue = static_cast<uint8_t>(rgb.b);
    return 0;
}

// Four inks reduce to three bytes, so different CMYK mixes can answer the same coordinates.
int32_t ConvertCmykToHls(kroobject*, uint8_t cyan, uint8_t magenta, uint8_t yellow, uint8_t black,
                         uint8_t* hue, uint8_t* saturation, uint8_t* lightness) {
    const Hls252 hls = CmykToHls252(cyan, magenta, yellow, black);
    if (hue != nullptr) *hue = static_cast<uint8_t>(hls.hue);
    if (saturation != nullptr) *saturation = static_cast<uint8_t>(hls.saturation);
    if (lightness != nullptr) *lightness = static_cast<uint8_t>(hls.lightness);
    return 0;
}

// Mode 0 fills means and records, a negative mode narrows the extents and a positive one widens
// them. The last two read the means and extents they are given, so those must be filled
// beforehand.
int32_t AnalyzeHueMinima(kroobject* library, const uint8_t* const* samples, int32_t sampleCount,
                         float* means, float* const* lowerRecord, float* const* upperRecord,
                         int32_t mode, uint32_t colorSpace, int32_t cellFlag, int32_t startExtent,
                         int32_t step, int32_t percentage) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        // The values fill SelectiveColorFit by position, so a field moved in the struct must move
        // here too.
        FitSelectiveColor({samples, sampleCount, means, lowerRecord, upperRecord, mode, colorSpace,
                           cellFlag, startExtent, step, percentage},
                          context);
    });
}

} // namespace kro::entry
