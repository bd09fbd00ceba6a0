// The output table of a separation, its parameters, the desaturation step and the yellow pass.
#include "kro311/gamut/separation/separation_table.h"

#include <cmath>

#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/cubes/cube.h"
#include "kro311/gamut/mapping/mapping_primitives.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/tables/table.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {

namespace {

// The Lab grid's axes 0..2 (L*, a*, b*): a Cube's input-curve channels, the shaping curves'
// stimulus arrays.
constexpr int32_t kGridAxisA = 1;
constexpr int32_t kGridAxisB = 2;
// The yellow of the device primaries (red, yellow, green, cyan, blue, magenta).
constexpr int32_t kYellowOfThePrimaries = 1;
constexpr float kHalfTurn = 180.0f;

// Views a Table4d as nodes without copying: the pointers lead into the table's own arrays, so
// writes through At change the table itself. The step stays 1 and the cube pointer null, which
// later tells YellowPassAxesOf to look for the axes in the tag.
SeparationTable Table4dNodes(kroobject* table, int32_t count, LibraryContext* context) {
    const Table4dData* data = Table4dDataOf(table);
    if (data == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kSeparationNoData);
    if (Table4dKindOf(table->flags) != kTable4dFloat)
        RaiseError(kKroErrorBadArgument, context, Refusal::kSeparationNodeLayout);
    if (data->stimulusDimension < 3 || data->responseDimension < count)
        RaiseError(kKroErrorBadArgument, context, Refusal::kSeparationDimensions);
    SeparationTable nodes;
    int64_t product = 1;
    // Each side is checked before it is multiplied in, since two negative sides could otherwise
    // give a plausible product: -2 x -3 x 5 is 30.
    for (int32_t a = 0; a < 3; ++a) {
        nodes.sides[a] = data->stimuliNumbers[a];
        if (nodes.sides[a] < 1)
            RaiseError(kKroErrorBadArgument, context, Refusal::kSeparationEmptySide);
        product *= nodes.sides[a];
    }
    if (product != data->arrayLength)
        RaiseError(kKroErrorBadArgument, context, Refusal::kSeparationNodeCount);
    // Arrays beyond the requested count are taken over as well but may be null, as the loop below
    // checks only the first `count`. A caller must not pass At a value index at or above its count
    // without a check of its own.
    for (int32_t v = 0; v < data->responseDimension && v < kCubeNodeValues; ++v)
        nodes.values[v] = data->dataArrays[v];
    for (int32_t v = 0; v < count; ++v)
        if (nodes.values[v] == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kSeparationNoValues);

    nodes.nodes = product;
    return nodes;
}

// The Cube's counterpart of Table4dNodes. It views the grid stage in place and also sets the step
// and the cube pointer, which At and YellowPassAxesOf depend on.
SeparationTable CubeNodes(kroobject* table, int32_t count, LibraryContext* context) {
    CubeData* data = CubeDataOf(table);
    if (data == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kSeparationNoData);
    if (data->stimulusDimension != 3 || data->responseDimension != kCubeNodeValues)
        RaiseError(kKroErrorBadArgument, context, Refusal::kSeparationDimensions);
    const CubeStage& grid = data->stages[kCubeGrid];
    const ArrayDescriptor& arrays = grid.arrays;
    if (grid.sides == nullptr || arrays.channelPointers == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kSeparationNoData);
    if (arrays.sampleType != kArrayFloat || arrays.channels < kCubeNodeValues || arrays.stride < 1)
        RaiseError(kKroErrorBadArgument, context, Refusal::kSeparationNodeLayout);
    SeparationTable nodes;
    int64_t product = 1;
    for (int32_t a = 0; a < 3; ++a) {
        nodes.sides[a] = grid.sides[a];
        if (nodes.sides[a] < 1)
            RaiseError(kKroErrorBadArgument, context, Refusal::kSeparationEmptySide);
        product *= nodes.sides[a];
    }
    // Unlike a Table4d, a Cube may hold more samples than its grid has nodes; the surplus is never
    // counted as nodes.
    if (product > arrays.samples)
        RaiseError(kKroErrorBadArgument, context, Refusal::kSeparationNodeCount);
    // The channel pointers are untyped, so this cast relies on the float sample type checked
    // above.
    for (int32_t v = 0; v < kCubeNodeValues; ++v)
        nodes.values[v] = static_cast<float*>(arrays.channelPointers[v]);
    for (int32_t v = 0; v < count; ++v)
        if (nodes.values[v] == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kSeparationNoValues);
    // At multiplies the node number by this stride. With a stride of 5, node 2 of a channel lies
    // 10 floats past that channel's pointer.
    nodes.step = arrays.stride;
    nodes.nodes = product;
    nodes.cube = table;
    return nodes;
}

// The a* and b* node values of the grid.
struct YellowPassAxes {
    // Both pointers are borrowed from the Cube or the tag's Table and are valid only as long as
    // that object's arrays are.
    const float* a = nullptr;
    const float* b = nullptr;
    int64_t step = 1;
};

// Where the axes of a Table4d grid lie in the tag's PCS2Signal axis Table: the Lab grid's shaping
// curves (three stimulus arrays, each at least as long as its side) hold axis k in stimulus array
// k, since the grid's nodes were put onto those values; otherwise a Table whose first response
// array holds at least s0 + s1 + s2 values holds the s0 L*, then s1 a*, then s2 b* values one
// after the other. A Table laid out neither way holds no axes the pass can read.
bool HoldsShapingCurveAxes(const TableData& curves, const SeparationTable& table) {
    if (curves.stimulusDimension != 3) return false;
    for (int32_t k = 0; k < 3; ++k)
        if (curves.stimulusArrays[k] == nullptr || curves.arraylength < table.sides[k])
            return false;
    return true;
}
bool HoldsAxesInOneArray(const TableData& curves, const SeparationTable& table) {
    // The first side is widened before adding, so that the sum of three 32-bit counts cannot
    // overflow.
    const int64_t needed = int64_t{table.sides[0]} + table.sides[1] + table.sides[2];
    return curves.responseDimension >= 1 && curves.responseArrays[0] != nullptr &&
           curves.arraylength >= needed;
}

YellowPassAxes YellowPassAxesOf(const SeparationTable& table, PrinterTagObjects* objects,
                                LibraryContext* context) {
    YellowPassAxes axes;
    // A Cube carries its own axes, so the tag's Table is not consulted. Only the a* and b* lengths
    // are checked, because the L* axis is not read here.
    if (table.cube != nullptr) {
        const ArrayDescriptor& curves = CubeDataOf(table.cube)->stages[kCubeInputCurves].arrays;
        if (curves.sampleType != kArrayFloat || curves.channels <= kGridAxisB ||
            curves.channelPointers == nullptr || curves.samples < table.sides[1] ||
            curves.samples < table.sides[2] || curves.channelPointers[kGridAxisA] == nullptr ||
            curves.channelPointers[kGridAxisB] == nullptr)
            RaiseError(kKroErrorBadArgument, context);
        axes.a = static_cast<const float*>(curves.channelPointers[kGridAxisA]);
        axes.b = static_cast<const float*>(curves.channelPointers[kGridAxisB]);
        axes.step = curves.stride;
        return axes;
    }
    const TableData* curves =
        objects->inputCurves != nullptr ? TableDataOf(objects->inputCurves) : nullptr;
    // The shaping curves are tried first, so a Table that fits both layouts is read from its
    // stimulus arrays.
    if (curves != nullptr && HoldsShapingCurveAxes(*curves, table)) {
        axes.a = curves->stimulusArrays[kGridAxisA];
        axes.b = curves->stimulusArrays[kGridAxisB];
    } else if (curves != nullptr && HoldsAxesInOneArray(*curves, table)) {
        // With sides 33, 17 and 17 the a* values start at index 33 and the b* values at 50, and
        // the array needs 67 values.
        axes.a = curves->responseArrays[0] + table.sides[0];
        axes.b = axes.a + table.sides[1];
    } else {
        RaiseError(kKroErrorBadArgument, context);
    }
    return axes;
}

} // namespace

