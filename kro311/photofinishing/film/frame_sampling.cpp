// Frame sampling: where the 31 x 16 points lie, their box means and the density curve.
#include "kro311/photofinishing/film/frame_sampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_pair.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/transform/formulas/tone_functions.h"

namespace kro {

namespace {

// Samples are loaded as one or two bytes, so a record wider than this has no loader.
constexpr int32_t kMaxSampleBits = 16;

// The parameters of one channel's value-to-density conversion. As CurveOfChannel builds it, at
// least one of gain and gamma is 1.
struct DensityCurve {
    double dmin;
    double dmax;
    double gain;
    double gamma;
};

// The channel has a single gradation number. The flag decides whether it becomes the exponent or
// the factor, and the other one stays at a neutral 1.
DensityCurve CurveOfChannel(const NegativeCorrection& sampling, int32_t c) {
    const bool gamma = (sampling.flags & kGradationIsGamma) != 0;
    return {sampling.presetDensityMin[c], sampling.presetDensityMax[c],
            gamma ? 1.0 : sampling.gradation[c], gamma ? sampling.gradation[c] : 1.0};
}

// Where channel c's samples lie: its record, and the byte offset of its sample in a pixel.
struct ChannelSamples {
    // Points into the caller's descriptor, which must outlive this value.
    const ImageChannel* record;
    int64_t offset;
};

int32_t SampleBytesOf(int32_t bits) {
    return bits > 8 ? 2 : 1;
}

// A single-channel image takes record 0 and ignores channelOffset. Planar channels have their own
// record, while interleaved ones share record 0 and differ by offset alone.
ChannelSamples SamplesOfChannel(const ImageBufferDescriptor& image, int32_t c, int32_t channels) {
    if (channels == 1) return {&image.channel[0], 0};
    if (image.planar != 0) return {&image.channel[c], 0};
    int64_t offset = image.channelOffset[c];
    // Clearing the lowest bit puts a two-byte sample on an even byte, so offset 5 becomes 4. With
    // the even strides that ChannelIsReadable demands, samples then stay an even distance from the
    // data pointer.
    if (image.channel[0].bits > 8) offset &= ~int64_t{1};
    return {&image.channel[0], offset};
}

// A NaN gain or gamma fails the comparison with 0, and the isfinite tests stop infinities. The
// order of dmin and dmax is not tested.
bool CurveIsUsable(const DensityCurve& curve) {
    return curve.gain > 0 && curve.gamma > 0 && std::isfinite(curve.gain) &&
           std::isfinite(curve.gamma) && std::isfinite(curve.dmin) && std::isfinite(curve.dmax);
}

// Every line's samples inside its line stride, each sample inside its pixel.
bool ChannelIsReadable(const ImageBufferDescriptor& image, const ChannelSamples& samples) {
    const ImageChannel& record = *samples.record;
    // The bit count has to be in range before SampleBytesOf and the scale in SampleChannel may
    // rely on it.
    if (record.data == nullptr || record.bits < 1 || record.bits > kMaxSampleBits) return false;
    if (record.bits != image.channel[0].bits) return false; // one scale for every channel
    const int64_t bytes = SampleBytesOf(record.bits);
    const int64_t pixel = record.pixelStride, line = record.lineStride;
    // This also refuses zero and negative strides, so lines stored bottom-up are not accepted.
    if (pixel < bytes || line < bytes) return false;
    if (bytes == 2 && (pixel % 2 != 0 || line % 2 != 0)) return false;
    if (samples.offset < 0 || samples.offset + bytes > pixel) return false;
    // The last pixel needs room up to the end of its own sample, not a full stride. For 33 pixels
    // of stride 3 at offset 2 with 8 bits, 32 * 3 + 2 + 1 = 99 bytes must fit in the line.
    return (int64_t{image.fullWidth} - 1) * pixel + samples.offset + bytes <= line;
}

int16_t StoredDensity(double value, const DensityCurve& curve) {
    // The narrowing to float affects the stored number: 0.7 becomes 0.69999999 as a float and
    // truncates to 699, where a double would give 700.
    const auto density = static_cast<float>(
        DensityFromValue(value, curve.dmin, curve.dmax, curve.gain, curve.gamma));
    const double scaled = std::trunc(static_cast<double>(density) * 1000.0);
    // A curve steep enough to overflow gives infinities; they are held at the 16-bit ends.
    if (std::isnan(scaled)) return 0;
    // The clamp must come before the cast, because converting a double outside the 16-bit range is
    // undefined. NaN would pass through the clamp, so it is handled first.
    return static_cast<int16_t>(std::clamp(scaled, double{INT16_MIN}, double{INT16_MAX}));
}

template <class Sample> uint32_t LoadSample(const uint8_t* at) {
    Sample value;
    // Copying the bytes avoids an unaligned or wrongly typed read through a cast pointer; the
    // sample is taken in the machine's byte order.
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Sample is the type of one sample; strides in bytes.
template <class Sample>
uint32_t BoxMean(const uint8_t* centre, int64_t pixelStride, int64_t lineStride, int32_t width,
                 int32_t height) {
    // For a 3 x 3 box the corner is one pixel left and one line up. An even size reaches further
    // back than forward: width 4 covers two pixels before the centre and one after. The caller
    // must keep the whole box inside the image.
    const uint8_t* corner = centre - (width / 2) * pixelStride - (height / 2) * lineStride;
    uint64_t sum = 0;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            sum += LoadSample<Sample>(corner + y * lineStride + x * pixelStride);
    // Width and height must be positive, or this divides by zero. Eight samples of 10 and one of
    // 18 give 98 / 9 = 10.
    return static_cast<uint32_t>(sum / (uint64_t(width) * uint64_t(height)));
}

// Does no checks of its own: the strides, offset and frame size must have passed
// RequireSamplableFrame, and out must hold 496 values.
void SampleChannel(const ImageBufferDescriptor& image, const ChannelSamples& samples,
                   const DensityCurve& curve, int16_t* out) {
    const ImageChannel& record = *samples.record;
    const bool wide = record.bits > 8;
    // Brings each bit depth to 0 .. 255, so one curve serves them all: the factor is 1 for 8 bits
    // and 255 / 4095 for 12.
    const double scale = 255.0 / (std::ldexp(1.0, record.bits) - 1);
    const int64_t width = image.fullWidth, height = image.fullHeight;
    for (int32_t i = 1; i <= kFrameColumns; ++i) {
        // Dividing by 32 for 31 columns keeps the points off both edges. At width 33 they run from
        // 1 to 31 * 33 / 32 = 31, so the last box ends at pixel 32.
        const int64_t x = i * width / (kFrameColumns + 1);
        for (int32_t j = 1; j <= kFrameRows; ++j) {
            const int64_t y = j * height / (kFrameRows + 1);
            const uint8_t* at =
                record.data + y * record.lineStride + x * record.pixelStride + samples.offset;
            uint32_t value = 0;
            // Points closer than three pixels to the left or top edge take their single sample
            // instead of a mean. In a frame of at least 96 x 51 pixels the first point is already
            // at 3, so every point gets its box.
            if (x >= kSampleBox && y >= kSampleBox)
                value = wide ? BoxMean16(at, record.pixelStride, record.lineStride, kSampleBox,
                                         kSampleBox)
                             : BoxMean8(at, record.pixelStride, record.lineStride, kSampleBox,
                                        kSampleBox);
            else
                value = wide ? LoadSample<uint16_t>(at) : LoadSample<uint8_t>(at);
            // Output runs down each column: i = 2, j = 3 goes to element 16 + 2 = 18.
            out[kFrameRows * (i - 1) + (j - 1)] = StoredDensity(value * scale, curve);
        }
    }
}

} // namespace

bool IsThreeChannelFrame(const ImageBufferDescriptor& image) {
    return image.colorSpace == color_space::kRGB;
}

void RequireSamplableFrame(const NegativeCorrection& sampling, const ImageBufferDescriptor& image,
                           LibraryContext* context) {
    // The sampling reads the whole frame, whatever region the record names: the frame is the
    // record the check holds.
    ImageBufferDescriptor frame = image;
    frame.regionX = frame.regionY = 0;
    frame.regionWidth = frame.fullWidth;
    frame.regionHeight = frame.fullHeight;
    // The check sees the copy, so the caller's region fields stay as they were.
    CheckImageSide(frame, context);
    const bool known =
        image.colorSpace == color_space::kRGB || image.colorSpace == color_space::kGray;
    // An unknown colour space also counts as one channel here, but the known test below refuses
    // it.
    const int32_t channels = IsThreeChannelFrame(image) ? 3 : 1;
    // An image may carry more channels than are sampled, up to kImageMaxChannels; the extra ones
    // are neither checked nor read.
    if (!known || image.fullWidth < kMinFrameWidth || image.fullHeight < kMinFrameHeight ||
        image.channelCount < channels || image.channelCount > kImageMaxChannels)
        RaiseError(kKroErrorBadArgument, context);
    for (int32_t c = 0; c < channels; ++c)
        if (!CurveIsUsable(CurveOfChannel(sampling, c)) ||
            !ChannelIsReadable(image, SamplesOfChannel(image, c, channels)))
            RaiseError(kKroErrorBadArgument, context, Refusal::kImageChannelUnreadable);
}

void SampleFrameDensities(const NegativeCorrection& sampling, const ImageBufferDescriptor& image,
                          int16_t* out1, int16_t* out2, int16_t* out3, LibraryContext* context) {
    // The order matters: the frame, then the needed output pointers, are checked before the first
    // channel writes its values.
    RequireSamplableFrame(sampling, image, context);
    const int32_t channels = IsThreeChannelFrame(image) ? 3 : 1;
    int16_t* outputs[3] = {out1, out2, out3};
    for (int32_t c = 0; c < channels; ++c)
        if (outputs[c] == nullptr) RaiseError(kKroErrorBadArgument, context);
    // A channel's 496 boxes read less than one band of the image operations' rows: a cancel
    // poll and a progress step a channel.
    ProgressPhase phase{};
    BeginProgress(&phase, channels, context);
    for (int32_t c = 0; c < channels; ++c) {
        SampleChannel(image, SamplesOfChannel(image, c, channels), CurveOfChannel(sampling, c),
                      outputs[c]);
        StepProgress(context);
    }
    EndProgress(&phase, context);
}

uint32_t BoxMean8(const uint8_t* centre, int64_t pixelStride, int64_t lineStride, int32_t width,
                  int32_t height) {
    return BoxMean<uint8_t>(centre, pixelStride, lineStride, width, height);
}

// Strides and the centre address stay in bytes for 16-bit samples too; they are not counted in
// samples.
uint32_t BoxMean16(const uint8_t* centre, int64_t pixelStride, int64_t lineStride, int32_t width,
                   int32_t height) {
    return BoxMean<uint16_t>(centre, pixelStride, lineStride, width, height);
}

int32_t ComputeSampleMean(const int16_t* values, int32_t n) {
    if (n < 1) return 0;
    // A 32-bit sum could overflow from about 65,536 values at the end of the 16-bit range.
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += values[i];
    // The mean of 16-bit values fits the result type. A sum of -3 over 2 values gives -1, not -2.
    return static_cast<int32_t>(sum / n);
}

} // namespace kro
