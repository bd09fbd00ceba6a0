// Selective colour: weight tables, the correction of one colour, both paths over images and
// Table4d nodes, the refusals, the Lab helper tables and the fit of extents.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/transform/identity_link.h"
#include "kro311/transform/selective/selective_color.h"
#include "tests/transform/transform_run_fixture.h"

namespace kro {
namespace {

using test::Handle;
using test::Image;
using test::SccNode;

class SelectiveColorTest : public test::TransformRunTest {};

// Gives all three coordinates the same extents and straight flanks: read as x, y pairs, the six
// values run from (0, 0) to (1, 1) when rising and from (0, 1) to (1, 0) when falling. The deltas
// stay zero, since only weights are built from this record.
SccNodeRecord NodeAt(const Hls252& centre, int32_t lower, int32_t upper) {
    SccNodeRecord node{};
    node.centreHls = centre;
    const float rising[6] = {0, 0, 0.5f, 0.5f, 1, 1};
    const float falling[6] = {0, 1, 0.5f, 0.5f, 1, 0};
    for (int c = 0; c < 3; ++c) {
        node.lower[c] = float(lower);
        node.upper[c] = float(upper);
        std::copy(rising, rising + 6, node.rising[c]);
        std::copy(falling, falling + 6, node.falling[c]);
    }
    return node;
}

TEST(SelectiveColorWeights, FlanksRiseToTheCentreAndFallAway) {
    const SccNodeRecord node = NodeAt({100, 120, 90}, 20, 30);
    for (int32_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        // Left uninitialised on purpose of the checks below: the loop over the whole table holds
        // only if the build writes each entry.
        int32_t t[kSccWeightEntries];
        BuildSccWeightTable(node, c, t);
        // Coordinate 0 is hue, 1 saturation and 2 lightness, in the order of the centre given
        // above.
        const int32_t centre = c == 0 ? 100 : c == 1 ? 120 : 90;
        EXPECT_EQ(t[centre], 256);
        // The extents are 20 below and 30 above, so 21 below and 31 above are the first entries
        // outside the node's reach. The entries on the edge itself may keep a small weight, up to
        // 16 of 256.
        EXPECT_EQ(t[centre - 21], 0);
        EXPECT_EQ(t[centre + 31], 0);
        EXPECT_LE(t[centre - 20], 16);
        EXPECT_LE(t[centre + 30], 16);
        for (int32_t p = centre - 20; p < centre; ++p)
            EXPECT_LE(t[p], t[p + 1]) << p;
        for (int32_t p = centre; p < centre + 30; ++p)
            EXPECT_GE(t[p], t[p + 1]) << p;
        // Halfway down a straight flank the weight should be near 128; the bounds allow a quarter
        // of the full weight either way.
        EXPECT_GT(t[centre - 10], 64);
        EXPECT_LT(t[centre - 10], 192);
        for (int32_t v : t) {
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 256);
        }
    }
}

TEST(SelectiveColorWeights, HueWrapsRoundTheCircleAndGreyNodesTakeEveryHue) {
    int32_t t[kSccWeightEntries];
    BuildSccWeightTable(NodeAt({5, 100, 100}, 20, 20), 0, t);
    EXPECT_EQ(t[5], 256);
    // 5 - 6 is -1, which is 251 on a circle of 252 steps. With a lower extent of 20 that is less
    // than a third of the way down the flank, so the weight is still well above 64.
    EXPECT_GT(t[251], 64) << "six steps below red wraps to the top of the circle";
    EXPECT_EQ(t[200], 0);
    // Greys carry hue 252. Full weight there leaves it to saturation and lightness to decide
    // whether a grey belongs to a coloured node.
    EXPECT_EQ(t[252], 256) << "no hue";
    // The same array is used again, so zeros left from the first node, such as the one at 200,
    // must be overwritten. A node whose own centre has no hue cannot tell hues apart and accepts
    // them all.
    BuildSccWeightTable(NodeAt({252, 0, 100}, 20, 20), 0, t);
    for (int32_t h = 0; h <= 252; ++h)
        EXPECT_EQ(t[h], 256) << h;
}

// Weight tables that give each node a chosen weight at (hue 10, saturation 20, lightness 30).
SelectiveColorWork WorkWithWeights(std::initializer_list<int32_t> weights,
                                   std::initializer_list<int32_t> deltas) {
    // Zeroed first, so that entries not set below give no weight. Hue and saturation get the full
    // 256, which leaves the lightness weight w as the node's combined weight.
    SelectiveColorWork work{};
    int32_t k = 0;
    // The deltas are stepped through alongside the weights, so a case must give at least as many
    // deltas as weights.
    auto d = deltas.begin();
    for (int32_t w : weights) {
        work.weights[k][0][10] = 256;
        work.weights[k][1][20] = 256;
        work.weights[k][2][30] = w;
        // One delta goes to all three channels, so a case needs a single expected value.
        for (int c = 0; c < 3; ++c)
            work.nodes[k].delta[c] = *d;
        ++d;
        ++k;
    }
    return work;
}

TEST(SelectiveColorCorrection, WeightCases) {
    struct Case {
        const char* what;
        std::initializer_list<int32_t> weights;
        std::initializer_list<int32_t> deltas;
        int32_t base;
        int32_t expected;
    };
    // Half weight of -21 is -10.5, floored to -11, hence 89 and not 90. Two weights of 100 stay
    // under 256 and add 6000 / 256 = 23; two of 200 exceed it and give the mean delta 30. In the
    // last case, dividing by the weight sum 265 would give 96, but 99 is expected: a node close to
    // full weight takes nearly the whole correction.
    const Case cases[] = {
        {"one node, full weight", {256}, {20}, 100, 120},
        {"one node, half weight", {128}, {20}, 100, 110},
        {"one node, half weight, negative delta floors", {128}, {-21}, 100, 89},
        {"one node, no weight", {0}, {20}, 100, 100},
        {"two of 100 add their share", {100, 100}, {20, 40}, 100, 100 + 6000 / 256},
        {"two of 200 are normalised to their mean", {200, 200}, {20, 40}, 100, 130},
        {"a full node wins alone", {100, 256}, {90, 10}, 100, 110},
        {"clamped at 255", {256}, {200}, 100, 255},
        {"clamped at 0", {256, 0}, {-200, 0}, 100, 0},
        // 255 alone makes m about 2.7e8; its products with the deltas need 64 bits.
        {"a node at 255 beside a small one", {255, 10}, {100, 0}, 50, 149},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SelectiveColorWork work = WorkWithWeights(c.weights, c.deltas);
        int32_t v[4] = {c.base, c.base, c.base, 0};
        // The HLS triple is passed apart from the colour, so it can point at the entries that
        // WorkWithWeights filled while the base value is chosen freely.
        CorrectColorBySelectiveNodes(work, int32_t(c.weights.size()), 3, v, {10, 20, 30});
        EXPECT_EQ(v[0], c.expected);
        EXPECT_EQ(v[1], c.expected);
        EXPECT_EQ(v[2], c.expected);
    }
}

// A red and a blue node with deltas of both signs.
std::vector<SccNode> TwoNodes() {
    // Red keeps the default extents of SccNode, while blue sets its own, different below and above
    // the centre. The red centre converts to hue 0, so its lower hue flank also crosses the end of
    // the circle.
    SccNode red;
    red.centre = {200, 40, 40, 0};
    red.delta = {30, -20, 10, 0};
    SccNode blue;
    blue.centre = {40, 60, 210, 0};
    blue.delta = {-15, 25, -30, 0};
    blue.lower = {30, 60, 60};
    blue.upper = {25, 50, 70};
    return {red, blue};
}

// Every colour of the grid's node levels, one pixel each, repeated on `lines` lines.
Image NodeLevelImage(int32_t nodes, int32_t channels, int32_t lines, uint32_t space) {
    // Counts the grid nodes: 33 to the power 3 is 35,937 and 17 to the power 4 is 83,521, which
    // becomes the image width.
    int64_t count = 1;
    for (int c = 0; c < channels; ++c)
        count *= nodes;
    Image image(int32_t(count), lines, channels, space);
    // These levels have to agree with those of the grid, or the lookup would fall between nodes
    // and interpolate. The two sizes round differently: with 33 nodes, step 1 is 7.97 and
    // truncates to 7; with 17 nodes, step 1 is 15.94 and rounds to 16.
    const auto level = [nodes](int32_t i) {
        return nodes == 33 ? i * 255 / 32 : int32_t(i * 255.0 / 16 + 0.499);
    };
    for (int32_t y = 0; y < lines; ++y)
        for (int64_t i = 0; i < count; ++i) {
            // The pixel index is read as a number in base `nodes`, with channel 0 as the lowest
            // digit. For 33 nodes, index 34 gives level 1 in channels 0 and 1 and level 0 in
            // channel 2.
            int64_t rest = i;
            for (int32_t c = 0; c < channels; ++c) {
                image.bytes[size_t((y * count + i) * channels + c)] = uint8_t(level(rest % nodes));
                rest /= nodes;
            }
        }
    return image;
}

TEST_F(SelectiveColorTest, TablePathEqualsDirectPathAtTheNodeLevels) {
    struct Case {
        uint32_t space;
        int32_t channels;
        int32_t nodes;
    };
    for (const Case& c : {Case{color_space::kRGB, 3, 33}, Case{color_space::kCMYK, 4, 17}}) {
        SCOPED_TRACE(c.channels);
        std::vector<SccNode> nodes = TwoNodes();
        nodes[0].centre[3] = 30;
        nodes[0].delta[3] = -12;
        // Two objects with the same nodes, because the grid stays with the object once built; the
        // direct object must not have run on two lines before its evaluatorBuilt is checked.
        Handle direct(kro_.get()), table(kro_.get());
        ASSERT_EQ(MakeSelective(direct, nodes, c.space), 0) << LastError();
        ASSERT_EQ(MakeSelective(table, nodes, c.space), 0) << LastError();
        Image one = NodeLevelImage(c.nodes, c.channels, 1, c.space);
        Image two = NodeLevelImage(c.nodes, c.channels, 2, c.space);
        // The transform runs in place, so the input is kept here to show later that something
        // changed.
        const std::vector<uint8_t> before = one.bytes;
        ASSERT_EQ(kro_->ExecuteTransform(&direct.object, &one.d, &one.d), 0) << LastError();
        EXPECT_EQ(Data(direct).scc.evaluatorBuilt, 0u) << "one line is corrected per pixel";
        ASSERT_EQ(kro_->ExecuteTransform(&table.object, &two.d, &two.d), 0) << LastError();
        EXPECT_EQ(Data(table).scc.evaluatorBuilt, 1u) << "two lines go through the grid";
        EXPECT_NE(one.bytes, before) << "the nodes correct something";
        // The three-input grid is exact at its nodes; the four-input kernels' sixteenth steps
        // put the top node one level short.
        const int32_t allowed = c.channels == 3 ? 0 : 1;
        // The bytes of the one-line image are also the length of one line in the two-line image,
        // so i and i + line are the same pixel on its first and second line.
        const size_t line = one.bytes.size();
        int32_t worst = 0;
        for (size_t i = 0; i < line; ++i) {
            worst = std::max(worst, std::abs(one.bytes[i] - two.bytes[i]));
            worst = std::max(worst, std::abs(one.bytes[i] - two.bytes[i + line]));
        }
        EXPECT_LE(worst, allowed);
    }
}

TEST_F(SelectiveColorTest, PixelAtANodeCentreGetsItsFullDelta) {
    Handle t(kro_.get());
    ASSERT_EQ(MakeSelective(t, TwoNodes()), 0) << LastError();
    // The pixel equals the red node's centre, so it gets the whole delta {30, -20, 10}: 200 + 30,
    // 40 - 20 and 40 + 10.
    uint8_t pixel[3] = {200, 40, 40}, out[3] = {};
    ASSERT_EQ(kro_->TransformPixels8(&t.object, pixel, out), 0) << LastError();
    EXPECT_EQ(out[0], 230);
    EXPECT_EQ(out[1], 20);
    EXPECT_EQ(out[2], 50);
    // Hue does not keep this grey away, since hue 252 has full weight, and its lightness 128 is
    // near the red node's 120. Its saturation of 0 against the node's 160 does.
    uint8_t grey[3] = {128, 128, 128};
    ASSERT_EQ(kro_->TransformPixels8(&t.object, grey, out), 0);
    EXPECT_EQ(out[0], 128) << "far from both nodes";
}

TEST_F(SelectiveColorTest, Table4dNodesAreCorrectedLikeColours) {
    Handle t(kro_.get()), link(kro_.get()), reference(kro_.get());
    ASSERT_EQ(MakeSelective(t, TwoNodes()), 0) << LastError();
    // In an identity link each node holds its own colour, so after the transform a node should
    // hold exactly what the direct correction makes of that colour.
    ASSERT_EQ(LoadOrCreateFlatLink(library_, &link.object, color_space::kRGB), 0);
    ASSERT_EQ(kro_->ApplyTransformToTable(&t.object, &link.object), 0) << LastError();
    LockObject(&link.object);
    const Table4dData& data = *Table4dDataOf(&link.object);
    // The outputs lie in separate planes of arrayLength bytes, one after the other. Within a plane
    // red runs fastest and blue slowest, which is why the loops below nest in that order.
    const uint8_t* planes = data.packedData;
    const int64_t plane = data.arrayLength;
    int64_t node = 0, changed = 0;
    for (int32_t b = 0; b < 33; ++b)
        for (int32_t g = 0; g < 33; ++g)
            for (int32_t r = 0; r < 33; ++r, ++node) {
                int32_t v[4] = {IdentityNodeLevel(r, 32), IdentityNodeLevel(g, 32),
                                IdentityNodeLevel(b, 32), 0};
                // The correction overwrites v, so the starting levels are kept to count the
                // changes.
                const int32_t original[3] = {v[0], v[1], v[2]};
                CorrectColorBySelectiveNodes(&t.object, v, RgbToHls252(v[0], v[1], v[2]));
                for (int c = 0; c < 3; ++c) {
                    ASSERT_EQ(planes[c * plane + node], v[c]) << r << "," << g << "," << b;
                    changed += v[c] != original[c];
                }
            }
    // Without this, a correction that does nothing on either side would pass the comparison.
    EXPECT_GT(changed, 0);
    EXPECT_EQ(data.responseMaxima[0], 255.0f);
    UnlockObject(&link.object);
}

TEST_F(SelectiveColorTest, Refusals) {
    Handle t(kro_.get());
    std::vector<SccNode> eleven(11, TwoNodes()[0]);
    EXPECT_EQ(MakeSelective(t, eleven), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);

    ASSERT_EQ(MakeSelective(t, TwoNodes()), 0) << LastError();
    Image two(4, 1, 2, color_space::kRGB);
    EXPECT_EQ(kro_->ExecuteTransform(&t.object, &two.d, &two.d), 1) << "two channels for RGB";
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    Image wide(8, 1, 3, color_space::kRGB), narrow(4, 1, 3, color_space::kRGB);
    EXPECT_EQ(kro_->ExecuteTransform(&t.object, &wide.d, &narrow.d), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);

    Image lab(4, 1, 3, color_space::kLab);
    // A uniform fill makes a stray write visible. Differing colour spaces return 0 but leave the
    // target alone, so a 0 from ExecuteTransform does not prove that pixels were written.
    wide.bytes.assign(wide.bytes.size(), 200);
    const std::vector<uint8_t> before = wide.bytes;
    EXPECT_EQ(kro_->ExecuteTransform(&t.object, &lab.d, &wide.d), 0) << "spaces differ";
    EXPECT_EQ(wide.bytes, before);
}

// Centres, extents and flank values far outside their ranges are held inside them, so the
// weight tables are never written past (ASan watches).
TEST_F(SelectiveColorTest, OutOfRangeNodeValuesStayInsideTheTables) {
    SccNode wild;
    wild.centre = {1000, -5, 300, 0};
    // Each kind of bad value appears once or more: too large, negative and not a number. The
    // checks at the end show the outcome: centre 1000 is held at 255, deltas of 1e9 at 255 and
    // -255, and a NaN delta becomes 0.
    wild.delta = {1e9f, -1e9f, std::nanf(""), 0};
    wild.lower = {1e9f, -7, 400};
    wild.upper = {std::nanf(""), 1e6f, 256};
    wild.rising = {7, -2, 3, 9, 1.5f, 40};
    wild.falling = {2, 2, 2, 2, 2, 2};
    Handle t(kro_.get());
    ASSERT_EQ(MakeSelective(t, {wild, TwoNodes()[0]}), 0) << LastError();
    Image image(64, 2, 3, color_space::kRGB);
    // 37 is odd, so the bytes run through all 256 values before they repeat, and 384 bytes are
    // enough for that.
    for (size_t i = 0; i < image.bytes.size(); ++i)
        image.bytes[i] = uint8_t(i * 37);
    EXPECT_EQ(kro_->ExecuteTransform(&t.object, &image.d, &image.d), 0) << LastError();
    // Cutting the same image to one line sends it through the per-pixel path, so both paths read
    // the tables of the wild node.
    image.d.regionHeight = image.d.fullHeight = 1;
    EXPECT_EQ(kro_->ExecuteTransform(&t.object, &image.d, &image.d), 0) << LastError();
    const SelectiveColorWork& work = *Data(t).scc.work;
    for (const auto& coordinate : work.weights[0])
        for (int32_t v : coordinate) {
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 256);
        }
    EXPECT_EQ(work.nodes[0].centre[0], 255);
    EXPECT_EQ(work.nodes[0].delta[0], 255);
    EXPECT_EQ(work.nodes[0].delta[1], -255);
    EXPECT_EQ(work.nodes[0].delta[2], 0);
}

