// The DCS driver's reading side: the main file's comments name one grey EPS per ink, in a file
// of its own beside the main file (DCS 1.0 "CyanPlate:", DCS 2.0 "%%PlateFile: (Cyan) EPS
// Local") or stored inside the main file ("%%PlateFile: (Cyan) EPS #offset size"). The plates'
// grey levels are read as ink amounts into one interleaved CMYK or HexaChrome description.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/imagefile/eps/eps_format.h"
#include "kro311/imagefile/eps/eps_reader.h"
#include "kro311/imagefile/image_file.h"
#include "kro311/imagefile/image_format.h"
#include "kro311/imagefile/image_stream.h"
#include "kro311/imagefile/keyword_search.h"
#include "platform/temporary_files.h"

namespace kro {
namespace {

constexpr size_t kMaxNameLength = 254;

enum class PlateFound { Read, Absent, Unreadable };

void SkipBlanksInStream(Stream* stream) {
    int c = ReadStreamChar(stream);
    while (IsEpsBlank(c))
        c = ReadStreamChar(stream);
    UngetStreamChar(c, stream);
}

// The rest of the line, at most 254 characters; false when the stream ends first.
bool ReadLineFromStream(Stream* stream, std::string* line) {
    line->clear();
    for (;;) {
        int c = ReadStreamChar(stream);
        if (c == EOF) return false;
        if (IsEpsLineEnd(c)) return true;
        if (line->size() == kMaxNameLength) return true;
        line->push_back(char(c));
    }
}

// A token up to a blank, tab, CR or LF, at most 254 characters.
std::string ReadTokenFromStream(Stream* stream) {
    std::string token;
    int c = ReadStreamChar(stream);
    while (c != EOF && !IsEpsBlank(c) && !IsEpsLineEnd(c) && token.size() < kMaxNameLength) {
        token.push_back(char(c));
        c = ReadStreamChar(stream);
    }
    UngetStreamChar(c, stream);
    return token;
}

bool IsBareName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// A plate file named in the main file: a bare name in the main file's folder, a regular file
// reached without following a link. The comments of a file are not trusted with a path.
bool OpenSeparatePlate(const DcsReadState& state, const std::string& name, DcsPlate* plate,
                       LibraryContext* context) {
    if (!state.named || !IsBareName(name)) return false;
    std::string path = state.plateFolder + name;
    std::FILE* handle = platform::OpenRegularFileForReading(path);
    // No memory for the C library's buffer is no missing plate.
    if (handle == nullptr && errno == ENOMEM) RaiseError(kKroErrorNoMemory, context);
    if (handle == nullptr) return false;
    RunWithCleanup(
        context, [&] { plate->stream = NewFileStream(context); }, [&] { std::fclose(handle); });
    plate->stream->handle = handle;
    plate->ownStream = true;
    plate->path = path;
    plate->plateOffset = 0;
    return ParseEpsImageData(plate->stream, 0, &plate->raster, context) == 0;
}

PlateFound ReadDcs1Plate(DcsReadState& state, const char* keyword, DcsPlate* plate,
                         LibraryContext* context) {
    if (FindKeywordInStream(keyword, state.stream, context) == 0) return PlateFound::Absent;
    SkipBlanksInStream(state.stream);
    std::string name;
    if (!ReadLineFromStream(state.stream, &name)) return PlateFound::Absent;
    return OpenSeparatePlate(state, name, plate, context) ? PlateFound::Read
                                                          : PlateFound::Unreadable;
}

// The plate's entry among the comments from `from` to `limit`.
PlateFound ReadDcs2Plate(DcsReadState& state, const std::string& name, int64_t from, int64_t limit,
                         DcsPlate* plate, LibraryContext* context) {
    Stream* stream = state.stream;
    if (FindKeywordInRange(name.c_str(), stream, from, limit, context) == 0)
        return PlateFound::Absent;
    SkipBlanksInStream(stream);
    char word[5] = {};
    for (int i = 0; i < 3; ++i)
        word[i] = char(ReadStreamChar(stream));
    if (std::memcmp(word, "EPS", 3) != 0) return PlateFound::Unreadable;
    SkipBlanksInStream(stream);
    int64_t fieldStart = TellStream(stream);
    for (char& c : word)
        c = char(ReadStreamChar(stream));
    if (std::memcmp(word, "Local", 5) == 0) {
        SkipBlanksInStream(stream);
        std::string file;
        if (!ReadLineFromStream(stream, &file)) return PlateFound::Unreadable;
        return OpenSeparatePlate(state, file, plate, context) ? PlateFound::Read
                                                              : PlateFound::Unreadable;
    }
    SeekStreamOrRaise(stream, fieldStart, kSeekFromStart, context);
    std::string token = ReadTokenFromStream(stream);
    if (token.size() < 2) return PlateFound::Unreadable;
    int64_t offset = ParseEpsDecimal(token.substr(1));
    if (offset < 0 || offset >= StreamLength(stream)) return PlateFound::Unreadable;
    plate->stream = stream;
    plate->ownStream = false;
    plate->plateOffset = offset;
    return ParseEpsImageData(stream, offset, &plate->raster, context) == 0 ? PlateFound::Read
                                                                           : PlateFound::Unreadable;
}

// Counts a plate the comments were searched for; false when the file cannot be read as DCS: the
// plate is named but unreadable, or it is a required one and missing.
bool CountPlate(PlateFound found, int32_t p, DcsReadState& state) {
    if (found == PlateFound::Read) ++state.plateCount;
    return found == PlateFound::Read || (found == PlateFound::Absent && p >= kDcsRequiredPlates);
}

// Fills the plate records; false when a required plate is missing or unreadable, or an
// optional one is named but unreadable.
bool FindDcsPlates(DcsReadState& state, LibraryContext* context) {
    Stream* stream = state.stream;
    int64_t start = TellStream(stream);
    state.plateCount = 0;
    if (FindKeywordInStream("PlateFile:", stream, context) != 0) {
        int64_t from = TellStream(stream);
        // Every plate's entry lies in the same comments: their end is found once.
        int64_t limit = FindKeywordInStream("EndComments", stream, context) != 0
                            ? TellStream(stream)
                            : StreamLength(stream);
        for (int32_t p = 0; p < kDcsMaxPlates; ++p) {
            std::string name = std::string("(") + kDcsPlateNames[p] + ")";
            PlateFound found =
                ReadDcs2Plate(state, name, from, limit, &state.plates[size_t(p)], context);
            if (!CountPlate(found, p, state)) return false;
        }
        return true;
    }
    SeekStreamOrRaise(stream, start, kSeekFromStart, context);
    if (FindKeywordInStream("CyanPlate:", stream, context) == 0) return false;
    for (int32_t p = 0; p < kDcsMaxPlates; ++p) {
        std::string keyword = std::string(kDcsPlateNames[p]) + "Plate:";
        SeekStreamOrRaise(stream, start, kSeekFromStart, context);
        PlateFound found = ReadDcs1Plate(state, keyword.c_str(), &state.plates[size_t(p)], context);
        if (!CountPlate(found, p, state)) return false;
    }
    return true;
}

// Every plate is a grey raster of the Cyan plate's size and depth, and holds its first row (a
// plate of another mode would be read as grey samples of the wrong layout).
bool CheckPlates(const DcsReadState& state, LibraryContext* context) {
    const EpsRaster& cyan = state.plates[0].raster;
    for (int32_t p = 0; p < state.plateCount; ++p) {
        const DcsPlate& plate = state.plates[size_t(p)];
        const EpsRaster& raster = plate.raster;
        if (raster.width != cyan.width || raster.height != cyan.height ||
            raster.bits != cyan.bits || raster.mode != kEpsModeGray)
            return false;
        bool fits = RunInFrame(context, [&] {
            CheckEpsRaster(raster, 1, context);
            CheckEpsRasterHoldsRow(plate.stream, raster, 1, context);
        });
        if (!fits) return false;
    }
    // The interleaved description of all plates must fit as well.
    return RunInFrame(context, [&] { CheckEpsRaster(cyan, state.plateCount, context); });
}

void CloseDcsStreams(DcsReadState& state, LibraryContext* context) {
    for (DcsPlate& plate : state.plates) {
        if (plate.ownStream) CloseStream(plate.stream, context);
        plate.stream = nullptr;
        plate.ownStream = false;
    }
    CloseStream(state.stream, context);
    state.stream = nullptr;
}

// A main file without an image of its own has no prolog, so plates beside it alone carry the
// clipping path: the Cyan plate's is taken then.
void TakeClippingPathFromPlate(DcsReadState& state, LibraryContext* context) {
    SavedSectionsView view;
    const DcsPlate& cyan = state.plates[0];
    if (!ViewSavedSections(state.savedSections, &view) || !view.clippingPath.empty() ||
        !cyan.ownStream)
        return;
    std::vector<uint8_t> clippingPath = ReadEpsClippingPath(cyan.stream, context);
    if (clippingPath.empty()) return;
    std::vector<uint8_t> block =
        BuildSavedSections(view.photoshop, clippingPath, view.leadingHeader);
    state.savedSections = std::move(block);
}

} // namespace

void OpenDcsForReading(const char* fileName, ImageFile* file, ImageBufferDescriptor* descriptor,
                       LibraryContext* context) {
    auto state = std::make_unique<DcsReadState>();
    if (fileName == nullptr) state->stream = static_cast<Stream*>(file->callerStream);
    RunWithCleanup(
        context,
        [&] {
            state->stream = OpenImageStream(fileName, file, kOpenRead, context);
            if (fileName != nullptr) {
                state->path = fileName;
                state->named = true;
                size_t cut = state->path.find_last_of("/\\");
                if (cut != std::string::npos) state->plateFolder = state->path.substr(0, cut + 1);
            }
            RefuseOtherFormatSignature(state->stream, kImageFormatDcs, context);
            bool found = false;
            // A plate that cannot be read makes the file unsuitable, whatever failed in it;
            // only running out of memory stays what it is.
            if (!RunInFrame(context, [&] {
                    found = FindDcsPlates(*state, context) &&
                            (state->plateCount == kDcsRequiredPlates ||
                             state->plateCount == kDcsMaxPlates) &&
                            CheckPlates(*state, context);
                })) {
                if (ContextErrorCode(context) == kKroErrorNoMemory)
                    RaiseError(kKroErrorNoMemory, context);
                found = false;
            }
            if (!found) RaiseError(kKroErrorLayoutUnsupported, context);
            const EpsRaster& cyan = state->plates[0].raster;
            ImageBufferDescriptor& d = state->layout;
            int32_t channels = state->plateCount;
            DescribeEpsRaster(cyan, channels, &d);
            d.subtractive = 1;
            d.colorSpace =
                channels == kDcsMaxPlates ? color_space::kHexaChrome : color_space::kCMYK;
            ReadEpsResolutionAndSections(state->stream, cyan.width, cyan.height, &d.xResolution,
                                         &d.yResolution, &state->savedSections, context);
            TakeClippingPathFromPlate(*state, context);
            ReadEpsIccProfileComments(state->stream, EpsTextLimit(state->stream, context),
                                      &state->profile, context);
            *descriptor = d;
        },
        [&] {
            CloseDcsStreams(*state, context);
            file->state = nullptr;
            state.reset();
        });
    file->state = state.release();
}

void ReadDcsLines(void* opaque, ImageBufferDescriptor* lines, LibraryContext* context) {
    auto& state = *static_cast<DcsReadState*>(opaque);
    CheckLineRequest(state.layout, lines, context);
    int32_t count = lines->regionHeight;
    if (count == 0) return;
    int32_t channels = state.plateCount;
    const EpsRaster& cyan = state.plates[0].raster;
    int64_t r = EpsChannelRowBytes(cyan);
    int64_t sampleBytes = cyan.bits == 16 ? 2 : 1;
    std::vector<uint8_t> scratch(size_t(r * count));
    const ImageChannel& channel = lines->channel[0];
    for (int32_t p = 0; p < channels; ++p) {
        const DcsPlate& plate = state.plates[size_t(p)];
        ReadEpsRasterRows(plate.stream, plate.raster, 1, lines->regionY, count, scratch.data(), r,
                          context);
        // The plates hold grey levels; the description holds ink amounts.
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* from = scratch.data() + int64_t(i) * r;
            uint8_t* to = channel.data + int64_t(i) * channel.lineStride;
            for (int64_t j = 0; j < r / sampleBytes; ++j) {
                for (int64_t b = 0; b < sampleBytes; ++b)
                    to[(j * channels + p) * sampleBytes + b] = uint8_t(~from[j * sampleBytes + b]);
            }
        }
    }
}

void CloseDcsAfterReading(void* opaque, LibraryContext* context) {
    std::unique_ptr<DcsReadState> state(static_cast<DcsReadState*>(opaque));
    CloseDcsStreams(*state, context);
}

} // namespace kro
