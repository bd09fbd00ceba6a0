// The defaults of the perceptual and saturation variants: the slot each fills, its InfoCode and
// its mapping, one row a direction, read by the builder and by the tests that map colours as it
// does.
#ifndef KRO311_PROFILEGEN_PRINTER_MODELLED_RENDERING_DIRECTIONS_H
#define KRO311_PROFILEGEN_PRINTER_MODELLED_RENDERING_DIRECTIONS_H

#include <cstdint>

#include "kro311/profilegen/printer/modelled/rendering_variants.h"

namespace kro::rendering_detail {

// The perceptual and saturation variants: slot, InfoCode and mapping.
//   Perceptual: hue kept but where the press's own primary lies within 8 degrees of sRGB's
//   (red, yellow and blue on the press sets), whose hues turn onto it, and sRGB's blue onto the
//   press's blue in full wherever it lies (FOGRA30L's 11 degrees away, FOGRA29L's 18), the turn
//   fading to none 20 degrees from the primary; compressed light blues turned up to 30 degrees
//   towards lower hues by the chroma they lost; the compressed tints of red and blue held at the
//   hue where their ramp from white leaves the press's gamut, turned towards the press's primary by
//   the chroma they lost (without it the ramp from white to red turned on with sRGB's tints, its
//   magenta falling by up to 16 % on TR002); chroma kept to half the nearer boundary; the cusp
//   shift in full by the 5.5th power of a colour's share of sRGB's cusp chroma, rising (to 9.2) at
//   the hues where the press holds more than 0.4 of its cusp chroma at sRGB's cusp lightness; aimed
//   20 % beyond the press's boundary. Chosen over the nine installed sets beside colprof -S sRGB
//   and colprof -qm, so that the sRGB grid prints no farther from the colours asked than colprof
//   -S's: with the fourth power at every hue and a knee of 0.4, it printed up to 0.33 dE00
//   farther, most of it from the light blues and violets (L* 50-63), moved 15-20 L* down to the
//   press's blue cusp or compressed at their own CIELAB hue; a sixth power at every hue still
//   printed FOGRA29L 0.19 farther, and the greens between grey and sRGB's green, lighter than
//   the press's cusp and left there, printed up to 3.5 C* weaker than the ones before them (up
//   to 9 with the shift at 0.7); the power rising to 16 printed sRGB's magenta on TR002 with 89 %
//   magenta where it had 94 % (its ramp from black reversing by 11 %); the blue turn at every
//   lightness reversed TR002's ramp from black to blue by 27 % (23 before); the power at 5 rising
//   above a fifth of the cusp chroma held, to 8.3, let TR003's grey-to-green ramp fall by 3.5 C*. A
//   quarter turn of every hue moved magenta 10 degrees, and no turn at all left yellow at 0.88x;
//   turning the whole sector between red and yellow moved the printable oranges 6 degrees (3 dE00
//   on average there). Keeping more of the boundary (0.6-0.7) left the perceptual inks within 3 %
//   of the relative ones on FOGRA39L and TR006; more beyond the boundary (0.3), too. Saturation:
//   every primary onto the press's, chroma stretched onto the press's reach from half the nearer
//   boundary, the cusp shift in full and in proportion to the share, aimed 50 % beyond the press's
//   boundary so that the grid's clip takes sRGB's primaries nearer the press's most saturated
//   colours (at 25 % beyond with the cube of the share they printed 1-4 C* short of them; at 80 %
//   beyond, 8-17 lines of sRGB's magentas fell where 4-8 do now); a weak press blue left for the
//   stronger hues below it at 0.42 % of chroma a degree turned, 25 degrees at most (FOGRA30L's
//   and FOGRA29L's, which printed 0.96 and 0.95 of colprof -S's chroma on their overprints, 0.97
//   and 1.16 so; at 0.65 % FOGRA29L's stayed; its green, which gains 0.73 %, stays, see
//   LeaveWeakBlue), the sector from blue to magenta widened between hues kept unstretched about
//   both (10 degrees past a blue that left, 4 beside one that kept the press's own).
struct VariantDirection {
    int32_t slot;
    uint32_t infoCode;
    RenderingMapping mapping;
};
inline constexpr VariantDirection kDirections[] = {
    {2,
     0x100a,
     {.knee = 0.5f,
      .cuspShare = 1.0f,
      .shiftPower = 5.5f,
      .shiftHeldShare = 0.4f,
      .hueShare = 0.0f,
      .nearTurn = 8.0f,
      .nearWidth = 20.0f,
      .stretch = false,
      .overshoot = 0.2f,
      .blueTurn = 30.0f,
      .blueInFull = true,
      .holdTints = true}},
    {3,
     0x300a,
     {.knee = 0.5f,
      .cuspShare = 1.0f,
      .shiftPower = 1.0f,
      .hueShare = 1.0f,
      .stretch = true,
      .overshoot = 0.5f,
      .leaveGain = 0.0042f}},
};

} // namespace kro::rendering_detail

#endif
