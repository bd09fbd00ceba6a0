// LUT sets through the interface: creating, rendering for depth pairs with the kind fallbacks
// and partial re-rendering, composing, reading back and converting a Table, saving and loading.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kro311/core/storage/color_info_block.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/transform/curves/curve_kinds.h"
#include "kro311/transform/evaluator.h"
#include "tests/host/lut_set_data.h"
#include "tests/transform/luts/lut_set_fixture.h"

namespace kro::test {
namespace {

// In these tests curve 0 is the master and rendered tables count from the first channel, so
// Entry(set, t, i) reads the table of channel t + 1. A set with a master alone still renders one
// table, number 0, from the master itself.
class LutSetRender : public LutSetTest {};

// Full scale maps to full scale at each pair of depths, so the 8 to 16 step is 65535 / 255 = 257
// per level: entry 1 holds 257 and entry 255 holds 65535, not the 65280 that a plain shift by 8
// bits would give.
TEST_F(LutSetRender, IdentityGivesEveryLevelAtEachDepthPair) {
    Handle set(kro_.get());
    ASSERT_EQ(MakeSet(set, {Identity(), Identity()}), 0) << LastError();
    ASSERT_TRUE(Render(set, 8, 8));
    for (int32_t i = 0; i < 256; ++i)
        ASSERT_EQ(Entry(set, 0, i), i);
    ASSERT_TRUE(Render(set, 8, 16));
    EXPECT_EQ(Entry(set, 0, 0), 0);
    EXPECT_EQ(Entry(set, 0, 1), 257);
    EXPECT_EQ(Entry(set, 0, 255), 65535);
    ASSERT_TRUE(Render(set, 16, 8));
    EXPECT_EQ(Lut(set).rendering->bytes.size(), 65536u); // one table of one-byte entries
    EXPECT_EQ(Entry(set, 0, 65535), 255);
    uint32_t bits[2] = {};
    // The transform attributes report the depths of the latest render, so after the 16 to 8 pass
    // they read 16 and 8 and no longer the earlier pairs.
    ASSERT_EQ(kro311::GetAttributes(*kro_, &set.object, kTransformInputBitsKey, &bits[0],
                                    kTransformOutputBitsKey, &bits[1]),
              0);
    EXPECT_EQ(bits[0], 16u);
    EXPECT_EQ(bits[1], 8u);
}

TEST_F(LutSetRender, DepthsOutsideEightToSixteenRenderNothing) {
    Handle set(kro_.get());
    ASSERT_EQ(MakeSet(set, {Gamma(2.2f)}), 0) << LastError();
    ASSERT_TRUE(Render(set, 8, 8));
    // This is a copy, not a reference, because the later comparison has to notice a refused render
    // that writes into the existing table.
    const std::vector<uint8_t> before = Lut(set).rendering->bytes;
    // Each pair puts one depth a single step outside the range and keeps the other at 8. A refusal
    // returns false without raising a library error, since Render also expects RunEntry to answer
    // 0, and the earlier tables and depths stay usable.
    for (const auto& [in, out] : {std::pair{7, 8}, {17, 8}, {8, 7}, {8, 17}}) {
        EXPECT_FALSE(Render(set, in, out));
        EXPECT_EQ(Lut(set).renderedInputBits, 8);
        EXPECT_EQ(Lut(set).renderedOutputBits, 8);
        EXPECT_EQ(Lut(set).rendering->bytes, before);
    }
}

TEST_F(LutSetRender, MasterFollowsEachChannelCurve) {
    // Channel curve: invert; master: a gamma. Table c - 1 = master(curve_c(x)).
    Handle set(kro_.get());
    // The curve order matters. Table 0 is master(invert(x)): for i = 15 the channel gives 240 and
    // the master 255 * sqrt(240 / 255) = 247.39, stored as 247. Applying the master first would
    // give 255 - 61.85, about 193.
    ASSERT_EQ(MakeSet(set, {Gamma(2.0f), Nodes(2, {0, 255}, {255, 0}), Identity()}), 0);
    ASSERT_TRUE(Render(set, 8, 8));
    for (int32_t i = 0; i < 256; i += 15) {
        const double inverted = 255.0 - i;
        const auto master = [](double v) { return 255 * std::pow(v / 255, 0.5); };
        // Rendered levels are rounded by adding 0.499 and truncating, so an exact half goes down.
        // Table 1 at i = 15 shows the usual case: 61.85 + 0.499 = 62.35 is stored as 62.
        EXPECT_EQ(Entry(set, 0, i), int32_t(master(inverted) + 0.499)) << i;
        EXPECT_EQ(Entry(set, 1, i), int32_t(master(i) + 0.499)) << i;
    }
}

TEST_F(LutSetRender, OnlyFlaggedChannelsRenderAgain) {
    Handle set(kro_.get());
    // A kind-2 line draws the same curve as Identity() but has real nodes, which the test needs:
    // response[c][1] is the level at x = 255 and can be edited in place.
    const CurveSpec line = Nodes(2, {0, 255}, {0, 255});
    ASSERT_EQ(MakeSet(set, {Identity(), line, line, line}), 0) << LastError();
    ASSERT_TRUE(Render(set, 8, 8));
    LutSet& lut = Lut(set);
    // New nodes for channels 1 and 2, but only channel 2 is flagged.
    lut.response[1][1] = 128;
    lut.response[2][1] = 64;
    // Flags are indexed like the curves, with the master at 0, so changed_[2] belongs to table 1.
    // Writing nodes through the response addresses does not mark anything by itself; the caller
    // has to set the flag.
    changed_[2] = 1;
    ASSERT_TRUE(Render(set, 8, 8));
    EXPECT_EQ(Entry(set, 0, 255), 255); // channel 1's table kept
    EXPECT_EQ(Entry(set, 1, 255), 64);
    EXPECT_EQ(Entry(set, 2, 255), 255);
    // Rendering clears the flag it has served, so an edit made later needs the flag set again.
    EXPECT_EQ(changed_[2], 0);
    // The master's flag renders every table.
    changed_[0] = 1;
    // Channel 1's edit was never flagged, yet its 128 appears now: each table has the master
    // folded in, so a master change rebuilds them all from the current nodes.
    ASSERT_TRUE(Render(set, 8, 8));
    EXPECT_EQ(Entry(set, 0, 255), 128);
    EXPECT_EQ(Entry(set, 1, 255), 64);
    EXPECT_EQ(Entry(set, 2, 255), 255);
}

TEST_F(LutSetRender, NewDepthsRenderEverything) {
    Handle set(kro_.get());
    const CurveSpec line = Nodes(2, {0, 255}, {0, 255});
    ASSERT_EQ(MakeSet(set, {Identity(), line, line}), 0);
    ASSERT_TRUE(Render(set, 8, 8));
    Lut(set).response[1][1] = 100; // not flagged
    ASSERT_TRUE(Render(set, 10, 8));
    // Entry 1023 is the last of the 1024 inputs at 10 bits and stands for x = 255, where the
    // edited node says 100. Tables of the old depth cannot be kept, so a change of depth reads the
    // nodes again whatever the flags say.
    EXPECT_EQ(Entry(set, 0, 1023), 100);
}

// Each short or odd curve renders like the simpler curve it falls back to, through a channel
// and through the master alone.
TEST_F(LutSetRender, ShortCurvesFallBack) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        CurveSpec curve;
        CurveSpec same;
    };
    // In each pair the first curve must render exactly as the second. The gamma and encoding
    // curves keep their parameter in the second x node, so with a single node there is none to
    // read and they become the identity. In the NaN row the bad middle node borders both segments,
    // which is why the whole curve is expected to be 0.
    const Case cases[] = {
        {"spline of two nodes", Nodes(3, {10, 200}, {30, 220}), Nodes(2, {10, 200}, {30, 220})},
        {"Bezier of two nodes", Nodes(7, {10, 200}, {30, 220}), Nodes(2, {10, 200}, {30, 220})},
        {"spline of one node", Nodes(3, {10}, {30}), Identity()},
        {"linear of one node", Nodes(2, {10}, {30}), Identity()},
        {"gamma of one node", Nodes(6, {0}, {0}), Identity()},
        {"encoding of one node", Nodes(8, {0}, {0}), Identity()},
        {"B-spline of one node", Nodes(4, {10}, {30}), Identity()},
        {"Hermite of one node", Nodes(5, {10}, {30}), Identity()},
        {"kind 0", Nodes(0, {0, 128, 255}, {0, 200, 255}), Nodes(2, {0, 128, 255}, {0, 200, 255})},
        {"kind 9", Nodes(9, {0, 128, 255}, {0, 200, 255}), Nodes(2, {0, 128, 255}, {0, 200, 255})},
        // A level that is no number renders as 0 wherever it enters the interpolation.
        {"NaN level", Nodes(2, {0, 128, 255}, {0, nan, 255}), Nodes(2, {0, 255}, {0, 0})},
    };
    for (const Case& c : cases) {
        for (const bool asMaster : {true, false}) {
            Handle a(kro_.get());
            Handle b(kro_.get());
            // The curve is tried alone as the master, then as two channels under an identity
            // master, because a lone master and a channel may take different routes to their
            // tables.
            const auto set = [&](const CurveSpec& s) {
                return asMaster ? std::vector<CurveSpec>{s}
                                : std::vector<CurveSpec>{Identity(), s, s};
            };
            ASSERT_EQ(MakeSet(a, set(c.curve)), 0) << c.name << LastError();
            ASSERT_EQ(MakeSet(b, set(c.same)), 0) << c.name;
            ASSERT_TRUE(Render(a, 10, 12)) << c.name;
            ASSERT_TRUE(Render(b, 10, 12)) << c.name;
            // An output of 12 bits is stored in words, and comparing the whole vectors covers both
            // channel tables at once. The match has to be exact, since a fallback is meant to be
            // the simpler curve and not an approximation of it.
            EXPECT_EQ(Lut(a).rendering->words, Lut(b).rendering->words)
                << c.name << (asMaster ? " (master)" : " (channel)");
        }
    }
}

