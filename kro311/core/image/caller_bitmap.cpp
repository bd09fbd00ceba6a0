// The bridge between an image buffer descriptor and a host's packed pixel buffer (CallerBitmap).
#include "kro311/core/image/caller_bitmap.h"

#include <cstring>
#include <limits>
#include <span>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/image/image_pair.h"
#include "kro311/core/runtime/byte_order.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/memory.h"

namespace kro {
namespace {

// How the samples of a pixel sit in the caller's bytes.
enum class Packing { Bytes, Word555, Word565, Word1010, Samples16, Samples32, Bits1 };

// One layout code and the shape of its pixels. Import finds an entry by code, export by depth and
// pixel size. For the 565 layout bits is 5, although its middle sample has 6.
struct BitmapLayout {
    uint32_t code;
    int32_t bytesPerPixel;
    int32_t bits;
    Packing packing;
};

// Export takes the first entry that fits, so order matters here: depth 5 is written as 0x0500
// because it stands before 0x0600. Import matches by code, and the codes are unique.
constexpr BitmapLayout kLayouts[] = {
    {0x0500, 2, 5, Packing::Word555},    {0x0600, 2, 5, Packing::Word565},
    {0x0800, 4, 8, Packing::Bytes},      {0x0a00, 4, 10, Packing::Word1010},
    {0x0b00, 1, 1, Packing::Bits1},      {0x2000, 2, 8, Packing::Bytes},
    {0x2100, 3, 8, Packing::Bytes},      {0x2200, 5, 8, Packing::Bytes},
    {0x2300, 6, 8, Packing::Bytes},      {0x2400, 7, 8, Packing::Bytes},
    {0x2500, 8, 8, Packing::Bytes},      {0x2600, 4, 16, Packing::Samples16},
    {0x2700, 4, 32, Packing::Samples32}, {0x2800, 1, 8, Packing::Bytes},
    {0x2900, 6, 16, Packing::Samples16}, {0x2a00, 8, 16, Packing::Samples16},
};

struct ColorModel {
    uint32_t model;
    uint32_t colorSpace;
    int32_t channels;
    int32_t subtractive;
};

// Several models share a colour space, such as 3, 4 and 6 for XYZ, so this table can't be read
// backwards; ExportModel makes its own choice.
constexpr ColorModel kModels[] = {
    {1, color_space::kRGB, 3, 0},         {2, color_space::kCMYK, 4, 1},
    {3, color_space::kXYZ, 3, 0},         {4, color_space::kXYZ, 3, 0},
    {6, color_space::kXYZ, 3, 0},         {5, color_space::kXYy, 3, 0},
    {7, color_space::kLabPercent, 3, 0},  {8, color_space::kLabPercent, 3, 0},
    {10, color_space::kGray, 1, 0},       {12, color_space::kBW, 1, 1},
    {18, color_space::kHexaChrome, 6, 1},
};

// Null means the model is not listed. Import treats that as an image of which just the size is
// known, not as an error.
const ColorModel* FindModel(uint32_t formatCode) {
    for (const ColorModel& model : kModels)
        if (model.model == (formatCode & kBitmapModelMask)) return &model;
    return nullptr;
}

// The layout combined with the order flags of one format code. Offsets count samples, not bytes,
// and skip is 0 or 1.
struct PixelFormat {
    BitmapLayout layout;
    int32_t samplesPerPixel;
    int32_t skip;
    bool reversed;

