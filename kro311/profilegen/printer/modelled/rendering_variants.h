// The perceptual and saturation directions of a modelled printer tag. The Lab grid maps every
// colour it cannot print onto the gamut's surface (the colorimetric clip); a photograph needs
// more: its gamut brought into the press's as a whole, so that colours the press cannot reach
// keep their order and their differences instead of running together on the surface. Each
// direction gets a Lab-to-Lab variant in front of the grid that maps the source gamut (sRGB) into
// the press's, per colour:
//   - lightness: sRGB's black (L* 0) onto the press's black, the paper onto the paper, the tones
//     above three times the press's black left where they are;
//   - a colour beyond sRGB's outline at its hue is first taken to the outline's nearest point;
//   - saturated colours move towards the press cusp's lightness at their hue, by a power of their
//     share of sRGB's cusp chroma (pale colours keep their lightness, sRGB's cusp lands on the
//     press cusp's lightness), a higher one where the press holds chroma at sRGB's cusp lightness;
//   - at that lightness, chroma up to a knee share of the nearer of the two boundaries stays, and
//     beyond it is scaled so that sRGB's boundary lands on the press's (compressed where sRGB
//     reaches farther, kept where it does not), so that a colour farther out stays farther out;
//   - perceptual turns an sRGB primary onto the press's own where that lies within a few degrees,
//     and a compressed light blue towards lower CIELAB hues, where its perceived hue lies;
//   - saturation also turns sRGB's primary and secondary hues onto the press's (a weak press blue
//     left for the stronger hues below it), the hues between them keeping their spacing at the
//     primaries where a sector widens, and stretches sRGB's boundary onto the press's where the
//     press reaches farther: sRGB's primaries print at the press's most saturated colours.
#ifndef KRO311_PROFILEGEN_PRINTER_MODELLED_RENDERING_VARIANTS_H
#define KRO311_PROFILEGEN_PRINTER_MODELLED_RENDERING_VARIANTS_H

#include <span>

#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// How one direction maps the source gamut into the press's.
struct RenderingMapping {
    float knee = 0.0f;      // share of the nearer boundary's reach kept as it is, 0..1
    float cuspShare = 0.0f; // 0..1: how far sRGB's cusp lightness moves onto the press cusp's
    // A colour moves with the cusp by this power of its share of sRGB's cusp chroma: the pale
    // colours keep their lightness, the saturated ones move with the cusp.
    float shiftPower = 3.0f;
    // Where the press holds more than this share of its cusp's chroma at sRGB's cusp lightness,
    // the power rises (the colours short of sRGB's cusp keep more of their lightness, the cusp
    // still lands on the press's): moving them down costs more than the chroma it gains. 1 keeps
    // the power at every hue.
    float shiftHeldShare = 1.0f;
    float hueShare = 0.0f; // 0..1: how far sRGB's primary hues turn onto the press's
    // Degrees: an sRGB primary whose press primary lies within this of its hue turns onto it in
    // full, one twice as far or more by hueShare alone (the press's own primary is the
    // strongest colour it prints near there; a mix held at sRGB's exact hue prints weaker).
    float nearTurn = 0.0f;
    // Degrees: the near turn fades to none this far from a primary's hue, so the hues between two
    // primaries keep their own; 0 turns every hue of a sector, in proportion, between its two.
    float nearWidth = 0.0f;
    bool stretch = false; // sRGB's boundary stretched onto the press's where that is wider
    // sRGB's boundary lands this share beyond the press's, which the Lab grid's clip then takes
    // onto the surface at each colour's lightness: the grid's nodes just inside the surface mix
    // with the clipped ones beyond it, and a colour aimed at the surface itself prints short.
    float overshoot = 0.0f;
    // Degrees: a compressed light blue (CIELAB hue 240-330, at or above sRGB's cusp lightness)
    // turns towards lower hues by this times the share of its chroma it lost.
    float blueTurn = 0.0f;
    // sRGB's blue turns onto the press's blue in full wherever it lies (nearTurn aside), up to a
    // turn that keeps the hues beside it in their order (0.9 of nearWidth): the press's blue
    // overprint is the strongest blue it prints, and CIELAB's lines of one hue bend in the blues,
    // so a blue at a press's chroma is seen at a lower CIELAB hue than sRGB's (the blue turn's
    // reason); held at a share of the way, FOGRA30L's blue printed 0.88 of colprof -qm's chroma
    // (0.91 so).
    bool blueInFull = false;
    // A compressed tint of sRGB's red or blue keeps the hue where its ramp from white left the
    // press's gamut, as the colorimetric clip holds it (ClipHueHold, by the chroma it lost).
    bool holdTints = false;
    // Per degree: the blue leaves the press's own for a hue d degrees away where the press holds
    // more than 1 + leaveGain * d times its chroma (where it holds the most by that measure; the
    // hues searched lie about sRGB's blue as a blue at a press's chroma is seen, 30 degrees lower),
    // so that a press whose blue overprint is weak beside the hues near it (an uncoated paper's)
    // prints sRGB's blue as strong as they allow. 0 keeps the press's blue.
    float leaveGain = 0.0f;
};

// The unspecified method's perceptual and saturation variants (pre-grid Lab-to-Lab Cubes, slots
// of the photographic and saturation directions): released, then made when the separation
// parameters ask for them (RenderingCompression). Reads the tag's boundary, model, working
// parameters and separated Lab grid, which the steps before have made: each node's mapped
// colour is aimed so that the grid prints it (the grid's nodes just inside the gamut's surface
// mix with the clipped ones beyond it, and a colour aimed at the surface itself prints short).
void BuildRenderingVariants(ColorTagData* tag);

// Colours through a direction's mapping (L*, a*, b* of the grid's input, in place), given the
// press's boundary in that scale (the largest chroma at a lightness and hue) and its black. The
// building above runs it on every node of a variant; tests drive it with their own gamuts.
struct PressGamut {
    virtual ~PressGamut() = default;
    virtual float MostChroma(float lightness, float hueDegrees) const = 0;
    float black = 0.0f, white = 100.0f; // L* of the press's black and paper
    float primaryHues[6] = {};          // red, yellow, green, cyan, blue, magenta
};
// Colours as L*, a*, b* triples, each mapped in place; a colour with a value that is not finite,
// and the values after the last whole triple, are left as they are. A press whose black is not
// at least a unit below its white is taken to span the whole scale.
void MapIntoPressGamut(const PressGamut& press, const RenderingMapping& mapping,
                       std::span<float> labs);

// The largest chroma of sRGB (its ICC D50 form, as Little CMS reads it) at a D50 L* and hue.
float SrgbMostChroma(float lightness, float hueDegrees);

} // namespace kro

#endif
