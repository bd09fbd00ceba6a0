// The fit of the grid's nodes about the gamut's surface: which nodes print their own colour,
// which are refitted, the extrapolated inks, the line search over the colours of their cells, and
// the nodes beyond them held to print no farther from their own colours than their neighbours.
#include "kro311/gamut/separation/surface_node_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/gamut/mappedtables/clip_hue_hold.h"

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
// The even device grid (levels per ink) whose colours are the printable colours a node beyond
// the refitted ones must keep printing as well as before when it takes a neighbour's inks.
constexpr int32_t kPrintableLevels = 13;
// How much farther (CIE94 units) any of those colours may come out than the fit left it.
constexpr double kPrintableSlack = 0.1;

// A node beyond the refitted ones takes a neighbour's inks only where they print its hue about
// as well as its own do: the mapping held the colour's hue within its tolerance, and a neighbour
// that prints nearer in CIELAB may lie far round the hue circle (a magenta 20 degrees toward
// red). Degrees of hue the neighbour's print may be off, or the node's own print's error if
// larger; colours of less chroma than kHuelessChroma have no hue to keep.
constexpr double kHeldHueDegrees = 5.0;
constexpr double kHuelessChroma = 2.0;

using Inks = std::array<float, kInks>;
using Lab = std::array<float, 3>;

// Degrees between the hues of two colours (0 where either has no hue to speak of).
double HueApart(const Lab& a, const Lab& b) {
    if (std::hypot(a[1], a[2]) < kHuelessChroma || std::hypot(b[1], b[2]) < kHuelessChroma)
        return 0.0;
    const double apart =
        std::fabs(std::atan2(double(a[2]), double(a[1])) - std::atan2(double(b[2]), double(b[1]))) *
        180.0 / 3.14159265358979;
    return apart > 180.0 ? 360.0 - apart : apart;
}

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

