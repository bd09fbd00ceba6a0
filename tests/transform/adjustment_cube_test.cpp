// The parameter adjustment: its lookup tables, the baked grid through the interface, rebuilds on
// change, and the held-Table4d flavour that runs through the same evaluator machinery.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "kro311/objects/table4d/table4d.h"
#include "kro311/transform/adjustment_cube.h"
#include "kro311/transform/identity_link.h"
#include "kro311/transform/selective/hls252.h"
#include "tests/transform/transform_run_fixture.h"

namespace kro {
namespace {

using test::Handle;

// Checks the adjustment at two levels. The first tests build the lightness and saturation tables
// from parameters and send single colours through AdjustNode. The later ones create transforms
// through the interface, where the first use bakes the tables into a grid and a changed setting
// marks that grid as stale. Results are compared with AdjustNode, with other settings or with the
// input. The last test covers a transform that holds a Table4d and builds its evaluator on first
// use.
AdjustmentPart Defaults() {
    AdjustmentPart part{};
    part.saturation = 128;
    part.gamma = 50;
    part.contrast = 50;
    return part;
}

// Expects 256 entries and compares 255 neighbouring pairs. Equal neighbours pass, as the flat ends
// of a steep curve need. A value that wrapped in its byte would show up as a drop.
bool NonDecreasing(const uint8_t* t) {
    for (int i = 0; i < 255; ++i)
        if (t[i] > t[i + 1]) return false;
    return true;
}

TEST(AdjustmentTables, DefaultsKeepLightnessAndMapTheMiddleSaturation) {
    const AdjustmentTables t = BuildAdjustmentTables(Defaults());
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(t.lightness[i], i);
    EXPECT_EQ(t.saturation[0], 0);
    EXPECT_EQ(t.saturation[255], 255);
    EXPECT_NEAR(t.saturation[128], 128, 1);
    int32_t out[3];
    for (int32_t v : {0, 37, 128, 255}) {
        // Grey has no saturation to change, so with the neutral lightness table it must come back
        // exactly, without tolerance.
        const int32_t grey[3] = {v, v, v};
        AdjustNode(t, grey, out);
        EXPECT_EQ(out[0], v);
        EXPECT_EQ(out[1], v);
        EXPECT_EQ(out[2], v);
    }
    const int32_t red[3] = {255, 0, 0};
    AdjustNode(t, red, out);
    // Full red loses one level on its way through the node adjustment even at the defaults. The
    // grid test below expects the same 254, so a change here shows in both places.
    EXPECT_EQ(out[0], 254);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
}

TEST(AdjustmentTables, ContrastEnds) {
    AdjustmentPart part = Defaults();
    part.contrast = 0;
    AdjustmentTables t = BuildAdjustmentTables(part);
    // No contrast flattens the curve to the middle grey.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t.lightness[i], 128) << i;
    part.contrast = 100;
    t = BuildAdjustmentTables(part);
    // Full contrast crosses the whole range between levels 64 and 192 and is held at 0 and 255
    // outside.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(t.lightness[i], 0) << i;
    for (int i = 192; i < 256; ++i)
        ASSERT_EQ(t.lightness[i], 255) << i;
    EXPECT_TRUE(NonDecreasing(t.lightness));
}

TEST(AdjustmentTables, CurvePointsShapeLightness) {
    AdjustmentPart part = Defaults();
    // Two points are the ends of a straight line over the whole range: 0 and 255 give the
    // identity, while 255 and 0 mirror it, so level 200 becomes 55.
    part.pointCount = 2;
    part.points[0] = 0;
    part.points[1] = 255;
    AdjustmentTables t = BuildAdjustmentTables(part);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t.lightness[i], i);
    part.points[0] = 255;
    part.points[1] = 0;
    t = BuildAdjustmentTables(part);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t.lightness[i], 255 - i);
    const int32_t colour[3] = {200, 100, 50};
    int32_t out[3];
    AdjustNode(t, colour, out);
    const Hls252 before = RgbToHls252(200, 100, 50);
    const Hls252 after = RgbToHls252(out[0], out[1], out[2]);
    // Mirroring the lightness must leave the hue alone. The tolerance of one covers rounding on
    // the way from RGB and back.
    EXPECT_NEAR(after.hue, before.hue, 1);
    EXPECT_NEAR(after.lightness, 255 - before.lightness, 1);
}

