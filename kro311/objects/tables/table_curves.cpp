// Curves of a one-input Table evaluated per channel, stimulus to response (forward) or back
// (inverse), and the spline table of second derivatives they use.
#include "kro311/objects/tables/table_curves.h"

#include <algorithm>
#include <bit>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/curves/curve_kernels.h"
#include "kro311/objects/tables/table.h"

namespace kro {

namespace {

// The table's data when the curve operations can run over it and the selected channels.
TableData& CurveTableOf(kroobject* table, TableChannelMask mask) {
    // The class and the lock are tested before the data is touched, since TableDataOf casts
    // without checking. A mask of 0 checks the table alone, which EvaluateTableScattered relies
    // on.
    LibraryContext* context = table->context;
    if (table->typeId != kTableTypeId || table->lockedData == nullptr ||
        TableIsPacked(table->flags))
        RaiseError(kKroErrorBadArgument, context, Refusal::kHandleNotTheClass);
    TableData& data = *TableDataOf(table);
    // Interpolation needs at least one segment, hence two nodes.
    if (data.arraylength < 2) RaiseError(kKroErrorBadArgument, context);
    for (int c = 0; c < kTableMaxChannels; ++c) {
        const bool selected = (mask & (1u << c)) != 0;
        // A curve takes its x from one side and its y from the other, so the channel must exist on
        // both. With three stimulus channels and one response channel, only channel index 0 can be
        // selected.
        if (selected && (c >= data.stimulusDimension || c >= data.responseDimension))
            RaiseError(kKroErrorBadArgument, context);
    }
    return data;
}

// One channel's node arrays in the direction of the mask, with the vectors' sides.
struct ChannelCurve {
    // For the inverse direction x is the response array and y the stimulus array, so the kernels
    // need no notion of direction.
    const float* x;
    const float* y;
    float in;
    float* out;
};

// Calls the kernel once for each selected channel and stores what it returns. The kernel also gets
// the channel index and the direction, which the spline evaluation needs to find its second
// derivatives.
template <class Kernel>
void ForSelectedChannels(TableData& data, float stimulus[4], float response[4],
                         TableChannelMask mask, Kernel kernel) {
    const bool forward = (mask & kTableMaskForward) != 0;
    for (int c = 0; c < kTableMaxChannels; ++c) {
        if ((mask & (1u << c)) == 0) continue;
        const ChannelCurve curve =
            forward ? ChannelCurve{data.stimulusArrays[c], data.responseArrays[c], stimulus[c],
                                   &response[c]}
                    : ChannelCurve{data.responseArrays[c], data.stimulusArrays[c], response[c],
                                   &stimulus[c]};
        *curve.out = kernel(c, forward, curve);
    }
}

// The index which is 0 or 1 for the forward slope at the first or last node, and 2 or 3 for the
// inverse one. A missing pointer at either level means a natural end.
float EndSlope(const float* const* endSlopes, int c, int which) {
    if (endSlopes == nullptr || endSlopes[c] == nullptr) return kNaturalEnd;
    return endSlopes[c][which];
}

} // namespace

void PrepareTableSplines(kroobject* curves, kroobject* splines, const float* const* endSlopes,
                         int32_t flags) {
    LibraryContext* context = curves->context;
    // This runs before CurveTableOf has checked the handle, so it makes its own tests before
    // reading the data. A bad handle yields 0 and is then refused below. A dimension of 3 gives
    // the mask (1 << 3) - 1 = 7.
    const int32_t dimension = curves->typeId == kTableTypeId && curves->lockedData != nullptr
                                  ? TableDataOf(curves)->stimulusDimension
                                  : 0;
    // Every channel the preparation walks must have both sides.
    const TableData& a = CurveTableOf(curves, (1u << std::clamp(dimension, 0, 4)) - 1);
    const bool both = flags == 0;
    const bool forward = both || (flags & kSplinesForward) != 0;
    const bool inverse = both || (flags & kSplinesInverse) != 0;
    // If the copy or a derivative computation raises, the cleanup releases splines, so no
    // half-filled table remains.
    RunWithCleanup(
        context,
        [&] {
            // The copy gives splines the same shape, and the loop then overwrites its arrays. If
            // just one direction is requested, the other side keeps the copied node values.
            CopyObject(curves, splines);
            TableData& b = *TableDataOf(splines);
            const int32_t n = a.arraylength;
            for (int c = a.stimulusDimension - 1; c >= 0; --c) {
                // The derivatives go to the side that serves as y: stimulus for inverse, response
                // for forward. EvaluateTableSpline picks them by the same rule.
                if (inverse)
                    SplineSecondDerivatives(context, a.responseArrays[c], a.stimulusArrays[c], n,
                                            EndSlope(endSlopes, c, 2), EndSlope(endSlopes, c, 3),
                                            b.stimulusArrays[c]);
                if (forward)
                    SplineSecondDerivatives(context, a.stimulusArrays[c], a.responseArrays[c], n,
                                            EndSlope(endSlopes, c, 0), EndSlope(endSlopes, c, 1),
                                            b.responseArrays[c]);
            }
        },
        [&] { ReleaseObject(splines, context); });
}

void EvaluateTableLinear(kroobject* table, float stimulus[4], float response[4],
                         TableChannelMask mask) {
    TableData& data = CurveTableOf(table, mask);
    ForSelectedChannels(data, stimulus, response, mask, [&](int, bool, const ChannelCurve& k) {
        return LinearValueAt(k.x, k.y, data.arraylength, k.in);
    });
}

static_assert(kTableMaxChannels == 4, "a Table's channels are the four floats of a vector");

TableLinearCurves::TableLinearCurves(kroobject* table, TableChannelMask mask) : mask_(mask) {
    const TableData& data = CurveTableOf(table, mask);
    const bool forward = (mask & kTableMaskForward) != 0;
    // An unselected channel's curve stays empty, and that is what Selected and Evaluate test.
    for (int c = 0; c < kTableMaxChannels; ++c)
        if ((mask & (1u << c)) != 0)
            curves_[c].emplace(forward ? data.stimulusArrays[c] : data.responseArrays[c],
                               forward ? data.responseArrays[c] : data.stimulusArrays[c],
                               data.arraylength);
}

// Channel c must be selected, since its curve is dereferenced unchecked. The call writes to the
// memo, so calls on one object must not overlap between threads.
float TableLinearCurves::ValueAt(int c, float input) {
    const uint32_t bits = std::bit_cast<uint32_t>(input);
    // The multiplication wraps at 32 bits and the shift keeps the top 7, giving a slot from 0 to
    // 127. The input 1.0 has the bits 0x3F800000 and lands in slot 51.
    Remembered& entry = memo_[c][(bits * 0x9E3779B1u) >> (32 - kMemoBits)];
    // Each slot remembers one input, and a colliding one replaces it. The given flag is needed
    // because an unused slot has input 0, the bits of 0.0, and would otherwise answer that input
    // with 0.
    if (!entry.given || entry.input != bits) entry = {true, bits, curves_[c]->ValueAt(input)};
    return entry.result;
}

void TableLinearCurves::Evaluate(float stimulus[4], float response[4]) {
    const bool forward = (mask_ & kTableMaskForward) != 0;
    for (int c = 0; c < kTableMaxChannels; ++c) {
        if (!curves_[c]) continue;
        (forward ? response : stimulus)[c] = ValueAt(c, forward ? stimulus[c] : response[c]);
    }
}

void EvaluateTableSpline(kroobject* table, kroobject* splines, float stimulus[4], float response[4],
                         TableChannelMask mask) {
    TableData& data = CurveTableOf(table, mask);
    const TableData& y2 = CurveTableOf(splines, mask);
    // Second derivatives are stored per node, so both tables must have the same number of nodes.
    if (y2.arraylength != data.arraylength) RaiseError(kKroErrorBadArgument, table->context);
    ForSelectedChannels(
        data, stimulus, response, mask, [&](int c, bool forward, const ChannelCurve& k) {
            const float* second = forward ? y2.responseArrays[c] : y2.stimulusArrays[c];
            return SplineValueAt(k.x, k.y, second, data.arraylength, k.in);
        });
}

void EvaluateTableBSpline(kroobject* table, float stimulus[4], float response[4],
                          TableChannelMask mask) {
    TableData& data = CurveTableOf(table, mask);
    ForSelectedChannels(data, stimulus, response, mask, [&](int, bool, const ChannelCurve& k) {
        return BSplineValueAt(k.x, k.y, data.arraylength, k.in);
    });
}

void EvaluateTableCurve(kroobject* table, float stimulus[4], float response[4],
                        TableChannelMask mask) {
    TableData& data = CurveTableOf(table, mask);
    ForSelectedChannels(data, stimulus, response, mask, [&](int, bool, const ChannelCurve& k) {
        return HermiteValueAt(k.x, k.y, data.arraylength, k.in);
    });
}

// Every pair of nodes is compared, so the cost of a point grows with the square of the length. The
// mask selects inputs only: all output channels the table has are written.
void EvaluateTableScattered(kroobject* table, const float input[4], float output[4],
                            TableChannelMask mask) {
    const bool forward = (mask & kTableMaskForward) != 0;
    // No channels are passed because the two sides may differ in number here; the loop below
    // checks the selected inputs instead.
    TableData& data = CurveTableOf(table, 0);
    const int32_t inputs = forward ? data.stimulusDimension : data.responseDimension;
    const int32_t outputs = forward ? data.responseDimension : data.stimulusDimension;
    for (int c = inputs; c < kTableMaxChannels; ++c)
        if ((mask & (1u << c)) != 0) RaiseError(kKroErrorBadArgument, table->context);
    float* const* positions = forward ? data.stimulusArrays : data.responseArrays;
    float* const* values = forward ? data.responseArrays : data.stimulusArrays;
    double q[kTableMaxChannels] = {};
    for (int c = 0; c < inputs; ++c)
        q[c] = (mask & (1u << c)) != 0 ? input[c] : 0.0;
    double sums[kTableMaxChannels] = {};
    double weights = 0;
    const int32_t n = data.arraylength;
    for (int32_t j = 0; j < n; ++j) {
        double w = 1;
        // Node j meets itself at k = j, so with finite positions the count is at least 1 whenever
        // w survives the loop, and the division below is defined.
        int32_t coincident = 0;
        for (int32_t k = 0; k < n && w > 0; ++k) {
            double d2 = 0;
            double dot = 0;
            for (int c = 0; c < inputs; ++c) {
                const double pk = positions[c][k];
                const double apart = pk - positions[c][j];
                d2 += apart * apart;
                // Measures how far the input lies from node k in the direction of node j. For
                // nodes at 0 and 1 and an input of 0.25, node 0 gets min(1, 1.5) = 1 and node 1
                // gets 0.5, so values 0 and 1 blend to 0.5 / 1.5 = 1/3.
                dot += (pk - q[c]) * apart;
            }
            // The limit applies to the squared distance, so nodes less than about 0.032 apart
            // count as one place.
            if (d2 <= 0.001)
                ++coincident;
            else if (dot <= 0.001)
                w = 0;
            else
                w *= std::min(1.0, (2 / d2) * dot);
        }
        if (w <= 0) continue;
        // Nodes at one place divide a single weight: two coincident nodes contribute half each, so
        // repeating a node does not strengthen its pull.
        const double share = w / coincident;
        weights += share;
        for (int d = 0; d < outputs; ++d)
            sums[d] += values[d][j] * share;
    }
    // If no node kept a weight, the outputs become 0 instead of a division by zero.
    for (int d = 0; d < outputs; ++d)
        output[d] = static_cast<float>(weights > 0 ? sums[d] / weights : 0.0);
}

} // namespace kro
