// The image data of the EPS and DCS writer.
#include "kro311/imagefile/eps/eps_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/image/image_samples.h"
#include "kro311/core/runtime/byte_order.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/imagefile/eps/eps_format.h"
#include "platform/temporary_files.h"

namespace kro {
namespace {

constexpr const char* kPlateSuffixes[kDcsWriterPlates] = {".C", ".M", ".Y", ".K", ".O", ".G"};

uint32_t FullScale(int32_t bits) {
    return bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
}

void StoreSample(uint8_t* at, int32_t bits, uint32_t value) {
    if (bits > 8) {
        // PostScript reads multi-byte samples high byte first.
        StoreBig16(at, value);
    } else {
        at[0] = uint8_t(value);
    }
}

} // namespace

// Rows are padded to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2 bytes.
int64_t EpsRowBytes(int64_t width, int32_t bits) {
    return (width * bits + 7) / 8;
}

// The RGB weights add up to 1, and the 0.49 rounds without passing full scale: 200, 100, 50 give
// 124.5 + 0.49, cut to 124, while three samples of 255 stay 255.
uint32_t ComputeGreyBand(uint32_t colorSpace, const uint32_t* s, int32_t bits) {
    if (colorSpace == color_space::kRGB)
        return uint32_t(std::trunc(0.3 * s[0] + 0.59 * s[1] + 0.11 * s[2] + 0.49));
    if (colorSpace == color_space::kCMYK) {
        double full = bits > 8 ? 65535.0 : 255.0;
        // Ink darkens, so it is taken from full scale. At 8 bits 100, 50, 0, 20 make 79.5 of ink
        // and a grey of 175; the cap at full scale keeps the result from going negative.
        double ink = 0.3 * s[0] + 0.59 * s[1] + 0.11 * s[2] + s[3];
        return uint32_t(std::trunc(full + 0.49 - std::min(full, ink)));
    }
    return 0;
}

void PrepareEpsBlock(const EpsWriterState& state, const ImageBufferDescriptor& lines,
                     EpsBlock* block, LibraryContext* context) {
    const ImageBufferDescriptor& w = state.working;
    const int32_t n = state.channels;
    const int32_t bits = w.channel[0].bits;
    const int64_t width = w.fullWidth;
    // The caller's rows over the whole width, checked before any is touched.
    ImageBufferDescriptor d = lines;
    d.regionX = 0;
    d.regionWidth = w.fullWidth;
    if (d.regionHeight < 0 || d.channelCount < n || d.channel[0].bits != bits)
        RaiseError(kKroErrorBadArgument, context);
    for (int32_t c = 0; c < n && d.planar != 0; ++c) {
        if (d.channel[c].bits != bits) RaiseError(kKroErrorBadArgument, context);
    }
    CheckImageDescriptor(d, context);

    const int64_t rows = d.regionHeight;
    const int64_t r = EpsRowBytes(width, bits);
    const int32_t bytes = bits > 8 ? 2 : 1;
    block->rows = int32_t(rows);
    block->rowBytes = r;
    block->subtractive = d.subtractive == 1;
    block->channelRows.assign(size_t(rows * n * r), 0);
    block->grey.assign(state.greyBand ? size_t(rows * r) : 0, 0);
    block->previewPixels.assign(state.preview != nullptr ? size_t(rows * width * n) : 0, 0);
    // Only one-channel images are complemented here; with more channels the samples stay as they
    // came, and WriteDcsPlateRows inverts the plates by block->subtractive.
    const bool complement = n == 1 && d.subtractive == 1;
    const bool flipLab = w.colorSpace == color_space::kLab;
    const uint32_t full = FullScale(bits);
    std::vector<uint32_t> pixel(static_cast<size_t>(n));
    std::vector<ChannelView> views(static_cast<size_t>(n));
    for (int32_t c = 0; c < n; ++c)
        views[size_t(c)] = GetChannelView(d, c);

    for (int64_t y = 0; y < rows; ++y) {
        // With 3 channels of 100 samples at 16 bits r is 200, so row 2 starts at byte 1200 and
        // sample 5 of channel 1 sits at 1200 + 200 + 10 = 1410.
        uint8_t* out = block->channelRows.data() + y * n * r;
        uint8_t* grey = state.greyBand ? block->grey.data() + y * r : nullptr;
        uint8_t* preview =
            block->previewPixels.empty() ? nullptr : block->previewPixels.data() + y * width * n;
        if (bits == 1) {
            const uint8_t* line = views[0].first + y * views[0].lineStride;
            for (int64_t i = 0; i < r; ++i)
                out[i] = complement ? uint8_t(~line[i]) : line[i];
            for (int64_t x = 0; preview != nullptr && x < width; ++x)
                preview[x] = ((out[x >> 3] >> (7 - (x & 7))) & 1) != 0 ? 255 : 0;
            continue;
        }
        for (int64_t x = 0; x < width; ++x) {
            for (int32_t c = 0; c < n; ++c) {
                const ChannelView& view = views[size_t(c)];
                uint32_t v = ReadSample(view.first + y * view.lineStride, x, view);
                if (complement) v = full - std::min(v, full);
                // The grey band and the preview take v before the Lab switch; only the stored
                // bytes are in the prolog's offset form.
                pixel[size_t(c)] = v;
                uint32_t stored = v;
                // The prolog decodes 0..255 to -128..127: signed a and b move up by half.
                if (flipLab && c > 0) stored ^= LabSwitchForBits(bits);
                StoreSample(out + c * r + x * bytes, bits, stored);
                if (preview != nullptr) preview[x * n + c] = uint8_t(v >> (bits - 8));
            }
            if (grey != nullptr)
                StoreSample(grey + x * bytes, bits,
                            ComputeGreyBand(w.colorSpace, pixel.data(), bits));
        }
    }
}

void FlushEpsBuffer(EpsWriterState& state, Stream* stream, LibraryContext* context) {
    if (state.fill == 0) return;
    size_t fill = state.fill;
    // Cleared before the write, so that if it raises, a later flush does not send the same bytes
    // again.
    state.fill = 0;
    WriteStreamBytes(stream, state.buffer.data(), int64_t(fill), context);
}

void EncodeEpsBytes(EpsWriterState& state, Stream* stream, int32_t* hexColumn, const uint8_t* bytes,
                    int64_t count, LibraryContext* context) {
    uint8_t* buffer = state.buffer.data();
    const size_t size = state.buffer.size();
    if (!state.Hex()) {
        for (int64_t done = 0; done < count;) {
            size_t n = std::min<size_t>(size - state.fill, size_t(count - done));
            std::memcpy(buffer + state.fill, bytes + done, n);
            state.fill += n;
            done += int64_t(n);
            if (state.fill == size) FlushEpsBuffer(state, stream, context);
        }
        return;
    }
    for (int64_t i = 0; i < count; ++i) {
        // The break is written before the next digit pair, not after a full line, so data that
        // ends on a full line has no break behind it. EpsBinaryByteCount relies on this.
        if (*hexColumn >= kEpsHexLineLength) {
            buffer[state.fill++] = '\r';
            buffer[state.fill++] = '\n';
            *hexColumn = 0;
        }
        buffer[state.fill++] = uint8_t(kEpsHexDigits[bytes[i] >> 4]);
        buffer[state.fill++] = uint8_t(kEpsHexDigits[bytes[i] & 15]);
        *hexColumn += 2;
        // One byte can add four characters, CR LF and two digits. Flushing when fewer than four
        // places are left means the next byte fits without a check of its own.
        if (size - state.fill < 4) FlushEpsBuffer(state, stream, context);
    }
}

void CopyStreamThroughBuffer(EpsWriterState& state, Stream* from, int64_t count, Stream* to,
                             LibraryContext* context) {
    // The waiting bytes come earlier in the file, and the loop below overwrites the buffer that
    // holds them.
    FlushEpsBuffer(state, to, context);
    for (int64_t done = 0; done < count;) {
        int64_t n = std::min<int64_t>(int64_t(state.buffer.size()), count - done);
        ReadStreamBytes(from, state.buffer.data(), n, context);
        WriteStreamBytes(to, state.buffer.data(), n, context);
        done += n;
    }
}

// The last bytes may still wait in the buffer on return; they must be flushed before
// WriteEpsTrailer, which writes straight to the stream.
void WriteEpsRows(EpsWriterState& state, const EpsBlock& block, LibraryContext* context) {
    const int64_t r = block.rowBytes;
    const int64_t n = state.channels;
    for (int64_t y = 0; y < block.rows; ++y) {
        EncodeEpsBytes(state, state.mainStream, &state.hexColumn,
                       block.channelRows.data() + y * n * r, n * r, context);
        if (state.greyBand)
            EncodeEpsBytes(state, state.mainStream, &state.hexColumn, block.grey.data() + y * r, r,
                           context);
    }
}

// Goes plate by plate, so the shared buffer is flushed once per plate. It must be empty on entry,
// or bytes waiting for the main stream would end up in the first plate.
void WriteDcsPlateRows(EpsWriterState& state, const EpsBlock& block, LibraryContext* context) {
    const int64_t r = block.rowBytes;
    const int64_t n = state.channels;
    std::vector<uint8_t> row(static_cast<size_t>(r));
    for (int64_t p = 0; p < int64_t(state.plates.size()); ++p) {
        DcsPlateOutput& plate = state.plates[size_t(p)];
        for (int64_t y = 0; y < block.rows; ++y) {
            const uint8_t* from = block.channelRows.data() + (y * n + p) * r;
            // The inverse goes into a scratch row, leaving the block as it was. Inverting bytes
            // also inverts a 16-bit sample: 0x1234 becomes 0xEDCB, which is 65535 minus it.
            for (int64_t i = 0; i < r; ++i)
                row[size_t(i)] = block.subtractive ? uint8_t(~from[i]) : from[i];
            EncodeEpsBytes(state, plate.stream, &plate.hexColumn, row.data(), r, context);
        }
        FlushEpsBuffer(state, plate.stream, context);
    }
}

std::string MakePlateFileName(int32_t channel, const std::string& name) {
    size_t folder = name.find_last_of("/\\");
    size_t start = folder == std::string::npos ? 0 : folder + 1;
    size_t dot = name.rfind('.');
    // A dot in a folder name is no extension: "a.b/pic" gives "a.b/pic.C" for channel 0, and
    // "out/pic.eps" gives "out/pic.M" for channel 1.
    std::string base = dot != std::string::npos && dot >= start ? name.substr(0, dot) : name;
    return base + kPlateSuffixes[channel];
}

void CreateDcsPlateFiles(EpsWriterState& state, LibraryContext* context) {
    const bool inside = state.PlatesInside();
    // Separate plates are named after the output file; a caller's stream has no name for them.
    if (!inside && state.path.empty()) RaiseError(kKroErrorLayoutUnsupported, context);
    RunWithCleanup(
        context,
        [&] {
            state.plates.assign(size_t(state.channels), DcsPlateOutput{});
            for (int32_t c = 0; c < state.channels; ++c) {
                DcsPlateOutput& plate = state.plates[size_t(c)];
                if (inside) {
                    // Temporaries of our own: a file beside the output may exist already.
                    PathName* path = NewTempPathName(context);
                    RunWithCleanup(
                        context, [&] { plate.path = path->current; },
                        [&] { FreePathName(path, context); });
                    FreePathName(path, context);
                } else {
                    plate.path = MakePlateFileName(c, state.path);
                }
                plate.stream = OpenFileStream(plate.path.c_str(), kOpenWrite, context, true);
            }
        },
        [&] {
            // Close first, then remove, since some platforms refuse to delete an open file; clear
            // comes last because both steps walk the plates.
            CloseDcsPlateStreams(state, context);
            RemoveDcsPlateFiles(state);
            state.plates.clear();
        });
}

void CloseDcsPlateStreams(EpsWriterState& state, LibraryContext* context) {
    for (DcsPlateOutput& plate : state.plates) {
        Stream* stream = plate.stream;
        // The pointer is dropped first, so a second call does not close the stream again; the
        // frame keeps one failed close from skipping the plates after it.
        plate.stream = nullptr;
        if (stream != nullptr) RunInFrame(context, [&] { CloseStream(stream, context); });
    }
}

void RemoveDcsPlateFiles(EpsWriterState& state) {
    for (DcsPlateOutput& plate : state.plates) {
        if (!plate.path.empty()) platform::RemoveFile(plate.path.c_str());
    }
}

void AppendPlateFiles(EpsWriterState& state, LibraryContext* context) {
    FlushEpsBuffer(state, state.mainStream, context);
    for (DcsPlateOutput& plate : state.plates) {
        StreamPtr in(OpenFileStream(plate.path.c_str(), kOpenRead, context, true),
                     StreamCloser(context));
        int64_t length = StreamLength(in.get());
        if (length < 0) RaiseError(kKroErrorReadPastEnd, context);
        CopyStreamThroughBuffer(state, in.get(), length, state.mainStream, context);
        // Closed before the file is removed; the emptied path then makes RemoveDcsPlateFiles skip
        // this plate.
        in.reset();
        platform::RemoveFile(plate.path.c_str());
        plate.path.clear();
    }
}

} // namespace kro
