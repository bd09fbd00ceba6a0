// The device set-up of scanner and camera tags: a polynomial from the setup file fitted to the
// measurements, sampled on the setup file's device grid, corrected near the blue corner and
// taken to Lab (scanners) or Luv (cameras); transparencies through a gamma of their own.
#include <algorithm>
#include <cmath>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/storage/color_info.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profilegen/devices/scanner_profile.h"
#include "kro311/profilegen/layouts/measurement_tables.h"
#include "kro311/profilegen/setup/setup_file.h"
#include "kro311/profilegen/table_sides.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/it8/it8_reader.h"
#include "kro311/transform/pointops/point_ops.h"

namespace kro {

namespace {

// The patch whose luminance against the white gives a transparency's gamma (the 103rd).
constexpr int32_t kGammaPatch = 102;
// Powers of bases below this are 0.
constexpr double kSmallestBase = 0.0001;
// 127.5 x sqrt(2): the chroma of the corner of the a, b square.
constexpr double kLargestChroma = 180.312229;
constexpr int32_t kScannerSteps = 10;
constexpr int32_t kCameraSteps = 7;
constexpr float kUnitSideMaxima[4] = {1, 1, 1, 1};
// The device grid's last index value: full drive.
constexpr float kGridFullDrive = 255;

double PowerOfBaseOrZero(double base, double exponent) {
    return base < kSmallestBase ? 0.0 : std::pow(base, exponent);
}

// A table side as an array descriptor over its channel arrays.
struct SideArrays {
    void* pointers[kTableMaxChannels];
    ArrayDescriptor descriptor{};
    SideArrays(float* const* arrays, int32_t channels, int32_t samples, float* minima,
               float* maxima) {
        for (int32_t c = 0; c < kTableMaxChannels; ++c)
            pointers[c] = c < channels ? arrays[c] : nullptr;
        descriptor.channels = channels;
        descriptor.samples = samples;
        descriptor.stride = 1;
        descriptor.sampleType = 0;
        descriptor.minima = minima;
        descriptor.maxima = maxima;
        descriptor.channelPointers = pointers;
    }
};

void PolynomAt(kroobject* polynom, double r, double g, double b, float out[4]) {
    float* outputs[kPolynomMaxOutputs] = {&out[0], &out[1], &out[2], &out[3]};
    EvaluatePolynom(*PolynomDataOf(polynom), r, g, b, 0, outputs);
}

// The locked float Table in the handle; an empty handle or another object raises through the
// context given (an empty handle has none of its own).
TableData* HeldTable(kroobject* table, LibraryContext* context) {
    auto* t = static_cast<TableData*>(table->lockedData);
    if (table->typeId != kTableTypeId || t == nullptr || TableIsPacked(table->flags))
        RaiseError(kKroErrorBadArgument, context);
    return t;
}

Table4dData* HeldGrid(kroobject* grid, LibraryContext* context) {
    auto* g = static_cast<Table4dData*>(grid->lockedData);
    if (grid->typeId != kTable4dTypeId || g == nullptr || grid->flags != kTable4dFloat)
        RaiseError(kKroErrorBadArgument, context);
    return g;
}

// Every output v of the grid becomes v^exponent, 0 for v below `floor`.
void PowerOfGridOutputs(kroobject* grid, double exponent, double floor = kSmallestBase) {
    Table4dData* g = HeldGrid(grid, grid->context);
    for (int32_t c = 0; c < std::min(g->responseDimension, 3); ++c)
        for (int32_t n = 0; n < g->arrayLength; ++n) {
            const double v = g->dataArrays[c][n];
            g->dataArrays[c][n] = v < floor ? 0.0f : float(std::pow(v, exponent));
        }
}

struct SetupPlan {
    bool camera;
    bool transparent;
    uint32_t deviceSpace;
    uint32_t pcs;
};

// Steps 3 to 5: the work table (device in, colorimetry out, both on 0..1) and the polynomial
// fitted to it; the gamma of a transparency.
void FitWorkTable(kroobject* tag, kroobject* work, const SetupPlan& plan, float* gamma) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    TableData* t = HeldTable(work, context);
    t->arraylength = std::min(t->arraylength, kScannerTargetPatches);
    RescaleStimulusMaxima(work, kUnitSideMaxima);
    RescaleResponseMaxima(work, kUnitSideMaxima);
    SwapTableSides(work);
    t = HeldTable(work, context);
    d->tagInfo = &t->info;
    StepProgress(context);
    if (plan.transparent) {
        *gamma = TransparencyGamma(work);
        for (int32_t c = 0; c < t->responseDimension; ++c)
            for (int32_t i = 0; i < t->arraylength; ++i)
                t->responseArrays[c][i] =
                    float(PowerOfBaseOrZero(t->responseArrays[c][i], 1.0 / *gamma));
    }
    if (!plan.camera) StepProgress(context);
    SetupEntryFilter filter;
    filter.infoCode =
        plan.transparent ? setup_entry::kTransparentPolynom : setup_entry::kReflectivePolynom;
    filter.stimulusClass = plan.camera ? device_class::kCamera : device_class::kScanner;
    filter.stimulusSpace = plan.deviceSpace;
    filter.floatEntries = true;
    ReleaseObject(&d->forwardModel, context);
    LoadSetupFileEntry(tag, &d->forwardModel, filter);
    FitPolynomToTable(work, &d->forwardModel);
    StepProgress(context);
}

// Steps 6 to 11: the polynomial normalised and described, sampled on the device grid, and the
// grid taken to the connection space.
void SampleDeviceGrid(kroobject* tag, const TableData& work, const SetupPlan& plan, float gamma) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    kroobject* polynom = &d->forwardModel;
    float white[4] = {};
    PolynomAt(polynom, 1, 1, 1, white);
    const bool photographic = d->renderStyle == kPhotoGraphicStyle;
    if (photographic && !plan.transparent) {
        if (!(white[1] > 0)) RaiseError(kKroErrorSingularMatrix, context);
        ScalePolynom(polynom, 1.0f / white[1]);
    }
    PolynomData* p = PolynomDataOf(polynom);
    p->info = work.info;
    p->info.infoCode = 2;
    d->tagInfo = &p->info;
    StepProgress(context);
    SetupEntryFilter filter;
    filter.infoCode =
        plan.transparent ? setup_entry::kTransparentGrid : setup_entry::kReflectiveGrid;
    filter.floatEntries = true;
    kroobject* grid = &d->signal2Pcs.grid;
    ReleaseObject(grid, context);
    LoadSetupFileEntry(tag, grid, filter);
    HeldGrid(grid, context);
    StepProgress(context);
    SamplePolynomToGrid(polynom, grid);
    StepProgress(context);
    if (plan.transparent) {
        PowerOfGridOutputs(grid, gamma);
        StepProgress(context);
    }
    float blue[4] = {};
    PolynomAt(polynom, 0, 0, 1, blue);
    if (blue[1] < 0) ApplyPointFunctionPtrToTable4d(grid, CorrectBlueCorner, blue);
    // A fitted colour below 0 (a black a little past the origin) has no colorimetric meaning,
    // and its Lab would run far off the neutral axis.
    PowerOfGridOutputs(grid, 1.0, 0.0);
    StepProgress(context);
    Table4dData* g = HeldGrid(grid, context);
    g->info = *d->tagInfo;
    ConvertResponseColorSpace(grid, plan.pcs);
    g = HeldGrid(grid, context);
    g->info.infoCode = 2;
    d->tagInfo = &g->info;
    StepProgress(context);
    if (plan.transparent && photographic) {
        float lifted[5] = {};
        EvaluateTable4dPoint(grid, kGridFullDrive, kGridFullDrive, kGridFullDrive, 0, &lifted[0],
                             &lifted[1], &lifted[2], &lifted[3], &lifted[4]);
        ApplyPointFunctionPtrToTable4d(grid, LiftTransparencyWhite, lifted);
        StepProgress(context);
    }
}

