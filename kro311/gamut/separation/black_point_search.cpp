// The three black point searches share one descent: a lightness walk with its step rule, a
// slicer and a solver of the neutral target per device kind.
#include "kro311/gamut/separation/black_point_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/devicemodels/cell_records.h"
#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/inversion/device_values.h"
#include "kro311/cubes/devicemodels/inversion/tetrahedra_inversion.h"
#include "kro311/cubes/devicemodels/inversion/trilinear_inversion.h"
#include "kro311/gamut/blackrange/black_range_inversion.h"
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/separation/boundary_handles.h"
#include "kro311/gamut/slices/gamut_slices.h"

namespace kro {

namespace {

using Values = std::array<float, 4>;

// The descent starts this far above the full-ink lightness and climbs by it when its first
// solution already breaks the limit.
constexpr float kStartAbove = 10.0f;
// A climb that would pass this share of white's lightness finds no neutral within the limit.
constexpr float kWhiteShare = 0.99f;
// The RGB walk's lightness step.
constexpr float kRgbStep = 0.5f;

// The step rule of a descent: a whole unit while far from the limit, a tenth close to it, a
// step proportional to the distance between.
struct DescentSteps {
    float near; // below this distance to the limit the tenth applies
    float slope;
};
constexpr DescentSteps kThreeChannelSteps{0.25f, 1.2f};
constexpr DescentSteps kFourChannelSteps{0.5f, 1.8f};

float NextLightness(float lightness, float distance, const DescentSteps& steps) {
    if (distance > 1.0f) return lightness - 1.0f;
    if (distance < steps.near) return lightness - 0.1f;
    return lightness - (distance - steps.near) * steps.slope - 0.1f;
}

float Lightness(kroobject* model, const float* device) {
    float lab[3] = {};
    EvaluateDeviceModel(model, device, lab);
    return lab[0];
}

float SumOf(const Values& v, int32_t channels) {
    float s = 0.0f;
    for (int32_t c = 0; c < channels; ++c)
        s += v[size_t(c)];
    return s;
}

// Between `lower` (sum lowerSum) and `upper` (sum upperSum) at the limit, channel by channel.
Values Interpolate(const Values& lower, float lowerSum, const Values& upper, float upperSum,
                   float limit, int32_t channels) {
    Values v{};
    const float t = (limit - lowerSum) / (upperSum - lowerSum);
    for (int32_t c = 0; c < channels; ++c)
        v[size_t(c)] = lower[size_t(c)] + (upper[size_t(c)] - lower[size_t(c)]) * t;
    return v;
}

const DeviceModelRecord* ModelRecordOf(kroobject* model, uint32_t channels) {
    LibraryContext* context = model->context;
    if (model->typeId != kDeviceModelTypeId || model->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    const DeviceModelRecord* record = DeviceModelOf(model);
    if (record->channels != channels ||
        (record->kind != kDeviceModelNeugebauer && record->kind != kDeviceModelLinear))
        RaiseError(kKroErrorBadArgument, context);
    return record;
}

// The three-axis cell search of a model: its record table, visited flags and start cell, and
// the solution mapped back to device values.
class NeutralCellSearch {
  public:
    NeutralCellSearch(kroobject* model, const DeviceModelRecord& record)
        : record_(record), neugebauer_(record.kind == kDeviceModelNeugebauer),
          cells_(neugebauer_ ? CellTableOf(&DeviceModelOf(model)->cube, 3,
                                           Neugebauer3Record::kEntries, model->context)
                             : LinearCellTableOf(model)),
          visited_(size_t(std::max(cells_.records, 0)), 0) {}

    // True when the search found a solution inside its cell; the device values into `out`.
    bool Solve(float lightness, Values* out) {
        std::fill(visited_.begin(), visited_.end(), 0u);
        const float target[3] = {lightness, 0.0f, 0.0f};
        float found[3] = {};
        const int32_t result = neugebauer_
                                   ? SearchCubeCells(cells_, target, found, start_, visited_)
                                   : SearchCubeCellsTetra(cells_, target, found, start_, visited_);
        if (result == 0) return false;
        const AxisPoint device = ToDeviceValues(cells_, record_, {found[0], found[1], found[2]});
        *out = {device[0], device[1], device[2], 0.0f};
        return true;
    }
    void ResetStart() { start_[0] = start_[1] = start_[2] = 0; }

  private:
    const DeviceModelRecord& record_;
    bool neugebauer_;
    CellTable cells_;
    std::vector<uint32_t> visited_;
    uint32_t start_[3] = {0, 0, 0};
};

// One descent of the three- and four-channel searches.
struct Descent {
    int32_t channels;
    DescentSteps steps;
    float limit;
    float white;
    // Slices the gamut at the lightness into the boundary.
    std::function<void(float, kroobject*)> slice;
    // Solves the neutral target at the lightness; false when nothing was found.
    std::function<bool(float, Values*)> solve;
    int32_t sliceCount;
};

// The walk: answers the black point's device values; kKroErrorOutOfRange when no neutral within
// the limit is found before the climb reaches white, or the step bound is met.
Values WalkDown(kroobject* owner, const Descent& descent, float fullInkLightness) {
    LibraryContext* context = owner->context;
    SliceBoundary boundary(context);
    Values best{}, black{};
    float bestSum = descent.limit;
    float lightness = fullInkLightness + kStartAbove;
    bool first = true;
    bool done = false;
    bool noNeutral = false;
    // A first solution above the limit: climb, or give up near white.
    auto climb = [&] {
        if (lightness < descent.white - kStartAbove)
            lightness += kStartAbove;
        else if (lightness > kWhiteShare * descent.white)
            noNeutral = true;
        else
            lightness = (descent.white + lightness) / 2.0f;
    };
    for (int32_t step = 0; !done; ++step) {
        if (step == kBlackPointMaxSteps) RaiseError(kKroErrorOutOfRange, context);
        kroobject* slice = boundary.Create(owner, descent.sliceCount);
        lightness = NextLightness(lightness, descent.limit - bestSum, descent.steps);
        descent.slice(lightness, slice);
        bool found = false;
        for (int32_t c = 0; c < boundary.Contours(); ++c) {
            if (!boundary.HoldsNeutral(c)) continue;
            Values solution{};
            found = descent.solve(lightness, &solution);
            if (!found) continue;
            const float sum = SumOf(solution, descent.channels);
            if (sum < descent.limit) {
                best = solution, bestSum = sum, first = false;
            } else if (!first) {
                black = Interpolate(best, bestSum, solution, sum, descent.limit, descent.channels);
                done = true;
            } else if (sum == descent.limit) {
                black = solution, done = true;
            } else if (!done) {
                climb();
            }
        }
        if (!found && !done) {
            if (!first)
                black = best, done = true;
            else
                climb();
        }
        if (noNeutral && !done) RaiseError(kKroErrorOutOfRange, context);
        boundary.Release();
    }
    return black;
}

// The full-ink colour when it is neutral and within the limit.
bool FullInkIsBlack(kroobject* model, const float* highest, int32_t channels, float limit,
                    float* lightness) {
    float lab[3] = {};
    EvaluateDeviceModel(model, highest, lab);
    *lightness = lab[0];
    float sum = 0.0f;
    for (int32_t c = 0; c < channels; ++c)
        sum += highest[c];
    return std::fabs(lab[1]) <= kNeutralTolerance && std::fabs(lab[2]) <= kNeutralTolerance &&
           sum <= limit;
}

// The results of a subtractive search: black clamped into its range, its L*.
void WriteBlackPoint(kroobject* model, Values black, const float* lowest, const float* highest,
                     int32_t channels, float white, float* out, float* blackLightness,
                     float* whiteLightness) {
    for (int32_t c = 0; c < channels; ++c)
        black[size_t(c)] = std::clamp(black[size_t(c)], lowest[c], highest[c]);
    const float lightness = Lightness(model, black.data());
    std::copy_n(black.begin(), channels, out);
    *blackLightness = lightness;
    *whiteLightness = white;
}

LibraryContext* ContextOf(kroobject* owner, kroobject* model) {
    if (owner == nullptr || model == nullptr) return nullptr;
    return owner->context != nullptr ? owner->context : model->context;
}

} // namespace

void FindSeparationBlackPoint(kroobject* owner, kroobject* model, const float* lowest,
                              const float* highest, float inkLimit, float* black,
                              float* blackLightness, float* whiteLightness) {
    LibraryContext* context = ContextOf(owner, model);
    if (context == nullptr) return;
    if (lowest == nullptr || highest == nullptr || black == nullptr || blackLightness == nullptr ||
        whiteLightness == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    const DeviceModelRecord& record = *ModelRecordOf(model, 3);
    const Values paper{};
    const float white = Lightness(model, paper.data());
    float fullInk = 0.0f;
    if (FullInkIsBlack(model, highest, 3, inkLimit, &fullInk)) {
        const Values full{highest[0], highest[1], highest[2], 0.0f};
        WriteBlackPoint(model, full, lowest, highest, 3, white, black, blackLightness,
                        whiteLightness);
        return;
    }
    NeutralCellSearch search(model, record);
    const bool neugebauer = record.kind == kDeviceModelNeugebauer;
    const InkLimits limits{lowest, highest, lowest[0] + lowest[1] + lowest[2],
                           highest[0] + highest[1] + highest[2]};
    const Descent descent{
        3,
        kThreeChannelSteps,
        inkLimit,
        white,
        [&](float lightness, kroobject* slice) {
            if (neugebauer)
                SliceGamutNeugebauer3(owner, model, lightness, slice);
            else
                SliceGamutLinear3(owner, model, lightness, limits, slice);
        },
        [&](float lightness, Values* out) { return search.Solve(lightness, out); },
        neugebauer ? 2 : 1};
    const Values found = WalkDown(owner, descent, fullInk);
    WriteBlackPoint(model, found, lowest, highest, 3, white, black, blackLightness, whiteLightness);
}

void FindSeparationBlackPointCmyk(kroobject* owner, kroobject* model, const float* lowest,
                                  const float* highest, float inkLimit, float* black,
                                  float* blackLightness, float* whiteLightness, int32_t selector) {
    LibraryContext* context = ContextOf(owner, model);
    if (context == nullptr) return;
    if (lowest == nullptr || highest == nullptr || black == nullptr || blackLightness == nullptr ||
        whiteLightness == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    const DeviceModelRecord& record = *ModelRecordOf(model, 4);
    const Values paper{};
    const float white = Lightness(model, paper.data());
    float fullInk = 0.0f;
    if (FullInkIsBlack(model, highest, 4, inkLimit, &fullInk)) {
        const Values full{highest[0], highest[1], highest[2], highest[3]};
        WriteBlackPoint(model, full, lowest, highest, 4, white, black, blackLightness,
                        whiteLightness);
        return;
    }
    const bool neugebauer = record.kind == kDeviceModelNeugebauer;
    const InkLimits limits{lowest, highest, lowest[0] + lowest[1] + lowest[2] + lowest[3],
                           highest[0] + highest[1] + highest[2] + highest[3]};
    // The solvers keep their own ink sums wide (0 .. 4) and black unpinned: the limit applies
    // through the walk's sums only.
    constexpr float kWideSum = 4.0f;
    constexpr float kFacetBlackFraction = 100.0f;
    constexpr float kCubeBlackFraction = 1.0f;
    constexpr int32_t kBlack = 3;
    constexpr int32_t kColourInks[3] = {0, 1, 2};
    FacetBoundaries faces(context);
    auto solve = [&](float lightness, Values* out) {
        float target[3] = {lightness, 0.0f, 0.0f};
        Values found{};
        if (neugebauer) {
            const kroobject* facets = faces.Build(owner, model, lightness);
            const int32_t result = InvertColorWithBlackRange(
                owner, model, facets, target, kBlack, kFacetBlackFraction, kWideSum, found.data());
            faces.Release();
            if (result == 0) return false;
            *out = found;
            return true;
        }
        const int32_t result = (selector != 0 ? FindDeviceValuesInCube : FindDeviceValuesInCubeAlt)(
            model, lowest, highest, 0.0f, kWideSum, kCubeBlackFraction, kBlack, kColourInks, target,
            found.data());
        // Black alone is no neutral colour.
        if (result != kAllDeviceValues) return false;
        AxisCoordinatesToDeviceValues(record, found.data(), out->data());
        return true;
    };
    const Descent descent{4,
                          kFourChannelSteps,
                          inkLimit,
                          white,
                          [&](float lightness, kroobject* slice) {
                              if (neugebauer)
                                  SliceGamutNeugebauer4(owner, model, lightness, slice);
                              else
                                  SliceGamutLinear4(owner, model, lightness, limits, slice);
                          },
                          solve,
                          neugebauer ? 2 : 1};
    const Values found = WalkDown(owner, descent, fullInk);
    WriteBlackPoint(model, found, lowest, highest, 4, white, black, blackLightness, whiteLightness);
}

void FindSeparationBlackPointRgb(kroobject* owner, kroobject* model, float lightLimit, float* black,
                                 float* blackLightness, float* whiteLightness) {
    LibraryContext* context = ContextOf(owner, model);
    if (context == nullptr) return;
    if (black == nullptr || blackLightness == nullptr || whiteLightness == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    const DeviceModelRecord& record = *ModelRecordOf(model, 3);
    const Values zero{}, full{1.0f, 1.0f, 1.0f, 0.0f};
    float lab[3] = {};
    EvaluateDeviceModel(model, zero.data(), lab);
    const float white = Lightness(model, full.data());
    Values result{};
    if (!(std::fabs(lab[1]) <= kNeutralTolerance && std::fabs(lab[2]) <= kNeutralTolerance)) {
        NeutralCellSearch search(model, record);
        const bool neugebauer = record.kind == kDeviceModelNeugebauer;
        const float lower[3] = {0.0f, 0.0f, 0.0f}, upper[3] = {1.0f, 1.0f, 1.0f};
        const InkLimits limits{lower, upper, 0.0f, 3.0f};
        SliceBoundary boundary(context);
        Values previous{};
        float previousSum = 0.0f;
        bool first = true;
        // The climb ends at white: a device whose neutral never passes the light limit below
        // it has no black point to offer.
        for (float lightness = lab[0];;) {
            kroobject* slice = boundary.Create(owner, 1);
            lightness += kRgbStep;
            if (!(lightness <= white)) RaiseError(kKroErrorOutOfRange, context);
            if (neugebauer)
                SliceGamutNeugebauer3(owner, model, lightness, slice);
            else
                SliceGamutLinear3(owner, model, lightness, limits, slice);
            Values solution{};
            bool solved = false;
            for (int32_t c = 0; c < boundary.Contours() && !solved; ++c) {
                if (!boundary.HoldsNeutral(c)) continue;
                solved = search.Solve(lightness, &solution);
                if (!solved) search.ResetStart();
            }
            boundary.Release();
            if (!solved) continue;
            const float sum = SumOf(solution, 3);
            if (sum <= lightLimit) {
                previous = solution, previousSum = sum, first = false;
                continue;
            }
            result =
                first ? solution : Interpolate(previous, previousSum, solution, sum, lightLimit, 3);
            break;
        }
    }
    WriteBlackPoint(model, result, zero.data(), full.data(), 3, white, black, blackLightness,
                    whiteLightness);
}

} // namespace kro
