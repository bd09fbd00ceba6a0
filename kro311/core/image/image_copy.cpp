// Copying image regions and single channels between two descriptors, converting sample depths and
// the two Lab encodings on the way.
#include "kro311/core/image/image_copy.h"

#include <algorithm>
#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/image/image_pair.h"
#include "kro311/core/image/image_samples.h"
#include "kro311/core/runtime/errors/error_frame.h"

namespace kro {
namespace {

// Copies the area two descriptors share, as whole lines of bytes where the layouts match and
// sample by sample otherwise. Both public functions check the descriptors, work out the overlap
// and leave early if it is empty. They then pass a lambda to CopyFromUntouchedSource, which calls
// it with the source itself or with a staged duplicate. Within the sample path, a fast loop for
// equal or narrowing depths is tried before the general conversion.
struct CopySize {
    int64_t width;
    int64_t height;
};

// Only the sizes matter, as both regions start at their data pointers: 8 x 4 against 5 x 9 gives 5
// x 4.
CopySize Overlap(const ImageBufferDescriptor& a, const ImageBufferDescriptor& b) {
    return {std::min(a.regionWidth, b.regionWidth), std::min(a.regionHeight, b.regionHeight)};
}

// True only for a mixed pair; two sides with the same encoding need no toggle.
bool NeedsLabConversion(const ImageBufferDescriptor& a, const ImageBufferDescriptor& b) {
    return (a.colorSpace == color_space::kLab && b.colorSpace == color_space::kLabPercent) ||
           (a.colorSpace == color_space::kLabPercent && b.colorSpace == color_space::kLab);
}

// Whole lines can be copied as bytes when both sides lay their samples out alike.
bool SameSampleLayout(const ImageBufferDescriptor& a, const ImageBufferDescriptor& b) {
    if (IsPlanar(a) != IsPlanar(b)) return false;
    int32_t records = IsPlanar(a) ? a.channelCount : 1;
    for (int32_t c = 0; c < records; ++c) {
        const ImageChannel& x = a.channel[c];
        const ImageChannel& y = b.channel[c];
        // One-bit rows are excluded because whole bytes would overwrite neighbours: 10 pixels
        // occupy 2 bytes, and the last 6 bits lie outside the overlap.
        if (x.bits != y.bits || x.bits == 1 || x.pixelStride != y.pixelStride) return false;
    }
    if (!IsPlanar(a))
        for (int32_t c = 0; c < a.channelCount; ++c)
            if (a.channelOffset[c] != b.channelOffset[c]) return false;
    return true;
}

// Bytes of a line, from the record's data pointer, that hold samples of the region.
int64_t LineBytes(const ImageBufferDescriptor& image, int32_t record, CopySize size) {
    // Works on a copy of the descriptor narrowed to the overlap, so ChannelRowExtent measures that
    // width rather than the full region.
    ImageBufferDescriptor view = image;
    view.regionWidth = int32_t(size.width);
    if (IsPlanar(image)) return ChannelRowExtent(view, record);
    int64_t extent = 0;
    // The channel reaching furthest decides. With 8-bit samples at offsets 0, 1 and 2, pixel
    // stride 3 and width 4, the extents are 10, 11 and 12, so 12 bytes are copied.
    for (int32_t c = 0; c < image.channelCount; ++c)
        extent = std::max(extent, ChannelRowExtent(view, c));
    return extent;
}

// Needs matching layouts. Bytes lying between samples, such as an unused fourth byte in each
// pixel, are carried along too.
void CopyLines(const ImageBufferDescriptor& source, ImageBufferDescriptor* destination,
               CopySize size) {
    int32_t records = IsPlanar(source) ? source.channelCount : 1;
    for (int32_t r = 0; r < records; ++r) {
        const ImageChannel& from = source.channel[r];
        const ImageChannel& to = destination->channel[r];
        int64_t bytes = LineBytes(source, r, size);
        // With no gap between lines on either side, one move covers the whole plane. Otherwise
        // each line moves separately and the destination's bytes past the overlap stay as they
        // were.
        if (bytes == from.lineStride && bytes == to.lineStride) {
            std::memmove(to.data, from.data, size_t(bytes * size.height));
            continue;
        }
        for (int64_t y = 0; y < size.height; ++y)
            std::memmove(to.data + y * to.lineStride, from.data + y * from.lineStride,
                         size_t(bytes));
    }
}

// Narrowing or equal depths between whole-byte containers: a mask, a shift and the toggle, with
// the sample sizes known to the loop.
template <int kFromBytes, int kToBytes>
void CopyNarrowing(const ChannelView& from, const ChannelView& to, CopySize size, uint32_t toggle) {
    // The shift is done in 64 bits because a 32-bit sample would shift a 32-bit one by its full
    // width, which is undefined. The mask drops container bits above the sample depth: from 12 to
    // 8 bits, 0xFABC becomes 0xABC and then 0xAB.
    uint32_t mask = uint32_t((uint64_t{1} << from.bits) - 1);
    int32_t shift = from.bits - to.bits;
    for (int64_t y = 0; y < size.height; ++y) {
        const uint8_t* fromLine = from.first + y * from.lineStride;
        uint8_t* toLine = to.first + y * to.lineStride;
        for (int64_t x = 0; x < size.width; ++x) {
            uint32_t value = LoadHostUnsigned(fromLine + x * from.pixelStride, kFromBytes);
            StoreHostUnsigned(toLine + x * to.pixelStride, kToBytes,
                              ((value & mask) >> shift) ^ toggle);
        }
    }
}

template <int kFromBytes>
bool CopyNarrowingFrom(const ChannelView& from, const ChannelView& to, CopySize size,
                       uint32_t toggle) {
    switch (SampleBytes(to.bits)) {
    case 1:
        CopyNarrowing<kFromBytes, 1>(from, to, size, toggle);
        return true;
    case 2:
        CopyNarrowing<kFromBytes, 2>(from, to, size, toggle);
        return true;
    case 4:
        CopyNarrowing<kFromBytes, 4>(from, to, size, toggle);
        return true;
    // Three-byte samples have no fast loop; the false answer sends them to the general path.
    default:
        return false;
    }
}

// Turns the run-time sample sizes into template constants. A false answer means nothing has been
// written, so the caller can still run its own loop.
bool TryCopyNarrowing(const ChannelView& from, const ChannelView& to, CopySize size,
                      uint32_t toggle) {
    // One-bit samples share bytes, and widening needs ConvertSampleBits, so neither fits a plain
    // shift.
    if (from.bits == 1 || to.bits == 1 || from.bits < to.bits) return false;
    switch (SampleBytes(from.bits)) {
    case 1:
        return CopyNarrowingFrom<1>(from, to, size, toggle);
    case 2:
        return CopyNarrowingFrom<2>(from, to, size, toggle);
    case 4:
        return CopyNarrowingFrom<4>(from, to, size, toggle);
    default:
        return false;
    }
}

void CopySamples(const ImageBufferDescriptor& source, int32_t sourceChannel,
                 const ImageBufferDescriptor& destination, int32_t destinationChannel,
                 CopySize size, bool toggleTopBit) {
    ChannelView from = GetChannelView(source, sourceChannel);
    ChannelView to = GetChannelView(destination, destinationChannel);
    // The toggle is the top bit at the destination's depth, so it must be applied after
    // conversion. For 8 bits it is 0x80, turning 0x05 into 0x85; a 1-bit destination gets none.
    uint32_t toggle = toggleTopBit && to.bits > 1 ? uint32_t{1} << (to.bits - 1) : 0;
    if (TryCopyNarrowing(from, to, size, toggle)) return;
    for (int64_t y = 0; y < size.height; ++y) {
        const uint8_t* fromLine = from.first + y * from.lineStride;
        uint8_t* toLine = to.first + y * to.lineStride;
        for (int64_t x = 0; x < size.width; ++x) {
            uint32_t value = ConvertSampleBits(ReadSample(fromLine, x, from), from.bits, to.bits);
            WriteSample(toLine, x, to, value ^ toggle);
        }
    }
}

void CopyRegionSamples(const ImageBufferDescriptor& source, ImageBufferDescriptor* destination,
                       CopySize size, bool lab) {
    if (!lab && source.colorSpace != color_space::kBW && SameSampleLayout(source, *destination)) {
        CopyLines(source, destination, size);
        return;
    }
    // Only the second and third channels change between the Lab encodings; the first is just
    // converted in depth.
    for (int32_t c = 0; c < source.channelCount; ++c)
        CopySamples(source, c, *destination, c, size, lab && (c == 1 || c == 2));
}

// Runs `copy` from the source, or, where the source's bytes meet the destination's, from a
// copy of the source's region in lines of its own (the same layout, so that copy is whole lines
// of bytes): every sample is then read as the source held it before the first write, whatever
// the overlap.
template <class Copy>
void CopyFromUntouchedSource(const ImageBufferDescriptor& source,
                             const ImageBufferDescriptor& destination, LibraryContext* context,
                             Copy&& copy) {
    if (!ImageBytesMeet(source, destination)) {
        copy(source);
        return;
    }
    ImageBufferDescriptor staged = source;
    // The duplicate starts out with the source's pointers. Clearing them keeps the cleanup from
    // ever freeing or writing to the source's own buffers.
    for (ImageChannel& record : staged.channel)
        record.block = record.data = nullptr;
    AllocLineBuffers(&staged, context, LineBufferFill::Unfilled);
    RunWithCleanup(
        context,
        [&] {
            // Stages the source's full region, so the lambda can use the duplicate exactly as it
            // would the source.
            CopyLines(source, &staged, {source.regionWidth, source.regionHeight});
            copy(staged);
        },
        [&] { FreeLineBuffers(&staged, context); });
    // The cleanup above serves a failed copy; after a successful one the staged lines are freed
    // here.
    FreeLineBuffers(&staged, context);
}

} // namespace

int32_t CopyImageRegion(const ImageBufferDescriptor& source, ImageBufferDescriptor* destination,
                        LibraryContext* context) {
    // Later loops index both descriptors by the source's channel count, so the counts must agree
    // first.
    if (source.channelCount != destination->channelCount) return 1;
    CheckImageDescriptor(source, context);
    CheckImageDescriptor(*destination, context);
    CopySize size = Overlap(source, *destination);
    // Must precede any pixel access, because CheckImageDescriptor does not look at the data
    // pointers of an empty region.
    if (size.width == 0 || size.height == 0) return 0;
    bool lab = NeedsLabConversion(source, *destination);
    // A region copied onto itself is already there.
    if (!lab && IsSameImageRecord(source, *destination)) return 0;
    // The lambda must read from its argument, not from source, or the staging would have no
    // effect.
    CopyFromUntouchedSource(source, *destination, context, [&](const ImageBufferDescriptor& from) {
        CopyRegionSamples(from, destination, size, lab);
    });
    return 0;
}

int32_t CopyImageChannel(const ImageBufferDescriptor& source, int32_t sourceChannel,
                         ImageBufferDescriptor* destination, int32_t destinationChannel,
                         LibraryContext* context) {
    if (sourceChannel < 0 || sourceChannel >= source.channelCount || destinationChannel < 0 ||
        destinationChannel >= destination->channelCount)
        return 1;
    CheckImageDescriptor(source, context);
    CheckImageDescriptor(*destination, context);
    CopySize size = Overlap(source, *destination);
    if (size.width == 0 || size.height == 0) return 0;
    CopyFromUntouchedSource(source, *destination, context, [&](const ImageBufferDescriptor& from) {
        // Passes false for the toggle, so a single-channel copy converts depth but leaves Lab
        // encodings unchanged, even between Lab and LabPercent.
        CopySamples(from, sourceChannel, *destination, destinationChannel, size, false);
    });
    return 0;
}

} // namespace kro
