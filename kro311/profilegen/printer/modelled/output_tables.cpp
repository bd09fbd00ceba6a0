// The output tables of a modelled printer tag, step by step.
#include "kro311/profilegen/printer/modelled/output_tables.h"

#include <array>
#include <cmath>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/gamut/boundary/boundary_search_index.h"
#include "kro311/gamut/boundary/mask_raster.h"
#include "kro311/gamut/separation/black_point_search.h"
#include "kro311/gamut/separation/separation_drivers.h"
#include "kro311/gamut/separation/separation_table.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "kro311/profilegen/printer/modelled/black_generation_table.h"
#include "kro311/profilegen/printer/modelled/colorimetric_variants.h"
#include "kro311/profilegen/printer/modelled/device_tables.h"
#include "kro311/profilegen/printer/modelled/forward_model_from_measurements.h"
#include "kro311/profilegen/printer/modelled/gamut_mapped_tables.h"
#include "kro311/profilegen/printer/modelled/rendering_variants.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {

namespace {

namespace e = separation_entry;

constexpr int32_t kColorListSteps = 3;
// The method's steps with the model's own boundary; the derived boundary takes one more.
constexpr int32_t kUnspecifiedMethodSteps = 6;
constexpr int32_t kAnalyticalMethodSteps = 8;
constexpr int32_t kProbeMode = 4;
constexpr int32_t kGreyAxisMode = 5;
constexpr int32_t kHighestAdjustMode = 5;

// The six chromatic corners (red, yellow, green, cyan, blue, magenta) of the subtractive and the
// RGB modes.
using Corners = std::array<std::array<float, 4>, 6>;
constexpr Corners kSubtractiveCorners = {
    {{0, 1, 1, 0}, {0, 0, 1, 0}, {1, 0, 1, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}}};
constexpr Corners kRgbCorners = {
    {{1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 1, 0}, {0, 0, 1, 0}, {1, 0, 1, 0}}};

// The adjustment switch and mode as the probe found them, put back on every way out.
class AdjustmentKept {
  public:
    explicit AdjustmentKept(float* p)
        : measured(p[e::kAdjustMeasured]), mode(p[e::kMeasuredAdjustMode]), p_(p) {}
    ~AdjustmentKept() {
        p_[e::kAdjustMeasured] = measured;
        p_[e::kMeasuredAdjustMode] = mode;
    }
    AdjustmentKept(const AdjustmentKept&) = delete;
    AdjustmentKept& operator=(const AdjustmentKept&) = delete;

    const float measured;
    const float mode;

