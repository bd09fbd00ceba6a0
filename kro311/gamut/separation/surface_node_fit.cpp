// The fit of the grid's nodes about the gamut's surface: which nodes print their own colour,
// which are refitted, the extrapolated inks, and the line search over the colours of their cells.
#include "kro311/gamut/separation/surface_node_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"

namespace kro {

namespace {

constexpr int32_t kInks = 4;
// A node prints its own colour when its inks' colour lies within this (CIELAB units): the
// separation targets the boundary level nearest the node's L*, a few tenths away.
constexpr float kOwnColourReach = 1.0f;
// A printing node with no more than this of any ink (percent) is the paper.
constexpr float kPaperInk = 1.0f;
// The line from a node's inks to the extrapolated ones is tried at this many even steps.
constexpr int32_t kLineSteps = 4;
// Colours mixed from a node's inks and a neighbour's, at 0, 1/4, 1/2 and 3/4 of the way.
constexpr int32_t kMixSteps = 4;

using Inks = std::array<float, kInks>;
using Lab = std::array<float, 3>;

void ColourOf(kroobject* model, const Inks& percent, Lab* lab) {
    const float device[kInks] = {percent[0] / 100.0f, percent[1] / 100.0f, percent[2] / 100.0f,
                                 percent[3] / 100.0f};
    EvaluateDeviceModel(model, device, lab->data());
}

// ColourOf for many ink sets at once, to the bit: three values an ink set into `lab`.
void ColoursOf(kroobject* model, std::span<const Inks> percent, std::vector<float>* lab) {
    std::vector<float> device(percent.size() * kInks);
    for (size_t i = 0; i < percent.size(); ++i)
        for (size_t c = 0; c < kInks; ++c)
            device[i * kInks + c] = percent[i][c] / 100.0f;
    lab->resize(percent.size() * 3);
    EvaluateDeviceModelPoints(model, device, *lab);
}

Lab LabAt(const std::vector<float>& lab, size_t i) {
    return {lab[3 * i], lab[3 * i + 1], lab[3 * i + 2]};
}

double SquaredDistance(const Lab& a, const Lab& b) {
    double sum = 0.0;
    for (size_t c = 0; c < 3; ++c)
        sum += (double(a[c]) - b[c]) * (double(a[c]) - b[c]);
    return sum;
}

// Where a colour lies in the grid: the cell's first node per axis and the fractions across it.
struct CellPosition {
    int32_t at[3] = {};
    double fraction[3] = {};
};

// A printable colour of a cell the refitted node is a corner of: the interpolation there is the
// other corners' share plus the node's weight times its inks.
struct CellColour {
    Lab lab{};
    Inks others{};
    float weight = 0.0f;
};

class SurfaceFit {
  public:
    SurfaceFit(const SeparationTable& table, std::span<const float> colours, kroobject* model,
               const SeparationRange& range)
        : table_(table), colours_(colours), model_(model), range_(range) {}

    // False when an axis does not rise from node to node.
    bool ReadAxes() {
        for (int32_t axis = 0; axis < 3; ++axis) {
            std::vector<float>& values = axes_[size_t(axis)];
            for (int32_t i = 0; i < table_.sides[axis]; ++i) {
                int32_t at[3] = {0, 0, 0};
                at[axis] = i;
                values.push_back(ColourAt(table_.Node(at[0], at[1], at[2]))[size_t(axis)]);
                if (i > 0 && !(values[size_t(i)] > values[size_t(i - 1)])) return false;
            }
            if (values.size() < 2) return false;
        }
        return true;
    }

    // The nodes' inks as separated, which print their own colour, and which are refitted.
    void Classify() {
        const auto nodes = size_t(table_.nodes);
        separated_.resize(nodes);
        prints_.assign(nodes, 0);
        refitted_.assign(nodes, 0);
        const double reach = double(kOwnColourReach) * kOwnColourReach;
        for (int64_t n = 0; n < table_.nodes; ++n)
            for (int32_t c = 0; c < kInks; ++c)
                separated_[size_t(n)][size_t(c)] = table_.At(c, n);
        std::vector<float> printed;
        ColoursOf(model_, separated_, &printed);
        for (int64_t n = 0; n < table_.nodes; ++n)
            prints_[size_t(n)] =
                SquaredDistance(LabAt(printed, size_t(n)), ColourAt(n)) <= reach ? 1 : 0;
        ForEachNode([&](int32_t i, int32_t j, int32_t k) {
            const int64_t n = table_.Node(i, j, k);
            bool refit = prints_[size_t(n)] == 0;
            ForEachNeighbour(i, j, k, [&](int64_t m) { refit = refit || prints_[size_t(m)] == 0; });
            // The paper, printed without ink (or as good as), stays without it.
            const Inks& inks = separated_[size_t(n)];
            const bool paper =
                prints_[size_t(n)] != 0 &&
                std::all_of(inks.begin(), inks.end(), [](float v) { return v <= kPaperInk; });
            refitted_[size_t(n)] = refit && !paper ? 1 : 0;
        });
    }

