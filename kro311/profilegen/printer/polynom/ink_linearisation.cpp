// Ink linearisation: single-ink samples binned by value, the bins equalised over the inks,
// normalised between paper and full ink, thinned to a rising course, and a spline per ink.
#include "kro311/profilegen/printer/polynom/ink_linearisation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_curves.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/held_object.h"
#include "kro311/profilegen/printer/printer_work_table.h"

namespace kro {

namespace {

constexpr int32_t kFullInkBin = kInkBins - 1;
// Values strictly between these take the wider offset, so that 0.1, 0.2, ... fall into the
// middle of their bins; the rest, 1.0 among them, take the narrower one.
constexpr double kWideOffsetLow = 0.09;
constexpr double kWideOffset = 1.5;
constexpr double kNarrowOffset = 0.7;
constexpr double kBinsPerUnit = 20.0;
// A kept bin must lie this far above the last kept one.
constexpr double kLeastRise = 0.01;
// Where the spline counts as flat at its ends.
constexpr float kFlatLow = 0.003f;
constexpr float kFlatHigh = 0.998f;
constexpr uint32_t kPointsInfoCode = 2;

struct InkBinsOfOne {
    std::array<double, kInkBins> sum{};
    std::array<int64_t, kInkBins> count{};
    std::array<float, kInkBins> level{};
    std::array<double, kInkBins> drop{}; // the normalised value of each bin
    int32_t surplus = 0;

