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

// Text rarely fills a page, and a page rarely lies straight. The whole-height test above is
// diluted by the blank paper and the photographs around a few lines, and a strip wide enough to
// average many letters smears turned lines into one another. So a strip that fails it is judged
// again in columns about four line pitches wide (a line drifts by a third of its pitch across
// one at 5 degrees), each column by its strongest band of a few lines rather than its whole
// height: the band of text, wherever it lies.
constexpr int32_t kTextBandSamples = 32; // a band: an eighth of the profile, about six lines
constexpr int32_t kTextBandStep = 8;     // bands start every quarter band
// The line pitch a page is expected to carry, as a share of its height (73 lines a page, the
// scale the region test fits its levels to), and a column's width in those pitches.
constexpr float kLinesPerPage = 73.0f;
constexpr float kColumnPitches = 4.0f;

// The trimmed mean magnitude of the strongest band of the details (kTextBandSamples long,
// starting every kTextBandStep samples); 0 for none.
double StrongestTextBand(const std::vector<float>& details);
// 1 when the strip's strongest band is stronger than the test's threshold.
int32_t TestTextBand(const ImageBufferDescriptor& strip, const TextLineTest& test);
// The number of columns, about kColumnPitches expected line pitches wide each, that a strip
// `width` wide is judged in on a page `pageHeight` high; at least 1.
int32_t TextColumnsOf(int32_t width, int32_t pageHeight);
// 1 when at least half of `columns` equal columns side by side across the strip pass `judge`.
int32_t TestTextColumns(const ImageBufferDescriptor& strip, int32_t columns,
                        int32_t (*judge)(const ImageBufferDescriptor&, const TextLineTest&),
                        const TextLineTest& test);
// A region of a page `pageHeight` high: the whole-width test, else its columns.
int32_t TestRegionTextLines(const ImageBufferDescriptor& region, int32_t pageHeight,
                            const TextLineTest& test);
// 1 when one of three vertical strips at a quarter, half and three quarters of the width passes
// the whole-height test, or the band test in its columns.
int32_t DetectTextLinesIn(const ImageBufferDescriptor& page, const TextLineTest& test);

} // namespace kro

#endif
