// The tints' turn by hue and its hold, as the header describes.
#include "kro311/gamut/mappedtables/clip_hue_hold.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace kro {

namespace {

// How sRGB's tints turn (degrees per C*) between the half-way tint (sRGB 1/0.5/0.5 for red) and
// the primary, in D50 CIELAB: red 25.8 to 40.9 degrees as C* rises from 55.0 to 106.8 (0.29),
// green 138.6 to 134.4 (74.2 to 113.3: -0.108), blue 291.8 to 301.4 (69.8 to 131.2: 0.155). The
// others turn by under 2 degrees (yellow 101.5 to 99.6, cyan 197.3 to 196.5, magenta 325.8 to
// 327.1) and are not held. Each rate holds over the hues its tints pass through (white to red
// 20-41 degrees, to green 134-143, to blue 286-301) and fades to none within 15 degrees of them,
// so that the colours of other hues (the ramp from black to magenta at 327) keep their own clip.
struct TintTurn {
    float hue;  // degrees, ascending
    float rate; // degrees per C*
};
constexpr TintTurn kTintTurns[] = {{5.0f, 0.0f},      {20.0f, 0.290f},  {41.0f, 0.290f},
                                   {56.0f, 0.0f},     {119.0f, 0.0f},   {134.0f, -0.108f},
                                   {143.0f, -0.108f}, {158.0f, 0.0f},   {271.0f, 0.0f},
                                   {286.0f, 0.155f},  {302.0f, 0.155f}, {317.0f, 0.0f}};
constexpr int32_t kTints = int32_t(std::size(kTintTurns));
constexpr float kHoldPi = 3.14159265f;
constexpr float kHoldWholeTurn = 360.0f; // degrees

// The hold turns an aim by at most this: a colour far beyond sRGB (a grid node the tables only
// interpolate towards) keeps a hue near its own.
constexpr float kMostHold = 20.0f; // degrees

} // namespace

float TintTurnRate(float hue) {
    if (!std::isfinite(hue)) return 0.0f;
    float h = std::fmod(hue, 360.0f);
    if (h < 0.0f) h += 360.0f;
    // Between two anchors; past the last the rate is the last's (0) to the first.
    for (int32_t k = 0; k + 1 < kTints; ++k) {
        const TintTurn& from = kTintTurns[k];
        const TintTurn& to = kTintTurns[k + 1];
        if (h >= from.hue && h <= to.hue)
            return from.rate + (to.rate - from.rate) * (h - from.hue) / (to.hue - from.hue);
    }
    return 0.0f;
}

float ClipHueHold(float hue, float beyond, std::span<const float> primaryHues) {
    if (!std::isfinite(hue) || !std::isfinite(beyond) || !(beyond > 0.0f)) return 0.0f;
    const float turn = std::clamp(-TintTurnRate(hue) * beyond, -kMostHold, kMostHold);
    float toPrimary = 0.0f, nearest = kHoldWholeTurn;
    for (const float primary : primaryHues) {
        if (!std::isfinite(primary)) continue;
        float apart = std::fmod(primary - hue, kHoldWholeTurn);
        if (apart > kHoldWholeTurn / 2) apart -= kHoldWholeTurn;
        if (apart < -kHoldWholeTurn / 2) apart += kHoldWholeTurn;
        if (std::fabs(apart) < nearest) toPrimary = apart, nearest = std::fabs(apart);
    }
    if (!(toPrimary * turn > 0.0f)) return 0.0f;
    return turn > 0.0f ? std::min(turn, toPrimary) : std::max(turn, toPrimary);
}

void HoldHueBeyondClip(float* lab, float clipChroma, std::span<const float> primaryHues) {
    const float chroma = std::hypot(lab[1], lab[2]);
    const float hue = std::atan2(lab[2], lab[1]) * 180.0f / kHoldPi;
    const float turn = ClipHueHold(hue, chroma - clipChroma, primaryHues);
    if (turn == 0.0f) return;
    const float turned = (hue + turn) * kHoldPi / 180.0f;
    lab[1] = chroma * std::cos(turned);
    lab[2] = chroma * std::sin(turned);
}

} // namespace kro