// Dispatches on the class of the object. RaiseError does not return, which is why the last line
// needs no result after it.
SeparationTable SeparationTableOf(kroobject* table, int32_t count, LibraryContext* context) {
    if (table == nullptr) RaiseError(kKroErrorBadArgument, context);
    if (table->typeId == kTable4dTypeId) return Table4dNodes(table, count, context);
    if (table->typeId == kCubeTypeId) return CubeNodes(table, count, context);
    RaiseError(kKroErrorBadArgument, context);
}

SeparationRange SeparationRangeOf(SeparationParameterView parameters, LibraryContext* context) {
    SeparationRange range{};
    for (int32_t c = 0; c < 4; ++c) {
        range.lowest[c] = parameters[separation_entry::kInkMinima + c];
        range.highest[c] = parameters[separation_entry::kInkMaxima + c];
        range.blackPoint[c] = parameters[separation_entry::kBlackPointInks + c];
    }
    range.lowestSum = parameters[separation_entry::kMinTotalInk];
    range.highestSum = parameters[separation_entry::kMaxTotalInk];
    range.blackLightness = parameters[separation_entry::kBlackPointL];
    range.whiteLightness = parameters[separation_entry::kWhitePointL];
    range.cubeSolver = UsesCubeSolver(parameters);
    // Written as a negated comparison so that equal lightnesses and NaN are refused too.
    if (!(range.whiteLightness > range.blackLightness)) RaiseError(kKroErrorOutOfRange, context);
    return range;
}