// Smooth kinds through nodes on the diagonal stay on it, in both Bezier forms (index form for
// channels and a lone master, table form for the master of a multi-channel set).
TEST_F(LutSetRender, EveryKindThroughDiagonalNodesStaysNearTheIdentity) {
    const std::vector<float> diagonal = {0, 64, 128, 192, 255};
    for (uint32_t kind = 2; kind <= 7; ++kind) {
        // Kind 6 is left out because its nodes are not points on a curve: the second x holds the
        // reciprocal exponent, as Gamma() builds it. The loop ends at 7 for the same reason, as
        // kind 8 also takes its exponent there.
        if (kind == 6) continue;
        const CurveSpec curve = Nodes(kind, diagonal, diagonal);
        // Table 0 shows the tested curve in all three sets: as a lone master, as a channel under
        // an identity master, and as a master over a straight channel that passes its input on
        // unchanged.
        const std::vector<std::vector<CurveSpec>> sets = {
            {curve}, {Identity(), curve}, {curve, Nodes(2, {0, 255}, {0, 255})}};
        for (const auto& curves : sets) {
            Handle set(kro_.get());
            ASSERT_EQ(MakeSet(set, curves), 0) << kind;
            ASSERT_TRUE(Render(set, 8, 8));
            for (int32_t i = 0; i < 256; ++i)
                ASSERT_NEAR(Entry(set, 0, i), i, 1)
                    << "kind " << kind << " entry " << i << " channels " << curves.size();
        }
    }
}