    void Run() {
        ForEachNode([&](int32_t i, int32_t j, int32_t k) {
            const int64_t n = table_.Node(i, j, k);
            if (refitted_[size_t(n)] == 0) return;
            Inks toward{};
            if (!Extrapolated(i, j, k, &toward)) return;
            Inks own{};
            for (int32_t c = 0; c < kInks; ++c)
                own[size_t(c)] = table_.At(c, n);
            GatherCellColours(i, j, k, own);
            if (cellColours_.empty()) return;
            double best = MixError(own);
            Inks chosen = own;
            for (int32_t step = 1; step <= kLineSteps; ++step) {
                const float t = float(step) / kLineSteps;
                Inks inks{};
                for (size_t c = 0; c < kInks; ++c)
                    inks[c] = own[c] + t * (toward[c] - own[c]);
                const double error = MixError(inks);
                if (error < best) {
                    best = error;
                    chosen = inks;
                }
            }
            for (int32_t c = 0; c < kInks; ++c)
                table_.At(c, n) = chosen[size_t(c)];
        });
    }

  private:
    Lab ColourAt(int64_t node) const {
        const auto at = size_t(node) * 3;
        return {colours_[at], colours_[at + 1], colours_[at + 2]};
    }
    double Distance(int64_t a, int64_t b) const {
        return std::sqrt(SquaredDistance(ColourAt(a), ColourAt(b)));
    }

    template <class Visit> void ForEachNode(Visit&& visit) const {
        for (int32_t k = 0; k < table_.sides[2]; ++k)
            for (int32_t j = 0; j < table_.sides[1]; ++j)
                for (int32_t i = 0; i < table_.sides[0]; ++i)
                    visit(i, j, k);
    }
    // The up to 26 nodes around (i, j, k).
    template <class Visit> void ForEachNeighbour(int32_t i, int32_t j, int32_t k, Visit&& visit) {
        for (int32_t dk = -1; dk <= 1; ++dk)
            for (int32_t dj = -1; dj <= 1; ++dj)
                for (int32_t di = -1; di <= 1; ++di) {
                    const int32_t at[3] = {i + di, j + dj, k + dk};
                    bool inGrid = di != 0 || dj != 0 || dk != 0;
                    for (int32_t a = 0; a < 3; ++a)
                        inGrid = inGrid && at[a] >= 0 && at[a] < table_.sides[a];
                    if (inGrid) visit(table_.Node(at[0], at[1], at[2]));
                }
    }

    // The inks extrapolated along each axis from the two printing nodes next to (i, j, k) on
    // that side, weighted by nearness and held within the ink ranges; false where no side has
    // two, or where they break the ink limit.
    bool Extrapolated(int32_t i, int32_t j, int32_t k, Inks* out) const {
        const int64_t node = table_.Node(i, j, k);
        std::array<double, kInks> sum{};
        double weights = 0.0;
        for (int32_t axis = 0; axis < 3; ++axis)
            for (int32_t side = -1; side <= 1; side += 2) {
                int32_t at[3] = {i, j, k};
                const int32_t far = at[axis] + 2 * side;
                if (far < 0 || far >= table_.sides[axis]) continue;
                at[axis] += side;
                const int64_t near = table_.Node(at[0], at[1], at[2]);
                at[axis] = far;
                const int64_t next = table_.Node(at[0], at[1], at[2]);
                if (prints_[size_t(near)] == 0 || prints_[size_t(next)] == 0) continue;
                const double gap = Distance(node, near);
                const double ratio = gap / Distance(near, next);
                const double weight = 1.0 / gap;
                const Inks& a = separated_[size_t(near)];
                const Inks& b = separated_[size_t(next)];
                for (size_t c = 0; c < kInks; ++c)
                    sum[c] += weight * (a[c] + (double(a[c]) - b[c]) * ratio);
                weights += weight;
            }
        if (!(weights > 0.0)) return false;
        float total = 0.0f;
        for (size_t c = 0; c < kInks; ++c) {
            const double lowest = 100.0 * range_.lowest[c], highest = 100.0 * range_.highest[c];
            (*out)[c] = float(std::clamp(sum[c] / weights, lowest, highest));
            total += (*out)[c];
        }
        return total <= 100.0f * range_.highestSum;
    }

