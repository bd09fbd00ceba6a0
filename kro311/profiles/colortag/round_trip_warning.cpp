// The gamut warning of a tag that has tables both ways but no gamut table of its own (an
// imported profile without one): each PCS colour is sent to the device and back, and the
// colour difference of the round trip beyond what the tables lose inside the gamut is the
// warning.
#include "kro311/profiles/colortag/round_trip_warning.h"

#include <algorithm>
#include <cmath>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/arrays/object_arrays.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/colortag/color_tag_sampling.h"

namespace kro {

namespace {

// The warning channel of a sampled grid.
constexpr int32_t kWarningChannel = 4;

// Tables sampled on a grid lose up to a few units inside the gamut; a colour counts as outside
// only past this much round-trip difference (CIE 1976 units).
constexpr double kInGamutRoundTrip = 3.0;
// The round-trip difference beyond the tolerance that fills the warning channel's range.
constexpr double kFullScaleRoundTrip = 50.0;

bool GridHasWarningOutputs(const TransformSet& set) {
    return set.grid.typeId == kTable4dTypeId && set.grid.lockedData != nullptr &&
           Table4dDataOf(const_cast<kroobject*>(&set.grid))->responseDimension >= 5;
}

} // namespace

bool NeedsRoundTripWarning(const ColorTagData& d, const kroobject& target, bool model) {
    if (model || target.typeId != kTable4dTypeId || target.lockedData == nullptr) return false;
    if (Table4dDataOf(const_cast<kroobject*>(&target))->responseDimension != 5) return false;
    if (d.gamut.typeId == kCubeTypeId) return false;
    if (GridHasWarningOutputs(d.pcs2Signal)) return false;
    return d.pcs2Signal.space != 0 && d.signal2Pcs.space != 0;
}

std::vector<float> CapturePcsLab(kroobject* target, uint32_t space) {
    ObjectArrays samples;
    GetTable4dArrays(target, &samples);
    const int32_t n = samples.descriptor.samples;
    std::vector<float> lab(size_t(n) * 3);
    const auto* const* channels = reinterpret_cast<float* const*>(samples.pointers);
    for (int32_t i = 0; i < n; ++i) {
        const float in[3] = {channels[0][i], channels[1][i], channels[2][i]};
        ConvertPcsColor(space, in, color_space::kLab, &lab[size_t(i) * 3]);
    }
    return lab;
}

void WriteRoundTripWarning(kroobject* tag, kroobject* target, const std::vector<float>& pcsLab) {
    ColorTagData* d = ColorTagDataOf(tag);
    LibraryContext* context = target->context;
    kroobject trip{};
    RunWithCleanup(
        context,
        [&] {
            CopyObject(target, &trip);
            SetDefaultRanges(&trip);
            ObjectArrays back;
            GetTable4dArrays(&trip, &back);
            ApplyTransformSetToArrays(&d->signal2Pcs, &back.descriptor, &back.descriptor);
            ObjectArrays samples;
            GetTable4dArrays(target, &samples);
            const int32_t n = samples.descriptor.samples;
            if (back.descriptor.samples != n || pcsLab.size() != size_t(n) * 3)
                RaiseError(kKroErrorBadArgument, context);
            const auto* const* returned = reinterpret_cast<float* const*>(back.pointers);
            auto* warning = static_cast<float*>(samples.pointers[kWarningChannel]);
            const float low = samples.descriptor.minima[kWarningChannel];
            const float high = samples.descriptor.maxima[kWarningChannel];
            for (int32_t i = 0; i < n; ++i) {
                const float in[3] = {returned[0][i], returned[1][i], returned[2][i]};
                float lab[3] = {};
                ConvertPcsColor(d->signal2Pcs.space, in, color_space::kLab, lab);
                const float* sent = &pcsLab[size_t(i) * 3];
                const double difference = std::hypot(
                    double(lab[0]) - sent[0], double(lab[1]) - sent[1], double(lab[2]) - sent[2]);
                // A NaN difference (a table that answers none) counts as far outside.
                const double excess =
                    std::isnan(difference)
                        ? 1.0
                        : std::clamp((difference - kInGamutRoundTrip) / kFullScaleRoundTrip, 0.0,
                                     1.0);
                warning[i] = float(low + excess * (double(high) - low));
            }
        },
        [&] { ReleaseObject(&trip, context); });
    ReleaseObject(&trip, context);
}

} // namespace kro
