// The HexaChrome build: per measurement pass the ink curves, the polynomial and its forward
// table and the penalty separation of the Lab grid; the passes joined into the tag's signed
// tables.
#include "kro311/profilegen/printer/polynom/hexachrome_separation.h"

#include <algorithm>
#include <array>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/gamut/separation/penalty_drivers.h"
#include "kro311/gamut/separation/penalty_problem.h"
#include "kro311/objects/arrays/object_arrays.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_utilities.h"
#include "kro311/profilegen/held_object.h"
#include "kro311/profilegen/layouts/measurement_tables.h"
#include "kro311/profilegen/printer/polynom/ink_linearisation.h"
#include "kro311/profilegen/printer/polynom/penalty_separation.h"
#include "kro311/profilegen/printer/printer_setup.h"
#include "kro311/profilegen/printer/printer_table_builder.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "kro311/transform/pointops/parameter_point_functions.h"
#include "kro311/transform/pointops/point_ops.h"

namespace kro {

namespace {

// One step per StepProgress call in BuildPasses: 3 linearised passes, 1 joined curves, 2 for each
// pass's polynomial and forward table (6), 1 model copy, 1 joined forward table, 1 separation
// grid, 3 separations, 1 joined separations and 1 ranges make 18. A step added or dropped there
// needs this count changed with it.
constexpr int32_t kHexaChromeBuildSteps = 18;
constexpr float kPassUnitMaxima[4] = {1, 1, 1, 1};
// The XYZ responses keep their fourth channel's range.
constexpr float kPassXyzMaxima[4] = {1, 1, 1, 0};
constexpr float kSignedMaxima[4] = {100, 100, 100, 100};
// Only the two channels that carry a replacing ink go below zero; yellow and black stay on 0..100.
constexpr float kSignedMinima[4] = {-100, -100, 0, 0};
constexpr int32_t kSignedInkChannels = 2;
constexpr uint32_t kJoinedForwardInfoCode = 3;
constexpr int32_t kJoinedForwardOutputs = 3;
constexpr int32_t kSeparationGridValues = 5;
// Outputs 0 to 3 of a pass's grid are its inks, and output 4 is the search's distance that the row
// choice compares.
constexpr int32_t kSeparationDistanceValue = 4;
// Four ink variables along monotone rows; the ink-sum argument is not read without the limit
// flag.
constexpr uint32_t kPassSearchFlags = kPenaltyMonotoneRows;
constexpr double kPassInkSum = 400.0;

// One pass's temporaries, each made from those before it: the measurements give the curves, the
// linearised measurements the polynomial, that the forward table, and the forward table with the
// problem the separation grid. All three passes stay alive together, because the joins read them
// side by side and passes 1 and 2 read pass 0's polynomial.
struct PassObjects {
    explicit PassObjects(LibraryContext* context)
        : work(context), curves(context), polynom(context), forward(context), grid(context),
          problem(context) {}
    HeldObject work, curves, polynom, forward, grid, problem;
};

// The pass's measurements on 0..1 device values and XYZ scaled to 1.
void PreparePassWork(ColorTagData* d, int32_t pass, kroobject* work) {
    // The work is done on a copy, so the tag's own measurements keep their scale and colour space.
    // The type is checked before anything reads the object as a Table.
    kroobject* measured = &d->measurements[pass];
    if (measured->typeId != kTableTypeId) RaiseError(kKroErrorBadArgument, d->owner->context);
    CopyObject(measured, work);
    RescaleStimulusMaxima(work, kPassUnitMaxima);
    // A table filled from a layout holds Lab: its colours are measured as XYZ all the same.
    if (TableDataOf(work)->info.responseCodes[kColorInfoSpaceCode] == color_space::kXYZ)
        RescaleResponseMaxima(work, kPassXyzMaxima);
    else
        ConvertResponseColorSpace(work, color_space::kXYZ);
}

// Leaves two results in `p`: the pass's curves, and its measurements with those curves applied to
// the device side, which the polynomial is later made from.
void LineariseInks(ColorTagData* d, int32_t pass, PassObjects& p) {
    PreparePassWork(d, pass, &p.work.object);
    CreateIdentityDeviceCurves(d, &p.curves.object);
    // The measures are channel numbers into X, Y, Z, so they hold only after PreparePassWork has
    // brought the responses to XYZ. In pass 1 the first ink is orange and is judged by Z (2),
    // where cyan is judged by X (0).
    BuildInkLinearisationCurves(d, &p.work.object, &p.curves.object, kHexaChromeInkMeasures[pass]);
    ApplyTableToTable(&p.curves.object, &p.work.object, kDeviceSide, kLinearInterpolation, 0);
}

void SeparatePass(ColorTagData* d, PassObjects& p) {
    // Black is one of the four searched inks here: without the two-stage form the search does not
    // call the black callback it is handed.
    SetupPenaltySeparation(&p.forward.object, &p.problem.object, SolveBlackForLightness, nullptr,
                           kPassSearchFlags, kPassInkSum);
    // Each pass fills its own copy of the Lab grid. The tag's grid has to stay as it was built
    // until the last pass has copied it; only the join replaces it.
    CopyObject(&d->pcs2Signal.grid, &p.grid.object);
    ApplyPointFunction0ToTable4d(&p.grid.object, PointRemapHueSector);
    SeparateRowsByPenalty(&p.forward.object, &p.grid.object, &p.problem.object);
}

void BuildPasses(kroobject* tag, PassObjects (&passes)[kHexaChromePasses]) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    d->pcs2Signal.space = d->signal2Pcs.space = color_space::kLab;
    for (int32_t k = 0; k < kHexaChromePasses; ++k) {
        LineariseInks(d, k, passes[k]);
        StepProgress(context);
    }
    kroobject* const curves[kHexaChromePasses] = {
        &passes[0].curves.object, &passes[1].curves.object, &passes[2].curves.object};
    // The join rescales the pass curves to 0..100 in place, so it has to follow the loop above,
    // which applies them to measurements on 0..1.
    CombineHexaChromeCurves(curves, &d->signal2Pcs.inputCurves);
    StepProgress(context);
    // Pass 0 has to come first, since its finished polynomial is handed to the other two.
    for (int32_t k = 0; k < kHexaChromePasses; ++k) {
        PassObjects& p = passes[k];
        // Passes 1 and 2 start from pass 0's terms without the ink they replace.
        CreatePrinterPolynom(d, &p.work.object, k == 0 ? nullptr : &passes[0].polynom.object, k,
                             &p.polynom.object);
        StepProgress(context);
        BuildPolynomForwardTable(d, &p.polynom.object, &p.forward.object);
        StepProgress(context);
    }
    // The tag's model is pass 0's alone, so it describes cyan, magenta, yellow and black and knows
    // nothing of orange or green. It is a copy, because the passes' objects do not outlive the
    // build.
    ReleaseObject(&d->forwardModel, context);
    CopyObject(&passes[0].polynom.object, &d->forwardModel);
    StepProgress(context);
    kroobject* const forward[kHexaChromePasses] = {
        &passes[0].forward.object, &passes[1].forward.object, &passes[2].forward.object};
    CombineHexaChromeForward(tag, forward, &d->signal2Pcs.grid);
    StepProgress(context);
    // Written as a negated comparison, the test below refuses equal values and NaN as well as a
    // black lighter than the white.
    float black = 0, white = 0;
    GetForwardTableBlackWhite(d, &black, &white);
    // The lightness mappings divide by the range between the two.
    if (!(black < white)) RaiseError(kKroErrorBadArgument, context);
    // Has to come before the separations, which start from copies of the tag's Lab grid.
    BuildPolynomSeparationGrid(d, kRegularQuality, black, white);
    StepProgress(context);
    for (PassObjects& p : passes) {
        SeparatePass(d, p);
        StepProgress(context);
    }
    kroobject* const grids[kHexaChromePasses] = {&passes[0].grid.object, &passes[1].grid.object,
                                                 &passes[2].grid.object};
    CombineHexaChromeSeparations(d, grids);
    StepProgress(context);
    SetDefaultRanges(&d->pcs2Signal.grid);
    StepProgress(context);
    // The mapping changes only the joined forward table and comes last, so the separations have
    // searched the passes' unmapped tables, and the black and white it is given were taken before
    // it.
    if (d->renderStyle == kPhotoGraphicStyle)
        ApplyPointFunction2ToTable4d(&d->signal2Pcs.grid, PointMapLightnessRange, black, white);
}

// Shared by the joined curves, which lead from signed inks to signed inks, and the joined forward
// table, which leads to Lab; only the response space differs.
void StampCodes(ColorInfo& info, uint32_t responseSpace) {
    info.stimulusCodes[kColorInfoClassCode] = device_class::kPrinter;
    info.stimulusCodes[kColorInfoSpaceCode] = color_space::kHexaChrome;
    info.responseCodes[kColorInfoClassCode] = device_class::kSystem;
    info.responseCodes[kColorInfoSpaceCode] = responseSpace;
}

// One signed channel's array: the upper half from pass 0's odd entries (the last keeps pass
// 0's last), the lower half the replacing pass's odd entries negated, full ink at entry 0.
void JoinSignedArray(const float* pass0, const float* replacing, float* out, int32_t n) {
    // With 256 entries h is 128: out[128] takes pass0[1] and out[254] pass0[253], while out[127]
    // takes -replacing[1] and out[0] -replacing[255]. On the 0..100 scale the middle entries are
    // about -0.39 and 0.39, so zero falls between two entries and is none itself. The length must
    // be even: an odd one would leave the entry before the last unwritten.
    const int32_t h = n / 2;
    for (int32_t j = 0; j + 1 < h; ++j)
        out[h + j] = pass0[2 * j + 1];
    out[n - 1] = pass0[n - 1];
    for (int32_t j = 0; j < h; ++j)
        out[h - 1 - j] = -replacing[2 * j + 1];
}

// The joined table's axis: the replacing pass's index values negated from the last down to the
// second, then pass 0's.
std::vector<int32_t> SignedAxis(const Table4dData& pass0, const Table4dData& replacing,
                                int32_t axis) {
    // Index values 0, 5, 10 in both passes give -10, -5, 0, 5, 10, so n nodes become 2n - 1. The
    // replacing pass's first node is left out because pass 0 already supplies the node where
    // neither ink prints.
    const int32_t n = pass0.stimuliNumbers[axis];
    std::vector<int32_t> values;
    for (int32_t i = n - 1; i >= 1; --i)
        values.push_back(-replacing.indexArrays[axis][i]);
    values.insert(values.end(), pass0.indexArrays[axis], pass0.indexArrays[axis] + n);
    return values;
}

} // namespace

