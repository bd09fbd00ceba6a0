// The EPS driver's reading side: the open describes the raster of "%ImageData:", the bounding
// box gives the resolutions, and the Photoshop section, clipping path and leading header are
// saved for a writer; rows are read in any order.
#include "kro311/imagefile/eps/eps_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/imagefile/image_file.h"
#include "kro311/imagefile/image_format.h"
#include "kro311/imagefile/image_stream.h"
#include "kro311/imagefile/keyword_search.h"

namespace kro {
namespace {

constexpr int64_t kBoundingBoxBytes = 50;
constexpr float kDefaultResolution = 72.0f;

std::vector<uint8_t> ReadRange(Stream* stream, int64_t from, int64_t to, LibraryContext* context) {
    std::vector<uint8_t> bytes(size_t(to - from));
    SeekStreamOrRaise(stream, from, kSeekFromStart, context);
    ReadStreamBytes(stream, bytes.data(), to - from, context);
    return bytes;
}

// Position of the first byte of a keyword the stream was just found after.
int64_t FoundAt(Stream* stream, const char* keyword) {
    return TellStream(stream) - int64_t(std::strlen(keyword));
}

bool FindFromStart(const char* keyword, Stream* stream, LibraryContext* context) {
    SeekStreamOrRaise(stream, 0, kSeekFromStart, context);
    return FindKeywordInStream(keyword, stream, context) != 0;
}

// Dots per inch of `pixels` over `points`: the number the box gives, 72 when it gives none.
float ResolutionOf(int32_t pixels, int64_t points) {
    if (points <= 0 || pixels <= 0) return kDefaultResolution;
    return float(uint64_t(pixels) * 72 / uint64_t(points));
}

// Dots per inch of `pixels` over a box side of `points` given with fractions.
float ResolutionOfHiRes(int32_t pixels, double points) {
    if (!(points > 0) || pixels <= 0) return kDefaultResolution;
    return float(double(pixels) * 72.0 / points);
}

// PostScript's white space and delimiters: what may follow a whole name.
bool EndsName(int c) {
    return c == EOF || std::strchr(" \t\r\n\f()<>[]{}/%", c) != nullptr || c == 0;
}

// The first keyword at or after from that ends by limit, as a whole name when asked; -1 when
// there is none.
int64_t FindBefore(Stream* stream, const char* keyword, int64_t from, int64_t limit, bool wholeName,
                   LibraryContext* context) {
    const auto length = int64_t(std::strlen(keyword));
    while (from < limit) {
        if (FindKeywordInRange(keyword, stream, from, limit, context) == 0) return -1;
        const int64_t at = FoundAt(stream, keyword);
        if (at + length > limit) return -1;
        if (!wholeName || EndsName(ReadStreamChar(stream))) return at;
        from = at + 1;
    }
    return -1;
}

// The clipping path runs from its first path operator name (or its first "newpath" when it
// names none) to the end of its last "newpath". Only the PostScript text before the first data
// is searched: binary data may hold any bytes, and a DCS file's later plates their own prologs.
// The operators are whole names, so that names of our prolog such as /negative or /cols do not
// count.
std::vector<uint8_t> CaptureClippingPath(Stream* stream, int64_t end, LibraryContext* context) {
    const int64_t limit = EpsTextLimit(stream, context);
    int64_t first = FindBefore(stream, "newpath", 0, limit, false, context);
    if (first < 0) return {};
    int64_t reached = first + int64_t(std::strlen("newpath"));
    for (const char* op : {"/m", "/c", "/n", "/N"}) {
        const int64_t at = FindBefore(stream, op, 0, limit, true, context);
        if (at >= 0) {
            first = at;
            reached = at + int64_t(std::strlen(op));
            break;
        }
    }
    int64_t last = end;
    for (int64_t at = FindBefore(stream, "newpath", reached, limit, false, context); at >= 0;
         at = FindBefore(stream, "newpath", at + 1, limit, false, context))
        last = at + int64_t(std::strlen("newpath"));
    if (last <= first) return {};
    return ReadRange(stream, first, last, context);
}

// The four numbers of the "%%HiResBoundingBox:" comment in the PostScript text before the data,
// when there is one with four numbers: the box in points with their fractions, which the
// integer box rounds.
bool ReadHiResBoundingBox(Stream* stream, double box[4], LibraryContext* context) {
    constexpr const char* kKeyword = "%%HiResBoundingBox:";
    constexpr int64_t kMostLineBytes = 120;
    const int64_t limit = EpsTextLimit(stream, context);
    const int64_t at = FindBefore(stream, kKeyword, 0, limit, false, context);
    if (at < 0) return false;
    const int64_t from = at + int64_t(std::strlen(kKeyword));
    const int64_t length = StreamLength(stream);
    const int64_t bytes = std::min<int64_t>(kMostLineBytes, std::max<int64_t>(length - from, 0));
    std::vector<uint8_t> text = ReadRange(stream, from, from + bytes, context);
    std::string line(text.begin(), text.end());
    line = line.substr(0, line.find_first_of("\r\n"));
    std::istringstream fields(line);
    for (int i = 0; i < 4; ++i) {
        if (!(fields >> box[i]) || !std::isfinite(box[i])) return false;
    }
    return true;
}

std::vector<uint8_t> CaptureSavedSections(Stream* stream, LibraryContext* context) {
    if (!FindFromStart("EndPhotoshop", stream, context)) return {};
    int64_t end = FoundAt(stream, "EndPhotoshop");
    if (!FindFromStart("BeginPhotoshop:", stream, context)) return {};
    int64_t begin = TellStream(stream);
    if (end < begin) return {};
    std::vector<uint8_t> photoshop = ReadRange(stream, begin, end, context);
    std::vector<uint8_t> clippingPath = CaptureClippingPath(stream, end, context);

    std::vector<uint8_t> leadingHeader;
    if (FindFromStart("%!PS", stream, context) && TellStream(stream) > 4)
        leadingHeader = ReadRange(stream, 0, FoundAt(stream, "%!PS"), context);
    return BuildSavedSections(photoshop, clippingPath, leadingHeader);
}

// Grey data hold PostScript grey levels (0 black) while the description is subtractive:
// they are read as ink amounts. Lab data hold a and b offset by half the range, as the
// prolog decodes them, and are read signed.
void ConvertEpsRows(const EpsReadState& state, const ImageBufferDescriptor& lines) {
    const ImageChannel& channel = lines.channel[0];
    int64_t rowBytes = state.layout.channel[0].lineStride;
    for (int32_t i = 0; i < lines.regionHeight; ++i) {
        uint8_t* row = channel.data + int64_t(i) * channel.lineStride;
        if (state.raster.mode == kEpsModeGray) {
            for (int64_t b = 0; b < rowBytes; ++b)
                row[b] = uint8_t(~row[b]);
        } else if (state.raster.mode == kEpsModeLab) {
            for (int32_t x = 0; x < lines.fullWidth; ++x) {
                uint8_t* pixel = row + int64_t(x) * channel.pixelStride;
                for (int32_t c = 1; c < 3; ++c) {
                    uint8_t* sample = pixel + lines.channelOffset[c];
                    if (state.raster.bits == 16) {
                        uint16_t value = 0;
                        std::memcpy(&value, sample, 2);
                        value ^= kLabSwitch16;
                        std::memcpy(sample, &value, 2);
                    } else {
                        *sample ^= kLabSwitch8;
                    }
                }
            }
        }
    }
}

} // namespace

void DescribeEpsRaster(const EpsRaster& raster, int32_t channels, ImageBufferDescriptor* d) {
    std::memset(d, 0, sizeof *d);
    d->fullWidth = raster.width;
    d->fullHeight = raster.height;
    d->planar = 0;
    d->channelCount = channels;
    int32_t sampleBytes = (raster.bits + 7) / 8;
    ImageChannel& channel = d->channel[0];
    channel.bits = raster.bits;
    channel.pixelStride = sampleBytes * channels;
    channel.lineStride = int32_t(EpsChannelRowBytes(raster) * channels);
    for (int32_t c = 0; c < channels; ++c)
        d->channelOffset[c] = c * sampleBytes;
}

int64_t EpsTextLimit(Stream* stream, LibraryContext* context) {
    if (FindFromStart("BeginBinary:", stream, context)) return FoundAt(stream, "BeginBinary:");
    return StreamLength(stream);
}

std::vector<uint8_t> ReadEpsClippingPath(Stream* stream, LibraryContext* context) {
    const int64_t remembered = TellStream(stream);
    std::vector<uint8_t> clippingPath;
    if (FindFromStart("EndPhotoshop", stream, context))
        clippingPath = CaptureClippingPath(stream, FoundAt(stream, "EndPhotoshop"), context);
    SeekStreamOrRaise(stream, remembered, kSeekFromStart, context);
    return clippingPath;
}

void ReadEpsResolutionAndSections(Stream* stream, int32_t width, int32_t height, float* xResolution,
                                  float* yResolution, std::vector<uint8_t>* savedSections,
                                  LibraryContext* context) {
    *xResolution = kDefaultResolution;
    *yResolution = kDefaultResolution;
    savedSections->clear();
    int64_t remembered = TellStream(stream);
    if (!FindFromStart("%%BoundingBox: ", stream, context))
        RaiseError(kKroErrorReadPastEnd, context);
    char box[kBoundingBoxBytes];
    ReadStreamBytes(stream, box, kBoundingBoxBytes, context);
    // Fields split at every single blank, CR or LF: llx lly urx ury.
    std::vector<std::string> fields(1);
    for (char c : box) {
        if (c == ' ' || c == '\r' || c == '\n')
            fields.emplace_back();
        else
            fields.back().push_back(c);
    }
    // The box's width and height are urx - llx and ury - lly: a box need not start at 0.
    if (fields.size() >= 4) {
        *xResolution = ResolutionOf(width, ParseEpsDecimal(fields[2]) - ParseEpsDecimal(fields[0]));
        *yResolution =
            ResolutionOf(height, ParseEpsDecimal(fields[3]) - ParseEpsDecimal(fields[1]));
    }
    // The box with fractions, where the file gives it, is the image's true size.
    double hiRes[4];
    if (ReadHiResBoundingBox(stream, hiRes, context)) {
        *xResolution = ResolutionOfHiRes(width, hiRes[2] - hiRes[0]);
        *yResolution = ResolutionOfHiRes(height, hiRes[3] - hiRes[1]);
    }
    *savedSections = CaptureSavedSections(stream, context);
    SeekStreamOrRaise(stream, remembered, kSeekFromStart, context);
}

void OpenEpsForReading(const char* fileName, ImageFile* file, ImageBufferDescriptor* descriptor,
                       LibraryContext* context) {
    auto state = std::make_unique<EpsReadState>();
    OpenStreamForReading(
        *state, fileName, file, context,
        [&] {
            RefuseOtherFormatSignature(state->stream, kImageFormatEps, context);
            EpsRaster& raster = state->raster;
            int32_t parsed = ParseEpsImageData(state->stream, 0, &raster, context);
            if (parsed == kEpsNoRaster) RaiseError(kKroErrorLayoutUnsupported, context);
            if (parsed != 0) RaiseError(kKroErrorReadPastEnd, context);
            int32_t channels = EpsModeChannels(raster.mode);
            CheckEpsRaster(raster, channels, context);
            CheckEpsRasterHoldsRow(state->stream, raster, channels, context);
            ImageBufferDescriptor& d = state->layout;
            DescribeEpsRaster(raster, channels, &d);
            static constexpr uint32_t kSpaces[] = {color_space::kGray, color_space::kLab,
                                                   color_space::kRGB, color_space::kCMYK};
            d.colorSpace = kSpaces[raster.mode - 1];
            d.subtractive = raster.mode == kEpsModeGray || raster.mode == kEpsModeCmyk ? 1 : 0;
            ReadEpsResolutionAndSections(state->stream, raster.width, raster.height, &d.xResolution,
                                         &d.yResolution, &state->savedSections, context);
            ReadEpsIccProfileComments(state->stream, EpsTextLimit(state->stream, context),
                                      &state->profile, context);
            *descriptor = d;
        },
        [&] {
            // The caller's stream was handed over with the open; it goes with the state.
            CloseStream(state->stream, context);
            file->state = nullptr;
            state.reset();
        });
    file->state = state.release();
}

void ReadEpsLines(void* opaque, ImageBufferDescriptor* lines, LibraryContext* context) {
    auto& state = *static_cast<EpsReadState*>(opaque);
    CheckLineRequest(state.layout, lines, context);
    if (lines->regionHeight == 0) return;
    ReadEpsRasterRows(state.stream, state.raster, state.layout.channelCount, lines->regionY,
                      lines->regionHeight, lines->channel[0].data, lines->channel[0].lineStride,
                      context);
    ConvertEpsRows(state, *lines);
}

void CloseEpsAfterReading(void* opaque, LibraryContext* context) {
    std::unique_ptr<EpsReadState> state(static_cast<EpsReadState*>(opaque));
    CloseStream(state->stream, context);
}

std::optional<EpsStateKind> EpsStateKindOf(const ImageFile* file) {
    if (file == nullptr || file->state == nullptr ||
        (file->format != kImageFormatEps && file->format != kImageFormatDcs))
        return std::nullopt;
    EpsStateKind kind;
    std::memcpy(&kind, file->state, sizeof kind);
    return kind;
}

namespace {

// A member both reader states keep, of the file's reader; 13 for any other file.
template <class Member>
const Member& ReaderMember(const ImageFile* file, Member EpsReadState::*eps,
                           Member DcsReadState::*dcs, LibraryContext* context) {
    std::optional<EpsStateKind> kind = EpsStateKindOf(file);
    if (kind == EpsStateKind::EpsReader) return static_cast<const EpsReadState*>(file->state)->*eps;
    if (kind == EpsStateKind::DcsReader) return static_cast<const DcsReadState*>(file->state)->*dcs;
    RaiseError(kKroErrorBadArgument, context);
}

} // namespace

const std::vector<uint8_t>& SavedSectionsOfReader(const ImageFile* file, LibraryContext* context) {
    return ReaderMember(file, &EpsReadState::savedSections, &DcsReadState::savedSections, context);
}

const EpsIccProfile& IccProfileOfReader(const ImageFile* file, LibraryContext* context) {
    return ReaderMember(file, &EpsReadState::profile, &DcsReadState::profile, context);
}

} // namespace kro