TEST_F(SelectiveColorTest, ElevenNodeObjectIsRefusedWhenRun) {
    Handle table(kro_.get()), t(kro_.get());
    // 99 entries are eleven nodes of nine entries. Creating the transform from such a table
    // succeeds; the count is refused only when the object is run.
    ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &table.object, kTableStimulusDimensionKey, 3,
                             kTableResponseDimensionKey, 3, kTableArraylengthKey, 99),
              0);
    ASSERT_EQ(kro311::Create(*kro_, kTransformTypeId, &t.object, kTransformFlavorKey,
                             int32_t{kFlavorSelectiveColor}, &table.object, kFifthStimulusCodeKey,
                             color_space::kRGB, kFifthResponseCodeKey, color_space::kRGB),
              0)
        << LastError();
    uint8_t pixel[3] = {1, 2, 3}, out[3];
    EXPECT_EQ(kro_->TransformPixels8(&t.object, pixel, out), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

TEST_F(SelectiveColorTest, LchObjectsBuildTheHelperTablesOnceAndReloadThem) {
    // Each call makes a new object, so the second one has to find the helper tables on disk. An
    // ASSERT in the lambda leaves only the lambda, and the test goes on after it.
    const auto run = [&] {
        Handle t(kro_.get());
        ASSERT_EQ(MakeSelective(t, TwoNodes(), color_space::kLab), 0) << LastError();
        ASSERT_EQ(kro311::SetAttributes(*kro_, &t.object, kFifthStimulusCodeKey, color_space::kLch,
                                        kFifthResponseCodeKey, color_space::kLch),
                  0);
        uint8_t pixel[3] = {128, 128, 128}, out[3];
        ASSERT_EQ(kro_->TransformPixels8(&t.object, pixel, out), 0) << LastError();
    };
    run();
    ASSERT_TRUE(std::filesystem::exists(SetupFile("ab2ch")));
    ASSERT_TRUE(std::filesystem::exists(SetupFile("ch2ab")));
    // An unchanged write time after the second run shows that the file was read back and not built
    // and written again.
    const auto written = std::filesystem::last_write_time(SetupFile("ab2ch"));
    run();
    EXPECT_EQ(std::filesystem::last_write_time(SetupFile("ab2ch")), written);

    Handle ab(kro_.get()), ch(kro_.get());
    LoadOrBuildAb2ch(library_, &ab.object);
    LoadOrBuildCh2ab(library_, &ch.object);
    LockObject(&ab.object);
    LockObject(&ch.object);
    const TableData& abData = *TableDataOf(&ab.object);
    const TableData& chData = *TableDataOf(&ch.object);
    // a = 3, b = 4: chroma 5, hue atan2(4, 3) x 128 / pi = 37.8.
    const size_t at = 256 * (128 + 3) + (128 + 4);
    // The index is 256 x (a + 128) + (b + 128), here 33,668. Channel 0 holds chroma and channel 1
    // the hue in 256 steps to the circle, rounded from 37.8 to 38.
    EXPECT_EQ(TableByteChannel(const_cast<TableData*>(&abData), 0)[at], 5);
    EXPECT_EQ(TableByteChannel(const_cast<TableData*>(&abData), 1)[at], 38);
    // Chroma 100 at hue 64 (a quarter turn): a = 0, b = 100, stored offset by 128.
    const size_t back = 256 * 100 + 64;
    // In this direction chroma picks the row and hue the column, so the index is 25,664.
    EXPECT_EQ(TableByteChannel(const_cast<TableData*>(&chData), 0)[back], 128);
    EXPECT_EQ(TableByteChannel(const_cast<TableData*>(&chData), 1)[back], 228);
    UnlockObject(&ab.object);
    UnlockObject(&ch.object);
}

TEST_F(SelectiveColorTest, HelperTableOfAnotherShapeIsBuiltAgain) {
    Handle other(kro_.get());
    // Plants a ten-entry table under the name the helper is looked up by, so the loader finds a
    // file that reads well but has the wrong shape.
    ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &other.object, kTableStimulusDimensionKey, 2,
                             kTableResponseDimensionKey, 0, kTableArraylengthKey, 10,
                             kByteEntriesKey, 1),
              0);
    ASSERT_EQ(kro311::SaveObject(*kro_, &other.object, kObjectNameKey, "ab2ch", kObjectKindKey,
                                 kKindSetup, kFileFormKey, kFormBinary),
              0)
        << LastError();
    Handle ab(kro_.get());
    LoadOrBuildAb2ch(library_, &ab.object);
    LockObject(&ab.object);
    // One entry for each pair of a and b bytes, 256 x 256. A length of 10 would mean that the
    // planted table had been accepted.
    EXPECT_EQ(TableDataOf(&ab.object)->arraylength, 65536);
    UnlockObject(&ab.object);
}

