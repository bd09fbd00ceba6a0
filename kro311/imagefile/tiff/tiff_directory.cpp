// Reading a TIFF header and its first directory into the state, and the strip layout that follows
// from it.
#include "kro311/imagefile/tiff/tiff_directory.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kro311/core/runtime/byte_order.h"
#include "kro311/core/storage/stream.h"
#include "kro311/imagefile/codecs/swap_copy.h"

namespace kro {
namespace {

// Turns the header and first directory of a TIFF stream into tag slots, then works out the row and
// strip layout from them. ReadTiffHeader resets the state and measures the file, ReadDirectory
// hands the 12-byte entries to StoreTiffEntry one by one, and DeriveLayout runs last because it
// needs the slots and the two refusal flags complete. TiffState is the only thing these steps
// share. Format problems come back as a status, while stream failures are left to the context. The
// constant caps the buffer for one strip at 1 GiB.
constexpr int64_t kMaxStripBytes = int64_t(1) << 30;

// Values arrive in file order; big-endian files turn them to memory order element by element.
void SwapValues(std::vector<uint8_t>& values, uint32_t type, uint64_t count) {
    // The width of the swap follows the type. Types 5 and 10 are pairs of 32-bit words, so each
    // half is turned on its own and numerator and denominator keep their places; two such values
    // pass a length of 16 bytes.
    switch (type) {
    case 3:
    case 8:
        SwapSamples16(values.data(), size_t(count));
        break;
    case 4:
    case 5:
    case 9:
    case 10:
    case 11:
        SwapCopy32(values.data(), values.data(), size_t(count * TiffTypeSize(type)));
        break;
    case 12:
        // An eight-byte double is reversed as a whole; swapping its two halves separately would
        // leave them in the wrong order.
        for (uint64_t i = 0; i < count; ++i)
            std::reverse(&values[8 * i], &values[8 * i + 8]);
        break;
    default:
        break;
    }
}

// Tags outside the table that change how the samples must be read.
enum : uint32_t {
    kTagTileWidth = 322,
    kTagTileByteCounts = 325,
    kTagSampleFormat = 339,
    kSampleFormatUnsigned = 1,
};

// A SampleFormat entry: whether every sample is an unsigned integer (the only kind read).
int32_t NoteSampleFormat(TiffState& state, uint32_t type, uint64_t count, const uint8_t* entry,
                         LibraryContext* context) {
    bool big = state.byteSwapped != 0;
    // Only 16-bit and 32-bit integer entries are decoded. A non-empty entry of another type counts
    // as a format that is not read.
    uint32_t size = type == 3 ? 2 : type == 4 ? 4 : 0;
    if (count == 0) return kTiffOk; // no format given: the default, unsigned
    if (size == 0) {
        state.otherSampleFormat = true;
        return kTiffOk;
    }
    uint64_t bytes = count * size;
    // Starts with at most the four bytes an entry can hold; the vector grows only after the range
    // check, so a huge count cannot cause a huge allocation.
    std::vector<uint8_t> values(size_t(std::min<uint64_t>(bytes, 4)));
    if (bytes <= 4) {
        std::memcpy(values.data(), entry + 8, size_t(bytes));
    } else {
        uint64_t offset = Load32(entry + 8, big);
        // The offset is compared first, so the subtraction cannot wrap below zero.
        if (offset > uint64_t(state.fileLength) || bytes > uint64_t(state.fileLength) - offset)
            return kTiffDamaged;
        values.resize(size_t(bytes));
        int64_t back = TellStream(state.stream);
        SeekStreamOrRaise(state.stream, int64_t(offset), kSeekFromStart, context);
        ReadStreamBytes(state.stream, values.data(), int64_t(bytes), context);
        SeekStreamOrRaise(state.stream, back, kSeekFromStart, context);
    }
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* at = values.data() + i * size;
        uint32_t format = size == 2 ? Load16(at, big) : Load32(at, big);
        // The flag is only ever raised here, so one sample of another format is enough for
        // DeriveLayout to refuse the image.
        if (format != kSampleFormatUnsigned) state.otherSampleFormat = true;
    }
    return kTiffOk;
}

// The tags the samples cannot be read without: values of these that lie past the end of the file
// make the image unreadable; any other tag whose values cannot be read is passed over, as if the
// file did not hold it.
bool PixelsNeedTag(uint32_t tag) {
    constexpr uint32_t kPixelTags[] = {256, 257, 258, 259, 262, 266, 273,
                                       277, 278, 279, 284, 317, 320, 338};
    return std::find(std::begin(kPixelTags), std::end(kPixelTags), tag) != std::end(kPixelTags);
}

// Takes one 12-byte entry: tag and type of two bytes each, a four-byte count, then four bytes
// holding either the values or their file offset. A tag that occurs twice overwrites its slot, so
// the later entry wins.
int32_t StoreTiffEntry(TiffState& state, const uint8_t* entry, LibraryContext* context) {
    bool big = state.byteSwapped != 0;
    uint32_t tag = Load16(entry, big);
    uint32_t type = Load16(entry + 2, big);
    uint64_t count = Load32(entry + 4, big);
    // Tile tags merely raise a flag here; the refusal waits for DeriveLayout, so damage found in a
    // later entry is reported first.
    if (tag >= kTagTileWidth && tag <= kTagTileByteCounts) state.tiled = true;
    if (tag == kTagSampleFormat) return NoteSampleFormat(state, type, count, entry, context);
    int32_t index = FindTiffSlot(tag);
    if (index < 0) return kTiffOk; // other tags outside the table are skipped
    // An unknown type gives zero bytes, passes the range check below and leaves the slot present
    // with its count but without values.
    const bool known = type != 0 && type <= 12;
    const uint64_t bytes = known ? count * TiffTypeSize(type) : 0;
    const uint64_t offset = Load32(entry + 8, big);
    // Values that do not fit the entry must lie in the file before anything is allocated.
    if (bytes > 4 &&
        (offset > uint64_t(state.fileLength) || bytes > uint64_t(state.fileLength) - offset))
        return PixelsNeedTag(tag) ? kTiffDamaged : kTiffOk;
    state.lastSlot = index;
    TiffTagSlot& slot = state.slots[index];
    slot.present = 1;
    slot.type = uint16_t(type);
    slot.count = uint32_t(count);
    // Emptied before the early return, so that a repeated tag cannot keep old values beside its
    // new count.
    slot.values.clear();
    if (!known || count == 0) return kTiffOk;
    // Text gets one extra zero byte, so it ends in a zero even if the file left that out: three
    // characters take four bytes.
    uint64_t stored = type == 2 ? bytes + 1 : bytes;
    slot.values.assign(size_t(stored), 0);
    // Up to four bytes sit in the entry itself, packed from its start: two 16-bit values fill it,
    // and a single one uses the first two bytes in either byte order.
    if (bytes <= 4) {
        std::memcpy(slot.values.data(), entry + 8, size_t(bytes));
    } else {
        int64_t back = TellStream(state.stream);
        SeekStreamOrRaise(state.stream, int64_t(offset), kSeekFromStart, context);
        ReadStreamBytes(state.stream, slot.values.data(), int64_t(bytes), context);
        SeekStreamOrRaise(state.stream, back, kSeekFromStart, context);
    }
    // Must come before the refresh, which would otherwise work on values still in file order.
    if (big) SwapValues(slot.values, type, count);
    RefreshTiffScalar(slot);
    return kTiffOk;
}

// Widens the values to 32 bits whatever type the file stored them in, into a vector of its own, so
// the slot can be rewritten from the result.
std::vector<uint32_t> SlotWords(const TiffTagSlot& slot) {
    std::vector<uint32_t> words(slot.count);
    for (uint32_t i = 0; i < slot.count; ++i)
        words[i] = TiffValueAt(slot, i);
    return words;
}

uint32_t Scalar(const TiffState& state, int32_t slot) {
    return state.slots[slot].scalar;
}

// Planar storage changes the kind only for photometric 2 and 5. The -1 for other values is not
// refused here: DeriveLayout stores it, and DescribeTiff turns it down.
int32_t KindOf(uint32_t photometric, bool planar, uint32_t bits) {
    switch (photometric) {
    case 0:
    case 1:
        return bits == 1 ? kTiffBilevel : kTiffGrey;
    case 2:
        return planar ? kTiffRgbPlanar : kTiffRgb;
    case 3:
        return kTiffPalette;
    case 5:
        return planar ? kTiffCmykPlanar : kTiffCmyk;
    case 8:
        return kTiffLab;
    default:
        return -1;
    }
}

// Per centimetre, 1.69e9 and more make more per inch than 32 bits hold: those take the
// largest, as an inch value stored in the file could say no more.
uint32_t DotsPerInch(uint32_t value, uint32_t unit) {
    // Only unit 3 is converted, with rounding: 118 per centimetre gives 299.72 + 0.5, cut to 300.
    // Values in other units pass unchanged.
    if (unit != 3) return value;
    return uint32_t(std::min(double(value) * 2.54 + 0.5, double(UINT32_MAX)));
}

// Divides the one strip of an uncompressed image into strips of about the strip target.
int32_t SplitTiffStrip(TiffState& state, uint32_t height, uint32_t planes) {
    uint64_t first = TiffValueAt(state.slots[kSlotStripOffsets], 0);
    // Size of one plane; the planes are taken to follow each other without gaps from the first
    // offset, and all of them must lie in the file.
    uint64_t plane = uint64_t(height) * state.rowBytes;
    if (first > uint64_t(state.fileLength) || plane * planes > uint64_t(state.fileLength) - first)
        return kTiffDamaged;
    // A row longer than the target still gets a strip of its own. With rows of 3000 bytes and a
    // target of 8192 a strip takes 2 rows, so 5 rows make 3 strips of 6000, 6000 and 3000 bytes.
    uint64_t rows = std::max<uint64_t>(1, state.stripTarget / state.rowBytes);
    uint64_t perPlane = (height + rows - 1) / rows;
    std::vector<uint32_t> offsets, counts;
    offsets.reserve(size_t(perPlane * planes));
    counts.reserve(size_t(perPlane * planes));
    for (uint32_t p = 0; p < planes; ++p) {
        for (uint64_t s = 0; s < perPlane; ++s) {
            uint64_t stripRows = std::min<uint64_t>(rows, height - s * rows);
            // All strips of one plane come before those of the next, the order in which
            // planeStrips divides the list.
            offsets.push_back(uint32_t(first + p * plane + s * rows * state.rowBytes));
            counts.push_back(uint32_t(stripRows * state.rowBytes));
        }
    }
    SetTiffSlotWords(state.slots[kSlotStripOffsets], offsets);
    SetTiffSlotWords(state.slots[kSlotStripByteCounts], counts);
    // The file may have lacked both tags. DeriveLayout reads rows per strip from the scalar
    // afterwards, so it must match the strips just made.
    state.slots[kSlotStripByteCounts].present = 1;
    state.slots[kSlotRowsPerStrip].scalar = uint32_t(rows);
    state.slots[kSlotRowsPerStrip].present = 1;
    return kTiffOk;
}

// Follows only the offset in the header; any further directories are not visited. The first entry
// that fails ends the reading with its status.
int32_t ReadDirectory(TiffState& state, LibraryContext* context) {
    uint8_t header[8];
    ReadStreamBytes(state.stream, header, 8, context);
    bool big;
    if (header[0] == 'I' && header[1] == 'I') {
        big = false;
    } else if (header[0] == 'M' && header[1] == 'M') {
        big = true;
    } else {
        return kTiffNoTiffHeader;
    }
    state.byteSwapped = big ? 1 : 0;
    // The same mark is set for both kinds of file, because stored values are turned to memory
    // order; byteSwapped remembers how the file had them.
    state.byteOrder = 0x4949;
    state.version = uint16_t(Load16(header + 2, big));
    state.directoryOffset = Load32(header + 4, big);
    if (state.version != 42) return kTiffNoTiffHeader;
    if (state.directoryOffset == 0) return kTiffNotTiff;
    // Held in 64 bits so that the sums in the two range checks cannot wrap.
    uint64_t at = state.directoryOffset;
    if (at + 2 > uint64_t(state.fileLength)) return kTiffDamaged;
    SeekStreamOrRaise(state.stream, int64_t(at), kSeekFromStart, context);
    uint8_t countBytes[2];
    ReadStreamBytes(state.stream, countBytes, 2, context);
    uint64_t entries = Load16(countBytes, big);
    // Ten entries at offset 8 need 8 + 2 + 120 = 130 bytes. The count has 16 bits, so the
    // allocation below stays under 800 KB.
    if (at + 2 + 12 * entries > uint64_t(state.fileLength)) return kTiffDamaged;
    std::vector<uint8_t> directory(size_t(12 * entries));
    // Read whole before any entry is handled, since StoreTiffEntry moves the stream to fetch
    // values stored elsewhere.
    ReadStreamBytes(state.stream, directory.data(), int64_t(directory.size()), context);
    for (uint64_t i = 0; i < entries; ++i) {
        int32_t status = StoreTiffEntry(state, directory.data() + 12 * i, context);
        if (status != kTiffOk) return status;
    }
    return kTiffOk;
}

// The layout of rows and strips, checked against what a descriptor and the file can hold.
int32_t DeriveLayout(TiffState& state) {
    // Points into the state instead of copying, so the reads further down see the slots that
    // SplitTiffStrip rewrites.
    const TiffTagSlot* slots = state.slots;
    // Sound files of a kind this engine does not read: refused as such, not as damage.
    if (state.tiled) return kTiffUnsupported;
    if (state.otherSampleFormat) return kTiffBadDepth;
    uint32_t fillOrder = Scalar(state, kSlotFillOrder);
    if (fillOrder != 1 && fillOrder != 2) return kTiffUnsupported;
    if (!TiffSlotHasValues(slots[kSlotImageWidth]) || !TiffSlotHasValues(slots[kSlotImageLength]) ||
        !TiffSlotHasValues(slots[kSlotStripOffsets]))
        return kTiffNotTiff;
    constexpr uint32_t kLimit = std::numeric_limits<int32_t>::max();
    uint32_t width = Scalar(state, kSlotImageWidth);
    uint32_t height = Scalar(state, kSlotImageLength);
    uint32_t samples = Scalar(state, kSlotSamplesPerPixel);
    uint32_t bits = Scalar(state, kSlotBitsPerSample);
    const TiffTagSlot& bitsSlot = slots[kSlotBitsPerSample];
    // Mixed depths are refused: 8, 8, 8 passes, while 8, 8, 16 fails at the third value. A single
    // value stands for all samples.
    for (uint32_t i = 1; i < bitsSlot.count && TiffSlotHasValues(bitsSlot); ++i) {
        if (TiffValueAt(bitsSlot, i) != bits) return kTiffBadDepth;
    }
    // The limit on samples also protects DescribeTiff, which fills one channel entry per sample.
    if ((bits != 1 && bits != 8 && bits != 16) || samples == 0 || samples > kImageMaxChannels)
        return kTiffBadDepth;
    if (width == 0 || height == 0 || width > kLimit || height > kLimit) return kTiffBadDepth;
    uint32_t planarConfiguration = Scalar(state, kSlotPlanarConfiguration);
    if (planarConfiguration != 1 && planarConfiguration != 2) return kTiffUnsupported;
    bool planar = planarConfiguration == 2;
    uint32_t compression = Scalar(state, kSlotCompression);
    if (compression != 1 && compression != 5 && compression != 32773) return kTiffUnsupported;
    uint32_t predictor = Scalar(state, kSlotPredictor);
    // Predictor 2 is taken only together with compression 5 and samples of 8 or 16 bits.
    if (predictor != 1 && !(predictor == 2 && bits != 1 && compression == 5))
        return kTiffUnsupported;
    // A row of a planar file holds one sample per pixel. Bits are rounded up to whole bytes: 10
    // pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    uint64_t perRow = planar ? 1 : samples;
    state.rowBytes = (uint64_t(width) * perRow * bits + 7) / 8;
    if (state.rowBytes > kLimit) return kTiffBadDepth;
    uint32_t planes = planar ? samples : 1;

    // Only a single uncompressed strip can be cut by arithmetic, as its rows lie at known
    // distances. Otherwise the file's own strips stay and their offsets and counts are just
    // widened to 32 bits.
    if (compression == 1 && slots[kSlotStripOffsets].count == 1 &&
        uint64_t(height) * state.rowBytes > state.stripTarget) {
        int32_t status = SplitTiffStrip(state, height, planes);
        if (status != kTiffOk) return status;
    } else {
        SetTiffSlotWords(state.slots[kSlotStripOffsets], SlotWords(slots[kSlotStripOffsets]));
        if (TiffSlotHasValues(slots[kSlotStripByteCounts]))
            SetTiffSlotWords(state.slots[kSlotStripByteCounts],
                             SlotWords(slots[kSlotStripByteCounts]));
    }
    // The height is at least 1 here, so the bounds are valid. Zero becomes 1, and a value beyond
    // the image, such as 0xFFFFFFFF, becomes the height.
    state.stripRows = std::clamp<uint32_t>(Scalar(state, kSlotRowsPerStrip), 1, height);
    uint32_t offsets = slots[kSlotStripOffsets].count;
    // Planar files list the strips of all planes in one run: 12 offsets for 3 samples make 4
    // strips per plane.
    state.planeStrips = planar ? offsets / samples : offsets;
    // Rounded up: 100 rows in strips of 30 need 4. Surplus strips are tolerated, too few are not.
    uint64_t needed = (uint64_t(height) + state.stripRows - 1) / state.stripRows;
    if (state.planeStrips < needed) return kTiffNotTiff;
    // Byte counts may be absent, but if given they must cover every offset.
    if (TiffSlotHasValues(slots[kSlotStripByteCounts]) &&
        slots[kSlotStripByteCounts].count < offsets)
        return kTiffNotTiff;

    // A strip cannot expand past what its codec can make of the whole file.
    int64_t stripBytes = int64_t(state.stripRows) * int64_t(state.rowBytes);
    // A PackBits pair of two bytes yields at most 128, hence 64 for each byte: a file of 1000
    // bytes allows a strip of up to 1001 * 64 = 64064.
    int64_t expansion = compression == 5 ? 4096 : compression == 32773 ? 64 : 1;
    if (stripBytes > kMaxStripBytes) return kTiffUnsupported;
    if (stripBytes > (state.fileLength + 1) * expansion) return kTiffDamaged;
    // Allocated only after both size checks. It has room for one full strip, and the marker below
    // says that none is loaded yet.
    state.stripBuffer.assign(size_t(stripBytes), 0);
    state.currentStrip = kTiffNoStrip;
    if (compression == 5) state.lzw = CreateLzwDecoder();

    int32_t kind = KindOf(Scalar(state, kSlotPhotometric), planar, bits);
    TiffImageInfo& info = state.info;
    info.width = width;
    info.height = height;
    info.bits = uint16_t(bits);
    info.samples = uint16_t(samples);
    info.kind = kind;
    info.rowBytes = state.rowBytes;
    info.compression = uint16_t(compression);
    uint32_t unit = Scalar(state, kSlotResolutionUnit);
    info.xResolution = DotsPerInch(Scalar(state, kSlotXResolution), unit);
    info.yResolution = DotsPerInch(Scalar(state, kSlotYResolution), unit);
    return kTiffOk;
}

} // namespace

// The caller must have set the stream. The file length is taken before the directory is read
// because the range checks depend on it, and the strip target must be set before SplitTiffStrip
// divides by it.
int32_t ReadTiffHeader(TiffState& state, LibraryContext* context) {
    if (state.stream == nullptr) return kTiffNoState;
    state.lastSlot = -1;
    state.rowBytes = 0;
    state.stripRows = 0;
    state.planeStrips = 0;
    state.stripTarget = 8192;
    state.fileLength = StreamLength(state.stream);
    if (state.fileLength < 0) return kTiffTransferFailed;
    // Offsets in the file count from its start, so a stream handed over at another position is
    // rewound first.
    SeekStreamOrRaise(state.stream, 0, kSeekFromStart, context);
    int32_t status = ReadDirectory(state, context);
    return status != kTiffOk ? status : DeriveLayout(state);
}

} // namespace kro
