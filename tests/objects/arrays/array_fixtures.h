// Array descriptors over buffers the tests own.
#ifndef KRO311_TESTS_OBJECTS_ARRAYS_ARRAY_FIXTURES_H
#define KRO311_TESTS_OBJECTS_ARRAYS_ARRAY_FIXTURES_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kro311/objects/arrays/array_descriptor.h"

namespace kro::test {

// A descriptor laid out over its own buffer; an interleaved one (stride other than 1) gets the
// channel count as its stride, as callers do after the layout.
struct OwnedArray {
    ArrayDescriptor d{};
    std::vector<uint64_t> storage; // 8-byte aligned

    OwnedArray(int32_t channels, int32_t samples, int32_t stride, uint32_t type, uint32_t bits) {
        d.channels = channels;
        d.samples = samples;
        d.stride = stride;
        d.sampleType = type;
        d.bits = bits;
        int64_t size = GetArrayBufferSize(d);
        storage.assign(size_t(size + 7) / 8, 0);
        LayoutArrayBuffer(&d, storage.data());
        if (stride != 1 && type != kArrayRecord) d.stride = channels;
    }
    OwnedArray(const OwnedArray&) = delete;
    OwnedArray& operator=(const OwnedArray&) = delete;

    void SetRange(int32_t channel, float minimum, float maximum) {
        d.minima[channel] = minimum;
        d.maxima[channel] = maximum;
    }
    template <class T> T Get(int32_t channel, int64_t index) const {
        T value;
        std::memcpy(&value, detail::ArraySampleAddress(d, channel, index), sizeof value);
        return value;
    }
    template <class T> void Set(int32_t channel, int64_t index, T value) {
        std::memcpy(detail::ArraySampleAddress(d, channel, index), &value, sizeof value);
    }
};

} // namespace kro::test

#endif
