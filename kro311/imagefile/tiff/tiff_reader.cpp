// The TIFF driver's reading operations.
#include "kro311/imagefile/tiff/tiff_reader.h"

#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/core/storage/stream.h"
#include "kro311/imagefile/image_format.h"
#include "kro311/imagefile/tiff/tiff_directory.h"

namespace kro {
namespace {

// The descriptor of the whole image by kind; false for kinds a descriptor does not take.
bool DescribeTiff(const TiffState& state, ImageBufferDescriptor* descriptor) {
    // One-channel images return from inside the switch; colour kinds and grey with extra samples
    // share the code after it. The data pointers stay null, since the descriptor gives only the
    // layout and ReadTiffLines writes to the buffers of its request.
    const TiffImageInfo& info = state.info;
    ImageBufferDescriptor& d = *descriptor;
    std::memset(&d, 0, sizeof d);
    d.fullWidth = int32_t(info.width);
    d.fullHeight = int32_t(info.height);
    d.xResolution = info.xResolution == 0 ? 72.0f : float(info.xResolution);
    d.yResolution = info.yResolution == 0 ? 72.0f : float(info.yResolution);
    // Whole bytes per sample: 1 for depths of 1 and 8, 2 for 16.
    int32_t b = (info.bits + 7) / 8;
    int32_t n = info.samples;
    bool planarFile = state.slots[kSlotPlanarConfiguration].scalar == 2;
    auto rowBytes = int32_t(info.rowBytes);
    switch (info.kind) {
    case kTiffBilevel:
        if (n != 1) return false;
        d.colorSpace = color_space::kBW;
        d.subtractive = 1;
        d.planar = 1;
        d.channelCount = 1;
        d.channel[0] = {nullptr, nullptr, 1, 0, rowBytes};
        return true;
    case kTiffGrey:
        if (n == 1) {
            d.colorSpace = color_space::kGray;
            d.subtractive = 1;
            d.planar = 1;
            d.channelCount = 1;
            d.channel[0] = {nullptr, nullptr, info.bits, b, rowBytes};
            return true;
        }
        break; // grey and alpha (extra samples): every sample, as for colours
    case kTiffRgb:
    case kTiffRgbPlanar:
    case kTiffLab:
    case kTiffCmyk:
    case kTiffCmykPlanar:
        break;
    default:
        return false;
    }
    const bool grey = info.kind == kTiffGrey;
    const bool cmyk = info.kind == kTiffCmyk || info.kind == kTiffCmykPlanar;
    // Colour samples are addressed by whole bytes, which rules out 1 bit. Grey needs one sample,
    // CMYK four and the others three; samples beyond that are kept as further channels.
    if (info.bits == 1 || n < (grey ? 1 : cmyk ? 4 : 3)) return false;
    // Six samples turn CMYK into HexaChrome, while five stay CMYK with one extra channel.
    d.colorSpace = grey                    ? color_space::kGray
                   : info.kind == kTiffLab ? color_space::kLab
                   : !cmyk                 ? color_space::kRGB
                   : n == 6                ? color_space::kHexaChrome
                                           : color_space::kCMYK;
    d.subtractive = grey || cmyk ? 1 : 0;
    d.channelCount = n;
    // Each plane has its own channel entry with rows of single samples. Interleaved data is
    // described by the first entry plus offsets: 16-bit RGB steps 6 bytes per pixel, with samples
    // at 0, 2 and 4.
    if (planarFile) {
        d.planar = 1;
        for (int32_t c = 0; c < n; ++c)
            d.channel[c] = {nullptr, nullptr, info.bits, b, rowBytes};
    } else {
        d.channel[0] = {nullptr, nullptr, info.bits, b * n, rowBytes};
        for (int32_t c = 0; c < n; ++c)
            d.channelOffset[c] = c * b;
    }
    return true;
}

} // namespace

// Opens the named file or, without a name, takes over the caller's stream. The file receives its
// state only after header and layout have been accepted.
void OpenTiffForReading(const char* fileName, ImageFile* file, ImageBufferDescriptor* descriptor,
                        LibraryContext* context) {
    // A handed stream is this open's from its first line: a state that cannot be had closes it
    // too.
    Stream* handed = fileName == nullptr ? static_cast<Stream*>(file->callerStream) : nullptr;
    if (fileName == nullptr && handed == nullptr) RaiseError(kKroErrorBadArgument, context);
    std::unique_ptr<TiffState> state;
    RunWithCleanup(
        context,
        [&] {
            state = CreateTiffState();
            state->context = context;
            state->stream = handed;
            if (fileName != nullptr) {
                PathName* path = NewPathName(fileName, context);
                // The cleanup function serves the failing path only, which is why the path name is
                // freed again after a successful open.
                RunWithCleanup(
                    context,
                    [&] { state->stream = OpenFileStream(path, kOpenRead, context, true); },
                    [&] { FreePathName(path, context); });
                FreePathName(path, context);
            }
            int32_t status = ReadTiffHeader(*state, context);
            if (status != kTiffOk)
                RaiseError(MapTiffStatus(status), context, Refusal::kTiffHeaderUnreadable);
            if (!DescribeTiff(*state, descriptor))
                RaiseError(kKroErrorLayoutUnsupported, context, Refusal::kTiffLayoutUnsupported);
            // Kept because ReadTiffLines checks later requests against it.
            state->layout = *descriptor;
        },
        [&] {
            // The stream is closed before the state goes, as the state holds the pointer to it.
            CloseStream(state != nullptr ? state->stream : handed, context);
            state.reset();
        });
    // Ownership passes to the file here, until CloseTiffAfterReading takes the state back.
    file->state = state.release();
}

void ReadTiffLines(void* opaque, ImageBufferDescriptor* lines, LibraryContext* context) {
    auto& state = *static_cast<TiffState*>(opaque);
    CheckLineRequest(state.layout, lines, context);
    const ImageBufferDescriptor& d = *lines;
    int32_t planes = d.planar != 0 ? d.channelCount : 1;
    for (int32_t c = 0; c < planes; ++c) {
        for (int32_t r = 0; r < d.regionHeight; ++r) {
            // Rows are counted through all planes: with a height of 100, row 5 of a region
            // starting at 10 in plane 2 is 200 + 10 + 5 = 215. Interleaved files have only plane
            // 0.
            uint64_t row = uint64_t(c) * state.info.height + uint64_t(d.regionY) + uint64_t(r);
            // Multiplied in 64 bits, so a large buffer cannot overflow the offset.
            uint8_t* target = d.channel[c].data + int64_t(r) * d.channel[c].lineStride;
            // Whatever status the row read answers, the caller gets this one error; rows copied
            // before it remain in the buffer.
            if (ReadTiffRow(state, row, target, d.subtractive, context) != kTiffOk)
                RaiseError(kKroErrorReadPastEnd, context);
        }
    }
}

void CloseTiffAfterReading(void* opaque, LibraryContext* context) {
    std::unique_ptr<TiffState> state(static_cast<TiffState*>(opaque));
    Stream* stream = state->stream;
    // Detached first, so the state no longer points to a stream that is being closed.
    state->stream = nullptr;
    // Runs in a frame of its own, so that any failure to close reaches the caller as this one
    // error.
    if (!RunInFrame(context, [&] { CloseStream(stream, context); }))
        RaiseError(kKroErrorNoDataBlock, context);
}

// The state pointer is untyped, so the format is checked before the cast.
TiffState* TiffStateOf(ImageFile* file, LibraryContext* context) {
    if (file == nullptr || file->format != kImageFormatTiff || file->state == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    return static_cast<TiffState*>(file->state);
}

} // namespace kro