HexaChromeChoice ChooseHexaChromeInks(double e0, double e1, double e2, double cyan,
                                      double magenta) {
    // Orange is tried first and wins even where green would gain more: distances 5, 3.5 and 1 give
    // orange. With 5 and 4.4 the gain of 0.6 is enough only if the row uses less than 1 percent
    // cyan. The comparisons are strict, so a gain of exactly 1 is not a clear one, and a NaN
    // distance for both replacing passes leaves cyan.
    if (e1 < e0 - kHexaChromeClearGain ||
        (e1 < e0 - kHexaChromeSmallGain && cyan < kHexaChromeLittleInk))
        return HexaChromeChoice::Orange;
    if (e2 < e0 - kHexaChromeClearGain ||
        (e2 < e0 - kHexaChromeSmallGain && magenta < kHexaChromeLittleInk))
        return HexaChromeChoice::Green;
    return HexaChromeChoice::Cyan;
}

void BuildPenaltySeparationTables(kroobject* tag) {
    LibraryContext* context = tag->context;
    ProgressPhase phase;
    RunWithCleanup(
        context,
        [&] {
            // Cleared first, so that the code tested in the cleanup comes from this build and not
            // from an earlier call.
            SetContextErrorCode(context, 0);
            BeginProgress(&phase, kHexaChromeBuildSteps, context);
            PassObjects passes[kHexaChromePasses] = {PassObjects(context), PassObjects(context),
                                                     PassObjects(context)};
            BuildPasses(tag, passes);
            EndProgress(&phase, context);
        },
        [&] {
            // A raise skips EndProgress, and the stack must not keep pointing at `phase`, which
            // lives only as long as this function.
            context->progressStack = nullptr;
            if (ContextErrorCode(context) == kKroErrorReadPastEnd)
                SetContextErrorCode(context, kKroErrorSamplingData);
        });
}

