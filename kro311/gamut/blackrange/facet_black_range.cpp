// The ends of a black range on the facets of a four-channel Neugebauer-kind model: the facet
// records whose outline at the target's lightness holds its a*, b* (or every record) solved by
// the trilinear cell solver, each solution inside its record's range merged into the ends, and
// near misses standing in for an end that the boundaries cut short.
#include <cmath>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/cubes/devicemodels/inversion/trilinear_inversion.h"
#include "kro311/gamut/blackrange/black_range_inversion.h"
#include "kro311/gamut/blackrange/facet_outlines.h"
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/slices/slice_work.h"

namespace kro {

namespace {

using FacetRecord = Neugebauer3Record;
constexpr int32_t kFacets = kDeviceModelFaces;
// Tolerances of the merge, by whether black is pinned on the facet or free in it.
constexpr float kPinnedBlackTolerance = 0.001f;
constexpr float kFreeBlackTolerance = 0.005f;
// How far outside its clipped range a facet solution may lie and still count.
constexpr float kFacetRangeMargin = 0.005f;
// A near miss (summed distance outside its range) below this may stand in for an end.
constexpr float kNearMissLimit = 0.05f;
constexpr float kNoNearMiss = 10000.0f;
constexpr float kNoRecordMiss = 100000.0f;
// A value this close to 0 or 1 lies on the hypercube's boundary.
constexpr float kOnBoundary = 0.001f;

struct NearMiss {
    float distance = kNoNearMiss;
    AxisPoint point{};
    FacetPlacement placement{};
    float residual = 0.0f;
};

// One record's solutions clipped to the facet's domain; answers whether any lay inside, and
// otherwise leaves its nearest miss in *miss.
bool MergeRecordSolutions(const CellTable& cells, int32_t r, const float* t,
                          const FacetPlacement& placement, FacetBlackRange* range, NearMiss* miss) {
    float lower[3], upper[3];
    for (int32_t a = 0; a < 3; ++a) {
        lower[a] = std::fmax(cells.At(FacetRecord::kPositions + 2 * a, r), cells.minima[a]);
        upper[a] = std::fmin(cells.At(FacetRecord::kPositions + 2 * a + 1, r), cells.maxima[a]);
    }
    CellSolutions solutions;
    InvertCellTrilinear(cells, r, t, &solutions);
    bool inside = false;
    miss->distance = kNoRecordMiss;
    for (int32_t q = 0; q < solutions.count; ++q) {
        const AxisPoint& p = solutions.points[q];
        bool within = true;
        float distance = 0.0f;
        for (int32_t a = 0; a < 3; ++a) {
            const float v = p[size_t(a)];
            within =
                within && lower[a] - kFacetRangeMargin <= v && v <= upper[a] + kFacetRangeMargin;
            if (v < lower[a]) distance += lower[a] - v;
            if (v > upper[a]) distance += v - upper[a];
        }
        if (within) {
            ++range->count;
            MergeFacetSolution(p.data(), placement, solutions.distances[q], range);
            inside = true;
        } else if (!inside && distance < miss->distance) {
            *miss = {distance, p, placement, solutions.distances[q]};
        }
    }
    return inside;
}

// Per value of an end: 0 or 1 when on that side of the hypercube, -1 inside.
struct EndClasses {
    int32_t low[4], high[4];
    int32_t lowOnBoundary = 0, highOnBoundary = 0;
};

EndClasses Classify(const FacetBlackRange& range) {
    EndClasses classes;
    auto classOf = [](float v) {
        if (std::fabs(v) < kOnBoundary) return 0;
        if (std::fabs(1.0f - v) < kOnBoundary) return 1;
        return -1;
    };
    for (size_t c = 0; c < 4; ++c) {
        classes.low[c] = classOf(range.lowest[c]);
        classes.high[c] = classOf(range.highest[c]);
        classes.lowOnBoundary += classes.low[c] >= 0 ? 1 : 0;
        classes.highOnBoundary += classes.high[c] >= 0 ? 1 : 0;
    }
    return classes;
}

// Both ends alike in every channel while one of them lies on fewer than two boundaries: the
// search has met the curve once only.
bool SingleMeeting(const EndClasses& classes) {
    if (classes.lowOnBoundary >= 2 && classes.highOnBoundary >= 2) return false;
    for (size_t c = 0; c < 4; ++c)
        if (classes.low[c] != classes.high[c]) return false;
    return true;
}

int32_t RangeResult(const FacetBlackRange& range) {
    if (range.count == 0) return 0;
    return SingleMeeting(Classify(range)) ? 0 : 1;
}

const DeviceModelRecord* CheckedFacetModel(kroobject* model, int32_t black, const float* minima,
                                           const float* maxima, const float* target,
                                           FacetBlackRange* range) {
    const DeviceModelRecord* record =
        CheckedSliceModel(model, kDeviceModelNeugebauer, 4, kNeedFaces);
    if (black < 0 || black > 3 || minima == nullptr || maxima == nullptr || target == nullptr ||
        range == nullptr)
        RaiseError(kKroErrorBadArgument, model->context);
    return record;
}

CellTable FacetCells(const DeviceModelRecord& record, int32_t k, LibraryContext* context) {
    return FaceCellsOf(const_cast<kroobject*>(&record.faces[k]), 3, FacetRecord::kEntries, context);
}

} // namespace

void FacetBlackRange::Restart() {
    lowestBlack = 100.0f;
    highestBlack = -100.0f;
    lowestResidual = 10000.0f;
    highestResidual = 10000.0f;
    count = 0;
}

FacetPlacement PlaceFacet(int32_t k, int32_t black, const float* minima, const float* maxima) {
    FacetPlacement placement{};
    placement.pinned = k / 2;
    placement.pinnedValue = k % 2 == 0 ? minima[placement.pinned] : maxima[placement.pinned];
    for (int32_t a = 0, i = 0; a < 4; ++a) {
        if (a == placement.pinned) continue;
        if (a == black) placement.blackPosition = i;
        placement.free[i++] = a;
    }
    placement.blackFree = black == placement.pinned ? 0 : 1;
    return placement;
}

void MergeFacetSolution(const float* solution, const FacetPlacement& placement, float residual,
                        FacetBlackRange* range) {
    const float k =
        placement.blackFree == 0 ? placement.pinnedValue : solution[placement.blackPosition];
    const float tolerance = placement.blackFree == 0 ? kPinnedBlackTolerance : kFreeBlackTolerance;
    auto write = [&](DevicePoint* end) {
        for (int32_t i = 0; i < 3; ++i)
            (*end)[size_t(placement.free[i])] = solution[i];
        (*end)[size_t(placement.pinned)] = placement.pinnedValue;
    };
    if (k <= range->lowestBlack - tolerance ||
        (std::fabs(k - range->lowestBlack) < tolerance && residual < range->lowestResidual)) {
        write(&range->lowest);
        range->lowestBlack = k;
        range->lowestResidual = residual;
    }
    if (k >= range->highestBlack + tolerance ||
        (std::fabs(k - range->highestBlack) < tolerance && residual < range->highestResidual)) {
        write(&range->highest);
        range->highestBlack = k;
        range->highestResidual = residual;
    }
}

namespace {

// The search over the facets' outlines; holds(k, j) answers whether contour j of facet k's
// boundary holds the target's a*, b*.
template <class Holds>
int32_t SearchFacetOutlines(kroobject* model, const kroobject* boundaries, int32_t black,
                            const float* minima, const float* maxima, const float* target,
                            FacetBlackRange* range, Holds&& holds) {
    LibraryContext* context = model != nullptr ? model->context : nullptr;
    const DeviceModelRecord* record =
        CheckedFacetModel(model, black, minima, maxima, target, range);
    if (boundaries == nullptr) RaiseError(kKroErrorBadArgument, context);
    const std::array<float, 3> t = ScaledTarget(target);
    range->Restart();
    NearMiss best, second;
    for (int32_t k = 0; k < kFacets; ++k) {
        const FacetPlacement placement = PlaceFacet(k, black, minima, maxima);
        const CellTable cells = FacetCells(*record, k, context);
        if (boundaries[k].typeId != kGamutBoundaryTypeId ||
            GamutBoundaryOf(&boundaries[k]) == nullptr)
            RaiseError(kKroErrorBadArgument, context);
        const GamutBoundaryRecord* outlines = GamutBoundaryOf(&boundaries[k]);
        for (int32_t j = 0; j < outlines->contourCount; ++j) {
            if (!holds(k, j)) continue;
            const int32_t r = ContourWordsOf(const_cast<GamutBoundaryRecord*>(outlines), j,
                                             context)[kContourSlice];
            // A slice word that names no record of this facet is another boundary's.
            if (r < 0 || r >= cells.records) continue;
            NearMiss miss;
            if (!MergeRecordSolutions(cells, r, t.data(), placement, range, &miss) &&
                miss.distance < best.distance) {
                second = best;
                best = miss;
            }
        }
    }
    // An end cut short by the outlines: the nearest misses stand in, the second only after the
    // first.
    for (const NearMiss* miss : {&best, &second}) {
        if (!SingleMeeting(Classify(*range)) || !(miss->distance < kNearMissLimit)) break;
        ++range->count;
        MergeFacetSolution(miss->point.data(), miss->placement, miss->residual, range);
    }
    return RangeResult(*range);
}

} // namespace

int32_t FindBlackRangeOnFacets(kroobject* model, const kroobject* boundaries, int32_t black,
                               const float* minima, const float* maxima, const float* target,
                               FacetBlackRange* range) {
    return SearchFacetOutlines(
        model, boundaries, black, minima, maxima, target, range, [&](int32_t k, int32_t j) {
            return LocatePointInContours(&boundaries[k], j, target + 1, 1, 1) == 1;
        });
}

int32_t FindBlackRangeOnFacets(kroobject* model, const kroobject* boundaries,
                               const FacetOutlines& outlines, int32_t black, const float* minima,
                               const float* maxima, const float* target, FacetBlackRange* range) {
    return SearchFacetOutlines(
        model, boundaries, black, minima, maxima, target, range,
        [&](int32_t k, int32_t j) { return outlines.Holds(k, j, target + 1); });
}

int32_t FindBlackRangeOnFacetsAll(kroobject* model, int32_t black, const float* minima,
                                  const float* maxima, const float* target,
                                  FacetBlackRange* range) {
    LibraryContext* context = model != nullptr ? model->context : nullptr;
    const DeviceModelRecord* record =
        CheckedFacetModel(model, black, minima, maxima, target, range);
    const std::array<float, 3> t = ScaledTarget(target);
    range->Restart();
    for (int32_t k = 0; k < kFacets; ++k) {
        const FacetPlacement placement = PlaceFacet(k, black, minima, maxima);
        const CellTable cells = FacetCells(*record, k, context);
        NearMiss ignored;
        for (int32_t r = 0; r < cells.records; ++r)
            MergeRecordSolutions(cells, r, t.data(), placement, range, &ignored);
    }
    return RangeResult(*range);
}

} // namespace kro
