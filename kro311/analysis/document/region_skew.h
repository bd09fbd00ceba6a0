// Skew and corners of a traced region: six probes per side of its box meet the marked outline,
// straight three-probe fits give side angles, and their weighted clusters one skew angle
// (positive clockwise, y growing downwards); the corners are those of the tilted rectangle
// inscribed in the box.
#ifndef KRO311_ANALYSIS_DOCUMENT_REGION_SKEW_H
#define KRO311_ANALYSIS_DOCUMENT_REGION_SKEW_H

#include <array>
#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

constexpr double kDegreesPerRadian = 57.295780181884766;

struct OutlineProbe {
    int32_t x = 0; // relative to the probed area's origin
    int32_t y = 0;
    bool found = false;
};
struct SideLineFit {
    bool valid = false;
    float slope = 0.0f;
    float angle = 0.0f; // degrees
};
// Sides 0 top, 1 right, 2 bottom, 3 left; probes at eighths 1, 2, 3 and 5, 6, 7 of the side.
struct SideProbes {
    std::array<OutlineProbe, 6> probes;
    SideLineFit fits[2]; // over eighths 1-3 and 5-7
    uint8_t weight = 1;
};
using RegionSides = std::array<SideProbes, 4>;

// Where the outline (pixels marked 254) lies in the area's box seen from side s at eighth k.
struct ProbeArea {
    const uint8_t* data = nullptr; // the bordered mask
    int64_t stride = 0;
    int32_t imageWidth = 0, imageHeight = 0;
    int32_t x = 0, y = 0, width = 0, height = 0; // the probed box in the mask
};
OutlineProbe ProbeOutlineEdge(int32_t side, int32_t eighth, const ProbeArea& area);
bool ProbesCollinear(const OutlineProbe& p1, const OutlineProbe& p2, const OutlineProbe& p3);
void FitSideLines(RegionSides& sides, int32_t side);
// The region's angle from the fits' clusters; tolerance in degrees.
void CombineSkewAngles(SceneRegion& region, const RegionSides& sides, float tolerance);
void ComputeRegionCorners(SceneRegion& region);
// Angle and corners of a region reported from the bordered mask, ex and ey its inset.
void EstimateRegionSkew(SceneRegion& region, const ImageBufferDescriptor& mask, int32_t ex,
                        int32_t ey);

} // namespace kro

#endif
