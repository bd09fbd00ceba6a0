#include "demo_image.h"

#include <algorithm>
#include <cmath>

namespace demo {
namespace {

struct Rgb {
    uint8_t r, g, b;
};

// Saturated primaries and secondaries, then white and black.
constexpr Rgb kSaturatedPatches[] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {0, 255, 255},
                                     {255, 0, 255}, {255, 255, 0}, {255, 255, 255}, {0, 0, 0}};
// Everyday colours, sRGB values close to the first patches of the common colour checker chart:
// dark and light skin, blue sky, foliage, blue flower, bluish green, orange, purplish blue.
constexpr Rgb kEverydayPatches[] = {{115, 82, 68},  {194, 150, 130}, {98, 122, 157},
                                    {87, 108, 67},  {133, 128, 177}, {103, 189, 170},
                                    {214, 126, 44}, {80, 91, 166}};
constexpr int kPatchesPerRow = 8;

uint8_t ToByte(double unit) {
    return uint8_t(std::lround(std::clamp(unit, 0.0, 1.0) * 255.0));
}

// HSL with hue in turns (0..1): full saturation gives the pure hue at lightness 0.5, white at 1
// and black at 0.
Rgb FromHsl(double hue, double saturation, double lightness) {
    const double chroma = (1 - std::fabs(2 * lightness - 1)) * saturation;
    const double sector = hue * 6;
    const double x = chroma * (1 - std::fabs(std::fmod(sector, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    switch (int(sector) % 6) {
    case 0:
        r = chroma, g = x;
        break;
    case 1:
        r = x, g = chroma;
        break;
    case 2:
        g = chroma, b = x;
        break;
    case 3:
        g = x, b = chroma;
        break;
    case 4:
        r = x, b = chroma;
        break;
    default:
        r = chroma, b = x;
        break;
    }
    const double m = lightness - chroma / 2;
    return {ToByte(r + m), ToByte(g + m), ToByte(b + m)};
}

void Put(Image& image, int x, int y, Rgb colour) {
    uint8_t* pixel = image.pixels.data() + (size_t(y) * image.width + x) * 3;
    pixel[0] = colour.r;
    pixel[1] = colour.g;
    pixel[2] = colour.b;
}

} // namespace

std::vector<Band> TestImageBands(int height) {
    // The hue sweep takes the top half, the greys and each patch row an eighth and more.
    const int sweepEnd = height / 2;
    const int greysEnd = sweepEnd + height / 4;
    const int saturatedEnd = greysEnd + (height - greysEnd) / 2;
    return {{BandKind::HueSweep, "hue and lightness sweep", 0, sweepEnd},
            {BandKind::Greys, "grey ramps", sweepEnd, greysEnd},
            {BandKind::Saturated, "saturated patches", greysEnd, saturatedEnd},
            {BandKind::Everyday, "everyday colours", saturatedEnd, height}};
}

Image MakeTestImage(int width, int height) {
    Image image(width, height, 3);
    constexpr int kGreySteps = 16;
    for (const Band& band : TestImageBands(height)) {
        const int rows = band.endRow - band.firstRow;
        for (int y = band.firstRow; y < band.endRow; ++y) {
            const double down = (y - band.firstRow + 0.5) / rows;
            for (int x = 0; x < width; ++x) {
                const double across = (x + 0.5) / width;
                const int patch = std::min(int(across * kPatchesPerRow), kPatchesPerRow - 1);
                Rgb colour{};
                switch (band.kind) {
                case BandKind::HueSweep:
                    // Light at the top to dark at the bottom, never quite white or black.
                    colour = FromHsl(across, 1.0, 0.95 - 0.9 * down);
                    break;
                case BandKind::Greys: {
                    // The upper half smooth, the lower half in steps.
                    const int step = std::min(int(across * kGreySteps), kGreySteps - 1);
                    const uint8_t grey =
                        down < 0.5 ? ToByte(across) : uint8_t(step * 255 / (kGreySteps - 1));
                    colour = {grey, grey, grey};
                    break;
                }
                case BandKind::Saturated:
                    colour = kSaturatedPatches[patch];
                    break;
                case BandKind::Everyday:
                    colour = kEverydayPatches[patch];
                    break;
                }
                Put(image, x, y, colour);
            }
        }
    }
    return image;
}

} // namespace demo
