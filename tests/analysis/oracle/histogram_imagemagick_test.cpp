// Histogram2 counts against ImageMagick's histograms of the same samples (raw files, one
// channel separated at a time), the grey channel against -fx (R + 5G + 2B) / 8, and the clip
// range at 0 % against each channel's minimum and maximum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kro311/analysis/histograms/histogram2.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/analysis/oracle/outside_tools.h"

namespace kro::test {
namespace {

// "count: (value,..." lines of histogram:info into value -> count.
std::map<uint32_t, float> ParseHistogram(const std::string& text) {
    std::map<uint32_t, float> counts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // A line counts only if it has both marks, so headings and blank lines drop out. From "12:
        // (36,36,36) ..." the count is the text before the colon and the value is the first number
        // after the parenthesis, where stoul stops at the comma: counts[36] becomes 12.
        const size_t colon = line.find(':'), open = line.find('(');
        if (colon == std::string::npos || open == std::string::npos) continue;
        // Adding rather than assigning keeps the total right if a value is listed on more than one
        // line.
        counts[uint32_t(std::stoul(line.substr(open + 1)))] += std::stof(line.substr(0, colon));
    }
    return counts;
}

class HistogramMagickTest : public AnalysisTest {
  protected:
    // The samples as a raw little-endian file ImageMagick reads with -size and -depth.
    std::string WriteRaw(int32_t w, int32_t h, int32_t channels, int32_t bits,
                         const TestImage::Sample& sample) {
        // Every call overwrites the same file, so all ImageMagick runs on one set of samples must
        // finish before the next call.
        const std::string path = root_.Path() + "samples.raw";
        // The stream closes on return, so the bytes are on disk before a command reads them.
        std::ofstream out(path, std::ios::binary);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int32_t c = 0; c < channels; ++c) {
                    const uint32_t v = sample(c, x, y);
                    // Low byte first, to match -endian LSB: the 16-bit sample 37448 (0x9248) goes
                    // out as 0x48, 0x92. Samples of 8 bits take one byte.
                    out.put(char(v & 0xff));
                    if (bits > 8) out.put(char(v >> 8));
                }
        return path;
    }

    // Copies the counts out, so the result outlives the histogram object. The caller must not ask
    // for more bins than the attribute's array holds; if the pointer stays null the vector is
    // empty.
    std::vector<float> Counts(kroobject* h, int32_t index, int32_t bins) {
        float* counts = nullptr;
        kro311::GetAttributes(*kro_, h, kHistogramArrayKey, index, &counts);
        return counts != nullptr ? std::vector<float>(counts, counts + bins) : std::vector<float>{};
    }
};

struct MagickCase {
    const char* name;
    int32_t channels, bits;
    uint32_t space;
    const char* format; // ImageMagick's raw format
};

TEST_F(HistogramMagickTest, CountsEqualImageMagicksHistograms) {
    // In CI, HaveTool has already recorded a failure by the time this skips.
    if (!HaveTool("convert")) GTEST_SKIP();
    const MagickCase cases[] = {{"rgb 8", 3, 8, kRgbSpace, "rgb"},
                                {"rgb 16", 3, 16, kRgbSpace, "rgb"},
                                {"gray 8", 1, 8, kGraySpace, "gray"},
                                {"gray 16", 1, 16, kGraySpace, "gray"},
                                {"cmyk 8", 4, 8, kCmykSpace, "cmyk"}};
    const ImageLayout layouts[] = {
        {"interleaved"}, {"planar", true}, {"region", false, 0, 3}, {"padded", false, 6}};
    const char* channelNames[] = {"R", "G", "B", "K"};
    const int32_t w = 23, h = 11;
    for (const MagickCase& c : cases) {
        SCOPED_TRACE(c.name);
        // At 8 bits the step mask / 7 is 36, at 16 bits 9362, so factors 0 to 7 reach 252 and
        // 65534 and stay within the depth.
        const uint32_t mask = (1u << c.bits) - 1u;
        // Few distinct values, so that the histograms have runs of counts.
        auto sample = [&](int32_t k, int32_t x, int32_t y) {
            return Scatter(k, x, y, 0x7) * (mask / 7u);
        };
        const std::string raw = WriteRaw(w, h, c.channels, c.bits, sample);
        const int32_t n = 1 << c.bits;
        // ImageMagick's histogram of each channel, asked once for all layouts.
        std::vector<std::map<uint32_t, float>> expected;
        for (int32_t k = 0; k < c.channels; ++k) {
            // Grey has only k = 0 and so asks for R; four-channel images take their letters from
            // "CMYK".
            const std::string channel =
                c.channels == 4 ? std::string(1, "CMYK"[k]) : channelNames[k];
            // Raw samples carry no header, so size, depth and byte order must all be given.
            // -separate turns the chosen channel into a grey image, which is why the first number
            // in each histogram line is that channel's value.
            const std::string command = "convert -size " + std::to_string(w) + "x" +
                                        std::to_string(h) + " -depth " + std::to_string(c.bits) +
                                        " -endian LSB " + c.format + ":" + raw + " -channel " +
                                        channel + " -separate -format %c histogram:info:-";
            expected.push_back(ParseHistogram(RunTool(command)));
            // RunTool discards error output and returns an empty string when the command prints
            // nothing, so a failed run stops here, with the command shown, instead of appearing as
            // a count mismatch.
            ASSERT_FALSE(expected.back().empty()) << command;
        }
        for (const ImageLayout& layout : layouts) {
            SCOPED_TRACE(layout.name);
            if (layout.planar && c.channels == 1) continue;
            TestImage image(w, h, c.channels, c.bits, c.space, layout, sample);
            // Each layout gets its own object, so no counts carry over from the one before.
            kroobject hist{};
            ASSERT_EQ(kro311::Create(*kro_, kHistogram2TypeId, &hist, kHistogramImageKey,
                                     image.descriptor()),
                      0);
            ASSERT_EQ(kro_->AccumulateImageHistograms(&hist, image.descriptor()), 0);
            for (int32_t k = 0; k < c.channels; ++k) {
                // CMYK counts reversed: ink value v in bin N - 1 - v.
                const std::vector<float> counts = Counts(&hist, k + 1, n);
                // Only bins in use go into the map, because ImageMagick lists only values that
                // occur; a zero entry would make the maps unequal.
                std::map<uint32_t, float> ours;
                // For 8-bit CMYK, bin 3 goes back to ink value 256 - 1 - 3 = 252.
                for (int32_t b = 0; b < n; ++b)
                    if (counts[size_t(b)] != 0.0f)
                        ours[c.space == kCmykSpace ? uint32_t(n - 1 - b) : uint32_t(b)] =
                            counts[size_t(b)];
                // Exact comparison of floats holds here: the counts are whole numbers of at most
                // 23 * 11 = 253.
                EXPECT_EQ(ours, expected[size_t(k)]) << "channel " << k;
            }
            kro_->DestroyObject(&hist);
        }
    }
}

