// The Sun raster driver.
#include "kro311/imagefile/raster/sun_raster.h"

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/byte_order.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/storage/stream.h"
#include "kro311/imagefile/image_format.h"
#include "kro311/imagefile/image_stream.h"
#include "platform/temporary_files.h"

namespace kro {
namespace {

enum HeaderWord { kMagic, kWidth, kHeight, kDepth, kLength, kType, kMapType, kMapLength };
enum SunType : uint32_t { kSunTypeOld = 0, kSunTypeStandard = 1, kSunTypeRgb = 3 };
constexpr int64_t kSunHeaderBytes = 32;
constexpr uint32_t kMapEqualRgb = 1;

struct SunRasterState {
    uint32_t header[8] = {};
    Stream* stream = nullptr;
    int64_t dataOffset = 0;
    int64_t rowSize = 0;
    ImageBufferDescriptor layout = {}; // the descriptor of the open
    bool writing = false;
    bool failed = false;
    int64_t rowsWritten = 0;
    std::string createdPath; // the file the writer made, removed when it stays incomplete
};

// Rows hold whole bytes and are padded to an even length.
int64_t SunRowSize(int64_t width, int64_t depth) {
    int64_t bytes = (width * depth + 7) / 8;
    return bytes + (bytes & 1);
}

// A map of 2^depth entries, each the same grey in red, green and blue, rising evenly.
void CheckGreyRamp(Stream* stream, const uint32_t* header, LibraryContext* context) {
    uint32_t entries = 1u << header[kDepth];
    if (header[kMapType] != kMapEqualRgb || header[kMapLength] != 3 * entries)
        RaiseError(kKroErrorLayoutUnsupported, context);
    std::vector<uint8_t> map(3 * entries);
    ReadStreamBytes(stream, map.data(), int64_t(map.size()), context);
    for (uint32_t i = 0; i < entries; ++i) {
        auto grey = uint8_t(i * 255 / (entries - 1));
        for (uint32_t plane = 0; plane < 3; ++plane) {
            if (map[plane * entries + i] != grey) RaiseError(kKroErrorLayoutUnsupported, context);
        }
    }
}

void DescribeSunRaster(SunRasterState& state, ImageBufferDescriptor* descriptor,
                       LibraryContext* context) {
    const uint32_t* header = state.header;
    // A file of another format (or none) is not one to read as a Sun raster.
    if (header[kMagic] != kSunRasterMagic) RaiseError(kKroErrorNotSuitable, context);
    uint32_t depth = header[kDepth];
    constexpr uint32_t kLimit = std::numeric_limits<int32_t>::max();
    if (header[kWidth] == 0 || header[kHeight] == 0 || header[kWidth] > kLimit ||
        header[kHeight] > kLimit)
        RaiseError(kKroErrorLayoutUnsupported, context);
    if (depth != 1 && depth != 8 && depth != 24 && depth != 32)
        RaiseError(kKroErrorLayoutUnsupported, context);
    // Old (0) and standard (1) files store blue, green, red; type 3 (ImageMagick's default)
    // red, green, blue; run-length (2) and the others are not read.
    const uint32_t type = header[kType];
    if (type != kSunTypeOld && type != kSunTypeStandard && type != kSunTypeRgb)
        RaiseError(kKroErrorLayoutUnsupported, context);
    state.rowSize = SunRowSize(header[kWidth], depth);
    if (state.rowSize > kLimit) RaiseError(kKroErrorLayoutUnsupported, context);
    state.dataOffset = kSunHeaderBytes + int64_t(header[kMapLength]);
    // A row size no file of this length can hold is refused before a host sizes buffers by it.
    // The whole image must lie in the file: a header alone cannot promise a host rows that are
    // not there.
    int64_t length = StreamLength(state.stream);
    if (length >= 0 && (state.dataOffset > length ||
                        state.rowSize * int64_t(header[kHeight]) > length - state.dataOffset))
        RaiseError(kKroErrorReadPastEnd, context);
    if (depth <= 8 && header[kMapLength] != 0) CheckGreyRamp(state.stream, header, context);

    ImageBufferDescriptor& d = *descriptor;
    std::memset(&d, 0, sizeof d);
    d.fullWidth = int32_t(header[kWidth]);
    d.fullHeight = int32_t(header[kHeight]);
    ImageChannel& channel = d.channel[0];
    channel.lineStride = int32_t(state.rowSize);
    if (depth >= 24) {
        // Pixels are stored (pad,) blue, green, red, or (pad,) red, green, blue in type 3;
        // channel 0 is red.
        d.channelCount = 3;
        channel.bits = 8;
        channel.pixelStride = int32_t(depth / 8);
        const int32_t first = depth == 32 ? 1 : 0;
        for (int32_t c = 0; c < 3; ++c)
            d.channelOffset[c] = type == kSunTypeRgb ? first + c : first + 2 - c;
        d.colorSpace = color_space::kRGB;
    } else if (depth == 8) {
        d.channelCount = 1;
        channel.bits = 8;
        channel.pixelStride = 1;
        d.colorSpace = color_space::kGray;
    } else {
        // A set bit is black, as netpbm reads these files.
        d.channelCount = 1;
        d.planar = 1;
        channel.bits = 1;
        d.subtractive = 1;
        d.colorSpace = color_space::kBW;
    }
    state.layout = d;
}

// The files hold light values of grey or RGB (a set bit of a 1-bit file is black); a descriptor
// that names no space is taken by its channel count.
bool SunRasterHoldsSpace(uint32_t colorSpace) {
    return colorSpace == 0 || colorSpace == color_space::kBW || colorSpace == color_space::kGray ||
           colorSpace == color_space::kRGB || colorSpace == color_space::kRGBGray ||
           colorSpace == color_space::kSRGB;
}

// Whether the caller's samples must be turned over on the way to the file: 8-bit grey given as
// ink, and 1-bit given as light (the file's set bit is ink).
bool SunRasterInverts(const ImageBufferDescriptor& d, uint32_t depth) {
    if (depth == 1) return d.subtractive != 1;
    return depth == 8 && d.subtractive == 1;
}

// Runs an open: on failure the stream and the state go, and the record keeps no state.
template <class Work>
void OpenWithCleanup(ImageFile* file, std::unique_ptr<SunRasterState>& state,
                     LibraryContext* context, Work&& work) {
    RunWithCleanup(context, work, [&] {
        // A caller's stream was handed over with the open; it is closed with the state.
        CloseStream(state->stream, context);
        if (!state->createdPath.empty()) platform::RemoveFile(state->createdPath.c_str());
        file->state = nullptr;
        state.reset();
    });
    file->state = state.release();
}

} // namespace

void OpenSunRasterForReading(const char* fileName, ImageFile* file,
                             ImageBufferDescriptor* descriptor, LibraryContext* context) {
    auto state = std::make_unique<SunRasterState>();
    if (fileName == nullptr) state->stream = static_cast<Stream*>(file->callerStream);
    OpenWithCleanup(file, state, context, [&] {
        state->stream = OpenImageStream(fileName, file, kOpenRead, context);
        uint8_t bytes[kSunHeaderBytes];
        ReadStreamBytes(state->stream, bytes, kSunHeaderBytes, context);
        for (int i = 0; i < 8; ++i) {
            state->header[i] = LoadBig32(bytes + 4 * i);
        }
        DescribeSunRaster(*state, descriptor, context);
    });
}

void OpenSunRasterForWriting(const char* fileName, ImageFile* file,
                             const ImageBufferDescriptor* descriptor, LibraryContext* context) {
    const ImageBufferDescriptor& d = *descriptor;
    int32_t bits = d.channel[0].bits;
    if ((bits != 1 && bits != 8) || (bits == 1 && d.channelCount != 1) || d.channelCount < 1 ||
        d.channelCount > kImageMaxChannels || !SunRasterHoldsSpace(d.colorSpace))
        RaiseError(kKroErrorLayoutUnsupported, context);
    if (d.fullWidth <= 0 || d.fullHeight <= 0) RaiseError(kKroErrorBadArgument, context);
    uint32_t depth = bits == 1 ? 1 : d.channelCount >= 3 ? 32 : 8;
    int64_t rowSize = SunRowSize(d.fullWidth, depth);
    int64_t length = rowSize * d.fullHeight;
    if (length > std::numeric_limits<uint32_t>::max())
        RaiseError(kKroErrorLayoutUnsupported, context);

    auto state = std::make_unique<SunRasterState>();
    state->writing = true;
    if (fileName == nullptr) state->stream = static_cast<Stream*>(file->callerStream);
    OpenWithCleanup(file, state, context, [&] {
        state->stream = OpenImageStream(fileName, file, kOpenWrite, context);
        if (fileName != nullptr) state->createdPath = fileName;
        state->rowSize = rowSize;
        state->dataOffset = kSunHeaderBytes;
        state->layout = d;
        const uint32_t header[8] = {kSunRasterMagic,
                                    uint32_t(d.fullWidth),
                                    uint32_t(d.fullHeight),
                                    depth,
                                    uint32_t(length),
                                    1,
                                    0,
                                    0};
        std::memcpy(state->header, header, sizeof header);
        uint8_t bytes[kSunHeaderBytes];
        for (int i = 0; i < 8; ++i)
            StoreBig32(bytes + 4 * i, header[i]);
        WriteStreamBytes(state->stream, bytes, kSunHeaderBytes, context);
    });
}

void ReadSunRasterLines(void* opaque, ImageBufferDescriptor* lines, LibraryContext* context) {
    auto& state = *static_cast<SunRasterState*>(opaque);
    if (state.writing) RaiseError(kKroErrorBadArgument, context);
    CheckLineRequest(state.layout, lines, context);
    if (lines->regionHeight == 0) return;
    SeekStreamOrRaise(state.stream, state.dataOffset + int64_t(lines->regionY) * state.rowSize,
                      kSeekFromStart, context);
    uint8_t* target = lines->channel[0].data;
    int64_t stride = lines->channel[0].lineStride;
    for (int32_t r = 0; r < lines->regionHeight; ++r) {
        ReadStreamBytes(state.stream, target + r * stride, state.rowSize, context);
    }
}

void WriteSunRasterLines(void* opaque, const ImageBufferDescriptor* lines,
                         LibraryContext* context) {
    auto& state = *static_cast<SunRasterState*>(opaque);
    if (!state.writing) RaiseError(kKroErrorBadArgument, context);
    RunWithCleanup(
        context,
        [&] {
            CheckLineRequest(state.layout, lines, context);
            if (state.rowsWritten + lines->regionHeight > state.layout.fullHeight)
                RaiseError(kKroErrorReadPastEnd, context);
            const ImageBufferDescriptor& d = *lines;
            uint32_t depth = state.header[kDepth];
            const bool invert = SunRasterInverts(state.layout, depth);
            std::vector<uint8_t> row(size_t(state.rowSize), 0);
            ChannelView views[3];
            for (int32_t c = 0; c < (depth == 32 ? 3 : 1); ++c)
                views[c] = GetChannelView(d, c);
            for (int32_t r = 0; r < d.regionHeight; ++r) {
                if (depth == 1) {
                    std::memcpy(row.data(), views[0].first + r * views[0].lineStride,
                                size_t((d.fullWidth + 7) / 8));
                } else {
                    for (int32_t x = 0; x < d.fullWidth; ++x) {
                        if (depth == 8) {
                            row[x] =
                                views[0].first[r * views[0].lineStride + x * views[0].pixelStride];
                            continue;
                        }
                        uint8_t* pixel = row.data() + 4 * x;
                        pixel[0] = 0;
                        for (int32_t c = 0; c < 3; ++c) {
                            pixel[3 - c] =
                                views[c].first[r * views[c].lineStride + x * views[c].pixelStride];
                        }
                    }
                }
                if (invert) {
                    // Bits past the width stay clear, as netpbm writes them.
                    int64_t used = (int64_t(d.fullWidth) * depth + 7) / 8;
                    for (int64_t i = 0; i < used; ++i)
                        row[size_t(i)] = uint8_t(~row[size_t(i)]);
                    int spare = int(used * 8 - int64_t(d.fullWidth) * depth);
                    if (spare > 0) row[size_t(used - 1)] &= uint8_t(0xFF << spare);
                }
                WriteStreamBytes(state.stream, row.data(), state.rowSize, context);
                ++state.rowsWritten;
            }
        },
        [&] { state.failed = true; });
}

void CloseSunRaster(void* opaque, LibraryContext* context) {
    std::unique_ptr<SunRasterState> state(static_cast<SunRasterState*>(opaque));
    bool incomplete =
        state->writing && (state->failed || state->rowsWritten < state->layout.fullHeight);
    CloseStream(state->stream, context);
    state->stream = nullptr;
    if (incomplete) {
        if (!state->createdPath.empty()) platform::RemoveFile(state->createdPath.c_str());
        state.reset();
        RaiseError(kKroErrorNoDataBlock, context, Refusal::kImageFileShortOfRows);
    }
}

} // namespace kro
