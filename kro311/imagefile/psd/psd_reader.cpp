// The reading half of the PSD driver: Grayscale, RGB, CMYK (four or six channels) and Lab documents
// of 8 or 16 bits, raw or RLE, in either byte order, with their layers.
#include "kro311/imagefile/psd/psd_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/byte_order.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/storage/stream.h"
#include "kro311/imagefile/codecs/packbits.h"
#include "kro311/imagefile/codecs/swap_copy16.h"
#include "kro311/imagefile/codecs/zip_rows.h"
#include "kro311/imagefile/image_stream.h"
#include "kro311/imagefile/psd/psd_resources.h"
#include "kro311/imagefile/psd/psd_state.h"

namespace kro {
namespace {

constexpr int64_t kPsdHeaderBytes = 26;
constexpr int32_t kMostFileChannels = 56;
constexpr int64_t kLeastGlobalMask = 14;
// The largest side any Photoshop document (the large format's) has: a rectangle beyond it comes
// from damage, and hosts size their row buffers by it.
constexpr int64_t kLongestSide = 300000;

bool IsZip(uint16_t compression) {
    return compression == kPsdZip || compression == kPsdZipPredicted;
}

// A compression the reader does not decode is refused at open, never read as zeros; a zlib
// stream too short to hold the rows it stands for is damage.
void CheckCompression(uint16_t compression, int64_t packedBytes, int64_t rowBytes,
                      LibraryContext* context) {
    if (compression > kPsdZipPredicted) RefusePsdLayout(context);
    if (IsZip(compression) && (rowBytes + kMostInflateRatio - 1) / kMostInflateRatio > packedBytes)
        RefusePsdLayout(context);
}

// Reads numbers in the file's byte order from a stretch of the stream that must not be left:
// a field reaching past the limit is a read past the end (6).
class PsdCursor {
  public:
    PsdCursor(Stream* stream, bool bigEndian, int64_t position, int64_t limit,
              LibraryContext* context)
        : stream_(stream), big_(bigEndian), position_(position), limit_(limit), context_(context) {}

    int64_t Position() const { return position_; }
    int64_t Left() const { return limit_ - position_; }
    void Require(int64_t bytes) const {
        if (bytes < 0 || bytes > Left()) RaiseError(kKroErrorReadPastEnd, context_);
    }
    void Bytes(void* into, int64_t bytes) {
        Require(bytes);
        ReadStreamBytes(stream_, into, bytes, context_);
        position_ += bytes;
    }
    // The length is checked against the stretch before anything is allocated for it.
    std::vector<uint8_t> Block(int64_t bytes) {
        Require(bytes);
        std::vector<uint8_t> block(static_cast<size_t>(bytes));
        Bytes(block.data(), bytes);
        return block;
    }
    void Skip(int64_t bytes) {
        Require(bytes);
        position_ += bytes;
        SeekStreamOrRaise(stream_, position_, kSeekFromStart, context_);
    }
    void MoveTo(int64_t position) { Skip(position - position_); }
    // Back to a position already passed, to read its bytes once more.
    void Return(int64_t position) {
        if (position < 0 || position > position_) RaiseError(kKroErrorReadPastEnd, context_);
        position_ = position;
        SeekStreamOrRaise(stream_, position_, kSeekFromStart, context_);
    }
    uint8_t U8() {
        uint8_t v = 0;
        Bytes(&v, 1);
        return v;
    }
    uint16_t U16() {
        uint8_t b[2];
        Bytes(b, 2);
        return Load16(b, big_);
    }
    uint32_t U32() {
        uint8_t b[4];
        Bytes(b, 4);
        return Load32(b, big_);
    }
    int32_t S32() { return int32_t(U32()); }