// Parameters past their ranges would put the tables outside 0..255 (wrapping in bytes); they
// are held at the ends instead, and non-finite ones count as their defaults.
TEST(AdjustmentTables, OutOfRangeParametersAreHeld) {
    AdjustmentPart part = Defaults();
    part.contrast = 150;
    AdjustmentTables t = BuildAdjustmentTables(part);
    EXPECT_TRUE(NonDecreasing(t.lightness));
    EXPECT_EQ(t.lightness[0], 0);
    EXPECT_EQ(t.lightness[255], 255);
    part = Defaults();
    part.gamma = 160;
    t = BuildAdjustmentTables(part);
    EXPECT_TRUE(NonDecreasing(t.lightness));
    part = Defaults();
    // The outer points lie past both ends and must be held at 0 and 255; in a byte, -100 would
    // wrap to 156 and 400 to 144.
    part.pointCount = 3;
    part.points[0] = -100;
    part.points[1] = 128;
    part.points[2] = 400;
    t = BuildAdjustmentTables(part);
    EXPECT_EQ(t.lightness[0], 0);
    EXPECT_EQ(t.lightness[255], 255);
    EXPECT_TRUE(NonDecreasing(t.lightness));

    const AdjustmentTables defaults = BuildAdjustmentTables(Defaults());
    part = Defaults();
    // Clamping would not do here: minus infinity held at the lower end would mean contrast 0, a
    // flat table of 128, and NaN fails every ordered comparison. All three must give the default
    // tables.
    part.saturation = std::nanf("");
    part.gamma = INFINITY;
    part.contrast = -INFINITY;
    t = BuildAdjustmentTables(part);
    EXPECT_TRUE(std::equal(t.lightness, t.lightness + 256, defaults.lightness));
    EXPECT_TRUE(std::equal(t.saturation, t.saturation + 256, defaults.saturation));
}

class AdjustmentCubeTest : public test::TransformRunTest {
  protected:
    // Passes on the address of the saturation, which has to be valid for the call itself.
    int32_t MakeAdjustment(Handle& t, float* saturation) {
        return kro_->CreateParameterTransform(&t.object, saturation);
    }
};

TEST_F(AdjustmentCubeTest, RedBecomes254AndChangesRebuildTheGrid) {
    float saturation = 128;
    Handle t(kro_.get());
    ASSERT_EQ(MakeAdjustment(t, &saturation), 0) << LastError();
    uint8_t red[3] = {255, 0, 0}, out[3] = {};
    ASSERT_EQ(kro_->TransformPixels8(&t.object, red, out), 0) << LastError();
    EXPECT_EQ(out[0], 254);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    // The first use has built the grid.
    EXPECT_EQ(Data(t).adjust.tableValid, 1u);

    // A pale colour whose saturation the setting moves.
    uint8_t pale[3] = {180, 140, 140}, first[3], second[3], third[3];
    ASSERT_EQ(kro_->TransformPixels8(&t.object, pale, first), 0);
    float more = 200;
    ASSERT_EQ(kro311::SetAttributes(*kro_, &t.object, kAdjustSaturationKey, &more), 0);
    // Setting the attribute just marks the grid as stale; the rebuild waits for the next
    // transform, so several changes in a row cost one.
    EXPECT_EQ(Data(t).adjust.tableValid, 0u);
    ASSERT_EQ(kro_->TransformPixels8(&t.object, pale, second), 0);
    // Red minus blue serves as the measure of saturation; the input starts with 180 - 140 = 40.
    EXPECT_GT(second[0] - second[2], first[0] - first[2]) << "more saturated after the rebuild";
    saturation = 128;
    ASSERT_EQ(kro311::SetAttributes(*kro_, &t.object, kAdjustSaturationKey, &saturation), 0);
    ASSERT_EQ(kro_->TransformPixels8(&t.object, pale, third), 0);
    // Going back to 128 gives the first bytes again, so a rebuild starts from the settings and
    // does not build on the previous grid.
    EXPECT_TRUE(std::equal(first, first + 3, third));
    ASSERT_EQ(kro311::SetAttributes(*kro_, &t.object, kAdjustSaturationKey, &saturation), 0);
    EXPECT_EQ(Data(t).adjust.tableValid, 1u) << "an equal value keeps the grid";
}

// The saturation is read at create: the caller's value can go at once (ASan sees any later
// read), and 200 gives another transform than the default.
TEST_F(AdjustmentCubeTest, SaturationIsTakenAtCreate) {
    Handle standard(kro_.get()), saturated(kro_.get());
    float defaultSaturation = 128;
    ASSERT_EQ(MakeAdjustment(standard, &defaultSaturation), 0) << LastError();
    auto value = std::make_unique<float>(200.0f);
    ASSERT_EQ(MakeAdjustment(saturated, value.get()), 0) << LastError();
    value.reset();
    uint8_t pale[3] = {180, 140, 140}, a[3] = {}, b[3] = {};
    ASSERT_EQ(kro_->TransformPixels8(&standard.object, pale, a), 0) << LastError();
    ASSERT_EQ(kro_->TransformPixels8(&saturated.object, pale, b), 0) << LastError();
    // Had the create call ignored its argument, both transforms would use the default and the two
    // differences would be equal.
    EXPECT_GT(b[0] - b[2], a[0] - a[2]);
}

