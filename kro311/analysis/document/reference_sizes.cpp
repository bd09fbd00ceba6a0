// MatchReferenceSizes: size candidates, the 7 x 7 placement grid and the line contrast.
#include "kro311/analysis/document/reference_sizes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kro311/analysis/scene/image_analysis.h"
#include "kro311/analysis/scene/scene_stages.h"

namespace kro {

namespace {

// A line end may lie this far outside the image and still be measured (clamped).
constexpr int32_t kLineOvershoot = 5;
// A reference more than this many pixels smaller than the region does not fit it.
constexpr int32_t kMostShrink = 10;
// Reference sizes beyond this many pixels are no print sizes.
constexpr double kMostSizePixels = 1.0e6;

struct GridPoint {
    int64_t x = -1, y = -1; // a point, or (sum, count) of a measured side
};
// Rows run along the region's second side (c1 to c2), columns along its first (c0 to c1); the
// detected corners sit at (2, 2), (2, 4), (4, 4), (4, 2).
using PlacementGrid = std::array<std::array<GridPoint, 7>, 7>;

struct Vector2 {
    int64_t x, y;
};

// Measures between the grid points (fr, fc) and (tr, tc) and stores the sum and count in cell (mr,
// mc). Coordinates beyond int32_t are held at half its range, so they stay out of reach instead of
// wrapping into the image.
void Measure(const ImageBufferDescriptor& image, PlacementGrid& grid, int32_t fr, int32_t fc,
             int32_t tr, int32_t tc, int32_t mr, int32_t mc) {
    const GridPoint& from = grid[size_t(fr)][size_t(fc)];
    const GridPoint& to = grid[size_t(tr)][size_t(tc)];
    const auto coordinate = [](int64_t v) {
        return int32_t(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
    };
    const LineContrast line = MeasureLineContrast(image, coordinate(from.x), coordinate(from.y),
                                                  coordinate(to.x), coordinate(to.y));
    grid[size_t(mr)][size_t(mc)] = {line.sum, line.count};
}

GridPoint Offset(const GridPoint& p, int64_t i, const Vector2& b, int64_t j, const Vector2& a) {
    return {p.x + i * b.x + j * a.x, p.y + i * b.y + j * a.y};
}

// The placements of one size anchored at each corner; the best beats `best` or nothing changes.
void TryPlacements(const ImageBufferDescriptor& image, PlacementGrid& grid, Vector2 a, Vector2 b,
                   double& best, SceneRegion& region) {
    // The middle 3 x 3 cells hold the detected corners and sides and serve every size; the ring
    // around them is rebuilt for each.
    for (int32_t r = 0; r < 7; ++r)
        for (int32_t c = 0; c < 7; ++c)
            if (r < 2 || r > 4 || c < 2 || c > 4) grid[size_t(r)][size_t(c)] = {};
    // Each detected corner in turn stays fixed and the size extends from it across the region. For
    // i = j = -1 the anchor is (4, 4), and the new corners (0, 0), (0, 4) and (4, 0) lie at -b -
    // a, -b and -a from it.
    for (int32_t i : {-1, 1})
        for (int32_t j : {-1, 1}) {
            const GridPoint anchor = grid[size_t(3 - i)][size_t(3 - j)];
            grid[size_t(3 + 3 * i)][size_t(3 + 3 * j)] = Offset(anchor, i, b, j, a);
            grid[size_t(3 + 3 * i)][size_t(3 - j)] = Offset(anchor, i, b, 0, a);
            grid[size_t(3 - i)][size_t(3 + 3 * j)] = Offset(anchor, 0, b, j, a);
        }
    // Four outer sides are enough for the four placements, since two placements share each one.
    // They are sampled only between rows or columns 2 and 4, the stretch facing the detected side.
    Measure(image, grid, 0, 2, 0, 4, 0, 3);
    Measure(image, grid, 6, 2, 6, 4, 6, 3);
    Measure(image, grid, 2, 0, 4, 0, 3, 0);
    Measure(image, grid, 2, 6, 4, 6, 3, 6);
    for (int32_t i : {-1, 1})
        for (int32_t j : {-1, 1}) {
            // Two new sides and the two detected ones that meet at the anchor: for i = j = -1
            // these are (0, 3), (3, 4), (4, 3) and (3, 0).
            const int32_t cells[4][2] = {{3 + 3 * i, 3}, {3, 3 - j}, {3 - i, 3}, {3, 3 + 3 * j}};
            int64_t sum = 0, count = 0;
            bool offImage = false;
            for (const auto& cell : cells) {
                const GridPoint& side = grid[size_t(cell[0])][size_t(cell[1])];
                offImage = offImage || side.y < 0;
                sum += side.x;
                count += side.y;
            }
            // A side off the image rules the placement out, as does one without steps.
            if (offImage || count <= 0) continue;
            // Pooling sums and counts gives long sides more weight: 1000 over 100 steps and 200
            // over 50 make 8, not the 7 of averaged means.
            const double score = double(sum) / double(count);
            if (!(score > best)) continue;
            best = score;
            const GridPoint c0 = grid[size_t(i + 1)][size_t(j + 1)];
            const GridPoint c1 = grid[size_t(i + 1)][size_t(j + 5)];
            const GridPoint c2 = grid[size_t(i + 5)][size_t(j + 5)];
            const GridPoint c3 = grid[size_t(i + 5)][size_t(j + 1)];
            const GridPoint corners[4] = {c0, c1, c2, c3};
            for (int32_t k = 0; k < 4; ++k) {
                region.corners[2 * k] = int32_t(corners[k].x);
                region.corners[2 * k + 1] = int32_t(corners[k].y);
            }
            region.left = int32_t(c3.x);
            region.top = int32_t(c0.y);
            region.right = int32_t(c1.x);
            region.bottom = int32_t(c2.y);
        }
}

} // namespace

int32_t ReferenceSizeInPixels(float millimetres, float resolution) {
    const double pixels =
        std::trunc(double(millimetres) * kInchesPerMillimetre * double(resolution));
    return pixels > 0.0 && pixels < kMostSizePixels ? int32_t(pixels) : 0;
}

// Keeps the slots sorted by squared distance, nearest first. A nearer size pushes the last slot
// out, and an equal distance goes behind the earlier entry.
void InsertSizeCandidate(int32_t side1, int32_t side2, int32_t width, int32_t height,
                         SizeCandidates& slots) {
    const int64_t dx = int64_t(width) - side1, dy = int64_t(height) - side2;
    // A side of 200 takes a width of 190 but not 189; a larger size is not turned away here, only
    // ranked further back.
    if (dx < -kMostShrink || dy < -kMostShrink) return;
    const int64_t d = dx * dx + dy * dy;
    for (size_t k = 0; k < slots.size(); ++k) {
        if (!(slots[k].distance > d)) continue;
        for (size_t m = slots.size() - 1; m > k; --m)
            slots[m] = slots[m - 1];
        slots[k] = {width, height, d};
        return;
    }
}

// Walks the line in single steps along its longer axis and adds up the difference between the
// pixels on either side. The sum keeps its sign until the end: an edge that is dark on the same
// side throughout builds up, while +40 over 50 steps and -40 over the next 50 cancel to 0.
LineContrast MeasureLineContrast(const ImageBufferDescriptor& image, int32_t x0, int32_t y0,
                                 int32_t x1, int32_t y1) {
    // The region the analysis checked, not the full buffer around it.
    const int32_t w = image.regionWidth, h = image.regionHeight;
    LineContrast out;
    const auto inReach = [](int32_t v, int32_t extent) {
        return v >= -kLineOvershoot && v <= extent + kLineOvershoot - 1;
    };
    if (!inReach(x0, w) || !inReach(x1, w) || !inReach(y0, h) || !inReach(y1, h)) return out;
    const int32_t mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
    // A side lying wholly just outside passes the reach test, so its middle must be in the image
    // as well. std::clamp below needs a lower bound not above the upper one, hence at least 3
    // pixels each way.
    if (mx < 0 || my < 0 || mx >= w || my >= h || w < 3 || h < 3) return out;
    x0 = std::clamp(x0, 1, w - 2);
    x1 = std::clamp(x1, 1, w - 2);
    y0 = std::clamp(y0, 1, h - 2);
    y1 = std::clamp(y1, 1, h - 2);
    const uint8_t* data = image.channel[0].data;
    const int64_t pixel = image.channel[0].pixelStride, line = image.channel[0].lineStride;
    const auto value = [&](int32_t x, int32_t y) {
        return int32_t(data[int64_t(std::clamp(y, 0, h - 1)) * line +
                            int64_t(std::clamp(x, 0, w - 1)) * pixel]);
    };
    const int32_t dx = x1 - x0, dy = y1 - y0;
    const int32_t ax = std::abs(dx), ay = std::abs(dy);
    const int32_t stepX = dx < 0 ? -1 : 1, stepY = dy < 0 ? -1 : 1;
    int32_t x = x0, y = y0;
    int64_t total = 0;
    const bool steep = ax <= ay;
    const int32_t n = steep ? ay : ax;
    const int32_t major = steep ? ay : ax, minor = steep ? ax : ay;
    // err decides when the shorter axis moves: for 4 across and 1 down it reads -1, 1, -5, -3, so
    // y moves once, on the second step. The final end point is not sampled.
    int32_t err = 2 * minor - major + 1;
    for (int32_t k = 0; k < n; ++k) {
        // The step across the line: sideways for a steep line, up-down for a flat one.
        if (steep) {
            total += value(x + stepX, y) - value(x - stepX, y);
            y += stepY;
            if (err > 0) {
                x += stepX;
                err -= 2 * major;
            }
        } else {
            total += value(x, y + stepY) - value(x, y - stepY);
            x += stepX;
            if (err > 0) {
                y += stepY;
                err -= 2 * major;
            }
        }
        err += 2 * minor;
    }
    out.count = n;
    out.sum = total < 0 ? -total : total;
    return out;
}

// Scores the detected outline, then scales its two side directions to the nearest reference sizes
// and lets TryPlacements replace the region where the contrast is higher. Without a winner the
// region stays as it was.
void MatchRegionSize(const ImageBufferDescriptor& image, const ImageAnalysisParameters& p,
                     SceneRegion& region) {
    const int32_t* c = region.corners;
    const Vector2 a0{int64_t(c[2]) - c[0], int64_t(c[3]) - c[1]};
    const Vector2 b0{int64_t(c[4]) - c[2], int64_t(c[5]) - c[3]};
    const int64_t l1 = int64_t(std::trunc(std::hypot(double(a0.x), double(a0.y))));
    const int64_t l2 = int64_t(std::trunc(std::hypot(double(b0.x), double(b0.y))));
    // Coincident corners have no side to scale.
    if (l1 <= 0 || l2 <= 0 || l1 > INT32_MAX || l2 > INT32_MAX) return;
    PlacementGrid grid;
    const int32_t centre[4][2] = {{2, 2}, {2, 4}, {4, 4}, {4, 2}};
    // The corners are copied, as their directions are in a0 and b0, because c points into the
    // region that TryPlacements overwrites; later sizes still start from the detected corners.
    for (int32_t k = 0; k < 4; ++k)
        grid[size_t(centre[k][0])][size_t(centre[k][1])] = {c[2 * k], c[2 * k + 1]};
    Measure(image, grid, 2, 2, 2, 4, 2, 3);
    Measure(image, grid, 2, 4, 4, 4, 3, 4);
    Measure(image, grid, 4, 4, 4, 2, 4, 3);
    Measure(image, grid, 4, 2, 2, 2, 3, 2);
    int64_t sum = 0, count = 0;
    for (const auto& cell : {grid[2][3], grid[3][4], grid[4][3], grid[3][2]}) {
        sum += cell.x;
        count += cell.y;
    }
    if (count <= 0) return;
    double best = double(sum) / double(count);
    SizeCandidates slots;
    for (int32_t k = 0; k < p.sizeCount; ++k) {
        const int32_t w = ReferenceSizeInPixels(p.sizeWidths[k], image.xResolution);
        const int32_t h = ReferenceSizeInPixels(p.sizeHeights[k], image.yResolution);
        InsertSizeCandidate(int32_t(l1), int32_t(l2), w, h, slots);
        // A size is tried in both orientations; a square one would only take up a second slot.
        if (w != h) InsertSizeCandidate(int32_t(l1), int32_t(l2), h, w, slots);
    }
    for (const SizeCandidate& slot : slots) {
        if (slot.distance == kEmptyCandidate) break;
        // Keeps the direction and changes the length: (160, 120) has length 200, and a width of
        // 210 makes it (168, 126). Dividing first would lose the fraction.
        const Vector2 a{a0.x * slot.width / l1, a0.y * slot.width / l1};
        const Vector2 b{b0.x * slot.height / l2, b0.y * slot.height / l2};
        TryPlacements(image, grid, a, b, best, region);
    }
}

void MatchReferenceSizes(kroobject*, const ImageBufferDescriptor& image,
                         ImageAnalysisParameters* parameters) {
    ImageAnalysisParameters& p = *parameters;
    if (p.sizeCount <= 0 || p.sizeWidths == nullptr || p.sizeHeights == nullptr) return;
    const int32_t count = std::clamp(p.regionCount, 0, kSceneMaxRegions);
    for (int32_t r = 0; r < count; ++r) {
        SceneRegion& region = p.regions[r];
        // Without the skew estimate the corners are the box's own.
        if ((p.flags & analysis_option::kEstimateSkew) == 0) {
            // Clockwise from the top left, the order in which MatchRegionSize reads the corners.
            // They are stored even when no size wins.
            const int32_t upright[8] = {region.left,  region.top,    region.right, region.top,
                                        region.right, region.bottom, region.left,  region.bottom};
            std::copy(upright, upright + 8, region.corners);
        }
        MatchRegionSize(image, p, region);
    }
}

} // namespace kro
