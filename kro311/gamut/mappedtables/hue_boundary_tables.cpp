// The sRGB gamut with its primaries' levels, and the cusp tables of the hue-table mappings.
#include "kro311/gamut/mappedtables/hue_boundary_tables.h"

#include <cmath>
#include <memory>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/mappedtables/lightness_methods.h"
#include "kro311/gamut/mapping/mapping_primitives.h"
#include "kro311/gamut/mapping/rgb_boundary.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {

namespace {

// The source gamut's levels: L* 0, 1, ..., 100 before the primaries are merged in.
constexpr int32_t kSrgbGamutLevels = 101;

using HueArray = std::array<float, kHueDegrees>;

// The eight per-degree work tables of the preparation; freed with the struct on every way out.
struct HueWork {
    HueArray printerLightness, printerChroma; // A, B: the printer's own cusps
    HueArray pushedLightness, pushedChroma;   // C, D: sRGB cusps pushed onto its boundary
    HueArray fittedLightness, fittedChroma;   // E, F: sRGB cusps where they fit
    HueArray rotatedLightness, rotatedChroma; // G, H: sRGB cusps at the printer's hues
};

void SrgbPrimaryHues(float* hues) {
    float primaries[kPrimariesTableFloats];
    SrgbPrimaryColors(primaries, false);
    for (int32_t k = 0; k < kPrimaryColors; ++k) {
        double c = 0, h = 0;
        LabToLch(primaries[3 * k + 1], primaries[3 * k + 2], &c, &h);
        hues[k] = float(h);
    }
}

// The sRGB cusps seen at each printer hue: the hue carried from the printer's anchors to the
// sRGB primaries' and looked up there.
void RotateCuspsToPrinterHues(const HueBoundaryTables& tables, const float* printerAnchors,
                              const float* srgbHues, HueWork* work) {
    for (int32_t u = 0; u < kHueDegrees; ++u) {
        double h = u;
        MapHueAngle(&h, printerAnchors, srgbHues, kHueAnchors);
        auto d = int32_t(std::floor(h + 0.5));
        if (d >= kHueDegrees) d -= kHueDegrees;
        if (d < 0) d += kHueDegrees; // a hue the anchors left below 0
        work->rotatedLightness[size_t(u)] = tables.sourceLightness[size_t(d)];
        work->rotatedChroma[size_t(u)] = tables.sourceChroma[size_t(d)];
    }
}

} // namespace

int32_t BuildRgbGamutWithPrimaries(kroobject* library, int32_t count, float* levels,
                                   kroobject* target) {
    float primaries[kPrimariesTableFloats];
    SrgbPrimaryColors(primaries, true);
    float lightness[kCornerLevels];
    for (int32_t k = 0; k < kCornerLevels; ++k)
        lightness[k] = primaries[3 * k];
    const int32_t slices = InsertCornerLevels(levels, count, lightness);
    BuildRgbGamutBoundary(library, target, slices, levels);
    return slices;
}

void FillHueBoundaryTables(const HueTableSources& sources, kroobject* sourceGamut,
                           HueBoundaryTables* tables) {
    LibraryContext* context = sources.owner->context;
    const SeparationParameterView parameters = sources.parameters;
    const LightnessMapping sourceLightness =
        LightnessMappingOf(parameters, separation_entry::kMethod3Block);
    const float black = parameters[separation_entry::kBlackPointL];
    const float white = parameters[separation_entry::kWhitePointL];
    // The work tables live in the frame's scope: a raise unwinds through their owner.
    RunWithCleanup(
        context,
        [&] {
            auto work = std::make_unique<HueWork>();
            float levels[kSrgbGamutLevels + kCornerLevels];
            for (int32_t i = 0; i < kSrgbGamutLevels; ++i)
                levels[i] = float(i);
            const int32_t slices =
                BuildRgbGamutWithPrimaries(sources.owner, kSrgbGamutLevels, levels, sourceGamut);
            auto* stored =
                static_cast<float*>(GamutBoundaryOf(sourceGamut)->levels.channelPointers[0]);
            for (int32_t i = 0; i < slices; ++i)
                MapLightness(&stored[i], sourceLightness, black, white);

            FillHueTableFromRgbCube(tables->sourceLightness.data(), tables->sourceChroma.data());
            FillHueTableFromDeviceModel(work->printerLightness.data(), work->printerChroma.data(),
                                        sources.model);
            float srgbHues[kHueAnchors];
            SrgbPrimaryHues(srgbHues);
            for (float& l : tables->sourceLightness)
                MapLightness(&l, sourceLightness, black, white);
            PushHueTableToBoundary(tables->sourceLightness.data(), tables->sourceChroma.data(),
                                   work->pushedLightness.data(), work->pushedChroma.data(),
                                   sources.gamut);

            float printerAnchors[kHueAnchors];
            for (int32_t k = 0; k < kHueAnchors; ++k)
                printerAnchors[k] = parameters[separation_entry::kPrimaryHues + k];
            RotateCuspsToPrinterHues(*tables, printerAnchors, srgbHues, work.get());
            FindHueTableLightnessInGamut(
                work->rotatedLightness.data(), work->rotatedChroma.data(),
                work->printerLightness.data(), work->printerChroma.data(),
                work->fittedLightness.data(), work->fittedChroma.data(), sources.gamut,
                parameters[separation_entry::kKeepDestinationLightness] >= 0.5f ? 1 : 0);
            float weights[2 * kHueAnchors];
            for (int32_t k = 0; k < kHueAnchors; ++k) {
                weights[k] = printerAnchors[k];
                weights[kHueAnchors + k] = parameters[separation_entry::kHueBlendWeights + k];
            }
            BlendHueTables(work->pushedLightness.data(), work->pushedChroma.data(),
                           work->fittedLightness.data(), work->fittedChroma.data(),
                           work->printerLightness.data(), work->printerChroma.data(),
                           tables->destinationLightness.data(), tables->destinationChroma.data(),
                           weights, sources.gamut);

            float remapSource[kHueAnchors];
            for (int32_t k = 0; k < kHueAnchors; ++k)
                remapSource[k] = parameters[separation_entry::kMethod3Block +
                                            separation_entry::kBlockHueOffsets + k];
            for (int32_t k = 0; k < kHueAnchors; ++k) {
                double h = srgbHues[k];
                MapHueAngle(&h, remapSource, printerAnchors, kHueAnchors);
                tables->primaryHues[k] = float(h);
            }
        },
        [] {});
}

} // namespace kro
