// Array descriptors: channels of samples of one numeric type, their declared ranges, the buffer
// behind a descriptor, chains of equal geometry, search, rescaling and copies with conversion
// between sample types.
#ifndef KRO311_OBJECTS_ARRAYS_ARRAY_DESCRIPTOR_H
#define KRO311_OBJECTS_ARRAYS_ARRAY_DESCRIPTOR_H

#include <cstddef>
#include <cstdint>

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

enum ArraySampleType : uint32_t {
    kArrayFloat = 0,  // 32-bit IEEE
    kArrayUInt8 = 1,  // unsigned, `bits` significant bits
    kArrayUInt16 = 2, // unsigned, `bits` significant bits
    kArrayUInt32 = 3, // unsigned, on the 16-bit full scale of `bits`
    kArrayRecord = 4, // fixed-size records of `bits` bytes
};

// Per channel the buffer holds its minimum and maximum (floats) and its channel pointer; the
// buffer size is a multiple of the pointer size so that buffers laid out one after another stay
// aligned. (Twelve bytes per channel and a multiple of 4 with 32-bit pointers.)
constexpr int64_t kArrayChannelHeaderBytes = 2 * sizeof(float) + sizeof(void*);
constexpr int64_t kArrayBufferAlignment = sizeof(void*);
// A channel whose declared range is this small or smaller is not scaled: its samples are 0.
constexpr float kSmallestRange = 0.001f;

// Bytes of one element of the type: 4, 1, 2, 4, or the record size; 0 for an invalid type.
int64_t ArrayElementSize(uint32_t sampleType, uint32_t bits);

// Sets every field to 0 except the channel pointers.
void ClearArrayDescriptor(ArrayDescriptor* descriptor);
// Bytes of the buffer behind this one descriptor (the chain is not followed): the channel
// headers, then room for every sample at the descriptor's stride, rounded up to
// kArrayBufferAlignment. -1 when a count or the stride is negative, the type is invalid or the
// size does not fit in 64 bits.
int64_t GetArrayBufferSize(const ArrayDescriptor& descriptor);
// The size the files record for the buffer of one descriptor (the 32-bit layout): 12 bytes per
// channel and every channel's samples, a multiple of 4; -1 for counts that cannot be sized.
int64_t StoredArrayBufferSize(const ArrayDescriptor& descriptor);
// The same, raising kKroErrorBadArgument where GetArrayBufferSize answers -1.
size_t RequireArrayBufferSize(const ArrayDescriptor& descriptor, LibraryContext* context);
// Points minima, maxima and the channel pointer table into the buffer (which must be aligned to
// kArrayBufferAlignment and GetArrayBufferSize bytes long) and fills the table: with stride 1
// each channel a contiguous run, else channel c at element c (interleaved; the caller then sets
// the stride to the channel count). For records the stride becomes a distance in bytes.
void LayoutArrayBuffer(ArrayDescriptor* descriptor, void* buffer);

// Adds one link with the head's geometry at the end of the chain: one memory block holding the
// descriptor and its laid-out, zero-filled buffer. Raises kKroErrorNoMemory when there is no memory
// (the chain is unchanged) and kKroErrorBadArgument for a geometry whose size cannot be computed.
void AppendArrayDescriptor(ArrayDescriptor* head, LibraryContext* context);
// Frees every appended link; the head's own buffer stays.
void FreeArrayChain(ArrayDescriptor* head, LibraryContext* context);

// Index of the first sample in [first, end) equal to the value, searched in the head and then
// in each link over the same range (indices count within the link); -1 when there is none. The
// value is one element per channel of the sample type (floats match within 0.0001), or a
// NUL-terminated text compared with the record of channel 0.
int32_t FindArraySampleInRange(const ArrayDescriptor& descriptor, int32_t first, int32_t end,
                               const void* value);
int32_t FindArraySample(const ArrayDescriptor& descriptor, const void* value);

// Maps the float samples of every channel from its declared range onto the new one (channels
// whose range is 0.001 or less keep their samples) and stores the new range; for integer types
// only the range changes, which rescales the decoded values the same way. Missing range
// arrays change nothing.
void RescaleArrays(ArrayDescriptor* descriptor, const float* newMinima, const float* newMaxima);

// Copies ranges and samples link by link in the source's sample type. Nothing happens when
// both are the same descriptor. Raises kKroErrorBadArgument, before copying anything, when a
// destination link is missing or smaller than its source link (channels, samples, element size).
void CopyArrays(const ArrayDescriptor& source, ArrayDescriptor* destination,
                LibraryContext* context);

// Copies samples converting them to sample type `type` with `bits` significant bits: floats are
// encoded on the integer full scale over each channel's range, integers decoded back to floats
// (decode(encode(x)) is within half a step of x clamped to the range). Conversions between two
// integer types are not made: they end the operation before the link. The destination's ranges
// must already be set for encoding and decoding. Raises kKroErrorBadArgument, before converting
// anything, for a destination that cannot hold the result or a full scale of 0.
void CopyArraysScaled(const ArrayDescriptor& source, ArrayDescriptor* destination, uint32_t type,
                      uint32_t bits, LibraryContext* context);

// Full-scale values of the integer conversions: 2^bits - 1, at most 255 or 65535; the 16-bit
// scale is one less for a range that spans 0 (minimum below, maximum above).
uint32_t ArrayFullScale8(uint32_t bits);
uint32_t ArrayFullScale16(uint32_t bits);
uint32_t ArrayFullScale16ForRange(uint32_t bits, float minimum, float maximum);

namespace detail {

// The address of sample i of channel c (strides in elements, in bytes for laid-out records).
inline uint8_t* ArraySampleAddress(const ArrayDescriptor& d, int32_t channel, int64_t index) {
    int64_t step = d.sampleType == kArrayRecord ? 1 : ArrayElementSize(d.sampleType, d.bits);
    return static_cast<uint8_t*>(d.channelPointers[channel]) + index * d.stride * step;
}

// Raises kKroErrorBadArgument unless the descriptor's counts and stride are non-negative, its type
// valid and, when it has samples, its range arrays and channel pointers present, with the largest
// sample offset inside 64-bit arithmetic.
void CheckArrayLink(const ArrayDescriptor& descriptor, LibraryContext* context);
// Raises kKroErrorBadArgument unless the destination link can take the source link's channels and
// samples in elements of `elementSize` bytes.
void CheckArrayDestination(const ArrayDescriptor& source, const ArrayDescriptor& destination,
                           int64_t elementSize, LibraryContext* context);

} // namespace detail

} // namespace kro

#endif
