// Chains of transforms flattened into one, tables mapped in place under a built evaluator,
// selective-colour data read back, and the lock counts on the ways out of the chain entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/transform/identity_link.h"
#include "kro311/transform/luts/lut_set.h"
#include "kro311/transform/transform.h"
#include "tests/transform/transform_run_fixture.h"

namespace kro {
namespace {

using test::Handle;
using test::Image;
using test::SccNode;

// Builds small RGB transforms, runs them as a chain, flattened or mapped into a table, and
// compares the result with the same transforms run one at a time. MakeLut and MakeSelective supply
// the transforms, Ramp the input, InTurn the reference picture and MaxDifference the largest byte
// error, held against a tolerance chosen per test. A chain item carries a copy of a handle's
// object and an enabled flag, so the handle has to be created before the list is filled. That
// copy's lock count can then be compared with the handle's own after a call succeeds or fails.
class FlattenTest : public test::TransformRunTest {
  protected:
    // An RGB LUT set of kind-2 curves through the given nodes (the master the identity).
    int32_t MakeLut(Handle& set, const std::vector<std::vector<float>>& x,
                    const std::vector<std::vector<float>>& y) {
        // Slot 0 is the master and the channels start at slot 1, hence the c + 1 below. Five slots
        // leave room for at most four channels in x.
        uint32_t kinds[5] = {1, 2, 2, 2, 2};
        int32_t counts[5] = {};
        for (size_t c = 0; c < x.size(); ++c)
            counts[c + 1] = int32_t(x[c].size());
        // The call that creates the set hands back these per-slot arrays, so the nodes can be
        // written only after it has succeeded.
        float** stimulus = nullptr;
        float** response = nullptr;
        const int32_t made =
            kro_->CreateLutSet(&set.object, color_space::kRGB, int32_t(x.size()), kinds, counts,
                               nullptr, &stimulus, &response, nullptr, "lut", "lut");
        if (made != 0) return made;
        for (size_t c = 0; c < x.size(); ++c) {
            // The slots were sized from x alone, so y must hold as many values per channel as x.
            std::copy(x[c].begin(), x[c].end(), stimulus[c + 1]);
            std::copy(y[c].begin(), y[c].end(), response[c + 1]);
        }
        return 0;
    }
    // Red is scaled down to 200, green sags to 100 at 128, and blue is lifted to start at 40. The
    // channels differ so that swapped channels would show.
    int32_t MakeDarker(Handle& set) {
        return MakeLut(set, {{0, 255}, {0, 128, 255}, {0, 255}},
                       {{0, 200}, {0, 100, 255}, {40, 255}});
    }
    // Green runs backwards, which makes the order of a chain visible: green 0 gives 255 when this
    // set runs after MakeDarker, but 255 then stays 255 if it runs before, while input 255 gives 0
    // either way.
    int32_t MakeBrighter(Handle& set) {
        return MakeLut(set, {{0, 100, 255}, {0, 255}, {0, 255}},
                       {{0, 160, 255}, {255, 0}, {0, 255}});
    }
    // One node centred on a strong red that takes 30 off red and adds 25 to green and 10 to blue;
    // the fourth entries stay 0 because the images have three channels.
    static std::vector<SccNode> RedNode() {
        SccNode node;
        node.centre = {200, 40, 40, 0};
        node.delta = {-30, 25, 10, 0};
        return {node};
    }
    // Every level on every channel, and a spread of mixed colours.
    static Image Ramp() {
        Image image(256, 2, 3, color_space::kRGB);
        for (int x = 0; x < 256; ++x)
            for (int c = 0; c < 3; ++c) {
                image.bytes[size_t(x) * 3 + size_t(c)] = uint8_t(x);
                // The second row starts at byte 256 * 3 = 768. The factors 37, 87 and 137 are odd,
                // so modulo 256 each channel still takes every level once, in a different order: x
                // = 3 gives 111, 261 & 255 = 5 and 411 & 255 = 155.
                image.bytes[768 + size_t(x) * 3 + size_t(c)] = uint8_t((x * (37 + 50 * c)) & 255);
            }
        return image;
    }
    // Runs the transforms one after the other over the ramp.
    Image InTurn(std::initializer_list<Handle*> transforms) {
        Image in = Ramp(), out(256, 2, 3, color_space::kRGB);
        bool first = true;
        for (Handle* t : transforms) {
            // From the second transform on, out is both source and destination, so each step
            // starts from the 8-bit rounded result of the one before.
            EXPECT_EQ(kro_->ExecuteTransform(&t->object, first ? &in.d : &out.d, &out.d), 0)
                << LastError();
            first = false;
        }
        return out;
    }
    // The loop follows a's size, so b must be at least as large.
    static int MaxDifference(const Image& a, const Image& b) {
        int worst = 0;
        for (size_t i = 0; i < a.bytes.size(); ++i)
            worst = std::max(worst, std::abs(int(a.bytes[i]) - int(b.bytes[i])));
        return worst;
    }
};

TEST_F(FlattenTest, TwoLutSetsFlattenToTheirComposition) {
    Handle a(kro_.get()), b(kro_.get()), skipped(kro_.get()), flat(kro_.get());
    ASSERT_EQ(MakeDarker(a), 0) << LastError();
    ASSERT_EQ(MakeBrighter(b), 0) << LastError();
    // This set inverts every channel, so running it despite its 0 flag would push the result far
    // past the tolerance of 1.
    ASSERT_EQ(MakeLut(skipped, {{0, 255}, {0, 255}, {0, 255}}, {{255, 0}, {255, 0}, {255, 0}}), 0);
    TransformChainItem items[3] = {{a.object, 1}, {skipped.object, 0}, {b.object, 1}};
    ASSERT_EQ(kro_->FlattenLutSet(3, items, &flat.object), 0) << LastError();
    TransformData& d = Data(flat);
    ASSERT_EQ(d.flavor, kFlavorLut);
    EXPECT_EQ(d.lut.highest, 3);
    EXPECT_EQ(d.lut.kinds[0], 1u);
    EXPECT_EQ(d.lut.kinds[1], 2u);
    EXPECT_EQ(LutSetColorSpace(d.lut), color_space::kRGB);
    Image in = Ramp(), out(256, 2, 3, color_space::kRGB);
    ASSERT_EQ(kro_->ExecuteTransform(&flat.object, &in.d, &out.d), 0) << LastError();
    // Each item's 8-bit results, applied in turn, are the flattened set's nodes.
    EXPECT_LE(MaxDifference(out, InTurn({&a, &b})), 1);
    // The three handles were made the same way, so one count serves for all of them, the disabled
    // item included.
    for (const TransformChainItem& item : items)
        EXPECT_EQ(item.transform.lockCount, a.object.lockCount);
}

TEST_F(FlattenTest, LutSetAndSelectiveColourFlattenToAHeldTable) {
    Handle lut(kro_.get()), selective(kro_.get()), flat(kro_.get());
    ASSERT_EQ(MakeDarker(lut), 0) << LastError();
    ASSERT_EQ(MakeSelective(selective, RedNode()), 0) << LastError();
    TransformChainItem items[2] = {{lut.object, 1}, {selective.object, 1}};
    ASSERT_EQ(kro_->FlattenLutSet(2, items, &flat.object), 0) << LastError();
    // A selective-colour node weighs the channels together, which one curve per channel cannot
    // express, so the result is a table and not a LUT set.
    ASSERT_EQ(Data(flat).flavor, kFlavorTable4d);
    Image in = Ramp(), out(256, 2, 3, color_space::kRGB);
    ASSERT_EQ(kro_->ExecuteTransform(&flat.object, &in.d, &out.d), 0) << LastError();
    // The table samples both on a grid and interpolates between its nodes.
    EXPECT_LE(MaxDifference(out, InTurn({&lut, &selective})), 12);
    EXPECT_EQ(items[0].transform.lockCount, lut.object.lockCount);
    EXPECT_EQ(items[1].transform.lockCount, selective.object.lockCount);
}

TEST_F(FlattenTest, FlatteningNeedsAnEnabledTransform) {
    Handle lut(kro_.get()), flat(kro_.get());
    ASSERT_EQ(MakeDarker(lut), 0);
    TransformChainItem items[1] = {{lut.object, 0}};
    EXPECT_EQ(kro_->FlattenLutSet(1, items, &flat.object), 1);
    EXPECT_EQ(kro_->FlattenLutSet(0, nullptr, &flat.object), 1);
    // A type id of 0 shows that the refused calls left the destination handle empty.
    EXPECT_EQ(flat.object.typeId, 0u);
    // A handle of another class among the items.
    Handle matrix(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kKroClassMatrix3x3, &matrix.object), 0);
    TransformChainItem mixed[2] = {{lut.object, 1}, {matrix.object, 1}};
    EXPECT_EQ(kro_->FlattenLutSet(2, mixed, &flat.object), 1);
    EXPECT_EQ(flat.object.typeId, 0u);
    // The valid first item must be back at its count even though the second one made the call
    // fail.
    EXPECT_EQ(mixed[0].transform.lockCount, lut.object.lockCount);
}

TEST_F(FlattenTest, HeldTableFollowsNodesMappedAfterItsEvaluatorWasBuilt) {
    Handle held(kro_.get()), lut(kro_.get()), link(kro_.get());
    ASSERT_EQ(LoadOrCreateFlatLink(library_, &link.object, color_space::kRGB), 0);
    ASSERT_EQ(kro311::Create(*kro_, kTransformTypeId, &held.object, kTransformFlavorKey,
                             int32_t{kFlavorTable4d}, &link.object),
              0);
    // Running it once builds the evaluator and its fast table.
    Image first = InTurn({&held});
    EXPECT_LE(MaxDifference(first, Ramp()), 1);
    // Without a built evaluator the next step would prove nothing about a stale one.
    ASSERT_NE(Data(held).table4d.evaluatorBuilt, 0u);
    ASSERT_EQ(MakeDarker(lut), 0);
    ASSERT_EQ(kro_->ApplyTransformToTable(&lut.object, &held.object), 0) << LastError();
    // An evaluator still using the old identity nodes would return red 255 where the LUT set gives
    // 200, a difference of 55 against the 3 allowed.
    EXPECT_LE(MaxDifference(InTurn({&held}), InTurn({&lut})), 3);
}

TEST_F(FlattenTest, BitsListSkipsTheDisabledMiddleItem) {
    Handle a(kro_.get()), b(kro_.get()), c(kro_.get());
    ASSERT_EQ(MakeDarker(a), 0);
    ASSERT_EQ(MakeLut(b, {{0, 255}, {0, 255}, {0, 255}}, {{255, 0}, {255, 0}, {255, 0}}), 0);
    ASSERT_EQ(MakeBrighter(c), 0);
    TransformChainItem items[3] = {{a.object, 1}, {b.object, 0}, {c.object, 1}};
    // Multiplying by 257 spreads an 8-bit level over 16 bits, as 255 * 257 = 65535.
    const uint16_t source[3] = {190 * 257, 60 * 257, 50 * 257};
    uint16_t chained[3] = {}, step[3] = {}, expected[3] = {};
    ASSERT_EQ(kro_->TransformPixelsBitsList(&a.object, 3, items, source, chained, 16), 0)
        << LastError();
    ASSERT_EQ(kro_->TransformPixelsBits(&a.object, source, step, 16), 0);
    ASSERT_EQ(kro_->TransformPixelsBits(&c.object, step, expected, 16), 0);
    EXPECT_TRUE(std::equal(chained, chained + 3, expected));
    // Green tells the steps apart: level 60 comes out of the first set below 100, and the falling
    // curve of the third lifts it above 155.
    EXPECT_NE(chained[1], step[1]) << "the third item ran in place on the destination";
}

TEST_F(FlattenTest, FailingItemsLeaveEveryLockAsItWas) {
    Handle a(kro_.get()), b(kro_.get()), matrix(kro_.get());
    ASSERT_EQ(MakeDarker(a), 0);
    ASSERT_EQ(MakeBrighter(b), 0);
    ASSERT_EQ(kro311::Create(*kro_, kKroClassMatrix3x3, &matrix.object), 0);
    TransformChainItem items[2] = {{a.object, 1}, {b.object, 1}};
    const uint16_t source[3] = {1, 2, 3};
    uint16_t out[3] = {};
    // Both run until the depth is refused, inside the lock.
    EXPECT_EQ(kro_->TransformPixelsBitsList(&a.object, 2, items, source, out, 20), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // The second item is no transform.
    TransformChainItem broken[2] = {{a.object, 1}, {matrix.object, 1}};
    uint8_t pixel[3] = {1, 2, 3}, result[3] = {};
    EXPECT_EQ(kro_->TransformPixels8List(&a.object, 2, broken, pixel, result), 1);
    Image in = Ramp(), image(256, 2, 3, color_space::kRGB);
    EXPECT_EQ(kro_->ExecuteTransformList(2, broken, &in.d, &image.d), 1);
    // Here both items are valid and the destination is the wrong kind, so the items' locks have to
    // be undone on a different way out.
    EXPECT_EQ(kro_->ApplyTransformToTableList(2, items, &matrix.object), 1);
    EXPECT_EQ(LastError(), kKroErrorLayoutUnsupported);
    // Each copy in a list holds the count its handle had when the list was made.
    EXPECT_EQ(items[0].transform.lockCount, a.object.lockCount);
    EXPECT_EQ(items[1].transform.lockCount, b.object.lockCount);
    EXPECT_EQ(broken[0].transform.lockCount, a.object.lockCount);
}

TEST_F(FlattenTest, SelectiveColourDataAnswersItsObject) {
    Handle selective(kro_.get()), lut(kro_.get());
    std::vector<SccNode> nodes = RedNode();
    nodes.push_back(nodes.front());
    // The second node keeps the first one's delta and moves only its centre, to green.
    nodes.back().centre = {40, 200, 40, 0};
    ASSERT_EQ(MakeSelective(selective, nodes), 0) << LastError();
    // Starting at -1 makes an output that the call never wrote stand out.
    int32_t a = -1, b = -1, count = -1, flag = -1;
    float* stimulus[4] = {};
    float* response[4] = {};
    ASSERT_EQ(
        kro_->GetSelectiveColorData(&selective.object, &a, &b, &count, stimulus, response, &flag),
        0)
        << LastError();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(a, Data(selective).scc.nodeCount);
    EXPECT_EQ(b, Data(selective).scc.channelCount);
    EXPECT_EQ(flag, 0);
    ASSERT_NE(stimulus[2], nullptr);
    // These arrays count channels from 0, unlike the LUT set's, so index 1 is green. The first
    // node's green centre is 40, so 200 can only come from the second.
    EXPECT_EQ(stimulus[1][9], 200.0f); // the second node's centre, green
    EXPECT_EQ(response[0][9], -30.0f); // its red delta
    // An RGB object has no fourth channel, so its pointer is null.
    EXPECT_EQ(stimulus[3], nullptr);
    ASSERT_EQ(MakeDarker(lut), 0);
    EXPECT_EQ(kro_->GetSelectiveColorData(&lut.object, &a, &b, &count, stimulus, response, &flag),
              1);
    EXPECT_EQ(LastError(), kKroErrorWrongClass);
}

} // namespace
} // namespace kro
