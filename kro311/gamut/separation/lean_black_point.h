// The press's black point as the separation prints it. Near the darkest neutral the prints
// flatten: many mixes of the colour inks under full black print within a fraction of a unit of
// one another, and the neutral search ends at one of them, often the richest (the full-ink
// corner, 100 % of every ink, on every installed set). The ramps from black to each colour then
// pull the inks the black holds down and back up as they leave it (black to red: yellow 94 % at
// black, 45 % in the dark reds, 100 % at red). Leaning keeps the black's black and cyan ink,
// which carry its darkness and which the dark cyans, blues and magentas beside it hold at full,
// and takes the mix of least magenta and yellow that prints within a small lightness and chroma
// of the found black, never darker (the mapping's black lightness stays the found one's).
#ifndef KRO311_GAMUT_SEPARATION_LEAN_BLACK_POINT_H
#define KRO311_GAMUT_SEPARATION_LEAN_BLACK_POINT_H

#include "kro311/core/runtime/separation_rows.h"
#include "kro311/gamut/separation/separation_table.h"
#include "kro311/kro311.h"

namespace kro {

// How far the leaned black may print from the found one: lighter by at most this (L*), and
// within this distance in a*, b* of its colour.
constexpr float kLeanLighterBy = 0.1f;
constexpr float kLeanChroma = 0.6f;

// The range's black point (fractions) leaned, within its ink range and limit; unchanged where no
// leaner mix qualifies. kKroErrorBadArgument for a model that is not a locked four-channel
// device model or a black point that is not finite.
void LeanBlackPoint(kroobject* model, SeparationRange* range, LibraryContext* context);

// SeparationRangeOf with the black point leaned where LeanBlack (entry 346) is at least 0.5: the
// range the CMYK builders separate by.
SeparationRange CmykSeparationRangeOf(SeparationParameterView parameters, kroobject* model,
                                      LibraryContext* context);

} // namespace kro

#endif
