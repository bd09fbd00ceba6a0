// Device values for a target colour on a four-channel model: the black range found on the facets
// of the allowed box, the ink-limit walks, and the colour inks solved at the placed black.
#include "kro311/cubes/devicemodels/inversion/device_values.h"

#include <algorithm>
#include <cmath>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/finite_arguments.h"
#include "kro311/cubes/devicemodels/cell_records.h"
#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/inversion/tetrahedra_inversion.h"

namespace kro {

namespace {

constexpr int32_t kChannels = 4;
constexpr int32_t kBlackChannel = 3;
// The ink sums every point of the device box lies within.
constexpr float kSumFloor = 0.0f;
constexpr float kSumCeiling = 4.0f;
// Inside tests of a facet's tetrahedra, and how far outside one a nearest approach may start.
constexpr float kFacetTolerance = 0.0005f;
constexpr float kApproachLimit = 0.05f;
// An end still at its start value was never found.
constexpr float kNoEnd = 999.0f;
// Fractions this close to 0 or 1 take an end as it is (compared in double precision).
constexpr double kLowestFraction = 0.005;
constexpr double kHighestFraction = 0.995;
// Black ranges narrower than this give the highest-black end.
constexpr float kNarrowRange = 0.0001f;
// The step of the ink-limit walks, and the colour-ink sum the final selection must beat.
constexpr float kBlackStep = 0.001f;
constexpr float kNoInkSum = 400.0f;

float InkSum(const DevicePoint& p) {
    return p[0] + p[1] + p[2] + p[3];
}

// A facet point of the three channels other than `channel` with that channel's bound inserted.
DevicePoint WithBound(const float* p, int32_t channel, float bound) {
    DevicePoint full{};
    for (int32_t c = 0, i = 0; c < kChannels; ++c)
        full[size_t(c)] = c == channel ? bound : p[i++];
    return full;
}

void SolveFacet(const float* t, const float* cornerL, const float* cornerA, const float* cornerB,
                const float* lower, const float* upper, FacetSolutions* solutions, float* nearest,
                float* bar) {
    solutions->count = 0;
    if (nearest != nullptr) nearest[0] = -1.0f;
    const float* corners[3] = {cornerL, cornerA, cornerB};
    bool held = false;
    for (const BoxTetrahedron& tetrahedron : kBoxTetrahedra) {
        float x[3];
        if (!SolveBoxTetrahedron(t, corners, tetrahedron, x)) continue;
        const int32_t* order = tetrahedron.order;
        if (x[0] <= 1.0f + kFacetTolerance && x[2] >= -kFacetTolerance &&
            x[1] <= x[0] + kFacetTolerance && x[2] <= x[1] + kFacetTolerance) {
            float* point = solutions->points[solutions->count++];
            for (int32_t step = 0; step < 3; ++step)
                point[order[step]] =
                    lower[order[step]] + (upper[order[step]] - lower[order[step]]) * x[step];
            held = true;
            continue;
        }
        if (nearest == nullptr || held) continue;
        const float violation = std::max({-x[2], x[0] - 1.0f, x[1] - x[0], x[2] - x[1]});
        if (!(violation < kApproachLimit)) continue;
        x[0] = std::clamp(x[0], 0.0f, 1.0f);
        x[2] = std::max(x[2], 0.0f);
        x[1] = std::min(x[1], x[0]);
        x[2] = std::min(x[2], x[1]);
        float d = 0.0f;
        for (int32_t m = 0; m < 3; ++m) {
            float colour = corners[m][0];
            for (int32_t step = 0; step < 3; ++step)
                colour += (corners[m][tetrahedron.corners[step + 1]] -
                           corners[m][tetrahedron.corners[step]]) *
                          x[step];
            d += (colour - t[m]) * (colour - t[m]);
        }
        if (d < *bar) {
            *bar = d;
            for (int32_t step = 0; step < 3; ++step)
                nearest[order[step]] =
                    lower[order[step]] + (upper[order[step]] - lower[order[step]]) * x[step];
        }
    }
}

bool InsideAllowedBox(const BlackRangeCell& cell, const InkBounds& bounds, int32_t first,
                      int32_t last) {
    for (int32_t c = first; c <= last; ++c)
        if (!(bounds.minima[c] <= cell.lower[c] && cell.upper[c] <= bounds.maxima[c])) return false;
    return true;
}

// The facets of a cell on the allowed box's bounds, each solved and entered into the state.
void TrackFacets(const float* t, int32_t black, const BlackRangeCell& cell, const InkBounds& bounds,
                 bool withFallbacks, BlackRangeState* state) {
    float bar = std::max(state->lowFallback.distance, state->highFallback.distance);
    if (!InsideAllowedBox(cell, bounds, 0, kChannels - 1)) return;
    if (!(cell.lower[0] + cell.lower[1] + cell.lower[2] + cell.lower[3] < bounds.highestSum))
        return;
    for (int32_t c = 0; c < kChannels; ++c) {
        int32_t free[3];
        for (int32_t a = 0, i = 0; a < kChannels; ++a)
            if (a != c) free[i++] = a;
        float otherLower = 0.0f, otherUpper = 0.0f;
        for (int32_t a : free) {
            otherLower += cell.lower[a];
            otherUpper += cell.upper[a];
        }
        for (const bool upper : {false, true}) {
            const float bound = upper ? cell.upper[c] : cell.lower[c];
            if (bound != (upper ? bounds.maxima[c] : bounds.minima[c])) continue;
            if (!(bound + otherUpper >= kSumFloor && bound + otherLower <= kSumCeiling)) continue;
            float cornerL[8], cornerA[8], cornerB[8], lower[3], upperBounds[3];
            for (int32_t k = 0; k < 8; ++k) {
                int32_t corner = upper ? 1 << c : 0;
                for (int32_t i = 0; i < 3; ++i)
                    if ((k & (1 << i)) != 0) corner |= 1 << free[i];
                cornerL[k] = cell.cornerL[corner];
                cornerA[k] = cell.cornerA[corner];
                cornerB[k] = cell.cornerB[corner];
            }
            for (int32_t i = 0; i < 3; ++i) {
                lower[i] = cell.lower[free[i]];
                upperBounds[i] = cell.upper[free[i]];
            }
            FacetSolutions solutions;
            float nearest[3] = {-1.0f, 0.0f, 0.0f};
            SolveFacet(t, cornerL, cornerA, cornerB, lower, upperBounds, &solutions,
                       withFallbacks ? nearest : nullptr, &bar);
            for (int32_t s = 0; s < solutions.count; ++s)
                UpdateBlackRange(WithBound(solutions.points[s], c, bound), black, kSumFloor,
                                 kSumCeiling, state);
            if (withFallbacks && solutions.count == 0 && nearest[0] > -0.5f)
                UpdateBlackRangeFallback(WithBound(nearest, c, bound), bar, black, c, upper, bounds,
                                         kSumFloor, kSumCeiling, state);
        }
    }
}

// A cell of either kind's four-channel record read into the solver's form.
struct FourChannelLayout {
    int32_t corners;
    int32_t ranges;
    int32_t width;
};

FourChannelLayout LayoutOf(const DeviceModelRecord& record) {
    if (record.kind == kDeviceModelNeugebauer)
        return {Neugebauer4Record::kCorners, Neugebauer4Record::kRanges,
                Neugebauer4Record::kEntries};
    return {Linear4Record::kCorners, Linear4Record::kRanges, Linear4Record::kEntries};
}

// The cells whose colour box holds the target, in stored order. The bounds are at entries
// 8..15 in both kinds.
std::vector<BlackRangeCell> CellsHolding(const CellTable& table, const FourChannelLayout& layout,
                                         const float* t) {
    std::vector<BlackRangeCell> held;
    for (int32_t r = 0; r < table.records; ++r) {
        BlackRangeCell cell;
        for (int32_t m = 0; m < 3; ++m) {
            cell.minimum[m] = table.At(layout.ranges + 2 * m, r);
            cell.maximum[m] = table.At(layout.ranges + 2 * m + 1, r);
        }
        if (!cell.Holds(t)) continue;
        for (int32_t c = 0; c < kChannels; ++c) {
            cell.lower[c] = table.At(Linear4Record::kPositions + 2 * c, r);
            cell.upper[c] = table.At(Linear4Record::kPositions + 2 * c + 1, r);
        }
        for (int32_t k = 0; k < 16; ++k) {
            cell.cornerL[k] = table.At(layout.corners + k, r);
            cell.cornerA[k] = table.At(layout.corners + 16 + k, r);
            cell.cornerB[k] = table.At(layout.corners + 32 + k, r);
        }
        held.push_back(cell);
    }
    return held;
}

// The cells holding the target, each with its simplex segments found the first time a pass cuts
// it: the ink-limit walks cut the same cells at hundreds of black values, and the segments do not
// depend on the black value.
class HeldCells {
  public:
    HeldCells(std::span<const BlackRangeCell> cells, const float* t)
        : cells_(cells), t_(t), segments_(cells.size()), found_(cells.size(), false) {}

