// Rows into strips of about 8192 bytes (raw, PackBits or LZW), little-endian, and one directory
// whose entries are written in ascending tag order after the image data.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kro311/core/runtime/byte_order.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/core/storage/stream.h"
#include "kro311/imagefile/codecs/packbits.h"
#include "kro311/imagefile/tiff/tiff_state.h"
#include "kro311/imagefile/tiff/tiff_writer.h"

namespace kro {
namespace {

// The size of 16 counts the closing NUL, which an ASCII tag value has to include.
constexpr char kSoftware[16] = "KRO/ZEV Library";
// NULs separate the six names, so the length must come from sizeof: strlen would stop after the
// first. The literal's own closing NUL ends the last name and makes the total 39.
constexpr char kInkNames[] = "Cyan\0Magenta\0Yellow\0Black\0Orange\0Green";
static_assert(sizeof kInkNames == 39);

void SetShort(TiffState& state, int32_t slot, uint16_t value) {
    SetTiffSlotValues(state.slots[slot], 3, 1, &value);
}
void SetShorts(TiffState& state, int32_t slot, uint16_t value, uint32_t count) {
    std::vector<uint16_t> values(count, value);
    SetTiffSlotValues(state.slots[slot], 3, count, values.data());
}
void SetLong(TiffState& state, int32_t slot, uint32_t value) {
    SetTiffSlotValues(state.slots[slot], 4, 1, &value);
}
// Tests present and not the scalar, because a new state's slots already carry default scalars
// while EndTiffWrite skips slots that are not present. A value set before the writing began is
// kept.
void SetShortUnlessPresent(TiffState& state, int32_t slot, uint16_t value) {
    if (state.slots[slot].present == 0) SetShort(state, slot, value);
}

// The stream's transfers raise; the engine answers statuses.
template <class Work> int32_t Transfer(TiffState& state, Work&& work) {
    // The cause of a raise is folded into one status here, so callers can return it like their
    // own.
    return RunInFrame(state.context, std::forward<Work>(work)) ? kTiffOk : kTiffTransferFailed;
}

// Sets the tags of the kind; status 2 for a kind the engine does not write.
int32_t SetKindTags(TiffState& state, const TiffImageInfo& info) {
    // Runs before the row layout is computed, since that reads the PlanarConfiguration chosen
    // here. Bilevel, grey and palette images keep a Photometric that is already present; the other
    // kinds overwrite it.
    uint16_t n = info.samples;
    uint16_t b = info.bits;
    switch (info.kind) {
    case kTiffBilevel:
        SetShortUnlessPresent(state, kSlotThreshholding, 1);
        SetShort(state, kSlotSamplesPerPixel, 1);
        SetShortUnlessPresent(state, kSlotPhotometric, 0);
        return kTiffOk;
    case kTiffGrey:
        // Grey may carry extra samples (alpha), each with its BitsPerSample value.
        SetShort(state, kSlotSamplesPerPixel, n);
        SetShortUnlessPresent(state, kSlotPhotometric, 0);
        // BeginTiffWrite has already stored one BitsPerSample value, which is enough for a single
        // sample.
        if (n > 1) SetShorts(state, kSlotBitsPerSample, b, n);
        return kTiffOk;
    case kTiffPalette:
        // A TIFF colour map holds all reds, then all greens, then all blues, each 2^b long: 768
        // values for 8 bits. The zeros reserve the entry, and SetTiffTagValues can replace them
        // while the file is open.
        SetShorts(state, kSlotColorMap, 0, 3u << b);
        SetShort(state, kSlotSamplesPerPixel, 1);
        SetShortUnlessPresent(state, kSlotPhotometric, 3);
        return kTiffOk;
    case kTiffRgb:
    case kTiffRgbPlanar:
    case kTiffLab:
        SetShort(state, kSlotSamplesPerPixel, n);
        SetShort(state, kSlotPlanarConfiguration, info.kind == kTiffRgbPlanar ? 2 : 1);
        SetShort(state, kSlotPhotometric, info.kind == kTiffLab ? 8 : 2);
        break;
    case kTiffCmyk:
    case kTiffCmykPlanar:
        SetShort(state, kSlotPlanarConfiguration, info.kind == kTiffCmykPlanar ? 2 : 1);
        SetShort(state, kSlotSamplesPerPixel, n);
        SetShort(state, kSlotPhotometric, 5);
        SetShort(state, kSlotInkSet, 1);
        break;
    case kTiffHexaChrome:
    case kTiffHexaChromePlanar:
        SetShort(state, kSlotPlanarConfiguration, info.kind == kTiffHexaChromePlanar ? 2 : 1);
        SetShort(state, kSlotSamplesPerPixel, n);
        SetShort(state, kSlotPhotometric, 5);
        SetShort(state, kSlotInkSet, 2);
        // Counts the inks named in kInkNames, whereas SamplesPerPixel is n and may include extra
        // samples.
        SetShort(state, kSlotNumberOfInks, 6);
        SetTiffSlotValues(state.slots[kSlotInkNames], 2, sizeof kInkNames, kInkNames);
        break;
    default:
        return kTiffNotTiff;
    }
    // One BitsPerSample value per sample, as readers require.
    SetShorts(state, kSlotBitsPerSample, b, n);
    return kTiffOk;
}

// Writes strip s of plane p from the strip buffer.
int32_t WriteStrip(TiffState& state, uint32_t strip, uint32_t plane) {
    uint32_t height = state.info.height;
    // The same plane-by-plane numbering that ReadTiffStrip uses to look a strip up.
    uint32_t index = state.planeStrips * plane + strip;
    // The last strip of a plane takes the rows that are left: height 100 with 27 rows a strip ends
    // in a strip of 19.
    uint32_t rows =
        strip + 1 == state.planeStrips ? height - strip * state.stripRows : state.stripRows;
    size_t bytes = size_t(rows) * state.rowBytes;
    // Taken before the write, as this is where the strip will start. Classic TIFF offsets have 32
    // bits, so a position beyond that cannot be recorded.
    int64_t position = TellStream(state.stream);
    if (position < 0 || position > int64_t(UINT32_MAX)) return kTiffTransferFailed;
    const uint8_t* out = state.stripBuffer.data();
    size_t outBytes = bytes;
    // Read from the slot and not from info, because the tag may be changed until the first row is
    // taken. After that RefuseWriterOwnedTag holds it, so all strips are coded alike.
    switch (state.slots[kSlotCompression].scalar) {
    case 1:
        break;
    case 32773: {
        // Sized for the worst case of every row, since PackBits can make data longer. The encoder
        // moves target on, and the distance covered is the strip's real size.
        state.compressed.resize(rows * PackBitsWorstCaseSize(size_t(state.rowBytes)));
        const uint8_t* source = state.stripBuffer.data();
        uint8_t* target = state.compressed.data();
        for (uint32_t r = 0; r < rows; ++r)
            EncodePackBitsRow(source, target, size_t(state.rowBytes));
        out = state.compressed.data();
        outBytes = size_t(target - state.compressed.data());
        break;
    }
    case 5: {
        // Created at the first LZW strip for a full strip's bytes and reused: later strips are no
        // larger. EndTiffWrite releases it.
        if (state.lzwEncoder == nullptr) {
            auto encoder = std::make_unique<LzwEncoder>();
            int32_t status = encoder->Create(size_t(state.stripRows) * state.rowBytes);
            if (status != kTiffOk) return status;
            state.lzwEncoder = std::move(encoder);
        }
        int32_t status = state.lzwEncoder->EncodeStrip(state.stripBuffer.data(), bytes, &outBytes);
        if (status != kTiffOk) return status;
        out = state.lzwEncoder->Output();
        break;
    }
    default:
        return kTiffUnsupported;
    }
    int32_t status = Transfer(
        state, [&] { WriteStreamBytes(state.stream, out, int64_t(outBytes), state.context); });
    // The tables are filled in after the bytes have gone out, so a failed strip leaves its entries
    // as they were.
    if (status != kTiffOk) return status;
    TiffTagSlot& offsets = state.slots[kSlotStripOffsets];
    TiffTagSlot& counts = state.slots[kSlotStripByteCounts];
    StoreLittle32(offsets.values.data() + 4 * size_t(index), uint32_t(position));
    StoreLittle32(counts.values.data() + 4 * size_t(index), uint32_t(outBytes));
    // The scalar and the first value say the same: a one-strip file is written from either.
    RefreshTiffScalar(offsets);
    RefreshTiffScalar(counts);
    return kTiffOk;
}

// Points at values held elsewhere without copying them: the slots, and the extra-sample list in
// EndTiffWrite, must stay unchanged until the directory bytes are built.
struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    const uint8_t* values;
};

} // namespace

