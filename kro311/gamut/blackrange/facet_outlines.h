// The eight facet boundaries of one lightness prepared for the many facet searches made against
// them: each contour's point-in-contour test indexed by column, and a raster of the whole units
// where any contour can hold a colour. A black-range inversion searches the same outlines at
// every step of its chroma reduction, and a separation inverts every target of a level against
// them; where no outline can hold the colour, no search is needed (it would find nothing).
#ifndef KRO311_GAMUT_BLACKRANGE_FACET_OUTLINES_H
#define KRO311_GAMUT_BLACKRANGE_FACET_OUTLINES_H

#include <array>
#include <cstdint>
#include <vector>

#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/gamut/boundary/contour_geometry.h"

namespace kro {

class FacetOutlines {
  public:
    // The boundaries (eight, or null) must outlive the outlines unchanged.
    explicit FacetOutlines(const kroobject* boundaries);
    FacetOutlines(const FacetOutlines&) = delete;
    FacetOutlines& operator=(const FacetOutlines&) = delete;

    // False when no contour of any facet can hold a*, b*: a facet search there finds no range.
    // True for boundaries the search refuses, so that it does.
    bool MayHold(const float* ab) const;
    // LocatePointInContours(facet k's boundary, contour j, ab, 1, 1) == 1.
    bool Holds(int32_t k, int32_t j, const float* ab) const {
        const std::vector<ContourLocator>& facet = locators_[size_t(k)];
        return size_t(j) < facet.size() && facet[size_t(j)].Locate(ab, 1, 1) == 1;
    }

  private:
    void BuildRaster();

    std::array<std::vector<ContourLocator>, kDeviceModelFaces> locators_;
    bool complete_ = false; // all eight are boundaries
    // The units any contour's reach covers, from (lowX, lowY) in rows of width columns; below
    // the raster, per column, whether a contour reaches down without end. Without a raster
    // (a contour off the whole units, or too wide a reach) every locator is asked.
    bool rastered_ = false;
    int64_t lowX_ = 0, lowY_ = 0, width_ = 0, height_ = 0;
    std::vector<uint8_t> cells_;
    std::vector<uint8_t> heldBelow_;
};

} // namespace kro

#endif
