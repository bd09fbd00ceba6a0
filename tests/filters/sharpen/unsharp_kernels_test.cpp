// The curve-driven unsharp masks (kinds 3 and 11) against a plain blur followed by the
// per-sample formulas, their tables' cases, the strength curve, and their streaming.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "kro311/filters/sharpen/unsharp_tables.h"
#include "kro311/objects/tables/table.h"
#include "tests/filters/filter_streaming.h"
#include "tests/filters/sharpen/unsharp_filters.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using UnsharpTest = test::LibraryTest;
using FilterStreaming = test::LibraryTest;
using test::MakeUsm;
using test::MirrorColumn;
using test::Raster;
using test::Usm;
using test::WindowRow;

// The per-sample rules written out: the change of p against its blurred value b.
int32_t PlainDelta(const Usm& u, int32_t bits, int32_t p, int32_t b) {
    // Eight-bit samples have one curve entry each, looked up by the sample p and not by its
    // blurred value. The percentage becomes a gain in 128ths: 100 gives 128, 200 gives 256.
    if (bits == 8) {
        const int32_t g = int32_t(std::trunc(u.curve[size_t(p)] * 256.0 / 200.0));
        // A second threshold above 1 selects coring, where lo is taken off the correction. Pinning
        // t2 to 2.0 puts hi at 512, past the largest 8-bit difference of 255.
        const bool coring = u.t2 > 1.0f;
        const double t2 = coring ? 2.0 : u.t2;
        int32_t lo = int32_t(std::trunc(u.t1 * 256.0)), hi = int32_t(std::trunc(t2 * 256.0));
        // Thresholds closer than 0.001, or in falling order, collapse to their midpoint. The ramp
        // below is then never entered: a difference is either left alone or corrected whole.
        if (t2 - u.t1 < 0.001) lo = hi = int32_t(std::trunc((u.t1 + t2) * 128.0));
        const int32_t span = hi == lo ? 1 : hi - lo, d = std::abs(p - b);
        int32_t v = 0;
        if (d >= lo && coring) v = b > p ? d - lo : lo - d;
        // v carries the sign of b - p, so the minus in the step moves p away from its blur. The
        // ramp multiplies by the difference itself and is therefore bent: with lo 25 and hi 76, a
        // difference of 50 gives 25 x 50 / 51 = 24, while one of 76 gives the full 76.
        if (d >= lo && !coring) v = d < hi ? (d - lo) * (b - p) / span : b - p;
        // The step -v g / 128 to nearest, halves away from zero.
        return std::clamp(p + int32_t(std::round(-double(v) * g / 128.0)), 0, 255) - p;
    }
    // Deeper samples share the 256 curve entries, s samples to an entry, and are interpolated
    // between neighbours. At 12 bits s is 16, so sample 1000 lies halfway between entries 62 and
    // 63. Fewer than 8 bits would make s zero and the division fail.
    const int32_t n = 1 << bits, s = n / 256, i = p / s, k = p % s;
    const double a = u.curve[size_t(i)], c = u.curve[size_t(std::min(i + 1, 255))];
    // The gain counts in 16ths, so 100 % is 16. The ceiling of 255, the most an 8-bit table entry
    // holds, is reached a little below 1600 %.
    const int64_t gain = std::clamp<int64_t>(
        int64_t(std::trunc(((s - k) * a + k * c) * 16.0 / (100.0 * s))), 0, 255);
    // The scale is n - 1, not n, so a threshold of exactly 1.0 equals the largest possible
    // difference and does not yet count as coring.
    const int64_t lo = int64_t(std::trunc(u.t1 * (n - 1))),
                  hi = int64_t(std::trunc(u.t2 * (n - 1)));
    const int64_t d = std::abs(p - b);
    int64_t amount = 0;
    // Unlike the 8-bit rule, the ramp here is a straight line: it rises from 0 at lo to hi at hi,
    // which meets the uncorrected difference used from there on.
    if (hi > n - 1)
        amount = d < lo ? 0 : d - lo;
    else if (d >= hi)
        amount = d;
    else if (d >= lo)
        amount = (d * hi - lo * hi) / (hi - lo < 2 ? 1 : hi - lo);
    // The amount has no sign until the return, so equal differences above and below the blur round
    // to steps of equal size.
    const int64_t v = gain * amount;
    const auto step = int32_t(std::round(double(v) / 16.0));
    return p >= b ? step : -step;
}

