// The relative and colorimetric variants that take the grey balance out of a printer tag's
// colorimetric directions.
#include "kro311/profilegen/printer/modelled/colorimetric_variants.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/cube.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "kro311/profilegen/printer/modelled/device_tables.h"
#include "kro311/profilegen/printer/modelled/lightness_mapping.h"
#include "kro311/profilegen/printer/printer_work_table.h"

namespace kro {

namespace {

// The balance moves a* and b* by amounts that depend on L* alone, so two nodes span each of
// them exactly; along L* a node every unit follows the modes whose share is not straight.
constexpr int32_t kLightnessNodes = 101;
constexpr int32_t kChromaNodes = 2;
constexpr int32_t kNodes = kLightnessNodes * kChromaNodes * kChromaNodes;
constexpr int32_t kLabComponents = 3;

// The variant slots of the relative and the colorimetric directions, with their InfoCodes.
struct VariantPair {
    int32_t slot;
    uint32_t postInfo;
    uint32_t preInfo;
};
constexpr VariantPair kColorimetricPairs[] = {{0, 0x2009, 0x200a}, {1, 0x4009, 0x400a}};

// The balance along the neutral axis, finely sampled over more than the lightness scale (the
// rescaling treatment moves the reference's L* to 0): the balanced L* and the a*, b* it gives a
// neutral colour. As the balance adds those amounts to any a*, b*, this is the whole map.
constexpr double kTrackLowest = -100.0;
constexpr double kTrackHighest = 200.0;
constexpr int32_t kTrackPoints = 6001;

struct BalanceTrack {
    std::vector<float> lightness;
    std::vector<float> balanced; // triples
};

BalanceTrack SampleBalance(const GreyBalanceAnchors& anchors, std::span<const float> parameters,
                           LibraryContext* context) {
    BalanceTrack track;
    track.lightness.resize(kTrackPoints);
    track.balanced.assign(size_t(kLabComponents) * kTrackPoints, 0.0f);
    for (int32_t i = 0; i < kTrackPoints; ++i) {
        const float l =
            float(kTrackLowest + (kTrackHighest - kTrackLowest) * i / (kTrackPoints - 1));
        track.lightness[size_t(i)] = l;
        track.balanced[size_t(kLabComponents) * size_t(i)] = l;
    }
    ApplyGreyBalance(anchors, parameters, track.balanced, context);
    // The inverse below reads the balanced L* as rising, which every treatment keeps.
    for (int32_t i = 1; i < kTrackPoints; ++i)
        if (!(track.balanced[size_t(kLabComponents) * size_t(i)] >
              track.balanced[size_t(kLabComponents) * size_t(i - 1)]))
            RaiseError(kKroErrorOutOfRange, context);
    return track;
}

// The colour the balance makes `lab` of (from the track), and the colour it made `lab` from.
void Balance(const BalanceTrack& track, float* lab, bool undo) {
    const auto& t = track.balanced;
    const auto balancedL = [&](int32_t i) { return t[size_t(kLabComponents) * size_t(i)]; };
    double position = 0.0;
    if (!undo) {
        position = (lab[0] - kTrackLowest) / (kTrackHighest - kTrackLowest) * (kTrackPoints - 1);
    } else {
        int32_t lo = 0, hi = kTrackPoints - 1;
        while (hi - lo > 1) {
            const int32_t mid = (lo + hi) / 2;
            (balancedL(mid) <= lab[0] ? lo : hi) = mid;
        }
        const double step = double(balancedL(hi)) - balancedL(lo);
        position = lo + (double(lab[0]) - balancedL(lo)) / step;
    }
    position = std::clamp(position, 0.0, double(kTrackPoints - 1));
    const int32_t at = std::min(int32_t(position), kTrackPoints - 2);
    const double u = position - at;
    const auto along = [&](int32_t c) {
        return (1.0 - u) * t[size_t(kLabComponents) * size_t(at) + size_t(c)] +
               u * t[size_t(kLabComponents) * size_t(at + 1) + size_t(c)];
    };
    const double sign = undo ? -1.0 : 1.0;
    lab[0] =
        undo ? float((1.0 - u) * track.lightness[size_t(at)] + u * track.lightness[size_t(at + 1)])
             : float(along(0));
    lab[1] = float(lab[1] + sign * along(1));
    lab[2] = float(lab[2] + sign * along(2));
}

// The variant's node colours: each node's Lab taken back to the model's scale, balanced or
// unbalanced there, and mapped again as the device-to-Lab grid maps the model.
std::vector<float> VariantColours(const BalanceTrack& track, const LightnessMapping& mapping,
                                  const LightnessReference& reference, bool undo) {
    std::vector<float> colours(size_t(kLabComponents) * kNodes);
    for (int32_t node = 0; node < kNodes; ++node) {
        const int32_t l = node % kLightnessNodes;
        const int32_t a = node / kLightnessNodes % kChromaNodes;
        const int32_t b = node / (kLightnessNodes * kChromaNodes);
        float lab[kLabComponents] = {
            float(kPrinterLabMinima[0] +
                  (kPrinterLabMaxima[0] - kPrinterLabMinima[0]) * l / (kLightnessNodes - 1)),
            a == 0 ? kPrinterLabMinima[1] : kPrinterLabMaxima[1],
            b == 0 ? kPrinterLabMinima[2] : kPrinterLabMaxima[2]};
        UnmapLightness(mapping, reference, lab);
        Balance(track, lab, undo);
        MapLightness(mapping, reference, lab);
        std::copy(lab, lab + kLabComponents, &colours[size_t(kLabComponents) * size_t(node)]);
    }
    return colours;
}

void MakeVariantCube(kroobject* tag, kroobject* slot, const std::vector<float>& colours,
                     uint32_t infoCode) {
    // Identity input curves: the grid spans the Lab ranges evenly.
    std::array<std::vector<float>, kLabComponents> ramps;
    for (int32_t c = 0; c < kLabComponents; ++c) {
        ramps[size_t(c)].resize(kLightnessNodes);
        for (int32_t i = 0; i < kLightnessNodes; ++i)
            ramps[size_t(c)][size_t(i)] =
                float(kPrinterLabMinima[c] + (double(kPrinterLabMaxima[c]) - kPrinterLabMinima[c]) *
                                                 i / (kLightnessNodes - 1));
    }
    std::array<const void*, 2 * kLabComponents> curves{};
    for (int32_t c = 0; c < kLabComponents; ++c)
        curves[size_t(c)] = curves[size_t(kLabComponents + c)] = ramps[size_t(c)].data();
    const int32_t sides[kLabComponents] = {kLightnessNodes, kChromaNodes, kChromaNodes};
    CreateLabVariantCube(tag, slot, sides, kLightnessNodes, curves.data(), colours, infoCode);
}

} // namespace

void BuildColorimetricVariants(ColorTagData* d, const GreyBalanceAnchors& anchors) {
    kroobject* tag = d->owner;
    LibraryContext* context = tag->context;
    for (const VariantPair& pair : kColorimetricPairs) {
        ReleaseObject(&d->preVariants[pair.slot], context);
        ReleaseObject(&d->postVariants[pair.slot], context);
    }
    if (!anchors.balanced) return;
    const float* p = RequireWorkingParameters(d);
    const std::span<const float> parameters(p, size_t(WorkingParameterCountOf(d)));
    const BalanceTrack track = SampleBalance(anchors, parameters, context);
    const LightnessMapping mapping = DeviceToLabMapping(p);
    const LightnessReference reference = ReadLightnessReference(&d->forwardModel, p, context);
    const std::vector<float> undo = VariantColours(track, mapping, reference, true);
    const std::vector<float> apply = VariantColours(track, mapping, reference, false);
    for (const VariantPair& pair : kColorimetricPairs) {
        MakeVariantCube(tag, &d->postVariants[pair.slot], undo, pair.postInfo);
        MakeVariantCube(tag, &d->preVariants[pair.slot], apply, pair.preInfo);
    }
}

} // namespace kro
