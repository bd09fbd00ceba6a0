// The lightness mapping of a modelled printer's device-to-Lab results.
#include "kro311/profilegen/printer/modelled/lightness_mapping.h"

#include <array>
#include <cmath>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/gamut/mappedtables/ink_range.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "kro311/transform/pointops/parameter_point_functions.h"

namespace kro {

namespace {

namespace e = separation_entry;

constexpr float kSwitchThreshold = 0.5f;

// The model's L* is sought within this range (wider than 0..100 on both sides: a mapping may
// stretch the model's range onto the whole scale), to this width.
constexpr double kLowestModelLightness = -100.0;
constexpr double kHighestModelLightness = 200.0;
constexpr double kLightnessSolved = 1e-5;

bool SwitchOn(float value, SwitchRule rule) {
    return rule == SwitchRule::OnFromHalf ? value >= kSwitchThreshold : value > kSwitchThreshold;
}

// Mode 0: the white switch stretches black..white onto black..100, after which the white counts
// as 100; the black switch then stretches black..white onto 0..white.
float MapBySwitches(const LightnessMapping& m, double black, double white, double l) {
    if (m.whiteTo100) {
        l = black + (l - black) * (100.0 - black) / (white - black);
        white = 100.0;
    }
    if (m.blackTo0 && white != black) l = (l - black) * white / (white - black);
    return float(l);
}

// Mode 2: t over the range, raised to the gamma below the limit, onto k/100..100 with k the
// black factor times Lr. A t below 0 (a colour darker than the corner) stays as it is, where
// the power has no real value.
float MapByGamma(const LightnessMapping& m, double black, double white, double l) {
    double t = (l - black) / (white - black);
    if (t < m.gammaLimit / 100.0 && t > 0.0) t = std::pow(t, double(m.gamma));
    const double k = double(m.blackFactor) * black / 100.0;
    return float(t * (100.0 - k) + k);
}

} // namespace

LightnessMapping BlockLightnessMapping(const float* p, int32_t block, SwitchRule rule) {
    LightnessMapping m;
    m.mode = TruncatedParameter(p[block + e::kBlockLightnessMode]);
    m.whiteTo100 = SwitchOn(p[block + e::kBlockWhiteTo100], rule);
    m.blackTo0 = SwitchOn(p[block + e::kBlockBlackTo0], rule);
    m.gamma = p[block + e::kBlockLightnessGamma];
    m.gammaLimit = p[block + e::kBlockGammaLimit];
    m.blackFactor = p[block + e::kBlockBlackFactor];
    return m;
}

LightnessMapping SwitchesMapping(bool whiteTo100, bool blackTo0) {
    LightnessMapping m;
    m.mode = kLightnessSwitches;
    m.whiteTo100 = whiteTo100;
    m.blackTo0 = blackTo0;
    return m;
}

LightnessReference ReadLightnessReference(kroobject* model, const float* p,
                                          LibraryContext* context) {
    const int32_t mode = TruncatedParameter(p[e::kSeparationMode]);
    if (mode < 0 || mode > kHighestSeparationMode) RaiseError(kKroErrorBadArgument, context);
    if (model->typeId != kDeviceModelTypeId || model->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    const float full[4] = {1, 1, 1, 1};
    const float empty[4] = {0, 0, 0, 0};
    float lab[3] = {};
    EvaluateDeviceModel(model, mode == kSeparationRgb ? empty : full, lab);
    return {lab[0], p[e::kWhitePointL]};
}

void MapLightness(const LightnessMapping& m, const LightnessReference& r, float* lab) {
    const double black = r.black, white = r.white;
    if (white == black) return;
    switch (m.mode) {
    case kLightnessSwitches:
        lab[0] = MapBySwitches(m, black, white, lab[0]);
        return;
    case kLightnessRangeCurve: {
        float unused = 0.0f;
        PointMapLightnessRange(lab[0], lab[1], lab[2], 0.0f, &lab[0], &lab[1], &lab[2], &unused,
                               r.black, r.white);
        return;
    }
    case kLightnessGamma:
        lab[0] = MapByGamma(m, black, white, lab[0]);
        return;
    default:
        return;
    }
}

void UnmapLightness(const LightnessMapping& m, const LightnessReference& r, float* lab) {
    if (r.white == r.black) return;
    const auto mapped = [&](double l, float a) {
        std::array<float, 3> probe = {float(l), a, 0.0f};
        MapLightness(m, r, probe.data());
        return probe;
    };
    const double target = lab[0];
    double lo = kLowestModelLightness, hi = kHighestModelLightness;
    while (hi - lo > kLightnessSolved) {
        const double mid = 0.5 * (lo + hi);
        (mapped(mid, 0.0f)[0] <= target ? lo : hi) = mid;
    }
    const double l = 0.5 * (lo + hi);
    const float scale = mapped(l, 1.0f)[1];
    lab[0] = float(l);
    if (scale != 0.0f && std::isfinite(scale)) {
        lab[1] /= scale;
        lab[2] /= scale;
    }
}

} // namespace kro
