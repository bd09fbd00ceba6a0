// The black-range inversion of one colour: the ends found on the facets, the chroma pulled
// toward the neutral axis while the highest-black end breaks the ink limit, the lowest-black end
// raised along black until it meets the limit, and black placed at the fraction with the colour
// inks solved in the model's cut at that black.
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/face_cubes.h"
#include "kro311/cubes/devicemodels/inversion/trilinear_inversion.h"
#include "kro311/gamut/blackrange/black_range_inversion.h"
#include "kro311/gamut/blackrange/slice_cube_cache.h"
#include "kro311/gamut/slices/slice_work.h"

namespace kro {

namespace {

// The step by which the lowest-black end rises to meet the ink limit.
constexpr float kBlackRise = 0.01f;
// Ranges no wider than this take an end rather than a slice.
constexpr float kNarrowRange = 0.01f;
// Chroma reduction: the step of the larger of a*, b*, and the first search's colour.
constexpr float kChromaStep = 0.2f;
constexpr float kAltChromaStep = 0.1f;
constexpr int32_t kAltHalvings = 5;
constexpr int32_t kAltAttempts = 4;
// A white target skips the reduction; a neutral one that still fails is raised by this.
constexpr float kWhiteLightness = 100.0f;
constexpr float kNeutralRaise = 0.1f;
// No axis coordinate of a search result is ever this.
constexpr float kNotFound = -1e30f;

// Where the fraction takes an end. The low end is raised to the ink limit for every fraction
// that does not take the highest-black end, the lowest-black end itself included, so that no
// output breaks the limit.
struct FractionRules {
    bool (*lowestEnd)(float f);
    bool (*highestEnd)(float f);
};

const FractionRules kRules = {[](float f) { return f <= 0.005f; },
                              [](float f) { return f >= 0.995f; }};
const FractionRules kAltRules = {[](float f) { return f < 0.01f; },
                                 [](float f) { return f > 0.99f; }};

float InkSum(const DevicePoint& p) {
    return p[0] + p[1] + p[2] + p[3];
}

// One inversion's model, its domain and the slice Cube it may hold.
struct BlackRangeWork {
    kroobject* library;
    kroobject* model;
    const DeviceModelRecord* record;
    const float* minima;
    const float* maxima;
    kroobject slice;
    SliceCubeCache* cuts;
    uint32_t start[3] = {0, 0, 0};

