// Copying a PSD reader's layer structure into a writer, resampled where the document is (each
// user mask, an image of its own rectangle, resampled with its layer), and stepping both
// through the layers.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kro311/core/runtime/byte_order.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/imagefile/codecs/packbits.h"
#include "kro311/imagefile/codecs/zip_rows.h"
#include "kro311/imagefile/psd/psd_state.h"
#include "kro311/imagefile/psd/psd_writer.h"

namespace kro {
namespace {

// The writer's copy of one channel: its description without the reader's rows.
PsdChannelInfo CopyChannel(const PsdChannelInfo& from, int16_t id) {
    PsdChannelInfo channel;
    channel.id = id;
    channel.dataLength = from.dataLength;
    channel.lineLength = from.lineLength;
    channel.compression = from.compression;
    channel.maskData = from.maskData;
    return channel;
}

// The layer with its colour channels adapted from oldCount to newCount: channels with ids
// below newCount are kept in their order, and added ones (copies of the first colour
// channel's description) follow the reader's last colour channel.
PsdLayerRecord CopyPsdLayerRecord(const PsdLayerRecord& from, int32_t oldCount, int32_t newCount) {
    PsdLayerRecord layer;
    layer.top = from.top;
    layer.left = from.left;
    layer.bottom = from.bottom;
    layer.right = from.right;
    const PsdChannelInfo* firstColour = nullptr;
    for (const PsdChannelInfo& channel : from.channels) {
        if (!channel.IsMask() && firstColour == nullptr) firstColour = &channel;
    }
    bool added = false;
    auto addChannels = [&] {
        if (added || firstColour == nullptr) return;
        added = true;
        for (int32_t id = oldCount; id < newCount; ++id)
            layer.channels.push_back(CopyChannel(*firstColour, int16_t(id)));
    };
    for (const PsdChannelInfo& channel : from.channels) {
        if (channel.id < newCount) layer.channels.push_back(CopyChannel(channel, channel.id));
        if (channel.id == oldCount - 1) addChannels();
    }
    addChannels();
    // Masks first, colour channels in id order after them, as readers expect a layer.
    std::stable_sort(
        layer.channels.begin(), layer.channels.end(),
        [](const PsdChannelInfo& a, const PsdChannelInfo& b) { return a.IsMask() && !b.IsMask(); });
    layer.channels.resize(std::min<size_t>(layer.channels.size(), kPsdMaxLayerChannels));
    std::copy(std::begin(from.blendSignature), std::end(from.blendSignature), layer.blendSignature);
    std::copy(std::begin(from.blendKey), std::end(from.blendKey), layer.blendKey);
    layer.opacity = from.opacity;
    layer.clipping = from.clipping;
    layer.flags = from.flags;
    layer.filler = from.filler;
    layer.extraLength = from.extraLength;
    layer.maskData = from.maskData;
    layer.blendingRanges = from.blendingRanges;
    layer.name = from.name;
    return layer;
}

// The reader's descriptor counts the channels this layer has rows for, whatever the layer
// before it had: its alpha follows the colours.
void DescribeLayer(const PsdLayerRecord& layer, int32_t depth, ImageBufferDescriptor* d,
                   const PsdState* reader) {
    const int32_t bytes = (depth + 7) / 8;
    d->fullWidth = d->regionWidth = layer.Width();
    d->fullHeight = d->regionHeight = layer.Height();
    d->regionX = d->regionY = 0;
    if (reader != nullptr) {
        d->channelCount = reader->LayerChannels(layer);
        d->planar = 1;
    }
    if (d->planar != 0) {
        for (int32_t c = 0; c < d->channelCount; ++c) {
            d->channel[c].bits = depth;
            d->channel[c].pixelStride = bytes;
            d->channel[c].lineStride = d->fullWidth * bytes;
        }
    } else {
        d->channel[0].bits = depth;
        d->channel[0].pixelStride = d->channelCount * bytes;
        d->channel[0].lineStride = d->fullWidth * d->channel[0].pixelStride;
    }
}

// User masks.

constexpr int16_t kPsdRealUserMask = -3;
// Mask data: the user mask's rectangle (16 bytes), its default colour and flags; then, where the
// flags say so, mask parameters; then either 2 bytes of padding (20 bytes in all) or the real
// mask's flags, background and rectangle.
constexpr size_t kMaskRectangleBytes = 16;
constexpr size_t kUserFlagsAt = 17;
constexpr size_t kUserPartBytes = 18;
constexpr size_t kPaddedMaskDataBytes = 20;
constexpr uint8_t kMaskHasParameters = 0x10;
constexpr int32_t kLargestMaskSide = 300000; // PSB's largest image side
// A PackBits pair of bytes (a repeat packet) yields at most 128.
constexpr int64_t kMostMaskPackBitsRatio = 64;

// Where the rectangle of each mask channel lies in the layer's mask data; 17 where a mask
// channel has none there.
struct MaskRectangles {
    std::optional<size_t> user, real;
};

MaskRectangles FindMaskRectangles(const PsdLayerRecord& layer, LibraryContext* context) {
    const std::vector<uint8_t>& data = layer.maskData;
    MaskRectangles found;
    if (data.size() >= kUserPartBytes) {
        found.user = 0;
        size_t at = kUserPartBytes;
        if ((data[kUserFlagsAt] & kMaskHasParameters) != 0 && at < data.size()) {
            // Densities take a byte, feathers a double: bits 0 and 2, bits 1 and 3.
            const uint8_t parameters = data[at++];
            at += (parameters & 1) + ((parameters >> 1) & 1) * 8 + ((parameters >> 2) & 1) +
                  ((parameters >> 3) & 1) * 8;
        }
        if (data.size() != kPaddedMaskDataBytes && at + 2 + kMaskRectangleBytes <= data.size())
            found.real = at + 2;
    }
    for (const PsdChannelInfo& channel : layer.channels) {
        const bool placed = channel.id == kPsdUserMask       ? found.user.has_value()
                            : channel.id == kPsdRealUserMask ? found.real.has_value()
                                                             : true;
        if (!placed) RaiseError(kKroErrorLayoutUnsupported, context, Refusal::kResampledMaskLayout);
    }
    return found;
}

struct MaskRectangle {
    int32_t top, left, bottom, right;
};

MaskRectangle LoadMaskRectangle(const std::vector<uint8_t>& data, size_t at, bool big) {
    const auto field = [&](size_t k) { return int32_t(Load32(data.data() + at + 4 * k, big)); };
    return {field(0), field(1), field(2), field(3)};
}

void StoreMaskRectangle(std::vector<uint8_t>& data, size_t at, bool big, const MaskRectangle& r) {
    const int32_t fields[4] = {r.top, r.left, r.bottom, r.right};
    for (size_t k = 0; k < 4; ++k) {
        uint8_t* to = data.data() + at + 4 * k;
        big ? StoreBig32(to, uint32_t(fields[k])) : StoreLittle32(to, uint32_t(fields[k]));
    }
}

// The mask channel's rows, from its held bytes: a compression word, then raw, RLE (a 16-bit
// count a row, then the packed rows) or ZIP rows. 6 for rows the bytes do not hold, 3 for a
// mask of more than kMostPsdMaskBytes.
PsdMaskImage DecodeMask(const PsdChannelInfo& channel, const MaskRectangle& r,
                        const PsdState& writer, uint16_t* compression, LibraryContext* context) {
    PsdMaskImage mask;
    const int64_t width = int64_t(r.right) - r.left, height = int64_t(r.bottom) - r.top;
    if (width <= 0 || height <= 0) return mask;
    if (width > kLargestMaskSide || height > kLargestMaskSide)
        RaiseError(kKroErrorReadPastEnd, context);
    const std::vector<uint8_t>& held = channel.maskData;
    if (held.size() < 2) RaiseError(kKroErrorReadPastEnd, context);
    const bool big = writer.bigEndian;
    *compression = Load16(held.data(), big);
    const int64_t rowBytes = width * writer.BytesPerSample();
    const int64_t packed = int64_t(held.size()) - 2;
    const uint8_t* source = held.data() + 2;
    const auto fits = [&] {
        if (rowBytes * height > kMostPsdMaskBytes) RaiseError(kKroErrorNoMemory, context);
    };
    mask.width = int32_t(width);
    mask.height = int32_t(height);
    mask.bits = writer.depth;
    switch (*compression) {
    case kPsdRaw:
        if (rowBytes * height > packed) RaiseError(kKroErrorReadPastEnd, context);
        fits();
        mask.samples.assign(source, source + rowBytes * height);
        return mask;
    case kPsdRle: {
        if (2 * height > packed || rowBytes * height > packed * kMostMaskPackBitsRatio)
            RaiseError(kKroErrorReadPastEnd, context);
        fits();
        mask.samples.assign(size_t(rowBytes * height), 0);
        const uint8_t* in = source + 2 * height;
        const uint8_t* end = held.data() + held.size();
        for (int64_t y = 0; y < height; ++y) {
            const uint32_t count = Load16(source + 2 * y, big);
            if (count > uint64_t(end - in)) RaiseError(kKroErrorReadPastEnd, context);
            uint8_t* out = mask.samples.data() + y * rowBytes;
            if (DecodePackBitsRow(in, in + count, out, size_t(rowBytes)) != 0)
                RaiseError(kKroErrorReadPastEnd, context);
        }
        return mask;
    }
    case kPsdZip:
    case kPsdZipPredicted:
        if (rowBytes * height > packed * kMostInflateRatio)
            RaiseError(kKroErrorReadPastEnd, context);
        fits();
        mask.samples.assign(size_t(rowBytes * height), 0);
        if (!InflateRows(source, size_t(packed), mask.samples.data(), mask.samples.size()))
            RaiseError(kKroErrorReadPastEnd, context);
        if (*compression == kPsdZipPredicted)
            UndoRowDifferences(mask.samples.data(), height, rowBytes, writer.depth);
        return mask;
    default:
        RaiseError(kKroErrorLayoutUnsupported, context, Refusal::kResampledMaskCompression);
    }
}

// The held bytes of a mask: RLE stays RLE where every row's packing fits its 16-bit count;
// the rest is stored raw (the writer writes no ZIP).
std::vector<uint8_t> EncodeMask(const PsdMaskImage& mask, int32_t bytesPerSample, bool big,
                                uint16_t compression) {
    const size_t rowBytes = size_t(mask.width) * size_t(bytesPerSample);
    const auto word = [big](std::vector<uint8_t>& to, uint32_t value) {
        to.resize(to.size() + 2);
        big ? StoreBig16(&to[to.size() - 2], value) : StoreLittle16(&to[to.size() - 2], value);
    };
    if (compression == kPsdRle && rowBytes > 0) {
        std::vector<uint8_t> counts, rows(PsdPackedWorstCase(rowBytes));
        std::vector<uint8_t> packed;
        bool fits = true;
        for (int32_t y = 0; y < mask.height && fits; ++y) {
            const size_t length = PackPsdRow(
                std::span(mask.samples).subspan(size_t(y) * rowBytes, rowBytes), rows.data());
            fits = length <= size_t(kPsdMaxPackedRow);
            word(counts, uint32_t(length));
            packed.insert(packed.end(), rows.begin(), rows.begin() + long(length));
        }
        if (fits) {
            std::vector<uint8_t> held;
            word(held, kPsdRle);
            held.insert(held.end(), counts.begin(), counts.end());
            held.insert(held.end(), packed.begin(), packed.end());
            return held;
        }
    }
    std::vector<uint8_t> held;
    word(held, kPsdRaw);
    held.insert(held.end(), mask.samples.begin(), mask.samples.end());
    return held;
}

// The rectangle at `at` moved to its corner times the factors, with the size of the resampled
// rows; its channel's bytes, where it has one, resampled.
void ResampleMask(PsdLayerRecord& layer, size_t at, int16_t id, const PsdState& writer, double sx,
                  double sy, const PsdMaskResampler& resampled, LibraryContext* context) {
    const bool big = writer.bigEndian;
    const MaskRectangle r = LoadMaskRectangle(layer.maskData, at, big);
    MaskRectangle moved{ScaledPsdCoordinate(r.top, sy), ScaledPsdCoordinate(r.left, sx), 0, 0};
    PsdChannelInfo* channel = layer.Channel(id);
    int32_t width = 0, height = 0;
    if (channel != nullptr) {
        uint16_t compression = kPsdRaw;
        PsdMaskImage mask = DecodeMask(*channel, r, writer, &compression, context);
        if (mask.width > 0 && mask.height > 0) mask = resampled(mask);
        width = mask.width;
        height = mask.height;
        channel->maskData = EncodeMask(mask, writer.BytesPerSample(), big, compression);
        channel->dataLength = uint32_t(channel->maskData.size());
    } else {
        // A rectangle without rows: sized as the image's rule sizes pixels, round(n x s).
        width = std::max(0, ScaledPsdCoordinate(r.right, sx) - moved.left);
        height = std::max(0, ScaledPsdCoordinate(r.bottom, sy) - moved.top);
    }
    moved.bottom = moved.top + height;
    moved.right = moved.left + width;
    StoreMaskRectangle(layer.maskData, at, big, moved);
}

} // namespace

void PreparePsdWriterFromReader(ImageFile* reader, ImageFile* writer, int32_t channelCount,
                                LibraryContext* context) {
    const PsdState& from = *PsdStateOf(reader, context);
    if (channelCount < 1 || channelCount > kImageMaxChannels)
        RaiseError(kKroErrorBadArgument, context);
    auto state = std::make_unique<PsdState>();
    state->writing = true;
    state->bigEndian = from.bigEndian;
    state->version = from.version;
    state->channels = from.channels;
    state->rows = from.rows;
    state->columns = from.columns;
    state->depth = from.depth;
    state->mode = from.mode;
    state->colorModeData = from.colorModeData;
    state->resources = from.resources;
    state->hasLayerSection = from.hasLayerSection;
    state->compositeAlpha = from.compositeAlpha;
    for (const PsdLayerRecord& layer : from.layers)
        state->layers.push_back(CopyPsdLayerRecord(layer, from.channels, channelCount));
    state->globalMask = from.globalMask;
    state->compression = from.compression;
    writer->state = state.release();
}

int32_t ScaledPsdCoordinate(int32_t at, double s) {
    return int32_t(std::clamp(std::round(double(at) * s), -1e9, 1e9));
}

void ResamplePsdWriterLayers(PsdState& writer, double sx, double sy,
                             const std::function<LayerSize(LayerSize)>& resampled,
                             const PsdMaskResampler& resampleMask, LibraryContext* context) {
    for (PsdLayerRecord& layer : writer.layers) {
        ResamplePsdLayerMasks(layer, writer, sx, sy, resampleMask, context);
        LayerSize size{0, 0};
        if (layer.Width() > 0 && layer.Height() > 0)
            size = resampled({layer.Width(), layer.Height()});
        layer.top = ScaledPsdCoordinate(layer.top, sy);
        layer.left = ScaledPsdCoordinate(layer.left, sx);
        layer.bottom = layer.top + size.height;
        layer.right = layer.left + size.width;
    }
}

void ResamplePsdLayerMasks(PsdLayerRecord& layer, const PsdState& writer, double sx, double sy,
                           const PsdMaskResampler& resampled, LibraryContext* context) {
    const MaskRectangles rectangles = FindMaskRectangles(layer, context);
    if (rectangles.user)
        ResampleMask(layer, *rectangles.user, kPsdUserMask, writer, sx, sy, resampled, context);
    if (rectangles.real)
        ResampleMask(layer, *rectangles.real, kPsdRealUserMask, writer, sx, sy, resampled, context);
}

int32_t AdvancePsdLayer(PsdState& reader, PsdState& writer, ImageBufferDescriptor* readerLines,
                        ImageBufferDescriptor* writerLines, int16_t* stepped) {
    *stepped = 0;
    if (size_t(reader.current + 1) >= reader.layers.size()) return 0;
    ++reader.current;
    if (size_t(writer.current + 1) >= writer.layers.size()) return 0;
    ++writer.current;
    *stepped = 1;
    const PsdLayerRecord& layer = reader.layers[size_t(reader.current)];
    if (readerLines != nullptr) DescribeLayer(layer, reader.depth, readerLines, &reader);
    if (writerLines != nullptr) DescribeLayer(layer, writer.depth, writerLines, nullptr);
    return 1;
}

} // namespace kro
