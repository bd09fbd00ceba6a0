// The hue a colorimetric clip aims at for a colour beyond the gamut. sRGB's tints turn in CIELAB
// hue as they saturate (from white to blue, 288 to 301 degrees; to red, 22 to 41), so a clip that
// keeps each colour's own hue slides its target along the gamut's surface once a ramp has left
// the gamut, and an ink the ramp first raised falls again (TR002, white to blue: cyan 90 % at
// sRGB 0.41/0.41/1, 71 % at blue). Turning the aim back by the ramp's own rate of turn times how
// far the colour lies beyond its clip holds the aim near the hue where the ramp left the gamut.
// sRGB's yellow tints turn little, but their clip slid towards the press's yellow all the same,
// where the surface holds more chroma: the keep turns a light yellow's aim the other way.
#ifndef KRO311_GAMUT_MAPPEDTABLES_CLIP_HUE_HOLD_H
#define KRO311_GAMUT_MAPPEDTABLES_CLIP_HUE_HOLD_H

#include <span>

namespace kro {

// The degrees (signed, added to the hue) a colour of CIELAB hue `hue` lying `beyond` C* past its
// clip's chroma aims away from its own hue; 0 for a colour at or inside its clip, and for
// non-finite input. The aim turns only towards the nearest of the press's primary hues (degrees;
// non-finite ones are passed over, and without any it does not turn), and stops at it: the print
// is strongest at the primary, and the saturation direction aims its colours there, beyond the
// surface, where a turn away would weaken them.
float ClipHueHold(float hue, float beyond, std::span<const float> primaryHues);

// The degrees (signed) a light yellow lying `beyond` C* past its clip and `aboveClip` L* above it
// aims away from the press's nearest primary hue: 0 for other hues, a colour at or inside its
// clip or not above it, a press without primaries and non-finite input. sRGB's yellow tints
// (hue 99.6-105) lie 5-10 degrees from the press's yellow (90-95), and the nearest point near
// a tint's hue lies there at the tolerance's edge towards the primary, where the surface holds
// more chroma: the mid-ramp tints print at their own hue with the cyan that needs, and sRGB's
// yellow, farther beyond, slid to the primary's hue without it (TR005, white to yellow: cyan
// 8.0 % mid-ramp, 3.7 % at yellow). Turned away by up to the clip's hue tolerance, the nearest
// point near the aim lies no lower than the tint's own hue, and the cyan does not fall.
float ClipHueKeep(float hue, float beyond, float aboveClip, std::span<const float> primaryHues);

// The whole turn of a colour's aim beyond its clip: ClipHueHold's and ClipHueKeep's.
float ClipAimTurn(float hue, float beyond, float aboveClip, std::span<const float> primaryHues);

// The colour (L*, a*, b*) turned by ClipAimTurn for lying beyond a clip whose colour is `clip`.
void HoldHueBeyondClip(float* lab, const float* clip, std::span<const float> primaryHues);

// The rate (degrees per C*) at which sRGB's tints of that hue turn as they saturate (0 where
// they hold their hue).
float TintTurnRate(float hue);

} // namespace kro

#endif
