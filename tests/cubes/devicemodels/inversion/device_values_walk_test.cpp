// The ink-limit step of the device-value search on a curved CMYK device (16 cells of a 3-level
// grid, corner colours from a subtractive printer), against the plain walk that solves every
// cell afresh at every black value: the cached segments and the skipped passes give the same
// ends, bit for bit; dark colours whose ink sum grows with black walk down from the high end,
// and colours whose facet ends both break the limit are scanned for the black values that meet
// it. On the same device, points on faces shared by simplices or on the box are found at their
// own black.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kro311/cubes/devicemodels/inversion/device_values.h"
#include "kro311/cubes/devicemodels/inversion/simplex_inversion.h"

namespace kro {
// Named apart from the other tests of the unity build.
namespace device_values_walk {
namespace {

constexpr int32_t kLevels = 3;
constexpr float kMinima[4] = {0, 0, 0, 0}, kMaxima[4] = {1, 1, 1, 1};
constexpr int32_t kColourInks[3] = {0, 1, 2};
constexpr float kStep = 0.001f;
// The limit tolerance of the scan for colours on the limit's face.
constexpr float kLimitRounding = 1e-5f;

// CIELAB / 10 of a subtractive printer: each ink absorbs in three bands, black in all with the
// given strength, with a dot gain that bends the ramps. A weak black takes more of itself to
// replace the colour inks than it saves, so there the ink sum grows with black.
std::array<float, 3> PrinterColour(const std::array<double, 4>& ink, double black) {
    const double kAbsorb[4][3] = {
        {1.6, 0.35, 0.1}, {0.3, 1.5, 0.25}, {0.05, 0.2, 1.2}, {black, black, black}};
    double density[3] = {0, 0, 0};
    for (size_t c = 0; c < 4; ++c) {
        const double gained = ink[c] * (1.6 - 0.6 * ink[c]);
        for (size_t band = 0; band < 3; ++band)
            density[band] += kAbsorb[c][band] * gained;
    }
    double f[3];
    for (size_t band = 0; band < 3; ++band)
        f[band] = std::cbrt(0.9 * std::pow(10.0, -density[band]) + 0.004);
    return {float((116.0 * f[1] - 16.0) / 10.0), float(50.0 * (f[0] - f[1])),
            float(20.0 * (f[1] - f[2]))};
}

std::vector<BlackRangeCell> GridCells(double black) {
    std::vector<BlackRangeCell> cells;
    const float step = 1.0f / float(kLevels - 1);
    for (int32_t n = 0; n < 16; ++n) {
        BlackRangeCell cell{};
        for (int32_t c = 0; c < 4; ++c) {
            cell.lower[c] = step * float((n >> c) & 1);
            cell.upper[c] = cell.lower[c] + step;
        }
        for (int32_t m = 0; m < 3; ++m)
            cell.minimum[m] = 1e9f, cell.maximum[m] = -1e9f;
        for (int32_t v = 0; v < 16; ++v) {
            std::array<double, 4> ink{};
            for (size_t c = 0; c < 4; ++c)
                ink[c] = (v & (1 << c)) != 0 ? cell.upper[c] : cell.lower[c];
            const std::array<float, 3> lab = PrinterColour(ink, black);
            cell.cornerL[v] = lab[0], cell.cornerA[v] = lab[1], cell.cornerB[v] = lab[2];
            for (size_t m = 0; m < 3; ++m) {
                cell.minimum[m] = std::min(cell.minimum[m], lab[m]);
                cell.maximum[m] = std::max(cell.maximum[m], lab[m]);
            }
        }
        cells.push_back(cell);
    }
    return cells;
}

float Sum(const DevicePoint& p) {
    return p[0] + p[1] + p[2] + p[3];
}

// The plain pass: every eligible cell solved afresh at black k, the least ink sum kept.
bool PlainPass(std::span<const BlackRangeCell> cells, const float* t, float k, float limit,
               DevicePoint* best) {
    float bestSum = 400.0f;
    for (const BlackRangeCell& cell : cells) {
        if (!(cell.lower[3] <= k && k <= cell.upper[3])) continue;
        SimplexSolutions solutions;
        InvertCellTetrahedra(t, cell.Simplices(), 3, kColourInks, k, &solutions);
        for (int32_t s = 0; s < solutions.count; ++s) {
            const DevicePoint& p = solutions.points[s];
            const float sum = k + p[0] + p[1] + p[2];
            if (sum < bestSum) bestSum = sum, *best = p;
        }
    }
    return bestSum <= limit;
}

enum class Path { kWithinLimit, kWalkUp, kWalkDown, kScan, kOutside };

// The ink-limit step (highest sum only) written out pass by pass.
Path PlainResolve(std::span<const BlackRangeCell> cells, const float* t, float limit,
                  DevicePoint* lowest, DevicePoint* highest) {
    DevicePoint* low = Sum(*lowest) <= Sum(*highest) ? lowest : highest;
    DevicePoint* high = low == lowest ? highest : lowest;
    if (!(Sum(*high) > limit)) return Path::kWithinLimit;
    DevicePoint solution{};
    if (Sum(*low) <= limit) {
        const bool upwards = (*high)[3] <= (*low)[3];
        for (float k = (*high)[3];;) {
            if (PlainPass(cells, t, k, limit, &solution)) {
                *high = solution;
                return upwards ? Path::kWalkUp : Path::kWalkDown;
            }
            k = upwards ? k + kStep : k - kStep;
            if (upwards ? !(k < 1.0f) : !(k >= 0.0f)) break;
        }
    }
    std::vector<DevicePoint> found;
    for (const DevicePoint* end : {lowest, highest})
        if (Sum(*end) <= limit + kLimitRounding) found.push_back(*end);
    for (float k = 1.0f; k >= 0.0f; k -= kStep)
        if (PlainPass(cells, t, k, limit + kLimitRounding, &solution)) found.push_back(solution);
    if (found.empty()) return Path::kOutside;
    DevicePoint least = found[0], most = found[0];
    for (const DevicePoint& p : found) {
        if (p[3] < least[3]) least = p;
        if (p[3] > most[3]) most = p;
    }
    *lowest = least, *highest = most;
    return Path::kScan;
}

TEST(DeviceValuesWalkTest, CachedAndSkippedPassesGiveThePlainWalksEnds) {
    int32_t paths[5] = {};
    for (const double black : {1.3, 0.3}) {
        const std::vector<BlackRangeCell> grid = GridCells(black);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int32_t n = 0; n < 150; ++n) {
            // Dark colours: most inks high, where the limit bites.
            std::array<double, 4> ink{};
            for (size_t c = 0; c < 4; ++c)
                ink[c] = 0.4 + 0.6 * unit(random);
            const std::array<float, 3> t = PrinterColour(ink, black);
            std::vector<BlackRangeCell> held;
            for (const BlackRangeCell& cell : grid)
                if (cell.Holds(t.data())) held.push_back(cell);
            for (const float limit : {2.6f, 3.0f, 3.3f}) {
                const InkBounds bounds{kMinima, kMaxima, 0.0f, limit};
                BlackRangeState state;
                for (const BlackRangeCell& cell : held)
                    TrackBlackRangeInCellAlt(t.data(), 3, cell, bounds, &state);
                if (state.lowestBlack >= 999.0f) continue;
                DevicePoint lowest = state.lowest, highest = state.highest;
                DevicePoint plainLowest = lowest, plainHighest = highest;
                const Path path = PlainResolve(held, t.data(), limit, &plainLowest, &plainHighest);
                ++paths[int32_t(path)];
                const int32_t result =
                    ResolveUnderInkLimits(held, t.data(), &lowest, &highest, bounds);
                const auto where = [&] {
                    return "black " + std::to_string(black) + " target " + std::to_string(n) +
                           " limit " + std::to_string(limit);
                };
                ASSERT_EQ(result, path == Path::kOutside ? 0 : 1) << where();
                if (result == 0) continue;
                for (size_t c = 0; c < 4; ++c) {
                    EXPECT_EQ(lowest[c], plainLowest[c]) << where() << " channel " << c;
                    EXPECT_EQ(highest[c], plainHighest[c]) << where() << " channel " << c;
                }
                EXPECT_LE(Sum(lowest), limit + kLimitRounding) << where();
                EXPECT_LE(Sum(highest), limit + kLimitRounding) << where();
            }
        }
    }
    // Every path of the step is taken by some target.
    for (int32_t p = 0; p < 5; ++p)
        EXPECT_GT(paths[p], 0) << "path " << p;
}

// The colour of the cell's simplex interpolation at device point p (the model's own colour):
// the corners along the channels in descending order of their cell coordinates.
std::array<float, 3> CellColour(const BlackRangeCell& cell, const DevicePoint& p) {
    std::array<float, 4> x{};
    std::array<int32_t, 4> order = {0, 1, 2, 3};
    for (size_t c = 0; c < 4; ++c)
        x[c] = (p[c] - cell.lower[c]) / (cell.upper[c] - cell.lower[c]);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return x[size_t(a)] > x[size_t(b)]; });
    std::array<float, 3> colour = {cell.cornerL[0], cell.cornerA[0], cell.cornerB[0]};
    int32_t corner = 0;
    for (int32_t c : order) {
        const int32_t next = corner | (1 << c);
        colour[0] += (cell.cornerL[next] - cell.cornerL[corner]) * x[size_t(c)];
        colour[1] += (cell.cornerA[next] - cell.cornerA[corner]) * x[size_t(c)];
        colour[2] += (cell.cornerB[next] - cell.cornerB[corner]) * x[size_t(c)];
        corner = next;
    }
    return colour;
}

