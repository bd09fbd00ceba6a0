// The transform dispatch: ExecuteTransform against each applier called directly, the one-pixel
// forms and their colour spaces, Table4d targets, chains, and what is not served.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "kro311/core/image/image_bands.h"
#include "kro311/core/storage/color_info.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/transform/adjustment_cube.h"
#include "kro311/transform/identity_link.h"
#include "kro311/transform/selective/selective_color.h"
#include "kro311/transform/transform_dispatch.h"
#include "tests/host_callbacks.h"
#include "tests/transform/transform_run_fixture.h"

namespace kro {
namespace {

using test::Handle;
using test::Image;
using test::SccNode;

// A single node on a red, with the extents and flanks that SccNode supplies by default.
// MakeSelective adds the delta to the centre, so this node moves (200, 40, 40) to (230, 20, 50);
// the fourth coordinate stays 0 because these images have three channels.
std::vector<SccNode> RedNode() {
    SccNode red;
    red.centre = {200, 40, 40, 0};
    red.delta = {30, -20, 10, 0};
    return {red};
}

// The bytes come from a linear congruential generator that starts at the seed and wraps modulo
// 2^32. The top byte of the state is taken because its low bits repeat after short periods. Equal
// sizes and seeds give equal bytes, which the tests use to build two identical sources or to
// recreate an input afterwards.
Image Noise(int32_t width, int32_t height, uint32_t seed) {
    Image image(width, height, 3, color_space::kRGB);
    uint32_t x = seed;
    for (uint8_t& b : image.bytes) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return image;
}

class TransformDispatchTest : public test::TransformRunTest {
  protected:
    int32_t MakeAdjustment(Handle& t, float saturation) {
        return kro_->CreateParameterTransform(&t.object, &saturation);
    }
    int32_t MakeHeld(Handle& t) {
        Handle link(kro_.get());
        // A failure here comes back as 1 before the transform is created, so callers that assert 0
        // stop on either step.
        if (LoadOrCreateFlatLink(library_, &link.object, color_space::kRGB) != 0) return 1;
        return kro311::Create(*kro_, kTransformTypeId, &t.object, kTransformFlavorKey,
                              int32_t{kFlavorTable4d}, &link.object);
    }
    // Runs work as an entry on the library's context with the transform locked.
    int32_t Direct(Handle& t, const std::function<void()>& work) {
        // The appliers called directly work on a locked transform inside an entry, so both are
        // supplied here. The entry's result is returned, and a caller that ignores it would miss a
        // failure raised by the work.
        return RunEntry(context(), [&] {
            LockObject(&t.object);
            work();
            UnlockObject(&t.object);
        });
    }
};

TEST_F(TransformDispatchTest, ExecuteTransformEqualsEachApplier) {
    enum Kind { kSelective, kHeld, kAdjustment };
    for (Kind kind : {kSelective, kHeld, kAdjustment}) {
        SCOPED_TRACE(int(kind));
        // Each route gets a transform of its own, so nothing that one run leaves in its transform
        // can help or disturb the other.
        Handle viaDispatch(kro_.get()), viaApplier(kro_.get());
        for (Handle* h : {&viaDispatch, &viaApplier}) {
            const int32_t made = kind == kSelective ? MakeSelective(*h, RedNode())
                                 : kind == kHeld    ? MakeHeld(*h)
                                                    : MakeAdjustment(*h, 170);
            ASSERT_EQ(made, 0) << LastError();
        }
        // The same seed gives both routes equal sources in separate buffers. At 61 pixels of 3
        // bytes a row is 183 bytes, not a multiple of four, and the rows follow each other without
        // padding.
        Image a = Noise(61, 7, 3), b = Noise(61, 7, 3);
        Image outA(61, 7, 3, color_space::kRGB), outB(61, 7, 3, color_space::kRGB);
        ASSERT_EQ(kro_->ExecuteTransform(&viaDispatch.object, &a.d, &outA.d), 0) << LastError();
        ASSERT_EQ(Direct(viaApplier,
                         [&] {
                             kroobject* t = &viaApplier.object;
                             if (kind == kSelective) ExecuteSelectiveColor(t, &b.d, &outB.d);
                             if (kind == kHeld) ApplyTable4dTransformToImage(t, &b.d, &outB.d);
                             if (kind == kAdjustment) ApplyAdjustmentCubeToImage(t, &b.d, &outB.d);
                         }),
                  0);
        EXPECT_EQ(outA.bytes, outB.bytes);
        // Two outputs that nobody wrote would also be equal, since an Image starts as zeros. This
        // check rules that out.
        EXPECT_NE(outA.bytes, std::vector<uint8_t>(outA.bytes.size(), 0));
    }
}

// A transform that runs a fast table goes through a long image in bands, as ApplyKernelToImage
// does, into an interleaved output and into a planar one (whose bands run one after the other):
// a cancel at the first poll leaves the first band (64 rows of wide lines) converted and the rest
// untouched; without one every band is reported, up to the end.
TEST_F(TransformDispatchTest, TableFlavoursPollTheCancelBandByBand) {
    Handle t(kro_.get());
    ASSERT_EQ(MakeAdjustment(t, 170), 0);
    // With bands of 64 rows, 70 rows make two bands, one of 64 and one of 6, so a cancel after the
    // first leaves something undone to look at.
    const int32_t w = 16400, h = 70;
    Image source = Noise(w, h, 5);
    // The output's bytes, plane after plane when planar.
    const auto output = [&](bool planar) {
        Image out(w, h, 3, color_space::kRGB);
        if (planar) {
            out.d.planar = 1;
            for (int32_t c = 0; c < 3; ++c) {
                // The copy brings over the bit depth; the address and strides are then replaced.
                // Planes lie one after the other in the same buffer: at 16400 by 70 each takes
                // 1148000 bytes, so they start at 0, 1148000 and 2296000.
                out.d.channel[c] = out.d.channel[0];
                out.d.channel[c].data = out.bytes.data() + size_t(c) * size_t(w) * size_t(h);
                out.d.channel[c].pixelStride = 1;
                out.d.channel[c].lineStride = w;
                // Each plane has its own data pointer, so the interleaved offsets 0, 1 and 2 set
                // by the constructor must go back to 0.
                out.d.channelOffset[c] = 0;
            }
        }
        return out;
    };
    for (bool planar : {false, true}) {
        SCOPED_TRACE(planar ? "planar output" : "interleaved output");
        Image whole = output(planar);
        test::CallbackRecord record;
        {
            const test::RecordedCallbacks callbacks(*kro_, &record);
            ASSERT_EQ(kro_->ExecuteTransform(&t.object, &source.d, &whole.d), 0) << LastError();
        }
        EXPECT_GE(record.positions.size(), 2u);
        // The check above lets the test go on when it fails, so this assertion is what keeps
        // back() from being called on an empty list.
        ASSERT_FALSE(record.positions.empty());
        EXPECT_EQ(record.positions.back(), 1000);
        EXPECT_NE(whole.bytes, std::vector<uint8_t>(whole.bytes.size(), 0));
        Image part = output(planar);
        test::CallbackRecord cancel;
        cancel.cancelAt = 1;
        int32_t result = 0, error = 0;
        {
            const test::RecordedCallbacks callbacks(*kro_, &cancel);
            result = kro_->ExecuteTransform(&t.object, &source.d, &part.d);
            // The error is read while the callbacks object still exists, so nothing its
            // destruction does can come between the failure and the reading.
            error = LastError();
        }
        EXPECT_EQ(result, 1);
        EXPECT_EQ(error, kKroErrorCancelled);
        // The first band of each plane (the one buffer when interleaved).
        const int32_t planes = planar ? 3 : 1;
        // Interleaved, the one buffer has 3444000 bytes and its first band 3 * 16400 * 64 =
        // 3148800. Planar, each plane has 1148000 bytes and its first band 1049600. The factor 3 /
        // planes is the number of samples a pixel has in one plane.
        const size_t planeBytes = whole.bytes.size() / size_t(planes);
        const size_t band = size_t(3 / planes) * size_t(w) * size_t(CancelBandRows(w));
        for (int32_t c = 0; c < planes; ++c) {
            const auto begin = std::ptrdiff_t(size_t(c) * planeBytes);
            const auto split = begin + std::ptrdiff_t(band),
                       stop = begin + std::ptrdiff_t(planeBytes);
            EXPECT_TRUE(std::equal(part.bytes.begin() + begin, part.bytes.begin() + split,
                                   whole.bytes.begin() + begin))
                << "plane " << c;
            // The output started as zeros, so a zero past the split counts as a byte that no band
            // wrote. This covers the last 6 rows of each plane.
            EXPECT_TRUE(std::all_of(part.bytes.begin() + split, part.bytes.begin() + stop,
                                    [](uint8_t v) { return v == 0; }))
                << "plane " << c;
        }
    }
}

TEST_F(TransformDispatchTest, AdjustmentPixelsAreThreeRgbChannelsAtEveryDepth) {
    Handle t(kro_.get());
    ASSERT_EQ(MakeAdjustment(t, 128), 0);
    // The output starts with values that differ from the expected 254 and 0, so a call that wrote
    // nothing could not pass.
    uint8_t in8[4] = {255, 0, 0, 77}, out8[4] = {1, 1, 1, 99};
    ASSERT_EQ(kro_->TransformPixels8(&t.object, in8, out8), 0) << LastError();
    EXPECT_EQ(out8[0], 254);
    EXPECT_EQ(out8[1], 0);
    EXPECT_EQ(out8[3], 99) << "the fourth byte is not part of the pixel";

    // 12 bits: 16-bit samples at byte offsets 0, 2 and 4.
    uint16_t in12[4] = {4095, 0, 0, 555}, out12[4] = {1, 1, 1, 999};
    ASSERT_EQ(kro_->TransformPixelsBits(&t.object, in12, out12, 12), 0) << LastError();
    // The 8-bit result scaled to 12 bits: 254 * 4095 / 255 is 4078 in integer arithmetic. The
    // tolerance of 20 is a little more than one 8-bit step, which is about 16 at this depth.
    EXPECT_NEAR(out12[0], 254 * 4095 / 255, 20);
    EXPECT_LT(out12[1], 20);
    EXPECT_LT(out12[2], 20);
    EXPECT_EQ(out12[3], 999);
    // The buffers are the ones that just worked, so the depth alone accounts for the refusal.
    for (int32_t bits : {7, 17, 0}) {
        EXPECT_EQ(kro_->TransformPixelsBits(&t.object, in12, out12, bits), 1) << bits;
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
    }
}

TEST_F(TransformDispatchTest, FlavoursWithoutAnApplierDoNothing) {
    Handle undefined(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTransformTypeId, &undefined.object, kTransformFlavorKey, 33),
              0);
    Image in = Noise(5, 3, 1), out(5, 3, 3, color_space::kRGB);
    // A fill of 42 tells an untouched output from one that was cleared to zero. Assigning the same
    // size keeps the buffer in place, so the descriptor's pointer stays valid.
    out.bytes.assign(out.bytes.size(), 42);
    // An unserved flavour counts as success: the result is 0 and the output keeps its bytes, so a
    // caller cannot tell from the result that nothing was done.
    EXPECT_EQ(kro_->ExecuteTransform(&undefined.object, &in.d, &out.d), 0);
    EXPECT_EQ(out.bytes, std::vector<uint8_t>(out.bytes.size(), 42));
    uint8_t pixel[4] = {1, 2, 3, 4}, dest[4] = {9, 9, 9, 9};
    EXPECT_EQ(kro_->TransformPixels8(&undefined.object, pixel, dest), 0);
    EXPECT_EQ(dest[0], 9);