    CellPosition Locate(const Lab& lab) const {
        CellPosition p;
        for (size_t axis = 0; axis < 3; ++axis) {
            const std::vector<float>& values = axes_[axis];
            const auto above = std::upper_bound(values.begin(), values.end(), lab[axis]);
            const int32_t last = int32_t(values.size()) - 2;
            const int32_t at = std::clamp(int32_t(above - values.begin()) - 1, 0, last);
            const double lo = values[size_t(at)], hi = values[size_t(at) + 1];
            p.at[axis] = at;
            p.fraction[axis] = std::clamp((double(lab[axis]) - lo) / (hi - lo), 0.0, 1.0);
        }
        return p;
    }

    // The printable colours mixed from the node's inks and each printing neighbour's that fall in
    // a cell the node is a corner of, each with the other corners' share of the interpolation.
    void GatherCellColours(int32_t i, int32_t j, int32_t k, const Inks& own) {
        cellColours_.clear();
        const int32_t node[3] = {i, j, k};
        ForEachNeighbour(i, j, k, [&](int64_t m) {
            if (prints_[size_t(m)] == 0) return;
            const Inks& theirs = separated_[size_t(m)];
            for (int32_t step = 0; step < kMixSteps; ++step) {
                const float s = float(step) / kMixSteps;
                Inks mix{};
                for (size_t c = 0; c < kInks; ++c)
                    mix[c] = own[c] + s * (theirs[c] - own[c]);
                CellColour colour;
                ColourOf(model_, mix, &colour.lab);
                const CellPosition p = Locate(colour.lab);
                bool corner = true;
                for (int32_t a = 0; a < 3; ++a)
                    corner = corner && (node[a] == p.at[a] || node[a] == p.at[a] + 1);
                if (!corner) continue;
                AddCornerShares(p, node, &colour);
                cellColours_.push_back(colour);
            }
        });
    }

    void AddCornerShares(const CellPosition& p, const int32_t* node, CellColour* colour) const {
        for (int32_t corner = 0; corner < 8; ++corner) {
            int32_t at[3];
            double weight = 1.0;
            for (int32_t a = 0; a < 3; ++a) {
                const int32_t up = (corner >> a) & 1;
                at[a] = p.at[a] + up;
                weight *= up != 0 ? p.fraction[a] : 1.0 - p.fraction[a];
            }
            if (at[0] == node[0] && at[1] == node[1] && at[2] == node[2]) {
                colour->weight += float(weight);
                continue;
            }
            const int64_t n = table_.Node(at[0], at[1], at[2]);
            for (int32_t c = 0; c < kInks; ++c)
                colour->others[size_t(c)] += float(weight * table_.At(c, n));
        }
    }

    // The summed squared distance of the cell colours from what the table prints at them with
    // the node holding `inks`.
    double MixError(const Inks& inks) {
        interpolated_.resize(cellColours_.size());
        for (size_t i = 0; i < cellColours_.size(); ++i)
            for (size_t c = 0; c < kInks; ++c)
                interpolated_[i][c] = cellColours_[i].others[c] + cellColours_[i].weight * inks[c];
        ColoursOf(model_, interpolated_, &printed_);
        double sum = 0.0;
        for (size_t i = 0; i < cellColours_.size(); ++i)
            sum += SquaredDistance(LabAt(printed_, i), cellColours_[i].lab);
        return sum;
    }

    const SeparationTable& table_;
    std::span<const float> colours_;
    kroobject* model_;
    SeparationRange range_;
    std::array<std::vector<float>, 3> axes_;
    std::vector<Inks> separated_;
    std::vector<uint8_t> prints_;
    std::vector<uint8_t> refitted_;
    std::vector<CellColour> cellColours_;
    std::vector<Inks> interpolated_; // MixError's work arrays, kept between calls
    std::vector<float> printed_;
};

} // namespace

std::vector<float> NodeColoursOf(const SeparationTable& table) {
    std::vector<float> colours(size_t(table.nodes) * 3);
    for (int64_t n = 0; n < table.nodes; ++n)
        for (int32_t c = 0; c < 3; ++c)
            colours[size_t(n) * 3 + size_t(c)] = table.At(c, n);
    return colours;
}

void FitInksAroundGamutSurface(const SeparationTable& table, std::span<const float> colours,
                               kroobject* model, const SeparationRange& range) {
    if (model == nullptr || model->typeId != kDeviceModelTypeId || model->lockedData == nullptr ||
        DeviceModelOf(model)->channels != uint32_t(kInks) ||
        colours.size() != size_t(table.nodes) * 3)
        return;
    SurfaceFit fit(table, colours, model, range);
    if (!fit.ReadAxes()) return;
    fit.Classify();
    fit.Run();
}

} // namespace kro
