// The Lab grid axes of a printer's lut tags come from the gamut subsystem, which chooses them from
// the device model.
#include "kro311/profiles/icc/lab_grid_axes.h"

#include <algorithm>
#include <cmath>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/parameter_values.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profiles/icc/icc_build.h"

namespace kro {

namespace {

// The gamut code keeps 256 nodes of working room per axis.
constexpr uint32_t kMostAxisIntervals = 255;

// Nodes must be finite and strictly increasing, so that every segment has a width above zero;
// NodePlace divides by that width. Two equal neighbours are enough to reject an axis.
bool UsableNodes(const float* values, int32_t count) {
    if (values == nullptr || count < 2 || count > int32_t(kMostAxisIntervals) + 1) return false;
    for (int32_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]) || (i > 0 && !(values[i] > values[i - 1]))) return false;
    return true;
}

// The stimulus nodes of the stored input curves, when they make a grid.
bool StoredNodes(ColorTagData* d, LabGridNodes* nodes) {
    kroobject* curves = &d->pcs2Signal.inputCurves;
    if (curves->typeId != kTableTypeId || TableDataOf(curves) == nullptr) return false;
    const TableData* table = TableDataOf(curves);
    if (table->stimulusDimension < 3) return false;
    // All three axes are checked before the first is copied, so a false return leaves nodes
    // untouched.
    for (int32_t k = 0; k < 3; ++k)
        if (!UsableNodes(table->stimulusArrays[k], table->arraylength)) return false;
    for (int32_t k = 0; k < 3; ++k)
        nodes->axes[k].assign(table->stimulusArrays[k],
                              table->stimulusArrays[k] + table->arraylength);
    return true;
}

} // namespace

// Counts are intervals, not nodes: 255 intervals make 256 nodes. The request is const, yet the
// hook fills the arrays its axes point to, so both checks come before the call.
void ComputeLabGridAxes(LibraryContext* context, const LabGridAxesRequest& request) {
    for (int axis = 0; axis < 3; ++axis)
        if (request.counts[axis] > kMostAxisIntervals || request.axes[axis] == nullptr)
            RaiseError(kKroErrorBadArgument, context);
    if (context->hooks.computeLabGridAxes == nullptr) RaiseError(kLabGridAxesMissing, context);
    context->hooks.computeLabGridAxes(&request, context);
}

LabGridNodes BuildLabInputCurves(ColorTagData* d, LibraryContext* context) {
    LabGridNodes nodes;
    // Stored curves need no gamut hook and keep their own length, so axis sizes can differ from
    // kLabCurveIntervals + 1.
    if (StoredNodes(d, &nodes)) return nodes;
    // The export recomputes the plain spacing; the anchored form is the generation's choice.
    LabGridAxesRequest request{};
    for (int32_t k = 0; k < 3; ++k) {
        // 16 intervals need 17 values. The vector gets its full size before data() is taken, since
        // a later resize could leave the request with a dangling pointer.
        nodes.axes[k].assign(kLabCurveIntervals + 1, 0.0f);
        request.counts[k] = kLabCurveIntervals;
        request.axes[k] = nodes.axes[k].data();
    }
    request.gamma = float(ParameterRow(d, separation_entry::kAxisGamma, context));
    for (int32_t k = 0; k < 4; ++k)
        request.blackDevice[k] =
            float(ParameterRow(d, separation_entry::kBlackPointInks + k, context));
    request.rangeMode =
        kro::ParameterCode(float(ParameterRow(d, separation_entry::kAxisRangeMode, context)));
    // A typeId of 0 marks an empty forward model, which is passed as null.
    request.deviceModel = d->forwardModel.typeId != 0 ? &d->forwardModel : nullptr;
    ComputeLabGridAxes(context, request);
    return nodes;
}

// With nodes 0, 10, 50, the value 30 lies halfway through the second of two segments, giving (1 +
// 0.5) / 2 = 0.75.
double NodePlace(const std::vector<float>& nodes, double value) {
    const auto n = int32_t(nodes.size());
    // The negated comparison also sends a NaN to 0.
    if (n < 2 || !(value > nodes.front())) return 0.0;
    if (!(value < nodes.back())) return 1.0;
    const auto upper = int32_t(std::upper_bound(nodes.begin(), nodes.end(), value,
                                                [](double v, float node) { return v < node; }) -
                               nodes.begin());
    const int32_t j = std::clamp(upper, 1, n - 1);
    const double lo = nodes[size_t(j - 1)], hi = nodes[size_t(j)];
    return (double(j - 1) + (value - lo) / (hi - lo)) / double(n - 1);
}

double NodeValueAt(const std::vector<float>& nodes, double place) {
    const auto n = int32_t(nodes.size());
    if (n == 0) return 0.0;
    if (n == 1) return nodes.front();
    const double at = std::clamp(place, 0.0, 1.0) * double(n - 1);
    // Stopping at n - 2 keeps node j + 1 in range: place 1 becomes the last segment with f = 1.
    // For nodes 0, 10, 50, place 0.75 gives at = 1.5, j = 1, f = 0.5 and the value 30.
    const int32_t j = std::min(int32_t(at), n - 2);
    const double f = at - double(j);
    return nodes[size_t(j)] + (double(nodes[size_t(j) + 1]) - nodes[size_t(j)]) * f;
}

} // namespace kro
