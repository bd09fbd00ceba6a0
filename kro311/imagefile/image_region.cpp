// Reading a rectangle of an image file into a caller's buffer of 8-bit interleaved pixels.
#include "kro311/imagefile/image_region.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_pair.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/storage/stream.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "kro311/imagefile/image_file.h"
#include "kro311/imagefile/image_file_filtering.h"

namespace kro {
namespace {

// Copies a rectangle of an image file into the caller's interleaved buffer, one byte per channel.
// Both public readers go through one common start that checks the output, opens the file, settles
// the rectangle and finds the channel count. Pixels then come from a row reader that keeps one
// block of file rows in memory and reduces samples of other depths to 8 bits. Subsampling picks
// single pixels from it; resampling gathers blocks of reduced rows, runs them through a filter and
// copies the rows it returns to their places. The row reader closes the file when the call ends.
constexpr int64_t kBlockBytes = 32000;

// Fits as many rows as possible into the block size, but at least one and no more than the image
// has. Three channels of 1000 pixels give 32000 / 3000 = 10 rows; four of 10000 give 0, raised to
// 1. The size counts samples, so a block of 16-bit rows takes twice as many bytes.
int32_t BlockRows(int64_t channels, int64_t width, int64_t height) {
    int64_t rows = kBlockBytes / std::max<int64_t>(1, channels * width);
    return int32_t(std::clamp<int64_t>(rows, 1, std::max<int64_t>(1, height)));
}

// An image file open for reading with one block of its rows in line buffers of its layout.
class FileRows {
  public:
    explicit FileRows(LibraryContext* context) : context_(context) {}
    // A copy would close the same file a second time and its line pointers would still lead into
    // the first object's buffers.
    FileRows(const FileRows&) = delete;
    FileRows& operator=(const FileRows&) = delete;
    ~FileRows() {
        if (!open_) return;
        // Closing on the way out of a failure keeps the failure's code.
        int32_t code = ContextErrorCode(context_);
        if (CloseImageFileAfterReading(&file_, &layout_, context_) != 0 && code != 0)
            SetContextErrorCode(context_, code);
    }

    void Open(const char* fileName) {
        OpenImageFileThroughStream(fileName, &layout_, &file_, context_);
        // Set only once the open has returned, so the destructor doesn't close a file that never
        // opened.
        open_ = true;
        blockRows_ = BlockRows(layout_.channelCount, layout_.fullWidth, layout_.fullHeight);
        lines_ = layout_;
        // Planar files need a buffer for each channel; interleaved ones keep all channels in the
        // first.
        int32_t planes = layout_.planar != 0 ? layout_.channelCount : 1;
        buffers_.resize(size_t(planes));
        for (int32_t p = 0; p < planes; ++p) {
            buffers_[size_t(p)].assign(size_t(layout_.channel[p].lineStride) * size_t(blockRows_),
                                       0);
            // This pointer stays valid because neither the list of buffers nor a buffer is resized
            // after this loop.
            lines_.channel[p].data = buffers_[size_t(p)].data();
        }
    }
    const ImageBufferDescriptor& Layout() const { return layout_; }

    // Reduces w pixels of row y from column x0 on to n bytes each.
    void Reduce(int32_t y, int32_t x0, int32_t w, int32_t n, uint8_t* out, int32_t pixelStride) {
        // Must come before the subtraction below, since loading another block changes first_.
        Load(y);
        int64_t r = y - first_;
        for (int32_t i = 0; i < w; ++i) {
            for (int32_t c = 0; c < n; ++c)
                out[int64_t(i) * pixelStride + c] = Sample(r, x0 + i, c);
        }
    }
    // One pixel's n bytes.
    void Pixel(int32_t y, int32_t x, int32_t n, uint8_t* out) {
        Load(y);
        for (int32_t c = 0; c < n; ++c)
            out[c] = Sample(y - first_, x, c);
    }

