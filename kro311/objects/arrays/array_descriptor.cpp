// Array descriptors: channels of samples of one numeric type.
#include "kro311/objects/arrays/array_descriptor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kro311/core/image/host_integers.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/memory.h"

namespace kro {
namespace {

// Absolute, whatever the channel's declared range: on 0..1 it is a ten-thousandth of the range, on
// 0..100 a millionth.
constexpr float kSampleMatchTolerance = 0.0001f;

// a x b (+ c) without wrapping; false when the result leaves int64.
bool MultiplyAdd(int64_t a, int64_t b, int64_t c, int64_t* result) {
    // The && adds only after the multiplication has fitted, so the sum never starts from a wrapped
    // product. After false the result must not be used.
    int64_t product;
    return !__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(product, c, result);
}

// Elements the samples occupy: channel after channel with stride 1, else channel c from
// element c at the descriptor's stride.
bool DataElements(const ArrayDescriptor& d, int64_t* elements) {
    int64_t packed;
    if (!MultiplyAdd(d.channels, d.samples, 0, &packed)) return false;
    // Zero samples leave here too, so the subtraction of 1 below starts from at least one sample.
    if (d.stride == 1 || d.samples == 0) {
        *elements = packed;
        return true;
    }
    // Offset of the last sample plus one element per channel. Three channels of 10 samples at
    // stride 4 need 9 * 4 + 3 = 39 elements; at stride 2 that gives only 21, and the packed 30
    // wins.
    int64_t spread;
    if (!MultiplyAdd(int64_t{d.samples} - 1, d.stride, d.channels, &spread)) return false;
    *elements = std::max(packed, spread);
    return true;
}

ArrayDescriptor* LastLink(ArrayDescriptor* head) {
    ArrayDescriptor* link = head;
    while (link->next != nullptr)
        link = link->next;
    return link;
}

// Expects a descriptor that passed Searchable. The value is packed, one element per channel,
// whatever the descriptor's stride. With no channels the loop finds no difference, so a non-record
// sample matches.
bool SampleMatches(const ArrayDescriptor& d, int64_t index, const void* value) {
    if (d.sampleType == kArrayRecord) {
        const auto* record = reinterpret_cast<const char*>(detail::ArraySampleAddress(d, 0, index));
        const char* text = static_cast<const char*>(value);
        // A record that fills its whole field has no terminating NUL, so the length is bounded by
        // the record size. With 4-byte records, "ABCD" matches the text "ABCD" but not "ABCDE".
        size_t length = strnlen(record, d.bits);
        return std::strlen(text) == length && std::memcmp(record, text, length) == 0;
    }
    for (int32_t c = 0; c < d.channels; ++c) {
        const uint8_t* at = detail::ArraySampleAddress(d, c, index);
        switch (d.sampleType) {
        case kArrayFloat: {
            float sample, wanted;
            std::memcpy(&sample, at, 4);
            std::memcpy(&wanted, static_cast<const float*>(value) + c, 4);
            // Written as a negated <= so that a NaN on either side counts as a difference; a plain
            // > test would let it match.
            if (!(std::fabs(sample - wanted) <= kSampleMatchTolerance)) return false;
            break;
        }
        default: {
            // Integers are compared exactly as stored codes; the channel's declared range plays no
            // part.
            uint32_t wanted = d.sampleType == kArrayUInt8 ? static_cast<const uint8_t*>(value)[c]
                              : d.sampleType == kArrayUInt16
                                  ? static_cast<const uint16_t*>(value)[c]
                                  : static_cast<const uint32_t*>(value)[c];
            if (LoadHostUnsigned(at, int32_t(ArrayElementSize(d.sampleType, d.bits))) != wanted)
                return false;
            break;
        }
        }
    }
    return true;
}

// Answers false where CheckArrayLink would raise, so that a search can pass over an unusable link.
// Records need a channel because SampleMatches reads their text from channel 0.
bool Searchable(const ArrayDescriptor& d) {
    return d.sampleType <= kArrayRecord && d.channels >= 0 && d.samples >= 0 && d.stride >= 0 &&
           (d.channels == 0 || d.samples == 0 || d.channelPointers != nullptr) &&
           (d.sampleType != kArrayRecord || (d.bits > 0 && d.channels > 0));
}

// Relies on the checks CopyArrays made beforehand. Only the source's channels and samples are
// written; whatever more the destination has keeps its contents.
void CopyLink(const ArrayDescriptor& source, ArrayDescriptor* destination) {
    std::memmove(destination->minima, source.minima, size_t(source.channels) * sizeof(float));
    std::memmove(destination->maxima, source.maxima, size_t(source.channels) * sizeof(float));
    // Records may differ in size: a longer one is cut to the destination's size, and after a
    // shorter one the rest of the destination record keeps its old bytes.
    size_t bytes = source.sampleType == kArrayRecord
                       ? std::min(source.bits, destination->bits)
                       : size_t(ArrayElementSize(source.sampleType, 0));
    // Records are addressed with their strides in bytes, the other types in elements of the
    // source's type on both sides.
    ArrayDescriptor target = *destination;
    // Only this local copy is re-typed, while the stride stays the destination's own. Bytes copied
    // into a float link of stride 3 land 3 bytes apart, not 12, and the caller's descriptor still
    // says float.
    target.sampleType = source.sampleType;
    target.bits = source.bits;
    for (int32_t c = 0; c < source.channels; ++c)
        for (int64_t i = 0; i < source.samples; ++i)
            std::memmove(detail::ArraySampleAddress(target, c, i),
                         detail::ArraySampleAddress(source, c, i), bytes);
}

} // namespace

int64_t ArrayElementSize(uint32_t sampleType, uint32_t bits) {
    switch (sampleType) {
    case kArrayFloat:
    case kArrayUInt32:
        return 4;
    case kArrayUInt8:
        return 1;
    case kArrayUInt16:
        return 2;
    case kArrayRecord:
        return bits;
    default:
        // A record of 0 bits gives 0 as well, so the single size test in StoredArrayBufferSize
        // refuses both cases.
        return 0;
    }
}

void ClearArrayDescriptor(ArrayDescriptor* descriptor) {
    // The chain fields are cleared with the rest, after which FreeArrayChain finds no appended
    // links; free them before clearing.
    void** channelPointers = descriptor->channelPointers;
    *descriptor = ArrayDescriptor{};
    descriptor->channelPointers = channelPointers;
}

// Takes the stride in elements, for records too, so a record descriptor has to be sized before
// LayoutArrayBuffer turns its stride into bytes.
int64_t GetArrayBufferSize(const ArrayDescriptor& d) {
    if (d.channels < 0 || d.samples < 0 || d.stride < 0 || d.sampleType > kArrayRecord) return -1;
    int64_t elements, bytes;
    if (!DataElements(d, &elements) ||
        !MultiplyAdd(elements, ArrayElementSize(d.sampleType, d.bits), 0, &bytes) ||
        !MultiplyAdd(d.channels, kArrayChannelHeaderBytes, bytes, &bytes) ||
        bytes > INT64_MAX - kArrayBufferAlignment)
        return -1;
    // With 8-byte pointers, 3 channels of 10 bytes each at stride 1 take 30 + 3 * 16 = 78 bytes,
    // rounded up to 80.
    return (bytes + kArrayBufferAlignment - 1) / kArrayBufferAlignment * kArrayBufferAlignment;
}

// Ignores the stride and the pointer size of the running platform: 3 channels of 10 bytes give 30
// + 36 = 66, stored as 68.
int64_t StoredArrayBufferSize(const ArrayDescriptor& d) {
    const int64_t element = ArrayElementSize(d.sampleType, d.bits);
    int64_t bytes;
    if (d.channels < 0 || d.samples < 0 || element <= 0 ||
        !MultiplyAdd(int64_t{d.channels} * d.samples, element, 12 * int64_t{d.channels}, &bytes) ||
        bytes > INT64_MAX - 3)
        return -1;
    return (bytes + 3) / 4 * 4;
}

size_t RequireArrayBufferSize(const ArrayDescriptor& descriptor, LibraryContext* context) {
    int64_t size = GetArrayBufferSize(descriptor);
    if (size < 0) RaiseError(kKroErrorBadArgument, context);
    return size_t(size);
}

void LayoutArrayBuffer(ArrayDescriptor* d, void* buffer) {
    auto* base = static_cast<uint8_t*>(buffer);
    int64_t n = d->channels;
    d->minima = reinterpret_cast<float*>(base);
    d->maxima = reinterpret_cast<float*>(base + 4 * n);
    // With an invalid type only the range arrays are placed; the channel pointers keep their
    // former value.
    if (d->sampleType > kArrayRecord) return;
    d->channelPointers = reinterpret_cast<void**>(base + 8 * n);
    uint8_t* data = base + n * kArrayChannelHeaderBytes;
    // Distance in elements between the starts of two channels. For 3 channels of 10 samples they
    // start at 0, 10 and 20 with stride 1, otherwise at 0, 1 and 2.
    int64_t step = d->stride == 1 ? d->samples : 1;
    int64_t elementSize = ArrayElementSize(d->sampleType, d->bits);
    // Has to follow the stride test above, which counts in records. A second layout of the same
    // descriptor would multiply again, which is why AppendArrayDescriptor divides first.
    if (d->sampleType == kArrayRecord) d->stride = int32_t(int64_t{d->stride} * d->bits);
    for (int64_t c = 0; c < n; ++c)
        d->channelPointers[c] = data + c * step * elementSize;
}

void AppendArrayDescriptor(ArrayDescriptor* head, LibraryContext* context) {
    // A laid-out record head counts its stride in bytes; the new link is laid out from the
    // stride in records so that it gets the head's geometry.
    ArrayDescriptor link = *head;
    // For 32-byte records a stride of 96 goes back to 3, and the layout below makes it 96 again.
    // Only the local copy changes, and the test on the size avoids dividing by 0.
    if (link.sampleType == kArrayRecord && link.bits > 0) link.stride /= int32_t(link.bits);
    size_t size = RequireArrayBufferSize(link, context);
    if (size > SIZE_MAX - sizeof(ArrayDescriptor)) RaiseError(kKroErrorNoMemory, context);
    ArrayDescriptor* last = LastLink(head);
    void* block = AllocMemory(sizeof(ArrayDescriptor) + size, context);
    // The block stays locked while it is in the chain, because the links and channel pointers hold
    // raw addresses into it; FreeArrayChain unlocks it.
    auto* memory = static_cast<uint8_t*>(LockMemory(block, context));
    FillBytes(memory, 0, sizeof(ArrayDescriptor) + size);
    auto* added = reinterpret_cast<ArrayDescriptor*>(memory);
    *added = link;
    LayoutArrayBuffer(added, memory + sizeof(ArrayDescriptor));
    // The copied head brought its own chain fields along. On a second append its next would point
    // at the first added link and close the chain into a loop.
    added->nextBlock = nullptr;
    added->next = nullptr;
    added->previous = last;
    // Linking comes last, so an error raised earlier leaves the chain as it was. The block is
    // recorded in the preceding link, where FreeArrayChain looks for it.
    last->nextBlock = block;
    last->next = added;
}

void FreeArrayChain(ArrayDescriptor* head, LibraryContext* context) {
    // Works from the tail towards the head, since each descriptor lies inside the block being
    // freed and its previous pointer must be read first.
    ArrayDescriptor* link = LastLink(head);
    while (link != head && link->previous != nullptr) {
        ArrayDescriptor* previous = link->previous;
        void* block = previous->nextBlock;
        previous->nextBlock = nullptr;
        previous->next = nullptr;
        UnlockMemory(block, context);
        FreeMemory(block, context);
        link = previous;
    }
    head->next = nullptr;
}

int32_t FindArraySampleInRange(const ArrayDescriptor& descriptor, int32_t first, int32_t end,
                               const void* value) {
    if (value == nullptr) return -1;
    for (const ArrayDescriptor* link = &descriptor; link != nullptr; link = link->next) {
        if (!Searchable(*link)) continue;
        // The bounds are clamped for each link separately, so a negative first or an end past the
        // samples is harmless and an empty range just moves on to the next link.
        int32_t last = std::min(end, link->samples);
        for (int32_t i = std::max(first, 0); i < last; ++i)
            if (SampleMatches(*link, i, value)) return i;
    }
    return -1;
}

int32_t FindArraySample(const ArrayDescriptor& descriptor, const void* value) {
    // The head's sample count also bounds the search in the later links.
    return FindArraySampleInRange(descriptor, 0, descriptor.samples, value);
}

// The same new ranges apply to each link, so both arrays need an entry for every channel of the
// widest link.
void RescaleArrays(ArrayDescriptor* descriptor, const float* newMinima, const float* newMaxima) {
    if (newMinima == nullptr || newMaxima == nullptr) return;
    for (ArrayDescriptor* link = descriptor; link != nullptr; link = link->next) {
        if (link->channels <= 0 || link->minima == nullptr || link->maxima == nullptr) continue;
        bool floats = link->sampleType == kArrayFloat && Searchable(*link);
        for (int32_t c = 0; c < link->channels; ++c) {
            float minimum = link->minima[c];
            float range = link->maxima[c] - minimum;
            if (floats && range > kSmallestRange) {
                // From -100..100 onto 0..1 the factor is 1/200, and a sample of 50 becomes 150/200
                // = 0.75. Samples outside the old range are not clamped; they land outside the new
                // one.
                float factor = (newMaxima[c] - newMinima[c]) / range;
                for (int64_t i = 0; i < link->samples; ++i) {
                    auto* sample =
                        reinterpret_cast<float*>(detail::ArraySampleAddress(*link, c, i));
                    *sample = (*sample - minimum) * factor + newMinima[c];
                }
            }
            link->minima[c] = newMinima[c];
            link->maxima[c] = newMaxima[c];
        }
    }
}

namespace detail {

void CheckArrayLink(const ArrayDescriptor& d, LibraryContext* context) {
    if (d.channels < 0 || d.samples < 0 || d.stride < 0)
        RaiseError(kKroErrorBadArgument, context, Refusal::kArrayNegativeSize);
    if (d.sampleType > kArrayRecord)
        RaiseError(kKroErrorBadArgument, context, Refusal::kArraySampleTypeUnknown);
    // Requirements grow with the content: without channels no range arrays are needed, and without
    // samples no channel pointers.
    if (d.channels == 0) return;
    if (d.minima == nullptr || d.maxima == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kArrayNoRange);
    if (d.samples == 0) return;
    int64_t step = d.sampleType == kArrayRecord ? 1 : ArrayElementSize(d.sampleType, d.bits);
    int64_t lastOffset;
    if (d.channelPointers == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kArrayNoChannels);
    // Computes the end of the last sample purely to detect overflow: 10 two-byte samples at stride
    // 3 end at 9 * 6 + 2 = 56. The buffer's real length is not known here.
    if (!MultiplyAdd(int64_t{d.samples} - 1, int64_t{d.stride} * step,
                     ArrayElementSize(d.sampleType, d.bits), &lastOffset))
        RaiseError(kKroErrorBadArgument, context, Refusal::kArrayPastAddressRange);
    for (int32_t c = 0; c < d.channels; ++c)
        if (d.channelPointers[c] == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kArrayNoChannels);
}

void CheckArrayDestination(const ArrayDescriptor& source, const ArrayDescriptor& destination,
                           int64_t elementSize, LibraryContext* context) {
    CheckArrayLink(destination, context);
    // Element sizes are compared, not types: bytes may go into a float link, floats into a byte
    // link may not.
    if (destination.channels < source.channels || destination.samples < source.samples ||
        ArrayElementSize(destination.sampleType, destination.bits) < elementSize)
        RaiseError(kKroErrorBadArgument, context, Refusal::kArrayDestinationSmaller);
}

} // namespace detail

void CopyArrays(const ArrayDescriptor& source, ArrayDescriptor* destination,
                LibraryContext* context) {
    // Leaves before any check, so copying a descriptor onto itself raises nothing.
    if (&source == destination) return;
    const ArrayDescriptor* from = &source;
    for (const ArrayDescriptor* to = destination; from != nullptr;
         from = from->next, to = to->next) {
        if (to == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kArrayDestinationShorter);
        detail::CheckArrayLink(*from, context);
        if (from->sampleType == kArrayRecord && to->sampleType != kArrayRecord)
            RaiseError(kKroErrorBadArgument, context, Refusal::kArrayRecordsIntoSamples);

        // Asking for just one byte lets records go into shorter ones, which CopyLink then
        // truncates.
        int64_t elementSize =
            from->sampleType == kArrayRecord ? 1 : ArrayElementSize(from->sampleType, from->bits);
        detail::CheckArrayDestination(*from, *to, elementSize, context);
    }
    // The first pass proved that each source link has a partner, so this one advances without a
    // null test. Surplus destination links stay untouched.
    ArrayDescriptor* to = destination;
    for (from = &source; from != nullptr; from = from->next, to = to->next)
        CopyLink(*from, to);
}

} // namespace kro
