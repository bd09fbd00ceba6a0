// The colour class of a region: line art (BW), a greyscale picture (Gray) or a colour picture
// (RGB), from how colourful its flat pixels are and how many have middle grey values; in mode 1
// also whether it needs a correction (class 2: a red cast, or a weak grey range).
#ifndef KRO311_ANALYSIS_DOCUMENT_REGION_COLOR_H
#define KRO311_ANALYSIS_DOCUMENT_REGION_COLOR_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kRegionSpaceBW = 0xc01003;
constexpr uint32_t kRegionSpaceGray = 0xc02003;
constexpr uint32_t kRegionSpaceRGB = 0xc03003;

// What the flat pixels of a region say: the colour score S and the grey share G (per mille).
struct RegionColorScores {
    int64_t pixels = 0; // pixels visited, flat or not
    int64_t colour = 0; // S
    int64_t grey = 0;   // G
};
// The scores of the region's pixels columns left + 1 .. right, rows top + 1 .. bottom (clamped
// to the image); `tolerance` is the 5-bit difference under which a warm pixel counts as neutral.
RegionColorScores MeasureRegionColor(const ImageBufferDescriptor& image, const SceneRegion& region,
                                     int32_t tolerance);

// Sets the region's colorSpace and regionClass; errors are raised, not swallowed.
void ClassifyRegionColor(kroobject* library, SceneRegion& region,
                         const ImageBufferDescriptor& image, int32_t analysisMode);

} // namespace kro

#endif
