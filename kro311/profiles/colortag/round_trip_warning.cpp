// The gamut warning of a tag that has tables both ways but no gamut table of its own (an
// imported profile without one): each PCS colour is sent to the device and back, and the
// colour difference of the round trip beyond what the tables lose inside the gamut is the
// warning.
#include "kro311/profiles/colortag/round_trip_warning.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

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

// The steepest slope of the Lab function of a normalised coordinate: that of the linear
// segment, which the cube root meets at (6/29)^3 with the same slope and only flattens after.
constexpr double kLabFunctionSlope = 841.0 / 108.0;
// What the bound keeps off the tolerance for the roundings of the Lab colours (floats of up to
// a few hundred units) and of the power function: far more than both.
constexpr double kBoundMargin = 0.25;

std::atomic<bool> boundInUse{true};

// True when the CIE 1976 difference of two XYZ colours is surely below the in-gamut tolerance:
// the Lab function is Lipschitz on each side of 0 (the odd extension jumps at 0), so with each
// coordinate on one side, dL <= 116 Fy, |da| <= 500 (Fx + Fy), |db| <= 200 (Fy + Fz) for the
// normalised coordinate differences F times the slope.
bool SurelyInsideTolerance(const float sent[3], const float returned[3]) {
    double f[3];
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(sent[k]) || !std::isfinite(returned[k])) return false;
        if ((sent[k] >= 0) != (returned[k] >= 0)) return false;
        f[k] = kLabFunctionSlope * std::fabs(double(sent[k]) - double(returned[k])) / kD50White[k];
    }
    const double dl = 116 * f[1];
    const double da = 500 * (f[0] + f[1]);
    const double db = 200 * (f[1] + f[2]);
    const double limit = kInGamutRoundTrip - kBoundMargin;
    return dl * dl + da * da + db * db < limit * limit;
}

// A run of the target's nodes as a copy the device-to-PCS direction runs over in place, with the
// default ranges of the target's response space where it has them: what a copy of the whole
// target given those ranges would hold for those nodes, without the rest of the target.
struct NodeCopy {
    std::unique_ptr<float[]> values; // channel after channel, each written whole before use
    int64_t room = 0;                // nodes a channel has room for
    float minima[5] = {};
    float maxima[5] = {};
    ObjectArrays arrays;
};

// Copies nodes first .. first + count - 1 (count at most the copy's room, given at the first
// call).
void CopyNodes(kroobject* target, int64_t first, int64_t count, NodeCopy* copy) {
    ObjectArrays samples;
    GetTable4dArrays(target, &samples);
    const ArrayDescriptor& from = samples.descriptor;
    const int32_t channels = std::clamp(from.channels, 0, 5);
    if (copy->values == nullptr) {
        copy->room = count;
        // Not cleared first: every value is copied over before it is read.
        copy->values.reset(new float[size_t(channels) * size_t(count)]);
    }
    for (int32_t c = 0; c < channels; ++c) {
        const auto* channel = static_cast<const float*>(samples.pointers[c]);
        float* to = copy->values.get() + size_t(c) * size_t(copy->room);
        std::copy_n(channel + first, count, to);
        copy->minima[c] = from.minima[c];
        copy->maxima[c] = from.maxima[c];
        copy->arrays.pointers[c] = to;
    }
    float lo[5], hi[5];
    const ColorInfo& info = *static_cast<const ColorInfo*>(target->lockedData);
    if (GetDefaultRanges(info.responseCodes[kColorInfoSpaceCode], RangeSide::Response, lo, hi)) {
        std::copy_n(lo, channels, copy->minima);
        std::copy_n(hi, channels, copy->maxima);
    }
    copy->arrays.descriptor = from;
    copy->arrays.descriptor.samples = int32_t(count);
    copy->arrays.descriptor.minima = copy->minima;
    copy->arrays.descriptor.maxima = copy->maxima;
    copy->arrays.descriptor.channelPointers = copy->arrays.pointers;
}

// Nodes a round trip takes at a time through a device-to-PCS Cube, whose evaluation is the same
// point by point however the points are cut: a run that stays in the caches from the copy to the
// warning, instead of a copy of the whole grid. A set of curves, a matrix and a grid reports its
// steps as progress and runs over the grid at once.
constexpr int64_t kRoundTripRun = 4096;

} // namespace