// The CIE94 colour difference (graphic arts weights) of `sample` from the reference: where the
// chroma is high a lighter or darker colour counts for more than the same CIELAB distance in
// chroma, as the eye and the round trips that judge a profile count it.
double Cie94Difference(const Lab& reference, const Lab& sample) {
    constexpr double kChromaWeight = 0.045, kHueWeight = 0.015;
    const double c1 = std::hypot(double(reference[1]), double(reference[2]));
    const double c2 = std::hypot(double(sample[1]), double(sample[2]));
    const double dl = double(reference[0]) - sample[0];
    const double dc = c1 - c2;
    const double da = double(reference[1]) - sample[1], db = double(reference[2]) - sample[2];
    const double dh2 = std::max(0.0, da * da + db * db - dc * dc);
    const double sc = 1.0 + kChromaWeight * c1, sh = 1.0 + kHueWeight * c1;
    return std::sqrt(dl * dl + dc * dc / (sc * sc) + dh2 / (sh * sh));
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
        moved_.assign(nodes, 0);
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
            if (prints_[size_t(n)] == 0 && chosen != own) moved_[size_t(n)] = 1;
        });
    }

    // The colours of an even device grid within the ink ranges and the limit, through the
    // model, each listed under the corners of the cell it falls in.
    void GatherPrintableColours() {
        std::vector<Inks> grid;
        constexpr int32_t levels = kPrintableLevels;
        for (int32_t at = 0; at < levels * levels * levels * levels; ++at) {
            Inks inks{};
            float total = 0.0f;
            bool within = true;
            for (int32_t c = 0, rest = at; c < kInks; ++c, rest /= levels) {
                inks[size_t(c)] = 100.0f * float(rest % levels) / float(levels - 1);
                within = within && inks[size_t(c)] >= 100.0f * range_.lowest[c] &&
                         inks[size_t(c)] <= 100.0f * range_.highest[c];
                total += inks[size_t(c)];
            }
            if (within && total <= 100.0f * range_.highestSum) grid.push_back(inks);
        }
        std::vector<float> lab;
        ColoursOf(model_, grid, &lab);
        printable_.resize(grid.size());
        fittedDistance_.assign(grid.size(), -1.0);
        std::vector<std::array<int64_t, 8>> corners(grid.size());
        firstPrintable_.assign(size_t(table_.nodes) + 1, 0);
        for (size_t g = 0; g < grid.size(); ++g) {
            printable_[g] = LabAt(lab, g);
            const CellPosition p = Locate(printable_[g]);
            for (int32_t corner = 0; corner < 8; ++corner) {
                corners[g][size_t(corner)] =
                    table_.Node(p.at[0] + (corner & 1), p.at[1] + ((corner >> 1) & 1),
                                p.at[2] + ((corner >> 2) & 1));
                ++firstPrintable_[size_t(corners[g][size_t(corner)]) + 1];
            }
        }
        for (size_t n = 1; n < firstPrintable_.size(); ++n)
            firstPrintable_[n] += firstPrintable_[n - 1];
        printableOfNode_.resize(firstPrintable_.back());
        std::vector<size_t> filled(firstPrintable_.begin(), firstPrintable_.end() - 1);
        for (size_t g = 0; g < grid.size(); ++g)
            for (int64_t node : corners[g])
                printableOfNode_[filled[size_t(node)]++] = g;
    }

    // The nodes beyond the refitted ones, ring by ring outward. A refitted node's inks print past
    // the surface point it was mapped onto, and a gradient rising into it would fall back to the
    // clip of the ring beyond; so each node of the next ring takes the inks of the settled
    // neighbour that prints nearest its own colour (its hue held as the clip holds it), where that
    // is nearer than its own inks print,
    // about as near its hue, and the printable colours of its cells come out no worse.
    void HoldBeyondRefitted(std::span<const float> primaryHues) {
        const auto nodes = size_t(table_.nodes);
        std::vector<Inks> inks(nodes);
        for (int64_t n = 0; n < table_.nodes; ++n)
            for (int32_t c = 0; c < kInks; ++c)
                inks[size_t(n)][size_t(c)] = table_.At(c, n);
        std::vector<float> printed;
        ColoursOf(model_, inks, &printed);
        enum : uint8_t { kOpen, kSettled, kPrinting, kQueued };
        std::vector<uint8_t> state(nodes, kOpen);
        std::vector<int64_t> ring, next;
        for (int64_t n = 0; n < table_.nodes; ++n) {
            if (prints_[size_t(n)] != 0) state[size_t(n)] = kPrinting;
            if (moved_[size_t(n)] == 0) continue;
            state[size_t(n)] = kSettled;
            ring.push_back(n);
        }
        while (!ring.empty()) {
            next.clear();
            for (int64_t m : ring)
                ForEachNeighbourOf(m, [&](int64_t n) {
                    if (state[size_t(n)] != kOpen) return;
                    state[size_t(n)] = kQueued;
                    next.push_back(n);
                });
            for (int64_t n : next) {
                // Judged by the colour the clip aims at: its hue held as a tint's.
                Lab colour = ColourAt(n);
                const Lab ownPrint = LabAt(printed, size_t(n));
                HoldHueBeyondClip(colour.data(), ownPrint.data(), primaryHues);
                const double own = SquaredDistance(LabAt(printed, size_t(n)), colour);
                const double hueKept =
                    std::max(kHeldHueDegrees, HueApart(LabAt(printed, size_t(n)), colour));
                nearer_.clear();
                ForEachNeighbourOf(n, [&](int64_t m) {
                    if (state[size_t(m)] != kSettled) return;
                    const double d = SquaredDistance(LabAt(printed, size_t(m)), colour);
                    if (d < own && HueApart(LabAt(printed, size_t(m)), colour) <= hueKept)
                        nearer_.emplace_back(d, m);
                });
                std::sort(nearer_.begin(), nearer_.end());
                int64_t from = -1;
                for (const auto& [distance, m] : nearer_)
                    if (PrintableKept(n, inks[size_t(n)], inks[size_t(m)])) {
                        from = m;
                        break;
                    }
                if (from < 0) continue;
                for (int32_t c = 0; c < kInks; ++c)
                    table_.At(c, n) = inks[size_t(from)][size_t(c)];
                inks[size_t(n)] = inks[size_t(from)];
                std::copy_n(printed.begin() + 3 * from, 3, printed.begin() + 3 * int64_t(n));
            }
            for (int64_t n : next)
                state[size_t(n)] = kSettled;
            std::swap(ring, next);
        }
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

    template <class Visit> void ForEachNeighbourOf(int64_t node, Visit&& visit) {
        const int64_t plane = int64_t{table_.sides[0]} * table_.sides[1];
        ForEachNeighbour(int32_t(node % table_.sides[0]), int32_t(node % plane / table_.sides[0]),
                         int32_t(node / plane), visit);
    }

    // Whether the printable colours of the node's cells come out no worse with `inks` at the node
    // than with `own`.
    bool PrintableKept(int64_t n, const Inks& own, const Inks& inks) {
        const size_t first = firstPrintable_[size_t(n)], last = firstPrintable_[size_t(n) + 1];
        if (first == last) return true;
        const int64_t plane = int64_t{table_.sides[0]} * table_.sides[1];
        const int32_t node[3] = {int32_t(n % table_.sides[0]), int32_t(n % plane / table_.sides[0]),
                                 int32_t(n / plane)};
        cellColours_.clear();
        for (size_t at = first; at < last; ++at) {
            CellColour colour;
            colour.lab = printable_[printableOfNode_[at]];
            AddTetrahedronShares(Locate(colour.lab), node, &colour);
            cellColours_.push_back(colour);
        }
        MixErrors(own, &before_);
        // Each colour's distance as the fit left it, the first time it is looked at: the slack
        // does not add up over the corners of its cell.
        for (size_t at = first; at < last; ++at) {
            double& fitted = fittedDistance_[printableOfNode_[at]];
            if (fitted < 0.0) fitted = before_[at - first];
        }
        MixErrors(inks, &after_);
        for (size_t at = first; at < last; ++at)
            if (after_[at - first] > fittedDistance_[printableOfNode_[at]] + kPrintableSlack)
                return false;
        return true;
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

    // As AddCornerShares, for the tetrahedral interpolation ICC readers apply to the written
    // table: the four corners on the path from the cell's first corner to its last that adds the
    // axes in order of falling fraction.
    void AddTetrahedronShares(const CellPosition& p, const int32_t* node,
                              CellColour* colour) const {
        std::array<int32_t, 3> order = {0, 1, 2};
        std::sort(order.begin(), order.end(),
                  [&](int32_t a, int32_t b) { return p.fraction[a] > p.fraction[b]; });
        int32_t at[3] = {p.at[0], p.at[1], p.at[2]};
        double previous = 1.0;
        for (int32_t step = 0; step <= 3; ++step) {
            const double next = step < 3 ? p.fraction[order[size_t(step)]] : 0.0;
            const double weight = previous - next;
            previous = next;
            if (weight > 0.0) {
                if (at[0] == node[0] && at[1] == node[1] && at[2] == node[2]) {
                    colour->weight += float(weight);
                } else {
                    const int64_t n = table_.Node(at[0], at[1], at[2]);
                    for (int32_t c = 0; c < kInks; ++c)
                        colour->others[size_t(c)] += float(weight * table_.At(c, n));
                }
            }
            if (step < 3) ++at[order[size_t(step)]];
        }
    }

    // The summed squared distance of the cell colours from what the table prints at them with
    // the node holding `inks`.
    double MixError(const Inks& inks) {
        PrintCellColours(inks);
        double sum = 0.0;
        for (size_t i = 0; i < cellColours_.size(); ++i)
            sum += SquaredDistance(LabAt(printed_, i), cellColours_[i].lab);
        return sum;
    }
    // The CIE94 difference of each cell colour from what the table prints at it.
    void MixErrors(const Inks& inks, std::vector<double>* distances) {
        PrintCellColours(inks);
        distances->resize(cellColours_.size());
        for (size_t i = 0; i < cellColours_.size(); ++i)
            (*distances)[i] = Cie94Difference(cellColours_[i].lab, LabAt(printed_, i));
    }
    void PrintCellColours(const Inks& inks) {
        interpolated_.resize(cellColours_.size());
        for (size_t i = 0; i < cellColours_.size(); ++i)
            for (size_t c = 0; c < kInks; ++c)
                interpolated_[i][c] = cellColours_[i].others[c] + cellColours_[i].weight * inks[c];
        ColoursOf(model_, interpolated_, &printed_);
    }

    const SeparationTable& table_;
    std::span<const float> colours_;
    kroobject* model_;
    SeparationRange range_;
    std::array<std::vector<float>, 3> axes_;
    std::vector<Inks> separated_;
    std::vector<uint8_t> prints_;
    std::vector<uint8_t> refitted_;
    std::vector<uint8_t> moved_; // outside the gamut, and given other inks than its clip's
    std::vector<Lab> printable_;
    std::vector<size_t> firstPrintable_;  // per node, its first entry in printableOfNode_
    std::vector<size_t> printableOfNode_; // the printable colours in the cells of each node
    std::vector<CellColour> cellColours_;
    std::vector<Inks> interpolated_; // MixError's work arrays, kept between calls
    std::vector<float> printed_;
    std::vector<double> before_, after_;
    std::vector<std::pair<double, int64_t>> nearer_; // HoldBeyondRefitted's candidates
    std::vector<double> fittedDistance_; // per printable colour, -1 until it is first looked at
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
                               kroobject* model, const SeparationRange& range,
                               std::span<const float> primaryHues) {
    if (model == nullptr || model->typeId != kDeviceModelTypeId || model->lockedData == nullptr ||
        DeviceModelOf(model)->channels != uint32_t(kInks) ||
        colours.size() != size_t(table.nodes) * 3)
        return;
    SurfaceFit fit(table, colours, model, range);
    if (!fit.ReadAxes()) return;
    fit.Classify();
    fit.Run();
    fit.GatherPrintableColours();
    fit.HoldBeyondRefitted(primaryHues);
}

} // namespace kro
