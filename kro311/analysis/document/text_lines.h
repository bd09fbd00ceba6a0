// The text-line test: a page of text shows a regular rise and fall of brightness from line to
// line. A strip's row means, resampled to a fixed length, keep only the two coarsest detail
// bands of a Haar decomposition; their mean strength decides.
#ifndef KRO311_ANALYSIS_DOCUMENT_TEXT_LINES_H
#define KRO311_ANALYSIS_DOCUMENT_TEXT_LINES_H

#include <cstdint>
#include <vector>

#include "kro311/kro311.h"

namespace kro {

struct TextLineTest {
    int32_t levels;      // Haar levels; more than kMostTextLineLevels never passes
    int32_t samples;     // length the row profile is resampled to
    int32_t edgePercent; // share of the profile cleared at both ends
    int32_t threshold;   // the mean detail strength must exceed this (profile scaled by 256)
};
constexpr int32_t kMostTextLineLevels = 8;
// What the analysis asks of a page: two levels over 256 samples, ends of 10 % cleared.
constexpr TextLineTest kPageTextLineTest{2, 256, 10, 1900};

// The resampled row profile with only the two coarsest detail bands, its ends cleared; empty
// for a strip without rows, columns or samples at the coarsest level, which is not read.
std::vector<float> TextLineDetails(const ImageBufferDescriptor& strip, const TextLineTest& test);
// 1 when the strip (8-bit Gray, or RGB of 3-byte pixels) shows text lines. A strip without
// rows, columns or samples at the coarsest level fails without being read.
int32_t TestTextLineProfile(const ImageBufferDescriptor& strip, const TextLineTest& test);
// 1 when one of three vertical strips at a quarter, half and three quarters of the width passes.
int32_t DetectTextLinesIn(const ImageBufferDescriptor& page, const TextLineTest& test);

} // namespace kro

#endif
