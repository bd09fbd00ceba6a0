// The state of an open Photoshop document, shared by the PSD reader and writer: the header, the
// sections held whole for copying, the layer records with their channel tables, and the
// composite image's compression and RLE counts.
#ifndef KRO311_IMAGEFILE_PSD_PSD_STATE_H
#define KRO311_IMAGEFILE_PSD_PSD_STATE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

struct Stream;

constexpr int16_t kPsdTransparencyMask = -1;
constexpr int16_t kPsdUserMask = -2;
constexpr uint16_t kPsdRaw = 0;
constexpr uint16_t kPsdRle = 1;
constexpr uint16_t kPsdZip = 2;          // one zlib stream of the rows
constexpr uint16_t kPsdZipPredicted = 3; // the same, each row's samples as differences
constexpr int32_t kPsdMaxLayerChannels = 16;
// The longest packed row a 16-bit count can hold.
constexpr int64_t kPsdMaxPackedRow = 65535;

enum PsdMode : uint16_t {
    kPsdModeBitmap = 0,
    kPsdModeGrayscale = 1,
    kPsdModeRgb = 3,
    kPsdModeCmyk = 4,
    kPsdModeLab = 9,
};

struct PsdChannelInfo {
    int16_t id = 0;
    uint32_t dataLength = 0; // as in the layer record: compression word, counts and rows
    int64_t lineLength = 0;  // bytes of one row of the layer
    uint16_t compression = kPsdRaw;
    std::vector<uint16_t> counts;  // RLE: packed bytes of each row
    std::vector<int64_t> starts;   // RLE: offset of each row's bytes, one more than the rows
    std::vector<uint8_t> maskData; // a mask channel's data, held whole
    int64_t dataPosition = 0;      // file position of the rows
    int64_t packedLength = 0;      // ZIP: bytes of the zlib stream
    std::string tempPath;          // writer: the rows written so far
    int64_t rowsWritten = 0;
    // Rows a reader can serve: colour channels, and transparency with its compression word.
    bool hasRows = false;

    bool IsMask() const { return id < 0; }
};

struct PsdLayerRecord {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    std::vector<PsdChannelInfo> channels;
    uint8_t blendSignature[4] = {};
    uint8_t blendKey[4] = {};
    uint8_t opacity = 255, clipping = 0, flags = 0, filler = 0;
    uint32_t extraLength = 0;
    std::vector<uint8_t> maskData;       // the layer mask data behind its size word
    std::vector<uint8_t> blendingRanges; // behind their length word
    std::vector<uint8_t> name;           // length byte, characters and padding as stored

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    const PsdChannelInfo* Channel(int32_t id) const;
    PsdChannelInfo* Channel(int32_t id);
};

struct PsdState {
    Stream* stream = nullptr;
    std::string path; // the file opened by name
    bool writing = false;
    bool createdByName = false;
    bool failed = false;
    int32_t current = -1; // -1 the composite image, else the current layer
    bool bigEndian = true;
    uint16_t version = 1;
    uint16_t channels = 0; // described channels (after open)
    uint16_t extraChannels = 0;
    uint32_t rows = 0;
    uint32_t columns = 0;
    uint16_t depth = 8;
    uint16_t mode = kPsdModeRgb;
    uint32_t colorSpace = 0;
    std::vector<uint8_t> colorModeData;
    std::vector<uint8_t> resources;
    bool hasLayerSection = false;
    // A negative layer count: the first channel after the colours is the composite's alpha.
    bool compositeAlpha = false;
    std::vector<PsdLayerRecord> layers;
    std::vector<uint8_t> globalMask;
    uint16_t compression = kPsdRaw;
    std::vector<uint16_t> counts; // composite RLE counts, channel after channel
    std::vector<int64_t> starts;  // offsets of each composite row, one more than the counts
    int64_t dataPosition = 0;     // where the composite rows begin
    int64_t packedLength = 0;     // ZIP: bytes from there to the end of the file
    // ZIP rows inflated for the sub-image `inflatedImage`, by the position of their stream.
    int32_t inflatedImage = -2;
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> inflated;
    // writer
    std::vector<std::string> compositePaths;
    std::vector<Stream*> compositeStreams;
    int64_t compositeRowsWritten = 0;
    ImageBufferDescriptor written{}; // the descriptor the writer was opened with

    int32_t BytesPerSample() const { return (depth + 7) / 8; }
    // Channels of the colour space; those after them (alpha and spot channels) are kept as
    // stored, never turned between ink and light.
    int32_t ColorChannels() const {
        if (colorSpace == color_space::kHexaChrome) return 6;
        return mode == kPsdModeCmyk ? 4 : mode == kPsdModeRgb || mode == kPsdModeLab ? 3 : 1;
    }
    // Bytes of one composite row: bitmap rows hold eight pixels a byte.
    int64_t RowBytes() const {
        return depth == 1 ? (int64_t(columns) + 7) / 8 : int64_t(columns) * BytesPerSample();
    }
    // The layer channel a reader serves as channel c: the colours by their ids, then the
    // layer's transparency where the composite holds its alpha (a channel of that id where
    // there is none); null when the layer has no rows for c.
    const PsdChannelInfo* LayerRows(const PsdLayerRecord& layer, int32_t c) const;
    // Channels 0, 1, ... of the layer a reader serves: at most the composite's, or its colours
    // and the transparency where the composite holds no alpha.
    int32_t LayerChannels(const PsdLayerRecord& layer) const;
};

// The state an ImageFile of format PSD holds (13 without one).
PsdState* PsdStateOf(ImageFile* file, LibraryContext* context);

// A layout the PSD reader or writer does not handle: kKroErrorLayoutUnsupported.
[[noreturn]] void RefusePsdLayout(LibraryContext* context);

// Offsets of the rows of a count table: starts[i] is the sum of counts before row i.
std::vector<int64_t> PsdRowStarts(const std::vector<uint16_t>& counts);

// Removes the writer's temporary files and closes their streams; nothing raises.
void DiscardPsdTemporaries(PsdState& state, LibraryContext* context);

// Frees the state and closes its stream (removing a file the writer created when `remove`).
void FreePsdState(PsdState* state, bool remove, LibraryContext* context);

} // namespace kro

#endif
