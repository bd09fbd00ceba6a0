// Copying a PSD reader's layer structure into a writer, and stepping both through the layers.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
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

void ResamplePsdWriterLayers(PsdState& writer, double sx, double sy,
                             const std::function<LayerSize(LayerSize)>& resampled,
                             LibraryContext* context) {
    for (PsdLayerRecord& layer : writer.layers) {
        const bool masked =
            !layer.maskData.empty() ||
            std::any_of(layer.channels.begin(), layer.channels.end(),
                        [](const PsdChannelInfo& c) { return c.id == kPsdUserMask; });
        if (masked) RaiseError(kKroErrorLayoutUnsupported, context, Refusal::kResampledLayerMask);
        const auto scaled = [](int32_t at, double s) {
            return int32_t(std::clamp(std::round(double(at) * s), -1e9, 1e9));
        };
        LayerSize size{0, 0};
        if (layer.Width() > 0 && layer.Height() > 0)
            size = resampled({layer.Width(), layer.Height()});
        layer.top = scaled(layer.top, sy);
        layer.left = scaled(layer.left, sx);
        layer.bottom = layer.top + size.height;
        layer.right = layer.left + size.width;
    }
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
