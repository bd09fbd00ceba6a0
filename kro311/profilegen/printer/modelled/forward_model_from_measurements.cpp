// A printer tag's forward model from its measurements.
#include "kro311/profilegen/printer/modelled/forward_model_from_measurements.h"

#include "kro311/gamut/mappedtables/ink_range.h"

#include <atomic>
#include <cmath>
#include <span>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/forward_model.h"
#include "kro311/cubes/devicemodels/ink_limit_corners.h"
#include "kro311/cubes/devicemodels/measured_cube.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_utilities.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "kro311/profilegen/printer/separation_parameters.h"

namespace kro {

namespace {

namespace e = separation_entry;

constexpr int32_t kForwardModelSteps = 4;
constexpr int32_t kChartChannels = 4;
constexpr int32_t kChartLevels = 6;
// The chart's levels: C, M and Y, then K.
constexpr float kChartColourLevels[kChartLevels] = {0.0f, 0.1f, 0.2f, 0.4f, 0.7f, 1.0f};
constexpr float kChartBlackLevels[kChartLevels] = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};

std::atomic<int64_t> forwardModelBuilds{0};

// The grid a model is built on: counts and levels per channel.
using ModelGrid = GridLevelSet;

ModelGrid ChartGrid() {
    ModelGrid grid;
    grid.channels = kChartChannels;
    for (int32_t c = 0; c < kChartChannels; ++c) {
        grid.counts[c] = kChartLevels;
        const float* levels = c < 3 ? kChartColourLevels : kChartBlackLevels;
        for (int32_t k = 0; k < kChartLevels; ++k)
            grid.levels[c * kChartLevels + k] = levels[k];
    }
    return grid;
}

// How near a measured device value lies to a grid level to be placed on it (fractions).
constexpr float kLevelPlacement = 0.001f;

// The node filling interpolates every missing node between measured ones, and the corners of
// the grid (each channel at its first or last level) end every such walk: a chart without one
// has too few patches for any model, whatever else it measures. A chart printed under an ink
// limit may lack the corners of two inks or more at or past it, which the model carries from the
// others.
void RequireGridCorners(kroobject* measurements, const ModelGrid& grid, double limit,
                        LibraryContext* context) {
    const LevelGrid levels{grid.channels, grid.counts, grid.levels};
    ScopedObjectLock lock(measurements);
    const TableData& t = *TableDataOf(measurements);
    if (t.stimulusDimension < grid.channels) RaiseError(kKroErrorBadArgument, context);
    int32_t first[4] = {};
    for (int32_t c = 1; c < grid.channels; ++c)
        first[c] = first[c - 1] + int32_t(grid.counts[c - 1]);
    for (int32_t corner = 0; corner < (1 << grid.channels); ++corner) {
        if (CornerPastInkLimit(levels, uint32_t(corner), limit)) continue;
        const auto onCorner = [&](int32_t i) {
            for (int32_t c = 0; c < grid.channels; ++c) {
                const int32_t level = (corner >> c & 1) != 0 ? int32_t(grid.counts[c]) - 1 : 0;
                if (!(std::fabs(t.stimulusArrays[c][i] - grid.levels[first[c] + level]) <
                      kLevelPlacement))
                    return false;
            }
            return true;
        };
        bool measured = false;
        for (int32_t i = 0; i < t.arraylength && !measured; ++i)
            measured = onCorner(i);
        if (!measured)
            RaiseError(kKroErrorTooFewPatches, context, Refusal::kMeasurementCornerMissing);
    }
}

void AddIdentityDeviceCurves(ColorTagData* d, kroobject* work) {
    kroobject* curves = &d->signal2Pcs.inputCurves;
    CreateIdentityDeviceCurves(d, curves);
    ScopedObjectLock lock(curves);
    ApplyTableToTable(curves, work, kDeviceSide, kLinearInterpolation, 0);
    RescaleBothSidesTo100(curves);
}

} // namespace

int64_t ForwardModelBuildsSoFar() {
    return forwardModelBuilds.load();
}