// Must succeed before WriteTiffRow is called: it opens the stream, writes a provisional header,
// sets the tags and then derives the strip layout from them. With a null file name it writes to
// the stream the state already has.
int32_t BeginTiffWrite(TiffState* statePointer, const char* fileName, TiffImageInfo* info) {
    if (statePointer == nullptr || info == nullptr) return kTiffNoState;
    TiffState& state = *statePointer;
    // Zero stands for an image that is not complete; WriteTiffRow replaces it after the last
    // strip, and EndTiffWrite writes no directory while it remains.
    state.directoryOffset = 0;
    state.lastSlot = -1;
    // From here on the tag-editing functions apply the writer's refusals.
    state.writing = true;
    state.rowsWritten = 0;
    state.currentStrip = kTiffNoStrip;
    if (fileName != nullptr) {
        int32_t status = Transfer(state, [&] {
            PathName* path = NewPathName(fileName, state.context);
            // The path is released on either way out: by the cleanup when the open raises, by the
            // call after it otherwise.
            RunWithCleanup(
                state.context,
                [&] { state.stream = OpenFileStream(path, kOpenWrite, state.context, true); },
                [&] { FreePathName(path, state.context); });
            FreePathName(path, state.context);
        });
        if (status != kTiffOk) return status;
        // Kept only once the open has succeeded, so the state names no file that this call did not
        // open.
        state.createdPath = fileName;
    }
    if (state.stream == nullptr) return kTiffTransferFailed;
    // The directory offset in the last four bytes is not known yet. They hold the place, so that
    // strips start at byte 8, and EndTiffWrite rewrites them.
    uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    int32_t status = Transfer(state, [&] {
        SeekStreamOrRaise(state.stream, 0, kSeekFromStart, state.context);
        WriteStreamBytes(state.stream, header, 8, state.context);
    });
    if (status != kTiffOk) return status;
    // A zero in any of these would make rowBytes or the strip count zero, and rowBytes is a
    // divisor below.
    if (info->width == 0 || info->height == 0 || info->samples == 0 || info->bits == 0)
        return kTiffBadDepth;

    SetLong(state, kSlotImageWidth, info->width);
    SetLong(state, kSlotImageLength, info->height);
    SetShort(state, kSlotBitsPerSample, info->bits);
    SetShort(state, kSlotCompression, info->compression);
    if (info->xResolution != 0) {
        const uint32_t x[2] = {info->xResolution, 1};
        // Resolutions are stored as rationals over 1; a missing vertical one takes the horizontal
        // value, so 300 and 0 give 300/1 twice.
        const uint32_t y[2] = {info->yResolution != 0 ? info->yResolution : info->xResolution, 1};
        SetTiffSlotValues(state.slots[kSlotXResolution], 5, 1, x);
        SetTiffSlotValues(state.slots[kSlotYResolution], 5, 1, y);
    }
    SetTiffSlotValues(state.slots[kSlotSoftware], 2, sizeof kSoftware, kSoftware);
    status = SetKindTags(state, *info);
    if (status != kTiffOk) return status;

    bool planar = state.slots[kSlotPlanarConfiguration].scalar == 2;
    uint64_t perRow = planar ? 1 : info->samples;
    // Rows are padded to whole bytes: 10 bilevel pixels take 2 bytes. At 100 pixels of 8-bit RGB a
    // row has 300 bytes interleaved, or 100 in each plane.
    state.rowBytes = (uint64_t(info->width) * perRow * info->bits + 7) / 8;
    if (state.rowBytes > uint64_t(INT32_MAX)) return kTiffBadDepth;
    info->rowBytes = state.rowBytes;
    state.info = *info;
    SetShortUnlessPresent(state, kSlotOrientation, 1);
    if (state.slots[kSlotNewSubfileType].present == 0) SetLong(state, kSlotNewSubfileType, 0);

    // As many whole rows as fit the target: 8192 / 300 gives 27. A row longer than the target
    // gives 0, which is raised to one row a strip.
    state.stripRows = std::max<uint32_t>(1, uint32_t(state.stripTarget / state.rowBytes));
    SetLong(state, kSlotRowsPerStrip, state.stripRows);
    // Rounded up so that the last rows get a strip: 100 rows at 27 a strip make 4. A planar file
    // needs that many for each sample, 12 for RGB.
    state.planeStrips = uint32_t((uint64_t(info->height) + state.stripRows - 1) / state.stripRows);
    uint64_t strips = uint64_t(state.planeStrips) * (planar ? info->samples : 1);
    // The tables use 4 bytes a strip, and this keeps their byte size within 32 bits.
    if (strips > UINT32_MAX / 4) return kTiffBadDepth;
    state.stripBuffer.assign(size_t(state.stripRows + 1) * state.rowBytes, 0);
    // Both tables get their full length now, because WriteStrip stores into them by index and
    // WriteTiffRow recognises the last strip by their count.
    std::vector<uint32_t> zeros(size_t(strips), 0);
    SetTiffSlotValues(state.slots[kSlotStripOffsets], 4, uint32_t(strips), zeros.data());
    SetTiffSlotValues(state.slots[kSlotStripByteCounts], 4, uint32_t(strips), zeros.data());
    return kTiffOk;
}