void FinishInputSetup(kroobject* tag, bool camera) {
    ColorTagData* d = ColorTagDataOf(tag);
    std::fill(d->blackPoint, d->blackPoint + 3, 0.0f);
    float white[4] = {1, 1, 1, 0};
    if (d->forwardModel.typeId == kPolynomTypeId && d->forwardModel.lockedData != nullptr)
        PolynomAt(&d->forwardModel, 1, 1, 1, white);
    std::copy(white, white + 3, d->whitePoint);
    if (!camera) {
        tag->get = ScannerTagGetAttributes;
        tag->set = ScannerTagSetAttributes;
    }
}

// Whether the first measurement is one the builders make: a float Table of the three
// colorimetric values in and at least three device values out. A tag read with anything else
// there (or nothing) has nothing to fit and is left as it was read.
bool HoldsDeviceMeasurements(const kroobject& table) {
    const auto* t = static_cast<const TableData*>(table.lockedData);
    return table.typeId == kTableTypeId && t != nullptr && !TableIsPacked(table.flags) &&
           t->stimulusDimension == 3 && t->responseDimension >= 3 && t->arraylength > 0;
}

void BuildInputSetup(kroobject* tag, bool camera) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    if (d->signal2Pcs.space == 0 && HoldsDeviceMeasurements(d->measurements[0])) {
        const SetupPlan plan{camera, !camera && d->mode == kTransparentCode,
                             d->signalSpace != 0 ? d->signalSpace : color_space::kRGB,
                             camera ? color_space::kLuv : color_space::kLab};
        kroobject work{};
        ProgressPhase phase;
        BeginProgress(&phase, camera ? kCameraSteps : kScannerSteps + (plan.transparent ? 1 : 0),
                      context);
        RunWithCleanup(
            context,
            [&] {
                CopyObject(&d->measurements[0], &work);
                float gamma = 1;
                FitWorkTable(tag, &work, plan, &gamma);
                SampleDeviceGrid(tag, *HeldTable(&work, context), plan, gamma);
                d->signal2Pcs.space = plan.pcs;
                if (!camera) d->pcsSpace = color_space::kLab;
                CopyFieldText(HeldTable(&d->measurements[0], context)->info.objectVersion,
                              kColorInfoVersionSize, kLibraryObjectVersion);
            },
            [&] {
                ReleaseObject(&work, context);
                context->progressStack = nullptr;
                if (ContextErrorCode(context) == kKroErrorReadPastEnd)
                    SetContextErrorCode(context, kKroErrorSamplingData);
            });
        ReleaseObject(&work, context);
        EndProgress(&phase, context);
    }
    FinishInputSetup(tag, camera);
}

} // namespace

