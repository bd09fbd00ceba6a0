// Document pages as ink: a pixel is ink where its 3 x 3 neighbourhood has a strong local
// contrast for its mean brightness; the connected ink shapes are traced as the object outlines
// are, here for non-zero pixels, into boxes of the segmentation.
#ifndef KRO311_ANALYSIS_DOCUMENT_INK_REGIONS_H
#define KRO311_ANALYSIS_DOCUMENT_INK_REGIONS_H

#include <array>
#include <cstdint>
#include <vector>

#include "kro311/analysis/document/segmentation_state.h"
#include "kro311/kro311.h"

namespace kro {

constexpr uint8_t kInk = 255;
// Ink boxes kept while tracing, and written.
constexpr int32_t kMostInkBoxes = 2000;
// The neighbourhood of the binarisation.
constexpr int32_t kContrastWindow = 3;

// The least local variance / 32 that marks ink, by neighbourhood mean 0..255.
std::array<uint8_t, 256> BuildContrastThresholds();

// A one-channel 8-bit image of the page's size with its own zero-filled lines.
struct InkImage {
    std::vector<uint8_t> pixels;
    ImageBufferDescriptor image{};
};
void MakeInkImage(const ImageBufferDescriptor& page, InkImage* ink);

// The ink of an 8-bit one-channel page into `ink` (of the page's size): 255 where the window's
// variance beats the table, 0 elsewhere and in a margin of a fortieth of each side.
void BinarizeLocalContrast(const ImageBufferDescriptor& page, ImageBufferDescriptor& ink,
                           int32_t window);
// The boxes of the ink shapes into the state's regions (replacing them): outline pixels become
// 254; at most `mostBoxes` boxes that pass the size rules and span the page in neither direction.
void TraceInkRegions(ImageBufferDescriptor& ink, SegmentationState* state, int32_t mostBoxes);

} // namespace kro

#endif
