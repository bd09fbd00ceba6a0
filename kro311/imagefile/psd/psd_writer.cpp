// The writing half of the PSD driver, and the copying of a reader's layer structure into a writer.
#include "kro311/imagefile/psd/psd_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/byte_order.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/stream.h"
#include "kro311/imagefile/image_stream.h"
#include "kro311/imagefile/psd/psd_resources.h"
#include "kro311/imagefile/psd/psd_state.h"

namespace kro {
namespace {

// Bounds the buffer in CopyTemporary, so memory use does not grow with the image: 150000 bytes go
// over as 65536, 65536 and 18928.
constexpr int64_t kCopyChunk = 1 << 16;

// Numbers in the file's byte order.
class PsdOut {
  public:
    // The byte order set here governs U16 and U32. Bytes() passes its input through untouched, so
    // whatever it is given must already be in file form.
    PsdOut(Stream* stream, bool bigEndian, LibraryContext* context)
        : stream_(stream), big_(bigEndian), context_(context) {}
    void Bytes(const void* bytes, int64_t count) {
        WriteStreamBytes(stream_, bytes, count, context_);
    }
    void Bytes(const std::vector<uint8_t>& bytes) { Bytes(bytes.data(), int64_t(bytes.size())); }
    void U8(uint32_t v) {
        uint8_t b = uint8_t(v);
        Bytes(&b, 1);
    }
    void U16(uint32_t v) {
        uint8_t b[2];
        big_ ? StoreBig16(b, v) : StoreLittle16(b, v);
        Bytes(b, 2);
    }
    void U32(uint32_t v) {
        uint8_t b[4];
        big_ ? StoreBig32(b, v) : StoreLittle32(b, v);
        Bytes(b, 4);
    }
    int64_t Position() const { return TellStream(stream_); }
    // Reserves a length word and answers where it stands.
    int64_t Reserve() {
        // A negative position is not refused here. It is handed back as it is, and Patch raises
        // the error when it gets it.
        int64_t at = Position();
        U32(0);
        return at;
    }
    // Writes the bytes since the reserved word into it.
    void Patch(int64_t at) {
        int64_t end = Position();
        // Both positions are needed, one to go back to the word and one to return to the end, so a
        // stream that cannot tell where it stands fails before anything is overwritten.
        if (at < 0 || end < 0) RaiseError(kKroErrorWriteFailed, context_);
        SeekStreamOrRaise(stream_, at, kSeekFromStart, context_);
        // The length leaves out the word itself: a word reserved at 100 with the stream now at 150
        // receives 46.
        U32(uint32_t(end - at - 4));
        // Without this return to the end, the next write would land on the bytes right after the
        // length word.
        SeekStreamOrRaise(stream_, end, kSeekFromStart, context_);
    }