    void MapBack(DevicePoint* p) const {
        if (!AxesLinearised(*record)) return;
        const DevicePoint axes = *p;
        AxisCoordinatesToDeviceValues(*record, axes.data(), p->data());
    }
    // The colour inks of the target at black k solved in the model's cut there, into out[0..2];
    // they stay as they were when the search meets no candidate at all. The cut comes from the
    // caller's cache when there is one, else it is built for this search and released.
    void SolveAtBlack(const float* target, float k, float* out) {
        if (cuts != nullptr) {
            const CellTable& cells = cuts->CutAt(k);
            SolveInCut(cells, target, cuts->ClearedFlags(cells), out);
            return;
        }
        BuildSliceCellCube(library, model, &slice, k, kSliceBlackChannel);
        const CellTable cells =
            CellTableOf(&slice, 3, Neugebauer3Record::kEntries, library->context);
        std::vector<uint32_t> visited(size_t(cells.records), 0);
        SolveInCut(cells, target, visited, out);
        ReleaseObject(&slice, slice.context);
    }
    void SolveInCut(const CellTable& cells, const float* target, std::span<uint32_t> visited,
                    float* out) {
        float found[3] = {kNotFound, kNotFound, kNotFound};
        SearchCubeCells(cells, target, found, start, visited);
        if (found[0] != kNotFound)
            for (int32_t a = 0; a < 3; ++a)
                out[a] =
                    float(AxisCoordinateToDeviceValue(*record, a, record->gridCounts[a], found[a]));
    }
};

// Moves the larger of a*, b* (b* on a tie) `step` toward 0 and scales the other alike; false when
// it already lies within the step.
bool StepChroma(float* target, float step) {
    float& larger = std::fabs(target[1]) <= std::fabs(target[2]) ? target[2] : target[1];
    float& other = &larger == &target[2] ? target[1] : target[2];
    if (!(std::fabs(larger) > step)) return false;
    const float moved = larger > 0.0f ? larger - step : larger + step;
    other *= moved / larger;
    larger = moved;
    return true;
}

// The ends, the low end raised to the limit, and the output at the fraction (steps 4 to 6 of
// both inversions).
void PlaceBlack(BlackRangeWork* work, FacetBlackRange* range, const float* target, float f,
                float inkLimit, const FractionRules& rules, float* out) {
    work->MapBack(&range->lowest);
    float kl = range->lowest[kSliceBlackChannel];
    const float kh = range->highest[kSliceBlackChannel];
    if (!rules.highestEnd(f) && kh - kl > kNarrowRange) {
        while (InkSum(range->lowest) > inkLimit && kl < kh) {
            kl += kBlackRise;
            range->lowest[kSliceBlackChannel] = kl;
            work->SolveAtBlack(target, kl, range->lowest.data());
        }
        if (kl > kh) range->lowest = range->highest;
        kl = range->lowest[kSliceBlackChannel];
    }
    const DevicePoint* end = nullptr;
    if (rules.lowestEnd(f))
        end = &range->lowest;
    else if (rules.highestEnd(f))
        end = &range->highest;
    else if (!(kh - kl > kNarrowRange))
        end = f >= 0.5f ? &range->highest : &range->lowest;
    if (end != nullptr) {
        std::copy(end->begin(), end->end(), out);
        return;
    }
    // Where the shell search finds no candidate at all, the inks between the ends stand.
    for (size_t c = 0; c < 3; ++c)
        out[c] = range->lowest[c] + f * (range->highest[c] - range->lowest[c]);
    out[kSliceBlackChannel] = kl + f * (kh - kl);
    work->SolveAtBlack(target, out[kSliceBlackChannel], out);
}

// The frame both inversions share: the model checked, the domain read, `reduce` run (it answers
// the last facet search), the output placed when that found a range. The slice Cube is released
// on every path.
int32_t
RunBlackRangeInversion(kroobject* library, kroobject* model, float* target, int32_t black, float f,
                       float inkLimit, float* out, const FractionRules& rules, SliceCubeCache* cuts,
                       const std::function<int32_t(BlackRangeWork*, FacetBlackRange*)>& reduce) {
    LibraryContext* context = library != nullptr ? library->context
                              : model != nullptr ? model->context
                                                 : nullptr;
    if (context == nullptr) return 0;
    if (library == nullptr) RaiseError(kKroErrorBadArgument, context);
    SetContextErrorCode(context, 0);
    const DeviceModelRecord* record =
        CheckedSliceModel(model, kDeviceModelNeugebauer, 4, kNeedFaces);
    if (target == nullptr || out == nullptr || black < 0 || black > 3 ||
        (cuts != nullptr && cuts->Model() != model))
        RaiseError(kKroErrorBadArgument, context);
    const CellTable cells =
        CellTableOf(const_cast<kroobject*>(&record->cube), 4, Neugebauer4Record::kEntries, context);
    BlackRangeWork work{library, model, record, cells.minima, cells.maxima, {}, cuts};
    std::memset(static_cast<void*>(&work.slice), 0, sizeof work.slice);
    int32_t result = 0;
    RunWithCleanup(
        context,
        [&] {
            FacetBlackRange range;
            result = reduce(&work, &range);
            // Nothing found leaves the output as the caller had it, whatever the lightness.
            if (result == 0) return;
            PlaceBlack(&work, &range, target, f, inkLimit, rules, out);
        },
        [&] {
            if (work.slice.typeId != 0) ReleaseObject(&work.slice, work.slice.context);
        });
    return result;
}

} // namespace

int32_t InvertColorWithBlackRange(kroobject* library, kroobject* model, const kroobject* boundaries,
                                  float* target, int32_t black, float fraction, float inkLimit,
                                  float* out) {
    return InvertColorWithBlackRange(library, model, boundaries, target, black, fraction, inkLimit,
                                     out, nullptr);
}

int32_t InvertColorWithBlackRange(kroobject* library, kroobject* model, const kroobject* boundaries,
                                  float* target, int32_t black, float fraction, float inkLimit,
                                  float* out, SliceCubeCache* cuts) {
    return RunBlackRangeInversion(
        library, model, target, black, fraction, inkLimit, out, kRules, cuts,
        [&](BlackRangeWork* work, FacetBlackRange* range) {
            // Every step searches the same outlines; a step that no
            // outline can hold finds nothing, so it is not searched
            // (the walk to neutral outside the gamut costs steps only).
            std::optional<FacetOutlines> own;
            const FacetOutlines& outlines =
                cuts != nullptr ? cuts->OutlinesOf(boundaries) : own.emplace(boundaries);
            auto search = [&] {
                if (!outlines.MayHold(target + 1)) return 0;
                const int32_t found = FindBlackRangeOnFacets(
                    model, boundaries, outlines, black, work->minima, work->maxima, target, range);
                work->MapBack(&range->highest);
                return found;
            };
            if (cuts != nullptr) cuts->CountInversion();
            const auto withinLimit = [&](int32_t found) {
                return found == 1 && InkSum(range->highest) <= inkLimit;
            };
            // The neutral axis reached without a range within the limit.
            const auto raiseNeutral = [&] {
                target[1] = 0.0f;
                target[2] = 0.0f;
                target[0] += kNeutralRaise;
                return 0;
            };
            int32_t found = search();
            while (!withinLimit(found) && target[0] < kWhiteLightness) {
                if (!StepChroma(target, kChromaStep)) return raiseNeutral();
                // With the caller's walk budget spent, the walk ends on the neutral axis: one
                // search there instead of every step on the way.
                if (cuts != nullptr && outlines.MayHold(target + 1) && !cuts->TakeWalkStep()) {
                    target[1] = 0.0f;
                    target[2] = 0.0f;
                    found = search();
                    return withinLimit(found) ? found : raiseNeutral();
                }
                found = search();
            }
            return found;
        });
}

int32_t InvertColorWithBlackRangeAlt(kroobject* library, kroobject* model, float* target,
                                     int32_t black, float fraction, float inkLimit, float* out) {
    return RunBlackRangeInversion(
        library, model, target, black, fraction, inkLimit, out, kAltRules, nullptr,
        [&](BlackRangeWork* work, FacetBlackRange* range) {
            auto search = [&] {
                const int32_t found = FindBlackRangeOnFacetsAll(model, black, work->minima,
                                                                work->maxima, target, range);
                work->MapBack(&range->highest);
                return found;
            };
            int32_t found = search();
            if (found == 1) return found;
            auto withinLimit = [&] { return found == 1 && InkSum(range->highest) <= inkLimit; };
            auto chromatic = [&] {
                return std::fabs(target[1]) > kAltChromaStep ||
                       std::fabs(target[2]) > kAltChromaStep;
            };
            for (int32_t attempt = 0; attempt < kAltAttempts && !withinLimit(); ++attempt) {
                do {
                    for (int32_t halvings = 0; halvings < kAltHalvings;) {
                        if (!StepChroma(target, kAltChromaStep)) {
                            target[1] *= 0.5f;
                            target[2] *= 0.5f;
                            ++halvings;
                        }
                        found = search();
                        if (withinLimit()) break;
                    }
                } while (chromatic() && !withinLimit());
            }
            return found;
        });
}

} // namespace kro
