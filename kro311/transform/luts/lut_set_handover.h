// Where the transform dispatch and the curve-file readers hand LUT sets over to the LUT-set
// code, so that neither needs the set's rendering and record.
#ifndef KRO311_TRANSFORM_LUTS_LUT_SET_HANDOVER_H
#define KRO311_TRANSFORM_LUTS_LUT_SET_HANDOVER_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// ApplyLutSet and ApplyLutSetToTable4d, raising as they do.
void RunLutSetOnImage(kroobject* transform, ImageBufferDescriptor* input,
                      ImageBufferDescriptor* output);
void RunLutSetOnTable4d(kroobject* transform, kroobject* target);

// A LUT set of natural-spline channels made from curve nodes: channel c has counts[c] nodes
// (x[c][k], y[c][k]), c = 0 .. highest. Raises what CreateLutSet refuses with; `lutSet` is then
// left as it was.
struct LutSetNodes {
    uint32_t colorSpace;
    int32_t highest;
    int32_t counts[5];
    const float* x[5];
    const float* y[5];
    const char* info;
    const char* comment;
};
void CreateLutSetFromNodes(kroobject* library, kroobject* lutSet, const LutSetNodes& nodes);

} // namespace kro

#endif