    // Selective colour without its object, like a held-table transform without a table.
    Handle bare(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTransformTypeId, &bare.object, kTransformFlavorKey,
                             int32_t{kFlavorSelectiveColor}, nullptr),
              0);
    EXPECT_EQ(kro_->ExecuteTransform(&bare.object, &in.d, &out.d), 0) << LastError();
    EXPECT_EQ(out.bytes, std::vector<uint8_t>(out.bytes.size(), 42));
    test::Handle grid(kro_.get());
    ASSERT_EQ(LoadOrCreateFlatLink(library_, &grid.object, color_space::kRGB), 0);
    // Only the result is checked here; the grid's contents are not compared.
    EXPECT_EQ(kro_->ApplyTransformToTable(&bare.object, &grid.object), 0) << LastError();
}

TEST(PixelChannels, CountBySpace) {
    EXPECT_EQ(PixelChannelCount(color_space::kGray), 1);
    EXPECT_EQ(PixelChannelCount(color_space::kCMYK), 4);
    EXPECT_EQ(PixelChannelCount(color_space::kRGB), 3);
    EXPECT_EQ(PixelChannelCount(color_space::kLab), 3);
    EXPECT_EQ(PixelChannelCount(0), 3);
}

TEST_F(TransformDispatchTest, TableTargets) {
    Handle adjust(kro_.get()), matrix(kro_.get()), held(kro_.get()), link(kro_.get());
    ASSERT_EQ(MakeAdjustment(adjust, 60), 0);
    ASSERT_EQ(kro311::Create(*kro_, kKroClassMatrix3x3, &matrix.object), 0);
    // A target of the wrong kind is an error, unlike a flavour without an applier, which returns 0
    // and does nothing.
    EXPECT_EQ(kro_->ApplyTransformToTable(&adjust.object, &matrix.object), 1);
    EXPECT_EQ(LastError(), kKroErrorLayoutUnsupported);

    // A flavour-36 target: its held table is mapped.
    ASSERT_EQ(MakeHeld(held), 0);
    // The held table starts as the flat link. Once the adjustment has been mapped through it, the
    // table alone has to reproduce the adjustment.
    ASSERT_EQ(kro_->ApplyTransformToTable(&adjust.object, &held.object), 0) << LastError();
    uint8_t pale[3] = {180, 140, 140}, viaHeld[3], viaAdjust[3];
    ASSERT_EQ(kro_->TransformPixels8(&held.object, pale, viaHeld), 0);
    ASSERT_EQ(kro_->TransformPixels8(&adjust.object, pale, viaAdjust), 0);
    // One side reads a table and the other runs the adjustment, so a difference of up to 2 in 255
    // is accepted.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(viaHeld[c], viaAdjust[c], 2) << c;

    // Flavour 36 onto a Table4d: with a null header the target keeps its description.
    ASSERT_EQ(LoadOrCreateFlatLink(library_, &link.object, color_space::kRGB), 0);
    // The reference taken next points into the link's data, so the lock is kept until the last
    // read through it.
    LockObject(&link.object);
    ColorInfo& own = Table4dDataOf(&link.object)->info;
    own.responseCodes[4] = color_space::kCMYK; // marked, to see whether it changes
    ColorInfo chained{};
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           LockObject(&held.object);
                           ApplyTransformToTable4d(&held.object, &link.object, nullptr);
                           UnlockObject(&held.object);
                       }),
              0);
    EXPECT_EQ(own.responseCodes[4], color_space::kCMYK);
    // With a header, the chain's description goes there: the stimulus from the target, which comes
    // first, and the response from the held table, which comes last. The mark helps again, since a
    // response taken from the target would read kCMYK.
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           LockObject(&held.object);
                           ApplyTransformToTable4d(&held.object, &link.object, &chained);
                           UnlockObject(&held.object);
                       }),
              0);
    EXPECT_EQ(chained.responseCodes[4], color_space::kRGB) << "the held table's response";
    EXPECT_EQ(chained.stimulusCodes[4], own.stimulusCodes[4]);
    UnlockObject(&link.object);
}

