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

// The keep of a light yellow's hue (ClipHueKeep). It holds in full over the hues of sRGB's yellow
// tints and the greener yellows beside them, fading to none 6 degrees beyond, so that the
// oranges and the yellow-greens keep their own clip.
struct KeepBand {
    float hue;   // degrees, ascending
    float share; // of the whole keep
};
constexpr KeepBand kKeepBands[] = {{91.0f, 0.0f}, {97.0f, 1.0f}, {112.0f, 1.0f}, {118.0f, 0.0f}};
// The aim turns by this per C* the colour lies beyond its clip, up to the clip's own hue
// tolerance (the default 5 degrees): then the search's window about the aim starts at the
// colour's own hue.
constexpr float kKeepRate = 1.0f; // degrees per C*
constexpr float kMostKeep = 5.0f; // degrees
// A press whose yellow lies far from the tint pays for the keep in chroma (FOGRA30L's at 90.3
// degrees printed sRGB's yellow at 0.905x colprof's with the keep in full): the keep is whole up
// to kKeepNear from the press's primary and fades to none at kKeepFar. Within kKeepFromPrimary
// of it, it fades too: there the colours on its two sides would turn apart.
constexpr float kKeepNear = 7.0f, kKeepFar = 12.0f, kKeepFromPrimary = 3.0f; // degrees
// Only colours lighter than their clip are tints: the shades from black to yellow, which their
// clip lifts, keep the nearest point (held, they raised cyan along the ramp from black to
// yellow by 2-5 % on FOGRA29L, TR002, TR003 and TR005). Whole from this far above.
constexpr float kKeepAbove = 0.5f; // L*

// The signed turn (-180..180 degrees) from a hue to the nearest of the press's primary hues
// (non-finite ones passed over), and its size; a size of a whole turn where there is none.
struct NearestPrimary {
    float turn = 0.0f, size = kHoldWholeTurn;
};
NearestPrimary NearestPrimaryTo(float hue, std::span<const float> primaryHues) {
    NearestPrimary nearest;
    for (const float primary : primaryHues) {
        if (!std::isfinite(primary)) continue;
        float apart = std::fmod(primary - hue, kHoldWholeTurn);
        if (apart > kHoldWholeTurn / 2) apart -= kHoldWholeTurn;
        if (apart < -kHoldWholeTurn / 2) apart += kHoldWholeTurn;
        if (std::fabs(apart) < nearest.size) nearest = {apart, std::fabs(apart)};
    }
    return nearest;
}

float KeepBandShare(float hue) {
    float h = std::fmod(hue, kHoldWholeTurn);
    if (h < 0.0f) h += kHoldWholeTurn;
    for (size_t k = 0; k + 1 < std::size(kKeepBands); ++k) {
        const KeepBand& from = kKeepBands[k];
        const KeepBand& to = kKeepBands[k + 1];
        if (h >= from.hue && h <= to.hue)
            return from.share + (to.share - from.share) * (h - from.hue) / (to.hue - from.hue);
    }
    return 0.0f;
}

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
    const float toPrimary = NearestPrimaryTo(hue, primaryHues).turn;
    if (!(toPrimary * turn > 0.0f)) return 0.0f;
    return turn > 0.0f ? std::min(turn, toPrimary) : std::max(turn, toPrimary);
}

float ClipHueKeep(float hue, float beyond, float aboveClip, std::span<const float> primaryHues) {
    if (!std::isfinite(hue) || !std::isfinite(beyond) || !std::isfinite(aboveClip) ||
        !(beyond > 0.0f) || !(aboveClip > 0.0f))
        return 0.0f;
    const float band = KeepBandShare(hue);
    const NearestPrimary primary = NearestPrimaryTo(hue, primaryHues);
    if (!(band > 0.0f) || primary.size >= kHoldWholeTurn) return 0.0f;
    const float share = band * std::min(aboveClip / kKeepAbove, 1.0f) *
                        std::clamp((kKeepFar - primary.size) / (kKeepFar - kKeepNear), 0.0f, 1.0f) *
                        std::min(primary.size / kKeepFromPrimary, 1.0f);
    const float keep = share * std::min(kKeepRate * beyond, kMostKeep);
    return primary.turn < 0.0f ? keep : -keep;
}

float ClipAimTurn(float hue, float beyond, float aboveClip, std::span<const float> primaryHues) {
    return ClipHueHold(hue, beyond, primaryHues) + ClipHueKeep(hue, beyond, aboveClip, primaryHues);
}

void HoldHueBeyondClip(float* lab, const float* clip, std::span<const float> primaryHues) {
    const float chroma = std::hypot(lab[1], lab[2]);
    const float hue = std::atan2(lab[2], lab[1]) * 180.0f / kHoldPi;
    const float turn =
        ClipAimTurn(hue, chroma - std::hypot(clip[1], clip[2]), lab[0] - clip[0], primaryHues);
    if (turn == 0.0f) return;
    const float turned = (hue + turn) * kHoldPi / 180.0f;
    lab[1] = chroma * std::cos(turned);
    lab[2] = chroma * std::sin(turned);
}

} // namespace kro