bool InCell(const BlackRangeCell& cell, const DevicePoint& p) {
    for (size_t c = 0; c < 4; ++c)
        if (!(cell.lower[c] <= p[c] && p[c] <= cell.upper[c])) return false;
    return true;
}

// Device points on the faces shared by simplices (two equal cell coordinates) and on the cell's
// own faces (a coordinate at a bound): the target, the model's colour there, is found at its own
// black by some cell holding the point, within the rounding of the solve, wherever the curve of
// that colour runs through the box.
TEST(DeviceValuesWalkTest, PointsOnSharedFacesAreFoundAtTheirBlack) {
    const std::vector<BlackRangeCell> grid = GridCells(1.3);
    constexpr int32_t kSide = 10;
    int32_t missed = 0, tried = 0;
    for (int32_t n = 0; n < kSide * kSide * kSide * kSide; ++n) {
        DevicePoint p{};
        for (int32_t c = 0, rest = n; c < 4; ++c, rest /= kSide)
            p[size_t(c)] = float(rest % kSide) / float(kSide - 1);
        // Black replaces all three colour inks here: more black is blocked by an ink at 0 or
        // black at 1, less by an ink at 1 or black at 0; blocked both ways, the curve is that
        // point alone and no segment holds it.
        const float least = std::min({p[0], p[1], p[2]}), most = std::max({p[0], p[1], p[2]});
        const bool alone = (least == 0.0f || p[3] == 1.0f) && (most == 1.0f || p[3] == 0.0f);
        if (alone) continue;
        bool found = false, held = false;
        for (const BlackRangeCell& cell : grid) {
            if (!InCell(cell, p)) continue;
            const std::array<float, 3> t = CellColour(cell, p);
            held = true;
            SimplexSolutions solutions;
            InvertCellTetrahedra(t.data(), cell.Simplices(), 3, kColourInks, p[3], &solutions);
            for (int32_t s = 0; s < solutions.count; ++s) {
                float far = 0.0f;
                for (size_t c = 0; c < 3; ++c)
                    far = std::max(far, std::fabs(solutions.points[s][c] - p[c]));
                found = found || far < 1e-3f;
            }
        }
        if (!held) continue;
        ++tried;
        if (!found) ++missed;
        EXPECT_TRUE(found) << p[0] << " " << p[1] << " " << p[2] << " " << p[3];
    }
    EXPECT_EQ(missed, 0) << "of " << tried;
}