TEST_F(TransformDispatchTest, ChainsSkipDisabledItemsAndRunLaterOnesInPlace) {
    Handle a(kro_.get()), b(kro_.get()), c(kro_.get());
    ASSERT_EQ(MakeAdjustment(a, 200), 0);
    ASSERT_EQ(MakeAdjustment(b, 10), 0);
    ASSERT_EQ(MakeSelective(c, RedNode()), 0);
    // The middle item is switched off, so the list has to equal the first transform followed by
    // the third, which the single calls below work out step by step.
    TransformChainItem items[3] = {{a.object, 1}, {b.object, 0}, {c.object, 1}};
    uint8_t pixel[3] = {190, 60, 50}, chained[3] = {}, step[3] = {}, expected[3] = {};
    ASSERT_EQ(kro_->TransformPixels8List(&a.object, 3, items, pixel, chained), 0) << LastError();
    ASSERT_EQ(kro_->TransformPixels8(&a.object, pixel, step), 0);
    ASSERT_EQ(kro_->TransformPixels8(&c.object, step, expected), 0);
    EXPECT_TRUE(std::equal(chained, chained + 3, expected));

    // Multiplying by 257 repeats a byte in both halves of the word, so 255 would become 65535 and
    // 190 becomes 48830. Only the result code of this run is checked.
    uint16_t wide[3] = {190 * 257, 60 * 257, 50 * 257}, wideOut[3] = {};
    ASSERT_EQ(kro_->TransformPixelsBitsList(&a.object, 3, items, wide, wideOut, 16), 0)
        << LastError();
    Image in = Noise(9, 4, 8), out(9, 4, 3, color_space::kRGB),
          reference(9, 4, 3, color_space::kRGB);
    ASSERT_EQ(kro_->ExecuteTransformList(3, items, &in.d, &out.d), 0) << LastError();
    ASSERT_EQ(kro_->ExecuteTransform(&a.object, &in.d, &reference.d), 0);
    // Source and target are the same image here, so the third transform reads what the first one
    // wrote, as later items of a list do.
    ASSERT_EQ(kro_->ExecuteTransform(&c.object, &reference.d, &reference.d), 0);
    EXPECT_EQ(out.bytes, reference.bytes);
    EXPECT_EQ(in.bytes, Noise(9, 4, 8).bytes) << "the input is only read";
}

} // namespace
} // namespace kro
