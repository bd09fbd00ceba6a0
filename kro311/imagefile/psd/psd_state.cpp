// The state of an open Photoshop document, shared by the PSD reader and writer.
#include "kro311/imagefile/psd/psd_state.h"

#include <algorithm>
#include <memory>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/storage/stream.h"
#include "kro311/imagefile/image_format.h"
#include "platform/temporary_files.h"

namespace kro {

// A linear search by id, not by position in the table; with duplicate ids the first one wins.
const PsdChannelInfo* PsdLayerRecord::Channel(int32_t id) const {
    for (const PsdChannelInfo& channel : channels) {
        if (channel.id == id) return &channel;
    }
    return nullptr;
}

PsdChannelInfo* PsdLayerRecord::Channel(int32_t id) {
    for (PsdChannelInfo& channel : channels) {
        if (channel.id == id) return &channel;
    }
    return nullptr;
}

// For RGB, c = 3 tries the transparency channel (id -1) first and falls back to a channel with id
// 3 if that is missing or has no rows.
const PsdChannelInfo* PsdState::LayerRows(const PsdLayerRecord& layer, int32_t c) const {
    const PsdChannelInfo* channel = nullptr;
    if (c == ColorChannels()) channel = layer.Channel(kPsdTransparencyMask);
    if (channel == nullptr || !channel->hasRows) channel = layer.Channel(c);
    return channel != nullptr && channel->hasRows ? channel : nullptr;
}

int32_t PsdState::LayerChannels(const PsdLayerRecord& layer) const {
    // The transparency follows the colours also when the composite holds no alpha.
    const int32_t most =
        std::min<int32_t>(std::max<int32_t>(channels, ColorChannels() + 1), kPsdMaxLayerChannels);
    int32_t count = 0;
    // Counts only the unbroken run from channel 0: a layer with rows for ids 0 and 2 but not 1
    // serves one channel.
    while (count < most && LayerRows(layer, count) != nullptr)
        ++count;
    return count;
}

PsdState* PsdStateOf(ImageFile* file, LibraryContext* context) {
    // The state pointer carries no type of its own, so the format check is what makes the cast
    // below valid.
    if (file == nullptr || file->format != kImageFormatPsd || file->state == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    return static_cast<PsdState*>(file->state);
}

// Counts 10, 0, 7 give 0, 10, 10, 17: the last entry is the total, so the length of row i is
// always starts[i + 1] - starts[i].
std::vector<int64_t> PsdRowStarts(const std::vector<uint16_t>& counts) {
    std::vector<int64_t> starts(counts.size() + 1, 0);
    for (size_t i = 0; i < counts.size(); ++i)
        starts[i + 1] = starts[i] + counts[i];
    return starts;
}

// Streams are closed before their files are removed, since some platforms refuse to delete an open
// file. Pointers and paths are cleared along the way, so a repeated call finds nothing left to
// remove.
void DiscardPsdTemporaries(PsdState& state, LibraryContext* context) {
    for (Stream*& stream : state.compositeStreams) {
        CloseStream(stream, context);
        stream = nullptr;
    }
    for (std::string& path : state.compositePaths) {
        if (!path.empty()) platform::RemoveFile(path.c_str());
        path.clear();
    }
    for (PsdLayerRecord& layer : state.layers) {
        for (PsdChannelInfo& channel : layer.channels) {
            if (!channel.tempPath.empty()) platform::RemoveFile(channel.tempPath.c_str());
            channel.tempPath.clear();
        }
    }
}

void FreePsdState(PsdState* state, bool remove, LibraryContext* context) {
    // Ownership is taken first, so the state is deleted on every way out; a null state is accepted
    // and does nothing.
    std::unique_ptr<PsdState> owned(state);
    if (state == nullptr) return;
    DiscardPsdTemporaries(*state, context);
    CloseStream(state->stream, context);
    state->stream = nullptr;
    // Runs after the stream is closed, and needs both the caller's request and createdByName, so a
    // file without that flag stays on disk.
    if (remove && state->createdByName && !state->path.empty())
        platform::RemoveFile(state->path.c_str());
}

void RefusePsdLayout(LibraryContext* context) {
    RaiseError(kKroErrorLayoutUnsupported, context);
}

} // namespace kro
