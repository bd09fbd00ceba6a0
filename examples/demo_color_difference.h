// Checks of the conversion demo done by Little CMS 2, not by the library: the colour difference
// of two sRGB images, and the same sRGB -> CMYK -> sRGB round trip as a yardstick.
#ifndef KRO311_EXAMPLES_DEMO_COLOR_DIFFERENCE_H
#define KRO311_EXAMPLES_DEMO_COLOR_DIFFERENCE_H

#include <vector>

#include "demo_image.h"

namespace demo {

struct ColorDifference {
    double mean = 0;
    double max = 0;
};

// CIEDE2000 of each pixel of two RGB images of the same size, each taken to CIELab (D50)
// through the RGB profile, relative colorimetric. Throws std::runtime_error when a profile
// cannot be used.
std::vector<double> PixelDifferences(const char* rgbProfile, const Image& a, const Image& b);

// The mean and the largest difference over rows first..end-1 of an image of that width.
ColorDifference Summarize(const std::vector<double>& differences, int width, int firstRow,
                          int endRow);

// The image to CMYK and back through Little CMS, each way at the rendering intent in its
// source profile's header (the rule the library's links follow).
Image LittleCmsRoundTrip(const char* rgbProfile, const char* cmykProfile, const Image& rgb);

} // namespace demo

#endif