void CombineHexaChromeCurves(kroobject* const (&curves)[kHexaChromePasses], kroobject* out) {
    LibraryContext* context = curves[0]->context;
    // All three curves are checked before the first is rescaled, so a refusal leaves them and
    // `out` unchanged.
    for (kroobject* c : curves) {
        const TableData& t = RequireLockedFloatTable(c, context);
        if (t.stimulusDimension != 4 || t.responseDimension != 4 ||
            t.arraylength != kInkCurveEntries)
            RaiseError(kKroErrorBadArgument, context);
    }
    // This changes the caller's curves, which are on 0..100 afterwards.
    for (kroobject* c : curves) {
        RescaleStimulusMaxima(c, kSignedMaxima);
        RescaleResponseMaxima(c, kSignedMaxima);
    }
    ReleaseObject(out, context);
    // The copy supplies the shape and the yellow and black curves, which stay pass 0's; the yellow
    // and black curves of passes 1 and 2 do not enter the joined table. As `out` is released
    // first, it must not be one of the inputs.
    CopyObject(curves[0], out);
    TableData& joined = *TableDataOf(out);
    std::copy(kSignedMinima, kSignedMinima + 4, joined.stimulusMinima);
    std::copy(kSignedMinima, kSignedMinima + 4, joined.responseMinima);
    std::copy(kSignedMaxima, kSignedMaxima + 4, joined.stimulusMaxima);
    std::copy(kSignedMaxima, kSignedMaxima + 4, joined.responseMaxima);
    const TableData& pass0 = *TableDataOf(curves[0]);
    // Channel c is joined with pass c + 1: cyan's with the orange pass, magenta's with the green
    // pass.
    for (int32_t c = 0; c < kSignedInkChannels; ++c) {
        const TableData& replacing = *TableDataOf(curves[c + 1]);
        JoinSignedArray(pass0.stimulusArrays[c], replacing.stimulusArrays[c],
                        joined.stimulusArrays[c], kInkCurveEntries);
        JoinSignedArray(pass0.responseArrays[c], replacing.responseArrays[c],
                        joined.responseArrays[c], kInkCurveEntries);
    }
    StampCodes(joined.info, color_space::kHexaChrome);
}