  private:
    Stream* stream_;
    bool big_;
    LibraryContext* context_;
};

// Pairs a caller's colour space with the mode number stored in the header. `channels` is the least
// the caller must supply; channels beyond it are accepted as extras.
struct PsdWriteMode {
    uint32_t colorSpace;
    uint16_t mode;
    int32_t channels;
};

// RGBGray has no duotone data to go with mode 8, which readers refuse: it is written as RGB.
constexpr PsdWriteMode kPsdWriteModes[] = {
    {color_space::kBW, kPsdModeBitmap, 1}, {color_space::kGray, kPsdModeGrayscale, 1},
    {color_space::kRGB, kPsdModeRgb, 3},   {color_space::kRGBGray, kPsdModeRgb, 3},
    {color_space::kLab, kPsdModeLab, 3},   {color_space::kLabPercent, kPsdModeLab, 3},
    {color_space::kCMYK, kPsdModeCmyk, 4}, {color_space::kHexaChrome, kPsdModeCmyk, 6},
};

// The text is copied out before the PathName is freed, so the result does not depend on it. The
// caller owns the path from here on and keeps it in the state.
std::string NewTemporary(LibraryContext* context) {
    PathName* path = NewTempPathName(context);
    std::string text = path->current;
    FreePathName(path, context);
    return text;
}

Stream* OpenTemporary(const std::string& path, int32_t mode, LibraryContext* context) {
    return OpenFileStream(path.c_str(), mode, context, true);
}

// Copies `bytes` bytes of a temporary file into the output; a file that holds fewer fails
// with 6.
void CopyTemporary(const std::string& path, int64_t bytes, PsdOut& out, LibraryContext* context) {
    StreamPtr in(OpenTemporary(path, kOpenRead, context), StreamCloser(context));
    std::vector<uint8_t> chunk(size_t(std::min(bytes, kCopyChunk)));
    for (int64_t done = 0; done < bytes;) {
        // The last piece may be shorter than a chunk. The buffer was sized to the smaller of the
        // chunk and the whole amount, so n always fits in it.
        int64_t n = std::min<int64_t>(kCopyChunk, bytes - done);
        ReadStreamBytes(in.get(), chunk.data(), n, context);
        out.Bytes(chunk.data(), n);
        done += n;
    }
}

// Adds in 64 bits because the row counts of a tall channel together soon pass what their own 16
// bits can hold.
int64_t SumOf(const std::vector<uint16_t>& counts) {
    int64_t sum = 0;
    for (uint16_t count : counts)
        sum += count;
    return sum;
}

// Masks are written as the reader held them, but the transparency once rows were written for it.
bool WrittenAsHeld(const PsdChannelInfo& channel) {
    return channel.IsMask() && !(channel.id == kPsdTransparencyMask && channel.rowsWritten > 0);
}

int64_t ChannelDataLength(const PsdLayerRecord& layer, const PsdChannelInfo& channel) {
    // Nothing is added for a compression word here, and WriteLayerChannels writes none for such a
    // channel, so the held bytes have to begin with their own.
    if (WrittenAsHeld(channel)) return int64_t(channel.maskData.size());
    // The leading 2 is the compression word, followed by a 2-byte count per row and the packed
    // rows. Three rows packed to 10, 12 and 9 bytes give 2 + 6 + 31 = 39; three raw rows of 20
    // bytes give 2 + 60 = 62. WriteLayerChannels must produce exactly this many bytes, since
    // readers find the next channel by it.
    if (channel.compression == kPsdRle)
        return 2 + 2 * int64_t(layer.Height()) + SumOf(channel.counts);
    return 2 + int64_t(layer.Height()) * channel.lineLength;
}

void CreateTemporaries(PsdState& state, LibraryContext* context) {
    state.compositePaths.resize(state.channels);
    state.compositeStreams.assign(state.channels, nullptr);
    for (int32_t c = 0; c < state.channels; ++c) {
        // mkstemp never hands out a name twice while the file exists.
        state.compositePaths[size_t(c)] = NewTemporary(context);
        // Composite files stay open until the close, while layer channels get just a path below
        // and are opened anew for each write. The number of open files therefore does not grow
        // with the layers.
        state.compositeStreams[size_t(c)] =
            OpenTemporary(state.compositePaths[size_t(c)], kOpenWrite, context);
    }
    for (PsdLayerRecord& layer : state.layers) {
        for (PsdChannelInfo& channel : layer.channels) {
            // Other masks are written from maskData and need no file. Transparency gets one in
            // advance, since it is not yet known whether rows will be written for it.
            if (!channel.IsMask() || channel.id == kPsdTransparencyMask)
                channel.tempPath = NewTemporary(context);
        }
    }
}

// Writes the parts whose size is known at the open: the fixed header, the colour mode data and the
// image resources. They go straight to the output, so later changes to these fields of the state
// do not reach the file.
void WriteHeader(PsdState& state, PsdOut& out) {
    out.Bytes("8BPS", 4);
    out.U16(1);
    const uint8_t reserved[6] = {};
    out.Bytes(reserved, 6);
    out.U16(state.channels);
    // PSD stores the height before the width.
    out.U32(state.rows);
    out.U32(state.columns);
    out.U16(state.depth);
    out.U16(state.mode);
    out.U32(uint32_t(state.colorModeData.size()));
    out.Bytes(state.colorModeData);
    out.U32(uint32_t(state.resources.size()));
    out.Bytes(state.resources);
}

void WriteLayerRecord(const PsdLayerRecord& layer, PsdOut& out) {
    out.U32(uint32_t(layer.top));
    out.U32(uint32_t(layer.left));
    out.U32(uint32_t(layer.bottom));
    out.U32(uint32_t(layer.right));
    out.U16(uint32_t(layer.channels.size()));
    for (const PsdChannelInfo& channel : layer.channels) {
        out.U16(uint16_t(channel.id));
        // The record announces the channel's length ahead of its data, so the RLE counts must be
        // final by now. That is why records are written at the close and not at the open.
        out.U32(uint32_t(ChannelDataLength(layer, channel)));
    }
    out.Bytes(layer.blendSignature, 4);
    out.Bytes(layer.blendKey, 4);
    out.U8(layer.opacity);
    out.U8(layer.clipping);
    out.U8(layer.flags);
    out.U8(layer.filler);
    // The 8 covers the two length words that follow. The name has none of its own and goes out as
    // stored. With 20 bytes of mask data, 40 of blending ranges and 8 of name, the word holds 76.
    out.U32(uint32_t(8 + layer.maskData.size() + layer.blendingRanges.size() + layer.name.size()));
    out.U32(uint32_t(layer.maskData.size()));
    out.Bytes(layer.maskData);
    out.U32(uint32_t(layer.blendingRanges.size()));
    out.Bytes(layer.blendingRanges);
    out.Bytes(layer.name);
}

void WriteLayerChannels(const PsdLayerRecord& layer, PsdOut& out, LibraryContext* context) {
    // Channels must go out in the same order as in WriteLayerRecord, because the data carry no ids
    // and are matched to the record by position.
    for (const PsdChannelInfo& channel : layer.channels) {
        if (WrittenAsHeld(channel)) {
            out.Bytes(channel.maskData);
            continue;
        }
        out.U16(channel.compression);
        int64_t bytes = int64_t(layer.Height()) * channel.lineLength;
        if (channel.compression == kPsdRle) {
            // The whole count table comes before the first packed row, and its sum tells how many
            // bytes of the temporary file to copy.
            for (uint16_t count : channel.counts)
                out.U16(count);
            bytes = SumOf(channel.counts);
        }
        CopyTemporary(channel.tempPath, bytes, out, context);
    }
}

void WriteLayerSection(PsdState& state, PsdOut& out, LibraryContext* context) {
    // `current` stays at -1 until the writer is stepped to a layer. A document whose layers were
    // never reached gets an empty section, and AllRowsWritten likewise asks nothing of them.
    if (state.current < 0 || !state.hasLayerSection) {
        out.U32(0);
        return;
    }
    // Two nested lengths: the outer one spans the whole section, the inner one the layer records
    // and their channel data. The global mask lies between the end of the inner and the end of the
    // outer.
    int64_t section = out.Reserve();
    int64_t info = out.Reserve();
    int64_t infoStart = out.Position();
    // The composite's alpha stays marked as such while the composite keeps a channel for it.
    auto count = int32_t(state.layers.size());
    // A negative count tells readers that the first alpha channel of the merged image is its
    // transparency. Three layers then become -3, stored as 0xFFFD.
    if (state.compositeAlpha && state.channels > state.ColorChannels()) count = -count;
    out.U16(uint32_t(uint16_t(int16_t(count))));
    for (const PsdLayerRecord& layer : state.layers)
        WriteLayerRecord(layer, out);
    for (const PsdLayerRecord& layer : state.layers)
        WriteLayerChannels(layer, out, context);
    // The layer information has to be of even length. The pad byte is written before the inner
    // length is patched, so that length includes it.
    if ((out.Position() - infoStart) % 2 != 0) out.U8(0);
    out.Patch(info);
    out.Bytes(state.globalMask);
    out.Patch(section);
}

void WriteImageData(PsdState& state, PsdOut& out, LibraryContext* context) {
    // One compression word serves all channels of the composite. With RLE the counts of all
    // channels follow together, before the first channel's rows, unlike in layers, where each
    // channel carries its own word and table.
    out.U16(state.compression);
    if (state.compression == kPsdRle) {
        for (uint16_t count : state.counts)
            out.U16(count);
    }
    for (int32_t c = 0; c < state.channels; ++c) {
        int64_t bytes = int64_t(state.rows) * state.RowBytes();
        if (state.compression == kPsdRle) {
            // The table is ordered by channel, then row: with 3 rows, channel 1 owns entries 3 to
            // 5. WritePsdLines fills it by the same rule.
            auto first = state.counts.begin() + int64_t(c) * state.rows;
            bytes = 0;
            for (auto it = first; it != first + state.rows; ++it)
                bytes += *it;
        }
        CopyTemporary(state.compositePaths[size_t(c)], bytes, out, context);
    }
}

bool AllRowsWritten(const PsdState& state) {
    if (state.compositeRowsWritten < int64_t(state.rows)) return false;
    if (state.current < 0) return true;
    for (const PsdLayerRecord& layer : state.layers) {
        // A layer without pixels has no rows to wait for.
        if (layer.Width() <= 0 || layer.Height() <= 0) continue;
        for (const PsdChannelInfo& channel : layer.channels) {
            if (WrittenAsHeld(channel)) continue;
            if (channel.rowsWritten < layer.Height()) return false;
        }
    }
    return true;
}

// One row of channel c in the file's form: big-endian samples, light values where the caller
// gave ink, PSD's offset a and b where the caller's Lab is signed.
void GatherRow(const PsdState& state, const ImageBufferDescriptor& lines, int32_t c, int64_t r,
               int64_t width, uint8_t* row) {
    ChannelView view = GetChannelView(lines, c);
    const uint8_t* source = view.first + r * view.lineStride;
    if (state.depth == 1) {
        // One-bit rows are copied as packed bytes, with no change of polarity: 10 pixels take 2
        // bytes.
        std::memcpy(row, source, size_t((width + 7) / 8));
        return;
    }
    const bool color = c < state.ColorChannels();
    // Inversion stops at the colour channels, so alpha and extra channels keep their values even
    // when the caller's colours are ink.
    const bool ink = (state.mode == kPsdModeGrayscale || state.mode == kPsdModeCmyk) &&
                     lines.subtractive == 1 && color;
    // Turns signed a and b into offset form: -128 becomes 0, 0 becomes 128 and 127 becomes 255.
    // Lightness, channel 0, is left alone. The 16-bit branch needs no such step, because the open
    // refuses Lab deeper than 8 bits.
    const bool flip = state.written.colorSpace == color_space::kLab && c > 0 && color;
    if (state.depth == 16) {
        for (int64_t x = 0; x < width; ++x) {
            uint16_t v;
            // The sample is loaded in the machine's order, and memcpy makes no demand on the
            // alignment of the caller's buffer. The shifts below then put the high byte first on
            // any machine.
            std::memcpy(&v, source + x * view.pixelStride, 2);
            if (ink) v = uint16_t(65535 - v);
            row[2 * x] = uint8_t(v >> 8);
            row[2 * x + 1] = uint8_t(v);
        }
        return;
    }
    for (int64_t x = 0; x < width; ++x) {
        uint8_t v = source[x * view.pixelStride];
        if (ink) v = uint8_t(255 - v);
        if (flip) v ^= 0x80;
        row[x] = v;
    }
}

// The layer channel that line channel c is written to: the colours by their ids, then the
// transparency (or a channel of that id where the layer has none).
PsdChannelInfo* WrittenLayerChannel(PsdState& state, PsdLayerRecord& layer, int32_t c) {
    if (c == state.ColorChannels())
        if (PsdChannelInfo* transparency = layer.Channel(kPsdTransparencyMask)) return transparency;
    return layer.Channel(c);
}

void CheckWriterLines(const PsdState& state, const ImageBufferDescriptor* lines,
                      LibraryContext* context) {
    if (lines == nullptr || lines->channelCount < state.channels || lines->regionHeight < 0)
        RaiseError(kKroErrorBadArgument, context);
    CheckImageDescriptor(*lines, context);
    // Planar lines have a record for each channel, interleaved lines are described by the first
    // alone. A depth other than the one in the header would make GatherRow misread the samples.
    int32_t records = lines->planar != 0 ? state.channels : 1;
    for (int32_t c = 0; c < records; ++c) {
        if (lines->channel[c].bits != state.depth) RaiseError(kKroErrorBadArgument, context);
    }
}

} // namespace

void OpenPsdForWriting(const char* fileName, ImageFile* file,
                       const ImageBufferDescriptor* descriptor, LibraryContext* context) {
    // A state PrepareSubImageWriter left is the writer's from here on, whatever happens.
    std::unique_ptr<PsdState> state(static_cast<PsdState*>(file->state));
    // The record lets go of the state at once, so a failed open leaves no pointer to freed memory
    // there. It is set again at the very end, after everything has succeeded.
    file->state = nullptr;
    file->stateHandle = nullptr;
    const ImageBufferDescriptor& d = *descriptor;
    const int32_t bits = d.channel[0].bits;
    const PsdWriteMode* row = nullptr;
    for (const PsdWriteMode& m : kPsdWriteModes) {
        if (m.colorSpace == d.colorSpace) row = &m;
    }
    if (IsLabEncoding(d.colorSpace) && bits > 8) row = nullptr;
    if (row != nullptr && (d.channelCount < row->channels || d.channelCount > kImageMaxChannels))
        row = nullptr;
    // Bitmap takes 1 bit, the other modes 8 or 16. All mismatches are gathered in a null row, so
    // they end in the same refusal.
    if (row != nullptr && (row->mode == kPsdModeBitmap ? bits != 1 : bits != 8 && bits != 16))
        row = nullptr;
    if (row == nullptr) RefusePsdLayout(context);
    if (d.fullWidth <= 0 || d.fullHeight <= 0) RaiseError(kKroErrorBadArgument, context);
    // A prepared state brings its own resources. A fresh one gets a single resource, the
    // resolution from the descriptor.
    if (state == nullptr) {
        state = std::make_unique<PsdState>();
        auto block = BuildResolutionResource(d.xResolution, d.yResolution);
        state->resources.assign(block.begin(), block.end());
    }
    // Stored before the guarded part, so that the cleanup finds the caller's stream even if the
    // work fails before the stream is opened.
    if (fileName == nullptr) state->stream = static_cast<Stream*>(file->callerStream);
    RunWithCleanup(
        context,
        [&] {
            PsdState& s = *state;
            if (d.colorSpace == color_space::kHexaChrome && !s.layers.empty())
                RefusePsdLayout(context);
            s.writing = true;
            // Writing starts with the composite, which -1 stands for; values from 0 index the
            // layers.
            s.current = -1;
            s.channels = uint16_t(d.channelCount);
            s.extraChannels = 0;
            s.rows = uint32_t(d.fullHeight);
            s.columns = uint32_t(d.fullWidth);
            s.depth = uint16_t(bits);
            s.mode = row->mode;
            s.colorSpace = d.colorSpace;
            s.written = d;
            // RLE survives just when the prepared state asked for it and samples are wider than
            // one bit; anything else becomes raw. The count table below is sized by the outcome
            // and stays empty for raw data.
            if (s.compression != kPsdRle || s.depth == 1) s.compression = kPsdRaw;
            s.counts.assign(s.compression == kPsdRle ? size_t(s.rows) * s.channels : 0, 0);
            for (PsdLayerRecord& layer : s.layers) {
                // Colour channels beyond the image's have no rows to write.
                std::erase_if(layer.channels, [&](const PsdChannelInfo& channel) {
                    // Ids are signed, so transparency and masks, which are negative, stay. With 3
                    // channels, ids 0, 1, 2, -1 and -2 are kept and 3 is dropped.
                    return channel.id >= s.channels;
                });
                for (PsdChannelInfo& channel : layer.channels) {
                    channel.lineLength = int64_t(layer.Width()) * s.BytesPerSample();
                    if (channel.compression != kPsdRle) channel.compression = kPsdRaw;
                    channel.counts.assign(
                        channel.compression == kPsdRle ? size_t(layer.Height()) : 0, 0);
                    // Also makes a transparency channel count as held again until this writer gets
                    // rows for it.
                    channel.rowsWritten = 0;
                }
            }
            s.stream = OpenImageStream(fileName, file, kOpenWrite, context);
            if (fileName != nullptr) {
                s.path = fileName;
                // Set after the open has succeeded, so a failed open does not mark a file of that
                // name as one this writer made.
                s.createdByName = true;
            }
            CreateTemporaries(s, context);
            PsdOut out(s.stream, s.bigEndian, context);
            WriteHeader(s, out);
        },
        [&] { FreePsdState(state.release(), true, context); });
    file->state = state.release();
}

void WritePsdLines(void* opaque, const ImageBufferDescriptor* lines, LibraryContext* context) {
    auto& state = *static_cast<PsdState*>(opaque);
    // Tested outside the guarded part: calling this on a reader's state raises an error but does
    // not mark that state as failed.
    if (!state.writing) RaiseError(kKroErrorBadArgument, context);
    RunWithCleanup(
        context,
        [&] {
            CheckWriterLines(state, lines, context);
            const bool composite = state.current < 0;
            PsdLayerRecord* layer = composite ? nullptr : &state.layers[size_t(state.current)];
            const int64_t width = composite ? state.columns : layer->Width();
            const int64_t height = composite ? state.rows : layer->Height();
            const int64_t rowBytes =
                state.depth == 1 ? (width + 7) / 8 : width * state.BytesPerSample();
            std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
            // Packing can lengthen a row without repeats: 300 bytes may take 303, one extra for
            // each started group of 128.
            std::vector<uint8_t> packed(PsdPackedWorstCase(size_t(rowBytes)));
            // The start row is taken once for all channels of the composite. A layer's channels
            // each keep their own progress, so the -1 is not used for them.
            int64_t done = composite ? state.compositeRowsWritten : -1;
            // A layer's lines hold its colours, then its transparency where it has one (also
            // when the composite has no alpha), as the reader serves them.
            const int32_t channels =
                composite ? state.channels
                          : std::min(lines->channelCount,
                                     std::max<int32_t>(state.channels, state.ColorChannels() + 1));
            for (int32_t c = 0; c < channels; ++c) {
                PsdChannelInfo* channel =
                    composite ? nullptr : WrittenLayerChannel(state, *layer, c);
                // A layer need not have a channel for everything in the lines; samples without a
                // place in it are passed over.
                if (!composite && channel == nullptr) continue;
                int64_t first = composite ? done : channel->rowsWritten;
                // Clips at the last row: with a height of 100, 90 rows done and 16 offered, 10 are
                // written. Once all rows are in, further calls write nothing and do not fail.
                int64_t rows = std::clamp<int64_t>(height - first, 0, lines->regionHeight);
                uint16_t compression = composite ? state.compression : channel->compression;
                // Raw data keep no count table: no offset is taken from its null start.
                uint16_t* counts = !composite ? channel->counts.data()
                                   : state.counts.empty()
                                       ? nullptr
                                       : state.counts.data() + int64_t(c) * state.rows;
                StreamPtr opened(nullptr, StreamCloser(context));
                Stream* target = composite ? state.compositeStreams[size_t(c)] : nullptr;
                if (!composite && rows > 0) {
                    // Append mode continues after the rows of earlier calls. The stream closes at
                    // the end of this pass, before the next channel's file is opened.
                    opened.reset(OpenTemporary(channel->tempPath, kOpenAppend, context));
                    target = opened.get();
                }
                for (int64_t r = 0; r < rows; ++r) {
                    GatherRow(state, *lines, c, r, width, row.data());
                    if (compression == kPsdRle) {
                        size_t size = PackPsdRow(row, packed.data());
                        // Row lengths are stored in 16 bits, so a longer packed row is refused
                        // before the cast could cut it short.
                        if (int64_t(size) > kPsdMaxPackedRow) RefusePsdLayout(context);
                        counts[first + r] = uint16_t(size);
                        WriteStreamBytes(target, packed.data(), int64_t(size), context);
                    } else {
                        WriteStreamBytes(target, row.data(), rowBytes, context);
                    }
                }
                if (!composite) channel->rowsWritten += rows;
                // Advanced after the last channel, so all channels of this call are written from
                // the same start row.
                if (composite && c == state.channels - 1) state.compositeRowsWritten += rows;
            }
        },
        [&] { state.failed = true; });
}

// Completes the file in the order PSD prescribes: the open has written the header and resources,
// and the layer section and the image data follow at the stream's current position. The state is
// freed on success and on failure, so the caller must not use it again.
void ClosePsdAfterWriting(void* opaque, LibraryContext* context) {
    PsdState* state = static_cast<PsdState*>(opaque);
    RunWithCleanup(
        context,
        [&] {
            // The temporaries are closed first, because buffered rows must be on disk before
            // CopyTemporary reads them back. Each pointer is cleared before its close, so the
            // cleanup does not meet a stream whose close has just failed.
            for (Stream*& stream : state->compositeStreams) {
                Stream* closing = stream;
                stream = nullptr;
                CloseStream(closing, context);
            }
            if (state->failed) RaiseError(kKroErrorWriteFailed, context);
            // Checked before the layer section is begun, since the lengths and copies there rely
            // on complete channels.
            if (!AllRowsWritten(*state)) RaiseError(kKroErrorReadPastEnd, context);
            PsdOut out(state->stream, state->bigEndian, context);
            WriteLayerSection(*state, out, context);
            WriteImageData(*state, out, context);
        },
        [&] { FreePsdState(state, true, context); });
    FreePsdState(state, false, context);
}

} // namespace kro