  private:
    Stream* stream_;
    bool big_;
    int64_t position_;
    int64_t limit_;
    LibraryContext* context_;
};

struct PsdReadMode {
    uint16_t mode;
    uint32_t colorSpace;
    uint16_t channels;
    int32_t subtractive;
};

constexpr PsdReadMode kPsdReadModes[] = {
    {kPsdModeGrayscale, color_space::kGray, 1, 1},
    {kPsdModeRgb, color_space::kRGB, 3, 0},
    {kPsdModeCmyk, color_space::kCMYK, 4, 1},
    {kPsdModeLab, color_space::kLab, 3, 0},
};

void ReadHeader(PsdState& state, PsdCursor& in, LibraryContext* context) {
    uint8_t header[kPsdHeaderBytes];
    in.Bytes(header, kPsdHeaderBytes);
    // A file of another format (or none) is not one to read as a Photoshop document.
    if (LoadBig32(header) != kPsdSignature) RaiseError(kKroErrorNotSuitable, context);
    // The version is 1 in either byte order; the order it is stored in is the file's.
    if (header[4] == 0 && header[5] == 1)
        state.bigEndian = true;
    else if (header[4] == 1 && header[5] == 0)
        state.bigEndian = false;
    else
        RefusePsdLayout(context);
    auto u16 = [&](int at) { return Load16(header + at, state.bigEndian); };
    auto u32 = [&](int at) { return Load32(header + at, state.bigEndian); };
    state.version = 1;
    uint16_t fileChannels = u16(12);
    state.rows = u32(14);
    state.columns = u32(18);
    state.depth = u16(22);
    state.mode = u16(24);
    if (state.depth != 8 && state.depth != 16) RefusePsdLayout(context);
    if (fileChannels < 1 || fileChannels > kMostFileChannels) RefusePsdLayout(context);
    if (state.rows == 0 || state.columns == 0 || state.rows > kLongestSide ||
        state.columns > kLongestSide)
        RefusePsdLayout(context);
    const PsdReadMode* row = nullptr;
    for (const PsdReadMode& m : kPsdReadModes) {
        if (m.mode == state.mode) row = &m;
    }
    if (row == nullptr || fileChannels < row->channels) RefusePsdLayout(context);
    state.colorSpace = row->colorSpace;
    if (fileChannels == 6) {
        if (state.mode != kPsdModeCmyk) RefusePsdLayout(context);
        state.colorSpace = color_space::kHexaChrome;
    }
    // Every channel of the document a descriptor has room for is described: alpha and spot
    // channels follow the colours; channels past the descriptor's sixteen are skipped.
    state.channels = uint16_t(std::min<int32_t>(fileChannels, kImageMaxChannels));
    state.extraChannels = uint16_t(fileChannels - state.channels);
}

void ReadRecord(PsdState& state, PsdLayerRecord& layer, PsdCursor& in, LibraryContext* context) {
    layer.top = in.S32();
    layer.left = in.S32();
    layer.bottom = in.S32();
    layer.right = in.S32();
    if (layer.bottom < layer.top || layer.right < layer.left) RefusePsdLayout(context);
    int64_t width = int64_t(layer.right) - layer.left;
    int64_t height = int64_t(layer.bottom) - layer.top;
    if (width > kLongestSide || height > kLongestSide) RefusePsdLayout(context);
    uint16_t channelCount = in.U16();
    if (channelCount > kPsdMaxLayerChannels) RefusePsdLayout(context);
    layer.channels.resize(channelCount);
    for (PsdChannelInfo& channel : layer.channels) {
        channel.id = int16_t(in.U16());
        channel.dataLength = in.U32();
        channel.lineLength = width * state.BytesPerSample();
    }
    in.Bytes(layer.blendSignature, 4);
    in.Bytes(layer.blendKey, 4);
    layer.opacity = in.U8();
    layer.clipping = in.U8();
    layer.flags = in.U8();
    layer.filler = in.U8();
    layer.extraLength = in.U32();
    in.Require(layer.extraLength);
    const int64_t extraEnd = in.Position() + layer.extraLength;
    layer.maskData = in.Block(in.U32());
    layer.blendingRanges = in.Block(in.U32());
    uint8_t nameLength = in.U8();
    int64_t nameBytes = (int64_t(nameLength) + 1 + 3) / 4 * 4;
    layer.name.assign(1, nameLength);
    std::vector<uint8_t> rest = in.Block(nameBytes - 1);
    layer.name.insert(layer.name.end(), rest.begin(), rest.end());
    // Further layer information would need its own parser; a record is what it says it is.
    if (in.Position() != extraEnd) RefusePsdLayout(context);
}

void ReadChannelTable(PsdLayerRecord& layer, PsdChannelInfo& channel, PsdCursor& in,
                      LibraryContext* context) {
    const int64_t length = channel.dataLength;
    in.Require(length);
    const int64_t start = in.Position();
    const int64_t end = start + length;
    if (channel.IsMask()) {
        // Masks are held whole for a writer's copy; transparency is also served as rows (the
        // layer's alpha), when it has a compression word to say how they are stored.
        channel.maskData = in.Block(length);
        if (channel.id != kPsdTransparencyMask || length < 2) return;
        in.Return(start);
    }
    if (length < 2) RefusePsdLayout(context);
    channel.compression = in.U16();
    const int64_t rows = layer.Height();
    CheckCompression(channel.compression, length - 2, rows * channel.lineLength, context);
    channel.packedLength = length - 2;
    if (channel.compression == kPsdRle) {
        if (2 * rows > length - 2) RefusePsdLayout(context);
        channel.counts.resize(size_t(rows));
        for (uint16_t& count : channel.counts)
            count = in.U16();
        channel.starts = PsdRowStarts(channel.counts);
        if (channel.starts.back() > end - in.Position()) RefusePsdLayout(context);
    } else if (channel.compression == kPsdRaw) {
        if (rows * channel.lineLength > length - 2) RefusePsdLayout(context);
    }
    channel.dataPosition = in.Position();
    channel.hasRows = true;
    in.MoveTo(end);
}

void ReadLayerSection(PsdState& state, PsdCursor& file, LibraryContext* context) {
    const int64_t sectionLength = file.U32();
    file.Require(sectionLength);
    const int64_t sectionEnd = file.Position() + sectionLength;
    if (sectionLength == 0) return;
    state.hasLayerSection = true;
    PsdCursor in(state.stream, state.bigEndian, file.Position(), sectionEnd, context);
    if (in.Left() >= 4) {
        const int64_t infoLength = in.U32();
        in.Require(infoLength);
        const int64_t infoStart = in.Position();
        const int64_t infoEnd = infoStart + infoLength;
        if (infoLength >= 2) {
            auto count = int16_t(in.U16());
            int32_t layers = count < 0 ? -int32_t(count) : count;
            state.compositeAlpha = count < 0;
            state.layers.resize(size_t(layers));
            for (PsdLayerRecord& layer : state.layers)
                ReadRecord(state, layer, in, context);
            for (PsdLayerRecord& layer : state.layers) {
                for (PsdChannelInfo& channel : layer.channels)
                    ReadChannelTable(layer, channel, in, context);
            }
            if ((in.Position() - infoStart) % 2 != 0 && in.Position() < infoEnd) in.Skip(1);
        }
        // The stated length may hold padding; it may not hold less than the layers took.
        if (in.Position() > infoEnd) RefusePsdLayout(context);
        in.MoveTo(infoEnd);
    }
    if (in.Left() >= kLeastGlobalMask) state.globalMask = in.Block(in.Left());
    file.MoveTo(sectionEnd);
}

void ReadImageDataHeader(PsdState& state, PsdCursor& in, LibraryContext* context) {
    state.compression = in.U16();
    const int64_t rows = state.rows;
    if (state.compression == kPsdRle) {
        in.Require(2 * rows * (state.channels + state.extraChannels));
        state.counts.resize(size_t(rows * state.channels));
        for (uint16_t& count : state.counts)
            count = in.U16();
        in.Skip(2 * rows * state.extraChannels);
        state.starts = PsdRowStarts(state.counts);
        state.dataPosition = in.Position();
        if (state.starts.back() > in.Left()) RaiseError(kKroErrorReadPastEnd, context);
    } else {
        state.dataPosition = in.Position();
        if (state.compression == kPsdRaw && rows * state.RowBytes() * state.channels > in.Left())
            RaiseError(kKroErrorReadPastEnd, context);
        // The stream runs to the end of the file, which must be known to size it.
        if (IsZip(state.compression) && in.Left() == std::numeric_limits<int64_t>::max())
            RefusePsdLayout(context);
        CheckCompression(state.compression, in.Left(), rows * state.RowBytes() * state.channels,
                         context);
        state.packedLength = in.Left();
    }
}

void Describe(const PsdState& state, ImageBufferDescriptor* descriptor) {
    ImageBufferDescriptor& d = *descriptor;
    std::memset(&d, 0, sizeof d);
    d.fullWidth = d.regionWidth = int32_t(state.columns);
    d.fullHeight = d.regionHeight = int32_t(state.rows);
    d.planar = 1;
    d.channelCount = state.channels;
    for (int32_t c = 0; c < state.channels; ++c) {
        d.channel[c].bits = state.depth;
        d.channel[c].pixelStride = state.BytesPerSample();
        d.channel[c].lineStride = int32_t(state.RowBytes());
    }
    d.colorSpace = state.colorSpace;
    d.subtractive = state.mode == kPsdModeGrayscale || state.mode == kPsdModeCmyk ? 1 : 0;
    FindResolutionResource(state.resources, &d.xResolution, &d.yResolution);
}

// Where channel c's rows of the current sub-image lie.
struct RowSource {
    uint16_t compression = kPsdRaw;
    const int64_t* starts = nullptr; // RLE offsets of the sub-image's rows of this channel
    const uint16_t* counts = nullptr;
    int64_t dataPosition = 0;
    int64_t rows = 0;
    int64_t rowBytes = 0;
    int64_t packedLength = 0;   // ZIP: the stream's bytes
    int64_t unpackedBytes = 0;  // ZIP: the bytes the stream is inflated to
    int64_t unpackedOffset = 0; // ZIP: where the channel's rows begin in them
};

bool FindRowSource(const PsdState& state, int32_t c, RowSource* source) {
    if (state.current < 0) {
        source->compression = state.compression;
        source->rows = state.rows;
        source->rowBytes = state.RowBytes();
        int64_t first = int64_t(c) * state.rows;
        if (state.compression == kPsdRle) {
            source->starts = state.starts.data() + first;
            source->counts = state.counts.data() + first;
            source->dataPosition = state.dataPosition;
        } else if (IsZip(state.compression)) {
            // One stream holds every channel, one after the other.
            source->dataPosition = state.dataPosition;
            source->packedLength = state.packedLength;
            source->unpackedBytes = int64_t(state.channels) * state.rows * source->rowBytes;
            source->unpackedOffset = first * source->rowBytes;
        } else {
            source->dataPosition = state.dataPosition + first * source->rowBytes;
        }
        return true;
    }
    const PsdLayerRecord& layer = state.layers[size_t(state.current)];
    const PsdChannelInfo* channel = state.LayerRows(layer, c);
    if (channel == nullptr) return false;
    source->compression = channel->compression;
    source->rows = layer.Height();
    source->rowBytes = channel->lineLength;
    source->dataPosition = channel->dataPosition;
    if (channel->compression == kPsdRle) {
        source->starts = channel->starts.data();
        source->counts = channel->counts.data();
    }
    source->packedLength = channel->packedLength;
    source->unpackedBytes = source->rows * source->rowBytes;
    return true;
}

// The inflated rows of a ZIP stream, inflated once per sub-image.
const std::vector<uint8_t>& InflatedRows(PsdState& state, const RowSource& source,
                                         LibraryContext* context) {
    if (state.inflatedImage != state.current) {
        state.inflated.clear();
        state.inflatedImage = state.current;
    }
    for (const auto& [position, rows] : state.inflated) {
        if (position == source.dataPosition) return rows;
    }
    std::vector<uint8_t> packed(size_t(source.packedLength));
    SeekStreamOrRaise(state.stream, source.dataPosition, kSeekFromStart, context);
    ReadStreamBytes(state.stream, packed.data(), source.packedLength, context);
    std::vector<uint8_t> rows(size_t(source.unpackedBytes));
    if (!InflateRows(packed.data(), packed.size(), rows.data(), rows.size()))
        RaiseError(kKroErrorReadPastEnd, context); // a damaged stream, or one short of the rows
    if (source.compression == kPsdZipPredicted)
        UndoRowDifferences(rows.data(), source.unpackedBytes / source.rowBytes, source.rowBytes,
                           state.depth);
    state.inflated.emplace_back(source.dataPosition, std::move(rows));
    return state.inflated.back().second;
}

// Light values for ink where the caller asks for ink; signed a and b for Lab.
void ToCallerForm(const PsdState& state, int32_t c, const ImageBufferDescriptor& lines,
                  uint8_t* row, int64_t bytes) {
    bool ink = (state.mode == kPsdModeGrayscale || state.mode == kPsdModeCmyk) &&
               c < state.ColorChannels();
    if (ink && lines.subtractive == 1) {
        for (int64_t i = 0; i < bytes; ++i)
            row[i] = uint8_t(255 - row[i]);
    }
    if (state.mode == kPsdModeLab && c > 0 && c < state.ColorChannels()) {
        // big-endian here: the first byte of a sample is its high byte
        int64_t step = state.BytesPerSample();
        for (int64_t i = 0; i < bytes; i += step)
            row[i] ^= 0x80;
    }
    if (state.depth > 8) SwapCopy16(row, row, size_t(bytes));
}

void ReadChannelRows(PsdState& state, int32_t c, ImageBufferDescriptor* lines,
                     LibraryContext* context) {
    RowSource source;
    if (!FindRowSource(state, c, &source)) return;
    const int64_t first = lines->regionY;
    const int64_t count = lines->regionHeight;
    if (first + count > source.rows) return;
    uint8_t* target = lines->channel[c].data;
    const int64_t stride = lines->channel[c].lineStride;
    if (source.compression == kPsdRaw) {
        SeekStreamOrRaise(state.stream, source.dataPosition + first * source.rowBytes,
                          kSeekFromStart, context);
        for (int64_t r = 0; r < count; ++r) {
            uint8_t* row = target + r * stride;
            ReadStreamBytes(state.stream, row, source.rowBytes, context);
            ToCallerForm(state, c, *lines, row, source.rowBytes);
        }
        return;
    }
    if (IsZip(source.compression)) {
        if (source.rowBytes == 0) return;
        const std::vector<uint8_t>& rows = InflatedRows(state, source, context);
        for (int64_t r = 0; r < count; ++r) {
            uint8_t* row = target + r * stride;
            std::memcpy(row, rows.data() + source.unpackedOffset + (first + r) * source.rowBytes,
                        size_t(source.rowBytes));
            ToCallerForm(state, c, *lines, row, source.rowBytes);
        }
        return;
    }
    if (source.compression != kPsdRle) return;
    const int64_t begin = source.starts[first];
    std::vector<uint8_t> packed(size_t(source.starts[first + count] - begin));
    SeekStreamOrRaise(state.stream, source.dataPosition + begin, kSeekFromStart, context);
    ReadStreamBytes(state.stream, packed.data(), int64_t(packed.size()), context);
    for (int64_t r = 0; r < count; ++r) {
        const uint8_t* in = packed.data() + (source.starts[first + r] - begin);
        const uint8_t* end = in + source.counts[first + r];
        uint8_t* row = target + r * stride;
        uint8_t* out = row;
        if (DecodePackBitsRow(in, end, out, size_t(source.rowBytes)) != 0)
            RaiseError(kKroErrorReadPastEnd, context); // packed bytes that end before the row
        ToCallerForm(state, c, *lines, row, source.rowBytes);
    }
}

void CheckPsdLines(const PsdState& state, const ImageBufferDescriptor* lines,
                   LibraryContext* context) {
    // A layer serves its transparency after its colours also where the composite has no alpha.
    const int32_t most = state.current >= 0
                             ? state.LayerChannels(state.layers[size_t(state.current)])
                             : int32_t(state.channels);
    if (lines == nullptr || !HasChannelPlanes(*lines) || lines->channelCount < 1 ||
        lines->channelCount > std::max<int32_t>(most, state.channels) || lines->regionY < 0 ||
        lines->regionHeight < 0)
        RaiseError(kKroErrorBadArgument, context);
    int64_t rowBytes = state.RowBytes();
    if (state.current >= 0)
        rowBytes = state.layers[size_t(state.current)].Width() * int64_t(state.BytesPerSample());
    for (int32_t c = 0; c < lines->channelCount; ++c) {
        const ImageChannel& channel = lines->channel[c];
        if (channel.bits != state.depth || channel.lineStride < rowBytes ||
            (lines->regionHeight > 0 && channel.data == nullptr))
            RaiseError(kKroErrorBadArgument, context);
    }
}

} // namespace

void OpenPsdForReading(const char* fileName, ImageFile* file, ImageBufferDescriptor* descriptor,
                       LibraryContext* context) {
    auto state = std::make_unique<PsdState>();
    OpenStreamForReading(
        *state, fileName, file, context,
        [&] {
            int64_t length = StreamLength(state->stream);
            if (length < 0) length = std::numeric_limits<int64_t>::max();
            SeekStreamOrRaise(state->stream, 0, kSeekFromStart, context);
            PsdCursor in(state->stream, true, 0, length, context);
            ReadHeader(*state, in, context);
            in = PsdCursor(state->stream, state->bigEndian, in.Position(), length, context);
            state->colorModeData = in.Block(in.U32());
            state->resources = in.Block(in.U32());
            ReadLayerSection(*state, in, context);
            if (state->colorSpace == color_space::kHexaChrome && !state->layers.empty())
                RefusePsdLayout(context);
            ReadImageDataHeader(*state, in, context);
            Describe(*state, descriptor);
        },
        [&] {
            file->state = nullptr;
            FreePsdState(state.release(), false, context);
        });
    file->state = state.release();
}

void ReadPsdLines(void* opaque, ImageBufferDescriptor* lines, LibraryContext* context) {
    auto& state = *static_cast<PsdState*>(opaque);
    if (state.writing) RaiseError(kKroErrorBadArgument, context);
    CheckPsdLines(state, lines, context);
    for (int32_t c = 0; c < lines->channelCount; ++c)
        ReadChannelRows(state, c, lines, context);
}

void ClosePsdAfterReading(void* opaque, LibraryContext* context) {
    FreePsdState(static_cast<PsdState*>(opaque), false, context);
}

int16_t CountPsdSubImages(const PsdState& state) {
    return int16_t(std::min<size_t>(state.layers.size() + 1, INT16_MAX));
}

} // namespace kro
