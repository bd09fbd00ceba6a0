// The TIFF engine's state: the header, the 52 known tag slots, the strip layout and the strip
// held in memory, with the engine's status codes and their library errors.
#ifndef KRO311_IMAGEFILE_TIFF_TIFF_STATE_H
#define KRO311_IMAGEFILE_TIFF_TIFF_STATE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kro311/imagefile/codecs/lzw.h"
#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

struct Stream;

// Results of the engine's operations; MapTiffStatus turns them into library errors.
enum TiffStatus : int32_t {
    kTiffOk = 0,
    kTiffTransferFailed = 1, // cannot open, or a transfer failed
    kTiffNotTiff = 2,        // no header or directory, a required tag missing
    kTiffUnsupported = 3,    // compression, tiles or layout not supported, undecodable data
    kTiffNoState = 4,        // no state, or a table cannot be made
    kTiffUnknownTag = 5,
    kTiffBadDepth = 6, // sample depth or sample count a descriptor cannot hold
    kTiffDamaged = 7,  // a directory, values or strips that lie past the end of the file
    // The file opens but does not start as a TIFF file does (another format named as TIFF):
    // the engine's "no header" case, told apart so that the host hears the file is no TIFF.
    kTiffNoTiffHeader = 8,
};
int32_t MapTiffStatus(int32_t status);

enum TiffImageKind : int32_t {
    kTiffBilevel = 0,
    kTiffGrey = 1,
    kTiffPalette = 2,
    kTiffRgb = 3,
    kTiffRgbPlanar = 4,
    kTiffCmyk = 5,
    kTiffCmykPlanar = 6,
    kTiffLab = 7,
    kTiffHexaChrome = 8,
    kTiffHexaChromePlanar = 9,
};

constexpr int32_t kTiffSlotCount = 52;
constexpr uint32_t kExtraSamplesTag = 338;
constexpr uint32_t kExtraSampleUnassociatedAlpha = 2;
constexpr uint32_t kTiffNoStrip = 0xFFFFFFFF;

// Slot numbers of the tags the engine reads.
enum TiffSlot : int32_t {
    kSlotNewSubfileType = 0,
    kSlotImageWidth = 2,
    kSlotImageLength = 3,
    kSlotBitsPerSample = 4,
    kSlotCompression = 5,
    kSlotPhotometric = 6,
    kSlotThreshholding = 7,
    kSlotFillOrder = 10,
    kSlotOrientation = 16,
    kSlotStripOffsets = 15,
    kSlotSamplesPerPixel = 17,
    kSlotRowsPerStrip = 18,
    kSlotStripByteCounts = 19,
    kSlotXResolution = 22,
    kSlotYResolution = 23,
    kSlotPlanarConfiguration = 24,
    kSlotResolutionUnit = 32,
    kSlotSoftware = 35,
    kSlotPredictor = 39,
    kSlotColorMap = 42,
    kSlotInkSet = 44,
    kSlotNumberOfInks = 45,
    kSlotInkNames = 46,
};

struct TiffTagSlot {
    uint16_t tag = 0;
    uint16_t present = 0;
    uint16_t type = 0;
    uint32_t scalar = 0;         // the first value; a rational's integer quotient
    std::vector<uint8_t> values; // in memory order; empty: none
    uint32_t count = 0;
};

struct TiffImageInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 0;
    uint16_t samples = 0;
    int32_t kind = 0;
    uint32_t xResolution = 0; // dots per inch
    uint32_t yResolution = 0;
    uint64_t rowBytes = 0;
    uint16_t compression = 0;
};

struct TiffState {
    LibraryContext* context = nullptr;
    Stream* stream = nullptr;
    int64_t fileLength = 0;
    uint16_t byteOrder = 0x4949;
    uint16_t version = 42;
    uint32_t directoryOffset = 0;
    uint16_t byteSwapped = 0;
    int32_t lastSlot = -1;
    uint64_t rowBytes = 0;
    uint32_t stripRows = 0;
    uint32_t planeStrips = 0;
    uint32_t stripTarget = 8192;
    uint32_t currentStrip = kTiffNoStrip;
    int32_t currentSubtractive = 0; // the flag the held strip was read with
    std::vector<uint8_t> stripBuffer;
    std::vector<uint8_t> compressed; // a compressed strip as read
    std::unique_ptr<LzwDecoder> lzw;
    // Writing: rows taken so far, the encoder from the first LZW strip to the close, samples
    // past the colour space's channels (written as ExtraSamples) and the file the writer made.
    bool writing = false; // from BeginTiffWrite on
    uint32_t rowsWritten = 0;
    std::unique_ptr<LzwEncoder> lzwEncoder;
    uint16_t extraSamples = 0;
    std::string createdPath;
    TiffImageInfo info;
    ImageBufferDescriptor layout = {}; // the descriptor of the open
    // What the directory holds outside the tag table: tiles (TileWidth, TileLength, TileOffsets,
    // TileByteCounts), and a SampleFormat other than unsigned integers for some sample.
    bool tiled = false;
    bool otherSampleFormat = false;
    uint64_t heldRows = 0; // whole rows the strip in the buffer holds (a short strip, fewer)
    TiffTagSlot slots[kTiffSlotCount];
};

// Bytes of one value of TIFF type 0..12.
uint32_t TiffTypeSize(uint32_t type);
// A state with the tag table's slots and defaults.
std::unique_ptr<TiffState> CreateTiffState();
// The slot of a tag, or -1.
int32_t FindTiffSlot(uint32_t tag);
// Value i (from 0) of a slot, by the size of its type; 0 past the values.
uint32_t TiffValueAt(const TiffTagSlot& slot, uint64_t index);
bool TiffSlotHasValues(const TiffTagSlot& slot);
// The scalar of a slot from its first value: a rational's integer quotient, 0 without values.
void RefreshTiffScalar(TiffTagSlot& slot);
// Gives the slot count values of the type (copied from values), present, its scalar the first.
void SetTiffSlotValues(TiffTagSlot& slot, uint16_t type, uint32_t count, const void* values);
// Replaces the slot's values by 32-bit words.
void SetTiffSlotWords(TiffTagSlot& slot, const std::vector<uint32_t>& words);

// Values of a tag of an open TIFF: their address, count and type. Answers null, count 0 and
// type 0 with 26 in the context's error word for a tag outside the table, 27 for one the file
// did not give with values. Raises nothing.
const void* GetTiffTagValues(TiffState* state, uint32_t tag, int32_t* count, int32_t* type,
                             LibraryContext* context);

// Tag editing of an open file's state. With values the slot takes count values of its type;
// with null values its single value becomes count (the first stored value with it). 26 for a tag
// outside the table.
void SetTiffTagValues(TiffState* state, uint32_t tag, const void* values, int32_t count,
                      LibraryContext* context);
// The destination slot takes the source slot's type, count and values: 26 for a tag outside the
// table, 27 when the source has no values.
void CopyTiffTagBetweenFiles(const TiffState* source, TiffState* destination, uint32_t tag,
                             LibraryContext* context);

} // namespace kro

#endif
