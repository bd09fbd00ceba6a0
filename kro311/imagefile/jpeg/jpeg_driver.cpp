// The JPEG driver over libjpeg.
#include "kro311/imagefile/jpeg/jpeg_driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/storage/stream.h"
#include "kro311/imagefile/image_format.h"
#include "kro311/imagefile/image_stream.h"
#include "kro311/imagefile/jpeg/jpeg_codec.h"
#include "kro311/imagefile/metadata_sizes.h"
#include "kro311/imagefile/psd/psd_resources.h"
#include "platform/temporary_files.h"

namespace kro {
namespace {

constexpr int kPhotoshopMarker = JPEG_APP0 + 13;
constexpr int kExifMarker = JPEG_APP0 + 1;
constexpr int kIccMarker = JPEG_APP0 + 2;
constexpr char kPhotoshopSignature[] = "Photoshop 3.0"; // with its NUL: 14 bytes
constexpr char kIccSignature[] = "ICC_PROFILE";         // with its NUL: 12 bytes
constexpr size_t kIccHeaderBytes = sizeof kIccSignature + 2;
// Below this a JFIF density is an aspect ratio, not a resolution.
constexpr float kLeastDensity = 5.0f;
// The most a file's decoding may hold, in bytes: libjpeg's own limit, and the bound of a read
// upwards, its kept rows and the decoder's coefficients together. A progressive file holds its
// whole image as coefficients, about 3 bytes a pixel at 4:2:0 and 6 without subsampling:
// 512 MiB takes progressive photographs of up to about 170 (4:2:0) or 85 megapixels, and
// refuses a few hundred bytes that declare more; read upwards, about 89 (RGB 4:2:0) megapixels,
// and 170 (RGB) of a single-scan file, which keeps one row of blocks.
constexpr int64_t kJpegDecodingBytes = int64_t{512} << 20;

struct JpegFileState {
    bool writing = false;
    Stream* stream = nullptr;
    std::string createdPath;
    JpegErrorManager errors{};
    bool codecCreated = false;
    jpeg_decompress_struct decompressor{};
    jpeg_compress_struct compressor{};
    JpegStreamSource source{};
    JpegStreamDestination destination{};
    ImageBufferDescriptor layout{};
    bool started = false; // compression started
    bool failed = false;
    // The ICC profile (a writer's to write; a reader's, whole, from its markers) and the Exif
    // and XMP segments behind their marker lengths (a reader's as found, a writer's to write).
    std::vector<uint8_t> profile;
    std::vector<std::vector<uint8_t>> exif;
    std::vector<uint8_t> row;
    // The rows of a file read upwards, decoded once at its first step back: rows 0 .. keptRows
    // - 1, then the code of the failure that ended them (0: every row).
    bool rowsKept = false;
    std::vector<uint8_t> decoded;
    int64_t keptRows = 0;
    int32_t keptFailure = 0;
    // The rows decoded ahead of those served (see ReadJpegRow), the next row to serve, and
    // whether the decoding ended (at the end-of-image marker or a failure), with its failure.
    std::deque<std::vector<uint8_t>> ahead;
    int64_t served = 0;
    bool finished = false;
    int32_t endFailure = 0;
    int64_t failedFrom = 0;       // the first row the failure refuses
    int64_t coefficientBytes = 0; // what the decoder holds for a file of several scans

