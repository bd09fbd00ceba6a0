// Rendering a LUT set: each channel's curve prepared once per rendering (kind fallbacks, end
// nodes, spline table, gamma parameters or Bezier chain), then evaluated per table entry and
// followed by the master curve.
#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_curves.h"
#include "kro311/transform/curves/bezier_chain.h"
#include "kro311/transform/curves/curve_kinds.h"
#include "kro311/transform/formulas/tone_functions.h"
#include "kro311/transform/luts/lut_set.h"

namespace kro {

namespace {

// Curve values are clamped to the 0..255 scale before they are used; NaN counts as 0.
double Clamp255(double y) {
    // The test is negated because every comparison with NaN is false: y <= 0 would let NaN through
    // to the integer casts that follow.
    if (!(y > 0)) return 0;
    return y > 255 ? 255 : y;
}

int32_t Fixed(double v, double scale) {
    return static_cast<int32_t>(Clamp255(v) * scale);
}

enum class BezierForm { Index, Table };

// One channel's curve for one rendering.
class ChannelCurve {
  public:
    // Settles the kind first, then prepares only what that kind needs. The early returns leave the
    // curve an identity, for which At reads no nodes. The node pointers are borrowed from the
    // set's table.
    ChannelCurve(LutSet& lut, int32_t channel, BezierForm form, int32_t entries, bool changed,
                 LibraryContext* context) {
        kroobject* table = &lut.channels[channel];
        uint32_t kind = lut.kinds[channel];
        // Kinds from a caller or a file that name no curve are taken as linear.
        if (kind < kCurveIdentity || kind > kCurveEncoding) kind = kCurveLinear;
        if (table->typeId != kTableTypeId || table->lockedData == nullptr) {
            kind_ = kCurveIdentity;
            return;
        }
        TableData* data = TableDataOf(table);
        const int32_t n = data->arraylength;
        x_ = data->stimulusArrays[0];
        y_ = data->responseArrays[0];
        if (n >= 1 && (x_ == nullptr || y_ == nullptr)) RaiseError(kKroErrorBadArgument, context);
        // The count is tested before the first node is read; an empty table acts as identity,
        // which is how composed sets with colour channels get a neutral master.
        kind_ = n < 1 ? kCurveIdentity : LutSetCurveKind(kind, n, x_);
        // The B-spline and Hermite curves need two nodes as well.
        if ((kind_ == kCurveBSpline || kind_ == kCurveHermite) && n < 2) kind_ = kCurveIdentity;
        if (kind_ == kCurveIdentity) return;
        table_ = table;
        x0_ = x_[0];
        y0_ = y_[0];
        xN_ = x_[n - 1];
        yN_ = y_[n - 1];
        switch (kind_) {
        case kCurveSpline:
            splines_ = &lut.splines[channel];
            // The prepared spline lives in the set, not in this object, so an unchanged channel
            // reuses it in later renderings; a changed one is prepared again from the current
            // nodes.
            if (changed || splines_->typeId == 0) PrepareTableSplines(table, splines_, nullptr, 16);
            break;
        case kCurveGamma:
        case kCurveEncoding:
            // For these two kinds the second node holds parameters, not a point of the curve: a
            // stimulus of 2 gives the exponent 0.5. The response is the slope, which only the
            // gamma kind uses.
            exponent_ = 1 / double{x_[1]};
            slope_ = y_[1];
            break;
        case kCurveBezier:
            form == BezierForm::Index ? LayIndexChain(n, entries) : FillBezierTable(n);
            break;
        default:
            break;
        }
    }

    // The curve at x (0..255), clamped to 0..255; `index` is the table entry being rendered,
    // which the index form of the Bezier chain walks to (ascending).
    double At(float x, int32_t index) {
        // Linear and spline curves hold their end levels outside the node range, while B-spline
        // and Hermite fall to the default and are evaluated at whatever x comes in.
        switch (kind_) {
        case kCurveIdentity:
            return Clamp255(x);
        case kCurveLinear:
        case kCurveSpline:
            if (x < x0_) return Clamp255(y0_);
            if (x > xN_) return Clamp255(yN_);
            return Clamp255(Evaluate(x));
        case kCurveGamma:
            return Clamp255(ApplyGammaWithSlope(x, 255, exponent_, slope_));
        case kCurveEncoding:
            return Clamp255(ApplyEncodingCurve(x, 255, exponent_));
        case kCurveBezier:
            if (x <= x0_) return Clamp255(y0_);
            if (x > xN_) return Clamp255(yN_);
            // Only the table form fills bezierTable_, so its being empty marks the index form.
            return Clamp255(bezierTable_.empty() ? WalkTo(index) : TableValue(x));
        default:
            return Clamp255(Evaluate(x));
        }
    }