    void Add(int32_t bin, double response, float value) {
        sum[size_t(bin)] += response;
        ++count[size_t(bin)];
        level[size_t(bin)] = value;
    }
    bool Has(int32_t bin) const { return count[size_t(bin)] != 0; }
    double Mean(int32_t bin) const { return sum[size_t(bin)] / double(count[size_t(bin)]); }
    int32_t Received() const {
        return int32_t(std::count_if(count.begin(), count.end(), [](int64_t n) { return n != 0; }));
    }
};

std::vector<InkBinsOfOne> BinSamples(const TableData& work, const int32_t (&measure)[4]) {
    const int32_t inks = work.stimulusDimension;
    std::vector<InkBinsOfOne> bins(static_cast<size_t>(inks));
    for (int32_t s = 0; s < work.arraylength; ++s) {
        int32_t printed = 0, ink = -1;
        for (int32_t c = 0; c < inks; ++c)
            if (work.stimulusArrays[c][s] != 0.0f) {
                ++printed;
                ink = c;
            }
        if (printed == 0) {
            for (int32_t c = 0; c < inks; ++c)
                bins[size_t(c)].Add(0, work.responseArrays[measure[c]][s], 0.0f);
        } else if (printed == 1) {
            const float v = work.stimulusArrays[ink][s];
            bins[size_t(ink)].Add(InkBinOfValue(v), work.responseArrays[measure[ink]][s], v);
        }
        // Samples of two or more inks say nothing about one ink alone.
    }
    return bins;
}

// Inks richer than the poorest drop the bins the others miss, as long as they have more.
void NormaliseBins(std::vector<InkBinsOfOne>& bins, LibraryContext* context) {
    const int32_t inks = int32_t(bins.size());
    int32_t poorest = kInkBins;
    for (const InkBinsOfOne& b : bins)
        poorest = std::min(poorest, b.Received());
    for (InkBinsOfOne& b : bins) {
        b.surplus = b.Received() - poorest;
        // Paper and full ink are the two ends every value is measured between.
        if (!b.Has(0) || !b.Has(kFullInkBin) || b.Mean(0) == b.Mean(kFullInkBin))
            RaiseError(kKroErrorBadArgument, context);
    }
    for (int32_t j = 1; j < kFullInkBin; ++j)
        for (int32_t c = inks - 1; c >= 0; --c) {
            InkBinsOfOne& b = bins[size_t(c)];
            if (b.Has(j)) {
                const double paper = b.Mean(0);
                b.drop[size_t(j)] = (paper - b.Mean(j)) / (paper - b.Mean(kFullInkBin));
                continue;
            }
            for (InkBinsOfOne& other : bins)
                if (other.surplus > 0 && other.Has(j)) {
                    other.count[size_t(j)] = 0;
                    --other.surplus;
                }
        }
    for (InkBinsOfOne& b : bins) {
        b.drop[0] = 0.0;
        b.drop[size_t(kFullInkBin)] = 1.0;
    }
}

// A bin that does not rise over the last kept one is dropped for every ink.
void KeepRisingBins(std::vector<InkBinsOfOne>& bins) {
    std::vector<double> previous(bins.size(), 0.0);
    for (int32_t j = 1; j < kFullInkBin; ++j) {
        bool flat = false;
        for (size_t c = 0; c < bins.size(); ++c)
            if (bins[c].Has(j) && !(bins[c].drop[size_t(j)] > previous[c] + kLeastRise))
                flat = true;
        if (flat) {
            for (InkBinsOfOne& b : bins)
                b.count[size_t(j)] = 0;
            continue;
        }
        // The first ink paces the course; an ink without the bin keeps its last value.
        if (!bins[0].Has(j)) continue;
        for (size_t c = 0; c < bins.size(); ++c)
            if (bins[c].Has(j)) previous[c] = bins[c].drop[size_t(j)];
    }
}

// One ink's spline through its own kept bins, sampled at i / 255.
std::array<float, kInkCurveEntries> SampleInkSpline(kroobject* owner, const InkBinsOfOne& b) {
    LibraryContext* context = owner->context;
    std::vector<int32_t> kept;
    for (int32_t j = 0; j < kInkBins; ++j)
        if (b.Has(j)) kept.push_back(j);
    HeldObject points(context), splines(context);
    CreateObjectKeys(9, owner, kTableTypeId, &points.object, kTableStimulusDimensionKey, 1,
                     kTableResponseDimensionKey, 1, kTableArraylengthKey, int32_t(kept.size()));
    TableData& p = *TableDataOf(&points.object);
    p.info.infoCode = kPointsInfoCode;
    p.stimulusMinima[0] = p.responseMinima[0] = 0.0f;
    p.stimulusMaxima[0] = p.responseMaxima[0] = 1.0f;
    for (size_t k = 0; k < kept.size(); ++k) {
        p.stimulusArrays[0][k] = b.level[size_t(kept[k])];
        p.responseArrays[0][k] = float(b.drop[size_t(kept[k])]);
    }
    PrepareTableSplines(&points.object, &splines.object, nullptr, kSplinesForward);
    std::array<float, kInkCurveEntries> curve{};
    for (int32_t i = 0; i < kInkCurveEntries; ++i) {
        const float x = float(i) / float(kInkCurveEntries - 1);
        float in[4] = {x, x, x, x}, out[4] = {};
        EvaluateTableSpline(&points.object, &splines.object, in, out, kTableMaskForward | 1);
        curve[size_t(i)] = out[0];
    }
    return curve;
}

// Where the spline is flat below its first rise or above its last, the curve runs straight to
// exactly 0 and 1.
void StraightenEnds(std::array<float, kInkCurveEntries>& curve) {
    constexpr int32_t last = kInkCurveEntries - 1;
    int32_t lo = 0, hi = last;
    for (int32_t i = 0; i <= last; ++i) {
        const float v = curve[size_t(i)];
        if (v < kFlatLow) lo = i;
        if (v >= kFlatLow && v < kFlatHigh) hi = i;
    }
    lo = std::min(lo, last - 1); // a curve flat all the way still rises in its last step
    const double lowSlope = lo >= 1 ? curve[size_t(lo + 1)] / double(lo + 1) : 1.0;
    const double highSlope = hi < last ? (1.0 - curve[size_t(hi)]) / double(last - hi) : 1.0;
    for (int32_t i = 0; i <= lo; ++i)
        curve[size_t(i)] = float(lowSlope * i);
    for (int32_t i = hi + 1; i <= last; ++i)
        curve[size_t(i)] = float(1.0 - highSlope * (last - i));
}

} // namespace

int32_t InkBinOfValue(float value) {
    const double v = value;
    const double offset = v > kWideOffsetLow && v < 1.0 ? kWideOffset : kNarrowOffset;
    // Values close below full ink would reach one bin past the last: they are full ink.
    return std::clamp(int32_t(std::trunc(offset + kBinsPerUnit * v)), 0, kFullInkBin);
}

void BuildInkLinearisationCurves(ColorTagData* tag, kroobject* work, kroobject* curves,
                                 const int32_t (&responseOfInk)[4]) {
    kroobject* owner = tag->owner;
    LibraryContext* context = owner->context;
    const TableData& w = RequireLockedFloatTable(work, context);
    TableData& out = RequireLockedFloatTable(curves, context);
    const int32_t inks = w.stimulusDimension;
    if (inks < 1 || inks > kTableMaxChannels || out.stimulusDimension != inks ||
        out.responseDimension != inks || out.arraylength != kInkCurveEntries)
        RaiseError(kKroErrorBadArgument, context);
    for (int32_t c = 0; c < inks; ++c)
        if (responseOfInk[c] < 0 || responseOfInk[c] >= w.responseDimension)
            RaiseError(kKroErrorBadArgument, context);
    std::vector<InkBinsOfOne> bins = BinSamples(w, responseOfInk);
    NormaliseBins(bins, context);
    KeepRisingBins(bins);
    for (int32_t c = 0; c < inks; ++c) {
        std::array<float, kInkCurveEntries> curve = SampleInkSpline(owner, bins[size_t(c)]);
        StraightenEnds(curve);
        for (int32_t i = 0; i < kInkCurveEntries; ++i) {
            out.stimulusArrays[c][i] = float(i) / float(kInkCurveEntries - 1);
            out.responseArrays[c][i] = curve[size_t(i)];
        }
    }
}

} // namespace kro