  private:
    // Makes sure row y is in the buffers, reading the aligned block around it if it isn't. With 10
    // rows to a block, row 27 loads rows 20 to 29, or fewer at the image's end. Rising row numbers
    // therefore read each block once.
    void Load(int32_t y) {
        if (y >= first_ && y < first_ + count_) return;
        int32_t start = y - y % blockRows_;
        lines_.regionY = start;
        lines_.regionHeight = std::min(blockRows_, layout_.fullHeight - start);
        if (ReadImageFileLines(&file_, &lines_, context_) != 0) {
            // The failed read may have overwritten part of the buffers, so the block is marked
            // empty and a later call can't take it for loaded rows.
            first_ = count_ = 0;
            RaiseError(kKroErrorNoMemory, context_);
        }
        first_ = start;
        count_ = lines_.regionHeight;
    }
    // Gives one channel of one pixel as 8 bits. Row r counts from the start of the loaded block,
    // not of the file, so Load must have run for that row.
    uint8_t Sample(int64_t r, int64_t x, int32_t c) const {
        const ImageBufferDescriptor& d = layout_;
        bool planar = d.planar != 0;
        const ImageChannel& channel = d.channel[planar ? c : 0];
        const uint8_t* row = lines_.channel[planar ? c : 0].data + r * channel.lineStride;
        int32_t bits = channel.bits;
        if (bits < 8) {
            // Packed samples: a bilevel pixel gives 0 or 255 by its bit.
            int64_t index = (x * (planar ? 1 : d.channelCount) + (planar ? 0 : c)) * bits;
            // A sample must lie within one byte, as with depths of 1, 2 or 4 bits. For 4-bit
            // interleaved RGB, pixel 1 channel 0 starts at bit 3 * 4 = 12: byte 1, shifted by 8 -
            // 4 - 4 = 0, which is its low half.
            uint32_t v = (row[index / 8] >> (8 - bits - index % 8)) & ((1u << bits) - 1);
            // Stretches the sample's range to 0 to 255, so the largest value becomes full white or
            // full ink: a 4-bit 9 gives 9 * 255 / 15 = 153.
            return uint8_t(v * 255 / ((1u << bits) - 1));
        }
        const uint8_t* at = row + x * channel.pixelStride + (planar ? 0 : d.channelOffset[c]);
        // Rounds the depth up to whole bytes: 8 bits take one, 12 and 16 take two.
        int32_t bytes = (bits - 1) / 8 + 1;
        uint32_t v = 0;
        if (bytes == 1) {
            v = at[0];
        } else if (bytes == 2) {
            uint16_t v16;
            // Copied rather than read through a cast pointer, because the sample's address need
            // not be aligned. The value is taken in the host's byte order.
            std::memcpy(&v16, at, 2);
            v = v16;
        } else {
            std::memcpy(&v, at, 4);
        }
        // Keeps the top 8 bits of the sample: 0xABCD at 16 bits gives 0xAB, and 0xFFF at 12 bits
        // gives 0xFF.
        return uint8_t(v >> (bits - 8));
    }

