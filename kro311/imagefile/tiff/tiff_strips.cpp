// Strips of a TIFF file into the strip buffer, decoded, in memory byte order and polarity.
#include <array>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/storage/stream.h"
#include "kro311/imagefile/codecs/packbits.h"
#include "kro311/imagefile/codecs/swap_copy.h"
#include "kro311/imagefile/tiff/tiff_directory.h"

namespace kro {
namespace {

// Horizontal differencing undone sample by sample (n samples a pixel).
template <class Sample>
void UndoPredictor(uint8_t* strip, uint64_t rows, uint64_t rowBytes, uint32_t n) {
    uint64_t perRow = rowBytes / sizeof(Sample);
    for (uint64_t r = 0; r < rows; ++r) {
        uint8_t* row = strip + r * rowBytes;
        // The row's first n samples are stored whole, so the sum starts at the second pixel and
        // adds neighbours already restored. With n = 1 and 8-bit samples 10, 5, 250 the row
        // becomes 10, 15, 9, as 265 wraps modulo 256.
        for (uint64_t i = n; i < perRow; ++i) {
            Sample left, here;
            std::memcpy(&left, row + (i - n) * sizeof(Sample), sizeof(Sample));
            std::memcpy(&here, row + i * sizeof(Sample), sizeof(Sample));
            here = Sample(here + left);
            std::memcpy(row + i * sizeof(Sample), &here, sizeof(Sample));
        }
    }
}

// Turns the grey samples over: each pixel's first, where extra samples (alpha) follow it and
// keep their values.
void InvertGreySamples(uint8_t* strip, uint64_t bytes, uint32_t bits, uint32_t perPixel) {
    // Complementing a byte turns over every sample packed in it, at any depth, so one pass does
    // when there is nothing to spare. Below 8 bits samples share bytes and the stride further down
    // would not apply.
    if (bits < 8 || perPixel <= 1) {
        for (uint64_t i = 0; i < bytes; ++i)
            strip[i] = uint8_t(~strip[i]);
        return;
    }
    const uint64_t sampleBytes = bits / 8;
    // With 8-bit grey and one alpha the step is 2, so bytes 0, 2, 4 are turned and the alpha
    // between them stays.
    for (uint64_t i = 0; i + sampleBytes <= bytes; i += sampleBytes * perPixel) {
        for (uint64_t k = 0; k < sampleBytes; ++k)
            strip[i + k] = uint8_t(~strip[i + k]);
    }
}

// FillOrder 2 stores the first pixel of a byte in its lowest bit: the bytes as stored are
// turned round before anything else reads them.
void ReverseBitsOfBytes(uint8_t* bytes, uint64_t count) {
    // Built on the first call and kept: 0x13 (00010011) maps to 0xC8 (11001000).
    static const auto kReversed = [] {
        std::array<uint8_t, 256> table{};
        for (uint32_t v = 0; v < 256; ++v) {
            uint32_t r = 0;
            for (uint32_t bit = 0; bit < 8; ++bit)
                r |= ((v >> bit) & 1u) << (7 - bit);
            table[v] = uint8_t(r);
        }
        return table;
    }();
    for (uint64_t i = 0; i < count; ++i)
        bytes[i] = kReversed[bytes[i]];
}

} // namespace

int32_t ReadTiffStrip(TiffState& state, uint32_t strip, uint32_t plane, int32_t subtractive,
                      LibraryContext* context) {
    const TiffImageInfo& info = state.info;
    // Strip tables run plane by plane: with 4 strips a plane, strip 1 of plane 2 is entry 9.
    uint64_t index = uint64_t(state.planeStrips) * plane + strip;
    const TiffTagSlot& offsets = state.slots[kSlotStripOffsets];
    const TiffTagSlot& counts = state.slots[kSlotStripByteCounts];
    bool haveCounts = TiffSlotHasValues(counts);
    if (state.stripBuffer.empty()) return kTiffNoState;
    if (index >= offsets.count || (haveCounts && index >= counts.count)) return kTiffUnsupported;
    uint64_t rows = state.stripRows;
    // The last strip of a plane may be short: height 100 in strips of 30 leaves strip 3 with 10
    // rows.
    if (uint64_t(strip) * state.stripRows + rows > info.height)
        rows = info.height - uint64_t(strip) * state.stripRows;
    uint64_t needed = rows * state.rowBytes;
    uint64_t offset = TiffValueAt(offsets, index);
    // Without StripByteCounts the size is estimated from the decoded size: for 8000 bytes, 8800
    // for PackBits, 16000 for LZW and 8000 raw.
    uint64_t count = haveCounts                  ? TiffValueAt(counts, index)
                     : info.compression == 32773 ? needed * 11 / 10
                     : info.compression == 5     ? 2 * needed
                                                 : needed;
    if (info.compression == 1 && count > needed) count = needed;
    // Counts never size a read past the file.
    if (offset > uint64_t(state.fileLength) || count > uint64_t(state.fileLength) - offset)
        RaiseError(kKroErrorReadPastEnd, context);
    uint8_t* buffer = state.stripBuffer.data();
    // The buffer is about to be overwritten, so the held strip is forgotten first. After a failure
    // ReadTiffRow then reads again instead of serving half-decoded rows.
    state.currentStrip = kTiffNoStrip;
    SeekStreamOrRaise(state.stream, int64_t(offset), kSeekFromStart, context);
    const bool reversed = state.slots[kSlotFillOrder].scalar == 2;
    int32_t status = kTiffOk;
    uint64_t heldRows = rows;
    if (info.compression == 1) {
        // A strip shorter than its rows serves the rows it holds whole; the rest are not there.
        ReadStreamBytes(state.stream, buffer, int64_t(count), context);
        if (reversed) ReverseBitsOfBytes(buffer, count);
        heldRows = count / state.rowBytes;
        // The swap and the inversion below work on needed bytes, so a part row is left out: 250
        // bytes at 100 a row give 2 rows and 200 bytes.
        needed = heldRows * state.rowBytes;
    } else {
        state.compressed.resize(size_t(count));
        ReadStreamBytes(state.stream, state.compressed.data(), int64_t(count), context);
        if (reversed) ReverseBitsOfBytes(state.compressed.data(), count);
        const uint8_t* in = state.compressed.data();
        const uint8_t* end = in + count;
        if (info.compression == 32773) {
            uint8_t* out = buffer;
            // Each row is decoded on its own, with in and out moving on from one call to the next.
            for (uint64_t r = 0; r < rows && status == kTiffOk; ++r)
                status = DecodePackBitsRow(in, end, out, size_t(state.rowBytes));
        } else {
            // Codes that end early (EndOfInformation before the strip is full) made only the
            // rows they reached.
            size_t produced = 0;
            status =
                DecodeLzwStrip(in, size_t(count), *state.lzw, buffer, size_t(needed), &produced);
            // A part row at the end is not counted, so ReadTiffRow refuses it.
            heldRows = produced / state.rowBytes;
        }
    }
    if (status != kTiffOk) return status;
    // Swapping comes after decoding, which works on bytes in file order, and before the predictor,
    // whose 16-bit sums need values in memory order.
    if (state.byteSwapped != 0 && info.bits == 16) SwapSamples16(buffer, size_t(needed / 2));
    if (info.compression == 5 && state.slots[kSlotPredictor].scalar == 2) {
        // The left neighbour of a sample is the same channel one pixel back: 3 samples away in
        // interleaved RGB, 1 where each plane holds a single channel.
        uint32_t n = state.slots[kSlotPlanarConfiguration].scalar == 1 ? info.samples : 1;
        if (info.bits == 16) {
            UndoPredictor<uint16_t>(buffer, rows, state.rowBytes, n);
        } else {
            UndoPredictor<uint8_t>(buffer, rows, state.rowBytes, n);
        }
    }
    uint32_t photometric = state.slots[kSlotPhotometric].scalar;
    const bool planarFile = state.slots[kSlotPlanarConfiguration].scalar == 2;
    // Photometric 0 means zero is white, 1 means zero is black. The samples are turned when that
    // disagrees with what the caller asked for, and in a planar file just for plane 0, since later
    // planes hold the extra samples.
    if (((photometric == 0 && subtractive == 0) || (photometric == 1 && subtractive != 0)) &&
        (!planarFile || plane == 0))
        InvertGreySamples(buffer, needed, info.bits, planarFile ? 1 : info.samples);
    // Recorded once every step has succeeded; the three values together tell ReadTiffRow what the
    // buffer holds.
    state.currentStrip = uint32_t(index);
    state.currentSubtractive = subtractive;
    state.heldRows = heldRows;
    return kTiffOk;
}

// Rows are numbered through the planes of a planar file: at height 100, row 205 is row 5 of plane
// 2. Rows asked for in order decode each strip once, because the last strip stays in the buffer.
int32_t ReadTiffRow(TiffState& state, uint64_t row, uint8_t* destination, int32_t subtractive,
                    LibraryContext* context) {
    const TiffImageInfo& info = state.info;
    bool planar = state.slots[kSlotPlanarConfiguration].scalar == 2;
    uint64_t planes = planar ? info.samples : 1;
    if (row >= uint64_t(info.height) * planes) return kTiffUnsupported;
    auto plane = uint32_t(row / info.height);
    uint64_t inPlane = row - uint64_t(plane) * info.height;
    auto strip = uint32_t(inPlane / state.stripRows);
    uint64_t index = uint64_t(state.planeStrips) * plane + strip;
    // The flag is compared too, because the polarity was applied to the buffer in place and the
    // other one needs a fresh read.
    if (index != state.currentStrip || subtractive != state.currentSubtractive) {
        int32_t status = ReadTiffStrip(state, strip, plane, subtractive, context);
        if (status != kTiffOk) return status;
    }
    uint64_t inStrip = inPlane - uint64_t(strip) * state.stripRows;
    // A short strip still serves the rows before this point; the error comes with the first row it
    // lacks.
    if (inStrip >= state.heldRows) return kTiffDamaged;
    uint64_t at = inStrip * state.rowBytes;
    std::memcpy(destination, state.stripBuffer.data() + at, size_t(state.rowBytes));
    return kTiffOk;
}

} // namespace kro
