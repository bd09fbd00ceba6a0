// Conversions between float arrays and integer arrays over each channel's declared range.
#include <cstring>

#include "kro311/core/image/host_integers.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/objects/arrays/array_descriptor.h"

namespace kro {
namespace {

enum class LinkAction {
    CopyWholeChains, // float to float
    Encode,          // float to an integer type
    Decode,          // an integer type to float
    PlainCopy,       // the same integer type on both sides
    SkipRecords,     // records are not converted, only re-typed
    SkipLink,        // no destination type to convert into
    Stop,            // between two integer types: ends the whole operation
};

LinkAction ActionFor(uint32_t from, uint32_t to) {
    if (from == kArrayRecord) return LinkAction::SkipRecords;
    if (to > kArrayUInt32) return LinkAction::SkipLink;
    if (from == kArrayFloat)
        return to == kArrayFloat ? LinkAction::CopyWholeChains : LinkAction::Encode;
    if (to == kArrayFloat) return LinkAction::Decode;
    return from == to ? LinkAction::PlainCopy : LinkAction::Stop;
}

// The full scale of an integer type with the given significant bits, over one channel's range.
uint32_t FullScale(uint32_t type, uint32_t bits, float minimum, float maximum) {
    switch (type) {
    case kArrayUInt8:
        return ArrayFullScale8(bits);
    case kArrayUInt16:
        return ArrayFullScale16ForRange(bits, minimum, maximum);
    default:
        return ArrayFullScale16(bits);
    }
}

// x on the full scale F over [minimum, minimum + range]: below the range 0, above it F, else
// rounded half up.
uint32_t EncodeSample(float x, float minimum, float factor, uint32_t fullScale) {
    float v = (x - minimum) * factor;
    if (v < 0.0f) return 0;
    if (v <= float(fullScale)) return uint32_t(v + 0.5f);
    return fullScale;
}

// One channel's samples as the loops walk them: the first sample and the bytes between two.
struct ChannelWalk {
    uint8_t* first;
    int64_t step;
};

ChannelWalk WalkOf(const ArrayDescriptor& d, int32_t channel, uint32_t type) {
    return {static_cast<uint8_t*>(d.channelPointers[channel]),
            int64_t{d.stride} * ArrayElementSize(type, 0)};
}

// The element size is a constant of each loop, so samples move as single loads and stores.
template <int kBytes>
void EncodeChannel(ChannelWalk from, ChannelWalk to, int64_t samples, float minimum, float range,
                   uint32_t fullScale) {
    float factor = range > kSmallestRange ? float(fullScale) / range : 0.0f;
    for (int64_t i = 0; i < samples; ++i) {
        float x;
        std::memcpy(&x, from.first + i * from.step, 4);
        uint32_t value = range > kSmallestRange ? EncodeSample(x, minimum, factor, fullScale) : 0;
        StoreHostUnsigned(to.first + i * to.step, kBytes, value);
    }
}

template <int kBytes>
void DecodeChannel(ChannelWalk from, ChannelWalk to, int64_t samples, float minimum, float range,
                   uint32_t fullScale) {
    float step = range / float(fullScale);
    for (int64_t i = 0; i < samples; ++i) {
        uint32_t sample = LoadHostUnsigned(from.first + i * from.step, kBytes);
        float x = range > kSmallestRange ? float(sample) * step + minimum : 0.0f;
        std::memcpy(to.first + i * to.step, &x, 4);
    }
}

void EncodeLink(const ArrayDescriptor& source, const ArrayDescriptor& destination, uint32_t type,
                uint32_t bits) {
    for (int32_t c = 0; c < source.channels; ++c) {
        float minimum = source.minima[c];
        float range = source.maxima[c] - minimum;
        uint32_t fullScale = FullScale(type, bits, minimum, source.maxima[c]);
        ChannelWalk from = WalkOf(source, c, kArrayFloat);
        ChannelWalk to = WalkOf(destination, c, type);
        if (type == kArrayUInt8)
            EncodeChannel<1>(from, to, source.samples, minimum, range, fullScale);
        else if (type == kArrayUInt16)
            EncodeChannel<2>(from, to, source.samples, minimum, range, fullScale);
        else
            EncodeChannel<4>(from, to, source.samples, minimum, range, fullScale);
    }
}

void DecodeLink(const ArrayDescriptor& source, const ArrayDescriptor& destination) {
    for (int32_t c = 0; c < source.channels; ++c) {
        float minimum = source.minima[c];
        float range = source.maxima[c] - minimum;
        uint32_t fullScale = FullScale(source.sampleType, source.bits, minimum, source.maxima[c]);
        ChannelWalk from = WalkOf(source, c, source.sampleType);
        ChannelWalk to = WalkOf(destination, c, kArrayFloat);
        if (source.sampleType == kArrayUInt8)
            DecodeChannel<1>(from, to, source.samples, minimum, range, fullScale);
        else if (source.sampleType == kArrayUInt16)
            DecodeChannel<2>(from, to, source.samples, minimum, range, fullScale);
        else
            DecodeChannel<4>(from, to, source.samples, minimum, range, fullScale);
    }
}

// Checks one link pair for its action; raises kKroErrorBadArgument when the conversion cannot be
// made safely.
void CheckLinkPair(const ArrayDescriptor& source, const ArrayDescriptor& destination,
                   LinkAction action, uint32_t type, uint32_t bits, LibraryContext* context) {
    detail::CheckArrayLink(source, context);
    auto requirePositiveScales = [&](uint32_t scaleType, uint32_t scaleBits) {
        for (int32_t c = 0; c < source.channels; ++c)
            if (FullScale(scaleType, scaleBits, source.minima[c], source.maxima[c]) == 0)
                RaiseError(kKroErrorBadArgument, context);
    };
    switch (action) {
    case LinkAction::Encode:
        requirePositiveScales(type, bits);
        detail::CheckArrayDestination(source, destination, ArrayElementSize(type, bits), context);
        break;
    case LinkAction::Decode:
        requirePositiveScales(source.sampleType, source.bits);
        detail::CheckArrayDestination(source, destination, 4, context);
        break;
    case LinkAction::PlainCopy:
        detail::CheckArrayDestination(source, destination,
                                      ArrayElementSize(source.sampleType, source.bits), context);
        break;
    default:
        break;
    }
}

} // namespace

uint32_t ArrayFullScale8(uint32_t bits) {
    return bits < 8 ? (1u << bits) - 1 : 255u;
}

uint32_t ArrayFullScale16(uint32_t bits) {
    return bits < 16 ? (1u << bits) - 1 : 65535u;
}

uint32_t ArrayFullScale16ForRange(uint32_t bits, float minimum, float maximum) {
    uint32_t scale = ArrayFullScale16(bits);
    return minimum < 0.0f && maximum > 0.0f && scale > 0 ? scale - 1 : scale;
}

void CopyArraysScaled(const ArrayDescriptor& source, ArrayDescriptor* destination, uint32_t type,
                      uint32_t bits, LibraryContext* context) {
    // Everything is checked before the first sample is written.
    const ArrayDescriptor* from = &source;
    const ArrayDescriptor* to = destination;
    for (; from != nullptr; from = from->next, to = to->next) {
        LinkAction action = ActionFor(from->sampleType, type);
        if (action == LinkAction::Stop) break;
        if (to == nullptr) RaiseError(kKroErrorBadArgument, context);
        if (action == LinkAction::CopyWholeChains) {
            CopyArrays(source, destination, context); // checks the whole chains itself
            return;
        }
        CheckLinkPair(*from, *to, action, type, bits, context);
    }

    ArrayDescriptor* target = destination;
    for (from = &source; from != nullptr; from = from->next, target = target->next) {
        switch (ActionFor(from->sampleType, type)) {
        case LinkAction::Stop:
            return;
        case LinkAction::SkipLink:
            continue;
        case LinkAction::Encode:
            EncodeLink(*from, *target, type, bits);
            break;
        case LinkAction::Decode:
            DecodeLink(*from, *target);
            break;
        case LinkAction::PlainCopy: {
            ArrayDescriptor single = *from;
            single.next = nullptr;
            ArrayDescriptor targetLink = *target;
            targetLink.next = nullptr;
            CopyArrays(single, &targetLink, context);
            break;
        }
        default:
            break;
        }
        target->sampleType = type;
        target->bits = bits;
    }
}

} // namespace kro