TEST_F(LutSetRender, GammaAndEncodingKindsFollowTheirFormulas) {
    Handle set(kro_.get());
    // Both parametric kinds read their parameter from x[1], here 2.2 and 2.4, and their y values
    // are placeholders. For i = 5 the gamma gives 255 * (5 / 255)^(1 / 2.2) = 42.69, stored as 43.
    ASSERT_EQ(MakeSet(set, {Identity(), Gamma(2.2f), Nodes(8, {0, 2.4f}, {0, 0})}), 0);
    ASSERT_TRUE(Render(set, 8, 8));
    for (int32_t i = 0; i < 256; i += 5)
        EXPECT_EQ(Entry(set, 0, i), int32_t(255 * std::pow(i / 255.0, 1 / 2.2) + 0.499)) << i;
    // The encoding curve against the published sRGB encoding with exponent 2.4.
    for (int32_t i = 0; i < 256; ++i) {
        const double v = i / 255.0;
        // At 8 bits only entry 0 lies on the linear part, since 0.0031308 * 255 is about 0.8. From
        // entry 1 on, the power branch applies.
        const double srgb = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        EXPECT_NEAR(Entry(set, 1, i), 255 * srgb, 1.0) << i;
    }
}

TEST_F(LutSetRender, AmplitudeTablesFollowTheStrength) {
    Handle set(kro_.get());
    ASSERT_EQ(MakeSet(set, {Identity(), Identity()}), 0);
    // Creating a set allocates no rendering, so code that reads Lut(set).rendering has to render
    // first.
    EXPECT_TRUE(Lut(set).rendering == nullptr);
    ASSERT_TRUE(Render(set, 8, 8, 3000));
    EXPECT_TRUE(Lut(set).rendering->amplitudes.empty()); // strength 0: none
    EXPECT_EQ(Lut(set).rendering->noise.capacity, 0);
    ASSERT_EQ(kro311::SetAttributes(*kro_, &set.object, kLutDitherStrengthKey, 100), 0);
    // Neither depths nor flags differ from the previous render here. The new strength alone must
    // be enough to build the amplitudes and the noise, which were skipped while the strength was
    // 0.
    ASSERT_TRUE(Render(set, 8, 8, 3000));
    ASSERT_EQ(Lut(set).rendering->amplitudes.size(), size_t(kDitherSlopeEntries));
    EXPECT_EQ(Lut(set).slopeStrength, 100);
    EXPECT_EQ(Lut(set).rendering->noise.capacity, 3000);
    // The identity climbs one level per step: slope measure 16, v = 256, amplitude 3.
    EXPECT_EQ(Lut(set).rendering->amplitudes[0], 3);
    // The strength scales v in proportion: 400 instead of 100 turns 256 into 1024, and the
    // amplitude, 3 * v / 256, goes from 3 to 12. This also proves that a stale amplitude table is
    // not reused.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &set.object, kLutDitherStrengthKey, 400), 0);
    ASSERT_TRUE(Render(set, 8, 8, 10));
    EXPECT_EQ(Lut(set).slopeStrength, 400);
    EXPECT_EQ(Lut(set).rendering->amplitudes[0], 12);
}