  private:
    float Evaluate(float x) {
        float stimulus[4] = {x, 0, 0, 0};
        float response[4] = {};
        constexpr TableChannelMask mask = kTableMaskForward | 1;
        switch (kind_) {
        case kCurveSpline:
            EvaluateTableSpline(table_, splines_, stimulus, response, mask);
            break;
        case kCurveBSpline:
            EvaluateTableBSpline(table_, stimulus, response, mask);
            break;
        case kCurveHermite:
            EvaluateTableCurve(table_, stimulus, response, mask);
            break;
        default:
            EvaluateTableLinear(table_, stimulus, response, mask);
            break;
        }
        return response[0];
    }

    // The walker keeps a raw pointer into chain_, so chain_ must not be resized once the walk is
    // set up.
    void StartWalk(const std::vector<int32_t>& anchors, int32_t n) {
        chain_.assign(static_cast<size_t>(BezierChainCapacity(n)), 0);
        walker_ = BezierWalker{};
        walker_.words = chain_.data();
        walker_.capacity = static_cast<int32_t>(chain_.size());
        LayBezierAnchors(&walker_, anchors.data(), anchors.data() + n, n);
        BuildBezierHandles(&walker_, 255 * kBezierOne);
    }

    // Index form: x on the scale of the table's entries, y on 0..255, both in fixed point.
    void LayIndexChain(int32_t n, int32_t entries) {
        std::vector<int32_t> anchors(2 * static_cast<size_t>(n));
        // Puts x in units of table entries, so WalkTo can compare a point's whole part with an
        // index directly: for 4096 entries, x = 255 corresponds to entry 4095.
        const double scale = double(entries - 1) * kBezierOne / 255;
        for (int32_t k = 0; k < n; ++k) {
            anchors[k] = Fixed(x_[k], scale);
            anchors[n + k] = Fixed(y_[k], kBezierOne);
        }
        StartWalk(anchors, n);
        lastY_ = Fixed(y0_, kBezierOne);
    }

    // Takes points until one reaches the index, so entries between two points share the later
    // point's level. The walk cannot go back, and once the chain runs out its last level is held.
    double WalkTo(int32_t index) {
        while (!exhausted_ && (lastX_ >> kBezierFractionBits) < index) {
            int32_t px;
            int32_t py;
            if (NextBezierPoint(&walker_, &px, &py) != kBezierPoint) {
                exhausted_ = true;
                break;
            }
            lastX_ = px;
            lastY_ = py;
        }
        return double(lastY_) / kBezierOne;
    }

    // Table form: 256 fixed-point levels over x = 0..255, read with linear interpolation.
    void FillBezierTable(int32_t n) {
        std::vector<int32_t> anchors(2 * static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k) {
            anchors[k] = Fixed(x_[k], kBezierOne);
            anchors[n + k] = Fixed(y_[k], kBezierOne);
        }
        StartWalk(anchors, n);
        bezierTable_.assign(256, 0);
        const auto first = static_cast<int32_t>(Clamp255(x0_));
        const auto last = static_cast<int32_t>(Clamp255(xN_));
        // Highest entry written so far. The next loop lays the first node's level up to that node:
        // with first = 10, entries 0 to 10 are written and filled ends at 10.
        int32_t filled = -1;
        for (; filled < first; ++filled)
            bezierTable_[static_cast<size_t>(filled + 1)] = Fixed(y0_, kBezierOne);
        int32_t px;
        int32_t py;
        while (NextBezierPoint(&walker_, &px, &py) == kBezierPoint) {
            // A point fills the entries up to its whole x with its y; points that pass no new
            // whole x change nothing. With filled = 10, a point at x = 12.7 writes entries 11 and
            // 12. The limit of 255 keeps the writes inside the table.
            const int32_t to = std::min(px >> kBezierFractionBits, 255);
            for (; filled < to; ++filled)
                bezierTable_[static_cast<size_t>(filled + 1)] = py;
        }
        // A walk that ended short of the last node holds its last level up to it.
        const int32_t held = bezierTable_[static_cast<size_t>(std::max(filled, 0))];
        for (; filled < last; ++filled)
            bezierTable_[static_cast<size_t>(filled + 1)] = held;
        for (int32_t i = last + 1; i < 256; ++i)
            bezierTable_[static_cast<size_t>(i)] = Fixed(yN_, kBezierOne);
    }

