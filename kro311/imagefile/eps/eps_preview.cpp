// The preview of an EPS or DCS main file.
#include "kro311/imagefile/eps/eps_preview.h"

#include <algorithm>
#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/byte_order.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/filters/filter_kinds.h"
#include "kro311/imagefile/eps/eps_sections.h"
#include "kro311/imagefile/image_file_filtering.h"
#include "kro311/imagefile/tiff/tiff_writer.h"
#include "kro311/transform/evaluator.h"
#include "platform/temporary_files.h"

namespace kro {
namespace {

// Builds a reduced or same-size 8-bit copy of an image while the EPS blocks are being written, and
// places it as a TIFF in front of the PostScript. Setup fixes three layouts (source, filter
// output, TIFF) and measures a trial TIFF to learn how much space to reserve. Each block then
// passes through the optional filter and the colour conversion into a temporary TIFF, with
// rowsDone keeping the place. Finishing drains the filter, copies the TIFF into the reserved space
// and writes the binary header. Preview steps run in error frames, so most failures drop the
// preview and spare the image.
std::string NewTemporary(LibraryContext* context) {
    PathName* path = NewTempPathName(context);
    std::string text;
    RunWithCleanup(
        context, [&] { text = path->current; }, [&] { FreePathName(path, context); });
    FreePathName(path, context);
    return text;
}

// One 8-bit interleaved layout of n channels.
void DescribeEightBit(ImageBufferDescriptor* d, int32_t width, int32_t height, int32_t n,
                      uint32_t colorSpace) {
    // Built apart and then assigned whole, so every field not set here returns to zero. Only the
    // resolutions are carried over from *d, which is why callers set them before the call.
    ImageBufferDescriptor fresh{};
    fresh.fullWidth = width;
    fresh.fullHeight = height;
    fresh.regionWidth = width;
    fresh.regionHeight = height;
    fresh.channelCount = n;
    fresh.channel[0].bits = 8;
    // Channel 0 describes the whole interleaved row: 10 pixels of 3 channels give a pixel stride
    // of 3 and a line stride of 30, with the channels at offsets 0, 1 and 2.
    fresh.channel[0].pixelStride = n;
    fresh.channel[0].lineStride = width * n;
    for (int32_t c = 0; c < n; ++c)
        fresh.channelOffset[c] = c;
    fresh.colorSpace = colorSpace;
    fresh.xResolution = d->xResolution;
    fresh.yResolution = d->yResolution;
    *d = fresh;
}

// Maps the filter's output for a block of `rows` rows and sizes the output buffer for it.
bool MapBlock(EpsPreview& p, int32_t rows) {
    // Only the row count differs from the source layout. The block is mapped as if it began at row
    // 0, because the buffers hold one block and not the whole image.
    ImageBufferDescriptor blockShape = p.source;
    blockShape.regionY = 0;
    blockShape.regionHeight = rows;
    ImageBufferDescriptor mapped{};
    FilterBufferPair pair{&blockShape, &mapped, 0, 0};
    if (MapFilterGeometry(&p.filter, &pair, kMapForward) != 0) return false;
    p.filterRows = rows;
    // One row more than the mapping gives, and at least two in all: a block mapped to 5 rows gets
    // room for 6. WriteEpsPreviewRows works the capacity back out from the buffer's size, so the
    // size must stay a whole number of shape rows.
    int64_t capacity = std::max(mapped.regionHeight, 1) + 1;
    p.filtered.assign(size_t(std::max(p.shape.channel[0].lineStride, 1) * capacity), 0);
    return true;
}

// Fills p.converted with count rows in the TIFF's layout, packed at width * m bytes a row. The
// evaluator from the options is tried first; without one, or when it fails, plain arithmetic on
// the samples takes over.
void ConvertToPreviewColors(const EpsWriterState& state, EpsPreview& p, const uint8_t* rows,
                            int32_t count, LibraryContext* context) {
    const int32_t width = p.shape.fullWidth;
    const int32_t n = p.shape.channelCount;
    const int32_t m = p.tiff.channelCount;
    p.converted.assign(size_t(width) * size_t(m) * size_t(std::max(count, 0)), 0);
    auto* evaluator = reinterpret_cast<kroobject*>(state.Option(kEpsOptionPreviewEvaluator));
    if (evaluator != nullptr && count > 0) {
        ImageBufferDescriptor in = p.shape;
        // Both descriptors start at row 0 since their data pointers address this block alone; the
        // block's place in the TIFF is applied later, when the lines are written.
        in.regionY = 0;
        in.regionHeight = count;
        in.regionWidth = width;
        in.channel[0].data = const_cast<uint8_t*>(rows);
        ImageBufferDescriptor out = p.tiff;
        out.regionY = 0;
        out.regionHeight = count;
        out.channel[0].data = p.converted.data();
        bool done = RunInFrame(context, [&] {
            FastTable* table = FastTableOfEvaluator(evaluator);
            // Raising here only leaves the frame: done becomes false and the arithmetic below
            // converts the rows instead of the preview being lost.
            if (table == nullptr) RaiseError(kKroErrorNotSuitable, context);
            LockObject(evaluator);
            int32_t result = ApplyFastTableToImage(table, context, &in, &out);
            UnlockObject(evaluator);
            if (result != 0) RaiseError(kKroErrorNotSuitable, context);
        });
        if (done) return;
        // The failure has been dealt with by falling back, so its code must not linger in the
        // context and pass for an error of the write.
        SetContextErrorCode(context, 0);
    }
    const uint32_t cs = p.shape.colorSpace;
    for (int64_t i = 0; i < int64_t(width) * count; ++i) {
        const uint8_t* s = rows + i * n;
        uint8_t* t = p.converted.data() + i * m;
        if (cs == color_space::kCMYK || cs == color_space::kHexaChrome) {
            // Black is added to each ink and the sum is capped before inverting. Samples 100, 0,
            // 0, 50 give red 255 - 150 = 105, and green and blue 255 - 50 = 205; a sum above 255
            // gives 0 instead of wrapping.
            int32_t red = 255 - std::min(255, s[0] + s[3]);
            int32_t green = 255 - std::min(255, s[1] + s[3]);
            int32_t blue = 255 - std::min(255, s[2] + s[3]);
            if (cs == color_space::kHexaChrome) {
                // The fifth and sixth inks lighten red and green again, capped at 255: red 105
                // with a fifth sample of 200 becomes 255.
                red = std::min(255, red + s[4]);
                green = std::min(255, green + s[5]);
            }
            t[0] = uint8_t(red);
            t[1] = uint8_t(green);
            t[2] = uint8_t(blue);
        } else {
            std::memcpy(t, s, size_t(std::min(n, m)));
        }
    }
}

// Writes the TIFF of the layout with `rows` rows a block, from zero rows: its length.
uint32_t TrialTiffLength(EpsPreview& p, int32_t rows, LibraryContext* context) {
    // The trial file lives only for this call: it is removed after measuring on success, and by
    // the cleanup on failure.
    std::string path = NewTemporary(context);
    ImageFile file{};
    bool open = false;
    uint32_t length = 0;
    RunWithCleanup(
        context,
        [&] {
            OpenTiffForWriting(path.c_str(), &file, &p.tiff, context);
            open = true;
            std::vector<uint8_t> zeros(size_t(p.tiff.channel[0].lineStride) * size_t(rows), 0);
            ImageBufferDescriptor lines = p.tiff;
            lines.channel[0].data = zeros.data();
            // Rows go out in the block size asked for, the last block cut to what is left: 25 rows
            // in blocks of 10 are written as 10, 10 and 5. The one zero buffer serves each block.
            for (int32_t y = 0; y < p.tiff.fullHeight; y += rows) {
                lines.regionY = y;
                lines.regionHeight = std::min(rows, p.tiff.fullHeight - y);
                WriteTiffLines(file.state, &lines, context);
            }
            // Cleared before the close, so that a close that raises is not followed by a second
            // close of the same state in the cleanup.
            open = false;
            void* state = file.state;
            file.state = nullptr;
            CloseTiffAfterWriting(state, context);
            auto size = platform::RegularFileLength(path);
            // The binary header stores lengths in 32 bits, so a longer TIFF could not be described
            // there.
            if (!size || *size > int64_t(UINT32_MAX)) RaiseError(kKroErrorWriteFailed, context);
            length = uint32_t(*size);
            platform::RemoveFile(path.c_str());
        },
        [&] {
            // The trial file's close refuses it short of rows: the failure that stopped the
            // trial is the one passed on.
            const int32_t code = ContextErrorCode(context);
            // The close gets its own frame because it may raise as well, which would otherwise
            // skip restoring the code and removing the file.
            if (open) RunInFrame(context, [&] { CloseTiffAfterWriting(file.state, context); });
            SetContextErrorCode(context, code);
            platform::RemoveFile(path.c_str());
        });
    return length;
}

// A preview that fails goes silently: the image is written as usual.
// A preview that cannot be made is left out and the file written without it, except when
// memory ran out: the rest of the write would not fare better, and a file silently short of
// its preview must not pass for the whole one.
void DropPreview(EpsWriterState& state, LibraryContext* context) {
    // Read first, since the decision below depends on the failure that led here. The preview is
    // freed before memory failure is raised again, so nothing is left behind on either path.
    const int32_t code = ContextErrorCode(context);
    FreeEpsPreview(state, context);
    if (code == kKroErrorNoMemory) RaiseError(kKroErrorNoMemory, context);
    SetContextErrorCode(context, 0);
}

} // namespace

// Needs state.preview allocated and the working descriptor filled in. The steps build on each
// other: source gives shape, shape gives the TIFF layout, and that layout gives the length to
// reserve.
void SetUpEpsPreview(kroobject* library, EpsWriterState& state, LibraryContext* context) {
    EpsPreview& p = *state.preview;
    const ImageBufferDescriptor& w = state.working;
    const int32_t n = state.channels;
    // Preview samples are 8 bits wide, so a bilevel image is described as gray.
    const uint32_t cs = w.colorSpace == color_space::kBW ? color_space::kGray : w.colorSpace;
    p.source.xResolution = w.xResolution;
    p.source.yResolution = w.yResolution;
    DescribeEightBit(&p.source, w.fullWidth, w.fullHeight, n, cs);
    const float resolution = float(state.Option(kEpsOptionPreviewResolution));
    bool ok = RunInFrame(context, [&] {
        // The filter is used only to reduce or keep the resolution. A 300 dpi image with a 72 dpi
        // preview is resampled, while a 50 dpi image keeps its own pixels and resolution.
        p.resample = w.xResolution >= resolution;
        if (p.resample) {
            CreateResampleFilter(library, &p.filter, p.source, resolution);
            if (p.filter.typeId == 0) RaiseError(kKroErrorUnspecified, context);
            ImageBufferDescriptor whole = p.source;
            FilterBufferPair pair{&whole, &p.shape, 0, 0};
            if (MapFilterGeometry(&p.filter, &pair, kMapForward) != 0)
                RaiseError(kKroErrorUnspecified, context);
            p.shape.colorSpace = cs;
            PrepareFilterOrRaise(&p.filter, &whole, context);
            // The output buffer is sized for the first block's rows; a later, taller block makes
            // WriteEpsPreviewRows map again.
            if (!MapBlock(p, std::max(1, state.firstBlockRows)))
                RaiseError(kKroErrorUnspecified, context);
        } else {
            p.shape = p.source;
        }
        const bool toRgb =
            cs == color_space::kCMYK || cs == color_space::kHexaChrome || IsLabEncoding(cs);
        p.tiff.xResolution = p.resample ? resolution : w.xResolution;
        p.tiff.yResolution = p.resample ? resolution : w.yResolution;
        DescribeEightBit(&p.tiff, p.shape.fullWidth, p.shape.fullHeight, toRgb ? 3 : n,
                         toRgb ? color_space::kRGB : cs);
        if (p.tiff.fullWidth <= 0 || p.tiff.fullHeight <= 0)
            RaiseError(kKroErrorUnspecified, context);
        // This leaves the lambda without an error: for other option values the preview keeps its
        // geometry and filter, but has no TIFF and reserves no length here.
        if (state.Option(kEpsOptionPreview) != 2) return;
        // The trial has the final TIFF's geometry and layout, so the final one has its length.
        state.reservedPreview = TrialTiffLength(
            p, std::max(1, std::min(state.firstBlockRows, p.tiff.fullHeight)), context);
        p.tiffPath = NewTemporary(context);
        OpenTiffForWriting(p.tiffPath.c_str(), &p.tiffFile, &p.tiff, context);
        p.tiffOpen = true;
    });
    if (!ok) DropPreview(state, context);
}

// Does nothing once the preview has been dropped, so the writer can go on calling it for every
// block. Blocks must come in image order, because rowsDone alone decides where the rows land in
// the TIFF.
void WriteEpsPreviewRows(EpsWriterState& state, const EpsBlock& block, LibraryContext* context) {
    if (state.preview == nullptr) return;
    EpsPreview& p = *state.preview;
    bool ok = RunInFrame(context, [&] {
        ImageBufferDescriptor src = p.source;
        src.regionY = 0;
        src.regionHeight = block.rows;
        // An empty block (the filter's last rows at close) still points at a row.
        std::vector<uint8_t> none;
        if (block.previewPixels.empty()) none.assign(size_t(p.source.channel[0].lineStride), 0);
        src.channel[0].data = const_cast<uint8_t*>(
            block.previewPixels.empty() ? none.data() : block.previewPixels.data());
        const uint8_t* rows = nullptr;
        int32_t count = 0;
        if (p.resample) {
            if (block.rows > p.filterRows && !MapBlock(p, block.rows))
                RaiseError(kKroErrorUnspecified, context);
            ImageBufferDescriptor target = p.shape;
            target.regionY = 0;
            // On the way in this is the buffer's capacity in rows; after ApplyFilter the same
            // field is read as the number of rows produced.
            target.regionHeight =
                int32_t(p.filtered.size() / size_t(std::max(p.shape.channel[0].lineStride, 1)));
            target.channel[0].data = p.filtered.data();
            if (ApplyFilter(&p.filter, &src, &target) != 0)
                RaiseError(kKroErrorUnspecified, context);
            // Clamped to the rows still missing, so surplus filter output is discarded: with 98 of
            // 100 rows done, an output of 5 counts as 2.
            count = std::clamp(target.regionHeight, 0, p.shape.fullHeight - p.rowsDone);
            rows = p.filtered.data();
        } else {
            count = std::min(block.rows, p.shape.fullHeight - p.rowsDone);
            rows = block.previewPixels.data();
        }
        // A filter may hold rows back and give none for a block, which is not a failure.
        if (count <= 0) return;
        ConvertToPreviewColors(state, p, rows, count, context);
        p.rowsDone += count;
        if (!p.tiffOpen) return;
        ImageBufferDescriptor lines = p.tiff;
        // rowsDone has already moved past this block, so its first row is found by going back
        // count rows.
        lines.regionY = p.rowsDone - count;
        lines.regionHeight = count;
        lines.channel[0].data = p.converted.data();
        WriteTiffLines(p.tiffFile.state, &lines, context);
    });
    if (!ok) DropPreview(state, context);
}

// Must write at the very start of the stream, as FinishEpsPreview later seeks to the absolute
// positions 0 and 32. The header's 32 bytes are reserved even when reservedPreview is 0.
void ReserveEpsPreviewSpace(EpsWriterState& state, Stream* stream, LibraryContext* context) {
    std::vector<uint8_t> zeros(
        size_t(std::min<int64_t>(kEpsBufferBytes,
                                 kDosEpsHeaderBytes + int64_t(state.reservedPreview))),
        0);
    int64_t total = kDosEpsHeaderBytes + int64_t(state.reservedPreview);
    for (int64_t done = 0; done < total;) {
        // The zero buffer is at most kEpsBufferBytes long and is written repeatedly, with the last
        // piece cut to the remainder.
        int64_t n = std::min<int64_t>(int64_t(zeros.size()), total - done);
        WriteStreamBytes(stream, zeros.data(), n, context);
        done += n;
    }
    state.previewSpaceReserved = true;
}

void FinishEpsPreview(EpsWriterState& state, LibraryContext* context) {
    bool haveTiff = false;
    if (state.preview != nullptr && state.preview->tiffOpen) {
        EpsPreview& p = *state.preview;
        // Rows the filter still holds come out on empty blocks.
        haveTiff = RunInFrame(context, [&] {
            // At most four empty blocks are tried, so a filter that yields nothing more cannot
            // loop forever. If rows are still missing, closing the TIFF raises and the preview is
            // dropped.
            for (int32_t tries = 0; p.resample && p.rowsDone < p.shape.fullHeight && tries < 4;
                 ++tries) {
                EpsBlock empty;
                WriteEpsPreviewRows(state, empty, context);
                // The inner call may have dropped the preview and freed what p refers to, so this
                // check has to come before the loop looks at p again.
                if (state.preview == nullptr) RaiseError(kKroErrorUnspecified, context);
            }
            // The open flag and state are cleared before closing, so that FreeEpsPreview does not
            // close the TIFF again if this close raises.
            p.tiffOpen = false;
            void* tiffState = p.tiffFile.state;
            p.tiffFile.state = nullptr;
            CloseTiffAfterWriting(tiffState, context);
        });
        if (!haveTiff) DropPreview(state, context);
    }
    // Depends on the reserved space and not on the preview: if the preview was dropped midway, the
    // header is still needed to tell where the PostScript begins.
    if (state.previewSpaceReserved && !HasSavedLeadingHeader(state)) {
        Stream* stream = state.mainStream;
        uint32_t tiffLength = 0;
        if (haveTiff && state.preview != nullptr) {
            auto length = platform::RegularFileLength(state.preview->tiffPath);
            // A TIFF longer than its space would overwrite the PostScript, so it is left out and
            // its length stays 0. A shorter one is copied and the zeros after it remain.
            if (length && *length <= int64_t(state.reservedPreview)) {
                // The stream closes at the end of this scope, before FreeEpsPreview removes the
                // file it reads.
                StreamPtr in(
                    OpenFileStream(state.preview->tiffPath.c_str(), kOpenRead, context, true),
                    StreamCloser(context));
                SeekStreamOrRaise(stream, kDosEpsHeaderBytes, kSeekFromStart, context);
                CopyStreamThroughBuffer(state, in.get(), *length, stream, context);
                tiffLength = uint32_t(*length);
            }
        }
        int64_t fileLength = StreamLength(stream);
        if (fileLength < 0) RaiseError(kKroErrorWriteFailed, context);
        const uint32_t reserved = state.reservedPreview;
        uint8_t header[kDosEpsHeaderBytes] = {};
        StoreLittle32(header, kDosEpsMagic);
        // The PostScript's position follows the reserved length and not the TIFF's actual one.
        // With 1000 bytes reserved, a 900-byte TIFF and a file of 5032 bytes, PostScript starts at
        // 1032 and is 4000 bytes long, and the TIFF length is 900.
        StoreLittle32(header + 4, kDosEpsHeaderBytes + reserved);
        StoreLittle32(header + 8, uint32_t(fileLength - kDosEpsHeaderBytes - reserved));
        StoreLittle32(header + 20, kDosEpsHeaderBytes);
        StoreLittle32(header + 24, tiffLength);
        header[28] = header[29] = header[30] = header[31] = 0xff;
        SeekStreamOrRaise(stream, 0, kSeekFromStart, context);
        WriteStreamBytes(stream, header, kDosEpsHeaderBytes, context);
        // Leaves the stream at its end, so that anything written afterwards is appended and does
        // not overwrite the reserved space.
        SeekStreamOrRaise(stream, 0, kSeekFromEnd, context);
    }
    FreeEpsPreview(state, context);
}

void FreeEpsPreview(EpsWriterState& state, LibraryContext* context) {
    // Ownership is taken first, so state.preview is already null during the clean-up and a
    // repeated call returns at once.
    std::unique_ptr<EpsPreview> p = std::move(state.preview);
    if (p == nullptr) return;
    // Saved and put back at the end, because the closes below may set codes of their own and
    // callers still need the failure that brought them here.
    const int32_t code = ContextErrorCode(context);
    if (p->tiffOpen) {
        p->tiffOpen = false;
        void* tiffState = p->tiffFile.state;
        p->tiffFile.state = nullptr;
        RunInFrame(context, [&] { CloseTiffAfterWriting(tiffState, context); });
    }
    // Comes after the close above, so the file is no longer open for writing when it is removed.
    if (!p->tiffPath.empty()) platform::RemoveFile(p->tiffPath.c_str());
    if (p->filter.typeId != 0) {
        kroobject* filter = &p->filter;
        RunInFrame(context, [&] {
            ReleaseFilter(filter);
            ReleaseObject(filter, context);
        });
    }
    SetContextErrorCode(context, code);
}

} // namespace kro
