// The evaluate-buffers slots of the data classes Matrix3x3, Polynom, Table4d and Table.
#include "kro311/objects/arrays/array_appliers.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/arrays/array_walk.h"
#include "kro311/objects/arrays/object_arrays.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/objects/table4d/table4d_interpolate.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_curves.h"

namespace kro {

namespace {

void RequireLocked(kroobject* object, uint32_t typeId) {
    if (object == nullptr || object->typeId != typeId || object->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, object != nullptr ? object->context : nullptr);
}

// The declared range of input channel k, or an empty one when the descriptor has no samples to
// declare it for.
float RangeOf(const ArrayDescriptor& input, int32_t k, float* minimum) {
    if (input.samples <= 0 || input.minima == nullptr || input.maxima == nullptr) {
        *minimum = 0.0f;
        return 0.0f;
    }
    *minimum = input.minima[k];
    return input.maxima[k] - input.minima[k];
}

// Whether results written through `output` (its stride checked non-negative) could land in the
// table's own nodes: an indexed curve reads the nodes as they were when it was made.
bool WritesIntoTable(const TableData& data, const ArrayDescriptor& output) {
    if (output.samples <= 0) return false;
    const uintptr_t reach =
        uintptr_t(output.samples - 1) * uintptr_t(output.stride) * sizeof(float);
    for (int32_t c = 0; c < std::clamp(output.channels, 0, kArrayWalkChannels); ++c) {
        const auto low = reinterpret_cast<uintptr_t>(output.channelPointers[c]);
        const uintptr_t high = low + reach + sizeof(float);
        for (const float* const* arrays : {data.stimulusArrays, data.responseArrays})
            for (int32_t k = 0; k < kTableMaxChannels; ++k) {
                const auto nodes = reinterpret_cast<uintptr_t>(arrays[k]);
                const uintptr_t end =
                    nodes + uintptr_t(std::max(data.arraylength, 0)) * sizeof(float);
                if (arrays[k] != nullptr && low < end && nodes < high) return true;
            }
    }
    return false;
}

} // namespace

void ApplyMatrix3x3ToArrays(kroobject* matrix, int32_t, ArrayDescriptor* input,
                            ArrayDescriptor* output) {
    RequireLocked(matrix, kMatrix3x3TypeId);
    ForEachArraySample(
        *input, *output, 3, 3, matrix->context, [&](const float* const* in, float* const* out) {
            MultiplyMatrix3x3(matrix, *in[0], *in[1], *in[2], out[0], out[1], out[2]);
        });
}

void ApplyPolynomToArrays(kroobject* polynom, int32_t, ArrayDescriptor* input,
                          ArrayDescriptor* output) {
    RequireLocked(polynom, kPolynomTypeId);
    const PolynomData& data = *PolynomDataOf(polynom);
    CheckFloatArrayPair(*input, *output, polynom->context);
    const int32_t n = std::clamp(input->channels, 0, kPolynomMaxInputs);
    float minimum[kPolynomMaxInputs] = {};
    float width[kPolynomMaxInputs] = {};
    for (int32_t k = 0; k < n; ++k)
        width[k] = RangeOf(*input, k, &minimum[k]);
    ForEachArraySample(*input, *output, n, kPolynomMaxOutputs, polynom->context,
                       [&](const float* const* in, float* const* out) {
                           double x[kPolynomMaxInputs] = {};
                           for (int32_t k = 0; k < n; ++k)
                               if (width[k] != 0.0f)
                                   x[k] = (double(*in[k]) - minimum[k]) / width[k];
                           EvaluatePolynom(data, x[0], x[1], x[2], x[3], out);
                       });
}

void ApplyTable4dToArrays(kroobject* table, int32_t, ArrayDescriptor* input,
                          ArrayDescriptor* output) {
    RequireFloatTable4d(table);
    const Table4dData& data = *Table4dDataOf(table);
    CheckFloatArrayPair(*input, *output, table->context);
    const int32_t axes = std::clamp(data.stimulusDimension, 1, kTable4dMaxAxes);
    const int32_t n = std::clamp(input->channels, 0, axes);
    // Input k maps linearly from its range onto the index values of its axis.
    float minimum[kTable4dMaxAxes] = {};
    float width[kTable4dMaxAxes] = {};
    double first[kTable4dMaxAxes] = {};
    double span[kTable4dMaxAxes] = {};
    for (int32_t k = 0; k < n; ++k) {
        width[k] = RangeOf(*input, k, &minimum[k]);
        first[k] = data.indexArrays[k][0];
        span[k] = data.indexArrays[k][data.stimuliNumbers[k] - 1] - first[k];
    }
    const GridAxes grid = MakeGridAxes(axes, data.indexArrays, data.stimuliNumbers);
    const int32_t outputs = std::clamp(data.responseDimension, 0, kTable4dMaxOutputs);
    const float* const* nodes = data.dataArrays;
    ForEachArraySample(
        *input, *output, n, kTable4dMaxOutputs, table->context,
        [&](const float* const* in, float* const* out) {
            double point[kTable4dMaxAxes] = {};
            // The point is rounded to float, as a caller of the point
            // evaluation passes it.
            for (int32_t k = 0; k < n; ++k)
                if (width[k] != 0.0f)
                    point[k] = float((double(*in[k]) - minimum[k]) * span[k] / width[k] + first[k]);
            double results[kTable4dMaxOutputs];
            InterpolateGridAxes(grid, outputs, point, results, nodes);
            for (int32_t o = 0; o < outputs; ++o)
                *out[o] = static_cast<float>(results[o]);
        });
}

void ApplyTableToArrays(kroobject* table, int32_t flags, ArrayDescriptor* input,
                        ArrayDescriptor* output) {
    RequireLocked(table, kTableTypeId);
    LibraryContext* context = table->context;
    if (TableIsPacked(table->flags)) RaiseError(kKroErrorBadArgument, context);
    CheckFloatArrayPair(*input, *output, context);
    const TableData& data = *TableDataOf(table);
    const int32_t kind = flags & kTableKindMask;
    const bool inverse = (flags & kTableInverseFlag) != 0;
    const int32_t n = std::clamp(std::min(input->channels, data.stimulusDimension), 0, 4);
    TableChannelMask mask = inverse ? 0 : kTableMaskForward;
    for (int32_t k = 0; k < n; ++k) {
        float minimum = 0.0f;
        if (RangeOf(*input, k, &minimum) != 0.0f) mask |= 1u << k;
    }
    const int32_t outputs = std::clamp(data.responseDimension, 0, 4);
    kroobject splines{};
    const bool linear = kind != kTableSpline && kind != kTableBSpline && kind != kTableHermite &&
                        kind != kTableScattered;
    const bool indexed = linear && !WritesIntoTable(data, *output);
    // Made at the first sample, where EvaluateTableLinear would first check the table.
    std::optional<TableLinearCurves> curves;
    auto run = [&] {
        if (kind == kTableSpline) PrepareTableSplines(table, &splines, nullptr, 0);
        ForEachArraySample(*input, *output, 4, outputs, context,
                           [&](const float* const* in, float* const* out) {
                               float a[4] = {*in[0], *in[1], *in[2], *in[3]};
                               float b[4] = {a[0], a[1], a[2], a[3]};
                               float* stimulus = inverse ? b : a;
                               float* response = inverse ? a : b;
                               switch (kind) {
                               case kTableSpline:
                                   EvaluateTableSpline(table, &splines, stimulus, response, mask);
                                   break;
                               case kTableBSpline:
                                   EvaluateTableBSpline(table, stimulus, response, mask);
                                   break;
                               case kTableHermite:
                                   EvaluateTableCurve(table, stimulus, response, mask);
                                   break;
                               case kTableScattered:
                                   EvaluateTableScattered(table, a, b, mask);
                                   break;
                               default:
                                   if (!indexed) {
                                       EvaluateTableLinear(table, stimulus, response, mask);
                                       break;
                                   }
                                   if (!curves) curves.emplace(table, mask);
                                   curves->Evaluate(stimulus, response);
                                   break;
                               }
                               for (int32_t c = 0; c < outputs; ++c)
                                   *out[c] = b[c];
                           });
    };
    RunWithCleanup(context, run, [&] { ReleaseObject(&splines, context); });
    ReleaseObject(&splines, context);
}

void ApplyTableToTable4d(kroobject* table, kroobject* grid, int32_t kind, int32_t inverse) {
    RequireLocked(table, kTableTypeId);
    ObjectArrays arrays;
    GetTable4dArrays(grid, &arrays);
    ApplyTableToArrays(table, (inverse != 0 ? kTableInverseFlag : 0) | (kind & kTableKindMask),
                       &arrays.descriptor, &arrays.descriptor);
}

} // namespace kro