// A cell where black and cyan darken alike (the colour depends on their sum), so every curve of
// constant colour runs along a face of fixed magenta and yellow: on the box's faces M = 0 and
// Y = 1 the simplices' own facets there are flat and give no point.
TEST(DeviceValuesWalkTest, CurvesInsideFlatFacetsAreFound) {
    BlackRangeCell cell{};
    for (int32_t c = 0; c < 4; ++c)
        cell.lower[c] = 0.0f, cell.upper[c] = 1.0f;
    const auto colour = [](float c, float m, float y, float k) {
        const float s = c + k;
        return std::array<float, 3>{9.0f - 2.0f * s - 3.0f * m - 1.0f * y, 2.0f * m - s,
                                    3.0f * y - 0.5f * s - m};
    };
    for (int32_t v = 0; v < 16; ++v) {
        const std::array<float, 3> lab =
            colour(float(v & 1), float((v >> 1) & 1), float((v >> 2) & 1), float((v >> 3) & 1));
        cell.cornerL[v] = lab[0], cell.cornerA[v] = lab[1], cell.cornerB[v] = lab[2];
    }
    int32_t missed = 0;
    for (const DevicePoint& p :
         {DevicePoint{0.3f, 0.0f, 1.0f, 0.6f}, DevicePoint{0.6f, 0.0f, 1.0f, 0.3f},
          DevicePoint{0.25f, 0.0f, 0.0f, 0.5f}, DevicePoint{0.4f, 1.0f, 1.0f, 0.2f}}) {
        const std::array<float, 3> t = colour(p[0], p[1], p[2], p[3]);
        SimplexSolutions solutions;
        InvertCellTetrahedra(t.data(), cell.Simplices(), 3, kColourInks, p[3], &solutions);
        bool found = false;
        for (int32_t s = 0; s < solutions.count; ++s) {
            float far = 0.0f;
            for (size_t c = 0; c < 3; ++c)
                far = std::max(far, std::fabs(solutions.points[s][c] - p[c]));
            found = found || far < 1e-3f;
        }
        if (!found) ++missed;
        EXPECT_TRUE(found) << p[0] << " " << p[1] << " " << p[2] << " " << p[3] << " "
                           << solutions.count;
    }
    EXPECT_EQ(missed, 0);
}

} // namespace
} // namespace device_values_walk
} // namespace kro