class LutSetCreate : public LutSetTest {};

TEST_F(LutSetCreate, ChannelTablesFollowTheConventions) {
    Handle set(kro_.get());
    // The color space is recorded as given and not checked against the number of channels: CMYK is
    // accepted here with a master and a single channel.
    ASSERT_EQ(MakeSet(set, {Identity(), Nodes(3, {0, 100, 255}, {0, 50, 255})}, color_space::kCMYK),
              0);
    LutSet& lut = Lut(set);
    EXPECT_EQ(lut.highest, 1);
    EXPECT_EQ(lut.kinds[0], 1u);
    EXPECT_EQ(lut.kinds[1], 3u);
    const ColorInfo* master = InfoOfPart(&lut.channels[0]);
    const ColorInfo* red = InfoOfPart(&lut.channels[1]);
    ASSERT_TRUE(master && red);
    EXPECT_EQ(master->generalCodes[0], 5u);
    EXPECT_EQ(red->generalCodes[0], 1u);
    EXPECT_EQ(red->generalCodes[1], 3u);
    EXPECT_EQ(red->infoCode, 35u);
    EXPECT_EQ(red->stimulusCodes[4], color_space::kCMYK);
    EXPECT_EQ(red->responseCodes[0], 0xc00081u);
    EXPECT_STREQ(red->creator, "KRO");
    EXPECT_STREQ(red->info, "test");
    EXPECT_STREQ(red->comment, "curves");
    EXPECT_EQ(TableDataOf(&lut.channels[1])->arraylength, 3);
    EXPECT_EQ(LutSetColorSpace(lut), color_space::kCMYK);
    // The caller receives the set's own arrays, not copies. Flags and nodes written through these
    // addresses are what the next render reads, so they must not be used once the set is gone.
    EXPECT_EQ(changed_, lut.changed);
    EXPECT_EQ(reserved_, lut.reserved);
    EXPECT_EQ(lut.rendered, 0u);
}