// The plane the correction is computed on: a channel, or the weighted value.
Raster Plane(const Raster& in, int32_t component) {
    // The weights 2, 5 and 1 add up to 8, so a grey pixel keeps its value in the weighted plane:
    // 100 on all three channels gives 800 / 8 = 100. Other sums are cut down to the integer below.
    Raster plane = test::MakeRaster(in.width, in.height, 1, in.bits);
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 0; x < in.width; ++x)
            plane.At(x, y, 0) = uint16_t(
                component == 4 ? (2 * in.At(x, y, 0) + 5 * in.At(x, y, 1) + in.At(x, y, 2)) / 8
                               : in.At(x, y, component));
    return plane;
}

// The box mean (one 8-bit channel with a 3 x 3 box: the mean of the eight neighbours), or the
// separable blur with the kernel's factors rounded half up, both clamped, mirrored as the
// engine mirrors.
int32_t PlainBlur(const Raster& in, const Usm& u, const std::vector<int32_t>& q, int32_t x,
                  int32_t y, int32_t c, bool neighbours) {
    if (u.type == kKroFilterUnsharpMask) {
        // An even width reaches one column further left than right: with width 4 the window at
        // column 10 covers columns 8 to 11. Even heights likewise reach one row further up.
        int64_t sum = 0;
        for (int32_t i = 0; i < u.height; ++i)
            for (int32_t t = -(u.width / 2); t <= (u.width - 1) / 2; ++t)
                sum += in.At(MirrorColumn(x + t, in.width),
                             WindowRow(y - u.height / 2 + i, u.height, in.height), c);
        // To nearest, ties to even (nearbyint's default).
        if (neighbours) return int32_t(std::nearbyint(double(sum - in.At(x, y, c)) / 8.0));
        return int32_t(std::nearbyint(double(sum) / (u.width * u.height)));
    }
    // The factors are in 256ths. Each row is rounded and clamped to a sample before the column
    // pass weights it, and that order matters: one rounding at the end would give other values for
    // some inputs.
    const auto n = int32_t(q.size());
    int64_t column = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t row = WindowRow(y - n / 2 + i, n, in.height);
        int64_t sum = 0;
        for (int32_t t = 0; t < n; ++t)
            sum += int64_t(q[size_t(t)]) * in.At(MirrorColumn(x - n / 2 + t, in.width), row, c);
        column += int64_t(q[size_t(i)]) * std::clamp<int64_t>((sum + 128) / 256, 0, in.Maximum());
    }
    // Adding 128 before dividing rounds halves up. Division cuts towards zero for negative sums,
    // but the clamp turns those into 0 anyway.
    return int32_t(std::clamp<int64_t>((column + 128) / 256, 0, in.Maximum()));
}