    std::span<const BlackRangeCell> Cells() const { return cells_; }
    const CellSegments& SegmentsOf(size_t i) {
        if (!found_[i]) {
            FindCellSegments(t_, cells_[i].Simplices(), &segments_[i]);
            found_[i] = true;
        }
        return segments_[i];
    }

  private:
    std::span<const BlackRangeCell> cells_;
    const float* t_;
    std::vector<CellSegments> segments_;
    std::vector<bool> found_;
};

// Whether a cell is cut at black k: its black range holds k and its colour inks lie in the
// allowed box.
bool CutsAtBlack(const BlackRangeCell& cell, float k, const InkBounds& bounds) {
    return cell.lower[kBlackChannel] <= k && k <= cell.upper[kBlackChannel] &&
           InsideAllowedBox(cell, bounds, 0, 2);
}

// The solution of least ink sum (black included) with black at k over the cells holding the
// target whose black range contains k and whose colour inks lie in the allowed box.
bool LeastInkAtBlack(HeldCells* held, float k, const InkBounds& bounds, DevicePoint* best,
                     float* bestSum) {
    static constexpr int32_t kColourInks[3] = {0, 1, 2};
    *bestSum = kNoInkSum;
    bool found = false;
    SimplexSolutions solutions;
    const std::span<const BlackRangeCell> cells = held->Cells();
    for (size_t i = 0; i < cells.size(); ++i) {
        if (!CutsAtBlack(cells[i], k, bounds)) continue;
        CutCellSegments(held->SegmentsOf(i), kBlackChannel, kColourInks, k, &solutions);
        for (int32_t s = 0; s < solutions.count; ++s) {
            const DevicePoint& p = solutions.points[s];
            const float sum = k + p[0] + p[1] + p[2];
            if (sum < *bestSum) {
                *bestSum = sum;
                *best = p;
                found = true;
            }
        }
    }
    return found;
}

// The black values at which a pass may find a solution within the highest ink sum, as a sorted
// union of intervals. A segment is cut over a black range (its cell's, and its own within the
// cut tolerance), and along it the ink sum is linear in black: the range is narrowed to where
// that line is within the limit plus a margin far above the rounding of the cut. Segments that
// are too short in black, or reach too far outside the box, to bound that way keep their range.
// A pass at a black value outside every interval finds nothing within the limit, so the walk
// may step over it without changing its answer.
constexpr double kSumMargin = 1e-4;
constexpr float kBoundableRise = 1e-3f; // least black rise of a segment whose line is used
constexpr float kBoundableValue = 2.0f; // largest magnitude of an end value whose line is used
constexpr double kBlackMargin = 1e-6;   // widening of a narrowed end in black

struct BlackInterval {
    double lower, upper;
};

std::vector<BlackInterval> BlackValuesThatMayMeetLimit(HeldCells* held, const InkBounds& bounds) {
    constexpr auto K = size_t(kBlackChannel);
    std::vector<BlackInterval> intervals;
    const std::span<const BlackRangeCell> cells = held->Cells();
    for (size_t i = 0; i < cells.size(); ++i) {
        const BlackRangeCell& cell = cells[i];
        if (!InsideAllowedBox(cell, bounds, 0, 2)) continue;
        const CellSegments& segments = held->SegmentsOf(i);
        for (int32_t s = 0; s < segments.count; ++s) {
            const DevicePoint& a = segments.ends[s][0];
            const DevicePoint& b = segments.ends[s][1];
            // The cut test's own float bounds, and the cell's black range.
            const float low = std::min(a[K], b[K]), high = std::max(a[K], b[K]);
            double lower = std::max(double(low - kSegmentCutTolerance), double(cell.lower[K]));
            double upper = std::min(double(high + kSegmentCutTolerance), double(cell.upper[K]));
            bool boundable = high - low >= kBoundableRise;
            for (size_t c = 0; c < 4; ++c)
                boundable = boundable && std::fabs(a[c]) <= kBoundableValue &&
                            std::fabs(b[c]) <= kBoundableValue;
            if (boundable) {
                // sum(k) = base + slope k over the colour inks of the cut, plus k itself.
                const double rise = double(b[K]) - double(a[K]);
                double slope = 1.0, base = 0.0;
                for (size_t c = 0; c < 3; ++c) {
                    const double gain = (double(b[c]) - double(a[c])) / rise;
                    slope += gain;
                    base += double(a[c]) - gain * double(a[K]);
                }
                const double room = double(bounds.highestSum) + kSumMargin - base;
                if (slope > 0.0)
                    upper = std::min(upper, room / slope + kBlackMargin);
                else if (slope < 0.0)
                    lower = std::max(lower, room / slope - kBlackMargin);
                else if (room < 0.0)
                    continue;
            }
            if (lower <= upper) intervals.push_back({lower, upper});
        }
    }
    std::sort(intervals.begin(), intervals.end(),
              [](const BlackInterval& x, const BlackInterval& y) { return x.lower < y.lower; });
    std::vector<BlackInterval> merged;
    for (const BlackInterval& interval : intervals)
        if (!merged.empty() && interval.lower <= merged.back().upper)
            merged.back().upper = std::max(merged.back().upper, interval.upper);
        else
            merged.push_back(interval);
    return merged;
}

bool AnyHolds(std::span<const BlackInterval> intervals, float k) {
    const auto after =
        std::upper_bound(intervals.begin(), intervals.end(), double(k),
                         [](double value, const BlackInterval& x) { return value < x.lower; });
    return after != intervals.begin() && double(k) <= std::prev(after)->upper;
}

// The high end moved to the first black value, walking from it in steps of 0.001, whose
// least-ink solution is within the highest ink sum; false when the walk leaves 0..1 first. The
// walk goes up from the high end when that end has no more black than the low end (the common
// case: black replaces colour ink), down otherwise (dark colours, where the ink sum grows with
// black).
bool WalkHighEndUnderLimit(HeldCells* held, std::span<const BlackInterval> intervals,
                           const InkBounds& bounds, const DevicePoint& low, DevicePoint* high) {
    const bool upwards = (*high)[kBlackChannel] <= low[kBlackChannel];
    DevicePoint solution{};
    float sum = 0.0f;
    float k = (*high)[kBlackChannel];
    for (;;) {
        if (AnyHolds(intervals, k) && LeastInkAtBlack(held, k, bounds, &solution, &sum) &&
            sum <= bounds.highestSum) {
            *high = solution;
            return true;
        }
        if (upwards) {
            k += kBlackStep;
            if (!(k < 1.0f)) return false;
        } else {
            k -= kBlackStep;
            if (!(k >= 0.0f)) return false;
        }
    }
}

// The ends under the highest ink sum where the ends on the facets do not bracket it: the curve
// of a dark colour may leave the box twice through the same facet, or cross the limit only
// within a step of an end, and still dip under the limit between. Every pass from black 1 down
// to 0 in steps of 0.001; the least- and most-black least-ink solutions within the limit become
// the ends. A colour whose only solution lies on the limit's face has an ink sum that rounds
// either way, so the limit is taken with the rounding of a float sum of four values near 1
// (TrimToInkLimit holds the answer to the limit itself). False when no pass has one: the target
// is outside the limited gamut.
constexpr float kLimitRounding = 1e-5f;
bool ScanUnderLimit(HeldCells* held, std::span<const BlackInterval> intervals,
                    const InkBounds& bounds, bool endsAreSolutions, DevicePoint* lowest,
                    DevicePoint* highest) {
    const float limit = bounds.highestSum + kLimitRounding;
    bool found = false;
    DevicePoint least{}, most{};
    const auto take = [&](const DevicePoint& p) {
        if (!found || p[kBlackChannel] < least[kBlackChannel]) least = p;
        if (!found || p[kBlackChannel] > most[kBlackChannel]) most = p;
        found = true;
    };
    // The facet ends are solutions too: on the limit's face they may be the only ones.
    if (endsAreSolutions)
        for (const DevicePoint* end : {lowest, highest})
            if (InkSum(*end) <= limit) take(*end);
    DevicePoint solution{};
    float sum = 0.0f;
    for (float k = 1.0f; k >= 0.0f; k -= kBlackStep)
        if (AnyHolds(intervals, k) && LeastInkAtBlack(held, k, bounds, &solution, &sum) &&
            sum <= limit)
            take(solution);
    if (!found) return false;
    *lowest = least;
    *highest = most;
    return true;
}

// The squared CIELAB distance of the model's colour at a point (axis coordinates) to a target.
float ModelDistance(kroobject* model, const DevicePoint& point, const float* target) {
    float device[4], lab[3];
    AxisCoordinatesToDeviceValues(*DeviceModelOf(model), point.data(), device);
    EvaluateDeviceModel(model, device, lab);
    float d = 0.0f;
    for (int32_t m = 0; m < 3; ++m)
        d += (lab[m] - target[m]) * (lab[m] - target[m]);
    return d;
}

// The answer where the colour inks have no solution at the placed black within a black range
// narrower than a step of the walks: there one end is the curve's and the other a stand-in beside
// it (a nearest approach, or a point within the facet tolerance of an almost flat face), as for a
// colour on two faces of the box, which has one black only. The end whose colour in the model is
// nearer the target (the highest on a tie, as for a narrow range). Wider ranges keep the answer
// black only: their placed black may lie where the curve is not.
// The nearer end is answered only where the model takes it to the target (a facet point
// solves to float rounding, well inside this); a stand-in farther off keeps the answer black
// only, as before.
constexpr float kNearRange = kBlackStep;
constexpr float kEndMatch = 0.01f; // CIELAB distance
const DevicePoint* NearerEnd(kroobject* model, const float* target, const DevicePoint& lowest,
                             const DevicePoint& highest) {
    const float high = ModelDistance(model, highest, target);
    const float low = ModelDistance(model, lowest, target);
    const float nearest = high <= low ? high : low;
    if (!(nearest <= kEndMatch * kEndMatch)) return nullptr;
    return high <= low ? &highest : &lowest;
}

bool IsProperLowEnd(const DevicePoint& p, int32_t black, const InkBounds& bounds) {
    if (p[size_t(black)] == bounds.minima[black]) return true;
    for (int32_t c = 0; c < kChannels; ++c)
        if (c != black && p[size_t(c)] == bounds.maxima[c]) return true;
    return false;
}
bool IsProperHighEnd(const DevicePoint& p, int32_t black, const InkBounds& bounds) {
    if (p[size_t(black)] == bounds.maxima[black]) return true;
    for (int32_t c = 0; c < kChannels; ++c)
        if (c != black && p[size_t(c)] == bounds.minima[c]) return true;
    return false;
}

// The refusals before any cell is read: a handle that holds no model (an empty one has no
// context: the raise reaches the caller's frame), and a target, box, sums or fraction that are
// not finite or out of order.
void CheckDeviceValuesArguments(kroobject* model, const InkBounds& bounds, float fraction,
                                const float* target, const float* out) {
    LibraryContext* context = model != nullptr ? model->context : nullptr;
    if (model == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kDeviceValuesNoModel);
    if (model->typeId != kDeviceModelTypeId)
        RaiseError(kKroErrorBadArgument, context, Refusal::kDeviceValuesNotModel);
    if (target == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kDeviceValuesNoTarget);
    if (out == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kDeviceValuesNoOutput);
    if (bounds.minima == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kDeviceValuesNoMinima);
    if (bounds.maxima == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kDeviceValuesNoMaxima);
    RequireFinite({fraction, bounds.lowestSum, bounds.highestSum}, context,
                  Refusal::kDeviceValuesNumberNotFinite);
    RequireFiniteArray(target, 3, context, Refusal::kDeviceValuesTargetNotFinite);
    RequireFiniteArray(bounds.minima, kChannels, context, Refusal::kDeviceValuesMinimaNotFinite);
    RequireFiniteArray(bounds.maxima, kChannels, context, Refusal::kDeviceValuesMaximaNotFinite);
    if (!(bounds.lowestSum <= bounds.highestSum))
        RaiseError(kKroErrorBadArgument, context, Refusal::kDeviceValuesSumsOutOfOrder);
    for (int32_t c = 0; c < kChannels; ++c)
        if (!(bounds.minima[c] <= bounds.maxima[c]))
            RaiseError(kKroErrorBadArgument, context, Refusal::kDeviceValuesInkOutOfOrder);
}

// The colour inks of a solution lowered until its ink sum, as InkSum adds it and in double
// precision, is within the limit: the ends are held to it in the search's own float sum, which
// rounds, and the least-ink solution at the placed black may pass it by rounding as well.
void TrimToInkLimit(float* out, int32_t black, const int32_t* others, float limit) {
    const auto over = [&] {
        const DevicePoint p{out[0], out[1], out[2], out[3]};
        return InkSum(p) > limit || double(out[0]) + out[1] + out[2] + out[3] > double(limit);
    };
    if (!over()) return;
    const double colour = double(out[others[0]]) + out[others[1]] + out[others[2]];
    const double room = std::max(0.0, double(limit) - out[black]);
    if (colour > 0.0)
        for (int32_t i = 0; i < 3; ++i)
            out[others[i]] = float(out[others[i]] * std::min(1.0, room / colour));
    while (over()) {
        int32_t largest = others[0];
        for (int32_t i = 1; i < 3; ++i)
            if (out[others[i]] > out[largest]) largest = others[i];
        if (!(out[largest] > 0.0f)) return;
        out[largest] = std::nextafter(out[largest], 0.0f);
    }
}

int32_t ResolveUnderInkLimits(HeldCells* held, DevicePoint* lowest, DevicePoint* highest,
                              const InkBounds& bounds) {
    DevicePoint* low = InkSum(*lowest) <= InkSum(*highest) ? lowest : highest;
    DevicePoint* high = low == lowest ? highest : lowest;
    if (InkSum(*high) < bounds.lowestSum) return 0;
    if (InkSum(*high) > bounds.highestSum) {
        const std::vector<BlackInterval> intervals = BlackValuesThatMayMeetLimit(held, bounds);
        if (InkSum(*low) > bounds.highestSum ||
            !WalkHighEndUnderLimit(held, intervals, bounds, *low, high)) {
            if (!ScanUnderLimit(held, intervals, bounds, true, lowest, highest)) return 0;
            low = InkSum(*lowest) <= InkSum(*highest) ? lowest : highest;
        }
    }
    if (InkSum(*low) < bounds.lowestSum) {
        DevicePoint solution{};
        float sum = 0.0f;
        // A pass without any solution ends the walk with the low end as it stands.
        for (float k = (*low)[kBlackChannel]; k >= 0.0f; k -= kBlackStep) {
            if (!LeastInkAtBlack(held, k, bounds, &solution, &sum)) break;
            *low = solution;
            if (sum >= bounds.lowestSum) break;
        }
    }
    return 1;
}

CellTable FourChannelCells(kroobject* model, const int32_t black, const int32_t* others,
                           FourChannelLayout* layout) {
    LibraryContext* context = model->context;
    DeviceModelRecord* record = DeviceModelOf(model);
    if (record == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    // The ink-limit walks and the final selection hold black in channel 3.
    if (record->channels != 4 ||
        (record->kind != kDeviceModelNeugebauer && record->kind != kDeviceModelLinear) ||
        black != kBlackChannel || others == nullptr || others[0] != 0 || others[1] != 1 ||
        others[2] != 2)
        RaiseError(kKroErrorBadArgument, context);
    if (record->cubePresent != 1) RaiseError(kKroErrorNoDataBlock, context);
    *layout = LayoutOf(*record);
    return CellTableOf(&record->cube, 4, layout->width, context);
}

int32_t FindDeviceValues(kroobject* model, const InkBounds& bounds, float fraction, int32_t black,
                         const int32_t* others, const float* target, float* out,
                         bool withFallbacks) {
    CheckDeviceValuesArguments(model, bounds, fraction, target, out);
    FourChannelLayout layout{};
    const CellTable table = FourChannelCells(model, black, others, &layout);
    const float t[3] = {target[0] / 10.0f, target[1] / 10.0f, target[2] / 10.0f};
    const std::vector<BlackRangeCell> cells = CellsHolding(table, layout, t);
    HeldCells held(cells, t);
    BlackRangeState state;
    for (const BlackRangeCell& cell : cells)
        withFallbacks ? TrackBlackRangeInCell(t, black, cell, bounds, &state)
                      : TrackBlackRangeInCellAlt(t, black, cell, bounds, &state);
    DevicePoint lowest = state.lowest, highest = state.highest;
    if (state.lowestBlack >= kNoEnd) {
        // Under an ink limit the facet pass leaves out the cells past it, where the ends of a
        // curve that dips under the limit between them lie.
        if (!(bounds.highestSum < kSumCeiling)) return kNoDeviceValues;
        const std::vector<BlackInterval> intervals = BlackValuesThatMayMeetLimit(&held, bounds);
        if (!ScanUnderLimit(&held, intervals, bounds, false, &lowest, &highest))
            return kNoDeviceValues;
    } else if (withFallbacks) {
        if (!IsProperLowEnd(lowest, black, bounds) && state.lowFallback.distance < kNoEnd)
            lowest = state.lowFallback.point;
        if (!IsProperHighEnd(highest, black, bounds) && state.highFallback.distance < kNoEnd)
            highest = state.highFallback.point;
    }
    if (!(double(fraction) > kHighestFraction && InkSum(highest) <= bounds.highestSum) &&
        ResolveUnderInkLimits(&held, &lowest, &highest, bounds) == 0)
        return kNoDeviceValues;
    for (size_t c = 0; c < 4; ++c) {
        lowest[c] = std::clamp(lowest[c], 0.0f, 1.0f);
        highest[c] = std::clamp(highest[c], 0.0f, 1.0f);
    }
    const float blackMin = lowest[size_t(black)], blackMax = highest[size_t(black)];
    if (double(fraction) < kLowestFraction) {
        std::copy(lowest.begin(), lowest.end(), out);
        return kAllDeviceValues;
    }
    if (double(fraction) > kHighestFraction || blackMax - blackMin < kNarrowRange) {
        std::copy(highest.begin(), highest.end(), out);
        return kAllDeviceValues;
    }
    out[black] = blackMin + fraction * (blackMax - blackMin);
    float best = kNoInkSum;
    int32_t result = kBlackOnly;
    SimplexSolutions solutions;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (!CutsAtBlack(cells[i], out[black], bounds)) continue;
        CutCellSegments(held.SegmentsOf(i), black, others, out[black], &solutions);
        for (int32_t s = 0; s < solutions.count; ++s) {
            const DevicePoint& p = solutions.points[s];
            const float sum = p[size_t(others[0])] + p[size_t(others[1])] + p[size_t(others[2])];
            if (sum < best) {
                best = sum;
                result = kAllDeviceValues;
                for (int32_t i = 0; i < 3; ++i)
                    out[others[i]] = p[size_t(others[i])];
            }
        }
    }
    if (result == kBlackOnly && blackMax - blackMin < kNearRange) {
        if (const DevicePoint* end = NearerEnd(model, target, lowest, highest)) {
            std::copy(end->begin(), end->end(), out);
            result = kAllDeviceValues;
        }
    }
    return result;
}

} // namespace

bool BlackRangeCell::Holds(const float* t) const {
    for (int32_t m = 0; m < 3; ++m)
        if (!(minimum[m] <= t[m] && t[m] <= maximum[m])) return false;
    return true;
}

void SolveFacetSixTetrahedra(const float* t, const float* cornerL, const float* cornerA,
                             const float* cornerB, const float* lower, const float* upper,
                             FacetSolutions* solutions, float* nearest, float* bar) {
    SolveFacet(t, cornerL, cornerA, cornerB, lower, upper, solutions, nearest, bar);
}

void SolveFacetSixTetrahedraExact(const float* t, const float* cornerL, const float* cornerA,
                                  const float* cornerB, const float* lower, const float* upper,
                                  FacetSolutions* solutions) {
    SolveFacet(t, cornerL, cornerA, cornerB, lower, upper, solutions, nullptr, nullptr);
}

void UpdateBlackRange(const DevicePoint& point, int32_t black, float floor, float ceiling,
                      BlackRangeState* state) {
    const float sum = InkSum(point);
    if (!(floor <= sum && sum <= ceiling)) return;
    const float k = point[size_t(black)];
    if (k < state->lowestBlack) {
        state->lowestBlack = k;
        state->lowest = point;
    }
    if (k > state->highestBlack) {
        state->highestBlack = k;
        state->highest = point;
    }
}

void UpdateBlackRangeFallback(const DevicePoint& point, float d, int32_t black, int32_t channel,
                              bool upper, const InkBounds& bounds, float floor, float ceiling,
                              BlackRangeState* state) {
    const float sum = InkSum(point);
    if (!(floor <= sum && sum <= ceiling)) return;
    auto atLower = [&](int32_t c) {
        return c == channel ? !upper : point[size_t(c)] == bounds.minima[c];
    };
    auto atUpper = [&](int32_t c) {
        return c == channel ? upper : point[size_t(c)] == bounds.maxima[c];
    };
    bool lowEnd = atLower(black), highEnd = atUpper(black);
    for (int32_t c = 0; c < kChannels; ++c) {
        if (c == black) continue;
        lowEnd = lowEnd || atUpper(c);
        highEnd = highEnd || atLower(c);
    }
    for (auto [belongs, fallback] :
         {std::pair{lowEnd, &state->lowFallback}, std::pair{highEnd, &state->highFallback}})
        if (belongs && d < fallback->distance) {
            fallback->point = point;
            fallback->distance = d;
            fallback->black = point[size_t(black)];
        }
}

void TrackBlackRangeInCell(const float* t, int32_t black, const BlackRangeCell& cell,
                           const InkBounds& bounds, BlackRangeState* state) {
    TrackFacets(t, black, cell, bounds, true, state);
}

void TrackBlackRangeInCellAlt(const float* t, int32_t black, const BlackRangeCell& cell,
                              const InkBounds& bounds, BlackRangeState* state) {
    TrackFacets(t, black, cell, bounds, false, state);
}

int32_t ResolveUnderInkLimits(std::span<const BlackRangeCell> cells, const float* t,
                              DevicePoint* lowest, DevicePoint* highest, const InkBounds& bounds) {
    HeldCells held(cells, t);
    return ResolveUnderInkLimits(&held, lowest, highest, bounds);
}

int32_t FindDeviceValuesInCube(kroobject* model, const float* minima, const float* maxima,
                               float lowestSum, float highestSum, float fraction, int32_t black,
                               const int32_t* others, const float* target, float* out) {
    const int32_t result = FindDeviceValues(model, {minima, maxima, lowestSum, highestSum},
                                            fraction, black, others, target, out, true);
    if (result == kAllDeviceValues) TrimToInkLimit(out, black, others, highestSum);
    return result;
}

int32_t FindDeviceValuesInCubeAlt(kroobject* model, const float* minima, const float* maxima,
                                  float lowestSum, float highestSum, float fraction, int32_t black,
                                  const int32_t* others, const float* target, float* out) {
    const int32_t result = FindDeviceValues(model, {minima, maxima, lowestSum, highestSum},
                                            fraction, black, others, target, out, false);
    if (result == kAllDeviceValues) TrimToInkLimit(out, black, others, highestSum);
    return result;
}

} // namespace kro