// Takes rows strictly in order, top to bottom, and for a planar file all rows of one plane before
// the next. Rows collect in the strip buffer and reach the stream a strip at a time.
int32_t WriteTiffRow(TiffState* statePointer, const uint8_t* row) {
    if (statePointer == nullptr || row == nullptr) return kTiffNoState;
    TiffState& state = *statePointer;
    uint32_t height = state.info.height;
    bool planar = state.slots[kSlotPlanarConfiguration].scalar == 2;
    uint32_t planes = planar ? state.info.samples : 1;
    // A row past the last one would index past the strip tables.
    if (height == 0 || state.stripRows == 0 ||
        uint64_t(state.rowsWritten) >= uint64_t(height) * planes)
        return kTiffUnsupported;
    // At height 100 the row after 205 others is row 5 of plane 2.
    uint32_t plane = state.rowsWritten / height;
    uint32_t y = state.rowsWritten - plane * height;
    uint32_t strip = y / state.stripRows;
    std::memcpy(state.stripBuffer.data() + size_t(y - strip * state.stripRows) * state.rowBytes,
                row, size_t(state.rowBytes));
    // Counted before the strip is coded, so Compression is fixed from the first row on, even while
    // that row is still in the buffer.
    ++state.rowsWritten;
    // A strip goes out when it is full or its plane ends, so none spans two planes: with 100 rows
    // at 27 a strip that is after rows 26, 53, 80 and 99.
    if ((y + 1) % state.stripRows != 0 && y + 1 != height) return kTiffOk;
    int32_t status = WriteStrip(state, strip, plane);
    if (status != kTiffOk) return status;
    if (state.planeStrips * plane + strip + 1 == state.slots[kSlotStripOffsets].count) {
        // The directory goes where the image data ends. Zero is excluded because it means
        // incomplete, and the largest 32-bit value because it is odd and the padding byte would
        // overflow it.
        int64_t position = TellStream(state.stream);
        if (position <= 0 || position >= int64_t(UINT32_MAX)) return kTiffTransferFailed;
        state.directoryOffset = uint32_t(position);
    }
    return kTiffOk;
}

