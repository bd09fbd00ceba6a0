// The interface's evaluation of interleaved float buffers through any object's evaluate-buffers
// operation.
#include <cstdint>

#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/finite_arguments.h"
#include "kro311/core/runtime/object_handle.h"

namespace kro {
namespace {

// The descriptors carry a range for each of at most this many channels.
constexpr int32_t kFloatBufferMaxChannels = 8;

// An interleaved float view of a caller's buffer: channel c at element c, stride the channel
// count, ranges 0..100.
struct FloatBufferView {
    ArrayDescriptor descriptor{};
    void* pointers[kFloatBufferMaxChannels] = {};
    float minima[kFloatBufferMaxChannels] = {};
    float maxima[kFloatBufferMaxChannels] = {};

    FloatBufferView(const float* buffer, int32_t samples, int32_t channels) {
        for (int32_t c = 0; c < channels; ++c) {
            pointers[c] = const_cast<float*>(buffer) + c;
            maxima[c] = 100.0f;
        }
        descriptor.channels = channels;
        descriptor.samples = samples;
        descriptor.stride = channels;
        descriptor.sampleType = 0;
        descriptor.minima = minima;
        descriptor.maxima = maxima;
        descriptor.channelPointers = pointers;
    }
};

} // namespace
} // namespace kro

namespace kro::entry {

int32_t EvaluateFloatBuffer(kroobject* object, int32_t sampleCount, int32_t inputChannels,
                            const float* input, int32_t outputChannels, float* output) {
    return RunEntryOn(object, [&](LibraryContext* context) {
        if (sampleCount < 0 || inputChannels < 1 || inputChannels > kFloatBufferMaxChannels ||
            outputChannels < 1 || outputChannels > kFloatBufferMaxChannels ||
            (sampleCount > 0 && (input == nullptr || output == nullptr)))
            RaiseError(kKroErrorBadArgument, context);
        RequireFiniteArray(input, int64_t{sampleCount} * inputChannels, context);
        FloatBufferView in(input, sampleCount, inputChannels);
        FloatBufferView out(output, sampleCount, outputChannels);
        EvaluateObjectBuffers(object, 0, &in.descriptor, &out.descriptor);
    });
}

} // namespace kro::entry