    j_common_ptr Codec() {
        return writing ? reinterpret_cast<j_common_ptr>(&compressor)
                       : reinterpret_cast<j_common_ptr>(&decompressor);
    }
    ~JpegFileState() {
        if (codecCreated) jpeg_destroy(Codec());
    }
};

void RaiseIfFailed(int32_t code, LibraryContext* context) {
    if (code != 0) RaiseError(code, context);
}

// Releases a state and its stream; a file created by name goes with it when `remove`.
void DiscardState(std::unique_ptr<JpegFileState>& state, bool remove, LibraryContext* context) {
    CloseStream(state->stream, context);
    state->stream = nullptr;
    if (remove && !state->createdPath.empty()) platform::RemoveFile(state->createdPath.c_str());
    state.reset();
}

template <class Work>
void OpenWithCleanup(ImageFile* file, std::unique_ptr<JpegFileState>& state,
                     LibraryContext* context, Work&& work) {
    RunWithCleanup(context, work, [&] {
        file->state = nullptr;
        DiscardState(state, true, context);
    });
    file->state = state.release();
}

// The resolution of the Photoshop resource block in the first APP13 "Photoshop 3.0" segment
// that holds one; the walk stays inside each segment.
bool FindPhotoshopResolution(j_decompress_ptr codec, float* x, float* y) {
    constexpr size_t kSignatureBytes = sizeof kPhotoshopSignature;
    for (jpeg_saved_marker_ptr m = codec->marker_list; m != nullptr; m = m->next) {
        if (m->marker != kPhotoshopMarker || m->data_length < kSignatureBytes) continue;
        if (std::memcmp(m->data, kPhotoshopSignature, kSignatureBytes) != 0) continue;
        std::span<const uint8_t> resources(m->data + kSignatureBytes,
                                           m->data_length - kSignatureBytes);
        if (FindResolutionResource(resources, x, y)) return true;
    }
    *x = 72.0f;
    *y = 72.0f;
    return false;
}

void DescribeJpeg(JpegFileState& state, ImageBufferDescriptor* descriptor,
                  LibraryContext* context) {
    jpeg_decompress_struct& codec = state.decompressor;
    ImageBufferDescriptor& d = *descriptor;
    std::memset(&d, 0, sizeof d);
    switch (codec.out_color_space) {
    case JCS_GRAYSCALE:
        d.colorSpace = color_space::kGray;
        d.subtractive = 1;
        break;
    case JCS_RGB:
        d.colorSpace = color_space::kRGB;
        break;
    case JCS_CMYK:
        d.colorSpace = color_space::kCMYK;
        d.subtractive = 1;
        break;
    default:
        RaiseError(kKroErrorLayoutUnsupported, context);
    }
    int32_t components = codec.output_components;
    if (components < 1 || components > 4 || codec.output_width > 65535u ||
        codec.output_height > 65535u)
        RaiseError(kKroErrorLayoutUnsupported, context);
    d.fullWidth = int32_t(codec.output_width);
    d.fullHeight = int32_t(codec.output_height);
    d.channelCount = components;
    d.channel[0].bits = 8;
    d.channel[0].pixelStride = components;
    d.channel[0].lineStride = d.fullWidth * components;
    for (int32_t c = 0; c < components; ++c)
        d.channelOffset[c] = c;
    float x = codec.X_density;
    float y = codec.Y_density;
    if (codec.saw_JFIF_marker && codec.density_unit == 2) {
        x *= 2.54f; // dots per centimetre
        y *= 2.54f;
    }
    if (!codec.saw_JFIF_marker || x < kLeastDensity || y < kLeastDensity)
        FindPhotoshopResolution(&codec, &x, &y);
    d.xResolution = x;
    d.yResolution = y;
    state.layout = d;
}

void InvertBytes(uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        bytes[i] = uint8_t(255 - bytes[i]);
}

JpegFileState& WriterState(void* opaque, LibraryContext* context) {
    auto& state = *static_cast<JpegFileState*>(opaque);
    if (!state.writing) RaiseError(kKroErrorBadArgument, context);
    return state;
}

void WriteIccProfileMarkers(JpegFileState& state, LibraryContext* context) {
    const std::vector<uint8_t>& profile = state.profile;
    if (profile.empty()) return;
    size_t chunks = (profile.size() + kJpegIccChunkBytes - 1) / kJpegIccChunkBytes;
    std::vector<uint8_t> marker(kIccHeaderBytes + kJpegIccChunkBytes);
    std::memcpy(marker.data(), kIccSignature, sizeof kIccSignature);
    marker[kIccHeaderBytes - 1] = uint8_t(chunks);
    for (size_t k = 0; k < chunks; ++k) {
        size_t at = k * kJpegIccChunkBytes;
        size_t bytes = std::min<size_t>(kJpegIccChunkBytes, profile.size() - at);
        marker[kIccHeaderBytes - 2] = uint8_t(k + 1);
        std::memcpy(marker.data() + kIccHeaderBytes, profile.data() + at, bytes);
        const JOCTET* data = marker.data();
        auto length = unsigned(kIccHeaderBytes + bytes);
        RaiseIfFailed(
            GuardJpegCall(state.errors,
                          [&] { jpeg_write_marker(&state.compressor, kIccMarker, data, length); }),
            context);
    }
}

// One interleaved row of the file's components from row r of the lines: 8-bit samples, the
// high byte of 16-bit ones, light values where the caller's are ink.
void GatherJpegRow(JpegFileState& state, const ImageBufferDescriptor& lines, int32_t r) {
    const int32_t components = state.compressor.input_components;
    const int32_t width = state.layout.fullWidth;
    const bool invert = lines.subtractive == 1;
    const bool wide = lines.channel[0].bits > 8;
    for (int32_t c = 0; c < components; ++c) {
        ChannelView view = GetChannelView(lines, c);
        const uint8_t* source = view.first + int64_t(r) * view.lineStride;
        // Samples are in host order (little-endian): the high byte is the second.
        if (wide) source += 1;
        uint8_t* target = state.row.data() + c;
        for (int32_t x = 0; x < width; ++x) {
            uint8_t v = source[int64_t(x) * view.pixelStride];
            target[int64_t(x) * components] = invert ? uint8_t(255 - v) : v;
        }
    }
}

void WriteExifMarkers(JpegFileState& state, LibraryContext* context) {
    for (const std::vector<uint8_t>& segment : state.exif) {
        const JOCTET* data = segment.data();
        auto length = unsigned(segment.size());
        RaiseIfFailed(
            GuardJpegCall(state.errors,
                          [&] { jpeg_write_marker(&state.compressor, kExifMarker, data, length); }),
            context);
    }
}

void StartCompression(JpegFileState& state, LibraryContext* context) {
    state.started = true;
    RaiseIfFailed(
        GuardJpegCall(state.errors, [&] { jpeg_start_compress(&state.compressor, TRUE); }),
        context);
    // Exif first, as cameras and libjpeg's tools place it: APP1 right after the JFIF APP0.
    WriteExifMarkers(state, context);
    WriteIccProfileMarkers(state, context);
}

// Header and decompression start, from the stream's current position. A decoding from the
// start counts libjpeg's warnings afresh.
void StartJpegDecoding(JpegFileState& s, LibraryContext* context) {
    s.errors.pub.num_warnings = 0;
    s.errors.servingRows = false;
    RaiseIfFailed(GuardJpegCall(s.errors,
                                [&] {
                                    jpeg_save_markers(&s.decompressor, kPhotoshopMarker, 0xFFFF);
                                    jpeg_save_markers(&s.decompressor, kExifMarker, 0xFFFF);
                                    jpeg_save_markers(&s.decompressor, kIccMarker, 0xFFFF);
                                    jpeg_read_header(&s.decompressor, TRUE);
                                    jpeg_start_decompress(&s.decompressor);
                                }),
                  context);
    s.errors.servingRows = true;
}

// The next row of the decoding. libjpeg decodes past damage with a warning (corrupt entropy
// data, a missing restart marker, data that ends before the rows its header declares) and
// fills what it could not decode with grey. It may warn only once it reads past the damaged
// interval, up to a row of blocks later, so rows are served that far behind the decoder (and
// the last ones once the end-of-image marker is read): from the first row the warning may
// have spoilt (JpegDamageStart) on, every row is refused as damaged rather than served as the
// file's.
void ReadJpegRow(JpegFileState& s, JSAMPROW row, LibraryContext* context) {
    jpeg_decompress_struct& codec = s.decompressor;
    const size_t rowBytes = size_t(s.layout.channel[0].lineStride);
    const size_t lead = size_t(std::max(codec.max_v_samp_factor, 1)) * DCTSIZE;
    while (!JpegDamaged(s.errors) && s.ahead.size() <= lead &&
           codec.output_scanline < codec.output_height) {
        std::vector<uint8_t> decoded(rowBytes);
        JSAMPROW target = decoded.data();
        JDIMENSION got = 0;
        const int32_t failed =
            GuardJpegCall(s.errors, [&] { got = jpeg_read_scanlines(&codec, &target, 1); });
        if (failed != 0 || got != 1) {
            // The data ends inside the row of blocks being decoded: the rows before it stand.
            s.finished = true;
            s.endFailure = failed != 0 ? failed : kKroErrorReadPastEnd;
            s.failedFrom = JpegDamageStart(&codec, true, JWRN_HIT_MARKER);
            break;
        }
        s.ahead.push_back(std::move(decoded));
    }
    if (!s.finished && !JpegDamaged(s.errors) && codec.output_scanline >= codec.output_height) {
        // No end-of-image marker: nothing says the rows still held are whole.
        s.finished = true;
        s.endFailure = GuardJpegCall(s.errors, [&] { jpeg_finish_decompress(&codec); });
        s.failedFrom = s.served;
    }
    if (JpegDamaged(s.errors) && s.served >= s.errors.damagedFrom)
        RaiseError(kKroErrorReadPastEnd, context);
    if (s.endFailure != 0 && s.served >= s.failedFrom) RaiseError(s.endFailure, context);
    if (s.ahead.empty()) RaiseError(kKroErrorReadPastEnd, context);
    std::memcpy(row, s.ahead.front().data(), rowBytes);
    s.ahead.pop_front();
    ++s.served;
}

// Decoding runs forward only: a row above the next one is reached by decoding again from the
// start of the file, a row below it by decoding the rows between into scratch.
void MoveToJpegRow(JpegFileState& s, int64_t row, LibraryContext* context) {
    jpeg_decompress_struct& codec = s.decompressor;
    if (row < s.served) {
        jpeg_abort_decompress(&codec);
        s.ahead.clear();
        s.served = 0;
        s.finished = false;
        s.endFailure = 0;
        SeekStreamOrRaise(s.stream, 0, kSeekFromStart, context);
        InstallJpegStreamSource(&codec, &s.source, s.stream, context);
        StartJpegDecoding(s, context);
    }
    if (row == s.served) return;
    std::vector<uint8_t> scratch(size_t(s.layout.channel[0].lineStride));
    while (s.served < row)
        ReadJpegRow(s, scratch.data(), context);
}

// What the decoder holds while it decodes the whole image: every coefficient block of a file
// of several scans (progressive), padded to whole sampling units as libjpeg allocates them;
// nothing that grows with the image for a single scan.
int64_t JpegCoefficientBytes(const jpeg_decompress_struct& codec) {
    if (codec.progressive_mode == FALSE) return 0;
    auto padded = [](int64_t blocks, int64_t unit) { return (blocks + unit - 1) / unit * unit; };
    int64_t bytes = 0;
    for (int32_t c = 0; c < codec.num_components; ++c) {
        const jpeg_component_info& component = codec.comp_info[c];
        bytes += padded(component.width_in_blocks, component.h_samp_factor) *
                 padded(component.height_in_blocks, component.v_samp_factor) *
                 int64_t(sizeof(JBLOCK));
    }
    return bytes;
}

// Every row the file holds, decoded again from its start into the kept rows; a file that fails
// part way keeps the rows before the failure, and the rows after it answer its code.
void DecodeAllJpegRows(JpegFileState& s, LibraryContext* context) {
    const size_t rowBytes = size_t(s.layout.channel[0].lineStride);
    std::vector<uint8_t> rows(rowBytes * size_t(s.layout.fullHeight));
    MoveToJpegRow(s, 0, context);
    s.keptFailure = RunInFrame(context,
                               [&] {
                                   for (int32_t y = 0; y < s.layout.fullHeight; ++y) {
                                       ReadJpegRow(s, rows.data() + size_t(y) * rowBytes, context);
                                       ++s.keptRows;
                                   }
                               })
                        ? 0
                        : ContextErrorCode(context);
    SetContextErrorCode(context, 0);
    s.decoded = std::move(rows);
    s.rowsKept = true;
}

// The profile of the "ICC_PROFILE" segments, when they number their chunks 1 .. n of one
// count n and every chunk is there; empty otherwise (a profile in part is none).
std::vector<uint8_t> AssembleIccProfile(j_decompress_ptr codec) {
    std::vector<jpeg_saved_marker_ptr> chunks(256, nullptr);
    size_t count = 0;
    for (jpeg_saved_marker_ptr m = codec->marker_list; m != nullptr; m = m->next) {
        if (m->marker != kIccMarker || m->data_length < kIccHeaderBytes) continue;
        if (std::memcmp(m->data, kIccSignature, sizeof kIccSignature) != 0) continue;
        const size_t sequence = m->data[kIccHeaderBytes - 2];
        const size_t of = m->data[kIccHeaderBytes - 1];
        if (sequence == 0 || of == 0 || sequence > of || (count != 0 && of != count) ||
            chunks[sequence] != nullptr)
            return {};
        count = of;
        chunks[sequence] = m;
    }
    std::vector<uint8_t> profile;
    for (size_t k = 1; k <= count; ++k) {
        if (chunks[k] == nullptr) return {};
        profile.insert(profile.end(), chunks[k]->data + kIccHeaderBytes,
                       chunks[k]->data + chunks[k]->data_length);
    }
    return profile;
}

void KeepJpegMarkers(JpegFileState& s) {
    s.profile = AssembleIccProfile(&s.decompressor);
    s.exif.clear();
    for (jpeg_saved_marker_ptr m = s.decompressor.marker_list; m != nullptr; m = m->next) {
        if (m->marker != kExifMarker) continue;
        const auto startsWith = [m](const char* signature, size_t bytes) {
            return m->data_length >= bytes && std::memcmp(m->data, signature, bytes) == 0;
        };
        if (startsWith(kExifSignature, sizeof kExifSignature) ||
            startsWith(kXmpSignature, sizeof kXmpSignature))
            s.exif.emplace_back(m->data, m->data + m->data_length);
    }
}

JpegFileState& ReaderState(ImageFile* file, LibraryContext* context) {
    if (file == nullptr || file->format != kImageFormatJpeg || file->state == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    auto& state = *static_cast<JpegFileState*>(file->state);
    if (state.writing) RaiseError(kKroErrorBadArgument, context);
    return state;
}

} // namespace

const std::vector<uint8_t>& JpegReaderProfile(ImageFile* file, LibraryContext* context) {
    return ReaderState(file, context).profile;
}

void CarryJpegMarkers(ImageFile* reader, ImageFile* writer, LibraryContext* context) {
    const JpegFileState& from = ReaderState(reader, context);
    if (writer == nullptr || writer->format != kImageFormatJpeg || writer->state == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    JpegFileState& to = WriterState(writer->state, context);
    if (to.started) RaiseError(kKroErrorLayoutUnsupported, context);
    if (!from.profile.empty()) to.profile = from.profile;
    to.exif = from.exif;
}

std::vector<std::vector<uint8_t>>& JpegWriterSegments(ImageFile* writer, LibraryContext* context) {
    if (writer == nullptr || writer->format != kImageFormatJpeg || writer->state == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    JpegFileState& state = WriterState(writer->state, context);
    if (state.started) RaiseError(kKroErrorLayoutUnsupported, context);
    return state.exif;
}

void OpenJpegForReading(const char* fileName, ImageFile* file, ImageBufferDescriptor* descriptor,
                        LibraryContext* context) {
    auto state = std::make_unique<JpegFileState>();
    if (fileName == nullptr) state->stream = static_cast<Stream*>(file->callerStream);
    OpenWithCleanup(file, state, context, [&] {
        state->stream = OpenImageStream(fileName, file, kOpenRead, context);
        JpegFileState& s = *state;
        s.decompressor.err = InitJpegErrorManager(&s.errors);
        RaiseIfFailed(GuardJpegCall(s.errors,
                                    [&] {
                                        jpeg_create_decompress(&s.decompressor);
                                        s.codecCreated = true;
                                    }),
                      context);
        // A header whose buffers pass the bound fails the start with the memory code.
        s.decompressor.mem->max_memory_to_use = long(kJpegDecodingBytes);
        InstallJpegStreamSource(&s.decompressor, &s.source, s.stream, context);
        StartJpegDecoding(s, context);
        // Counted and kept now: the decoder frees its component records and saved markers
        // when it reaches the end.
        s.coefficientBytes = JpegCoefficientBytes(s.decompressor);
        KeepJpegMarkers(s);
        DescribeJpeg(s, descriptor, context);
    });
}

void ReadJpegLines(void* opaque, ImageBufferDescriptor* lines, LibraryContext* context) {
    auto& state = *static_cast<JpegFileState*>(opaque);
    if (state.writing) RaiseError(kKroErrorBadArgument, context);
    CheckLineRequest(state.layout, lines, context);
    if (lines->regionHeight == 0) return;
    const int64_t stride = lines->channel[0].lineStride;
    const size_t rowBytes = size_t(state.layout.channel[0].lineStride);
    // A step back decodes the file again from its start. The first one keeps every row, so that
    // a read upwards decodes the file once, not once per band; where the rows and the
    // decoder's coefficients together pass the bound it is refused with the memory code.
    if (!state.rowsKept && lines->regionY < state.served) {
        const int64_t held = int64_t(rowBytes) * state.layout.fullHeight + state.coefficientBytes;
        if (held > kJpegDecodingBytes) RaiseError(kKroErrorNoMemory, context);
        DecodeAllJpegRows(state, context);
    }
    for (int32_t r = 0; r < lines->regionHeight; ++r) {
        uint8_t* row = lines->channel[0].data + r * stride;
        const int64_t y = lines->regionY + r;
        if (!state.rowsKept) {
            if (r == 0) MoveToJpegRow(state, y, context);
            ReadJpegRow(state, row, context);
        } else {
            if (y >= state.keptRows) RaiseError(state.keptFailure, context);
            std::memcpy(row, state.decoded.data() + size_t(y) * rowBytes, rowBytes);
        }
        if (lines->subtractive == 1) InvertBytes(row, rowBytes);
    }
}

void CloseJpegAfterReading(void* opaque, LibraryContext* context) {
    std::unique_ptr<JpegFileState> state(static_cast<JpegFileState*>(opaque));
    // The end-of-image marker was read before the last rows were served (a failure there
    // refused them); a file read in part is abandoned.
    if (state->codecCreated) jpeg_abort_decompress(&state->decompressor);
    DiscardState(state, false, context);
}

void OpenJpegForWriting(const char* fileName, ImageFile* file,
                        const ImageBufferDescriptor* descriptor, LibraryContext* context) {
    const ImageBufferDescriptor& d = *descriptor;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    int32_t components = 0;
    if (d.colorSpace == color_space::kGray) {
        space = JCS_GRAYSCALE;
        components = 1;
    } else if (d.colorSpace == color_space::kRGB) {
        space = JCS_RGB;
        components = 3;
    } else if (d.colorSpace == color_space::kCMYK) {
        space = JCS_CMYK;
        components = 4;
    } else {
        RaiseError(kKroErrorLayoutUnsupported, context);
    }
    int32_t bits = d.channel[0].bits;
    if (d.channelCount < components || d.channelCount > kImageMaxChannels ||
        (bits != 8 && bits != 16))
        RaiseError(kKroErrorLayoutUnsupported, context);
    if (d.fullWidth <= 0 || d.fullHeight <= 0 || d.fullWidth > 65500 || d.fullHeight > 65500)
        RaiseError(kKroErrorBadArgument, context, Refusal::kJpegSizeOutOfRange);

    auto state = std::make_unique<JpegFileState>();
    state->writing = true;
    if (fileName == nullptr) state->stream = static_cast<Stream*>(file->callerStream);
    OpenWithCleanup(file, state, context, [&] {
        JpegFileState& s = *state;
        s.layout = d;
        s.row.resize(size_t(d.fullWidth) * size_t(components));
        s.compressor.err = InitJpegErrorManager(&s.errors);
        RaiseIfFailed(GuardJpegCall(s.errors,
                                    [&] {
                                        jpeg_create_compress(&s.compressor);
                                        s.codecCreated = true;
                                    }),
                      context);
        s.stream = OpenImageStream(fileName, file, kOpenWrite, context);
        if (fileName != nullptr) s.createdPath = fileName;
        InstallJpegStreamDestination(&s.compressor, &s.destination, s.stream, context);
        jpeg_compress_struct& codec = s.compressor;
        codec.image_width = JDIMENSION(d.fullWidth);
        codec.image_height = JDIMENSION(d.fullHeight);
        codec.in_color_space = space;
        codec.input_components = components;
        auto density = [](float v) {
            return !(v > 0) ? UINT16(0) : v >= 65535.0f ? UINT16(65535) : UINT16(v);
        };
        RaiseIfFailed(GuardJpegCall(s.errors,
                                    [&] {
                                        jpeg_set_defaults(&codec);
                                        codec.write_JFIF_header = TRUE;
                                        codec.density_unit = 1;
                                        codec.X_density = density(d.xResolution);
                                        codec.Y_density = density(d.yResolution);
                                    }),
                      context);
    });
}

uint32_t JpegWriterColorSpace(ImageFile* file, LibraryContext* context) {
    if (file == nullptr || file->format != kImageFormatJpeg || file->state == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kJpegOptionNotAJpegWriter);
    return WriterState(file->state, context).layout.colorSpace;
}

void SetJpegWriterOption(LibraryContext* context, ImageFile* file, int32_t option,
                         const void* value) {
    if (file == nullptr || file->format != kImageFormatJpeg || file->state == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kJpegOptionNotAJpegWriter);
    JpegFileState& state = WriterState(file->state, context);
    if (option != kJpegOptionQuality && option != kJpegOptionProfile) return;
    if (value == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kJpegOptionNoValue);
    if (state.started) RaiseError(kKroErrorLayoutUnsupported, context);
    if (option == kJpegOptionQuality) {
        int quality = int(std::min<uint32_t>(*static_cast<const uint32_t*>(value), 100));
        RaiseIfFailed(GuardJpegCall(state.errors,
                                    [&] { jpeg_set_quality(&state.compressor, quality, TRUE); }),
                      context);
        return;
    }
    const auto& profile = *static_cast<const JpegProfileArgument*>(value);
    if (profile.length == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kJpegProfileNoLength);
    uint32_t length = *profile.length;
    if (length > 0 && profile.bytes == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kJpegProfileNoBytes);
    // The sequence and count bytes of a marker are one byte each.
    if (length > uint64_t(kJpegIccChunkBytes) * kJpegIccMaxChunks)
        RaiseError(kKroErrorLayoutUnsupported, context);
    state.profile.assign(profile.bytes, profile.bytes + length);
}

void WriteJpegLines(void* opaque, const ImageBufferDescriptor* lines, LibraryContext* context) {
    JpegFileState& state = WriterState(opaque, context);
    RunWithCleanup(
        context,
        [&] {
            if (lines == nullptr)
                RaiseError(kKroErrorBadArgument, context, Refusal::kJpegLinesNone);
            CheckImageDescriptor(*lines, context);
            const ImageBufferDescriptor& d = *lines;
            if (d.channelCount < state.compressor.input_components)
                RaiseError(kKroErrorBadArgument, context, Refusal::kJpegLinesTooFewChannels);
            for (int32_t c = 0; c < (d.planar != 0 ? d.channelCount : 1); ++c) {
                if (d.channel[c].bits != state.layout.channel[0].bits)
                    RaiseError(kKroErrorBadArgument, context, Refusal::kJpegLinesOtherBits);
                if (d.regionHeight > 0 && d.channel[c].data == nullptr)
                    RaiseError(kKroErrorBadArgument, context, Refusal::kJpegLinesNoPixels);
            }
            if (int64_t(state.compressor.next_scanline) + d.regionHeight >
                int64_t(state.compressor.image_height))
                RaiseError(kKroErrorReadPastEnd, context);
            if (!state.started) StartCompression(state, context);
            for (int32_t r = 0; r < d.regionHeight; ++r) {
                GatherJpegRow(state, d, r);
                JSAMPROW row = state.row.data();
                RaiseIfFailed(
                    GuardJpegCall(state.errors,
                                  [&] { jpeg_write_scanlines(&state.compressor, &row, 1); }),
                    context);
            }
        },
        [&] { state.failed = true; });
}

void CloseJpegAfterWriting(void* opaque, LibraryContext* context) {
    std::unique_ptr<JpegFileState> state(static_cast<JpegFileState*>(opaque));
    int32_t code = 0;
    if (state->failed || !state->started ||
        state->compressor.next_scanline < state->compressor.image_height) {
        code = kKroErrorLayoutUnsupported;
    } else {
        code = GuardJpegCall(state->errors, [&] { jpeg_finish_compress(&state->compressor); });
    }
    DiscardState(state, code != 0, context);
    RaiseIfFailed(code, context);
}

} // namespace kro