void CombineHexaChromeForward(kroobject* tag, kroobject* const (&forward)[kHexaChromePasses],
                              kroobject* out) {
    LibraryContext* context = tag->context;
    std::array<const Table4dData*, kHexaChromePasses> f{};
    for (int32_t k = 0; k < kHexaChromePasses; ++k) {
        RequireFloatTable4d(forward[k]);
        f[size_t(k)] = Table4dDataOf(forward[k]);
    }
    for (const Table4dData* t : f)
        if (t->stimulusDimension != 4 || t->responseDimension < kJoinedForwardOutputs ||
            !std::equal(t->stimuliNumbers, t->stimuliNumbers + 4, f[0]->stimuliNumbers))
            RaiseError(kKroErrorBadArgument, context);
    const Table4dData& pass0 = *f[0];
    const std::vector<int32_t> first = SignedAxis(pass0, *f[1], 0);
    const std::vector<int32_t> second = SignedAxis(pass0, *f[2], 1);
    const float minima[kJoinedForwardOutputs] = {0, 0, 0};
    const float maxima[kJoinedForwardOutputs] = {100, 100, 100};
    // The shape only points at the axis vectors and the ranges, so these have to live until
    // CreatePrinterGrid returns.
    PrinterGridShape shape;
    shape.inputs = 4;
    shape.indexValues[0] = first.data();
    shape.indexValues[1] = second.data();
    shape.indexValues[2] = pass0.indexArrays[2];
    shape.indexValues[3] = pass0.indexArrays[3];
    shape.counts[0] = int32_t(first.size());
    shape.counts[1] = int32_t(second.size());
    shape.counts[2] = pass0.stimuliNumbers[2];
    shape.counts[3] = pass0.stimuliNumbers[3];
    shape.outputs = kJoinedForwardOutputs;
    shape.minima = minima;
    shape.maxima = maxima;
    CreatePrinterGrid(tag, out, shape);
    Table4dData& joined = *Table4dDataOf(out);
    joined.info = pass0.info;
    joined.info.infoCode = kJoinedForwardInfoCode;
    StampCodes(joined.info, color_space::kLab);
    // The joined position of the node without ink. With 5 nodes per pass axis it is 4: position 1
    // reads node 3 of the replacing pass, position 6 node 2 of pass 0, and position 4 itself
    // counts as not negative and so reads node 0 of pass 0.
    const int32_t zero1 = pass0.stimuliNumbers[0] - 1, zero2 = pass0.stimuliNumbers[1] - 1;
    // Counts the joined nodes with the first axis running fastest, so the nesting of the loops
    // must match the grid's node order. The source node is looked up by its coordinates instead.
    int64_t node = 0;
    for (int32_t i4 = 0; i4 < shape.counts[3]; ++i4)
        for (int32_t i3 = 0; i3 < shape.counts[2]; ++i3)
            for (int32_t p2 = 0; p2 < shape.counts[1]; ++p2)
                for (int32_t p1 = 0; p1 < shape.counts[0]; ++p1, ++node) {
                    const bool negative1 = p1 < zero1, negative2 = p2 < zero2;
                    const int32_t at[4] = {negative1 ? zero1 - p1 : p1 - zero1,
                                           negative2 ? zero2 - p2 : p2 - zero2, i3, i4};
                    const int64_t from = Table4dNodeIndex(pass0, at);
                    for (int32_t o = 0; o < kJoinedForwardOutputs; ++o) {
                        // No pass prints orange and green together, so a node with both has no
                        // table of its own and takes the mean: L* 40 in pass 1 and 60 in pass 2
                        // give 50.
                        float v = f[0]->dataArrays[o][from];
                        if (negative1 && negative2)
                            v = (f[1]->dataArrays[o][from] + f[2]->dataArrays[o][from]) / 2;
                        else if (negative1)
                            v = f[1]->dataArrays[o][from];
                        else if (negative2)
                            v = f[2]->dataArrays[o][from];
                        joined.dataArrays[o][node] = v;
                    }
                }
    SetDefaultRanges(out);
}

