// The EPS and DCS readers: raster EPS files described by a "%ImageData:" comment (binary or hex
// data, samples by pixel or channel rows, pad channels dropped) and DCS files whose plates are
// grey EPS files of their own or stored inside the main file.
#ifndef KRO311_IMAGEFILE_EPS_EPS_READER_H
#define KRO311_IMAGEFILE_EPS_EPS_READER_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kro311/core/storage/stream.h"
#include "kro311/imagefile/eps/eps_format.h"
#include "kro311/imagefile/eps/eps_icc_comments.h"
#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

// What "%ImageData:" says of one raster, and where its data lie.
struct EpsRaster {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 0;
    int32_t mode = 0;
    int32_t padChannels = 0;
    int32_t blockSize = 0;
    int32_t encoding = 0;
    std::string startWord; // without its quotes
    int64_t dataOffset = 0;
    int64_t hexLineLength = 0; // characters of a hex data line, measured on the first
    int64_t hexLineEnd = 0;    // CR and LF bytes that end each hex line
};

// The state of an EPS file open for reading (the ImageFile's State).
struct EpsReadState {
    EpsStateKind kind = EpsStateKind::EpsReader;
    Stream* stream = nullptr; // the file's, or the caller's that the driver took over
    std::string path;         // empty when the caller's stream is read
    EpsRaster raster;
    std::vector<uint8_t> savedSections; // a SavedSections block, or empty
    EpsIccProfile profile;              // from the file's ICC comments
    ImageBufferDescriptor layout{};     // the description of the open
};

// One plate of a DCS file: a grey raster in a file of its own, or at plateOffset in the main
// file (whose stream it then reads).
struct DcsPlate {
    Stream* stream = nullptr;
    bool ownStream = false;
    std::string path;
    EpsRaster raster;
    int64_t plateOffset = 0;
};

// The state of a DCS file open for reading.
struct DcsReadState {
    EpsStateKind kind = EpsStateKind::DcsReader;
    Stream* stream = nullptr;
    std::string path;
    std::string plateFolder; // the main file's folder, with its trailing separator; or empty
    bool named = false;      // opened by name, so separate plate files can be found
    std::array<DcsPlate, kDcsMaxPlates> plates;
    int32_t plateCount = 0;
    std::vector<uint8_t> savedSections;
    EpsIccProfile profile; // from the main file's ICC comments
    ImageBufferDescriptor layout{};
};

void OpenEpsForReading(const char* fileName, ImageFile* file, ImageBufferDescriptor* descriptor,
                       LibraryContext* context);
void ReadEpsLines(void* state, ImageBufferDescriptor* lines, LibraryContext* context);
void CloseEpsAfterReading(void* state, LibraryContext* context);

void OpenDcsForReading(const char* fileName, ImageFile* file, ImageBufferDescriptor* descriptor,
                       LibraryContext* context);
void ReadDcsLines(void* state, ImageBufferDescriptor* lines, LibraryContext* context);
void CloseDcsAfterReading(void* state, LibraryContext* context);

// The kind of state a file of format 3 or 4 holds; nothing for other files and files without
// a state.
std::optional<EpsStateKind> EpsStateKindOf(const ImageFile* file);
// The SavedSections block of a file open for reading in format 3 or 4 (empty when none was
// saved); raises 13 for any other file.
const std::vector<uint8_t>& SavedSectionsOfReader(const ImageFile* file, LibraryContext* context);
// The ICC profile the comments of a file open for reading in format 3 or 4 carry; 13 for any
// other file.
const EpsIccProfile& IccProfileOfReader(const ImageFile* file, LibraryContext* context);

// The steps, for the tests and the DCS reader.

// Results of ParseEpsImageData besides 0 (readable, the stream at the data): a raster comment
// cut short or without its binary section and start word (damaged), and no raster the reader
// can take (no "ImageData:" at all, or data that PostScript decodes through a filter).
constexpr int32_t kEpsRasterCut = 1;
constexpr int32_t kEpsNoRaster = 2;
// Parses "%ImageData:" from start.
int32_t ParseEpsImageData(Stream* stream, int64_t start, EpsRaster* raster,
                          LibraryContext* context);
// Checks the numbers of a parsed raster: sizes no raster has (6), and modes, depths and
// layouts this reader does not describe or place (17).
void CheckEpsRaster(const EpsRaster& raster, int32_t channels, LibraryContext* context);
// A number of the comments: sign, decimal digits, a fraction that is dropped; text that is no
// number gives 0, and numbers beyond any raster's size stop at 2^40.
int64_t ParseEpsDecimal(const std::string& text);
// Raises 6 when a stream of known length cannot hold the raster's first row, and 17 for data
// neither binary nor hex (before a host sizes line buffers by the description).
void CheckEpsRasterHoldsRow(Stream* stream, const EpsRaster& raster, int32_t channels,
                            LibraryContext* context);
// Bytes of one channel row: whole samples, or packed bits for 1-bit rasters.
int64_t EpsChannelRowBytes(const EpsRaster& raster);
// The description of a raster of `channels` channels interleaved by pixel, as both readers
// place their rows; the colour space and the subtractive flag are left to the caller.
void DescribeEpsRaster(const EpsRaster& raster, int32_t channels, ImageBufferDescriptor* d);
// Reads rows first .. first + count - 1 of a raster of `channels` colour channels into target
// rows `stride` apart, samples interleaved by pixel, 16-bit samples in host order.
void ReadEpsRasterRows(Stream* stream, const EpsRaster& raster, int32_t channels, int32_t first,
                       int32_t count, uint8_t* target, int64_t stride, LibraryContext* context);
// Where the PostScript text before the first data ends: the first "BeginBinary:" of the
// stream, or its end.
int64_t EpsTextLimit(Stream* stream, LibraryContext* context);
// The clipping path of a file with a Photoshop section, as the saved sections take it (empty
// when there is none). The stream is left where it was.
std::vector<uint8_t> ReadEpsClippingPath(Stream* stream, LibraryContext* context);
// Resolutions from "%%BoundingBox: " for a raster of width x height (72 when it gives none),
// and the saved sections (empty when the file has no Photoshop section). Raises 6 when the
// bounding box is missing or cut short. The stream is left where it was.
void ReadEpsResolutionAndSections(Stream* stream, int32_t width, int32_t height, float* xResolution,
                                  float* yResolution, std::vector<uint8_t>* savedSections,
                                  LibraryContext* context);

} // namespace kro

#endif
