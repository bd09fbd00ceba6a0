// The mapping of one node colour from the sRGB gamut into a printer's through the cusp tables, as
// the hue-table builders, method 3 and method 0's two-stage sub-mode take it.
#include "kro311/gamut/mappedtables/two_stage_mapping.h"

#include <cmath>

#include "kro311/core/runtime/separation_rows.h"
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/mapping/mapping_primitives.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {

namespace {

// Switches given as floats are on at or above this.
constexpr float kHueRemapOn = 0.5f;
// The nearest-point search of the boundary search: a knee of 1 and no range.
constexpr float kSecondStageKnee = 1.0f;

// The six remapping anchors of rows 1041..1046 onto the anchor hues.
void SixRemapAnchors(SeparationParameterView p, HueTableMapping* m) {
    // Sources and destinations pair by position: offset k of method 3's block goes with primary
    // hue k, and nothing is sorted here. The method-3 form builds its list through
    // ReadSortedRemapList instead.
    m->remapCount = kHueAnchors;
    for (int32_t k = 0; k < kHueAnchors; ++k) {
        m->remapSource[k] =
            p[separation_entry::kMethod3Block + separation_entry::kBlockHueOffsets + k];
        m->remapDestination[k] = p[separation_entry::kPrimaryHues + k];
    }
}

// The printer mapping of the second stage: method 2's block, its chroma compression, the
// hue-table remapping and the nearest boundary point.
LightnessMethodSettings SecondStageSettings(SeparationParameterView p, const HueTableMapping& m,
                                            kroobject* model) {
    // Method 2's block gives the starting values and its additions are read on top; the
    // assignments after both reads have the last word, so moving either read below them could
    // bring the block's own knee, range or remapping back.
    LightnessMethodSettings s =
        ReadLightnessMethodSettings(p, separation_entry::kMethod2Block, model);
    ReadMethod2Additions(p, &s);
    // These fields are copied from m, so the caller must have filled its remap switch, count and
    // both hue lists before asking for the printer settings.
    s.remapHues = m.remapHues;
    s.remapCount = m.remapCount;
    for (int32_t k = 0; k < m.remapCount; ++k) {
        s.remapSource[k] = m.remapSource[k];
        s.remapDestination[k] = m.remapDestination[k];
    }
    s.knee = kSecondStageKnee;
    s.range = 0.0f;
    s.reduceBlack = false;
    s.sourceGamut = m.source;
    return s;
}

} // namespace

HueTableMapping HueTableMappingOf(HueTableForm form, SeparationParameterView p,
                                  const kroobject* destination, const kroobject* source,
                                  const HueBoundaryTables* tables, kroobject* model) {
    // Value-initialised, so the forms that never fill `printer` leave it in its initial state
    // instead of with indeterminate contents.
    HueTableMapping m{};
    m.destination = destination;
    m.source = source;
    m.tables = tables;
    m.black = p[separation_entry::kBlackPointL];
    m.white = p[separation_entry::kWhitePointL];
    m.sourceLightness = LightnessMappingOf(p, separation_entry::kMethod3Block);
    const bool method3 = form == HueTableForm::kMethod3;
    // Only the switch and the factors depend on the form; knee, target and blend come from method
    // 3's block for all three. Any non-zero value switches the compression on, while the hue
    // remapping needs at least 0.5: an entry of 0.3 would turn on the first and leave the second
    // off.
    m.compress =
        p[method3 ? separation_entry::kMethod3Block + separation_entry::kBlockChromaOn
                  : separation_entry::kMethod2Block + separation_entry::kBlockChromaOn] != 0.0f;
    m.chromaKnee = p[separation_entry::kMethod3Block + separation_entry::kBlockChromaKnee];
    m.chromaTarget = p[separation_entry::kMethod3Block + separation_entry::kBlockChromaKnee + 1];
    m.chromaBlend = p[separation_entry::kMethod3Block + separation_entry::kBlockChromaKnee + 2];
    const int32_t factors =
        method3 ? separation_entry::kMethod3Block + separation_entry::kBlockChromaFactors
                : separation_entry::kMethod2Block + separation_entry::kBlockChromaFactors;
    // chromaFactors is two lists in one array: the anchor hues in the first half, their factors in
    // the second. With six anchors the factor at index 6 belongs to the hue at index 0, and the
    // one at 11 to the hue at 5.
    for (int32_t k = 0; k < kHueAnchors; ++k) {
        m.printerAnchors[k] = p[separation_entry::kPrimaryHues + k];
        m.chromaFactors[k] = m.printerAnchors[k];
        m.chromaFactors[kHueAnchors + k] = p[factors + k];
    }
    m.remapHues =
        p[separation_entry::kMethod3Block + separation_entry::kBlockRemapOn] >= kHueRemapOn;
    if (method3)
        m.remapCount = ReadSortedRemapList(
            p, separation_entry::kMethod3Block + separation_entry::kBlockHueOffsets,
            separation_entry::kMethod3Block + separation_entry::kBlockExtraPairCount, m.remapSource,
            m.remapDestination);
    else
        SixRemapAnchors(p, &m);
    // The two-stage form never rotates, whatever the entry says; the other two do so for any
    // non-zero code.
    m.rotate = form != HueTableForm::kTwoStage && p.Code(separation_entry::kBetweenGamutsForm) != 0;
    // Knee and rotation start are the first two of five consecutive entries, and the three
    // exponents follow at offsets 2 to 4. The hue tolerance has an entry of its own but travels as
    // the third fraction.
    m.fractions[0] = p[separation_entry::kBetweenGamutsFractions];
    m.fractions[1] = p[separation_entry::kBetweenGamutsFractions + 1];
    m.fractions[2] = p[separation_entry::kBetweenGamutsHueTolerance];
    for (int32_t k = 0; k < 3; ++k)
        m.exponents[k] = p[separation_entry::kBetweenGamutsFractions + 2 + k];
    // Last on purpose: the second stage copies the source gamut and the finished remap list out of
    // m.
    if (form == HueTableForm::kTwoStage) m.printer = SecondStageSettings(p, m, model);
    return m;
}

// Two versions of the colour go on to the gamut mapping. `source` has only its lightness mapped
// and supplies the lightness and chroma to be fitted; `lab` also carries the compression and the
// hue remapping and supplies the hue to aim for.
void MapColorFromSourceGamut(const HueTableMapping& m, float* lab) {
    MapLightness(&lab[0], m.sourceLightness, m.black, m.white);
    float source[3] = {lab[0], lab[1], lab[2]};
    double lch[3] = {lab[0], 0, 0};
    LabToLch(lab[1], lab[2], &lch[1], &lch[2]);
    if (m.compress)
        CompressChroma(lch, m.black, m.chromaKnee, m.chromaTarget, m.chromaBlend, m.chromaFactors);
    if (m.remapHues) MapHueAngle(&lch[2], m.remapSource, m.remapDestination, m.remapCount);
    const double radians = lch[2] * double(kPiForDegrees) / 180.0;
    // The L* comes from the lightness-mapped copy, so whatever the compression does to lch[0] has
    // no effect on the result.
    lab[0] = source[0];
    lab[1] = float(lch[1] * std::cos(radians));
    lab[2] = float(lch[1] * std::sin(radians));
    const HueBoundaryTables& t = *m.tables;
    // The pair borrows the table arrays, so m.tables must outlive the call. The cusp lightnesses
    // are indexed by whole degrees of hue, 0 to kHueDegrees - 1.
    const GamutPair gamuts{t.sourceLightness.data(),
                           t.destinationLightness.data(),
                           m.black,
                           m.white,
                           m.source,
                           m.destination};
    if (!m.rotate) {
        MapColorBetweenGamutsVariant(source, lab, gamuts, m.fractions, m.exponents);
        return;
    }
    // The rotation runs from the source gamut's primary hues to the printer's anchors; the source
    // cusp chroma decides how much of it a colour receives.
    const HueRotation rotation{t.sourceChroma.data(), t.primaryHues, m.printerAnchors, kHueAnchors};
    MapColorBetweenGamuts(source, lab, gamuts, rotation, m.fractions, m.exponents);
}

// The inside test can itself set a* and b* to 0, so lab may change even when no clipping follows.
// For a colour found inside, the extras keep what the caller put there.
void ClipIntoGamut(const kroobject* gamut, float* lab, float* extras) {
    if (IsColorInGamut(gamut, lab) == 0) LookupGamutSurface(lab, extras, gamut);
}

void MapColorTwoStage(const HueTableMapping& m, float* lab, float* extras) {
    // Inside already at the black-to-white scaling: the printer mapping alone.
    lab[0] = m.black + (m.white - m.black) * lab[0] / 100.0f;
    // The test needs L* on the printer's range. With black 10 and white 90, an L* of 25 is tested
    // as 10 + 80 * 25 / 100 = 30.
    const bool inside = IsColorInGamut(m.destination, lab) != 0;
    // Undoes the scaling, 100 * (30 - 10) / 80 = 25 in the same example, because the first stage
    // takes L* on 0..100. Both steps need white and black to differ.
    lab[0] = 100.0f * (lab[0] - m.black) / (m.white - m.black);
    if (!inside) {
        MapColorFromSourceGamut(m, lab);
        ClipIntoGamut(m.destination, lab, extras);
    }
    // Inside or not, the colour passes through here, which needs a mapping built for kTwoStage:
    // `printer` is filled for no other form.
    MapLightnessAndReshape(lab, m.printer);
    MoveOntoBoundary(lab, extras, m.printer, m.destination);
}

} // namespace kro
