// Reference size matching: a region's rectangle is tried at the standard print sizes nearest
// its sides, anchored at each of its corners, and the placement with the strongest edge
// contrast along its sides replaces it when it beats the region's own.
#ifndef KRO311_ANALYSIS_DOCUMENT_REFERENCE_SIZES_H
#define KRO311_ANALYSIS_DOCUMENT_REFERENCE_SIZES_H

#include <array>
#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// Inches per millimetre, as the size list is scaled.
constexpr double kInchesPerMillimetre = 0.0394;
constexpr int32_t kSizeCandidates = 5;
constexpr int64_t kEmptyCandidate = 0xFFFFFFF;

struct SizeCandidate {
    int32_t width = 0, height = 0; // pixels
    int64_t distance = kEmptyCandidate;
};
using SizeCandidates = std::array<SizeCandidate, kSizeCandidates>;

// Millimetres as whole pixels at a resolution in pixels per inch; 0 for none or nonsense.
int32_t ReferenceSizeInPixels(float millimetres, float resolution);
// Files (width, height) by its squared distance from the measured sides; a size more than 10
// pixels smaller than a side is not taken.
void InsertSizeCandidate(int32_t side1, int32_t side2, int32_t width, int32_t height,
                         SizeCandidates& slots);

struct LineContrast {
    int64_t sum = 0;
    int32_t count = -1; // -1: the line runs off the image
};
// The summed brightness step across the line from (x0, y0) to (x1, y1) over the first channel.
LineContrast MeasureLineContrast(const ImageBufferDescriptor& image, int32_t x0, int32_t y0,
                                 int32_t x1, int32_t y1);

void MatchRegionSize(const ImageBufferDescriptor& image, const ImageAnalysisParameters& p,
                     SceneRegion& region);

} // namespace kro

#endif
