// The grey-balance adjustment of measured colours: a* and b* are pulled toward neutral in
// proportion to how dark a patch is, relative to a reference colour chosen by the mode; the
// second black treatment also rescales L* so that the reference ends at 0.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/cubes/devicemodels/measured_cube.h"

namespace kro {

namespace {

struct Reference {
    double l, a, b;
};

// Mode 0 and the modes that end like it: a and b lose the reference's share by darkness.
void PullTowardNeutral(const MeasurementPatches& p, double white, double lr, double ar, double br) {
    for (int32_t i = 0; i < p.count; ++i) {
        const double share = (white - p.colors[0][i]) / (white - lr);
        p.colors[1][i] = float(p.colors[1][i] - ar * share);
        p.colors[2][i] = float(p.colors[2][i] - br * share);
    }
}

// Mode 1: only patches darker than Lt = Lr + alpha (Lw - Lr), weighted by a power of their
// depth below it. No threshold above the reference (alpha <= 0) leaves a and b as they are.
void PullBelowThreshold(const MeasurementPatches& p, double white, const Reference& r, double alpha,
                        double beta, double gamma) {
    const double threshold = r.l + alpha * (white - r.l);
    if (!(threshold > r.l)) return;
    for (int32_t i = 0; i < p.count; ++i) {
        const double l = p.colors[0][i];
        if (!(l < threshold)) continue;
        const double weight = std::pow((threshold - l) / (threshold - r.l), beta) * gamma;
        p.colors[1][i] = float(p.colors[1][i] - weight * r.a);
        p.colors[2][i] = float(p.colors[2][i] - weight * r.b);
    }
}

// Mode 5: above the reference lightness the a*, b* offsets come from the parameter tables at the
// patch's lightness (61 entries each, interpolated, the position kept inside the tables).
void PullByTables(const MeasurementPatches& p, std::span<const float> parameters, double white,
                  double lr, double beta, double gamma, LibraryContext* context) {
    if (parameters.size() < size_t(separation_entry::kGreyAxisB + kMode5Entries))
        RaiseError(kKroErrorBadArgument, context);
    const float* tl = &parameters[separation_entry::kGreyAxisL];
    const float* ta = &parameters[separation_entry::kGreyAxisA];
    const float* tb = &parameters[separation_entry::kGreyAxisB];
    for (int32_t i = 0; i < p.count; ++i) {
        const double l = p.colors[0][i];
        if (l <= lr) {
            const double share = (white - l) / (white - lr);
            p.colors[1][i] = float(p.colors[1][i] - beta / 10.0 * share);
            p.colors[2][i] = float(p.colors[2][i] - gamma / 10.0 * share);
            continue;
        }
        int32_t k = 1;
        while (k < kMode5Entries - 1 && !(tl[k] / 10.0 >= l))
            ++k;
        const double step = double(tl[k]) - tl[k - 1];
        const double u = step > 0.0 ? std::clamp((10.0 * l - tl[k - 1]) / step, 0.0, 1.0) : 0.0;
        p.colors[1][i] = float(p.colors[1][i] - (ta[k - 1] + u * (ta[k] - ta[k - 1])) / 10.0);
        p.colors[2][i] = float(p.colors[2][i] - (tb[k - 1] + u * (tb[k] - tb[k - 1])) / 10.0);
    }
}

void RequireLighterWhite(double white, double lr, LibraryContext* context) {
    if (!(white > lr)) RaiseError(kKroErrorBadArgument, context, Refusal::kMeasuredWhiteNotLighter);
}

} // namespace

void AdjustMeasurementsByMode(const MeasurementPatches& p, std::span<const float> parameters,
                              int32_t reference, int32_t white, const MeasurementParameters& m,
                              LibraryContext* context) {
    if (m.blackTreatment == kBlackUntouched) return;
    const bool rescale = m.blackTreatment == kBlackRescaleL;
    const double lw = p.colors[0][white];
    Reference r{p.colors[0][reference], p.colors[1][reference], p.colors[2][reference]};
    switch (m.mode) {
    case 0:
        RequireLighterWhite(lw, r.l, context);
        PullTowardNeutral(p, lw, r.l, r.a, r.b);
        break;
    case 1:
        RequireLighterWhite(lw, r.l, context);
        PullBelowThreshold(p, lw, r, m.alpha, m.beta, rescale ? 1.0 : m.gamma);
        break;
    case 2:
    case 3:
        if (!rescale) {
            r.a = m.mode == 2 ? m.alpha : r.a + m.alpha;
            r.b = m.mode == 2 ? m.beta : r.b + m.beta;
        }
        RequireLighterWhite(lw, r.l, context);
        PullTowardNeutral(p, lw, r.l, r.a, r.b);
        break;
    case 4:
        r.l = m.alpha / 10.0;
        RequireLighterWhite(lw, r.l, context);
        PullTowardNeutral(p, lw, r.l, m.beta / 10.0, m.gamma / 10.0);
        break;
    case 5:
        r.l = m.alpha / 10.0;
        RequireLighterWhite(lw, r.l, context);
        PullByTables(p, parameters, lw, r.l, m.beta, m.gamma, context);
        break;
    default:
        break; // an unknown mode keeps a and b; the rescale uses the reference patch's L
    }
    if (!rescale) return;
    RequireLighterWhite(lw, r.l, context);
    for (int32_t i = 0; i < p.count; ++i)
        p.colors[0][i] = float((p.colors[0][i] - r.l) * lw / (lw - r.l));
}

void ApplyGreyBalance(const GreyBalanceAnchors& anchors, std::span<const float> parameters,
                      std::span<float> lab, LibraryContext* context) {
    if (!anchors.balanced) return;
    // The colours ride as patches behind the white (0) and the reference (1), in the tenths
    // the adjustment works in.
    constexpr int32_t kWhite = 0, kReference = 1, kFirst = 2;
    const size_t count = lab.size() / 3;
    std::vector<float> colours(3 * (count + kFirst));
    MeasurementPatches p{};
    p.count = int32_t(count) + kFirst;
    for (int32_t c = 0; c < 3; ++c) {
        float* column = colours.data() + size_t(c) * (count + kFirst);
        p.colors[c] = column;
        column[kWhite] = anchors.white[c] / 10.0f;
        column[kReference] = anchors.reference[c] / 10.0f;
        for (size_t i = 0; i < count; ++i)
            column[kFirst + i] = lab[3 * i + size_t(c)] / 10.0f;
    }
    AdjustMeasurementsByMode(p, parameters, kReference, kWhite, anchors.measurement, context);
    for (int32_t c = 0; c < 3; ++c)
        for (size_t i = 0; i < count; ++i)
            lab[3 * i + size_t(c)] = 10.0f * p.colors[c][kFirst + i];
}

} // namespace kro