    double TableValue(float x) const {
        const auto i = static_cast<int32_t>(x);
        // Entry 255 has no right-hand neighbour, so the interpolation below must not be reached
        // for it.
        if (i >= 255) return double(bezierTable_[255] / kBezierOne);
        const double a = bezierTable_[static_cast<size_t>(i)];
        const double b = bezierTable_[static_cast<size_t>(i + 1)];
        return (a + (double(x) - i) * (b - a)) / kBezierOne;
    }

    uint32_t kind_ = kCurveIdentity;
    kroobject* table_ = nullptr;
    kroobject* splines_ = nullptr;
    const float* x_ = nullptr;
    const float* y_ = nullptr;
    float x0_ = 0, y0_ = 0, xN_ = 0, yN_ = 0;
    double exponent_ = 1;
    double slope_ = 0;
    std::vector<int32_t> chain_;
    BezierWalker walker_{};
    bool exhausted_ = false;
    int32_t lastX_ = -1;
    int32_t lastY_ = 0;
    std::vector<int32_t> bezierTable_;
};

// With highest = 3 there are three tables, channel c in table c - 1, and the master has none of
// its own; with 0 the master is the single table.
int32_t TableCount(const LutSet& lut) {
    return std::max(lut.highest, 1);
}

void ReleaseSpline(LutSet& lut, int32_t channel, kroobject* set) {
    ReleaseObject(&lut.splines[channel], set->context);
    InitObject(set, &lut.splines[channel], 0);
}

// Redoes everything when there is no rendering or a depth differs, else only the tables that a
// changed flag touches. Splines are dropped before any curve is prepared, so a flagged channel
// never reuses an old one.
void RenderTables(kroobject* set, LutSet& lut, int32_t inBits, int32_t outBits) {
    LibraryContext* context = set->context;
    LutRendering& r = *lut.rendering;
    const int32_t n = std::max(lut.highest, 0);
    if (lut.rendered == 0) {
        for (int32_t ch = 0; ch <= n; ++ch) {
            ReleaseSpline(lut, ch, set);
            lut.changed[ch] = 1;
        }
    } else if (lut.renderedInputBits == inBits && lut.renderedOutputBits == outBits) {
        for (int32_t ch = 0; ch <= n; ++ch)
            if (lut.changed[ch] != 0) ReleaseSpline(lut, ch, set);
    } else {
        for (int32_t ch = 0; ch <= n; ++ch) {
            ReleaseSpline(lut, ch, set);
            lut.changed[ch] = 1;
        }
        r.amplitudes.clear();
        lut.slopeStrength = -1;
        lut.rendered = 0;
    }
    const int32_t entries = 1 << inBits;
    const size_t total = size_t(entries) * size_t(TableCount(lut));
    if (lut.rendered == 0) {
        r.bytes.clear();
        r.words.clear();
        if (outBits == 8)
            r.bytes.assign(total, 0);
        else
            r.words.assign(total, 0);
    }
    const double top = double((1 << outBits) - 1);
    lut.rendered = 1;
    lut.renderedInputBits = inBits;
    lut.renderedOutputBits = outBits;
    const ColorInfo* masterInfo = InfoOfPart(&lut.channels[0]);
    lut.luminance = masterInfo != nullptr ? uint8_t(masterInfo->generalCodes[2] & 0xff) : 0;
    auto store = [&](int32_t table, int32_t i, double y) {
        // The 0.499 rounds to the nearest level with exact halves going down: for 8 bits, y =
        // 127.5 gives 127.999 and so 127. At y = 255 the result is top itself, so the narrower
        // type cannot overflow.
        const auto level = static_cast<int32_t>(y / 255 * top + 0.499);
        const size_t at = size_t(table) * size_t(entries) + size_t(i);
        if (outBits == 8)
            r.bytes[at] = static_cast<uint8_t>(level);
        else
            r.words[at] = static_cast<uint16_t>(level);
    };
    // The product is at most 65535 x 255 = 16711425, which fits int32_t and is below 2^24, so
    // float holds it exactly.
    auto xAt = [&](int32_t i) { return float(i * 255) / float(entries - 1); };
    // With colour channels the master is fed their results, which need not ascend, so it takes the
    // table form; alone it is walked along the entries.
    ChannelCurve master(lut, 0, n == 0 ? BezierForm::Index : BezierForm::Table, entries,
                        lut.changed[0] != 0, context);
    if (n == 0) {
        if (lut.changed[0] != 0)
            for (int32_t i = 0; i < entries; ++i)
                store(0, i, master.At(xAt(i), i));
    } else {
        for (int32_t c = 1; c <= n; ++c) {
            ChannelCurve curve(lut, c, BezierForm::Index, entries, lut.changed[c] != 0, context);
            // Each table has the master built in, so a changed master redoes every table, while a
            // changed channel redoes only its own.
            if (lut.changed[0] == 0 && lut.changed[c] == 0) continue;
            for (int32_t i = 0; i < entries; ++i) {
                const double y1 = curve.At(xAt(i), i);
                store(c - 1, i, master.At(static_cast<float>(y1), 0));
            }
            lut.changed[c] = 0;
        }
    }
    // Cleared last because the loop above reads the master's flag for each channel.
    lut.changed[0] = 0;
}

void BuildAmplitudes(LutSet& lut) {
    LutRendering& r = *lut.rendering;
    const int32_t tables = TableCount(lut);
    const size_t entries = size_t(1) << lut.renderedInputBits;
    r.amplitudes.assign(size_t(tables) * kDitherSlopeEntries, 0);
    for (int32_t t = 0; t < tables; ++t) {
        const void* table = lut.renderedOutputBits == 8
                                ? static_cast<const void*>(r.bytes.data() + size_t(t) * entries)
                                : static_cast<const void*>(r.words.data() + size_t(t) * entries);
        BuildDitherSlopeTable(
            lut.renderedInputBits, lut.renderedOutputBits, lut.ditherStrength, table,
            std::span<int32_t, kDitherSlopeEntries>(
                r.amplitudes.data() + size_t(t) * kDitherSlopeEntries, kDitherSlopeEntries));
    }
    lut.slopeStrength = lut.ditherStrength;
}

} // namespace

// Renders only when depths or flags ask for it. Unsupported depths answer false before anything is
// allocated or changed, so an earlier rendering stays usable.
bool RenderLutSet(kroobject* set, int32_t inBits, int32_t outBits, int32_t width) {
    TransformData* d = TransformDataOf(set);
    if (d == nullptr || d->flavor != kFlavorLut) RaiseError(kKroErrorBadArgument, set->context);
    if (inBits < kLutMinBits || inBits > kLutMaxBits || outBits < kLutMinBits ||
        outBits > kLutMaxBits)
        return false;
    LibraryContext* context = set->context;
    LutSet& lut = d->lut;
    // LutSet holds a raw pointer and owns the object; FreeLutRendering takes it back into a
    // unique_ptr to delete it.
    if (lut.rendering == nullptr) lut.rendering = std::make_unique<LutRendering>().release();
    if (lut.ditherStrength != 0) EnsureDitherNoise(lut.rendering->noise, width);
    bool needed =
        lut.rendered == 0 || lut.renderedInputBits != inBits || lut.renderedOutputBits != outBits;
    for (int32_t ch = 0; ch <= std::max(lut.highest, 0); ++ch)
        needed = needed || lut.changed[ch] != 0;
    if (needed)
        RunWithCleanup(
            context, [&] { RenderTables(set, lut, inBits, outBits); },
            [&] {
                // This cleanup runs only when the rendering fails. It drops the splines of all
                // channels, and rendered = 0 makes the next call start from the beginning instead
                // of reading half-filled tables.
                for (int32_t ch = 0; ch < kLutChannels; ++ch)
                    ReleaseSpline(lut, ch, set);
                lut.rendered = 0;
            });
    if (lut.ditherStrength == 0) {
        lut.rendering->amplitudes.clear();
        lut.slopeStrength = -1;
        return true;
    }
    // The amplitudes depend on both the slope of the rendered tables and the strength, so a change
    // in either calls for new ones.
    if (needed || lut.ditherStrength != lut.slopeStrength) BuildAmplitudes(lut);
    return true;
}

// Clearing the pointer makes a second call harmless, and a later rendering allocates anew.
void FreeLutRendering(LutSet& lut) {
    std::unique_ptr<LutRendering> owned(lut.rendering);
    lut.rendering = nullptr;
}

} // namespace kro