TEST_F(SelectiveColorTest, FitResetsThenNarrowsAndWidens) {
    // Reddish samples around (200, 60, 60).
    std::vector<uint8_t> r{190, 200, 210, 205}, g{60, 55, 70, 60}, b{60, 62, 58, 40};
    const uint8_t* rows[3] = {r.data(), g.data(), b.data()};
    float means[3] = {};
    // Not initialised: the first call, with mode 0, has to fill the extents and curves that the
    // later calls work on. Each row holds the extent at index 0 and the six curve values from
    // index 1.
    float lower[3][8], upper[3][8];
    float* lo[3] = {lower[0], lower[1], lower[2]};
    float* hi[3] = {upper[0], upper[1], upper[2]};
    // The argument after the extent rows selects the mode: 0 resets, -1 narrows and 1 widens. The
    // mean of red is 805 / 4 = 201.25.
    ASSERT_EQ(kro_->AnalyzeHueMinima(rows, 4, means, lo, hi, 0, color_space::kRGB, 0, 30, 2, 50),
              0);
    EXPECT_FLOAT_EQ(means[0], 201.25f);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(lower[c][0], 30);
        EXPECT_EQ(upper[c][0], 30);
        EXPECT_EQ(lower[c][5], 1);
        EXPECT_EQ(upper[c][2], 1);
        EXPECT_EQ(upper[c][6], 0);
    }
    // Narrowing: each sample's dominant difference pulls its side in.
    ASSERT_EQ(kro_->AnalyzeHueMinima(rows, 4, means, lo, hi, -1, color_space::kRGB, 0, 30, 2, 50),
              0);
    // A sample pulls in only the side of its dominant difference, so some extents may stay at 30;
    // one that shrinks is enough.
    bool narrowed = false;
    for (int c = 0; c < 3; ++c) {
        EXPECT_LE(lower[c][0], 30);
        EXPECT_LE(upper[c][0], 30);
        narrowed = narrowed || lower[c][0] < 30 || upper[c][0] < 30;
    }
    EXPECT_TRUE(narrowed);
    // Widening: percentage 50 doubles the differences.
    const float before[3] = {upper[0][0], upper[1][0], upper[2][0]};
    ASSERT_EQ(kro_->AnalyzeHueMinima(rows, 4, means, lo, hi, 1, color_space::kRGB, 1, 30, 2, 50),
              0);
    for (int c = 0; c < 3; ++c)
        EXPECT_GE(upper[c][0], before[c]);
    // A percentage of 50 doubles the differences, which fits a factor of 100 / (100 - percentage);
    // that has no value at 100, and 100 is refused.
    EXPECT_EQ(kro_->AnalyzeHueMinima(rows, 4, means, lo, hi, 1, color_space::kRGB, 0, 30, 2, 100),
              1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

TEST_F(SelectiveColorTest, FitReportsWhenNoSideCanBeWidened) {
    // Samples equal to their mean have no difference to widen towards.
    std::vector<uint8_t> r{100, 100}, g{100, 100}, b{100, 100};
    const uint8_t* rows[3] = {r.data(), g.data(), b.data()};
    // No reset runs first here, so the means and the zeroed extents are supplied by hand.
    float means[3] = {100, 100, 100};
    float lower[3][8] = {}, upper[3][8] = {};
    float* lo[3] = {lower[0], lower[1], lower[2]};
    float* hi[3] = {upper[0], upper[1], upper[2]};
    // The report goes to standard output and the call still returns 0, so the printed text is the
    // only sign of it that this test can check.
    testing::internal::CaptureStdout();
    ASSERT_EQ(kro_->AnalyzeHueMinima(rows, 2, means, lo, hi, 1, color_space::kRGB, 0, 30, 2, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error with mini\nerror with mini\n");
}

TEST_F(SelectiveColorTest, HlsConversionsThroughTheInterface) {
    uint8_t h = 0, s = 0, l = 0;
    ASSERT_EQ(kro_->ConvertRgbToHls(255, 0, 0, &h, &s, &l), 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 255);
    EXPECT_EQ(l, 127);
    // Full cyan without black lies opposite red, at 3 x 42 = 126.
    ASSERT_EQ(kro_->ConvertCmykToHls(255, 0, 0, 0, &h, &s, &l), 0);
    EXPECT_EQ(h, 126);
    uint8_t r = 0, g = 0, b = 0;
    // Hue 252 means grey, so the saturation of 100 is ignored and all channels take the lightness
    // 50.
    ASSERT_EQ(kro_->ConvertHlsToRgb(252, 100, 50, &r, &g, &b), 0);
    EXPECT_EQ(r, 50);
    EXPECT_EQ(g, 50);
    EXPECT_EQ(b, 50);
}

} // namespace
} // namespace kro
