// The arithmetic of calibration: packed 12-bit shading lines, the black and white reference
// lines, the ADC settings they lead to and the shading table the scanner applies. Free functions
// on plain buffers, so the tests and the benchmark reach them without a device.
#ifndef NUVDROM_DROM_SHADING_H
#define NUVDROM_DROM_SHADING_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace drom {

inline constexpr int kShadingPixels = 5340;
inline constexpr int kShadingLines = 32;
inline constexpr size_t kShadingSamples = 3 * kShadingPixels;        // 16020 a line
inline constexpr size_t kShadingLineBytes = kShadingSamples * 3 / 2; // 24030
// Shading words: gain in bits 6-15, offset in bits 0-5.
inline constexpr int kShadingGainMax = 1023;
inline constexpr int kShadingOffsetMax = 63;
// An average shading gain from this on means too weak a white.
inline constexpr double kShadingGainLimit = 768;
// A new ADC gain above this means too weak a white; the gains then fall back to it.
inline constexpr int kAdcGainLimit = 800;

// Sample k of a line of packed pairs (two 12-bit samples in three bytes).
inline uint16_t GetPackedSample(const uint8_t* line, size_t k) {
    const uint8_t* p = line + k / 2 * 3;
    return (k & 1) == 0 ? static_cast<uint16_t>(p[0] << 4 | p[1] >> 4)
                        : static_cast<uint16_t>((p[1] & 0x0F) << 8 | p[2]);
}
void SetPackedSample(uint8_t* line, size_t k, uint16_t value);

// Rewrites each line in place from planes (all red, all green, all blue) to pixel order.
void InterleavePackedLines(uint8_t* buffer, int lines);
// The integer mean of each sample over the lines.
void AverageBlackLines(const uint8_t* buffer, int lines, uint16_t* black);
// Each sample's white: the mean of the brightest few values below its single highest, which
// drops one bright outlier (a speck of light) and the dust below.
void EstimateWhiteLine(const uint8_t* buffer, int lines, uint16_t* white);

// Per channel minimum of a reference line over pixels [first, first + count).
std::array<int, 3> ChannelMinima(const uint16_t* line, int first, int count, int start = 4095);
std::array<int, 3> ChannelMaxima(const uint16_t* line, int first, int count);
// The black line flattened to its per-channel minimum (quick calibration: pixels 30-59 of a
// lamp-lit dark read less the lamp's leak; otherwise the whole line plus a margin of 4).
void FlattenBlackLine(uint16_t* black, bool quick);

// New ADC gains from the white and black lines; false (and every gain 800) when the white is
// too weak.
bool AdjustAdcGains(std::array<int, 3>& gains, const uint16_t* white, const uint16_t* black);
// One gain: e = gain x 4095 / (white - black), less a fifth; 0 when white is not above black.
int NextAdcGain(int gain, int whiteMaximum, int blackMinimum);
// New offsets from the black minima, each step taking about 10 codes off the black.
void AdjustAdcOffsets(std::array<uint8_t, 3>& offsets, const std::array<int, 3>& minima);
int NextAdcOffset(int offset, int minimum);

// One shading word at calibration gain k (0-200).
uint16_t ShadingWord(int white, int black, int k);
// Fills the 16020 words and answers the average gain.
double ComputeShadingWords(const uint16_t* white, const uint16_t* black, int k, uint16_t* words);

} // namespace drom

#endif