Raster PlainCurveUsm(const Raster& in, const Usm& u, const std::vector<int32_t>& q) {
    Raster out = in;
    // A single channel is always corrected by itself, whatever component is asked for. With more
    // channels only component 3 does so; the other values measure one plane and share its
    // correction.
    const bool perChannel = in.channels == 1 || u.component == 3;
    const Raster plane = perChannel ? in : Plane(in, u.component);
    // The eight-neighbour mean needs all of these conditions at once. The shared-plane path below
    // passes false even for a 3 x 3 box, so there the centre sample counts in its own blur.
    const bool neighbours =
        u.type == kKroFilterUnsharpMask && in.bits == 8 && perChannel && u.width * u.height == 9;
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 0; x < in.width; ++x) {
            if (perChannel) {
                for (int32_t c = 0; c < in.channels; ++c) {
                    const int32_t p = in.At(x, y, c);
                    const int32_t b = PlainBlur(in, u, q, x, y, c, neighbours);
                    out.At(x, y, c) =
                        uint16_t(std::clamp(p + PlainDelta(u, in.bits, p, b), 0, in.Maximum()));
                }
                continue;
            }
            // The delta is already limited to what the plane's own sample can take, and is limited
            // again for each channel. A plane value of 250 that should rise by 10 passes on only 5
            // at 8 bits, even to a channel at 100.
            const int32_t delta =
                PlainDelta(u, in.bits, plane.At(x, y, 0), PlainBlur(plane, u, q, x, y, 0, false));
            for (int32_t c = 0; c < 3; ++c)
                out.At(x, y, c) = uint16_t(std::clamp(in.At(x, y, c) + delta, 0, in.Maximum()));
        }
    return out;
}

// Reads the factors from the engine's own record, so the filter must exist already. The comparison
// thus covers the use of the factors, not their derivation from the taps. Kind 3 gets an empty
// list, which the box branch of PlainBlur does not read.
std::vector<int32_t> FactorsOf(kroobject* filter, const Usm& u) {
    if (u.type == kKroFilterUnsharpMask) return {};
    std::vector<int32_t> q(256);
    ConvolutionFactors(*ConvolutionDataOf(&FilterRecordOf(filter)->convolution), q.data());
    q.resize(u.taps.size());
    return q;
}

// Runs from 40 % at entry 0 to 269.5 % at entry 255. As no two entries are equal, a strength
// looked up by the wrong value changes the result, which a constant curve would hide.
std::vector<float> RisingCurve() {
    std::vector<float> curve(256);
    for (int32_t i = 0; i < 256; ++i)
        curve[size_t(i)] = 40.0f + float(i) * 0.9f;
    return curve;
}

struct UsmCase {
    const char* name;
    Usm usm;
};

// Each case starts from an earlier one and changes a few settings, so an edit to box or kernel
// reaches the cases copied from it.
std::vector<UsmCase> Cases() {
    std::vector<UsmCase> cases;
    Usm box;
    cases.push_back({"box 5x5", box});
    Usm three = box;
    three.width = three.height = 3;
    three.curve = RisingCurve();
    cases.push_back({"box 3x3 rising curve", three});
    Usm thresholds = box;
    // The even width makes the box lopsided, so a window shifted by one column would show.
    thresholds.width = 4;
    thresholds.height = 3;
    thresholds.t1 = 0.1f;
    thresholds.t2 = 0.3f;
    thresholds.component = 4;
    cases.push_back({"box 4x3 thresholds weighted", thresholds});
    Usm coring = box;
    coring.t1 = 0.05f;
    // Above 1, so both depths take the coring rule. The threshold 0.05 gives lo 12 at 8 bits and
    // 3276 at 16.
    coring.t2 = 1.5f;
    coring.component = 1;
    cases.push_back({"box coring green", coring});
    Usm kernel;
    kernel.type = kKroFilterUnsharpMaskBlur;
    kernel.taps = {1, 4, 6, 4, 1};
    kernel.curve = RisingCurve();
    cases.push_back({"gaussian 5", kernel});
    Usm kernelComponent = kernel;
    kernelComponent.component = 4;
    kernelComponent.t1 = 0.02f;
    kernelComponent.t2 = 0.2f;
    cases.push_back({"gaussian 5 weighted", kernelComponent});
    Usm kernelRed = kernel;
    kernelRed.taps = {1, 2, 1};
    kernelRed.component = 0;
    cases.push_back({"gaussian 3 red", kernelRed});
    return cases;
}

