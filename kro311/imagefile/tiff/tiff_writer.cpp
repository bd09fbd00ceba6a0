// The TIFF driver's writing operations: a descriptor becomes the engine's image info, rows of
// any planar form go in interleaved, and the caller's buffers are only read.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/image/image_interleave.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/storage/stream.h"
#include "kro311/imagefile/image_format.h"
#include "kro311/imagefile/tiff/tiff_state.h"
#include "kro311/imagefile/tiff/tiff_writer.h"
#include "platform/temporary_files.h"

namespace kro {
namespace {

// A resolution as the whole dots an inch a TIFF stores: none stated (0, or NaN from a record
// no check saw) takes the fallback, and one past the largest a writer takes is held there, so
// that no conversion leaves the 32 bits of the field.
uint32_t WrittenDotsPerInch(float resolution, uint32_t fallback) {
    if (!(resolution > 0.001f)) return fallback;
    return uint32_t(std::trunc(std::min(double(resolution), kLargestWrittenResolution) + 0.499));
}

// The interleaved form of a planar descriptor: channel 0 carries every sample of a pixel.
ImageBufferDescriptor InterleavedForm(const ImageBufferDescriptor& d) {
    ImageBufferDescriptor out = d;
    if (d.planar == 0) return out;
    int32_t n = d.channelCount;
    int32_t bytes = (d.channel[0].bits + 7) / 8;
    out.planar = 0;
    out.channel[0].pixelStride = d.channel[0].pixelStride * n;
    out.channel[0].lineStride = d.channel[0].lineStride * n;
    for (int32_t c = 0; c < n; ++c) {
        out.channelOffset[c] = c * bytes;
        if (c > 0) out.channel[c] = {};
    }
    return out;
}

struct KindRow {
    uint32_t colorSpace;
    int32_t kind;
    int32_t channels; // the colour space's own channels; more are extra samples
};
constexpr KindRow kKinds[] = {
    {color_space::kBW, kTiffBilevel, 1},     {color_space::kGray, kTiffGrey, 1},
    {color_space::kCMYK, kTiffCmyk, 4},      {color_space::kLab, kTiffLab, 3},
    {color_space::kLabPercent, kTiffLab, 3}, {color_space::kHexaChrome, kTiffHexaChrome, 6},
};

KindRow KindOfSpace(uint32_t colorSpace) {
    for (const KindRow& row : kKinds) {
        if (row.colorSpace == colorSpace) return row;
    }
    return {colorSpace, kTiffRgb, 3};
}

} // namespace

void OpenTiffForWriting(const char* fileName, ImageFile* file,
                        const ImageBufferDescriptor* descriptor, LibraryContext* context) {
    const ImageBufferDescriptor& given = *descriptor;
    bool lab =
        given.colorSpace == color_space::kLab || given.colorSpace == color_space::kLabPercent;
    int32_t bits = given.channel[0].bits;
    if (lab && bits > 8) RaiseError(kKroErrorLayoutUnsupported, context);
    if (given.fullWidth <= 0 || given.fullHeight <= 0 || given.channelCount < 1 ||
        given.channelCount > kImageMaxChannels || bits < 1 || bits > 16)
        RaiseError(kKroErrorBadArgument, context, Refusal::kImageRecordNotWritable);
    // Rows are stored as the caller's whole bytes: only depths whose samples fill bytes (or one
    // bit) come out as TIFF readers unpack them.
    if (bits != 1 && bits != 8 && bits != 16) RaiseError(kKroErrorLayoutUnsupported, context);
    KindRow row = KindOfSpace(given.colorSpace);
    if (given.channelCount < row.channels) RaiseError(kKroErrorLayoutUnsupported, context);

    std::unique_ptr<TiffState> state = CreateTiffState();
    state->context = context;
    if (fileName == nullptr) {
        state->stream = static_cast<Stream*>(file->callerStream);
        if (state->stream == nullptr) RaiseError(kKroErrorBadArgument, context);
    }
    TiffImageInfo info;
    info.width = uint32_t(given.fullWidth);
    info.height = uint32_t(given.fullHeight);
    info.bits = uint16_t(bits);
    info.samples = uint16_t(given.channelCount);
    info.xResolution = WrittenDotsPerInch(given.xResolution, 100);
    info.yResolution = WrittenDotsPerInch(given.yResolution, info.xResolution);
    info.compression = 1;
    info.kind = row.kind;
    state->extraSamples = uint16_t(given.channelCount - row.channels);
    // The stream is closed and the made file removed however the opening stops: on a refused
    // status, and when a step past the stream's opening raises (memory running out).
    auto dropStream = [&] {
        Stream* stream = state->stream;
        state->stream = nullptr;
        RunInFrame(context, [&] { CloseStream(stream, context); });
        if (!state->createdPath.empty()) platform::RemoveFile(state->createdPath.c_str());
    };
    int32_t code = 0;
    RunWithCleanup(
        context,
        [&] {
            int32_t status = BeginTiffWrite(state.get(), fileName, &info);
            code = MapTiffStatus(status);
            // A transfer that ran out of memory (the path, the stream) is no refused file.
            if (status == kTiffTransferFailed && ContextErrorCode(context) == kKroErrorNoMemory)
                code = kKroErrorNoMemory;
            if (status == kTiffOk) {
                state->layout = InterleavedForm(given);
                // Rows are copied whole from the caller's lines.
                if (uint64_t(std::abs(int64_t(state->layout.channel[0].lineStride))) <
                    state->rowBytes)
                    code = kKroErrorBadArgument;
            }
            if (code != 0) return;
            if (row.kind == kTiffBilevel || row.kind == kTiffGrey) {
                uint16_t photometric = given.subtractive == 1 ? 0 : 1;
                SetTiffSlotValues(state->slots[kSlotPhotometric], 3, 1, &photometric);
            }
        },
        dropStream);
    if (code != 0) {
        dropStream();
        RaiseError(code, context);
    }
    file->state = state.release();
}

void WriteTiffLines(void* opaque, const ImageBufferDescriptor* lines, LibraryContext* context) {
    auto& state = *static_cast<TiffState*>(opaque);
    // The file's rows are packed pixels of its samples, whatever strides the open's record had.
    ImageBufferDescriptor rows = state.layout;
    const int32_t sample = SampleBytes(state.info.bits);
    rows.channel[0].pixelStride = state.info.samples * sample;
    rows.channel[0].lineStride = int32_t(std::min<uint64_t>(state.rowBytes, INT32_MAX));
    for (int32_t c = 0; c < rows.channelCount; ++c)
        rows.channelOffset[c] = c * sample;
    CheckLineWrite(rows, lines, context);
    ImageBufferDescriptor d = *lines;
    std::vector<uint8_t> interleaved;
    if (d.planar != 0 && d.channelCount > 1) {
        // Planes are packed into a buffer of our own, one pixel after another.
        ImageBufferDescriptor packed = InterleavedForm(d);
        int64_t stride = int64_t(state.rowBytes);
        packed.channel[0].lineStride = int32_t(stride);
        packed.channel[0].pixelStride = (d.channel[0].bits + 7) / 8 * d.channelCount;
        interleaved.assign(size_t(stride) * size_t(std::max(d.regionHeight, 0)), 0);
        packed.channel[0].data = interleaved.data();
        InterleavePlanes(&packed, &d, context);
        d = packed;
    } else if (d.planar != 0) {
        d.planar = 0;
        d.channelOffset[0] = 0;
    }
    if (d.regionHeight < 0 || (d.channel[0].data == nullptr && d.regionHeight > 0) ||
        uint64_t(std::abs(int64_t(d.channel[0].lineStride))) < state.rowBytes)
        RaiseError(kKroErrorBadArgument, context);
    // The second Lab encoding keeps a and b offset by 128; TIFF's CIELab stores them signed.
    bool flip = d.colorSpace == color_space::kLabPercent && state.info.bits == 8;
    std::vector<uint8_t> scratch(flip ? size_t(state.rowBytes) : 0);
    int32_t pixel = state.info.samples;
    for (int32_t r = 0; r < d.regionHeight; ++r) {
        const uint8_t* row = d.channel[0].data + int64_t(r) * d.channel[0].lineStride;
        if (flip) {
            std::memcpy(scratch.data(), row, scratch.size());
            for (size_t at = 0; at + 2 < scratch.size(); at += size_t(pixel)) {
                scratch[at + 1] ^= kLabSwitch8;
                scratch[at + 2] ^= kLabSwitch8;
            }
            row = scratch.data();
        }
        if (WriteTiffRow(&state, row) != kTiffOk) RaiseError(kKroErrorWriteFailed, context);
    }
}

void CloseTiffAfterWriting(void* opaque, LibraryContext* context) {
    std::unique_ptr<TiffState> state(static_cast<TiffState*>(opaque));
    int32_t status = kTiffOk;
    RunWithCleanup(
        context, [&] { status = EndTiffWrite(state.get()); },
        [&] {
            // The directory's making ran out of memory before the stream was closed: it is
            // closed here, and the failure that stopped the close is the one passed on.
            const int32_t code = ContextErrorCode(context);
            Stream* stream = state->stream;
            state->stream = nullptr;
            if (stream != nullptr) RunInFrame(context, [&] { CloseStream(stream, context); });
            if (!state->createdPath.empty()) platform::RemoveFile(state->createdPath.c_str());
            SetContextErrorCode(context, code);
        });
    if (status != kTiffOk) {
        if (!state->createdPath.empty()) platform::RemoveFile(state->createdPath.c_str());
        state.reset();
        RaiseError(kKroErrorNoDataBlock, context, Refusal::kImageFileShortOfRows);
    }
}

} // namespace kro