    LibraryContext* context_;
    ImageFile file_{};
    ImageBufferDescriptor layout_{};
    // The file's layout again, but with data pointers into buffers_ and the region of the block
    // last asked for.
    ImageBufferDescriptor lines_{};
    std::vector<std::vector<uint8_t>> buffers_;
    int32_t blockRows_ = 1;
    int32_t first_ = 0;
    // Rows first_ up to first_ + count_ - 1 are loaded; a count of 0 means none, so the first Load
    // always reads.
    int32_t count_ = 0;
    bool open_ = false;
};

// Both corners belong to the rectangle, so its width is x1 - x0 + 1.
struct Rect {
    int32_t x0, y0, x1, y1;
};

// Runs before the file is opened, which lets the later steps use the output and its first channel
// without testing them again.
void RequireOutput(const ImageBufferDescriptor* output, LibraryContext* context) {
    if (output == nullptr || output->channel[0].data == nullptr || output->planar != 0)
        RaiseError(kKroErrorBadArgument, context, Refusal::kNoImageRecord);
}

// Defaults x1 = y1 = 0 to the last column and row, writes them back and checks the rectangle.
Rect FileRect(int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1, int32_t width, int32_t height,
              LibraryContext* context) {
    if (x0 == nullptr || y0 == nullptr || x1 == nullptr || y1 == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    // Each edge defaults on its own: for a file 640 wide, x1 = 0 becomes 639 whatever y1 is. So a
    // rectangle of column 0 alone can't be asked for in a wider file.
    if (*x1 == 0) *x1 = width - 1;
    if (*y1 == 0) *y1 = height - 1;
    Rect r{*x0, *y0, *x1, *y1};
    // Past this check the rectangle holds at least one pixel, so its width and height can be
    // divided by. An image without columns or rows is refused here too, as its last index would be
    // -1.
    if (r.x0 < 0 || r.x0 > r.x1 || r.x1 >= width || r.y0 < 0 || r.y0 > r.y1 || r.y1 >= height)
        RaiseError(kKroErrorBadArgument, context);
    return r;
}

// The output's n channels of 8 bits: the file must have them and each pixel must fit its
// stride; the caller's buffer is Width x Height pixels of that layout.
int32_t OutputChannels(const ImageBufferDescriptor& file, const ImageBufferDescriptor& output,
                       LibraryContext* context) {
    // Channels of the file beyond n are dropped, as only the first n are sampled. A colour space
    // without a row gives 0, which passes this test and makes the callers skip the pixel work.
    int32_t n = RegionChannelsOf(file.colorSpace);
    if (n > file.channelCount) RaiseError(kKroErrorBadArgument, context);
    // The output is written at its own size, whatever the rectangle's: its whole image.
    ImagePairRule rule;
    rule.destinationChannels = n;
    rule.size = DestinationSize::Full;
    rule.bits = 8;
    rule.sourceIsLayout = true;
    // The file's layout has no buffers (readers that describe a region, PSD and JPEG, would
    // fail the check of its data): its region is left out.
    ImageBufferDescriptor layout = file;
    layout.regionWidth = layout.regionHeight = 0;
    CheckImagePair(layout, output, rule, context);
    // A pixel stride below n would let each pixel overwrite part of the one before it.
    if (output.fullWidth <= 0 || output.fullHeight <= 0 || output.channel[0].pixelStride < n)
        RaiseError(kKroErrorBadArgument, context);
    return n;
}

// Takes the nearest earlier file pixel for each output pixel, without averaging. Only the size of
// `out` is used, not its position.
void Subsample(FileRows& rows, const Rect& in, const Rect& out, ImageBufferDescriptor* output,
               int32_t n, LibraryContext* context) {
    // 64-bit sizes keep the products j * h and i * w below from overflowing.
    int64_t w = in.x1 - in.x0 + 1, h = in.y1 - in.y0 + 1;
    int64_t ow = out.x1 - out.x0 + 1, oh = out.y1 - out.y0 + 1;
    const ImageChannel& channel = output->channel[0];
    ProgressPhase progress{};
    BeginProgress(&progress, int32_t(oh), context);
    for (int64_t j = 0; j < oh; ++j) {
        // Steps of w / ow columns and h / oh rows, each position truncated when used.
        auto y = int32_t(in.y0 + j * h / oh);
        // For 100 rows into 30, row 1 reads 100 / 30 = 3 and row 29 reads 96, so the last row of
        // the rectangle is never passed. For 2 rows into 4 the offsets are 0, 0, 1, 1: rows
        // repeat.
        uint8_t* target = channel.data + j * channel.lineStride;
        for (int64_t i = 0; i < ow && n > 0; ++i)
            rows.Pixel(y, int32_t(in.x0 + i * w / ow), n, target + i * channel.pixelStride);
        StepProgress(context);
    }
    EndProgress(&progress, context);
}

// Scales the rectangle to the output's full size. The filter is created, asked for its geometry
// and prepared for the whole region before the first block is applied; each block then goes from
// the file through regionBuffer and the filter into `produced`, and from there to the output.
void Resample(kroobject* library, FileRows& rows, const Rect& in, ImageBufferDescriptor* output,
              int32_t n, LibraryContext* context) {
    const ImageBufferDescriptor& file = rows.Layout();
    int32_t w = in.x1 - in.x0 + 1, h = in.y1 - in.y0 + 1;
    // A region of one column or row scales by output size over region size.
    float xScale =
        w > 1 ? float(output->fullWidth - 1) / float(w - 1) : float(output->fullWidth) / float(w);
    // The scale compares the distances between first and last pixel: 101 rows into 201 give 200 /
    // 100 = 2. With a single row that divisor would be zero.
    float yScale =
        h > 1 ? float(output->fullHeight - 1) / float(h - 1) : float(output->fullHeight) / float(h);
    const float xResolution = StatedResolutionOr72(file.xResolution);
    const float yResolution = StatedResolutionOr72(file.yResolution);
    // The filter gets its scale as source resolutions followed by target ones, so their ratio is
    // what matters: 72 with a scale of 2 asks for 144.
    float resolutions[4] = {xResolution, yResolution, xScale * xResolution, yScale * yResolution};
    FilterHandle filter;
    CreateObjectKeys(10, library, kFilterTypeId, &filter.object, kFilterTypeKey, kKroFilterResample,
                     kFilterSampleTypeKey, 1, kFilterSampleResolutionsKey, 4, resolutions);
    if (filter.object.typeId == 0) RaiseError(kKroErrorUnspecified, context);

    // This block size is for the reduced 8-bit rows and need not match the row reader's own, which
    // loads whatever row is asked for.
    int32_t blockRows = BlockRows(n, w, h);
    ImageBufferDescriptor region{};
    region.fullWidth = region.regionWidth = w;
    region.fullHeight = h;
    region.channelCount = n;
    // Rows are packed without gaps: n bytes to a pixel and n * w to a line. The data pointer is
    // filled in for each block.
    region.channel[0] = {nullptr, nullptr, 8, n, n * w};
    for (int32_t c = 0; c < n; ++c)
        region.channelOffset[c] = c;
    region.xResolution = xResolution;
    region.yResolution = yResolution;
    region.subtractive = file.subtractive;
    region.colorSpace = file.colorSpace;
    std::vector<uint8_t> regionBuffer(size_t(n) * size_t(w) * size_t(blockRows));

    // Mapping the whole region gives `shape`, the size of the complete result; the second mapping
    // below gives only what one block yields.
    ImageBufferDescriptor whole = region, shape{};
    whole.regionHeight = h;
    FilterBufferPair wholePair{&whole, &shape, 0, 0};
    if (MapFilterGeometry(&filter.object, &wholePair, kMapForward) != 0)
        RaiseError(kKroErrorUnspecified, context);
    PrepareFilterOrRaise(&filter.object, &whole, context);
    ImageBufferDescriptor blockShape = region, mapped{};
    blockShape.regionHeight = blockRows;
    FilterBufferPair blockPair{&blockShape, &mapped, 0, 0};
    if (MapFilterGeometry(&filter.object, &blockPair, kMapForward) != 0)
        RaiseError(kKroErrorUnspecified, context);
    // The filter writes into a block buffer of its own; rows are placed where it says they
    // belong and only what fits the caller's buffer is copied.
    int32_t capacity = std::max(mapped.regionHeight, 1) + 1;
    // A line must hold n bytes for each column of the complete result, because the copy below
    // reads that far even if the mapped stride is smaller.
    int64_t stride = std::max<int64_t>(mapped.channel[0].lineStride, int64_t(shape.fullWidth) * n);
    std::vector<uint8_t> produced(size_t(capacity) * size_t(stride));
    const ImageChannel& out = output->channel[0];
    // The narrower of the two widths, so the copy neither reads past a produced row nor writes
    // past an output row.
    int32_t columns = std::min(shape.fullWidth, output->fullWidth);

    ProgressPhase progress{};
    BeginProgress(&progress, h / blockRows + 1, context);
    auto apply = [&](int32_t start, int32_t count) {
        ImageBufferDescriptor source = region;
        // Counted from the top of the rectangle, not of the file, to match the geometry the filter
        // was prepared with.
        source.regionY = start;
        source.regionHeight = count;
        source.channel[0].data = regionBuffer.data();
        // A fresh copy for every block, since the filter reports in it which rows it produced.
        ImageBufferDescriptor target = mapped;
        target.channel[0].data = produced.data();
        target.channel[0].lineStride = int32_t(stride);
        // Goes in as the room available and comes back as the number of rows written; the loop
        // below limits it to the capacity again before it is used.
        target.regionHeight = capacity;
        if (ApplyFilter(&filter.object, &source, &target) != 0)
            RaiseError(kKroErrorUnspecified, context);
        for (int32_t r = 0; r < std::clamp(target.regionHeight, 0, capacity); ++r) {
            int64_t y = int64_t(target.regionY) + r;
            if (y < 0 || y >= output->fullHeight) continue;
            const uint8_t* from = produced.data() + int64_t(r) * stride;
            uint8_t* to = out.data + y * out.lineStride;
            // Copied pixel by pixel because the output's pixel stride may be larger than n; the
            // bytes between pixels stay as they were.
            for (int32_t x = 0; x < columns; ++x)
                std::memcpy(to + int64_t(x) * out.pixelStride, from + int64_t(x) * n, size_t(n));
        }
    };
    for (int32_t start = 0; start < h; start += blockRows) {
        // The last block may be shorter: 25 rows in blocks of 10 are applied as 10, 10 and 5.
        int32_t count = std::min(blockRows, h - start);
        for (int32_t r = 0; r < count; ++r)
            rows.Reduce(in.y0 + start + r, in.x0, w, n, regionBuffer.data() + int64_t(r) * n * w,
                        n);
        apply(start, count);
        StepProgress(context);
    }
    EndProgress(&progress, context);
    ReleaseFilter(&filter.object);
}

} // namespace

// This number sizes each output pixel, so a space added here must have its channels first in the
// file's pixel. A result of 0 isn't an error: the readers then leave the buffer's pixels alone.
int32_t RegionChannelsOf(uint32_t colorSpace) {
    namespace cs = color_space;
    switch (colorSpace) {
    case cs::kBW:
    case cs::kGray:
    case cs::kDensGray:
        return 1;
    case cs::kRGB:
    case cs::kRGBGray:
    case cs::kCMY:
    case 0xc08003:
    case cs::kXYZ:
    case cs::kXYy:
    case cs::kLab:
    case cs::kLch:
    case cs::kLuv:
    case cs::kLabPercent:
    case cs::kLabHNU:
    case cs::kSRGB:
        return 3;
    case cs::kCMYK:
        return 4;
    case cs::kHexaChrome:
        return 6;
    default:
        return 0;
    }
}

namespace {

// The common start: the output checked, the file open, its rectangle checked and defaulted,
// the output's channel count; `work` reads with them. The output always comes back interleaved
// from its first pixel.
template <class Work>
void ReadRegion(kroobject* library, const char* fileName, int32_t* x0, int32_t* y0, int32_t* x1,
                int32_t* y1, ImageBufferDescriptor* output, Work&& work) {
    LibraryContext* context = library->context;
    RequireOutput(output, context);
    // Local to this call, so the file stays open while `work` runs and is closed by the destructor
    // afterwards.
    FileRows rows(context);
    rows.Open(fileName);
    const ImageBufferDescriptor& file = rows.Layout();
    // Needs the open file, as its size supplies the default edges. They are written back before
    // the output's layout is checked, so a later refusal still leaves them filled in.
    Rect in = FileRect(x0, y0, x1, y1, file.fullWidth, file.fullHeight, context);
    int32_t n = OutputChannels(file, *output, context);
    work(rows, in, n, context);
}

} // namespace

void ReadImageFileRegion(kroobject* library, const char* fileName, int32_t* x0, int32_t* y0,
                         int32_t* x1, int32_t* y1, ImageBufferDescriptor* output, int32_t mode) {
    ReadRegion(library, fileName, x0, y0, x1, y1, output,
               [&](FileRows& rows, const Rect& in, int32_t n, LibraryContext* context) {
                   // Changed only after all checks of the common start, so a call refused there
                   // leaves these fields as they were.
                   output->regionX = output->regionY = 0;
                   output->planar = 0;
                   if (n == 0) return;
                   if (mode == 1) {
                       // Covers the whole output; its size was found positive earlier, so neither
                       // count can be zero.
                       Rect whole{0, 0, output->fullWidth - 1, output->fullHeight - 1};
                       Subsample(rows, in, whole, output, n, context);
                   } else {
                       Resample(library, rows, in, output, n, context);
                   }
               });
}

void ReadImageFileRegionSubsampled(kroobject* library, const char* fileName, int32_t* x0,
                                   int32_t* y0, int32_t* x1, int32_t* y1,
                                   ImageBufferDescriptor* output, int32_t* ox0, int32_t* oy0,
                                   int32_t* ox1, int32_t* oy1) {
    ReadRegion(library, fileName, x0, y0, x1, y1, output,
               [&](FileRows& rows, const Rect& in, int32_t n, LibraryContext* context) {
                   // The output rectangle only sets the counts; they must fit the buffer.
                   Rect out =
                       FileRect(ox0, oy0, ox1, oy1, output->fullWidth, output->fullHeight, context);
                   // The output rectangle is checked first, even when there are no channels to
                   // copy. Columns 10 to 19 ask for ten columns, which land in columns 0 to 9 of
                   // the buffer.
                   output->regionX = output->regionY = 0;
                   output->planar = 0;
                   if (n > 0) Subsample(rows, in, out, output, n, context);
               });
}

} // namespace kro
