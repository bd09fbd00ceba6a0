// The walk of the evaluate-buffers operations and the point-function appliers over a pair of
// float array descriptors: one call per input sample with the first channels of each side,
// channels a side lacks on scratch floats (inputs read 0, outputs are dropped), a progress
// step per sample.
#ifndef KRO311_OBJECTS_ARRAYS_ARRAY_WALK_H
#define KRO311_OBJECTS_ARRAYS_ARRAY_WALK_H

#include <algorithm>
#include <cstdint>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/objects/arrays/array_descriptor.h"

namespace kro {

constexpr int32_t kArrayWalkChannels = 5;

// Raises kKroErrorBadArgument unless both descriptors are sound float links and the output has
// at least the input's samples.
inline void CheckFloatArrayPair(const ArrayDescriptor& input, const ArrayDescriptor& output,
                                LibraryContext* context) {
    detail::CheckArrayLink(input, context);
    detail::CheckArrayLink(output, context);
    if (input.sampleType != kArrayFloat || output.sampleType != kArrayFloat ||
        output.samples < input.samples)
        RaiseError(kKroErrorBadArgument, context);
}

// visit(in, out) per sample: in[c] and out[c] for c below inChannels and outChannels (at most
// kArrayWalkChannels each) point at the sample's floats or at scratch.
template <class Visit>
void ForEachArraySample(const ArrayDescriptor& input, const ArrayDescriptor& output,
                        int32_t inChannels, int32_t outChannels, LibraryContext* context,
                        Visit&& visit) {
    CheckFloatArrayPair(input, output, context);
    float inScratch = 0;
    float outScratch = 0;
    const float* in[kArrayWalkChannels];
    float* out[kArrayWalkChannels];
    const int32_t inputs = std::clamp(std::min(input.channels, inChannels), 0, kArrayWalkChannels);
    const int32_t outputs =
        std::clamp(std::min(output.channels, outChannels), 0, kArrayWalkChannels);
    for (int c = 0; c < kArrayWalkChannels; ++c) {
        in[c] = c < inputs ? static_cast<const float*>(input.channelPointers[c]) : &inScratch;
        out[c] = c < outputs ? static_cast<float*>(output.channelPointers[c]) : &outScratch;
    }
    ProgressPhase phase;
    BeginProgress(&phase, std::max(input.samples, 1), context);
    for (int32_t i = 0; i < input.samples; ++i) {
        inScratch = 0;
        visit(static_cast<const float* const*>(in), static_cast<float* const*>(out));
        for (int c = 0; c < inputs; ++c)
            in[c] += input.stride;
        for (int c = 0; c < outputs; ++c)
            out[c] += output.stride;
        StepProgress(context);
    }
    EndProgress(&phase, context);
}

} // namespace kro

#endif
