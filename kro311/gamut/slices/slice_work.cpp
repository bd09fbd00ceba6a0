// The frame around every gamut slicer: model checks, face tables and pins, the working boundary
// of a slice, and the level loop of the builders.
#include "kro311/gamut/slices/slice_work.h"

#include <cmath>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/cubes/cube.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/face_cubes.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/boundary/mask_raster.h"

namespace kro {

// Returns the record once type, kind, channel count and tables have been checked, in that order.
// The code relies on RaiseError not returning, as it reads the record straight after a failed
// check. With a null model the error is raised with a null context.
DeviceModelRecord* CheckedSliceModel(kroobject* model, uint32_t kind, uint32_t channels,
                                     uint32_t needed) {
    DeviceModelRecord* record = model != nullptr ? DeviceModelOf(model) : nullptr;
    LibraryContext* context = model != nullptr ? model->context : nullptr;
    if (record == nullptr || model->typeId != kDeviceModelTypeId)
        RaiseError(kKroErrorBadArgument, context, Refusal::kSliceNoModel);
    // A face set counts against the model only if its bit is in needed; a slicer that asks for
    // kNeedSquareFaces alone accepts a model without the other set.
    const bool built = ((needed & kNeedFaces) == 0 || record->facesPresent == 1) &&
                       ((needed & kNeedSquareFaces) == 0 || record->squareFacesPresent == 1);
    if (record->kind != kind || record->channels != channels)
        RaiseError(kKroErrorBadArgument, context, Refusal::kSliceModelKind);
    if (record->cubePresent != 1 || !built)
        RaiseError(kKroErrorBadArgument, context, Refusal::kSliceModelNotBuilt);
    return record;
}

// The faces a slicer traces were built at the sides of the model's box, its cell Cube's range:
// a channel limit elsewhere would pin a face where the model has none, leave out the cells past
// it and lose the box's side, so every channel's limits must be the model's own (mapped onto its
// axes as the build mapped them). The totals bound the ink-limit surfaces and may be any pair in
// order.
namespace {
constexpr double kFaceLimitMatch = 0.0001;
} // namespace

void CheckSliceLimits(const InkLimits& limits, const DeviceModelRecord& record,
                      LibraryContext* context) {
    if (limits.lower == nullptr || limits.upper == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kSliceNoInkLimits);
    // Equal totals pass and so do infinite ones, which leave the sum unbounded on that side; NaN
    // is refused.
    if (!(limits.lowerTotal <= limits.upperTotal) || std::isnan(limits.lowerTotal) ||
        std::isnan(limits.upperTotal))
        RaiseError(kKroErrorBadArgument, context, Refusal::kSliceInkTotalOrder);

    const CubeData* cells = CubeDataOf(const_cast<kroobject*>(&record.cube));
    if (cells == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kSliceNoModelCells);
    // The limits arrive in device values while the cell Cube's range is on the model's axes, so
    // they are mapped before the comparison.
    const AxisLines lines = ForwardLines(record);
    const bool mapped = AxesLinearised(record);
    for (int32_t a = 0; a < int32_t(record.channels); ++a) {
        const float lower = limits.lower[a], upper = limits.upper[a];
        // Stricter than the totals: channel limits must be finite and differ, because equal ones
        // would leave the box without width on that axis.
        if (!std::isfinite(lower) || !std::isfinite(upper) || !(lower < upper))
            RaiseError(kKroErrorBadArgument, context, Refusal::kSliceInkLimitOrder);
        int32_t cell = 0;
        const double low = MapOnAxis(lines, a, record.gridCounts[a], lower, mapped,
                                     LevelEnds::ExtendEndCell, &cell);
        const double high = MapOnAxis(lines, a, record.gridCounts[a], upper, mapped,
                                      LevelEnds::ExtendEndCell, &cell);
        // Written as a negated test so that a NaN from the mapping is refused too.
        if (!(std::fabs(low - cells->stimulusMinima[a]) <= kFaceLimitMatch &&
              std::fabs(high - cells->stimulusMaxima[a]) <= kFaceLimitMatch))
            RaiseError(kKroErrorBadArgument, context, Refusal::kSliceInkLimitNotTheCube);
    }
}

CellTable FaceCellsOf(kroobject* face, int32_t axes, int32_t width, LibraryContext* context) {
    CubeData* data = CubeDataOf(face);
    if (data == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kSliceNoFaceCells);
    // An empty grid is no error. The caller still gets the Cube's range, from which TraceFace
    // takes its domain and border.
    if (data->stages[kCubeGrid].arrays.samples == 0) {
        CellTable none{};
        none.axes = axes;
        none.width = width;
        none.minima = data->stimulusMinima;
        none.maxima = data->stimulusMaxima;
        return none;
    }
    return CellTableOf(face, axes, width, context);
}

// Fixes the channels that are constant on face f, fills in the free axes and returns the sum of
// the pinned values, which the linear slicer subtracts from the ink totals. The device entries of
// the free axes are not set here.
float PinFace(int32_t channels, int32_t f, const float* low, const float* high, FacePoint* point) {
    point->channels = channels;
    int32_t pinned[2], sides[2], count;
    if (channels == 3) {
        // Faces come in low and high pairs per channel: f = 5 pins channel 2 at its high side.
        pinned[0] = f / 2;
        sides[0] = f % 2;
        count = 1;
    } else {
        // Four faces per channel pair, with bit 0 choosing the first channel's side and bit 1 the
        // second's: f = 6 is pair 1 with the first low and the second high.
        pinned[0] = kSquareFacePairs[f / 4][0];
        pinned[1] = kSquareFacePairs[f / 4][1];
        sides[0] = f & 1;
        sides[1] = (f >> 1) & 1;
        count = 2;
    }
    int32_t mask = 0;
    float sum = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t c = pinned[i];
        point->device[c] = sides[i] == 1 ? high[c] : low[c];
        sum += point->device[c];
        // One bit per pinned channel, so pinning channel 2 gives 4; FreeAxesOf derives the
        // remaining axes from it.
        mask |= 1 << c;
    }
    FreeAxesOf(channels, mask, point->free);
    return sum;
}