TEST_F(AdjustmentCubeTest, GridNodesFollowTheNodeAdjustment) {
    float saturation = 90;
    Handle t(kro_.get()), link(kro_.get());
    ASSERT_EQ(MakeAdjustment(t, &saturation), 0);
    float contrast = 70;
    ASSERT_EQ(kro311::SetAttributes(*kro_, &t.object, kAdjustContrastKey, &contrast), 0);
    ASSERT_EQ(LoadOrCreateFlatLink(library_, &link.object, color_space::kRGB), 0);
    // The link starts as the identity, so after this call its nodes hold the output of the
    // transform for their own levels.
    ASSERT_EQ(kro_->ApplyTransformToTable(&t.object, &link.object), 0) << LastError();
    // The identity link's nodes are not the grid's, so compare at shared levels: 0, 127
    // (grid 16 is 127), 255.
    AdjustmentPart part = Defaults();
    // Must repeat by hand the two settings given to the transform above, as the expected tables
    // are built from this part alone.
    part.saturation = 90;
    part.contrast = 70;
    const AdjustmentTables tables = BuildAdjustmentTables(part);
    // The table's data is used up to the matching unlock. The checks in between are EXPECTs, which
    // do not leave the function and so cannot skip it.
    LockObject(&link.object);
    const Table4dData& data = *Table4dDataOf(&link.object);
    const int32_t at[3] = {0, 16, 32};
    for (int32_t b : at)
        for (int32_t g : at)
            for (int32_t r : at) {
                const int32_t rgb[3] = {IdentityNodeLevel(r, 32), IdentityNodeLevel(g, 32),
                                        IdentityNodeLevel(b, 32)};
                int32_t expected[3];
                AdjustNode(tables, rgb, expected);
                // Red runs fastest, then green, then blue, with 33 nodes on each axis: r = 16, g =
                // 0, b = 32 is node 16 + 33 * 1056 = 34864.
                const int64_t node = r + 33 * (g + 33 * b);
                // The components are stored one after the other as whole planes of arrayLength
                // entries, not interleaved by node.
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(data.packedData[c * data.arrayLength + node], expected[c])
                        << r << "," << g << "," << b;
            }
    UnlockObject(&link.object);
}

TEST_F(AdjustmentCubeTest, HeldTable4dRunsThroughItsEvaluator) {
    Handle link(kro_.get()), t(kro_.get()), empty(kro_.get());
    ASSERT_EQ(LoadOrCreateFlatLink(library_, &link.object, color_space::kRGB), 0);
    ASSERT_EQ(kro311::Create(*kro_, kTransformTypeId, &t.object, kTransformFlavorKey,
                             int32_t{kFlavorTable4d}, &link.object),
              0)
        << LastError();
    // Creating the transform just takes the table; the evaluator is built by the first pixel that
    // goes through.
    EXPECT_EQ(Data(t).table4d.evaluatorBuilt, 0u);
    uint8_t in[3] = {8, 100, 247}, out[3] = {};
    ASSERT_EQ(kro_->TransformPixels8(&t.object, in, out), 0) << LastError();
    EXPECT_EQ(Data(t).table4d.evaluatorBuilt, 1u);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[2], 247);
    // The outer two values must come back exactly, while this one may be off by one from
    // interpolation.
    EXPECT_NEAR(out[1], 100, 1);

    // A missing table is accepted at creation, and the transform then passes its pixels through.
    ASSERT_EQ(kro311::Create(*kro_, kTransformTypeId, &empty.object, kTransformFlavorKey,
                             int32_t{kFlavorTable4d}, nullptr),
              0);
    test::Image image(3, 2, 3, color_space::kRGB);
    image.bytes.assign(image.bytes.size(), 9);
    // Source and destination are the same image, so unchanged bytes and status 0 also show that
    // running in place is allowed.
    EXPECT_EQ(kro_->ExecuteTransform(&empty.object, &image.d, &image.d), 0);
    EXPECT_EQ(image.bytes, std::vector<uint8_t>(image.bytes.size(), 9));
}

} // namespace
} // namespace kro