double RoundTripExcess(uint32_t sentSpace, const float sent[3], uint32_t returnedSpace,
                       const float returned[3], bool bounded) {
    if (bounded && sentSpace == color_space::kXYZ && returnedSpace == color_space::kXYZ &&
        SurelyInsideTolerance(sent, returned))
        return 0.0;
    // Lab colours are taken as they are (the conversion would copy them).
    float sentLab[3] = {}, lab[3] = {};
    const float* sentAsLab = sent;
    const float* asLab = returned;
    if (sentSpace != color_space::kLab) {
        ConvertPcsColor(sentSpace, sent, color_space::kLab, sentLab);
        sentAsLab = sentLab;
    }
    if (returnedSpace != color_space::kLab) {
        ConvertPcsColor(returnedSpace, returned, color_space::kLab, lab);
        asLab = lab;
    }
    const double dl = double(asLab[0]) - sentAsLab[0];
    const double da = double(asLab[1]) - sentAsLab[1];
    const double db = double(asLab[2]) - sentAsLab[2];
    // The plain sum of squares is within a few units in the last place of the careful
    // three-way hypot, far from the edges that the margin leaves: below the tolerance the
    // answer is the same 0, past full scale the same 1 (a NaN fails both comparisons and goes
    // on).
    const double squared = dl * dl + da * da + db * db;
    const double inside = kInGamutRoundTrip - kBoundMargin;
    const double full = kInGamutRoundTrip + kFullScaleRoundTrip + kBoundMargin;
    if (bounded && squared < inside * inside) return 0.0;
    if (bounded && squared > full * full) return 1.0;
    const double difference = std::hypot(dl, da, db);
    // A NaN difference (a table that answers none) counts as far outside.
    if (std::isnan(difference)) return 1.0;
    return std::clamp((difference - kInGamutRoundTrip) / kFullScaleRoundTrip, 0.0, 1.0);
}

void UseRoundTripBound(bool on) {
    boundInUse.store(on, std::memory_order_relaxed);
}

bool NeedsRoundTripWarning(const ColorTagData& d, const kroobject& target, bool model) {
    if (model || target.typeId != kTable4dTypeId || target.lockedData == nullptr) return false;
    if (Table4dDataOf(const_cast<kroobject*>(&target))->responseDimension != 5) return false;
    if (d.gamut.typeId == kCubeTypeId) return false;
    if (GridHasWarningOutputs(d.pcs2Signal)) return false;
    return d.pcs2Signal.space != 0 && d.signal2Pcs.space != 0;
}

std::vector<float> CapturePcs(kroobject* target) {
    ObjectArrays samples;
    GetTable4dArrays(target, &samples);
    const int32_t n = samples.descriptor.samples;
    std::vector<float> pcs(size_t(n) * 3);
    const auto* const* channels = reinterpret_cast<float* const*>(samples.pointers);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t k = 0; k < 3; ++k)
            pcs[size_t(i) * 3 + size_t(k)] = channels[k][i];
    return pcs;
}

void WriteRoundTripWarning(kroobject* tag, kroobject* target, const std::vector<float>& sent,
                           uint32_t sentSpace) {
    ColorTagData* d = ColorTagDataOf(tag);
    LibraryContext* context = target->context;
    const bool bounded = boundInUse.load(std::memory_order_relaxed);
    ObjectArrays samples;
    GetTable4dArrays(target, &samples);
    const int32_t n = samples.descriptor.samples;
    if (samples.descriptor.channels <= kWarningChannel || sent.size() != size_t(n) * 3)
        RaiseError(kKroErrorBadArgument, context);
    auto* warning = static_cast<float*>(samples.pointers[kWarningChannel]);
    const float low = samples.descriptor.minima[kWarningChannel];
    const float high = samples.descriptor.maxima[kWarningChannel];
    const int64_t run =
        d->signal2Pcs.grid.typeId == kCubeTypeId ? kRoundTripRun : std::max<int64_t>(n, 1);
    NodeCopy trip;
    for (int64_t first = 0; first < n; first += run) {
        const int64_t count = std::min<int64_t>(run, n - first);
        CopyNodes(target, first, count, &trip);
        ArrayDescriptor& back = trip.arrays.descriptor;
        ApplyTransformSetToArrays(&d->signal2Pcs, &back, &back);
        if (back.samples != count) RaiseError(kKroErrorBadArgument, context);
        const auto* const* returned = reinterpret_cast<float* const*>(trip.arrays.pointers);
        for (int64_t i = 0; i < count; ++i) {
            const float in[3] = {returned[0][i], returned[1][i], returned[2][i]};
            const double excess = RoundTripExcess(sentSpace, &sent[size_t(first + i) * 3],
                                                  d->signal2Pcs.space, in, bounded);
            warning[first + i] = float(low + excess * (double(high) - low));
        }
    }
}

} // namespace kro