TEST_F(UnsharpTest, KindsThreeAndElevenEqualThePlainBlurAndFormulas) {
    // The two depths take the two separate halves of PlainDelta, and the two channel counts
    // separate correction per channel from the shared plane. The match is exact, with no tolerance
    // for rounding.
    for (const UsmCase& c : Cases())
        for (const int32_t channels : {1, 3})
            for (const int32_t bits : {8, 16}) {
                test::Handle filter(kro_.get());
                ASSERT_EQ(MakeUsm(*kro_, &filter.object, c.usm), 0) << c.name;
                const Raster input =
                    test::RandomRaster(21, 13, channels, bits, 11u + uint32_t(bits));
                const std::string label = std::string(c.name) + " channels " +
                                          std::to_string(channels) + " bits " +
                                          std::to_string(bits);
                const Raster output =
                    test::RunFilterInBlocks(*kro_, &filter.object, input, {}, label);
                EXPECT_TRUE(output == PlainCurveUsm(input, c.usm, FactorsOf(&filter.object, c.usm)))
                    << label;
            }
}

TEST_F(FilterStreaming, CurveUnsharpMasks) {
    for (const UsmCase& c : Cases()) {
        // One filter object serves all six images of a case, so nothing kept from one channel
        // count or depth may show in the next run.
        test::Handle filter(kro_.get());
        ASSERT_EQ(MakeUsm(*kro_, &filter.object, c.usm), 0) << c.name;
        for (const int32_t channels : {1, 3})
            for (const int32_t bits : {8, 12, 16}) {
                const std::string label = std::string(c.name) + " channels " +
                                          std::to_string(channels) + " bits " +
                                          std::to_string(bits);
                test::ExpectStreamingEquivalent(
                    *kro_, &filter.object, test::RandomRaster(19, 17, channels, bits, 2), label);
                // On flat ground the blur equals the sample, the difference is 0 and no threshold
                // or curve can move it. A changed sample would point to a wrong row or column at
                // an edge or block border.
                const Raster flat = test::ConstantRaster(17, 9, channels, bits, 99);
                EXPECT_TRUE(
                    test::RunFilterInBlocks(*kro_, &filter.object, flat, {2, true}, label) == flat)
                    << label;
            }
    }
}

// A 100 % curve: 10 above the blur rises by 10; thresholds 0.1 and 0.3 leave differences
// below 25 alone, correct 76 and more fully and those between in proportion.
TEST(SharpenTable, DifferencesAndThresholds) {
    std::vector<float> curve(256, 100.0f);
    std::vector<uint8_t> table(65536);
    // The table is indexed by blurred value x 256 + sample, so entry 100 * 256 + 110 is a sample
    // of 110 over a blur of 100.
    BuildSharpenTable8(curve.data(), 0.0f, 0.0f, false, table.data());
    EXPECT_EQ(table[100 * 256 + 110], 120);
    EXPECT_EQ(table[100 * 256 + 90], 80);
    EXPECT_EQ(table[77 * 256 + 77], 77);
    // The thresholds become 25 and 76. A difference of 24 stays below the first, while 76 meets
    // the second and is added whole: 176 + 76 = 252.
    BuildSharpenTable8(curve.data(), 0.1f, 0.3f, false, table.data());
    EXPECT_EQ(table[100 * 256 + 124], 124);
    EXPECT_EQ(table[100 * 256 + 176], 252);
    // Each step is v x gain / 128 to the nearest level, not twice a floored half step.
    EXPECT_EQ(table[100 * 256 + 150], 150 + (25 * 50 / 51 * 128 + 64) / 128);
    // Coring: the correction is reduced by lo.
    BuildSharpenTable8(curve.data(), 0.1f, 1.5f, false, table.data());
    // The difference 40 less lo 25 leaves 15; the difference 10 in the next line is below lo and
    // is dropped.
    EXPECT_EQ(table[100 * 256 + 140], 155);
    EXPECT_EQ(table[100 * 256 + 110], 110);
    // Subtractive data takes the curve from the other end.
    std::vector<float> ramp(256);
    for (int32_t i = 0; i < 256; ++i)
        ramp[size_t(i)] = float(i);
    BuildSharpenTable8(ramp.data(), 0.0f, 0.0f, true, table.data());
    // Sample 20 reads entry 255 - 20 = 235, whose gain is 300 in 128ths, so the difference 10
    // gives 23 and the result 43. Read from the near end, entry 20 would add only 2.
    EXPECT_EQ(table[10 * 256 + 20], 20 + (10 * (235 * 256 / 200) + 64) / 128);
    // An odd difference moves by its own size: 101 against 100 rises to 102 (twice a floored
    // half step left it at 101, while 99 fell to 98).
    BuildSharpenTable8(curve.data(), 0.0f, 0.0f, false, table.data());
    EXPECT_EQ(table[100 * 256 + 101], 102);
    EXPECT_EQ(table[100 * 256 + 99], 98);
}