  private:
    float* p_;
};

// The model's colour; a tag whose builder built no DeviceModel has none to give.
void ModelColour(kroobject* model, const float* device, float* lab, LibraryContext* context) {
    if (model->typeId != kDeviceModelTypeId || model->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    EvaluateDeviceModel(model, device, lab);
}

// Step 5: the model built without the adjustment gives the reference colour of the darkest
// inks; with the grey-axis mode a second model, built with the probe's mode, gives the grey axis.
void ProbeModel(ColorTagData* d, float* p) {
    LibraryContext* context = d->owner->context;
    kroobject* model = &d->forwardModel;
    const AdjustmentKept kept(p);
    p[e::kAdjustMeasured] = 0.0f;
    BuildForwardModelFromMeasurements(d, 0);
    p[e::kAdjustMeasured] = kept.measured;
    const std::array<float, 4> darkest = DarkestInkFractions(p);
    float lab[3] = {};
    ModelColour(model, darkest.data(), lab, context);
    for (int32_t c = 0; c < 3; ++c)
        p[e::kAdjustReferenceLab + c] = lab[c];
    ReleaseObject(model, context);
    if (TruncatedParameter(kept.mode) != kGreyAxisMode) return;
    p[e::kMeasuredAdjustMode] = float(kProbeMode);
    BuildForwardModelFromMeasurements(d, 0);
    const float paper[4] = {0, 0, 0, 0};
    float white[3] = {}, black[3] = {};
    ModelColour(model, paper, white, context);
    ModelColour(model, darkest.data(), black, context);
    BuildBlackGenerationTable(d, model, p, e::kMethod2Block + e::kBlockBlackCurve, black[0],
                              white[0]);
    p[e::kMeasuredAdjustMode] = float(kGreyAxisMode);
    ReleaseObject(model, context);
}

// Steps 1 to 3: the working copy, checked, selected and given the method's codes.
float* PrepareParameters(ColorTagData* d) {
    LibraryContext* context = d->owner->context;
    float* p = CreateParameterTable(d);
    const int32_t method = TruncatedParameter(p[e::kSeparationMethod]);
    const int32_t mode = TruncatedParameter(p[e::kSeparationMode]);
    const int32_t adjust = TruncatedParameter(p[e::kMeasuredAdjustMode]);
    if (method < 0 || method > 1 || mode < 0 || mode > kHighestSeparationMode || adjust < 0 ||
        adjust > kHighestAdjustMode)
        RaiseError(kKroErrorBadArgument, context);
    SelectSeparationParameterSet(d, p);
    if (method == 0) {
        for (int32_t block : e::kTableBlocks)
            p[block + e::kBlockLightBlackFade] = p[e::kLightBlackFade];
        d->pcs2Signal.space = color_space::kLab;
    } else if (mode == kSeparationCmy) {
        d->pcs2Signal.space = color_space::kCMY;
    } else if (mode == kSeparationRgb) {
        d->pcs2Signal.space = color_space::kRGB;
    } else {
        d->pcs2Signal.space = color_space::kCMYK;
    }
    d->signal2Pcs.space = color_space::kLab;
    return p;
}

// Device values per ink the darkest colour is sought at, ends included.
constexpr int32_t kDarkestSearchSteps = 10;

// The lightness the boundary's slices start from: the neutral black point's, or for CMYK the
// darkest colour within the ink limits where that lies lower. A full colour ink over full black
// (100/100/0/100) prints darker than the darkest neutral; slices that began at the black would
// leave such colours no slice to be found in, and the tables would print them neutral.
double DarkestPrintableLightness(ColorTagData* d, const float* p, float bp) {
    if (TruncatedParameter(p[e::kSeparationMode]) != kSeparationCmyk) return bp;
    kroobject* model = &d->forwardModel;
    double darkest = bp;
    constexpr int32_t n = kDarkestSearchSteps + 1;
    for (int32_t i = 0; i < n * n * n * n; ++i) {
        float inks[4];
        float sum = 0.0f;
        int32_t index = i;
        for (int32_t c = 0; c < 4; ++c, index /= n) {
            const float t = float(index % n) / float(kDarkestSearchSteps);
            inks[c] = p[e::kInkMinima + c] + t * (p[e::kInkMaxima + c] - p[e::kInkMinima + c]);
            sum += inks[c];
        }
        if (sum > p[e::kMaxTotalInk] || sum < p[e::kMinTotalInk]) continue;
        float lab[3] = {};
        ModelColour(model, inks, lab, d->owner->context);
        if (std::isfinite(lab[0]) && lab[0] < darkest) darkest = lab[0];
    }
    return darkest;
}

// Step 10: the model's own boundary, or one derived from it by the shrink factor.
void BuildTagBoundary(ColorTagData* d, float* p, float bp, float wp) {
    kroobject* owner = d->owner;
    LibraryContext* context = owner->context;
    std::array<float, kBoundaryLevels + 16> levels{};
    const double lowest = DarkestPrintableLightness(d, p, bp);
    const double step = (double(wp) - lowest) / -100.0;
    for (int32_t i = 0; i < kBoundaryLevels; ++i)
        levels[size_t(i)] = float(lowest - i * step);
    const float shrink = p[e::kGamutShrink];
    ReleaseObject(&d->reserved, context);
    const auto slice = [&](kroobject* into) {
        BuildModelGamutBoundary(owner, &d->forwardModel, kBoundaryLevels, levels.data(),
                                &p[e::kInkMinima], &p[e::kInkMaxima], p[e::kMinTotalInk],
                                p[e::kMaxTotalInk], into, 1, 1);
    };
    if (shrink > kOwnBoundaryShrink) {
        slice(&d->reserved);
        StepProgress(context);
        return;
    }
    kroobject own{};
    RunWithCleanup(
        context,
        [&] {
            slice(&own);
            StepProgress(context);
            BuildDeviceGamutBoundary(&d->forwardModel, &own, &d->reserved, bp, wp, shrink,
                                     &p[e::kDeviceBoundaryParameters]);
            StepProgress(context);
        },
        [&] { ReleaseObject(&own, context); });
    ReleaseObject(&own, context);
}

} // namespace

void GenerateOutputProfileTables(ColorTagData* d) {
    kroobject* owner = d->owner;
    LibraryContext* context = owner->context;
    RunWithCleanup(
        context,
        [&] {
            SetContextErrorCode(context, 0);
            float* p = PrepareParameters(d);
            const bool analytical = TruncatedParameter(p[e::kSeparationMethod]) == 1;
            ProgressPhase phase;
            BeginProgress(&phase, OutputTableSteps(p), context);
            if (TruncatedParameter(p[e::kMeasuredAdjustMode]) >= kProbeMode) ProbeModel(d, p);
            GreyBalanceAnchors anchors;
            BuildForwardModelFromMeasurements(d, 0, &anchors);
            StepProgress(context);
            SeparateColorLists(owner, &d->forwardModel, p);
            StepProgress(context);
            const float bp = p[e::kBlackPointL];
            const float wp = p[e::kWhitePointL];
            analytical ? BuildOutputDeviceTables(d) : BuildDeviceToLabTable(d);
            StepProgress(context);
            BuildTagBoundary(d, p, bp, wp);
            // The boundary is final from here: every table below searches it thousands of
            // times, through its prepared form.
            const PreparedBoundarySearch search(&d->reserved);
            analytical ? BuildOutputPcsTables(d) : BuildLabGridTables(d);
            StepProgress(context);
            if (analytical) {
                BuildGamutMappedTables(d);
                StepProgress(context);
                BuildDeviceToLabCubes(d);
                StepProgress(context);
            } else {
                FinishUnspecifiedTablesA(d);
                FinishUnspecifiedTablesB(d);
                BuildColorimetricVariants(d, anchors);
            }
            analytical ? BuildSeparationTablesAnalytical(d) : BuildSeparationTables(d);
            // The perceptual and saturation variants aim at what the separated grid prints.
            if (!analytical) BuildRenderingVariants(d);
            StepProgress(context);
            EndProgress(&phase, context);
        },
        [&] { context->progressStack = nullptr; });
}

int32_t OutputTableSteps(const float* p) {
    const bool analytical = TruncatedParameter(p[e::kSeparationMethod]) == 1;
    const bool derived = !(p[e::kGamutShrink] > kOwnBoundaryShrink);
    return (analytical ? kAnalyticalMethodSteps : kUnspecifiedMethodSteps) + (derived ? 1 : 0);
}

void SeparateColorLists(kroobject* owner, kroobject* model, float* p) {
    LibraryContext* context = owner->context;
    if (p == nullptr) RaiseError(kKroErrorBadArgument, context);
    ProgressPhase phase;
    BeginProgress(&phase, kColorListSteps, context);
    const int32_t mode = TruncatedParameter(p[e::kSeparationMode]);
    if (mode >= 0 && mode <= kHighestSeparationMode) {
        const Corners& corners = mode == kSeparationRgb ? kRgbCorners : kSubtractiveCorners;
        for (size_t k = 0; k < corners.size(); ++k) {
            float lab[3] = {};
            ModelColour(model, corners[k].data(), lab, context);
            double chroma = 0, hue = 0;
            LabToLch(lab[1], lab[2], &chroma, &hue);
            p[e::kPrimaryHues + int32_t(k)] = float(hue);
        }
    }
    StepProgress(context);
    for (int32_t block : e::kTableBlocks)
        for (int32_t k = 0; k < 6; ++k)
            p[block + e::kBlockHueOffsets + k] += p[e::kPrimaryHues + k];
    float black = 0, white = 0;
    float* inks = &p[e::kBlackPointInks];
    const float* lowest = &p[e::kInkMinima];
    const float* highest = &p[e::kInkMaxima];
    if (mode == kSeparationCmyk)
        FindSeparationBlackPointCmyk(owner, model, lowest, highest, p[e::kMaxTotalInk], inks,
                                     &black, &white,
                                     UsesCubeSolver({p, kSeparationParameterRows}) ? 1 : 0);
    else if (mode == kSeparationCmy || mode == kSeparationCmykWithoutBlack)
        FindSeparationBlackPoint(owner, model, lowest, highest, p[e::kMaxTotalInk], inks, &black,
                                 &white);
    else if (mode == kSeparationRgb)
        FindSeparationBlackPointRgb(owner, model, p[e::kMinTotalInk], inks, &black, &white);
    else
        RaiseError(kKroErrorBadArgument, context);
    StepProgress(context);
    p[e::kBlackPointL] = black;
    p[e::kWhitePointL] = white;
    // Black and white must differ for the black targets to have a range to follow.
    if (!(white > 0.0f)) RaiseError(kKroErrorOutOfRange, context);
    for (int32_t block : e::kTableBlocks) {
        float& x = p[block + e::kBlockBlackTarget];
        const double ratio = double(black) / white;
        if (x <= 100.0f) {
            x = float(x * ratio);
        } else {
            const double r = 100.0 * ratio;
            x = float(r + (x - 100.0) * (white - r) / 100.0);
        }
    }
    StepProgress(context);
    EndProgress(&phase, context);
}

void FinishUnspecifiedTablesA(ColorTagData*) {}
void FinishUnspecifiedTablesB(ColorTagData*) {}

} // namespace kro