bool DesaturateTarget(float* lab, float step, float rise) {
    // The references point into the caller's array, so the assignments below change the target in
    // place.
    float& larger = std::fabs(lab[1]) <= std::fabs(lab[2]) ? lab[2] : lab[1];
    float& other = &larger == &lab[2] ? lab[1] : lab[2];
    if (larger > step || larger < -step) {
        const float moved = larger > step ? larger - step : larger + step;
        // This must come before `larger` is overwritten, as the ratio needs its old value. For a*
        // 30, b* -40 and a step of 10, b* moves to -30 and a* becomes 30 x -30 / -40 = 22.5.
        other = other * moved / larger;
        larger = moved;
        return false;
    }
    lab[1] = lab[2] = 0.0f;
    // L* is not limited here, so a caller that repeats the step has to bound the lightness itself.
    lab[0] += rise;
    return true;
}

// Works on finished ink percentages, so it belongs after the separation of the plane. It scales
// values in place, and a second run would scale them again. `scaleBlack` requires a table with a
// fourth value.
void RunYellowPass(ColorTagData* tag, kroobject* model, const SeparationTable& table,
                   SeparationParameterView parameters, bool scaleBlack) {
    // The variant is compared with exactly 0.0 here, while UsesCubeSolver splits at 0.5: a value
    // of 0.3 selects the other solver and still skips this pass. Returning before the axes are
    // looked up means a disabled pass cannot raise over their layout.
    if (parameters[separation_entry::kYellowPass] == 0.0f ||
        parameters[separation_entry::kInversionVariant] != 0.0f)
        return;
    PrinterTagObjects objects(tag, 0);
    LibraryContext* context = objects.context;
    const YellowPassAxes axes = YellowPassAxesOf(table, &objects, context);
    float primaries[kPrimariesTableFloats] = {};
    EvaluateDevicePrimaries(primaries, model, parameters);
    double chroma = 0.0, yellowHue = 0.0;
    // The primaries are stored as L*, a*, b* triples, so the yellow's a* and b* are entries 4 and
    // 5.
    LabToLch(primaries[3 * kYellowOfThePrimaries + 1], primaries[3 * kYellowOfThePrimaries + 2],
             &chroma, &yellowHue);
    const float width = parameters[separation_entry::kYellowHueWidth];
    const float gain = parameters[separation_entry::kYellowGain];
    const int32_t i = table.sides[0] - 1;
    for (int32_t k = 0; k < table.sides[2]; ++k)
        for (int32_t j = 0; j < table.sides[1]; ++j) {
            double c = 0.0, hue = 0.0;
            LabToLch(axes.a[j * axes.step], axes.b[k * axes.step], &c, &hue);
            float difference = std::fabs(float(hue - yellowHue));
            // Hues of 350 and 10 degrees differ by 340 as numbers but by 20 around the circle.
            if (difference > kHalfTurn) difference = 2.0f * kHalfTurn - difference;
            const float f = difference / width;
            // The negated test also skips the NaN that a zero width gives when the hues are equal.
            if (!(f < 1.0f)) continue;
            const int64_t n = table.Node(i, j, k);
            // With a width of 40 and a difference of 10, f is 0.25: an ink of 8 percent drops to
            // 2, and at a gain of 0.5 a yellow of 60 rises by the factor 1.375 to 82.5. At the
            // yellow hue itself f is 0 and these inks vanish.
            table.At(0, n) *= f;
            table.At(1, n) *= f;
            if (scaleBlack) table.At(3, n) *= f;
            const float yellow = table.At(2, n) * (1.0f + (1.0f - f) * gain);
            table.At(2, n) = yellow < 100.0f ? yellow : 100.0f;
        }
}

// Clears only the context's pointer and frees nothing. RunSeparationFrame passes it as the cleanup
// for a raise.
void DropProgressStack(LibraryContext* context) {
    context->progressStack = nullptr;
}

} // namespace kro