TEST_F(HistogramMagickTest, GreyChannelAndClipRangeMatchImageMagick) {
    if (!HaveTool("convert")) GTEST_SKIP();
    const int32_t w = 31, h = 9;
    auto sample = [](int32_t k, int32_t x, int32_t y) { return Scatter(k, x, y, 0xff); };
    const std::string raw = WriteRaw(w, h, 3, 8, sample);
    TestImage image(w, h, 3, 8, kRgbSpace, {"rgb"}, sample);
    kroobject hist{};
    // With the grey channel switched on, its counts are read below at index 4, after R, G and B at
    // 1 to 3.
    ASSERT_EQ(kro311::Create(*kro_, kHistogram2TypeId, &hist, kHistogramImageKey,
                             image.descriptor(), kHistogramGreyChannelKey, 1),
              0);
    ASSERT_EQ(kro_->AccumulateImageHistograms(&hist, image.descriptor()), 0);
    const std::string size = "-size " + std::to_string(w) + "x" + std::to_string(h);
    // The mix in 16 bits: floor(v / 257 + 0.01) is floor((R + 5G + 2B) / 8), whose fractions
    // are eighths.
    const std::string grey = root_.Path() + "grey.raw";
    // The result goes to the file, not to standard output. The quotes keep the shell from
    // interpreting the parentheses and asterisks.
    RunTool("convert " + size + " -depth 8 rgb:" + raw +
            " -fx '(r+5*g+2*b)/8' -depth 16 -endian LSB gray:" + grey);
    std::ifstream in(grey, std::ios::binary);
    std::vector<float> expected(256, 0.0f);
    for (int32_t i = 0; i < w * h; ++i) {
        // Separate declarators fix the order of the two reads, low byte first. The check after
        // them must precede the indexing, since get() returns a negative value at the end of a
        // short file.
        const int lowByte = in.get(), highByte = in.get();
        ASSERT_TRUE(in.good());
        // A mix of 21.5 is stored as about 5525 and lands in bin 21. The 0.01 rescues a whole mix
        // stored one too low: 5396 / 257 is 20.996, which would otherwise fall into bin 20. It
        // cannot push the largest fraction, 7/8, over the next whole number.
        expected[size_t(std::floor(double(lowByte | (highByte << 8)) / 257.0 + 0.01))] += 1.0f;
    }
    EXPECT_EQ(Counts(&hist, 4, 256), expected);

    int32_t low[8] = {}, high[8] = {};
    ASSERT_EQ(kro_->GetHistogramClipRange(&hist, 0.0f, 0.0f, low, high), 0);
    for (int32_t k = 0; k < 3; ++k) {
        // ImageMagick gives minima and maxima on a scale of 0 to 1; multiplying by 255 and
        // rounding restores the 8-bit level.
        std::istringstream range(RunTool("convert " + size + " -depth 8 rgb:" + raw + " -channel " +
                                         std::string(1, "RGB"[k]) +
                                         " -separate -format '%[fx:round(minima*255)] "
                                         "%[fx:round(maxima*255)]' info:"));
        // If the command prints nothing, both stay at -1, which is no 8-bit level.
        int32_t minimum = -1, maximum = -1;
        range >> minimum >> maximum;
        EXPECT_EQ(low[k], minimum) << k;
        EXPECT_EQ(high[k], maximum) << k;
    }
    kro_->DestroyObject(&hist);
}

} // namespace
} // namespace kro::test
