// The facet boundaries of one lightness prepared for many searches.
#include "kro311/gamut/blackrange/facet_outlines.h"

#include <algorithm>
#include <cmath>

#include "kro311/gamut/boundary/gamut_boundary.h"

namespace kro {

namespace {

// A raster larger than this many units is not made (the locators answer alone): the reaches of
// traced facet outlines span a few hundred units a side.
constexpr int64_t kMostRasterUnits = int64_t{1} << 22;

} // namespace

// Every handle is checked before the first locator is made, so locators exist for all facets or
// for none. With null or an unfit boundary complete_ stays false: MayHold then answers true and
// Holds false.
FacetOutlines::FacetOutlines(const kroobject* boundaries) {
    if (boundaries == nullptr) return;
    for (int32_t k = 0; k < kDeviceModelFaces; ++k)
        if (boundaries[k].typeId != kGamutBoundaryTypeId ||
            GamutBoundaryOf(&boundaries[k]) == nullptr)
            return; // the search refuses them
    complete_ = true;
    for (int32_t k = 0; k < kDeviceModelFaces; ++k) {
        const GamutBoundaryRecord* outlines = GamutBoundaryOf(&boundaries[k]);
        locators_[size_t(k)].reserve(size_t(std::max(outlines->contourCount, 0)));
        // Empty contours get a locator too, so that position j stays the contour number Holds is
        // asked for.
        for (int32_t j = 0; j < outlines->contourCount; ++j)
            locators_[size_t(k)].emplace_back(&boundaries[k], j);
    }
    BuildRaster();
}

// The first pass joins the locators' reaches into one rectangle, the second marks each reach in
// it. A mark covers a whole reach, not the contour's shape, so it only says that a contour may
// hold the colour.
void FacetOutlines::BuildRaster() {
    bool any = false;
    int64_t lowX = 0, highX = 0, lowY = 0, highY = 0;
    for (const std::vector<ContourLocator>& facet : locators_)
        for (const ContourLocator& locator : facet) {
            if (locator.Empty()) continue;
            if (!locator.Indexed()) return;
            const ContourLocator::Reach& r = locator.ReachOf();
            // An endless reach counts by its top row alone, so it does not stretch the raster
            // downward: one ending at row 6 beside a bounded one over rows 0 to 4 gives rows 0 to
            // 6.
            const int64_t bottom = r.unboundedBelow ? r.highY : r.lowY;
            lowX = any ? std::min(lowX, r.lowX) : r.lowX;
            highX = any ? std::max(highX, r.highX) : r.highX;
            lowY = any ? std::min(lowY, bottom) : bottom;
            highY = any ? std::max(highY, r.highY) : r.highY;
            any = true;
        }
    rastered_ = true;
    if (!any) return; // nothing can hold a colour: an empty raster
    width_ = highX - lowX + 1;
    height_ = highY - lowY + 1;
    // Dividing avoids an overflowing product; height_ is at least 1 here. With 2048 rows, up to
    // 2048 columns pass.
    if (width_ > kMostRasterUnits / height_) {
        rastered_ = false;
        width_ = height_ = 0;
        return;
    }
    lowX_ = lowX;
    lowY_ = lowY;
    cells_.assign(size_t(width_ * height_), 0);
    heldBelow_.assign(size_t(width_), 0);
    for (const std::vector<ContourLocator>& facet : locators_)
        for (const ContourLocator& locator : facet) {
            if (locator.Empty()) continue;
            const ContourLocator::Reach& r = locator.ReachOf();
            const int64_t bottom = r.unboundedBelow ? lowY : r.lowY;
            for (int64_t x = r.lowX; x <= r.highX; ++x) {
                if (r.unboundedBelow) heldBelow_[size_t(x - lowX)] = 1;
                uint8_t* column = &cells_[size_t(x - lowX)];
                for (int64_t y = bottom; y <= r.highY; ++y)
                    column[size_t((y - lowY) * width_)] = 1;
            }
        }
}

bool FacetOutlines::MayHold(const float* ab) const {
    if (!complete_) return true;
    if (!rastered_) {
        for (const std::vector<ContourLocator>& facet : locators_)
            for (const ContourLocator& locator : facet)
                if (locator.MayHold(ab)) return true;
        return false;
    }
    const double x = std::floor(double(ab[0]) + 0.5), y = std::floor(double(ab[1]) + 0.5);
    // This must precede the Indexes test, which fails for NaN too and would turn the answer into
    // true.
    if (std::isnan(x) || std::isnan(y)) return false; // no contour holds it
    if (!ContourLocator::Indexes(ab)) return true;    // the locators' walks decide
    if (!(x >= double(lowX_) && x < double(lowX_ + width_) && y < double(lowY_ + height_)))
        return false;
    const auto column = int64_t(x) - lowX_;
    // Rows under the raster have no cells, and their index would be negative, so the column's flag
    // answers.
    if (y < double(lowY_)) return heldBelow_[size_t(column)] != 0;
    return cells_[size_t((int64_t(y) - lowY_) * width_ + column)] != 0;
}

} // namespace kro