// Closes the stream and frees the buffers even when the image is incomplete or the directory
// fails; the status tells whether the file was finished.
int32_t EndTiffWrite(TiffState* statePointer) {
    if (statePointer == nullptr) return kTiffNoState;
    TiffState& state = *statePointer;
    int32_t status = state.directoryOffset == 0 ? kTiffNotTiff : kTiffOk;
    std::vector<Entry> entries;
    for (const TiffTagSlot& slot : state.slots) {
        uint64_t bytes = uint64_t(TiffTypeSize(slot.type)) * slot.count;
        // Slots that merely hold a table default are not present and stay out, as do those with
        // fewer bytes than their count calls for.
        if (slot.present != 0 && slot.count != 0 && bytes != 0 && bytes <= slot.values.size())
            entries.push_back({slot.tag, slot.type, slot.count, slot.values.data()});
    }
    // Extra channels nobody described (SetTiffTag, CopyTiffTag) are written as unspecified.
    std::vector<uint16_t> extra(state.extraSamples, 0);
    if (!extra.empty() && !TiffSlotHasValues(state.slots[FindTiffSlot(kExtraSamplesTag)]))
        entries.push_back({kExtraSamplesTag, 3, uint32_t(extra.size()),
                           reinterpret_cast<const uint8_t*>(extra.data())});
    // TIFF wants the entries in ascending tag order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    if (entries.empty()) status = kTiffNotTiff;
    if (status == kTiffOk) {
        uint32_t at = state.directoryOffset;
        // A TIFF directory must begin on an even offset, so one zero byte goes before it when the
        // data ends on an odd one.
        bool pad = at % 2 != 0;
        if (pad) ++at;
        // Two bytes for the entry count, 12 for each entry and 4 for the offset of a next
        // directory, left zero as there is none: 20 entries take 246 bytes.
        std::vector<uint8_t> directory(2 + 12 * entries.size() + 4, 0);
        StoreLittle16(directory.data(), uint32_t(entries.size()));
        // File position of the first value too long for its entry: 1246 for 20 entries at offset
        // 1000. It must keep equal to at plus the size of the vector as values are appended.
        uint64_t data = uint64_t(at) + directory.size();
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            // Worked out anew for each entry, because the insert below may move the vector's
            // storage.
            uint8_t* field = directory.data() + 2 + 12 * i;
            size_t bytes = size_t(TiffTypeSize(e.type)) * e.count;
            StoreLittle16(field, e.tag);
            StoreLittle16(field + 2, e.type);
            StoreLittle32(field + 4, e.count);
            // Values of up to 4 bytes stand in the entry itself, from its first byte, in place of
            // an offset. One SHORT fits; the three BitsPerSample values of RGB take 6 bytes and go
            // after the directory.
            if (bytes <= 4) {
                std::memcpy(field + 8, e.values, bytes);
                continue;
            }
            if (data > UINT32_MAX) {
                status = kTiffTransferFailed;
                break;
            }
            StoreLittle32(field + 8, uint32_t(data));
            directory.insert(directory.end(), e.values, e.values + bytes);
            // Keeps the next value on an even offset: the 39 bytes of ink names take 40.
            if (bytes % 2 != 0) directory.push_back(0);
            data += bytes + bytes % 2;
        }
        if (status == kTiffOk) {
            status = Transfer(state, [&] {
                const uint8_t zero = 0;
                // Seeks to the end of the image data, where the padding byte belongs; the state's
                // offset is moved to the padded one after the transfer.
                SeekStreamOrRaise(state.stream, state.directoryOffset, kSeekFromStart,
                                  state.context);
                if (pad) WriteStreamBytes(state.stream, &zero, 1, state.context);
                uint8_t header[8] = {'I', 'I', 42, 0};
                // Replaces the provisional header, which makes the directory reachable for
                // readers.
                StoreLittle32(header + 4, at);
                SeekStreamOrRaise(state.stream, 0, kSeekFromStart, state.context);
                WriteStreamBytes(state.stream, header, 8, state.context);
                SeekStreamOrRaise(state.stream, at, kSeekFromStart, state.context);
                WriteStreamBytes(state.stream, directory.data(), int64_t(directory.size()),
                                 state.context);
            });
            state.directoryOffset = at;
        }
    }
    state.stripBuffer = {};
    state.compressed = {};
    state.lzwEncoder.reset();
    Stream* stream = state.stream;
    // Cleared before the close, so the state does not keep a pointer to a stream that is gone.
    state.stream = nullptr;
    // A failed close turns success into a failed transfer, but an earlier status is kept because
    // it names the first cause.
    if (Transfer(state, [&] { CloseStream(stream, state.context); }) != kTiffOk &&
        status == kTiffOk)
        status = kTiffTransferFailed;
    return status;
}

} // namespace kro
