// Gamut boundaries of device models at a list of lightness levels: the slicer chosen by the
// model's kind and channel count, with the lightness of the chromatic corners merged into the
// levels so that every corner's own slice is traced.
#include <cmath>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "kro311/gamut/slices/slice_work.h"

namespace kro {

namespace {

// The chromatic corners: red, yellow, green, cyan, blue, magenta (no black).
constexpr float kChromaticCorners[kCornerLevels][4] = {{0, 1, 1, 0}, {0, 0, 1, 0}, {1, 0, 1, 0},
                                                       {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}};
// A corner once inserted: above every level.
constexpr float kCornerUsed = 200.0f;

} // namespace

int32_t InsertCornerLevels(float* levels, int32_t count, const float* cornerLightness) {
    float corners[kCornerLevels];
    std::memcpy(corners, cornerLightness, sizeof corners);
    for (int32_t i = 1; i < count;) {
        int32_t largest = -1;
        for (int32_t c = 0; c < kCornerLevels; ++c)
            if (corners[c] < levels[i] && (largest < 0 || corners[c] > corners[largest]))
                largest = c;
        if (largest < 0) {
            ++i;
            continue;
        }
        // The list moves up behind i over its own length; the next smaller corner is looked
        // for in front of the one just placed.
        std::memmove(levels + i + 1, levels + i, size_t(count - i) * sizeof(float));
        levels[i] = corners[largest];
        corners[largest] = kCornerUsed;
        ++count;
    }
    return count;
}

void BuildGamutSlicesForModel(kroobject* library, kroobject* model, kroobject* target,
                              int32_t levelCount, const float* levels, const float* lowerLimits,
                              const float* upperLimits, float lowerTotal, float upperTotal,
                              int32_t keepDeviceValues) {
    LibraryContext* context = library->context;
    const DeviceModelRecord* record =
        model != nullptr && model->typeId == kDeviceModelTypeId ? DeviceModelOf(model) : nullptr;
    if (record == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kSliceNoModel);
    CheckSliceLevels(levelCount, levels, context);
    const InkLimits limits{lowerLimits, upperLimits, lowerTotal, upperTotal};
    const bool four = record->channels == 4;
    if (record->kind == kDeviceModelNeugebauer && (record->channels == 3 || four)) {
        // This kind's boundary is its whole box: the totals act in the separation only, and
        // limits the model was not built at are refused as the linear kind refuses them.
        CheckSliceLimits(limits, *record, context);
        (four ? BuildGamutSlicesNeugebauer4 : BuildGamutSlicesNeugebauer3)(
            library, model, target, levelCount, levels, keepDeviceValues);
    } else if (record->kind == kDeviceModelLinear && (record->channels == 3 || four))
        (four ? BuildGamutSlicesLinear4 : BuildGamutSlicesLinear3)(
            library, model, target, levelCount, levels, limits, keepDeviceValues);
    else
        // Leaving the target empty would let the caller read it as a boundary.
        RaiseError(kKroErrorBadArgument, context, Refusal::kSliceModelKind);
}

void BuildModelGamutBoundary(kroobject* library, kroobject* model, int32_t levelCount,
                             float* levels, const float* lowerLimits, const float* upperLimits,
                             float lowerTotal, float upperTotal, kroobject* target,
                             int32_t insertCorners, int32_t keepDeviceValues) {
    LibraryContext* context = library->context;
    CheckSliceLevels(levelCount, levels, context);
    int32_t count = levelCount;
    if (insertCorners != 0) {
        float lightness[kCornerLevels];
        for (int32_t c = 0; c < kCornerLevels; ++c) {
            float lab[3] = {};
            EvaluateDeviceModel(model, kChromaticCorners[c], lab);
            lightness[c] = lab[0];
        }
        // Only the corners that were inserted are sliced: the list's tail beyond them was never
        // set.
        count = InsertCornerLevels(levels, levelCount, lightness);
    }
    BuildGamutSlicesForModel(library, model, target, count, levels, lowerLimits, upperLimits,
                             lowerTotal, upperTotal, keepDeviceValues);
}

void BuildSliceForModel(kroobject* library, kroobject* model, kroobject* boundary, float level) {
    LibraryContext* context = library->context;
    const DeviceModelRecord* record =
        model != nullptr && model->typeId == kDeviceModelTypeId ? DeviceModelOf(model) : nullptr;
    if (record == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kSliceNoModel);
    if (boundary->typeId == 0) CreateGamutBoundary(library, boundary, 1, 2, kGamutIntegerPoints, 0);
    (record->channels == 4 ? SliceGamutNeugebauer4 : SliceGamutNeugebauer3)(library, model, level,
                                                                            boundary);
}

} // namespace kro
