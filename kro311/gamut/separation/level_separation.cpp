// The level builders: the walk over the device boundary's levels, with a CMYK and a
// three-channel separation of the nodes each level takes.
#include "kro311/gamut/separation/level_separation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kro311/core/runtime/progress.h"
#include "kro311/cubes/devicemodels/cell_records.h"
#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/inversion/trilinear_inversion.h"
#include "kro311/gamut/blackrange/black_range_inversion.h"
#include "kro311/gamut/blackrange/slice_cube_cache.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "kro311/gamut/separation/black_generation.h"
#include "kro311/gamut/separation/boundary_handles.h"
#include "kro311/gamut/separation/lean_black_point.h"
#include "kro311/gamut/separation/separation_table.h"

namespace kro {

namespace {

// The level builders' desaturation step and the lightness a node given up rises by.
constexpr float kLevelChromaStep = 0.2f;
constexpr float kGiveUpRise = 0.1f;
constexpr int32_t kLevelBlack = 3;
// A target of less chroma than this (CIELAB units) is neutral for the black point pass.
constexpr float kNeutralChroma = 0.5f;
// How far a CMYK solution's ink sum may pass the limit before the highest-black end replaces it.
constexpr float kLimitSlack = 0.001f;

enum class LevelKind { Cmy, CmyNoBlack, Rgb };

// The levels of the tag's device boundary (channel 0 of its SliceLevels).
std::vector<float> BoundaryLevels(PrinterTagObjects& objects) {
    const GamutBoundaryRecord* record = GamutBoundaryOf(objects.boundary);
    if (record == nullptr) RaiseError(kKroErrorBadArgument, objects.context);
    const ArrayDescriptor& levels = record->levels;
    const int32_t count = record->sliceCount;
    if (count < kSeparationLevelsMin || levels.samples < count ||
        levels.channelPointers == nullptr || levels.channelPointers[0] == nullptr ||
        levels.stride < 1)
        RaiseError(kKroErrorBadArgument, objects.context);
    return LevelThresholds(static_cast<const float*>(levels.channelPointers[0]), levels.stride,
                           count);
}

// Levels and thresholds together: level i at 2i, threshold i at 2i + 1.
struct LevelWalk {
    std::vector<float> levels;
    std::vector<float> thresholds;
};

LevelWalk WalkOf(PrinterTagObjects& objects) {
    const GamutBoundaryRecord* record = GamutBoundaryOf(objects.boundary);
    LevelWalk walk;
    walk.thresholds = BoundaryLevels(objects);
    const auto* values = static_cast<const float*>(record->levels.channelPointers[0]);
    for (int32_t i = 0; i < record->sliceCount; ++i)
        walk.levels.push_back(values[int64_t{i} * record->levels.stride]);
    return walk;
}

// The walk over levels 1 .. n - 2 with one progress step each, in the phase the caller closes:
// visit(threshold, level) for every level.
template <class Visit>
void WalkLevels(const LevelWalk& walk, ProgressPhase* phase, LibraryContext* context,
                Visit&& visit) {
    const auto last = int32_t(walk.thresholds.size());
    BeginProgress(phase, last - 1, context);
    for (int32_t i = 1; i < last; ++i) {
        StepProgress(context);
        visit(walk.thresholds[size_t(i)], walk.levels[size_t(i)]);
    }
}

// The black point pass: neutral nodes at or below the black point, or the first threshold, get
// the black point, marked done. Where the slices begin below the black (at the darkest colour,
// a colour ink over black), nodes with chroma there are left to the walk, whose first level
// takes them.
void BlackPointPass(const SeparationTable& table, const SeparationRange& range,
                    const LevelWalk& walk, int32_t values, bool zeroFourth) {
    const float threshold = walk.thresholds[0];
    const bool darkerThanBlack = walk.levels[0] < range.blackLightness;
    const float blackest = std::max(threshold, range.blackLightness);
    for (int64_t n = 0; n < table.nodes; ++n) {
        const bool neutral = std::hypot(table.At(1, n), table.At(2, n)) < kNeutralChroma;
        const bool black =
            darkerThanBlack ? neutral && table.At(0, n) <= blackest : table.At(0, n) <= threshold;
        if (!black) continue;
        table.At(0, n) = kDoneOffset + 100.0f * range.blackPoint[0];
        for (int32_t v = 1; v < values; ++v)
            table.At(v, n) = 100.0f * range.blackPoint[v];
        if (zeroFourth) table.At(3, n) = 0.0f;
    }
}

// The final pass: done nodes lose their marker, the others get the unsolved values.
void FinalPass(const SeparationTable& table, int32_t values, float unsolved) {
    for (int64_t n = 0; n < table.nodes; ++n) {
        if (table.At(0, n) >= kDoneThreshold) {
            table.At(0, n) -= kDoneOffset;
            continue;
        }
        for (int32_t v = 0; v < values; ++v)
            table.At(v, n) = unsolved;
    }
}

void StoreDone(const SeparationTable& table, int64_t n, const float* fractions, int32_t values) {
    StorePercent(table, n, fractions, values);
    table.At(0, n) += kDoneOffset;
}

bool AnyAtOrBelow(const SeparationTable& table, float threshold) {
    for (int64_t n = 0; n < table.nodes; ++n)
        if (table.At(0, n) <= threshold) return true;
    return false;
}

LibraryContext* CheckedContext(ColorTagData* tag, kroobject* model) {
    if (tag == nullptr || tag->owner == nullptr || model == nullptr)
        RaiseError(kKroErrorBadArgument, model != nullptr ? model->context : nullptr);
    LibraryContext* context = tag->owner->context;
    if (model->typeId != kDeviceModelTypeId || model->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    return context;
}

// The three-channel search of one level's nodes: the model's cells, visited flags and the start
// cell carried from search to search.
class LevelCellSearch {
  public:
    explicit LevelCellSearch(kroobject* model)
        : record_(*DeviceModelOf(model)),
          cells_(CellTableOf(&DeviceModelOf(model)->cube, 3, Neugebauer3Record::kEntries,
                             model->context)),
          visited_(size_t(std::max(cells_.records, 0)), 0) {}

    // The device values the search writes for the target; false when it writes nothing.
    bool Search(const float* lab, float* device) {
        std::fill(visited_.begin(), visited_.end(), 0u);
        constexpr float kUnset = std::numeric_limits<float>::infinity();
        float found[3] = {kUnset, kUnset, kUnset};
        SearchCubeCells(cells_, lab, found, start_, visited_);
        if (found[0] == kUnset) return false;
        const AxisPoint values = ToDeviceValues(cells_, record_, {found[0], found[1], found[2]});
        std::copy(values.begin(), values.end(), device);
        return true;
    }

  private:
    const DeviceModelRecord& record_;
    CellTable cells_;
    std::vector<uint32_t> visited_;
    uint32_t start_[3] = {0, 0, 0};
};

// One node of a three-channel level: searched, pulled toward neutral while its sum breaks the
// limit (RGB: stays below the light limit); given up with its lightness raised when it reaches
// neutral. Answers true when it was separated.
bool SeparateThreeAtLevel(LevelKind kind, const SeparationTable& table, int64_t n, float limit,
                          LevelCellSearch* search) {
    float lab[3] = {table.At(0, n), table.At(1, n), table.At(2, n)};
    for (;;) {
        float device[3] = {};
        const bool written = search->Search(lab, device);
        const float sum = device[0] + device[1] + device[2];
        const bool fits = written && (kind == LevelKind::Rgb ? !(sum < limit) : sum <= limit);
        if (fits) {
            StoreDone(table, n, device, 3);
            if (kind == LevelKind::CmyNoBlack) table.At(3, n) = 0.0f;
            return true;
        }
        if (DesaturateTarget(lab, kLevelChromaStep, kGiveUpRise)) {
            table.At(0, n) = lab[0];
            return false;
        }
    }
}

void SeparateThreeByLevels(LevelKind kind, ColorTagData* tag, kroobject* model, kroobject* table,
                           SeparationParameterView parameters) {
    LibraryContext* context = CheckedContext(tag, model);
    RunSeparationFrame(context, [&] {
        PrinterTagObjects objects(tag, printer_tag_need::kBoundary);
        const int32_t values = kind == LevelKind::CmyNoBlack ? 4 : 3;
        const SeparationTable nodes = SeparationTableOf(table, values, context);
        const SeparationRange range = SeparationRangeOf(parameters, context);
        const LevelWalk walk = WalkOf(objects);
        BlackPointPass(nodes, range, walk, 3, kind == LevelKind::CmyNoBlack);
        LevelCellSearch search(model);
        ProgressPhase phase;
        WalkLevels(walk, &phase, context, [&](float threshold, float) {
            for (int64_t n = 0; n < nodes.nodes; ++n)
                // A node given up is examined again at once while its raised L* still qualifies.
                while (nodes.At(0, n) <= threshold &&
                       !SeparateThreeAtLevel(kind, nodes, n, range.highestSum, &search)) {
                }
        });
        FinalPass(nodes, values, kind == LevelKind::Rgb ? 100.0f : 0.0f);
        if (kind != LevelKind::Rgb) RunYellowPass(tag, model, nodes, parameters, false);
        EndProgress(&phase, context);
    });
}

} // namespace

std::vector<float> LevelThresholds(const float* levels, int64_t stride, int32_t count) {
    std::vector<float> thresholds;
    for (int32_t i = 0; i + 1 < count; ++i) {
        const double lower = levels[int64_t{i} * stride];
        const double upper = levels[int64_t{i + 1} * stride];
        thresholds.push_back(float(lower + (upper - lower) / 2.0));
    }
    return thresholds;
}

void SeparateTableByLevelsCmyk(ColorTagData* tag, kroobject* model, kroobject* table,
                               SeparationParameterView parameters, int32_t selector) {
    LibraryContext* context = CheckedContext(tag, model);
    RunSeparationFrame(context, [&] {
        PrinterTagObjects objects(tag, printer_tag_need::kBoundary);
        const SeparationTable nodes = SeparationTableOf(table, 4, context);
        const SeparationRange range = CmykSeparationRangeOf(parameters, model, context);
        const BlackSettings black = BlackSettingsOf(parameters, selector, context);
        const LevelWalk walk = WalkOf(objects);
        BlackPointPass(nodes, range, walk, 4, false);
        FacetBoundaries faces(context);
        // The cuts at fixed blacks recur from target to target and level to level.
        SliceCubeCache cuts(objects.owner, model);
        ProgressPhase phase;
        WalkLevels(walk, &phase, context, [&](float threshold, float level) {
            if (!AnyAtOrBelow(nodes, threshold)) return;
            const kroobject* facets = faces.Build(objects.owner, model, level);
            for (int64_t n = 0; n < nodes.nodes; ++n) {
                if (!(nodes.At(0, n) <= threshold)) continue;
                float lab[3] = {level, nodes.At(1, n), nodes.At(2, n)};
                const float fraction =
                    BlackTarget(black, range.blackLightness, range.whiteLightness, lab);
                float out[4] = {};
                if (InvertColorWithBlackRange(objects.owner, model, facets, lab, kLevelBlack,
                                              fraction, range.highestSum, out, &cuts) == 0)
                    continue;
                // Between the ends the colour inks solved at the placed black can pass the
                // limit; the highest-black end of the (already reduced) colour keeps within it.
                if (out[0] + out[1] + out[2] + out[3] > range.highestSum + kLimitSlack) {
                    float highest[4] = {};
                    if (InvertColorWithBlackRange(objects.owner, model, facets, lab, kLevelBlack,
                                                  1.0f, range.highestSum, highest, &cuts) == 1)
                        std::copy(highest, highest + 4, out);
                }
                if (black.fade)
                    out[kLevelBlack] *=
                        LightBlackFade(range.blackLightness, range.whiteLightness, level);
                StoreDone(nodes, n, out, 4);
            }
            faces.Release();
        });
        FinalPass(nodes, 4, 0.0f);
        RunYellowPass(tag, model, nodes, parameters, true);
        EndProgress(&phase, context);
    });
}

void SeparateTableByLevelsCmy(ColorTagData* tag, kroobject* model, kroobject* table,
                              SeparationParameterView parameters) {
    SeparateThreeByLevels(LevelKind::Cmy, tag, model, table, parameters);
}
void SeparateTableByLevelsCmyNoBlack(ColorTagData* tag, kroobject* model, kroobject* table,
                                     SeparationParameterView parameters) {
    SeparateThreeByLevels(LevelKind::CmyNoBlack, tag, model, table, parameters);
}
void SeparateTableByLevelsRgb(ColorTagData* tag, kroobject* model, kroobject* table,
                              SeparationParameterView parameters) {
    SeparateThreeByLevels(LevelKind::Rgb, tag, model, table, parameters);
}

} // namespace kro