void BuildForwardModelForTag(ColorTagData* d, kroobject* measurements, int32_t, int32_t,
                             kroobject* model, GreyBalanceAnchors* anchors) {
    kroobject* owner = d->owner;
    LibraryContext* context = owner->context;
    float* p = WorkingParametersOf(d);
    const int32_t count = WorkingParameterCountOf(d);
    if (p == nullptr || count < kSeparationParameterRows) RaiseError(kKroErrorBadArgument, context);
    const PrinterTargetCodes codes = ReadPrinterTargetCodes(d);
    uint32_t kind = codes.model;
    if (kind == kUnspecifiedModel) {
        const int32_t forward = TruncatedParameter(p[e::kForwardModelKind]);
        if (forward == 0) kind = kNeugebauerModel;
        if (forward == 1) kind = kLinearModel;
    }
    if (kind != kNeugebauerModel && kind != kLinearModel) return;
    const int32_t mode = TruncatedParameter(p[e::kSeparationMode]);
    const bool chart = codes.target == kIt873Target;
    ModelGrid grid;
    if (mode == 0 && chart)
        grid = ChartGrid();
    else if (mode == 0 && codes.target == kGridTarget)
        grid = ReadGridLevelSet(p, 4, context);
    else if (mode >= 1 && mode <= 3 && codes.target == kGridTarget)
        grid = ReadGridLevelSet(p, 3, context);
    else
        return;
    const int32_t levelsWord = TruncatedParameter(p[e::kNormalisedLevels]);
    const int32_t axisMode = levelsWord == 0   ? kKeepAxes
                             : levelsWord == 2 ? kCurveAxes
                                               : kLineariseAxes;
    const float* minima = &p[e::kInkMinima];
    const float* maxima = &p[e::kInkMaxima];
    const float tolerance = p[e::kNodeInterpolation];
    const int32_t adjust = TruncatedParameter(p[e::kAdjustMeasured]);
    const int32_t adjustMode = TruncatedParameter(p[e::kMeasuredAdjustMode]);
    const float* reference = &p[e::kAdjustReferenceLab];
    const int32_t absoluteWhite = TruncatedParameter(p[e::kAbsoluteWhite]);
    const int32_t corrections = TruncatedParameter(p[e::kMeasuredCubeOption]);
    const std::span<const float> parameters(p, size_t(count));
    // The chart's ink limit bounds the separation: beyond it the model only extrapolates, and
    // a press that printed the chart at 300 % prints the profile's colours no heavier. A lower
    // limit the caller set stays.
    const double inkLimit = ChartTotalInk(measurements, grid.channels, context);
    RequireGridCorners(measurements, grid, inkLimit, context);
    if (inkLimit + kPastInkLimitBy < double(p[e::kMaxTotalInk]))
        p[e::kMaxTotalInk] = float(inkLimit);
    const MeasurementParameters measurement{adjust,       adjustMode,    reference[0], reference[1],
                                            reference[2], absoluteWhite, corrections};
    if (anchors != nullptr)
        *anchors =
            MeasuredGreyBalanceAnchors(measurements, chart ? kTargetIt873 : kTargetExplicitGrid,
                                       grid.channels, measurement, context);
    forwardModelBuilds.fetch_add(1);
    ReleaseObject(model, context);
    const ForwardCubeSettings settings{minima,   maxima,    kBuildCubes, kBuildCubes,
                                       axisMode, tolerance, measurement};
    const int32_t modelKind =
        kind == kNeugebauerModel ? kDeviceModelNeugebauer : kDeviceModelLinear;
    if (chart) {
        BuildForwardCubeOnChartGrid(modelKind, owner, model, parameters, measurements, grid.counts,
                                    grid.levels, settings);
    } else {
        BuildForwardCubeOnExplicitGrid(modelKind, owner, model, measurements, grid.channels,
                                       grid.counts, grid.levels, settings, parameters);
    }
}

void BuildForwardModelFromMeasurements(ColorTagData* d, int32_t, GreyBalanceAnchors* anchors) {
    LibraryContext* context = d->owner->context;
    const float* p = WorkingParametersOf(d);
    if (p == nullptr) RaiseError(kKroErrorBadArgument, context);
    kroobject work{};
    ProgressPhase phase;
    BeginProgress(&phase, kForwardModelSteps, context);
    RunWithCleanup(
        context,
        [&] {
            PrepareMeasurementWorkTable(d, &work, WorkTableSteps{});
            if (TruncatedParameter(p[e::kSeparationMethod]) == 0 &&
                TruncatedParameter(p[e::kSeparationMode]) == kSeparationCmyk)
                AddIdentityDeviceCurves(d, &work);
            BuildForwardModelForTag(d, &work, 0, 0, &d->forwardModel, anchors);
            StepProgress(context);
        },
        [&] {
            ReleaseObject(&work, context);
            context->progressStack = nullptr;
        });
    // Before the phase ends: its last step polls the cancel, which would skip the release.
    ReleaseObject(&work, context);
    EndProgress(&phase, context);
}

} // namespace kro