// The count passed to CreateLutSet leaves out the master, so it is also the highest channel index.
// A refused call must leave the handle untouched, which the marker 77 in flags and the type id of
// 0 show.
TEST_F(LutSetCreate, ChannelCountsOutsideTheRecordAreRefused) {
    for (const int32_t n : {-1, 5, 8, 9}) {
        Handle set(kro_.get());
        set.object.flags = 77; // a handle left as it was
        // Ten entries cover the largest n tried: with n = 9 there would be ten curves, the master
        // included, so the arrays themselves are never too short.
        const uint32_t kinds[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        const int32_t counts[10] = {};
        EXPECT_EQ(kro_->CreateLutSet(&set.object, color_space::kRGB, n, kinds, counts, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr),
                  1)
            << n;
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        EXPECT_EQ(set.object.flags, 77);
        EXPECT_EQ(set.object.typeId, 0u);
    }
    Handle set(kro_.get());
    const int32_t counts[1] = {2};
    // Here n = 0 is a valid count, a master alone, and what the call lacks is the array of kinds.
    EXPECT_EQ(kro_->CreateLutSet(&set.object, color_space::kRGB, 0, nullptr, counts, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr),
              1);
}

TEST_F(LutSetCreate, DataAnswersKindsLengthsAndAddresses) {
    Handle set(kro_.get());
    ASSERT_EQ(MakeSet(set, {Identity(), Nodes(2, {0, 255}, {0, 255}),
                            Nodes(3, {0, 9, 99, 255}, {0, 9, 99, 255})}),
              0);
    LutSetData data;
    ASSERT_EQ(data.Read(*kro_, &set.object), 0);
    LutSet& lut = Lut(set);
    EXPECT_EQ(data.first, 2);
    EXPECT_EQ(data.highest, 2);
    EXPECT_EQ(data.kinds[1], 2u);
    EXPECT_EQ(data.kinds[2], 3u);
    // The values come in threes for each curve c: its length at 3c, then the addresses of its
    // stimulus and response nodes. A curve of kind 1 has no nodes, while channel 1 starts at
    // values[3] and channel 2 at values[6].
    EXPECT_EQ(data.values[0], 0); // kind 1: zeros
    EXPECT_EQ(data.values[3], 2);
    EXPECT_EQ(data.values[4], reinterpret_cast<intptr_t>(lut.stimulus[1]));
    EXPECT_EQ(data.values[5], reinterpret_cast<intptr_t>(lut.response[1]));
    EXPECT_EQ(data.values[6], 4);
    EXPECT_EQ(data.reserved, lut.reserved);
    EXPECT_EQ(data.stimulus, lut.stimulus);
    EXPECT_EQ(data.response, lut.response);
    EXPECT_EQ(data.changed, lut.changed);
    // An adjustment is a transform too, so the type id alone does not make an object a LUT set;
    // the flavor has to match as well.
    Handle other(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTransformTypeId, &other.object, kTransformFlavorKey,
                             int32_t{kFlavorAdjustment}),
              0);
    EXPECT_EQ(kro_->GetLutSetData(&other.object, &data.first, &data.highest, data.kinds,
                                  data.values, nullptr, nullptr, nullptr, nullptr),
              1);
}

