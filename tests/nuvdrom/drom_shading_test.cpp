// Calibration arithmetic: shading words, ADC gains and offsets, the reference lines, and the
// white estimate against its plain histogram form.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "nuvdrom/drom_shading.h"
#include "tests/nuvdrom/drom_white_line_reference.h"

namespace {

using namespace drom;

// Checks the calibration helpers on synthetic lines of 12-bit samples, 0 to 4095, with no scanner
// or simulator involved. The scalar steps (shading word, gain step, offset step) run from tables
// of inputs and expected results. The whole-line functions work on kShadingSamples values, three
// per pixel. Tests of raw scanner data first pack their samples with PackedLines, then hand the
// buffer to the averaging, estimating or interleaving code. The tests share no state, so their
// order does not matter.
struct WordCase {
    int white, black, k, gain, offset;
};

// The gain is k x 167731 / (white - black), plus 8, divided by 16, in truncating integer steps.
// For white 4095 and black 250 the span is 3845: 17108562 / 3845 = 4449, and 4457 / 16 = 278. A
// gain above 1023 or an offset above 63 is held at that limit, as in the last row, where 1059
// becomes 1023.
TEST(DromShading, ShadingWordsGainsAndOffsets) {
    const WordCase cases[] = {
        {4095, 0, 102, 261, 0},      // (102 x 167731 / 4095 + 8) / 16
        {4095, 250, 102, 278, 63},   // offset (250 + 2) / 4 = 63
        {4095, 249, 102, 278, 62},   // 62
        {4095, 4000, 102, 1023, 63}, // a span too short for the gain
        {700, 700, 102, 1023, 63},   // white not above black: black + 1
        {600, 700, 102, 1023, 63},   // white below black likewise
        {4095, 0, 100, 256, 0},      // white to 4095 x 100 / 100
        {4095, 0, 0, 0, 0},          // no gain at all
        {2000, 20, 200, 1059 > 1023 ? 1023 : 1059, 5},
    };
    for (const WordCase& c : cases) {
        // The word keeps the gain in its upper ten bits and the offset in its lower six, so the
        // limits 1023 and 63 are exactly what each field can hold.
        uint16_t w = ShadingWord(c.white, c.black, c.k);
        EXPECT_EQ(w >> 6, c.gain) << c.white << " " << c.black << " " << c.k;
        EXPECT_EQ(w & 63, c.offset) << c.white << " " << c.black << " " << c.k;
    }
    // Pins the layout as one number: 261 x 64 + 0 = 16704.
    EXPECT_EQ(ShadingWord(4095, 0, 102), 16704);
}

// Uniform lines give every sample the same word, so the returned average must equal that one gain.
// A negative k counts as 0, which makes the whole word 0 here because the black is 0 too.
TEST(DromShading, CalibrationGainIsClampedAndTheAverageReported) {
    std::vector<uint16_t> white(kShadingSamples, 4095), black(kShadingSamples, 0);
    std::vector<uint16_t> words(kShadingSamples);
    EXPECT_DOUBLE_EQ(ComputeShadingWords(white.data(), black.data(), 102, words.data()), 261);
    EXPECT_DOUBLE_EQ(ComputeShadingWords(white.data(), black.data(), -7, words.data()), 0);
    EXPECT_EQ(words[0], 0);
    // Above 200 counts as 200.
    EXPECT_DOUBLE_EQ(ComputeShadingWords(white.data(), black.data(), 999, words.data()),
                     (200 * 167731 / 4095 + 8) / 16);
    // Half the samples at the top gain: the average is their mean.
    for (size_t i = 0; i < kShadingSamples; i += 2)
        white[i] = 1;
    // White 1 over black 0 is a span of 1, which drives the gain to 1023. The even samples have it
    // and the odd ones keep 261, so the mean is 642.
    EXPECT_DOUBLE_EQ(ComputeShadingWords(white.data(), black.data(), 102, words.data()),
                     (1023 + 261) / 2.0);
}

struct GainCase {
    int gain, white, black, next;
};

// The next gain would bring the span to 4095, less a fifth that is itself truncated: 50 x 4095 /
// 1000 = 204, and 204 - 40 = 164. Multiplying by 4 / 5 instead would give 163. A span of zero or
// less yields 0.
TEST(DromShading, AdcGainSteps) {
    const GainCase cases[] = {{50, 1000, 0, 164},   {50, 200, 0, 819}, {50, 1100, 100, 164},
                              {164, 3000, 10, 180}, {50, 100, 100, 0}, {50, 50, 100, 0}};
    for (const GainCase& c : cases)
        EXPECT_EQ(NextAdcGain(c.gain, c.white, c.black), c.next) << c.white << " " << c.black;
}

// The gains are those expected after the call; each row starts from 50 in all three channels.
struct LamplessCase {
    int white, black;
    bool usable;
    std::array<int, 3> gains;
};

// A failure in one channel sets all three gains to 800, so the caller never sees a mix of new and
// old values.
TEST(DromShading, AdcGainsFailOnTooWeakAWhite) {
    const LamplessCase cases[] = {
        {1000, 0, true, {164, 164, 164}},   {200, 0, false, {800, 800, 800}}, // 819 is above 800
        {205, 0, true, {799, 799, 799}},    // 50 x 4095 / 205 = 998, less a fifth
        {300, 300, false, {800, 800, 800}}, // no span at all: tested before any division
        {100, 300, false, {800, 800, 800}}, // white below black
    };
    for (const LamplessCase& c : cases) {
        std::vector<uint16_t> white(kShadingSamples, static_cast<uint16_t>(c.white));
        std::vector<uint16_t> black(kShadingSamples, static_cast<uint16_t>(c.black));
        std::array<int, 3> gains{50, 50, 50};
        EXPECT_EQ(AdjustAdcGains(gains, white.data(), black.data()), c.usable) << c.white;
        EXPECT_EQ(gains, c.gains) << c.white;
    }
    // Only the blue channel is dark: the first two gains were stored, then all fall back.
    std::vector<uint16_t> white(kShadingSamples, 1000), black(kShadingSamples, 0);
    // Samples are interleaved by pixel here, so p x 3 + 2 is the third channel of pixel p.
    for (size_t p = 0; p < static_cast<size_t>(kShadingPixels); ++p)
        white[p * 3 + 2] = 0;
    std::array<int, 3> gains{50, 50, 50};
    EXPECT_FALSE(AdjustAdcGains(gains, white.data(), black.data()));
    EXPECT_EQ(gains, (std::array<int, 3>{800, 800, 800}));
}

// The offset moves with the black level: at 192, a black of 35 raises it by two and a black of 0
// lowers it by one. Results stay within 0 to 254, so even a starting 255 comes back as 254.
TEST(DromShading, AdcOffsetSteps) {
    const int cases[][3] = {{192, 35, 194}, {192, 0, 191}, {250, 100, 254}, {255, 9, 254},
                            {0, 0, 0},      {0, 9, 0},     {1, 0, 0},       {0, 10, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(NextAdcOffset(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

// Packs whole lines, one after the other; samples must hold at least lines x kShadingSamples
// values, each within 12 bits.
std::vector<uint8_t> PackedLines(const std::vector<uint16_t>& samples, int lines) {
    std::vector<uint8_t> buffer(kShadingLineBytes * static_cast<size_t>(lines));
    for (int y = 0; y < lines; ++y)
        for (size_t k = 0; k < kShadingSamples; ++k)
            SetPackedSample(buffer.data() + static_cast<size_t>(y) * kShadingLineBytes, k,
                            samples[static_cast<size_t>(y) * kShadingSamples + k]);
    return buffer;
}

TEST(DromShading, PackedSamplesRoundTripAndInterleave) {
    std::vector<uint16_t> samples(kShadingSamples * 2);
    // Multiplying the index scatters the values over all 12 bits, so a swapped nibble or a
    // neighbour overwritten in a shared byte shows up.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint16_t>((i * 2654435761u) >> 20 & 0xFFF);
    std::vector<uint8_t> buffer = PackedLines(samples, 2);
    for (size_t k = 0; k < kShadingSamples; ++k)
        ASSERT_EQ(GetPackedSample(buffer.data() + kShadingLineBytes, k),
                  samples[kShadingSamples + k]);
    // The first two bytes of a pair hold sample 0 as byte x 16 + high nibble.
    EXPECT_EQ(GetPackedSample(buffer.data(), 0), buffer[0] * 16 + (buffer[1] >> 4));
    // Works in place, turning a line of three colour planes into pixel triples: sample p x 3 + c
    // comes from plane c at position p. The expected values therefore come from the untouched
    // samples, not from the buffer.
    InterleavePackedLines(buffer.data(), 2);
    for (int y = 0; y < 2; ++y)
        for (size_t p = 0; p < static_cast<size_t>(kShadingPixels); ++p)
            for (size_t c = 0; c < 3; ++c)
                ASSERT_EQ(GetPackedSample(buffer.data() + y * kShadingLineBytes, p * 3 + c),
                          samples[y * kShadingSamples + c * kShadingPixels + p]);
}

// The full form gives each channel its lowest value plus 4 across the line, so the single 50 at
// pixel 1000 brings green at pixel 0 to 54. The quick form looks only at pixels 30-59 and
// subtracts a leak of 30, 25 or 15 by channel, stopping at 0.
TEST(DromShading, BlackLinesAverageAndFlatten) {
    std::vector<uint16_t> samples(kShadingSamples * kShadingLines);
    for (int y = 0; y < kShadingLines; ++y)
        for (size_t k = 0; k < kShadingSamples; ++k)
            samples[y * kShadingSamples + k] = static_cast<uint16_t>(100 + (k % 3) * 10 + (y % 4));
    std::vector<uint8_t> buffer = PackedLines(samples, kShadingLines);
    std::vector<uint16_t> black(kShadingSamples);
    AverageBlackLines(buffer.data(), kShadingLines, black.data());
    EXPECT_EQ(black[0], 101); // 100 + (0+1+2+3)/4 truncated
    EXPECT_EQ(black[4], 111);
    black[3 * 1000 + 1] = 50; // a low green pixel outside the quick range
    std::vector<uint16_t> full = black;
    FlattenBlackLine(full.data(), false);
    EXPECT_EQ(full[0], 105);
    EXPECT_EQ(full[1], 54);
    EXPECT_EQ(full[kShadingSamples - 1], 125);
    std::vector<uint16_t> quick = black;
    FlattenBlackLine(quick.data(), true);
    EXPECT_EQ(quick[0], 71);  // 101 - 30
    EXPECT_EQ(quick[1], 86);  // 111 - 25: pixel 1000 is outside 30-59
    EXPECT_EQ(quick[2], 106); // 121 - 15
    std::vector<uint16_t> dim(kShadingSamples, 20);
    FlattenBlackLine(dim.data(), true);
    EXPECT_EQ(dim[0], 0); // not above the leak: 0
    EXPECT_EQ(dim[2], 5);
}

// The fixed seed makes a failing case repeatable. The cases include constant samples (spread 1),
// values near zero and values cut off at 4095, where many samples tie at the top.
TEST(DromShading, WhiteLineEqualsThePlainHistogramForm) {
    std::mt19937 random(7);
    struct Case {
        int base, spread, outliers;
    };
    for (Case c : {Case{3000, 40, 1}, Case{200, 300, 3}, Case{4000, 200, 0}, Case{10, 5, 2},
                   Case{2048, 1, 0}, Case{4090, 10, 4}}) {
        std::vector<uint16_t> samples(kShadingSamples * kShadingLines);
        for (size_t i = 0; i < samples.size(); ++i) {
            int v = c.base + static_cast<int>(random() % static_cast<unsigned>(c.spread)) -
                    c.spread / 2;
            // Outliers only brighten, by up to 899, and hit about c.outliers samples in 32. With
            // none asked for, no extra random number is drawn.
            if (c.outliers > 0 && random() % 32 < static_cast<unsigned>(c.outliers))
                v += static_cast<int>(random() % 900);
            samples[i] = static_cast<uint16_t>(std::clamp(v, 0, 4095));
        }
        std::vector<uint8_t> buffer = PackedLines(samples, kShadingLines);
        std::vector<uint16_t> fast(kShadingSamples), plain(kShadingSamples);
        EstimateWhiteLine(buffer.data(), kShadingLines, fast.data());
        dromtest::EstimateWhiteLinePlain(buffer.data(), kShadingLines, plain.data());
        ASSERT_EQ(fast, plain) << c.base << " " << c.spread;
    }
}

// The brightest value of a column is dropped, then the second and those close below it are
// averaged. In sample 5 the 100 and the 10s lie too far down to count; in sample 6 the 500s do.
TEST(DromShading, WhiteOfConstantAndOutlierSamples) {
    std::vector<uint16_t> samples(kShadingSamples * kShadingLines, 1234);
    // Sample 5: one bright speck is dropped, the next five are averaged.
    const uint16_t column[] = {4000, 3000, 2990, 2980, 2970, 2960, 100};
    for (int y = 0; y < kShadingLines; ++y)
        samples[y * kShadingSamples + 5] = y < 7 ? column[y] : 10;
    // Sample 6: the second value stands alone in its window: it is the white.
    for (int y = 0; y < kShadingLines; ++y)
        samples[y * kShadingSamples + 6] = y == 0 ? 4095 : y == 1 ? 3000 : 500;
    std::vector<uint8_t> buffer = PackedLines(samples, kShadingLines);
    std::vector<uint16_t> white(kShadingSamples);
    EstimateWhiteLine(buffer.data(), kShadingLines, white.data());
    EXPECT_EQ(white[0], 1234);
    EXPECT_EQ(white[5], 2980); // (3000 + 2990 + 2980 + 2970 + 2960) / 5
    EXPECT_EQ(white[6], 3000);
}

} // namespace
