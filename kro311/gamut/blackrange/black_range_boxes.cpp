// The two older ways to the black range, kept beside the facet search: every facet solved as a
// three-channel model in device values, and the boxes whose colour box holds the target solved
// on their boundary sides over six tetrahedra, with the colour inks of least sum at the black.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/cubes/devicemodels/face_cubes.h"
#include "kro311/cubes/devicemodels/inversion/tetrahedra_inversion.h"
#include "kro311/cubes/devicemodels/inversion/trilinear_inversion.h"
#include "kro311/gamut/blackrange/black_range_inversion.h"
#include "kro311/gamut/slices/slice_work.h"

namespace kro {

namespace {

using BoxRecord = Neugebauer4Record;
// The start values put the range the wrong way round, 1000 for the lowest black and -1000 for the
// highest. The first solution therefore replaces both, and a highest value still below the lowest
// means that nothing was found.
constexpr float kNoLowBlack = 1000.0f;
constexpr float kNoHighBlack = -1000.0f;
// Start value of the search for the least ink sum; if it is still there after the search, no box
// gave a solution.
constexpr float kNoColourSum = 400.0f;
// Fractions this close to 0 or 1 take an end.
constexpr float kLowestFraction = 0.005f;
constexpr float kHighestFraction = 0.995f;
// Black percentages that take the lowest or highest facet solution.
constexpr float kLowestPercentage = 1.0f;
constexpr float kHighestPercentage = 99.0f;
// The older facet search pins a facet at device value 0 or 1.
constexpr float kUnitLow[4] = {0.0f, 0.0f, 0.0f, 0.0f};
constexpr float kUnitHigh[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// A quick test of the target against the box's stored range in each colour channel, low and high
// held in adjacent entries. Both ends count as inside, so a target on a shared limit passes for
// both neighbours. A pass only admits the box, since the solver may still find no point in it. The
// negated comparison also turns away a NaN.
bool BoxHolds(const CellTable& cells, int32_t r, const float* t) {
    for (int32_t m = 0; m < 3; ++m)
        if (!(cells.At(BoxRecord::kRanges + 2 * m, r) <= t[m] &&
              t[m] <= cells.At(BoxRecord::kRanges + 2 * m + 1, r)))
            return false;
    return true;
}

// The box polynomial of colour channel c at a four-axis point.
float BoxColour(const CellTable& cells, int32_t r, int32_t c, const float* x) {
    float sum = 0.0f;
    for (int32_t k = 0; k < 16; ++k) {
        float term = cells.At(BoxRecord::kCoefficients + 16 * c + k, r);
        // The bits of k name the axes that multiply coefficient k: k = 0 is the constant, and k =
        // 5 (binary 0101) is multiplied by x[0] and x[2].
        for (int32_t a = 0; a < 4; ++a)
            if ((k & (1 << a)) != 0) term *= x[a];
        sum += term;
    }
    return sum;
}

const DeviceModelRecord* CheckedBoxModel(kroobject* model) {
    return CheckedSliceModel(model, kDeviceModelNeugebauer, 4, 0);
}

} // namespace

// Solves the target on each facet in turn and keeps the device points with the least and the most
// black. Only the two ends are delivered: a percentage from 1 to 99 leaves the output unwritten,
// as does a target without a solution.
void FindBlackExtremesOnFacets(kroobject* library, kroobject* model, float percentage,
                               int32_t black, const float* target, float* out) {
    // Without a library the error has to go through the model's context; with neither there is
    // nowhere to report, so the call just returns.
    if (library == nullptr) {
        if (model == nullptr) return;
        RaiseError(kKroErrorBadArgument, model->context);
    }
    LibraryContext* context = library->context;
    const DeviceModelRecord* source =
        CheckedSliceModel(model, kDeviceModelNeugebauer, 4, kNeedFaces);
    if (black < 0 || black > 3 || target == nullptr || out == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    float lowestBlack = 100.0f, highestBlack = -100.0f;
    DevicePoint lowest{}, highest{};
    kroobject view;
    // The cleanup may run before a facet has been built, so the view must start out zeroed rather
    // than undefined.
    std::memset(static_cast<void*>(&view), 0, sizeof view);
    RunWithCleanup(
        context,
        [&] {
            for (int32_t k = 0; k < kDeviceModelFaces; ++k) {
                const FacetPlacement placement = PlaceFacet(k, black, kUnitLow, kUnitHigh);
                MakeFacetModel(library, *source, k, &view);
                const CellTable cells = FaceCellsOf(&DeviceModelOf(&view)->cube, 3,
                                                    Neugebauer3Record::kEntries, context);
                std::vector<AxisPoint> solutions;
                if (cells.records > 0)
                    CollectTrilinearSolutions(cells, *DeviceModelOf(&view), target, &solutions);
                // The view is reused for the next facet, so it is released here on each turn. The
                // solutions stay in their own vector and are still read below.
                ReleaseFacetModel(&view, context);
                for (const AxisPoint& p : solutions) {
                    // On a facet that pins black, each solution has the same black, the pinned
                    // value; elsewhere black is one of the three solved coordinates.
                    const float b = placement.blackFree == 0 ? placement.pinnedValue
                                                             : p[size_t(placement.blackPosition)];
                    DevicePoint full{};
                    // Puts the three solved coordinates back on their own axes, and the pinned
                    // value then fills the fourth.
                    for (int32_t i = 0; i < 3; ++i)
                        full[size_t(placement.free[i])] = p[size_t(i)];
                    full[size_t(placement.pinned)] = placement.pinnedValue;
                    // The two tests are independent because the first solution must set both ends.
                    // Being strict, they keep the earlier point when blacks are equal.
                    if (b < lowestBlack) lowestBlack = b, lowest = full;
                    if (b > highestBlack) highestBlack = b, highest = full;
                }
            }
        },
        [&] { ReleaseFacetModel(&view, context); });
    // Nothing found leaves the output unwritten.
    if (highestBlack < lowestBlack) return;
    if (percentage < kLowestPercentage)
        std::copy(lowest.begin(), lowest.end(), out);
    else if (percentage > kHighestPercentage)
        std::copy(highest.begin(), highest.end(), out);
}

// Widens the caller's range with the solutions on this box's sides. The four results are read as
// well as written, so they carry over from box to box and must be seeded with an inverted range
// before the first call. Black is always axis 3 here.
void FindBlackRangeInBox(const float* t, const BlackRangeBox& box, float* lowestBlack,
                         float* highestBlack, DevicePoint* lowest, DevicePoint* highest) {
    for (int32_t i = 0; i < 4; ++i) {
        int32_t free[3];
        FreeAxesOf(4, 1 << i, free);
        for (int32_t side = 0; side < 2; ++side) {
            // Only sides on the edge of the whole grid are solved, at level 0 or at the last level
            // of the axis. A side between two boxes is skipped.
            const bool onBoundary =
                side == 0 ? box.lowerLevels[i] == 0 : box.upperLevels[i] == box.sides[i];
            if (!onBoundary) continue;
            float cornerL[8], cornerA[8], cornerB[8], lower[3], upper[3];
            for (int32_t k = 0; k < 8; ++k) {
                // Bit a of a corner number selects the upper end of axis a. With i = 1, side = 1,
                // free axes 0, 2, 3 and k = 5, the corner is 2 + 1 + 8 = 11.
                int32_t corner = side << i;
                for (int32_t j = 0; j < 3; ++j)
                    corner |= ((k >> j) & 1) << free[j];
                cornerL[k] = box.cornerL[corner];
                cornerA[k] = box.cornerA[corner];
                cornerB[k] = box.cornerB[corner];
            }
            for (int32_t j = 0; j < 3; ++j) {
                lower[j] = box.lower[free[j]];
                upper[j] = box.upper[free[j]];
            }
            const float pinned = side == 0 ? box.lower[i] : box.upper[i];
            CellSolutions solutions;
            InvertCornersSixTetrahedra(t, cornerL, cornerA, cornerB, lower, upper, &solutions);
            for (int32_t q = 0; q < solutions.count; ++q) {
                DevicePoint full{};
                for (int32_t j = 0; j < 3; ++j)
                    full[size_t(free[j])] = solutions.points[q][size_t(j)];
                full[size_t(i)] = pinned;
                const float b = full[3];
                if (b < *lowestBlack) *lowestBlack = b, *lowest = full;
                if (b > *highestBlack) *highestBlack = b, *highest = full;
            }
        }
    }
}

// Works in two passes: the first finds the black range for the target over the boxes, the second
// fixes black within it and looks for the least sum of the other three inks. Returns 1 with four
// values written, or 0 with the output untouched.
int32_t InvertColorInBoxes(kroobject* model, float fraction, const float* target, float* out) {
    const DeviceModelRecord* record = CheckedBoxModel(model);
    LibraryContext* context = model->context;
    if (target == nullptr || out == nullptr) RaiseError(kKroErrorBadArgument, context);
    const CellTable cells =
        CellTableOf(const_cast<kroobject*>(&record->cube), 4, BoxRecord::kEntries, context);
    const std::array<float, 3> t = ScaledTarget(target);
    float lowestBlack = kNoLowBlack, highestBlack = kNoHighBlack;
    DevicePoint lowest{}, highest{};
    for (int32_t r = 0; r < cells.records; ++r) {
        if (!BoxHolds(cells, r, t.data())) continue;
        float cornerL[16], cornerA[16], cornerB[16], lower[4], upper[4];
        int32_t lowerLevels[4], upperLevels[4];
        for (int32_t k = 0; k < 16; ++k) {
            cornerL[k] = cells.At(BoxRecord::kCorners + k, r);
            cornerA[k] = cells.At(BoxRecord::kCorners + 16 + k, r);
            cornerB[k] = cells.At(BoxRecord::kCorners + 32 + k, r);
        }
        for (int32_t a = 0; a < 4; ++a) {
            // Levels are stored as floats in the table; as integers they can be compared exactly
            // with 0 and the side count.
            lowerLevels[a] = int32_t(cells.At(BoxRecord::kLevels + 2 * a, r));
            upperLevels[a] = int32_t(cells.At(BoxRecord::kLevels + 2 * a + 1, r));
            lower[a] = cells.At(BoxRecord::kPositions + 2 * a, r);
            upper[a] = cells.At(BoxRecord::kPositions + 2 * a + 1, r);
        }
        FindBlackRangeInBox(
            t.data(),
            {cornerL, cornerA, cornerB, cells.sides, lowerLevels, upperLevels, lower, upper},
            &lowestBlack, &highestBlack, &lowest, &highest);
    }
    // No box side holds the target: nothing is written.
    if (highestBlack < lowestBlack) return 0;
    for (size_t c = 0; c < 4; ++c) {
        lowest[c] = std::clamp(lowest[c], 0.0f, 1.0f);
        highest[c] = std::clamp(highest[c], 0.0f, 1.0f);
    }
    lowestBlack = std::clamp(lowestBlack, 0.0f, 1.0f);
    highestBlack = std::clamp(highestBlack, 0.0f, 1.0f);
    // Near the ends the point found in the first pass is complete already, so the second pass is
    // not needed.
    if (fraction < kLowestFraction || fraction > kHighestFraction) {
        const DevicePoint& end = fraction < kLowestFraction ? lowest : highest;
        std::copy(end.begin(), end.end(), out);
        return 1;
    }
    // With a range of 0.2 to 0.8, a fraction of 0.5 gives 0.2 + 0.5 * 0.6 = 0.5.
    const float k = lowestBlack + fraction * (highestBlack - lowestBlack);
    float best = kNoColourSum;
    float inks[3] = {};
    for (int32_t r = 0; r < cells.records; ++r) {
        // The box must also span the chosen black, whose limits are the fourth pair of positions.
        if (!BoxHolds(cells, r, t.data()) || !(cells.At(BoxRecord::kPositions + 6, r) <= k &&
                                               k <= cells.At(BoxRecord::kPositions + 7, r)))
            continue;
        float cornerL[8], cornerA[8], cornerB[8], lower[3], upper[3];
        for (int32_t a = 0; a < 3; ++a) {
            lower[a] = cells.At(BoxRecord::kPositions + 2 * a, r);
            upper[a] = cells.At(BoxRecord::kPositions + 2 * a + 1, r);
        }
        for (int32_t corner = 0; corner < 8; ++corner) {
            // Fixing black at k cuts the four-axis box down to a three-axis cell. Its eight corner
            // colours are not stored, so they come from the box polynomial.
            float x[4] = {0, 0, 0, k};
            for (int32_t a = 0; a < 3; ++a)
                x[a] = (corner & (1 << a)) != 0 ? upper[a] : lower[a];
            cornerL[corner] = BoxColour(cells, r, 0, x);
            cornerA[corner] = BoxColour(cells, r, 1, x);
            cornerB[corner] = BoxColour(cells, r, 2, x);
        }
        CellSolutions solutions;
        InvertCornersSixTetrahedra(t.data(), cornerL, cornerA, cornerB, lower, upper, &solutions);
        for (int32_t q = 0; q < solutions.count; ++q) {
            const AxisPoint& p = solutions.points[q];
            // The strict test keeps the first of equal sums, so a solution met again in a
            // neighbouring box changes nothing.
            if (p[0] + p[1] + p[2] < best) {
                best = p[0] + p[1] + p[2];
                std::copy(p.begin(), p.end(), inks);
            }
        }
    }
    if (!(best < kNoColourSum)) return 0;
    std::copy(inks, inks + 3, out);
    out[3] = k;
    return 1;
}

} // namespace kro