// At 16 bits the thresholds stay 32-bit: t2 above 1 reaches coring.
TEST(SharpenTable, DeepTablesCoreAndClampTheGain) {
    std::vector<float> curve(256, 100.0f);
    std::vector<uint8_t> gain(65536);
    std::vector<uint16_t> amount(65536);
    // The gain table is indexed by the sample and the amount table by the absolute difference. The
    // threshold 0.01 is 655 on the scale of 65535.
    BuildSharpenTables16(curve.data(), 0.01f, 1.5f, 16, false, gain.data(), amount.data());
    EXPECT_EQ(gain[1000], 16);
    EXPECT_EQ(amount[1000], 1000 - 655);
    EXPECT_EQ(amount[100], 0);
    // A threshold of exactly 1.0 is not coring. The product 65534 x 65535 is 4294770690, about
    // twice what a signed 32-bit integer holds, so the ramp needs wider arithmetic.
    BuildSharpenTables16(curve.data(), 0.0f, 1.0f, 16, false, gain.data(), amount.data());
    EXPECT_EQ(amount[65534], 65534); // i x hi past 32 bits
    std::vector<float> steep(256, 5000.0f);
    // 5000 % would be a gain of 800 in 16ths, and must stop at 255 instead of wrapping round in
    // its byte.
    BuildSharpenTables16(steep.data(), 0.0f, 0.0f, 12, false, gain.data(), amount.data());
    EXPECT_EQ(gain[100], 255);
}

TEST(StrengthCurve, FillsInterpolatesAndEnds) {
    float table[256];
    // Without points the whole table takes the strength itself, and the null pointer is allowed.
    FillCurveTable256(0, nullptr, table, 150.0f);
    EXPECT_TRUE(std::all_of(table, table + 256, [](float v) { return v == 150.0f; }));
    const float flat[4] = {0.0f, 1.0f, 1.0f, 1.0f};
    FillCurveTable256(2, flat, table, 100.0f);
    EXPECT_TRUE(std::all_of(table, table + 256, [](float v) { return v == 100.0f; }));
    // Points are pairs of position and level, both from 0 to 1. Position 0.5 falls on entry 127,
    // so the rise spans 127 steps and the fall to half strength spans 128.
    const float rise[6] = {0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.5f};
    FillCurveTable256(3, rise, table, 200.0f);
    EXPECT_EQ(table[0], 0.0f);
    EXPECT_FLOAT_EQ(table[100], 100.0f * 200.0f / 127.0f);
    EXPECT_EQ(table[127], 200.0f);
    EXPECT_FLOAT_EQ(table[200], 200.0f + float(200 - 127) * (-100.0f / 128.0f));
    EXPECT_EQ(table[255], 100.0f);
}

