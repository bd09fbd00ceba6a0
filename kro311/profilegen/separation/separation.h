// Separation of device colours through a printer tag: near-neutral colours pulled onto the
// tag's grey balance, black generation (GCR, Skeleton or the third black curve) within the black
// and total ink limits, black raised until the colour regains its lightness, and each ink
// through its output curve. Also the curve banks the separation reads and the lightness searches
// the printer tag's attributes offer.
#ifndef KRO311_PROFILEGEN_SEPARATION_SEPARATION_H
#define KRO311_PROFILEGEN_SEPARATION_SEPARATION_H

#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/profilegen/separation/separation_settings.h"

namespace kro {

// Arrays of this many samples or more are separated through a grid of 9 nodes per axis that is
// filled on demand, instead of sample by sample.
constexpr int32_t kArraySeparationCubeSamples = 13122;
constexpr int32_t kArraySeparationCubeNodes = 9;

// One colour (inkCount values, in and out may be the same array); also the node function of
// the array grid.
void SeparateOneColor(const double* in, double* out, SeparationSettings* settings);
// One colour of the tag in place (percent). Nothing when the tag asks for no separation;
// kKroErrorBadArgument unless the device space is CMYK.
void SeparateTagInks(kroobject* tag, float* values);
// Every sample of a float array in place (same condition; kKroErrorBadArgument for fewer than
// four channels or samples that are not float).
void SeparateTagInkArray(ArrayDescriptor* samples, kroobject* tag);

// The missing grey-balance curves: each ink's amount in the neutral grey of darkness 0..100.
void BuildGreyBalanceCurves(kroobject* tag);
// Creates the missing ink curves and refills all of them (the tag's neutrals, separated when the
// tag has black generation).
void FillSeparationInkCurves(kroobject* tag);

// C, M and Y replaced by a neutral of the colour's lightness, black kept.
void BalanceGreyForLightness(kroobject* tag, float* cmyk);
// The colour moved towards paper (amount > 0, at most 1) or full ink (amount < 0, at least -1)
// until its lightness reaches the blend target; 0 leaves it unchanged.
void BlendInkToLightness(kroobject* tag, float* cmyk, float amount);

} // namespace kro

#endif
