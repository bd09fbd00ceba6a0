// The black point of a separation: the device values of the darkest neutral colour the device
// reaches within its ink limit, with its L* and the L* of paper white. When the full-ink colour
// is already neutral and within the limit it is the black point; otherwise the lightness axis is
// walked (down for subtractive devices, up for RGB), the gamut is sliced at each lightness and
// the neutral colour of the slice inverted until the ink sum meets the limit, the last two
// solutions interpolated there. The separation builders read the results as the two ends of the
// neutral axis.
//
// Every search writes its results only when it succeeds. A device without a neutral colour
// within the limit raises kKroErrorOutOfRange, as does a walk that runs out of lightness steps:
// a black point at paper white would leave the builders no lightness range to divide by.
#ifndef KRO311_GAMUT_SEPARATION_BLACK_POINT_SEARCH_H
#define KRO311_GAMUT_SEPARATION_BLACK_POINT_SEARCH_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// The most lightness steps of the three- and four-channel walks. A descent moves by at least
// 0.1 a step and a climb goes half way to white at most, so a walk that finds the limit ends long
// before this; the bound only ends walks that would circle for ever.
constexpr int32_t kBlackPointMaxSteps = 20000;
// What counts as neutral for the full-ink colour (a*, b* magnitudes).
constexpr float kNeutralTolerance = 0.1f;

// Three-channel subtractive devices (CMY, and CMYK without black): lowest and highest device
// values (fractions) per channel and the limit on their sum. black[3] receives the device values.
void FindSeparationBlackPoint(kroobject* owner, kroobject* model, const float* lowest,
                              const float* highest, float inkLimit, float* black,
                              float* blackLightness, float* whiteLightness);
// Four-channel devices: the same with four values; `selector` picks the device-value solver of
// linear-kind models: non-zero FindDeviceValuesInCube, 0 its twin. Callers pass
// UsesCubeSolver of the parameters (separation_table.h), the reading the builders make of entry
// 204.
void FindSeparationBlackPointCmyk(kroobject* owner, kroobject* model, const float* lowest,
                                  const float* highest, float inkLimit, float* black,
                                  float* blackLightness, float* whiteLightness, int32_t selector);
// RGB devices: the lightness rises from the colour of (0, 0, 0) until the neutral solution's
// channel sum passes the light limit; white is the colour of (1, 1, 1).
void FindSeparationBlackPointRgb(kroobject* owner, kroobject* model, float lightLimit, float* black,
                                 float* blackLightness, float* whiteLightness);

} // namespace kro

#endif
