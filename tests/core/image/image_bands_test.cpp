// Which images may have their rows split over threads: regions apart, or in place row for row.
#include "kro311/core/image/image_bands.h"

#include <gtest/gtest.h>

#include <vector>

namespace kro {
namespace {

// Builds an 8-bit interleaved record whose region is the whole image: channel[0] alone describes
// the buffer, and channel c sits at byte c of its pixel. The strides are taken as given, even
// negative ones.
ImageBufferDescriptor BandImage(uint8_t* data, int width, int height, int channels, int pixel,
                                int line) {
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = width;
    d.fullHeight = d.regionHeight = height;
    d.channelCount = channels;
    d.channel[0].data = data;
    d.channel[0].bits = 8;
    d.channel[0].pixelStride = pixel;
    d.channel[0].lineStride = line;
    for (int c = 0; c < channels; ++c)
        d.channelOffset[c] = c;
    return d;
}

// Output row y may touch no input bytes but those of row y, since another thread may still be
// reading the rest.
TEST(ImageBands, RowsSplitOnlyWhereNoRowReachesAnother) {
    constexpr int kW = 10, kH = 6;
    std::vector<uint8_t> a(4 * kW * kH + 64), b(a.size());
    struct Case {
        const char* name;
        ImageBufferDescriptor in, out;
        bool apart;
    };
    // In the widening case output row 1 takes bytes 40 to 79 while input row 2 starts at 60, so
    // one row would spoil another; with 40-byte lines on both sides each row stays in its own. One
    // byte on is too much as well: output row 0 then ends on byte 30, the first of input row 1.
    std::vector<Case> cases = {
        {"separate buffers", BandImage(a.data(), kW, kH, 3, 3, 3 * kW),
         BandImage(b.data(), kW, kH, 4, 4, 4 * kW), true},
        {"in place, same pixels", BandImage(a.data(), kW, kH, 3, 3, 3 * kW),
         BandImage(a.data(), kW, kH, 3, 3, 3 * kW), true},
        {"in place, narrower pixels in padded lines", BandImage(a.data(), kW, kH, 4, 4, 4 * kW),
         BandImage(a.data(), kW, kH, 3, 3, 4 * kW), true},
        {"in place, pixels widening within padded lines", BandImage(a.data(), kW, kH, 3, 3, 4 * kW),
         BandImage(a.data(), kW, kH, 4, 4, 4 * kW), true},
        {"in place, lines widening", BandImage(a.data(), kW, kH, 3, 3, 3 * kW),
         BandImage(a.data(), kW, kH, 4, 4, 4 * kW), false},
        {"output one line on", BandImage(a.data(), kW, kH, 3, 3, 3 * kW),
         BandImage(a.data() + 3 * kW, kW, kH, 3, 3, 3 * kW), false},
        {"output one byte on", BandImage(a.data(), kW, kH, 3, 3, 3 * kW),
         BandImage(a.data() + 1, kW, kH, 3, 3, 3 * kW), false},
        {"output ending where the input starts",
         BandImage(a.data() + 3 * kW * kH, kW, kH, 3, 3, 3 * kW),
         BandImage(a.data(), kW, kH, 3, 3, 3 * kW), true},
        {"empty", BandImage(a.data(), 0, kH, 3, 3, 3 * kW),
         BandImage(b.data(), 0, kH, 3, 3, 3 * kW), false},
    };
    Case planar{"planar output", BandImage(a.data(), kW, kH, 3, 3, 3 * kW),
                BandImage(b.data(), kW, kH, 3, 1, kW), false};
    planar.out.planar = 1;
    cases.push_back(planar);
    // Starts 40 bytes in, so that row 0, stepping back to byte 13, stays inside b. The buffers are
    // separate: the stride's sign decides the answer.
    Case reversed{"negative pixel stride", BandImage(a.data(), kW, kH, 3, 3, 3 * kW),
                  BandImage(b.data() + 4 * kW, kW, kH, 3, -3, 3 * kW), false};
    cases.push_back(reversed);
    Case beyond{"sample past the pixel reaching the next line",
                BandImage(a.data(), kW, kH, 3, 3, 3 * kW),
                BandImage(a.data(), kW, kH, 3, 3, 3 * kW), false};
    // Row 0's last pixel starts at byte 27, so this sample lies at 32, inside row 1. With offset 2
    // the same pair answers true.
    beyond.out.channelOffset[2] = 5;
    cases.push_back(beyond);
    for (const Case& c : cases)
        EXPECT_EQ(RowsConvertApart(c.in, c.out), c.apart) << c.name;
}

// Regions meet only where a byte one of them reads or writes lies in the other: an output that
// ends where the input begins (two buffers mapped back to back) is apart.
TEST(ImageBands, RegionsApartByTheBytesTheySpan) {
    constexpr int kW = 10, kH = 6;
    std::vector<uint8_t> a(2 * 4 * kW * kH + 64);
    uint8_t* const start = a.data() + 32;
    struct Case {
        const char* name;
        ImageBufferDescriptor first, second;
        bool apart;
    };
    // Padded lines are 37 bytes, the last one ending at 5 x 37 + 30 = 215, where the output may
    // begin: the padding after it does not count. A zero line stride answers false although the
    // output starts 180 bytes on, and an empty region is apart even from itself.
    std::vector<Case> cases = {
        {"four-byte output ending where the input starts", BandImage(start, kW, kH, 3, 3, 3 * kW),
         BandImage(start - 4 * kW * kH, kW, kH, 4, 4, 4 * kW), true},
        {"four-byte output one byte into the input", BandImage(start, kW, kH, 3, 3, 3 * kW),
         BandImage(start - 4 * kW * kH + 1, kW, kH, 4, 4, 4 * kW), false},
        {"input ending where the output starts", BandImage(start, kW, kH, 3, 3, 3 * kW),
         BandImage(start + 3 * kW * kH, kW, kH, 4, 4, 4 * kW), true},
        {"padded lines: the last line ends at its last pixel",
         BandImage(start, kW, kH, 3, 3, 3 * kW + 7),
         BandImage(start + (kH - 1) * (3 * kW + 7) + 3 * kW, kW, kH, 3, 3, 3 * kW), true},
        {"zero line stride", BandImage(start, kW, kH, 3, 3, 0),
         BandImage(start + 3 * kW * kH, kW, kH, 3, 3, 3 * kW), false},
        {"empty region", BandImage(start, 0, kH, 3, 3, 3 * kW),
         BandImage(start, 0, kH, 3, 3, 3 * kW), true},
    };
    Case reach{"a sample past the pixel stride reaching the next region",
               BandImage(start, kW, kH, 3, 3, 3 * kW),
               BandImage(start - 4 * kW * kH, kW, kH, 4, 4, 4 * kW), false};
    // The last pixel starts 236 bytes in, so offset 4 is byte 240 of the region, which is start
    // itself.
    reach.second.channelOffset[3] = 4;
    cases.push_back(reach);
    // Samples at 0, 2 and 3 of four-byte pixels: the last pixel's region ends one byte past
    // its stride when the samples take two bytes, at the stride when they take one.
    const int kLastPixelStart = (kH - 1) * 4 * kW + (kW - 1) * 4;
    for (int bits : {8, 16}) {
        Case samples{bits == 8 ? "8-bit samples ending at the pixel stride"
                               : "16-bit samples: the last sample's second byte counts",
                     BandImage(start, kW, kH, 3, 3, 3 * kW),
                     BandImage(start - kLastPixelStart - 4, kW, kH, 3, 4, 4 * kW), bits == 8};
        // Wider samples in the first record reach only upwards, away from the second, so the
        // second's last sample decides: it starts at byte 239 and at 16 bits also takes byte 240,
        // which is start.
        samples.first.channel[0].bits = samples.second.channel[0].bits = bits;
        samples.second.channelOffset[1] = 2;
        samples.second.channelOffset[2] = 3;
        cases.push_back(samples);
    }
    for (const Case& c : cases) {
        EXPECT_EQ(InterleavedRegionsApart(c.first, c.second), c.apart) << c.name;
        // Sharing bytes has no direction, so the order of the arguments must not matter.
        EXPECT_EQ(InterleavedRegionsApart(c.second, c.first), c.apart) << c.name << ", swapped";
    }
}

TEST(ImageBands, ABandIsItsRowsAlone) {
    std::vector<uint8_t> a(3 * 10 * 6);
    ImageBufferDescriptor whole = BandImage(a.data(), 10, 6, 3, 3, 30);
    whole.regionY = 2;
    const ImageBufferDescriptor band = RowBandOf(whole, 3, 2);
    // Three rows of 30 bytes on. The whole's regionY of 2 is not counted again, as data already
    // points at the region's first row.
    EXPECT_EQ(band.channel[0].data, a.data() + 90);
    EXPECT_EQ(band.regionY, 5);
    EXPECT_EQ(band.regionHeight, 2);
    EXPECT_EQ(band.regionWidth, 10);
}

} // namespace
} // namespace kro