// On RGB, a component's correction goes to the three channels alike.
TEST_F(UnsharpTest, ComponentCorrectionIsTheSameOnEveryChannel) {
    Usm u;
    u.component = 4;
    test::Handle filter(kro_.get());
    ASSERT_EQ(MakeUsm(*kro_, &filter.object, u), 0);
    Raster input = test::RandomRaster(15, 11, 3, 8, 4);
    // Moves the samples into 60 to 187, which leaves room on both sides so that few pixels end up
    // clamped.
    for (uint16_t& s : input.samples)
        s = uint16_t(60 + s / 2);
    const Raster output = test::RunFilterInBlocks(*kro_, &filter.object, input, {3}, "weighted");
    int32_t changed = 0;
    for (int32_t y = 0; y < input.height; ++y)
        for (int32_t x = 0; x < input.width; ++x) {
            const int32_t d = output.At(x, y, 0) - input.At(x, y, 0);
            bool unclamped = true;
            // A channel that ends at 0 or 255 may have lost part of its correction, so such pixels
            // are left out of the comparison.
            for (int32_t c = 0; c < 3; ++c)
                unclamped = unclamped && output.At(x, y, c) > 0 && output.At(x, y, c) < 255;
            if (!unclamped) continue;
            EXPECT_EQ(output.At(x, y, 1) - input.At(x, y, 1), d);
            EXPECT_EQ(output.At(x, y, 2) - input.At(x, y, 2), d);
            changed += d != 0;
        }
    // Without this the test would also pass on a filter that changes nothing.
    EXPECT_GT(changed, 20);
}

// A 3 x 3 box on one 8-bit channel blurs with the eight neighbours: a lone pixel 80 above a
// flat ground of 100 rises by the full 80.
TEST_F(UnsharpTest, ThreeByThreeUsesTheEightNeighbours) {
    Usm u;
    u.width = u.height = 3;
    test::Handle filter(kro_.get());
    ASSERT_EQ(MakeUsm(*kro_, &filter.object, u), 0);
    Raster input = test::ConstantRaster(9, 9, 1, 8, 100);
    // The neighbours' mean is 100, so the difference of 50 is added whole and gives 200. Counting
    // the centre as well would make the blur 106 and the result only 194.
    input.At(4, 4, 0) = 150;
    const Raster output = test::RunFilterInBlocks(*kro_, &filter.object, input, {}, "lone");
    EXPECT_EQ(output.At(4, 4, 0), 200);
    // By the plain rules this pixel's neighbours add up to 850, and 850 / 8 = 106.25 rounds to
    // 106, which is 6 above the sample.
    EXPECT_EQ(output.At(3, 4, 0), 100 - 6); // its blur 105: 2 x floor(-5 x 128 / 256) = -6
}

TEST_F(UnsharpTest, RefusedCurvesAndKernels) {
    ImageBufferDescriptor d = test::DescribeLines(test::MakeRaster(16, 16, 1, 8), 16, nullptr);
    // A curve Table shorter than 256 entries.
    test::Handle shortCurve(kro_.get()), filter(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &shortCurve.object, 0x502081, 1, 0x503081, 1,
                             0x504081, 16),
              0);
    ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &filter.object, kFilterTypeKey,
                             kKroFilterUnsharpMask, kFilterWidthKey, 3, kFilterHeightKey, 3,
                             kFilterCurveKey, &shortCurve.object),
              0);
    // Creation accepts the short curve; the refusal comes only when the filter is prepared.
    // Releasing then returns 1, against 0 after a successful prepare as at the end of this test.
    EXPECT_EQ(PrepareFilter(&filter.object, &d), -1);
    EXPECT_EQ(ReleaseFilter(&filter.object), 1);
    // Kind 11 with a two-row kernel.
    Usm u;
    u.type = kKroFilterUnsharpMaskBlur;
    u.taps = {1, 2, 1};
    test::Handle good(kro_.get());
    // The three-tap kernel is accepted: the same image descriptor that was refused with the short
    // curve now prepares and releases with 0.
    ASSERT_EQ(MakeUsm(*kro_, &good.object, u), 0);
    EXPECT_EQ(PrepareFilter(&good.object, &d), 0);
    EXPECT_EQ(ReleaseFilter(&good.object), 0);
}

} // namespace
} // namespace kro