void RunSlice(kroobject* parent, int32_t channels, float level, kroobject* out,
              const std::function<void(kroobject* work)>& trace,
              const std::function<void(kroobject* work)>& outline) {
    LibraryContext* context = parent->context;
    kroobject work;
    // Zeroed before the guarded run, because the cleanup may have to release the object when its
    // creation has failed.
    std::memset(static_cast<void*>(&work), 0, sizeof work);
    RunWithCleanup(
        context,
        [&] {
            // Points hold the device channels followed by a* and b*: five values for three
            // channels, six for four.
            CreateGamutBoundary(parent, &work, 0, channels + 2, kGamutFloatPoints, 1);
            trace(&work);
            // A given outline replaces the standard one and must then write the result itself.
            // Either way, tracing has to be complete first.
            if (outline)
                outline(&work);
            else
                BuildGamutBoundaryFromPoints(&work, out, level);
        },
        [&] { ReleaseObject(&work, context); });
    // Releases the working boundary after a normal run; the result is already in out.
    ReleaseObject(&work, context);
}

// Slices the first `sliced` levels into one target and tags the contours with their level's index.
// `sliced` must not exceed levelCount, as the callbacks read levels[k]; zero or less slices
// nothing, which is what a caller passing levelCount - 1 gets for an empty list.
void BuildLevelSlices(kroobject* parent, kroobject* out, int32_t channels, int32_t levelCount,
                      const float* levels, int32_t keepDeviceValues, int32_t sliced,
                      const std::function<void(int32_t k)>& slice) {
    LibraryContext* context = parent->context;
    if (levelCount < 0 || (levelCount > 0 && levels == nullptr))
        RaiseError(kKroErrorBadArgument, context, Refusal::kSliceLevelsMissing);
    // Without device values a point keeps two dimensions instead of channels + 2.
    CreateGamutBoundary(parent, out, 0, keepDeviceValues != 0 ? channels + 2 : 2,
                        kGamutIntegerPoints, levelCount);
    GamutBoundaryRecord* record = GamutBoundaryOf(out);
    // The full list is stored, including levels that are not sliced.
    if (levelCount > 0)
        std::memcpy(record->levels.channelPointers[0], levels, size_t(levelCount) * sizeof(float));
    // A phase of no steps is refused: a list with nothing to slice opens none.
    ProgressPhase phase{};
    if (sliced > 0) BeginProgress(&phase, sliced, context);
    for (int32_t k = 0; k < sliced; ++k) {
        // The callback must append its contours behind the existing ones. If the count goes from 3
        // to 5 during level k, contours 3 and 4 are tagged with k; a level that adds none leaves
        // no tag.
        const int32_t before = record->contourCount;
        slice(k);
        for (int32_t c = before; c < record->contourCount; ++c)
            ContourWordsOf(record, c, context)[kContourSlice] = k;
        StepProgress(context);
    }
    if (sliced > 0) EndProgress(&phase, context);
}

} // namespace kro
