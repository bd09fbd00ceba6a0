// Entries of the interface that fit a natural spline through caller nodes and evaluate it.
#include <algorithm>
#include <array>

#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/finite_arguments.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_curves.h"
#include "kro311/objects/tables/table_keys.h"

namespace kro::entry {

namespace {

// Channel 1 of the curves, stimulus to response.
constexpr TableChannelMask kChannel1Forward = kTableMaskForward | 1;

// End slopes of channel 1 (forward first, forward last, inverse first, inverse last); a slope
// this large leaves that end free (a natural spline).
constexpr std::array<float, 4> kFreeEnds = {9.9e34f, 9.9e34f, 0.0f, 0.0f};

// A one-in one-out table of n nodes from x and y into `curves`, and its forward spline in
// `splines`. Raises kKroErrorBadArgument for fewer than two nodes.
void MakeSplinePair(kroobject* library, kroobject* curves, kroobject* splines, const float* x,
                    const float* y, int32_t n, const float* slopes) {
    LibraryContext* context = library->context;
    if (curves == nullptr || splines == nullptr || x == nullptr || y == nullptr || n < 2)
        RaiseError(kKroErrorBadArgument, context, Refusal::kSplineTooFewNodes);
    // A node of NaN or an infinity gives NaN at every input of the spline.
    RequireFiniteArray(x, n, context);
    RequireFiniteArray(y, n, context);
    if (slopes != nullptr) RequireFiniteArray(slopes, int64_t(kFreeEnds.size()), context);
    AttributeArguments keys;
    keys.Word(kTableArraylengthKey).Int(n);
    keys.Word(kTableResponseDimensionKey).Int(1);
    keys.Word(kTableStimulusDimensionKey).Int(1);
    AttributeList list = keys.List();
    CreateObject(library, kTableTypeId, curves, &list);
    if (curves->typeId != kTableTypeId) RaiseError(kKroErrorBadArgument, context);
    RunWithCleanup(
        context,
        [&] {
            TableData* data = TableDataOf(curves);
            std::copy_n(x, n, data->stimulusArrays[0]);
            std::copy_n(y, n, data->responseArrays[0]);
            const float* ends[4] = {slopes != nullptr ? slopes : kFreeEnds.data(), nullptr, nullptr,
                                    nullptr};
            PrepareTableSplines(curves, splines, ends, kSplinesForward);
        },
        [&] { ReleaseObject(curves, context); });
}

void EvaluateThrough(kroobject* curves, kroobject* splines, const float* inputs, float* outputs,
                     int32_t count) {
    if (count < 0 || (count > 0 && (inputs == nullptr || outputs == nullptr)))
        RaiseError(kKroErrorBadArgument, curves->context, Refusal::kSplineCountNegative);
    RequireFiniteArray(inputs, count, curves->context);
    for (int32_t i = 0; i < count; ++i) {
        float stimulus[4] = {inputs[i], 0, 0, 0};
        float response[4] = {};
        EvaluateTableSpline(curves, splines, stimulus, response, kChannel1Forward);
        outputs[i] = response[0];
    }
}

// Both tables go again on every way out.
struct PairOwner {
    LibraryContext* context;
    kroobject curves{};
    kroobject splines{};
    ~PairOwner() {
        ReleaseObject(&splines, context);
        ReleaseObject(&curves, context);
    }
};

} // namespace

int32_t EvaluateInverseCurve(kroobject* library, const float* x, const float* y, int32_t nodeCount,
                             const float* inputs, float* outputs, int32_t inputCount) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        PairOwner pair{context};
        MakeSplinePair(library, &pair.curves, &pair.splines, x, y, nodeCount, nullptr);
        EvaluateThrough(&pair.curves, &pair.splines, inputs, outputs, inputCount);
    });
}

int32_t ResampleTableObject(kroobject* library, kroobject* curveTable, kroobject* splineTable,
                            const float* x, const float* y, int32_t nodeCount,
                            const float* parameters) {
    return RunEntryOn(library, [&](LibraryContext*) {
        MakeSplinePair(library, curveTable, splineTable, x, y, nodeCount, parameters);
    });
}

int32_t EvaluateTables(kroobject* curveTable, kroobject* splineTable, const float* inputs,
                       float* outputs, int32_t count) {
    return RunEntryOn(curveTable, [&](LibraryContext* context) {
        if (splineTable == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kHandleNotTheClass);
        RequireFiniteArray(inputs, count, context);
        EvaluateThrough(curveTable, splineTable, inputs, outputs, count);
    });
}

} // namespace kro::entry