void CombineHexaChromeSeparations(ColorTagData* d, kroobject* const (&grids)[kHexaChromePasses]) {
    LibraryContext* context = d->owner->context;
    std::array<const Table4dData*, kHexaChromePasses> sep{};
    for (int32_t k = 0; k < kHexaChromePasses; ++k) {
        RequireFloatTable4d(grids[k]);
        sep[size_t(k)] = Table4dDataOf(grids[k]);
    }
    const int32_t run = sep[0]->stimuliNumbers[0];
    for (const Table4dData* s : sep)
        if (s->responseDimension < kSeparationGridValues || s->arrayLength != sep[0]->arrayLength ||
            s->stimuliNumbers[0] != run)
            RaiseError(kKroErrorBadArgument, context);
    // A row must hold the deciding node, so at least 11 nodes are needed along lightness.
    if (run <= kHexaChromeDecidingNode) RaiseError(kKroErrorBadArgument, context);
    kroobject* out = &d->pcs2Signal.grid;
    ReleaseObject(out, context);
    // Starting from pass 0's result, rows that keep cyan and magenta need no further work. The
    // passes' grids must be separate objects from the tag's grid, which is released just before.
    CopyObject(grids[0], out);
    Table4dData& joined = *Table4dDataOf(out);
    // The first axis runs fastest, so each row is one unbroken stretch. With 17 nodes the rows
    // start at 0, 17, 34 and their deciding nodes are 10, 27, 44.
    for (int64_t r = 0; r + run <= joined.arrayLength; r += run) {
        const int64_t at = r + kHexaChromeDecidingNode;
        const HexaChromeChoice choice =
            ChooseHexaChromeInks(sep[0]->dataArrays[kSeparationDistanceValue][at],
                                 sep[1]->dataArrays[kSeparationDistanceValue][at],
                                 sep[2]->dataArrays[kSeparationDistanceValue][at],
                                 sep[0]->dataArrays[0][at], sep[0]->dataArrays[1][at]);
        if (choice == HexaChromeChoice::Cyan) continue;
        // The index names both the channel to negate and, plus one, the pass to read: orange is
        // channel 0 from pass 1, green channel 1 from pass 2.
        const int32_t replaced = choice == HexaChromeChoice::Orange ? 0 : 1;
        const Table4dData& from = *sep[size_t(replaced + 1)];
        // The whole row is taken over, the other inks and the distance included, because the pass
        // solved them together with its own ink; mixing passes would print another colour. An
        // orange of 35 percent is stored as -35 in the first channel. One choice for the row also
        // keeps a signed channel from changing ink partway along lightness.
        for (int64_t n = r; n < r + run; ++n)
            for (int32_t o = 0; o < kSeparationGridValues; ++o)
                joined.dataArrays[o][n] =
                    o == replaced ? -from.dataArrays[o][n] : from.dataArrays[o][n];
    }
    joined.info.responseCodes[kColorInfoSpaceCode] = color_space::kHexaChrome;
}

} // namespace kro
