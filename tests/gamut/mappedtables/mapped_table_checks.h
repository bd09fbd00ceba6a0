// What every node of a gamut-mapped table must satisfy, checked against the printer's boundary:
// a colour inside the gamut (or within 1.5 units of the boundary of its slice when it was
// moved), or device values that pass the ink-range test; and the distance channel equal to the
// a*b* displacement from the grid colour, capped at 100.
#ifndef KRO311_TESTS_GAMUT_MAPPEDTABLES_MAPPED_TABLE_CHECKS_H
#define KRO311_TESTS_GAMUT_MAPPEDTABLES_MAPPED_TABLE_CHECKS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/mappedtables/ink_range.h"
#include "kro311/gamut/mappedtables/mapped_grid.h"

namespace kro::test {

// A first node value at or above this marks device values.
constexpr float kDeviceMarkValue = 255.0f;
// How far a moved colour may lie outside the traced boundary.
constexpr float kBoundaryTolerance = 1.5f;

// The a*b* distance of a colour from the neutral contour of its slice: 0 inside it.
inline float DistanceOutside(const kroobject* boundary, const float* lab) {
    float probe[3] = {lab[0], lab[1], lab[2]};
    if (IsColorInGamut(boundary, probe) != 0) return 0.0f;
    const int32_t contour = FindNeutralContour(boundary, SliceOfLightness(boundary, lab[0]));
    if (contour < 0) return 0.0f;
    float on[2];
    NearestContourPoint(boundary, contour, lab + 1, on, nullptr);
    return std::hypot(on[0] - lab[1], on[1] - lab[2]);
}

struct NodeCounts {
    int32_t colours = 0;
    int32_t devices = 0;
    int32_t moved = 0;
};

// Checks every node of the grid after a build against the grid colours that
// `colourBefore(l, a, b, lab)` gives.
template <class ColourBefore, class AcceptInks>
NodeCounts CheckMappedNodes(const MappedGrid& grid, ColourBefore&& colourBefore,
                            const kroobject* boundary, AcceptInks&& acceptInks,
                            const std::string& where) {
    NodeCounts counts;
    for (int32_t b = 0; b < grid.counts[2]; ++b)
        for (int32_t a = 0; a < grid.counts[1]; ++a)
            for (int32_t l = 0; l < grid.counts[0]; ++l) {
                const int64_t node = grid.NodeOf(l, a, b);
                float source[3];
                colourBefore(l, a, b, source);
                const float mapped[3] = {grid.At(0, node), grid.At(1, node), grid.At(2, node)};
                const std::string at = where + " node " + std::to_string(node);
                if (mapped[0] >= kDeviceMarkValue) {
                    ++counts.devices;
                    float inks[4];
                    for (int32_t k = 0; k < 4; ++k)
                        inks[k] = (grid.At(k, node) - (k == 0 ? kDeviceMarkValue : 0)) * 2.55f;
                    EXPECT_TRUE(acceptInks(inks)) << at;
                    continue;
                }
                ++counts.colours;
                const float displacement = std::hypot(mapped[1] - source[1], mapped[2] - source[2]);
                EXPECT_NEAR(grid.At(kMappedDistance, node), std::min(displacement, kMostDistance),
                            1e-3f)
                    << at;
                if (displacement > 0.0f) ++counts.moved;
                EXPECT_LE(DistanceOutside(boundary, mapped), kBoundaryTolerance)
                    << at << " (" << mapped[0] << ", " << mapped[1] << ", " << mapped[2] << ")";
            }
    return counts;
}

} // namespace kro::test

#endif