TEST_F(LutSetCreate, TableBecomesSplineChannelsUpToItsFirstFallingNode) {
    Handle table(kro_.get());
    float* stimulus[4] = {};
    float* response[4] = {};
    ASSERT_EQ(kro_->CreateTable(&table.object, 5, 2, 1, stimulus, response), 0);
    const float s0[5] = {0, 60, 120, 200, 255};
    // Curve nodes must ascend, so the conversion keeps 0 and 100 and stops at the 90. The later
    // 200 and 255 are dropped as well, although they rise again, and channel 1 ends up with 2
    // nodes while channel 0 keeps all 5.
    const float s1[5] = {0, 100, 90, 200, 255}; // falls after node 1
    for (int i = 0; i < 5; ++i) {
        stimulus[0][i] = s0[i];
        response[0][i] = 255 - s0[i];
        stimulus[1][i] = s1[i];
        response[1][i] = s1[i] / 2;
    }
    ASSERT_EQ(kro311::SetAttributes(*kro_, &table.object, kCommentKey, "from a table"), 0);
    Handle set(kro_.get());
    ASSERT_EQ(kro_->ConvertTableToLutSet(&table.object, &set.object), 0) << LastError();
    LutSet& lut = Lut(set);
    EXPECT_EQ(lut.highest, 1);
    // Table channel 0 becomes the master and the others keep their index, so two table channels
    // give a highest index of 1.
    EXPECT_EQ(lut.kinds[0], 3u);
    EXPECT_EQ(lut.kinds[1], 3u);
    EXPECT_EQ(TableDataOf(&lut.channels[0])->arraylength, 5);
    EXPECT_EQ(TableDataOf(&lut.channels[1])->arraylength, 2);
    EXPECT_EQ(lut.response[0][4], 0.0f);
    EXPECT_EQ(lut.stimulus[1][1], 100.0f);
    EXPECT_EQ(LutSetColorSpace(lut), color_space::kRGB);
    EXPECT_STREQ(InfoOfPart(&lut.channels[0])->comment, "from a table");
    // One channel gives a Gray master alone; no stimulus arrays is refused.
    Handle gray(kro_.get());
    // This call overwrites stimulus and response with the new table's addresses, so the first
    // table can no longer be filled through them.
    ASSERT_EQ(kro_->CreateTable(&gray.object, 3, 1, 1, stimulus, response), 0);
    for (int i = 0; i < 3; ++i)
        stimulus[0][i] = response[0][i] = float(i * 100);
    Handle graySet(kro_.get());
    ASSERT_EQ(kro_->ConvertTableToLutSet(&gray.object, &graySet.object), 0);
    EXPECT_EQ(Lut(graySet).highest, 0);
    EXPECT_EQ(LutSetColorSpace(Lut(graySet)), color_space::kGray);
    Handle bare(kro_.get());
    ASSERT_EQ(kro_->CreateTable(&bare.object, 3, 1, 0, stimulus, response), 0);
    Handle none(kro_.get());
    EXPECT_EQ(kro_->ConvertTableToLutSet(&bare.object, &none.object), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

class LutSetCompose : public LutSetTest {
  protected:
    int32_t Compose(Handle& a, Handle& b, Handle& out) {
        return kro_->ComposeLutSets(&a.object, &b.object, &out.object);
    }
};

TEST_F(LutSetCompose, GammaThenItsInverseIsTheIdentity) {
    Handle a(kro_.get());
    Handle b(kro_.get());
    Handle out(kro_.get());
    ASSERT_EQ(MakeSet(a, {Identity(), Gamma(2.2f), Gamma(2.2f), Gamma(2.2f)}), 0);
    // Gamma() takes the reciprocal of the exponent: the first set raises to 1 / 2.2 and this one
    // to 2.2, so the exponents cancel. Swapping the two values would still give the identity.
    ASSERT_EQ(MakeSet(b, {Identity(), Gamma(1 / 2.2f), Gamma(1 / 2.2f), Gamma(1 / 2.2f)}), 0);
    ASSERT_EQ(Compose(a, b, out), 0) << LastError();
    LutSet& lut = Lut(out);
    EXPECT_EQ(lut.highest, 3);
    // The composed set has the masters folded into its channels, leaving an identity master. The
    // channels are sampled as straight segments with node 255 at x = 255, so results are close to
    // the exact curves but not equal, hence the tolerance of 1.
    EXPECT_EQ(lut.kinds[0], 1u);
    EXPECT_EQ(lut.kinds[1], 2u);
    EXPECT_STREQ(InfoOfPart(&lut.channels[1])->info, "Composed lut");
    EXPECT_EQ(lut.stimulus[1][255], 255.0f);
    ASSERT_TRUE(Render(out, 8, 8));
    for (int32_t t = 0; t < 3; ++t)
        for (int32_t i = 0; i < 256; ++i)
            ASSERT_NEAR(Entry(out, t, i), i, 1) << t << " " << i;
}

TEST_F(LutSetCompose, ChannelsMapThroughBothSetsAndTheirMasters) {
    // A: n = 1 (its only table serves all channels); B: n = 3 inverting channel 3.
    Handle a(kro_.get());
    Handle b(kro_.get());
    Handle out(kro_.get());
    ASSERT_EQ(MakeSet(a, {Gamma(2.0f), Nodes(2, {0, 255}, {0, 128})}), 0);
    const CurveSpec line = Nodes(2, {0, 255}, {0, 255});
    ASSERT_EQ(MakeSet(b, {Identity(), line, line, Nodes(2, {0, 255}, {255, 0})}), 0);
    ASSERT_EQ(Compose(a, b, out), 0) << LastError();
    ASSERT_TRUE(Render(out, 8, 8));
    for (int32_t i = 0; i < 256; i += 17) {
        // The path is A's channel, A's master, then B's channel and master. At i = 255 the channel
        // gives about 127.5 and the master 255 * sqrt(0.5) = 180.3, so tables 0 and 1 hold about
        // 180 and the inverted table 2 about 75.
        const double viaA = 255 * std::sqrt((i / 2.0) / 255); // A's channel then A's master
        EXPECT_NEAR(Entry(out, 0, i), viaA, 1.5) << i;
        EXPECT_NEAR(Entry(out, 1, i), viaA, 1.5) << i;
        EXPECT_NEAR(Entry(out, 2, i), 255 - viaA, 1.5) << i;
    }
}

TEST_F(LutSetCompose, MastersAloneComposeIntoTheMaster) {
    Handle a(kro_.get());
    Handle b(kro_.get());
    Handle out(kro_.get());
    ASSERT_EQ(MakeSet(a, {Gamma(2.2f)}), 0);
    ASSERT_EQ(MakeSet(b, {Gamma(2.0f)}), 0);
    ASSERT_EQ(Compose(a, b, out), 0) << LastError();
    EXPECT_EQ(Lut(out).highest, 0);
    ASSERT_TRUE(Render(out, 8, 8));
    for (int32_t i = 0; i < 256; i += 5) {
        // Exponents multiply when curves are chained: 1 / 2.2 times 1 / 2.0 is 1 / 4.4. The result
        // climbs very steeply from 0, to about 104 at input 5, so the points below 16 get a wider
        // tolerance.
        const double expected = 255 * std::pow(i / 255.0, 1 / 4.4);
        EXPECT_NEAR(Entry(out, 0, i), expected, i < 16 ? 6 : 1.5) << i;
    }
}

TEST_F(LutSetCompose, SetsAreComposedWithThemselves) {
    Handle a(kro_.get());
    Handle out(kro_.get());
    ASSERT_EQ(MakeSet(a, {Identity(), Gamma(2.0f)}), 0);
    // The same handle serves as both inputs, so composing must only read its sources. Two square
    // roots make a fourth root: input 128 gives 255 * (128 / 255)^0.25, about 214.6.
    ASSERT_EQ(Compose(a, a, out), 0);
    ASSERT_TRUE(Render(out, 8, 8));
    EXPECT_NEAR(Entry(out, 0, 128), 255 * std::pow(128 / 255.0, 0.25), 1.5);
}

TEST_F(LutSetCompose, OtherObjectsAreRefused) {
    Handle a(kro_.get());
    Handle table(kro_.get());
    Handle out(kro_.get());
    ASSERT_EQ(MakeSet(a, {Identity()}), 0);
    ASSERT_EQ(kro_->CreateTable(&table.object, 2, 1, 1, nullptr, nullptr), 0);
    EXPECT_EQ(kro_->ComposeLutSets(&a.object, &table.object, &out.object), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // The output handle stays empty after a refusal, so the caller has nothing to dispose of.
    EXPECT_EQ(out.object.typeId, 0u);
}

class LutSetFile : public LutSetTest {
  protected:
    void SetUp() override {
        LutSetTest::SetUp();
        // The null object directs the attribute to the library itself rather than to one handle.
        // It has to be set before a test saves or loads by a bare name such as "curves".
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
    }
};

TEST_F(LutSetFile, SavedSetLoadsWithItsCurvesAndRendersAlike) {
    Handle set(kro_.get());
    ASSERT_EQ(MakeSet(set, {Gamma(1.8f), Nodes(3, {0, 90, 255}, {0, 140, 255}),
                            Nodes(7, {0, 60, 200, 255}, {10, 40, 230, 250})}),
              0);
    ASSERT_EQ(kro311::SetAttributes(*kro_, &set.object, kLutDitherStrengthKey, 70), 0);
    ASSERT_EQ(kro_->SaveTransform(&set.object, "curves"), 0) << LastError();
    Handle loaded(kro_.get());
    ASSERT_EQ(kro_->LoadTransform("curves", &loaded.object), 0) << LastError();
    ASSERT_EQ(TransformDataOf(&loaded.object)->flavor, kFlavorLut);
    LutSet& back = Lut(loaded);
    EXPECT_EQ(back.highest, 2);
    EXPECT_EQ(back.kinds[1], 3u);
    EXPECT_EQ(back.kinds[2], 7u);
    EXPECT_EQ(back.ditherStrength, 70);
    ASSERT_NE(back.stimulus[2], nullptr);
    EXPECT_EQ(back.response[2][2], 230.0f);
    // Both sets are rendered for the same depths, as their tables could not be compared otherwise.
    // Equal words show that the nodes and kinds survived the file, and equal amplitudes that the
    // strength of 70 did.
    ASSERT_TRUE(Render(set, 12, 10));
    ASSERT_TRUE(Render(loaded, 12, 10));
    EXPECT_EQ(Lut(set).rendering->words, back.rendering->words);
    EXPECT_EQ(Lut(set).rendering->amplitudes, back.rendering->amplitudes);
    // A missing name loads nothing.
    Handle missing(kro_.get());
    EXPECT_EQ(kro_->LoadTransform("no such curves", &missing.object), 1);
}

TEST_F(LutSetFile, GridTransformLoadsFromItsWholeFile) {
    static const int32_t levels[2] = {0, 255};
    Handle grid(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &grid.object, kTable4dStimulusDimensionKey, 3,
                             kTable4dResponseDimensionKey, 3, kTable4dStimuliNumbersKey, 2, 2, 2, 1,
                             kTable4dIndexArrays1Key + 2 * 0x1001, 2, levels, 2, levels, 2, levels,
                             kCommentKey, "grid", kByteEntriesKey, 1),
              0)
        << LastError();
    Handle transform(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTransformTypeId, &transform.object, kTransformFlavorKey,
                             int32_t{kFlavorTable4d}, &grid.object),
              0);
    ASSERT_EQ(kro_->SaveTransform(&transform.object, "grid"), 0) << LastError();
    Handle loaded(kro_.get());
    ASSERT_EQ(kro_->LoadTransform("grid", &loaded.object), 0) << LastError();
    TransformData* d = TransformDataOf(&loaded.object);
    ASSERT_EQ(d->flavor, kFlavorTable4d);
    EXPECT_EQ(d->table4d.table.flags, 1);
    EXPECT_STREQ(InfoOfPart(&d->table4d.table)->comment, "grid");
    // Flavours that store nothing leave a file that loads as nothing.
    Handle adjust(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTransformTypeId, &adjust.object, kTransformFlavorKey,
                             int32_t{kFlavorAdjustment}),
              0);
    // Saving succeeds even though this flavor has nothing to store. The caller learns of it only
    // on loading, which fails with kKroErrorNotEvaluable.
    ASSERT_EQ(kro_->SaveTransform(&adjust.object, "adjust"), 0) << LastError();
    Handle none(kro_.get());
    EXPECT_EQ(kro_->LoadTransform("adjust", &none.object), 1);
    EXPECT_EQ(LastError(), kKroErrorNotEvaluable);
}

} // namespace
} // namespace kro::test
