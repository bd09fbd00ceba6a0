// The value-to-bin map of a Histogram2 and the counting of image samples into its arrays.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kro311/analysis/histograms/histogram2.h"
#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_bands.h"
#include "kro311/core/image/image_pair.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"

namespace kro {

namespace {

uint32_t ClampHistogramBin(double bin, int32_t bins) {
    if (!(bin > 0.0)) return 0;
    const double top = double(bins - 1);
    return uint32_t(bin < top ? bin : top);
}

// D = dmax - gain log10(1 + x^gamma (10^((dmax - dmin) / gain) - 1)): the darkest sample lands
// in the top bin.
double HistogramDensityBin(const HistogramDensityParameters& d, double x, int32_t bins) {
    const double span = double(d.dmax) - double(d.dmin);
    const double density =
        double(d.dmax) -
        double(d.gain) *
            std::log10(1.0 + std::pow(x, double(d.gamma)) * (std::pow(10.0, span / d.gain) - 1.0));
    return (density - d.dmin) * double(bins - 1) / span;
}

} // namespace

void FillBinMap(const BinMapSettings& s, uint32_t* map) {
    const int32_t n = 1 << s.bits;
    for (int32_t v = 0; v < n; ++v) {
        const uint32_t u =
            s.subtractive && s.mapping != kHistogramCurve ? uint32_t(n - 1 - v) : uint32_t(v);
        switch (s.mapping) {
        case kHistogramDensity:
            map[v] = ClampHistogramBin(
                HistogramDensityBin(s.density, double(u) / double(n - 1), s.bins), s.bins);
            break;
        case kHistogramLogarithmic:
            map[v] = ClampHistogramBin(
                std::log2(double(u) + 1.0) * double(s.bins - 1) / double(s.bits), s.bins);
            break;
        case kHistogramCurve: {
            const uint32_t at = (uint32_t(v) * uint32_t(s.bins)) >> s.bits;
            map[v] = ClampHistogramBin(double(s.curve[at]) * double(s.bins - 1) / 255.0, s.bins);
            break;
        }
        default:
            map[v] = (u * uint32_t(s.bins)) >> s.bits;
            break;
        }
    }
}

namespace {

// What one counting pass needs: the counter rows (one per image channel, the grey channel's
// after them, one counter per sample value) and the sample mask. Samples are counted by value
// and the counts go through the value-to-bin map once at the end, which keeps the map out of
// the per-pixel loop.
struct HistogramCountPass {
    std::vector<uint32_t*> counters; // channels, then the grey channel when counted
    uint32_t maxValue;
    int32_t channels;
    bool grey;
    bool cmyk;
};

// The weighted grey of one pixel: RGB (R + 5G + 2B) / 8; CMYK max - K/2 - min(C, M, Y)/2.
inline uint32_t HistogramGreyOf(const HistogramCountPass& pass, const uint32_t* s) {
    if (pass.cmyk) return pass.maxValue - (s[3] >> 1) - (std::min({s[0], s[1], s[2]}) >> 1);
    return (s[0] + 5 * s[1] + 2 * s[2]) >> 3;
}

template <class Sample> inline uint32_t LoadHistogramSample(const uint8_t* at) {
    Sample value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Every pixel of the region: channel k's sample at line(k, y) + x x stride(k). Interleaved
// images give every channel the first record's line with the channel's offset; planar images
// each plane's own record.
template <class Sample>
void CountHistogramRegion(const HistogramCountPass& pass, const ImageBufferDescriptor& image) {
    const int32_t c = pass.channels;
    const uint8_t* start[kHistogramMaxChannels];
    int64_t line[kHistogramMaxChannels], stride[kHistogramMaxChannels];
    for (int32_t k = 0; k < c; ++k) {
        const ImageChannel& record = image.planar != 0 ? image.channel[k] : image.channel[0];
        int64_t offset = image.planar != 0 ? 0 : image.channelOffset[k];
        int64_t step = record.pixelStride;
        if (image.planar != 0 && step <= 0) step = int64_t(sizeof(Sample));
        int64_t lineStride = record.lineStride;
        start[k] = record.data + offset;
        stride[k] = step;
        line[k] = lineStride;
    }
    uint32_t samples[kHistogramMaxChannels] = {};
    uint32_t* greyCounter = pass.grey ? pass.counters[size_t(c)] : nullptr;
    for (int32_t y = 0; y < image.regionHeight; ++y) {
        const uint8_t* row[kHistogramMaxChannels];
        for (int32_t k = 0; k < c; ++k)
            row[k] = start[k] + int64_t(y) * line[k];
        for (int32_t x = 0; x < image.regionWidth; ++x) {
            for (int32_t k = 0; k < c; ++k) {
                samples[k] =
                    LoadHistogramSample<Sample>(row[k] + int64_t(x) * stride[k]) & pass.maxValue;
                ++pass.counters[size_t(k)][samples[k]];
            }
            if (greyCounter != nullptr) ++greyCounter[HistogramGreyOf(pass, samples)];
        }
    }
}

// The common case, 8-bit interleaved RGB with or without its grey channel, without the generic
// loop's per-channel indirections. Pixels take turns over four banks of counters: neighbouring
// pixels of a photograph often share a value, and two increments of one counter close together
// wait for each other.
template <bool kGrey, class Offsets>
void CountRgb8Rows(const ImageBufferDescriptor& image, Offsets offsets, uint32_t* banks) {
    constexpr size_t kBank = 4 * 256;
    auto count = [offsets](uint32_t* bank, const uint8_t* p) {
        const uint32_t s0 = p[offsets.red()], s1 = p[offsets.green()], s2 = p[offsets.blue()];
        ++bank[s0];
        ++bank[256 + s1];
        ++bank[512 + s2];
        if constexpr (kGrey) ++bank[768 + ((s0 + 5 * s1 + 2 * s2) >> 3)];
    };
    uint32_t* b0 = banks;
    uint32_t* b1 = b0 + kBank;
    uint32_t* b2 = b1 + kBank;
    uint32_t* b3 = b2 + kBank;
    const int64_t step = offsets.step();
    const int32_t w = image.regionWidth;
    for (int32_t y = 0; y < image.regionHeight; ++y) {
        const uint8_t* p = image.channel[0].data + int64_t(y) * image.channel[0].lineStride;
        int32_t x = 0;
        for (; x + 4 <= w; x += 4, p += 4 * step) {
            count(b0, p);
            count(b1, p + step);
            count(b2, p + 2 * step);
            count(b3, p + 3 * step);
        }
        for (; x < w; ++x, p += step)
            count(b0, p);
    }
}

// Packed pixels (R, G, B at 0, 1, 2 of 3 bytes) with constant offsets, any other layout with
// the descriptor's. Held by value: the counters are 32-bit too, and a store to them might
// otherwise be taken to change an offset read through a reference.
struct PackedRgb {
    static constexpr int32_t red() { return 0; }
    static constexpr int32_t green() { return 1; }
    static constexpr int32_t blue() { return 2; }
    static constexpr int64_t step() { return 3; }
};
struct DescribedRgb {
    int32_t r, g, b;
    int64_t pixel;
    int32_t red() const { return r; }
    int32_t green() const { return g; }
    int32_t blue() const { return b; }
    int64_t step() const { return pixel; }
};

template <bool kGrey> void CountRgb8Layout(const ImageBufferDescriptor& image, uint32_t* banks) {
    const DescribedRgb described{image.channelOffset[0], image.channelOffset[1],
                                 image.channelOffset[2], image.channel[0].pixelStride};
    if (described.r == 0 && described.g == 1 && described.b == 2 && described.pixel == 3)
        CountRgb8Rows<kGrey>(image, PackedRgb{}, banks);
    else
        CountRgb8Rows<kGrey>(image, described, banks);
}

void CountHistogramRgb8(const HistogramCountPass& pass, const ImageBufferDescriptor& image) {
    constexpr int32_t kBanks = 4;
    std::vector<uint32_t> banks(kBanks * 4 * 256, 0u);
    if (pass.grey)
        CountRgb8Layout<true>(image, banks.data());
    else
        CountRgb8Layout<false>(image, banks.data());
    for (size_t k = 0; k < pass.counters.size(); ++k)
        for (size_t v = 0; v < 256; ++v) {
            uint32_t sum = 0;
            for (size_t bank = 0; bank < kBanks; ++bank)
                sum += banks[(bank * 4 + k) * 256 + v];
            pass.counters[k][v] += sum;
        }
}

} // namespace

void AccumulateImageHistograms(kroobject* histogram, const ImageBufferDescriptor* image) {
    LibraryContext* context = histogram != nullptr ? histogram->context : nullptr;
    Histogram2Record& record = RequireHistogram2(histogram, context);
    if (image == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kNoImageRecord);
    // The map was built for the creating image's depth and channels; another layout would index
    // past it.
    const int32_t channels = image->channelCount;
    if (channels != record.imageChannels || image->channel[0].bits != record.bits)
        RaiseError(kKroErrorWrongClass, context, Refusal::kHistogramImageNotItsOwn);
    // Every row inside its line stride, every channel with data: the counting loops trust both.
    CheckImageSide(*image, context);

    const bool grey = record.greyChannel != 0;
    const int32_t rows = channels + (grey ? 1 : 0);
    const auto values = size_t(record.binMapLength);
    std::vector<uint32_t> counters(size_t(rows) * values, 0u);
    HistogramCountPass pass{
        {}, uint32_t(values - 1), channels, grey, record.colorSpace == color_space::kCMYK};
    for (int32_t k = 0; k < rows; ++k)
        pass.counters.push_back(counters.data() + size_t(k) * values);

    // Band by band, with progress and a cancel poll once a band; the histogram takes the counts
    // only once every band is counted, so that a cancelled image leaves it as it was.
    const bool rgb8 = record.bits == 8 && image->planar == 0 && channels == 3 && !pass.cmyk;
    RunInCancelBands(image->regionHeight, image->regionWidth, context,
                     [&](int64_t first, int64_t count) {
                         const ImageBufferDescriptor band = RowBandOf(*image, first, count);
                         if (rgb8)
                             CountHistogramRgb8(pass, band);
                         else if (record.bits <= 8)
                             CountHistogramRegion<uint8_t>(pass, band);
                         else
                             CountHistogramRegion<uint16_t>(pass, band);
                     });

    // Counts by value into counts by bin, then added to the float arrays.
    std::vector<uint32_t> byBin(size_t(record.bins));
    for (int32_t k = 0; k < rows; ++k) {
        std::fill(byBin.begin(), byBin.end(), 0u);
        const uint32_t* byValue = pass.counters[size_t(k)];
        for (size_t v = 0; v < values; ++v)
            byBin[record.binMap[v]] += byValue[v];
        float* counts = HistogramCountArray(record, k + 1);
        for (int32_t i = 0; i < record.bins; ++i)
            counts[i] += float(byBin[size_t(i)]);
    }
}

} // namespace kro
