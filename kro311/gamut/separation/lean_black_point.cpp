// A coarse lattice over magenta and yellow below the found black's, then a fine one about the
// best coarse mix.
#include "kro311/gamut/separation/lean_black_point.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"

namespace kro {

namespace {

using Inks = std::array<float, 4>;

// Magenta and yellow are searched this far (fractions) below the found black's, in coarse steps,
// then in fine steps within one coarse step of the best.
constexpr float kReach = 0.5f;
constexpr float kCoarseStep = 0.025f;
constexpr float kFineStep = 0.005f;
// The row's switch is on at or above this.
constexpr float kLeanBlackOn = 0.5f;
// The inks leaned: magenta and yellow.
constexpr size_t kLeaned[2] = {1, 2};

struct Lean {
    Inks inks;
    float leaned; // magenta plus yellow
};

struct LeanSearch {
    kroobject* model;
    const SeparationRange& range;
    float lightness[2]; // the band the leaned black prints in
    float a, b;         // the found black's colour

    // Takes the mix where it qualifies and is leaner than `best`.
    void Try(const Inks& inks, Lean* best) const {
        const float leaned = inks[1] + inks[2];
        if (!(leaned < best->leaned) || inks[0] + inks[1] + inks[2] + inks[3] > range.highestSum)
            return;
        float lab[3] = {};
        EvaluateDeviceModel(model, inks.data(), lab);
        if (!(lab[0] >= lightness[0] && lab[0] <= lightness[1]) ||
            !(std::hypot(lab[1] - a, lab[2] - b) <= kLeanChroma))
            return;
        *best = {inks, leaned};
    }

    // Every mix of magenta and yellow on a lattice of `step` from `from` up to `to`.
    void Lattice(const Inks& from, const Inks& to, float step, Lean* best) const {
        const auto count = [&](size_t c) {
            return std::max(0, int32_t(std::floor((to[c] - from[c]) / step + 0.5f)));
        };
        Inks inks = from;
        for (int32_t i = 0; i <= count(1); ++i)
            for (int32_t j = 0; j <= count(2); ++j) {
                inks[1] = std::min(to[1], from[1] + float(i) * step);
                inks[2] = std::min(to[2], from[2] + float(j) * step);
                Try(inks, best);
            }
    }
};

} // namespace

void LeanBlackPoint(kroobject* model, SeparationRange* range, LibraryContext* context) {
    if (model == nullptr || range == nullptr || model->typeId != kDeviceModelTypeId ||
        model->lockedData == nullptr || DeviceModelOf(model)->channels != 4)
        RaiseError(kKroErrorBadArgument, context);
    Inks found{};
    for (size_t c = 0; c < 4; ++c) {
        if (!std::isfinite(range->blackPoint[c])) RaiseError(kKroErrorBadArgument, context);
        found[c] = range->blackPoint[c];
    }
    float lab[3] = {};
    EvaluateDeviceModel(model, found.data(), lab);
    const LeanSearch search{model, *range, {lab[0], lab[0] + kLeanLighterBy}, lab[1], lab[2]};
    Lean best{found, found[1] + found[2]};
    Inks from = found, to = found;
    for (size_t c : kLeaned)
        from[c] = std::max(range->lowest[c], found[c] - kReach);
    search.Lattice(from, to, kCoarseStep, &best);
    for (size_t c : kLeaned) {
        from[c] = std::max(range->lowest[c], best.inks[c] - kCoarseStep);
        to[c] = std::min(found[c], best.inks[c] + kCoarseStep);
    }
    search.Lattice(from, to, kFineStep, &best);
    std::copy(best.inks.begin(), best.inks.end(), range->blackPoint);
}

SeparationRange CmykSeparationRangeOf(SeparationParameterView parameters, kroobject* model,
                                      LibraryContext* context) {
    SeparationRange range = SeparationRangeOf(parameters, context);
    if (parameters[separation_entry::kLeanBlack] >= kLeanBlackOn)
        LeanBlackPoint(model, &range, context);
    return range;
}

} // namespace kro