    // With four samples and skip 1, channels 0, 1, 2 sit at 1, 2, 3; reversed they sit at 2, 1, 0,
    // and the unused sample moves to the end.
    int32_t Offset(int32_t channel) const {
        return reversed ? samplesPerPixel - skip - 1 - channel : skip + channel;
    }
    int64_t RowBytes(int64_t width) const {
        // One-bit rows round up to whole bytes: 10 pixels take 2.
        if (layout.packing == Packing::Bits1) return (width + 7) / 8;
        return width * layout.bytesPerPixel;
    }
};

PixelFormat FormatOf(const CallerBitmap& bitmap) {
    PixelFormat format{{0, bitmap.pixelSize, 8, Packing::Bytes}, 0, 0, false};
    for (const BitmapLayout& layout : kLayouts)
        if (layout.code == (bitmap.formatCode & kBitmapLayoutMask)) format.layout = layout;
    switch (format.layout.packing) {
    case Packing::Word565:
        format.samplesPerPixel = 3;
        break;
    case Packing::Bits1:
        format.samplesPerPixel = 1;
        break;
    default:
        // Integer division drops the unused bits: 16 / 5 and 32 / 10 both give 3 samples. One-bit
        // pixels need their own case, since the formula would give 8 samples for the byte that
        // holds eight pixels.
        format.samplesPerPixel = format.layout.bytesPerPixel * 8 / format.layout.bits;
        break;
    }
    // The skip comes from its flag or from one complete format code, which is compared whole and
    // not masked.
    format.skip =
        (bitmap.formatCode & kBitmapSkipFirstByte) != 0 || bitmap.formatCode == kBitmapCodeWithSkip;
    format.reversed = (bitmap.formatCode & kBitmapReversedOrder) != 0;
    return format;
}

void CheckBitmap(const CallerBitmap& bitmap, LibraryContext* context) {
    if (bitmap.width < 0 || bitmap.height < 0 || bitmap.lineStride < 0)
        RaiseError(kKroErrorBadArgument, context, Refusal::kBitmapNegativeSize);
}

void CheckPixels(const CallerBitmap& bitmap, const PixelFormat& format, int32_t channels,
                 LibraryContext* context) {
    // The channels and the skipped sample must fit in the pixel: RGB with a skip needs four
    // samples, and CMYK in a three-byte layout is refused. FindModel has supplied the channel
    // count by now.
    if (format.layout.bytesPerPixel < 1 || format.skip + channels > format.samplesPerPixel)
        RaiseError(kKroErrorBadArgument, context, Refusal::kBitmapFormatTooNarrow);
    // An empty bitmap may come without a buffer, and its line stride is not looked at.
    if (bitmap.width == 0 || bitmap.height == 0) return;
    if (bitmap.image == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kBitmapNoBuffer);
    if (format.RowBytes(bitmap.width) > bitmap.lineStride)
        RaiseError(kKroErrorBadArgument, context, Refusal::kBitmapRowPastLineStride);
}

// One line of caller pixels into 8-bit samples, samplesPerPixel bytes per pixel in the order
// the samples have in the caller's pixel.
void UnpackLine(const PixelFormat& format, const uint8_t* from, uint8_t* to, int64_t width) {
    int32_t n = format.samplesPerPixel;
    for (int64_t x = 0; x < width; ++x) {
        if (format.layout.packing == Packing::Bits1) {
            // The leftmost pixel is the highest bit of its byte. A set bit becomes 255, a clear
            // one 0.
            to[x] = (from[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
            continue;
        }
        const uint8_t* in = from + x * format.layout.bytesPerPixel;
        uint8_t* out = to + x * n;
        uint32_t w;
        switch (format.layout.packing) {
        case Packing::Word555:
            w = LoadLittle16(in);
            // Each 5-bit sample moves to the top of its byte and the low bits stay 0, so the
            // largest value, 31, becomes 248 and not 255.
            out[0] = uint8_t((w >> 7) & 0xf8);
            out[1] = uint8_t((w >> 2) & 0xf8);
            out[2] = uint8_t((w << 3) & 0xff);
            break;
        case Packing::Word565:
            w = LoadLittle16(in);
            out[0] = uint8_t((w >> 8) & 0xf8);
            out[1] = uint8_t((w >> 3) & 0xfc);
            out[2] = uint8_t((w << 3) & 0xff);
            break;
        case Packing::Word1010:
            w = LoadLittle32(in);
            // Keeps the upper 8 of the 10 bits of each sample; the cast drops whatever lies above
            // them.
            out[0] = uint8_t(w >> 22);
            out[1] = uint8_t(w >> 12);
            out[2] = uint8_t(w >> 2);
            break;
        case Packing::Samples16:
            for (int32_t k = 0; k < n; ++k)
                out[k] = in[2 * k + 1];
            break;
        case Packing::Samples32:
            for (int32_t k = 0; k < n; ++k)
                out[k] = in[4 * k + 3];
            break;
        case Packing::Bytes:
        case Packing::Bits1:
            std::memcpy(out, in, size_t(n));
            break;
        }
    }
}

// Repeats the top two bits at the bottom so the range is filled: 255 becomes 1023 and 128 becomes
// 514, where a plain shift would stop at 1020.
uint32_t Expand8To10(uint32_t v) {
    return (v << 2) | (v >> 6);
}

// One line of 8-bit samples (pixelStride bytes apart) packed into the caller's pixels; the
// samples at the toggled offsets get their top bit flipped on the way.
void PackLine(const PixelFormat& format, const uint8_t* from, int64_t pixelStride, uint8_t* to,
              int64_t width, std::span<const int32_t> toggled) {
    int32_t n = format.samplesPerPixel;
    for (int64_t x = 0; x < width; ++x) {
        const uint8_t* in = from + x * pixelStride;
        if (format.layout.packing == Packing::Bits1) {
            uint8_t mask = uint8_t(0x80u >> (x & 7));
            uint8_t& byte = to[x >> 3];
            // Changes just this pixel's bit, so the bits after the last pixel of a row keep what
            // the caller had there.
            byte = in[0] != 0 ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
            continue;
        }
        uint8_t* out = to + x * format.layout.bytesPerPixel;
        if (format.layout.packing == Packing::Bytes) {
            // Copies the whole pixel, the skipped sample included, in the order it already has;
            // the lines must therefore hold the samples in the caller's order.
            std::memcpy(out, in, size_t(n));
            for (int32_t offset : toggled)
                out[offset] ^= 0x80;
            continue;
        }
        uint8_t s[4]; // the packed layouts hold at most four samples
        std::memcpy(s, in, size_t(n));
        // The flip comes before widening, while the samples are still 8 bits: 0x80 becomes 0 and
        // is stored as 0 at any depth. The copy in s leaves the source line untouched.
        for (int32_t offset : toggled)
            s[offset] ^= 0x80;
        switch (format.layout.packing) {
        case Packing::Word555:
            // Red 255 with the others 0 gives 31 << 10, or 0x7c00. The low three bits of each
            // sample are lost.
            StoreLittle16(out, uint32_t(s[0] >> 3) << 10 | uint32_t(s[1] >> 3) << 5 | s[2] >> 3);
            break;
        case Packing::Word565:
            StoreLittle16(out, uint32_t(s[0] >> 3) << 11 | uint32_t(s[1] >> 2) << 5 | s[2] >> 3);
            break;
        case Packing::Word1010:
            StoreLittle32(out,
                          Expand8To10(s[0]) << 20 | Expand8To10(s[1]) << 10 | Expand8To10(s[2]));
            break;
        case Packing::Samples16:
            for (int32_t k = 0; k < n; ++k)
                StoreLittle16(out + 2 * k, uint32_t(s[k]) * 0x101u);
            break;
        case Packing::Samples32:
            for (int32_t k = 0; k < n; ++k)
                StoreLittle32(out + 4 * k, uint32_t(s[k]) * 0x1010101u);
            break;
        case Packing::Bytes:
        case Packing::Bits1:
            break;
        }
    }
}

// Flips the highest bit of the samples at the given byte offsets, which moves them between signed
// and offset coding; a second call undoes the first. Depths of 1 to 16 fit: up to 8 bits one byte
// is changed, above that two.
void ToggleTopBits(uint8_t* base, int64_t lineStride, int64_t pixelStride, int64_t width,
                   int64_t height, int32_t bits, std::span<const int32_t> offsets) {
    uint32_t mask = uint32_t{1} << (bits - 1);
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
            for (int32_t offset : offsets) {
                uint8_t* at = base + y * lineStride + x * pixelStride + offset;
                if (bits <= 8) {
                    *at ^= uint8_t(mask);
                } else {
                    uint16_t v;
                    // The copy through v avoids an unaligned 16-bit access. The value is in the
                    // machine's own byte order.
                    std::memcpy(&v, at, 2);
                    v ^= uint16_t(mask);
                    std::memcpy(at, &v, 2);
                }
            }
}

// Describes the caller's own memory. The null block marks it as not owned, so ReleaseLineBuffer
// leaves it alone.
ImageChannel CallerChannel(const CallerBitmap& bitmap, const PixelFormat& format) {
    return {nullptr, bitmap.image, format.layout.bits, format.layout.bytesPerPixel,
            bitmap.lineStride};
}

void CheckProcessedLines(const ImageChannel& processed, int64_t samples, const CallerBitmap& bitmap,
                         LibraryContext* context) {
    if (bitmap.width == 0 || bitmap.height == 0) return;
    // The last pixel needs its samples but not its full stride: 10 pixels of 3 samples at stride 4
    // need 9 * 4 + 3 = 39 bytes. The sum is 64-bit so that wide bitmaps can't overflow it.
    int64_t extent = (int64_t{bitmap.width} - 1) * processed.pixelStride + samples;
    if (processed.data == nullptr || processed.bits != 8 || processed.pixelStride < samples ||
        extent > processed.lineStride)
        RaiseError(kKroErrorBadArgument, context, Refusal::kBitmapProcessedLines);
}

// Frees a line buffer made by an earlier import. The block is unlocked before it is freed; a
// record without a block has nothing to release.
void ReleaseLineBuffer(const ImageChannel& record, LibraryContext* context) {
    if (record.block == nullptr) return;
    UnlockMemory(record.block, context);
    FreeMemory(record.block, context);
}

// Prepares channel 0 for reading the bitmap. Plain 8-bit pixels are used in place; LabPercent and
// other depths get line buffers, so the host's pixels are not altered.
void ImportForInput(ImageBufferDescriptor* image, const CallerBitmap& bitmap,
                    const PixelFormat& format, int32_t mode, LibraryContext* context) {
    bool labPercent = image->colorSpace == color_space::kLabPercent;
    int32_t bits = format.layout.bits;
    if (bits == 8 && !labPercent) {
        image->channel[0] = CallerChannel(bitmap, format);
        return;
    }
    // An 8-bit copy keeps the caller's pixel size, other depths take one byte per sample. In both
    // cases the channel offsets, counted in samples, are right as byte offsets into the new lines.
    int32_t pixelStride = bits == 8 ? format.layout.bytesPerPixel : format.samplesPerPixel;
    int64_t lineStride = int64_t{pixelStride} * bitmap.width;
    // Must come before the stride is narrowed to 32 bits for the channel record.
    if (lineStride > std::numeric_limits<int32_t>::max())
        RaiseError(kKroErrorBadArgument, context, Refusal::kBitmapLineTooLong);
    image->channel[0] = {nullptr, nullptr, 8, pixelStride, int32_t(lineStride)};
    AllocLineBuffers(image, context);
    uint8_t* lines = image->channel[0].data;
    // For depths other than 8 the plain input mode allocates the lines but leaves them unfilled;
    // the converting mode fills them.
    for (int64_t y = 0; y < bitmap.height && (bits == 8 || mode == kImportInputConverted); ++y)
        UnpackLine(format, bitmap.image + y * bitmap.lineStride, lines + y * lineStride,
                   bitmap.width);
    // Runs under the same condition as the unpacking, so just filled lines are flipped.
    if (labPercent && (bits == 8 || mode == kImportInputConverted)) {
        const int32_t ab[] = {image->channelOffset[1], image->channelOffset[2]};
        ToggleTopBits(lines, lineStride, pixelStride, bitmap.width, bitmap.height, 8, ab);
    }
}

// Writes processed lines back into the caller's bitmap and then points channel 0 at that bitmap.
// Channel 1 describes it too.
void ImportForOutput(ImageBufferDescriptor* image, const ImageChannel& processed,
                     const CallerBitmap& bitmap, const PixelFormat& format, int32_t mode,
                     LibraryContext* context) {
    bool labPercent = image->colorSpace == color_space::kLabPercent;
    const int32_t ab[] = {image->channelOffset[1], image->channelOffset[2]};
    std::span<const int32_t> toggled =
        labPercent ? std::span<const int32_t>(ab) : std::span<const int32_t>();
    image->channel[1] = CallerChannel(bitmap, format);
    if (format.layout.bits == 8) {
        int32_t bytes = format.layout.bytesPerPixel;
        // When the processing was done in the caller's own pixels there is nothing to copy, and
        // just the a and b samples are flipped in place. With no toggled offsets that call changes
        // nothing.
        if (processed.data != bitmap.image) {
            CheckProcessedLines(processed, bytes, bitmap, context);
            for (int64_t y = 0; y < bitmap.height; ++y)
                PackLine(format, processed.data + y * processed.lineStride, processed.pixelStride,
                         bitmap.image + y * bitmap.lineStride, bitmap.width, toggled);
        } else {
            ToggleTopBits(bitmap.image, bitmap.lineStride, bytes, bitmap.width, bitmap.height, 8,
                          toggled);
        }
    } else if (mode == kImportOutputConverted) {
        CheckProcessedLines(processed, format.samplesPerPixel, bitmap, context);
        for (int64_t y = 0; y < bitmap.height; ++y)
            PackLine(format, processed.data + y * processed.lineStride, processed.pixelStride,
                     bitmap.image + y * bitmap.lineStride, bitmap.width, toggled);
    }
    // The lines are read for the last time above, so the buffer can go now. A check that fails
    // earlier leaves it with the caller's record.
    ReleaseLineBuffer(processed, context);
    image->channel[0] = CallerChannel(bitmap, format);
}

} // namespace

void ImportImageDescriptor(ImageBufferDescriptor* image, const CallerBitmap* bitmap, int32_t mode,
                           LibraryContext* context) {
    if (image == nullptr || bitmap == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kBitmapNoRecord);
    // The range test, and the choice between input and output further down, rely on the numeric
    // order of the modes, with the input ones first.
    if (mode < kImportInput || mode > kImportOutputConverted)
        RaiseError(kKroErrorBadArgument, context, Refusal::kBitmapModeUnknown);
    CheckBitmap(*bitmap, context);
    // Work on a copy; the caller's record changes only when everything has succeeded.
    ImageBufferDescriptor result = *image;
    result.fullWidth = result.regionWidth = bitmap->width;
    result.fullHeight = result.regionHeight = bitmap->height;
    result.regionX = result.regionY = 0;
    const ColorModel* model = FindModel(bitmap->formatCode);
    // With an unlisted model the image takes the new size and region; its colour space, channels
    // and buffers stay as they were.
    if (model == nullptr) {
        *image = result;
        return;
    }
    PixelFormat format = FormatOf(*bitmap);
    CheckPixels(*bitmap, format, model->channels, context);
    result.planar = 0;
    result.xResolution = result.yResolution = 72.0f;
    result.colorSpace = model->colorSpace;
    result.channelCount = model->channels;
    result.subtractive = model->subtractive;
    for (int32_t c = 0; c < kImageMaxChannels; ++c)
        result.channelOffset[c] = c < model->channels ? format.Offset(c) : 0;
    // Output gets channel 0 of the caller's record and not of the copy, because the copy's channel
    // 0 is overwritten while the old one is still needed for its lines and block.
    if (mode <= kImportInputConverted)
        ImportForInput(&result, *bitmap, format, mode, context);
    else
        ImportForOutput(&result, image->channel[0], *bitmap, format, mode, context);
    *image = result;
}

namespace {

// Chooses the model bits for the colour space. For RGB, XYy and Lab, four or more channels add
// 128, as in 129 for 1. Spaces without a case, such as XYZ, keep the model the bitmap had before.
uint32_t ExportModel(const ImageBufferDescriptor& image, uint32_t previousCode) {
    bool extra = image.channelCount >= 4;
    switch (image.colorSpace) {
    case color_space::kRGB:
        return extra ? 129 : 1;
    case color_space::kCMYK:
        return 2;
    case color_space::kXYy:
        return extra ? 133 : 5;
    case color_space::kLab:
    case color_space::kLabPercent:
        return extra ? 136 : 8;
    case color_space::kGray:
        return 10;
    case color_space::kHexaChrome:
        return 18;
    default:
        return previousCode & kBitmapModelMask;
    }
}

// The layout code import reads back as the same depth and pixel size; 0 when there is none.
uint32_t ExportLayout(int32_t bits, int64_t bytesPerPixel) {
    // For these depths the pixel size is not compared and the first entry of that depth wins. At 8
    // or 16 bits it decides: 16 bits in 6 bytes gives 0x2900.
    bool depthAlone = bits == 1 || bits == 5 || bits == 10 || bits == 32;
    for (const BitmapLayout& layout : kLayouts)
        if (layout.bits == bits && (depthAlone || layout.bytesPerPixel == bytesPerPixel))
            return layout.code;
    return 0;
}

// Skip and order flags that make import place the channels where they are.
uint32_t ExportOrderFlags(std::span<const int32_t> sampleOffsets, int64_t samplesPerPixel) {
    if (sampleOffsets.empty()) return 0;
    bool reversed = sampleOffsets.size() >= 2 && sampleOffsets[1] < sampleOffsets[0];
    int64_t skip = reversed ? samplesPerPixel - 1 - sampleOffsets[0] : sampleOffsets[0];
    return (skip == 1 ? kBitmapSkipFirstByte : 0) | (reversed ? kBitmapReversedOrder : 0);
}

} // namespace

void ExportImageDescriptor(ImageBufferDescriptor* image, CallerBitmap* bitmap,
                           LibraryContext* context) {
    if (image == nullptr || bitmap == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kBitmapNoRecord);
    ImageSideRule rule;
    rule.packedPixels = true; // the export names packed layouts by their pixel stride
    CheckImageSide(*image, context, rule);

    int32_t count = image->channelCount;
    const ImageChannel& first = image->channel[0];
    int32_t bits = first.bits;
    int32_t sampleBytes = SampleBytes(bits);
    int64_t width = image->regionWidth;
    int64_t height = image->regionHeight;
    // Planes are merged into one row, which needs the plane's stride once per channel; an
    // interleaved image keeps its stride.
    int64_t lineStride = int64_t{first.lineStride} * (IsPlanar(*image) ? count : 1);
    if (lineStride > std::numeric_limits<int32_t>::max())
        RaiseError(kKroErrorBadArgument, context, Refusal::kBitmapLineTooLong);

    int32_t offsets[kImageMaxChannels] = {};
    int64_t bytesPerPixel;
    if (IsPlanar(*image)) {
        // Compares the sizes of all planes before the first byte is written.
        for (int32_t c = 0; c < count; ++c)
            if (SampleBytes(image->channel[c].bits) != sampleBytes)
                RaiseError(kKroErrorBadArgument, context, Refusal::kBitmapPlanesOfOtherSizes);
        // Planes are merged into the host's buffer, so it must exist and hold height lines of the
        // stride computed above; the stride the host had set is not read.
        if (width > 0 && height > 0 && bitmap->image == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kBitmapNoBuffer);
        bytesPerPixel = int64_t{count} * sampleBytes;
        for (int32_t c = 0; c < count; ++c) {
            offsets[c] = c * sampleBytes;
            ChannelView plane = GetChannelView(*image, c);
            for (int64_t y = 0; y < height; ++y) {
                uint8_t* line = bitmap->image + y * lineStride;
                const uint8_t* from = plane.first + y * plane.lineStride;
                if (bits == 1) {
                    std::memcpy(line, from, size_t((width + 7) / 8));
                    continue;
                }
                for (int64_t x = 0; x < width; ++x)
                    std::memcpy(line + x * bytesPerPixel + offsets[c], from + x * plane.pixelStride,
                                size_t(sampleBytes));
            }
        }
    } else {
        // No copy for interleaved pixels: the bitmap now points at the image's own memory and is
        // valid for as long as that is.
        bitmap->image = first.data;
        bytesPerPixel = first.pixelStride;
        for (int32_t c = 0; c < count; ++c)
            offsets[c] = image->channelOffset[c];
    }

    // Flips a and b at their byte offsets. For an interleaved image this changes the image's own
    // pixels, so a second export of the same image would flip them back.
    if (image->colorSpace == color_space::kLab && count >= 3 && bits > 1 && bits <= 16)
        ToggleTopBits(bitmap->image, lineStride, bytesPerPixel, width, height, bits,
                      std::span<const int32_t>(offsets + 1, 2));

    uint32_t code = ExportModel(*image, bitmap->formatCode) | ExportLayout(bits, bytesPerPixel);
    // Order flags count whole samples, so byte offsets are divided first: 16-bit RGB at 0, 2, 4
    // becomes 0, 1, 2. Packed depths such as 5 and 10 get no flags.
    if (bits % 8 == 0 && sampleBytes > 0) {
        int32_t sampleOffsets[kImageMaxChannels];
        for (int32_t c = 0; c < count; ++c)
            sampleOffsets[c] = offsets[c] / sampleBytes;
        code |= ExportOrderFlags(std::span<const int32_t>(sampleOffsets, size_t(count)),
                                 bytesPerPixel / sampleBytes);
    }
    // Written last, after the checks have passed and the old format code has served ExportModel.
    // The stride fits 32 bits because of the limit tested above.
    bitmap->width = int32_t(width);
    bitmap->height = int32_t(height);
    bitmap->lineStride = int32_t(lineStride);
    bitmap->pixelSize = count * bits;
    bitmap->formatCode = code;
}

} // namespace kro
