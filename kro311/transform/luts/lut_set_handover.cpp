// Where the transform dispatch and the curve-file readers hand LUT sets over to the LUT-set code,
// so that neither needs the set's rendering and record.
#include "kro311/transform/luts/lut_set_handover.h"

#include <algorithm>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/transform/curves/curve_kinds.h"
#include "kro311/transform/luts/lut_set.h"

namespace kro {

void RunLutSetOnImage(kroobject* transform, ImageBufferDescriptor* input,
                      ImageBufferDescriptor* output) {
    ApplyLutSet(transform, input, output);
}

void RunLutSetOnTable4d(kroobject* transform, kroobject* target) {
    ApplyLutSetToTable4d(transform, target);
}

void CreateLutSetFromNodes(kroobject* library, kroobject* lutSet, const LutSetNodes& nodes) {
    LibraryContext* context = library->context;
    if (nodes.highest < 0 || nodes.highest >= kLutChannels)
        RaiseError(kKroErrorBadArgument, context);
    uint32_t kinds[kLutChannels] = {};
    int32_t counts[kLutChannels] = {};
    for (int32_t c = 0; c <= nodes.highest; ++c) {
        if (nodes.counts[c] < 1 || nodes.x[c] == nullptr || nodes.y[c] == nullptr)
            RaiseError(kKroErrorBadArgument, context);
        kinds[c] = kCurveSpline;
        counts[c] = nodes.counts[c];
    }
    float** stimulus = nullptr;
    float** response = nullptr;
    uint8_t* changed = nullptr;
    LutSetAddresses addresses;
    addresses.stimulus = &stimulus;
    addresses.response = &response;
    addresses.changed = &changed;
    if (CreateLutSet(library, lutSet, nodes.colorSpace, nodes.highest, kinds, counts, addresses,
                     nodes.info, nodes.comment) != 0)
        RaiseError(ContextErrorCode(context), context);
    for (int32_t c = 0; c <= nodes.highest; ++c) {
        std::copy_n(nodes.x[c], counts[c], stimulus[c]);
        std::copy_n(nodes.y[c], counts[c], response[c]);
        changed[c] = 1;
    }
}

} // namespace kro
