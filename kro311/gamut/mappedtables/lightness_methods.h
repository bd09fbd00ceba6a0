// Methods 1 and 2 of the mapped tables share one walk: each node's lightness mapped into the
// printer's range (with the highlight handling of the top L* plane), the colour kept when it is
// inside the gamut, else lightened or darkened by its chroma and moved onto the boundary near its
// hue, ending as device values when the boundary point's inks pass the limits. Method 2 adds
// the chroma compression, the hue remapping, the source gamut and the black-ink reduction; the
// settings say which parts run.
#ifndef KRO311_GAMUT_MAPPEDTABLES_LIGHTNESS_METHODS_H
#define KRO311_GAMUT_MAPPEDTABLES_LIGHTNESS_METHODS_H

#include <cstdint>
#include <optional>

#include "kro311/core/runtime/parameter_values.h"
#include "kro311/gamut/mappedtables/ink_range.h"
#include "kro311/gamut/mappedtables/mapped_grid.h"
#include "kro311/gamut/mappedtables/variant_axes.h"
#include "kro311/gamut/mapping/hue_tables.h"
#include "kro311/gamut/mapping/mapping_primitives.h"
#include "kro311/kro311.h"

namespace kro {

// The six anchor hues and the most extra hue pairs of method 2's remapping.
constexpr int32_t kMostExtraHuePairs = 6;
constexpr int32_t kMostRemapHues = kHueAnchors + kMostExtraHuePairs;

// The arguments of MapLightnessValue besides the destination range.
struct LightnessMapping {
    float s0, s1, knee, p1, p2, bend, q1, g1, q2, g2;
};
// The arguments of AdjustDarkLightness besides the range and the lower luminance.
struct DarkLightness {
    float highLuminance, gamma, luminanceLimit, unused, window, maxChromaExcess, divisor;
};
// The top L* plane: chromas at or below `chromaLow` become paper white, at or above
// `chromaHigh` get the full depth, between them a share of it.
struct HighlightHandling {
    float chromaLow, depthPercent, chromaHigh, power, hueWindow;
    bool rotateHues;
    float referenceHue;
    float rotationSource[kHueAnchors];
    float rotationDestination[kHueAnchors];
};

struct LightnessMethodSettings {
    float black, white; // destination L* of black and paper
    float lowLuminance; // 255 x the luminance of black
    LightnessMapping lightness;
    DarkLightness dark;
    HighlightHandling highlight;
    float knee, range; // chroma compression between contours (knee 1: the nearest point)
    float alongHue;    // handed to the boundary search, which does not read it
    float lightnessRange, hueTolerance;
    InkRange ink;
    int32_t inkCount;
    // Method 2 only.
    bool compressChroma = false;
    float chromaFloor = 0; // the lightness below which no chroma is compressed
    float chromaKnee = 0, chromaTarget = 0, chromaBlend = 0;
    float hueFactors[2 * kHueAnchors] = {};
    bool remapHues = false;
    int32_t remapCount = 0;
    float remapSource[kMostRemapHues] = {};
    float remapDestination[kMostRemapHues] = {};
    bool reduceBlack = false;
    const kroobject* sourceGamut = nullptr;
    // The top plane by the nearest printable colour near each node's hue (the colorimetric
    // table, whose light colours must keep their ink up to the paper) instead of the highlight
    // handling.
    bool nearestTopPlane = false;
};

// The lightness mapping of the block at `block` (its rows 10..19), and its use on one lightness
// into the destination range [black, white].
LightnessMapping LightnessMappingOf(SeparationParameterView parameters, int32_t block);
void MapLightness(float* lightness, const LightnessMapping& mapping, float black, float white);
// A remapping list: the six sources from `sourceEntry` with the anchor hues as destinations,
// then the extra pairs after the count at `pairCountEntry` (at most six), sorted by source hue
// with each destination moving with its source. Answers the anchor count.
int32_t ReadSortedRemapList(SeparationParameterView parameters, int32_t sourceEntry,
                            int32_t pairCountEntry, float* source, float* destination);

// The printer's black and paper L* (entries 310, 311) as a range that L* can be rescaled by:
// both finite, paper at least kLeastLightnessSpan above black. A stored tag's parameters are
// outside input; a builder that divides by the span calls this before it writes a node, and it
// raises kKroErrorBadArgument through `context` otherwise.
constexpr float kLeastLightnessSpan = 1.0f; // L* units
void RequirePrinterLightnessRange(SeparationParameterView parameters, LibraryContext* context);
// The mid-tone knee of the lightness mapping whose block starts at `block` is a fraction, 0..1
// (MapLightnessValue leaves the mid-tones unbent at either end); anything else, NaN included,
// raises kKroErrorBadArgument through `context`.
void RequireMidToneKnee(SeparationParameterView parameters, int32_t block, LibraryContext* context);

// The settings of the method whose block starts at `block`. The rotation anchors of the
// highlights need the device's primaries (the model is evaluated only when the rotation is on).
LightnessMethodSettings ReadLightnessMethodSettings(SeparationParameterView parameters,
                                                    int32_t block, kroobject* model);
// Method 2's additions: the chroma compression, the sorted remapping lists, the knee and range
// of the compression between contours and the black-ink reduction.
void ReadMethod2Additions(SeparationParameterView parameters, LightnessMethodSettings* settings);
// Whether the boundary search compresses chroma between a source and the destination contour,
// and so needs the source gamut.
bool UsesSourceGamut(float knee, float range);

// The steps a colour goes through: its lightness mapped (then, for method 2, its chroma
// compressed and its hue remapped), and, once outside the gamut, its lightness corrected by its
// chroma and the colour moved onto the boundary (extras preset by the caller).
void MapLightnessAndReshape(float* lab, const LightnessMethodSettings& settings);
void MoveOntoBoundary(float* lab, float* extras, const LightnessMethodSettings& settings,
                      const kroobject* boundary);

// Maps every node of the grid in node order (b* outermost, L* fastest), each from its colour
// (SourceColour with `axes`), one progress step per b* plane (kKroErrorCancelled from the host's
// cancel).
void MapGridByLightnessMethod(const MappedGrid& grid, const std::optional<VariantAxes>& axes,
                              const LightnessMethodSettings& settings, const kroobject* boundary,
                              LibraryContext* context);

} // namespace kro

#endif
