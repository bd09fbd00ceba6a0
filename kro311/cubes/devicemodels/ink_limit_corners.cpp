// The colours of the grid corners a chart printed under an ink limit cannot reach.
#include "kro311/cubes/devicemodels/ink_limit_corners.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "kro311/cubes/devicemodels/box_partition.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {

namespace {

// Any white serves: only ratios of XYZ are taken, and the colours return through the same one.
constexpr double kFrameWhite[3] = {0.9642, 1.0, 0.8249};
// Densities are taken of XYZ no smaller than this (a colour of L* 0 has none).
constexpr double kSmallestStimulus = 1e-6;
// The saturation factor: how much of the density an ink adds on a ground of one ink fewer it
// still adds on the corner's own. A chart shows 0.04 to 0.75 (newsprint to coated stock) at its
// darkest printed corners; without such a pair it is taken as 1 (density adds), and it is kept
// within these bounds so that an estimate stays darker than the corners it comes from.
constexpr double kLeastSaturation = 0.05;
constexpr double kMostSaturation = 1.0;
// A step of less density than this (log units) says nothing of saturation.
constexpr double kSmallestDensityStep = 1e-3;

using LogXyz = std::array<double, 3>;

struct CornerSet {
    const NodeGrid& grid;
    std::vector<LogXyz> logs;
    std::vector<bool> known;

    int64_t Node(uint32_t inks) const {
        int64_t node = 0;
        for (int32_t a = 0; a < grid.axes; ++a)
            if ((inks >> a & 1u) != 0) node += (grid.counts[a] - 1) * grid.strides[a];
        return node;
    }
    void Read(uint32_t inks) {
        const int64_t node = Node(inks);
        known[inks] = grid.Measured(node);
        if (!known[inks]) return;
        double xyz[3];
        LabToXyz(10.0 * grid.Value(0, node), 10.0 * grid.Value(1, node), 10.0 * grid.Value(2, node),
                 kFrameWhite[0], kFrameWhite[1], kFrameWhite[2], &xyz[0], &xyz[1], &xyz[2]);
        for (size_t c = 0; c < 3; ++c)
            logs[inks][c] = std::log(std::max(xyz[c], kSmallestStimulus));
    }
    void Write(uint32_t inks, const LogXyz& log) {
        const int64_t node = Node(inks);
        double lab[3];
        XyzToLab(std::exp(log[0]), std::exp(log[1]), std::exp(log[2]), kFrameWhite[0],
                 kFrameWhite[1], kFrameWhite[2], &lab[0], &lab[1], &lab[2]);
        for (int32_t c = 0; c < 3; ++c)
            grid.Value(c, node) = float(lab[c] / 10.0);
        grid.Status(node) = kNodeMeasured;
        logs[inks] = log;
        known[inks] = true;
    }
    // Whether the three corners the step of inks i over j reads are known.
    bool Steps(uint32_t inks, uint32_t i, uint32_t j) const {
        return known[inks & ~i] && known[inks & ~j] && known[inks & ~i & ~j];
    }
};

// The density ink i adds on the corner's other inks over what it adds without ink j, in
// luminance, averaged over the printed corners of most inks that show it.
double SaturationOf(const CornerSet& set, int32_t axes) {
    double sum = 0.0;
    int32_t count = 0, most = 0;
    for (uint32_t inks = 0; inks < (1u << axes); ++inks) {
        const int32_t n = std::popcount(inks);
        if (n < 2 || n < most || !set.known[inks]) continue;
        for (int32_t a = 0; a < axes; ++a)
            for (int32_t b = 0; b < axes; ++b) {
                const uint32_t i = 1u << a, j = 1u << b;
                if (a == b || (inks & i) == 0 || (inks & j) == 0 || !set.Steps(inks, i, j))
                    continue;
                const double onCorner = set.logs[inks & ~i][1] - set.logs[inks][1];
                const double onGround = set.logs[inks & ~i & ~j][1] - set.logs[inks & ~j][1];
                if (!(onGround > kSmallestDensityStep)) continue;
                if (n > most) {
                    most = n;
                    sum = 0.0;
                    count = 0;
                }
                sum += onCorner / onGround;
                ++count;
            }
    }
    const double saturation = count > 0 ? sum / count : kMostSaturation;
    return std::clamp(saturation, kLeastSaturation, kMostSaturation);
}

} // namespace

double ChartTotalInk(kroobject* table, int32_t channels, LibraryContext* context) {
    const MeasurementPatches p = ReadMeasurementPatches(table, channels, context);
    if (p.space == kRGB) return channels;
    double highest = 0.0;
    for (int32_t i = 0; i < p.count; ++i) {
        double sum = 0.0;
        for (int32_t c = 0; c < channels; ++c)
            sum += double(p.stimuli[c][i]) / p.scale;
        highest = std::max(highest, sum);
    }
    return highest;
}

bool CornerPastInkLimit(const LevelGrid& grid, uint32_t inks, double limit) {
    double sum = 0.0;
    const float* levels = grid.levels;
    for (int32_t a = 0; a < grid.channels; ++a) {
        sum += (inks >> a & 1u) != 0 ? levels[grid.counts[a] - 1] : levels[0];
        levels += grid.counts[a];
    }
    // A corner at the limit itself is one a press run at that limit may print or not: a chart
    // generator fills the volume within the limit and leaves the corners on it out (targen's
    // 300 % chart prints no three-ink corner).
    return std::popcount(inks) >= 2 && sum >= limit - kPastInkLimitBy;
}

void CarryCornersPastInkLimit(kroobject* measured, const DeviceModelRecord& model,
                              const LevelGrid& grid, double limit, LibraryContext* context) {
    const NodeGrid nodes = NodeGridOfAnyCorners(measured, model, context);
    const int32_t axes = nodes.axes;
    if (axes != grid.channels) return;
    const uint32_t corners = 1u << axes;
    CornerSet set{nodes, std::vector<LogXyz>(corners), std::vector<bool>(corners)};
    for (uint32_t inks = 0; inks < corners; ++inks)
        set.Read(inks);
    const double saturation = SaturationOf(set, axes);
    for (int32_t n = 2; n <= axes; ++n)
        for (uint32_t inks = 0; inks < corners; ++inks) {
            if (std::popcount(inks) != n || set.known[inks] ||
                !CornerPastInkLimit(grid, inks, limit))
                continue;
            LogXyz sum{};
            int32_t count = 0;
            for (int32_t a = 0; a < axes; ++a)
                for (int32_t b = 0; b < axes; ++b) {
                    const uint32_t i = 1u << a, j = 1u << b;
                    if (a == b || (inks & i) == 0 || (inks & j) == 0 || !set.Steps(inks, i, j))
                        continue;
                    // Ink i over the others, as it adds over them without ink j, saturated.
                    for (size_t c = 0; c < 3; ++c)
                        sum[c] +=
                            set.logs[inks & ~i][c] -
                            saturation * (set.logs[inks & ~i & ~j][c] - set.logs[inks & ~j][c]);
                    ++count;
                }
            if (count == 0) continue; // left unmeasured: the grid's check refuses it
            for (double& v : sum)
                v /= count;
            set.Write(inks, sum);
        }
}

} // namespace kro