void BuildScannerSetup(kroobject* tag) {
    BuildInputSetup(tag, false);
}

void BuildCameraSetup(kroobject* tag) {
    BuildInputSetup(tag, true);
}

void FitPolynomToTable(kroobject* table, kroobject* polynom) {
    TableData* t = HeldTable(table, polynom->context);
    if (polynom->typeId != kPolynomTypeId || polynom->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, polynom->context);
    SideArrays stimuli(t->stimulusArrays, t->stimulusDimension, t->arraylength, t->stimulusMinima,
                       t->stimulusMaxima);
    SideArrays responses(t->responseArrays, t->responseDimension, t->arraylength, t->responseMinima,
                         t->responseMaxima);
    FitPolynom(polynom, &stimuli.descriptor, &responses.descriptor, nullptr);
}

void CheckScanLimits(kroobject* scan, kroobject* lower, kroobject* upper) {
    LibraryContext* context = scan->context;
    const TableData* s = HeldTable(scan, context);
    const TableData* lo = HeldTable(lower, context);
    const TableData* hi = HeldTable(upper, context);
    for (const TableData* limit : {lo, hi})
        if (limit->stimulusDimension != s->stimulusDimension ||
            limit->responseDimension != s->responseDimension ||
            limit->arraylength != s->arraylength)
            RaiseError(kKroErrorBadArgument, context);
    for (int32_t c = 0; c < s->responseDimension; ++c)
        for (int32_t i = 0; i < s->arraylength; ++i) {
            const float v = s->responseArrays[c][i];
            if (v < lo->responseArrays[c][i] || v > hi->responseArrays[c][i])
                RaiseError(kKroErrorOutOfRange, context);
        }
}

float TransparencyGamma(kroobject* table) {
    LibraryContext* context = table->context;
    const TableData* t = HeldTable(table, context);
    if (t->responseDimension < 2 || t->arraylength <= kGammaPatch)
        RaiseError(kKroErrorBadArgument, context);
    const float* y = t->responseArrays[1];
    const float largest = *std::max_element(y, y + t->arraylength);
    const float patch = y[kGammaPatch];
    // ln(0) has no gamma and the white itself gives a gamma of 0.
    if (!(patch > 0) || !(patch < largest)) RaiseError(kKroErrorBadArgument, context);
    return float(-std::log(double(patch) / double(largest)));
}

void CorrectBlueCorner(float x, float y, float z, float, float* ox, float* oy, float* oz, float*,
                       void* blue) {
    const auto* b = static_cast<const float*>(blue);
    const float d = float(std::sqrt(((b[2] - z) * (b[2] - z) + (b[0] - x) * (b[0] - x)) /
                                    (b[2] * b[2] + b[0] * b[0])));
    const float k = d >= 1 ? 0.0f : (d - 1) * b[1];
    const float y1 = (k + y) / (k + 1);
    const float gamma = ((k + 1) - y1 * k) * (k + 1);
    *ox = float(PowerOfBaseOrZero((k + x) / (k + 1), gamma));
    *oy = float(PowerOfBaseOrZero(y1, gamma));
    *oz = float(PowerOfBaseOrZero((k + z) / (k + 1), gamma));
}

void LiftTransparencyWhite(float l, float a, float b, float, float* ol, float* oa, float* ob,
                           float*, void* white) {
    const auto* w = static_cast<const float*>(white);
    *oa = a;
    *ob = b;
    // A white without lightness lifts nothing.
    if (!(w[0] > 0)) {
        *ol = l;
        return;
    }
    const double r = l < w[0] ? double(l) / w[0] : 1.0;
    const double chroma = std::hypot(a - w[1] * r, b - w[2] * r) / kLargestChroma;
    const double c = PowerOfBaseOrZero(chroma, r);
    const double l2 = (1 - c) * w[0] + 100 * c;
    const double r2 = l / l2;
    const double e = ((5 + 11 * r2) * l2 / 7 - 100 * r2) * l2 * 0.0001;
    *ol = float(r2 < kSmallestBase ? 0.0 : 100 * std::pow(r2, e));
}

} // namespace kro
