// Applying LUT sets: every depth pair, channel count and dithering against the plain per-pixel
// reference, in place and out of place; the luminance mode; what is refused; Table4d nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kro311/core/image/image_bands.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "tests/host_callbacks.h"
#include "tests/transform/luts/lut_apply_reference.h"
#include "tests/transform/luts/lut_set_fixture.h"

namespace kro::test {
namespace {

// Setting this attribute to 1 turns on the luminance mode, which the luminance test reads back
// from the set.
constexpr uint32_t kThirdGeneralCodeKey = 0x30f0a1;

// Builds curve sets and applies them through the library's entry wrapper, so that a test sees a
// refusal as a status and a last error.
class LutApply : public LutSetTest {
  protected:
    // A set of n + 1 curves: a gamma master and different curves per channel.
    int32_t MakeCurves(Handle& set, int32_t n, int32_t strength = 0) {
        std::vector<CurveSpec> curves = {Gamma(1.4f)};
        // The four curves differ clearly, one of them inverting and one not reaching the ends, so
        // a channel sent through the wrong table changes the result. There are four of them, so n
        // must not pass 4.
        const CurveSpec each[4] = {Nodes(3, {0, 70, 180, 255}, {0, 110, 200, 255}),
                                   Nodes(2, {0, 255}, {255, 0}), Gamma(0.6f),
                                   Nodes(7, {0, 100, 255}, {20, 60, 240})};
        for (int32_t c = 0; c < n; ++c)
            curves.push_back(each[c]);
        const int32_t made = MakeSet(set, curves);
        // A failed creation is returned as it is, and strength 0 leaves the attribute unset, so
        // such a set keeps its default dithering.
        if (made != 0 || strength == 0) return made;
        return kro311::SetAttributes(*kro_, &set.object, kLutDitherStrengthKey, strength);
    }
    int32_t Apply(Handle& set, const TestImage& in, TestImage& out) {
        // ApplyLutSet runs inside RunEntry, which gives the status: 0 on success, 1 for the
        // refusals and the cancel tested below.
        return RunEntry(context(), [&] { ApplyLutSet(&set.object, &in.d, &out.d); });
    }
};

void FillNoisy(TestImage& image, int32_t bits, uint32_t seed) {
    std::mt19937 random(seed);
    // Fills the whole storage of a sample, not just its depth: a 12-bit sample gets random bits in
    // its top four as well, which the code under test has to mask off.
    for (size_t i = 0; i < image.samples; ++i)
        image.Put(i, random() & ((1u << (image.bytes * 8)) - 1));
    (void)bits;
}

struct PathCase {
    int32_t in;
    int32_t out;
};

// Covers the curve counts 0 (the master alone), 1 (one table for all channels) and 4 (a table per
// channel). Only equal depths can run in place, which leaves 9 path variants times 48 settings, or
// 432 runs.
TEST_F(LutApply, EveryPathAndChannelCountMatchesTheReference) {
    const PathCase paths[] = {{8, 8}, {16, 16}, {12, 12}, {16, 8}, {10, 8}, {9, 14}};
    for (const PathCase p : paths)
        for (int32_t channels = 1; channels <= 4; ++channels)
            for (const int32_t n : {0, 1, 4})
                for (const int32_t strength : {0, 80})
                    for (const int32_t pad : {0, 1})
                        for (const bool inPlace : {false, true}) {
                            // In place, source and destination share their samples, so they must
                            // have the same depth.
                            if (inPlace && p.in != p.out) continue;
                            SCOPED_TRACE(::testing::Message()
                                         << p.in << "->" << p.out << " channels " << channels
                                         << " n " << n << " strength " << strength << " pad " << pad
                                         << " in place " << inPlace);
                            Handle set(kro_.get());
                            ASSERT_EQ(MakeCurves(set, n, strength), 0) << LastError();
                            // Packed samples, and a pixel stride with a spare sample and a line
                            // stride with a spare pixel, which keep strides apart from widths.
                            TestImage in(37, 5, channels, p.in, pad, color_space::kRGB, pad);
                            FillNoisy(in, p.in, uint32_t(channels * 100 + n));
                            TestImage out(37, 5, channels, p.out, pad, color_space::kRGB, pad);
                            TestImage expected(37, 5, channels, p.out, pad, color_space::kRGB, pad);
                            // The target then starts out holding the input, and so must the
                            // expected image, or the spare samples that no loop writes would
                            // differ.
                            if (inPlace) expected.data = in.data;
                            TestImage& target = inPlace ? in : out;
                            LutApplyJob job;
                            // Prepares a job whose destination is the expected image, so the
                            // reference writes there using the set's own rendered tables. Only the
                            // loops are compared, not the rendering.
                            ASSERT_EQ(RunEntry(context(),
                                               [&] {
                                                   PrepareLutApply(&set.object, &in.d, &expected.d,
                                                                   &job);
                                               }),
                                      0);
                            const int32_t cursor =
                                job.noiseCursor != nullptr ? *job.noiseCursor : 0;
                            // The reference advances a copy. The set's cursor stays where it was,
                            // and the real run below starts with the same noise.
                            int32_t referenceCursor = cursor;
                            ReferenceLutApply(job, &referenceCursor);
                            // Must follow the reference: an in-place run overwrites the input that
                            // the reference reads.
                            ASSERT_EQ(Apply(set, in, target), 0) << LastError();
                            EXPECT_EQ(target.data, expected.data);
                            if (job.noiseCursor != nullptr) {
                                // Equal pixels are not enough: a cursor left at another line would
                                // give the next image different noise.
                                EXPECT_EQ(*job.noiseCursor, referenceCursor);
                            }
                            EXPECT_EQ(job.noise != nullptr, strength != 0);
                        }
}

TEST_F(LutApply, TablesServeChannelsByTheSetsChannelCount) {
    // n = 1: its one table for all three channels; n = 3 on one channel: the first table.
    Handle one(kro_.get());
    ASSERT_EQ(MakeSet(one, {Identity(), Nodes(2, {0, 255}, {255, 0})}), 0);
    TestImage rgb(1, 1, 3, 8);
    rgb.Put(0, 10);
    rgb.Put(1, 20);
    rgb.Put(2, 30);
    TestImage out(1, 1, 3, 8);
    ASSERT_EQ(Apply(one, rgb, out), 0);
    // The inverting table gives 255 - 10 = 245, and likewise 235 and 225, so the one table served
    // all three channels.
    EXPECT_EQ(out.At(0), 245u);
    EXPECT_EQ(out.At(1), 235u);
    EXPECT_EQ(out.At(2), 225u);
    Handle three(kro_.get());
    // The second and third tables map everything to 0, so the 215 = 255 - 40 below can only come
    // from the first.
    ASSERT_EQ(MakeSet(three, {Identity(), Nodes(2, {0, 255}, {255, 0}), Nodes(2, {0, 255}, {0, 0}),
                              Nodes(2, {0, 255}, {0, 0})}),
              0);
    TestImage gray(1, 1, 1, 8, 0, color_space::kRGB);
    gray.Put(0, 40);
    TestImage grayOut(1, 1, 1, 8);
    ASSERT_EQ(Apply(three, gray, grayOut), 0);
    EXPECT_EQ(grayOut.At(0), 215u);
}

TEST_F(LutApply, WideSourcesUseTheLowBitsOfTheRenderedDepth) {
    Handle set(kro_.get());
    ASSERT_EQ(MakeSet(set, {Identity()}), 0);
    TestImage in(1, 1, 1, 12);
    in.Put(0, 0xf123); // only 0x123 is a 12-bit level
    TestImage out(1, 1, 1, 12);
    ASSERT_EQ(Apply(set, in, out), 0);
    EXPECT_EQ(out.At(0), 0x123u);
    TestImage bytes(1, 1, 1, 8);
    TestImage ten(1, 1, 1, 10);
    // The highest 10-bit level must reach the highest 8-bit one, so the table is as long as the
    // source depth and its entries are as wide as the destination.
    ten.Put(0, 1023);
    ASSERT_EQ(Apply(set, ten, bytes), 0);
    EXPECT_EQ(bytes.data[0], 255); // a 10-bit source to an 8-bit destination writes bytes
}

TEST_F(LutApply, LuminanceModeScalesByTheMasterOfTheLightness) {
    Handle set(kro_.get());
    // A straight master leaves the pixels as they are: (200, 100, 50) has L = 112, maps to 112,
    // and v x 112 / 112 gives v back. The second pixel is black and tests the division at L = 0.
    ASSERT_EQ(MakeSet(set, {Nodes(2, {0, 255}, {0, 255})}), 0);
    ASSERT_EQ(kro311::SetAttributes(*kro_, &set.object, kThirdGeneralCodeKey, 1), 0);
    TestImage in(2, 1, 3, 8);
    const uint32_t pixels[6] = {200, 100, 50, 0, 0, 0};
    for (size_t i = 0; i < 6; ++i)
        in.Put(i, pixels[i]);
    TestImage out(2, 1, 3, 8);
    ASSERT_EQ(Apply(set, in, out), 0);
    EXPECT_TRUE(Lut(set).luminance);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(out.At(i), pixels[i]) << i;
    // 16 bits: the products pass 32 bits.
    TestImage wide(1, 1, 3, 16);
    for (size_t i = 0; i < 3; ++i)
        wide.Put(i, 65535);
    TestImage wideOut(1, 1, 3, 16);
    ASSERT_EQ(Apply(set, wide, wideOut), 0);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(wideOut.At(i), 65535u);
    // A master that halves: every channel halves with the lightness.
    Handle half(kro_.get());
    // The input image is the one used above, so the results can be compared directly: L is again
    // 112, and each channel is multiplied by 56 / 112.
    ASSERT_EQ(MakeSet(half, {Nodes(2, {0, 255}, {0, 127.5f})}), 0);
    ASSERT_EQ(kro311::SetAttributes(*kro_, &half.object, kThirdGeneralCodeKey, 1), 0);
    ASSERT_EQ(Apply(half, in, out), 0);
    EXPECT_EQ(out.At(0), 100u); // L = 112, t = 56: 56 x 200 / 112
    EXPECT_EQ(out.At(1), 50u);
    EXPECT_EQ(out.At(2), 25u);
}

TEST_F(LutApply, TwoSetsDitherAlike) {
    // Separate sets are needed because each keeps a noise cursor of its own. Both start at the
    // same place and draw the same noise for the same lines.
    Handle a(kro_.get());
    Handle b(kro_.get());
    ASSERT_EQ(MakeCurves(a, 3, 100), 0);
    ASSERT_EQ(MakeCurves(b, 3, 100), 0);
    TestImage in(300, 4, 3, 16);
    FillNoisy(in, 16, 5);
    TestImage outA(300, 4, 3, 16);
    TestImage outB(300, 4, 3, 16);
    ASSERT_EQ(Apply(a, in, outA), 0);
    ASSERT_EQ(Apply(b, in, outB), 0);
    EXPECT_EQ(outA.data, outB.data);
    // The cursor goes on: the same lines again draw other noise.
    TestImage again(300, 4, 3, 16);
    // Set a has already drawn noise for four lines, so the same input now meets later runs of it.
    ASSERT_EQ(Apply(a, in, again), 0);
    EXPECT_NE(again.data, outA.data);
}

// A long image goes through in bands: dithered, the bands give what the set's rows give over the
// whole image at once (the line cursor goes on from band to band); every band is reported up to
// the end, and a cancel at the first poll leaves the first band (64 rows of wide lines) written
// and the rest untouched.
TEST_F(LutApply, LongImagesRunInBandsThatACancelStops) {
    // One set can't serve both runs: the first would move the noise cursor and the second would
    // dither differently.
    Handle banded(kro_.get());
    Handle whole(kro_.get());
    ASSERT_EQ(MakeCurves(banded, 3, 100), 0);
    ASSERT_EQ(MakeCurves(whole, 3, 100), 0);
    // With bands of 64 rows, 70 rows make one full band and a rest of 6, so a band's end falls
    // inside the image.
    const int32_t w = 16400, h = 70;
    TestImage in(w, h, 3, 8);
    FillNoisy(in, 8, 9);
    TestImage expected(w, h, 3, 8);
    // Calls the row loop directly on the whole image, without bands, to get the result that the
    // banded run has to match.
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           LutApplyJob job;
                           if (PrepareLutApply(&whole.object, &in.d, &expected.d, &job))
                               RunLutApply(job);
                       }),
              0);
    TestImage out(w, h, 3, 8);
    test::CallbackRecord record;
    {
        // The callbacks live only in this block, so the runs after it are not recorded.
        const test::RecordedCallbacks callbacks(*kro_, &record);
        ASSERT_EQ(Apply(banded, in, out), 0) << LastError();
    }
    EXPECT_EQ(out.data, expected.data);
    // At least two reports show that the image was really split; with a single band the comparison
    // above would prove little about the cursor.
    EXPECT_GE(record.positions.size(), 2u);
    // Asserted, not just expected, because back() on an empty vector is undefined.
    ASSERT_FALSE(record.positions.empty());
    EXPECT_EQ(record.positions.back(), 1000);

    Handle plain(kro_.get());
    // This set doesn't dither, so it can be applied twice and the full and cancelled runs can be
    // compared byte by byte.
    ASSERT_EQ(MakeCurves(plain, 3), 0);
    TestImage all(w, h, 3, 8);
    ASSERT_EQ(Apply(plain, in, all), 0);
    TestImage part(w, h, 3, 8);
    test::CallbackRecord cancel;
    cancel.cancelAt = 1;
    int32_t result = 0, error = 0;
    {
        const test::RecordedCallbacks callbacks(*kro_, &cancel);
        // The status and the error are taken while the callbacks are still in place and checked
        // after the block.
        result = Apply(plain, in, part);
        error = LastError();
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(error, kKroErrorCancelled);
    // The size of the first band in bytes: three one-byte channels, 16400 pixels and 64 rows make
    // 3148800.
    const auto band = std::ptrdiff_t(size_t(3) * size_t(w) * size_t(CancelBandRows(w)));
    // The finished band must equal the same rows of the full run. All bytes after it must still be
    // 0, as the image was created.
    EXPECT_TRUE(std::equal(part.data.begin(), part.data.begin() + band, all.data.begin()));
    EXPECT_TRUE(
        std::all_of(part.data.begin() + band, part.data.end(), [](uint8_t v) { return v == 0; }));
}

TEST_F(LutApply, UnservedRequestsAreRefusedWithNothingWritten) {
    struct Case {
        const char* name;
        int32_t inBits, outBits, channels;
        int32_t outWidth;
    };
    // Each row leaves the served range in one respect, such as a depth pair, a depth, a channel
    // count or a width, so a missing check shows up under its own name.
    const Case cases[] = {
        {"8 to 16 bits", 8, 16, 3, 4},   {"7-bit source", 7, 8, 3, 4},
        {"17-bit source", 17, 16, 3, 4}, {"five channels", 8, 8, 5, 4},
        {"no channels", 8, 8, 0, 4},     {"narrow destination", 8, 8, 3, 3},
    };
    for (const Case& c : cases) {
        Handle set(kro_.get());
        ASSERT_EQ(MakeCurves(set, 3), 0);
        // The image is built with at least one channel so that it has storage, and its descriptor
        // then gets the count of the case, which may be 0.
        TestImage in(4, 2, std::max(c.channels, 1), c.inBits);
        in.d.channelCount = c.channels;
        FillNoisy(in, c.inBits, 3);
        TestImage out(c.outWidth, 2, 3, c.outBits);
        // A copy of the destination before the call, to show that a refusal comes before the first
        // write.
        const std::vector<uint8_t> before = out.data;
        EXPECT_EQ(Apply(set, in, out), 1) << c.name;
        EXPECT_EQ(LastError(), kKroErrorBadArgument) << c.name;
        EXPECT_EQ(out.data, before) << c.name;
    }
    // Different colour spaces: nothing written, and no failure.
    Handle set(kro_.get());
    ASSERT_EQ(MakeCurves(set, 3), 0);
    TestImage rgb(2, 2, 3, 8);
    FillNoisy(rgb, 8, 4);
    TestImage cmyk(2, 2, 4, 8, 0, color_space::kCMYK);
    // Unlike the cases above this returns 0, so callers can't tell from the status that nothing
    // was applied.
    ASSERT_EQ(Apply(set, rgb, cmyk), 0);
    EXPECT_EQ(cmyk.data, std::vector<uint8_t>(cmyk.data.size(), 0));
    // No tables were rendered either, so the spaces are compared before any work on the set.
    EXPECT_EQ(Lut(set).rendered, 0u);
}

// Builds small grids with known node values and maps them through a set, so a test can work out
// the expected bytes by hand.
class LutApplyTable4d : public LutSetTest {
  protected:
    // A byte-form table of `inputs` axes of 3 nodes and `outputs` response planes, node values
    // 10, 20, ...
    int32_t MakeGrid(Handle& grid, int32_t inputs, int32_t outputs, int32_t mode = 1) {
        static const int32_t levels[3] = {0, 128, 255};
        // Axes beyond the inputs get one node, so the grid has 3, 9 or 27 nodes for one, two or
        // three inputs.
        const int32_t count[4] = {3, inputs > 1 ? 3 : 1, inputs > 2 ? 3 : 1, 1};
        // The key for the index arrays depends on the number of inputs: three add 2 x 0x1001 to
        // the first key. The axes passed must match it, a count and a level array for each input.
        const auto create = [&](auto... axes) {
            return kro311::Create(*kro_, kTable4dTypeId, &grid.object, kTable4dStimulusDimensionKey,
                                  inputs, kTable4dResponseDimensionKey, outputs,
                                  kTable4dStimuliNumbersKey, count[0], count[1], count[2], count[3],
                                  kTable4dIndexArrays1Key + uint32_t(inputs - 1) * 0x1001, axes...,
                                  kByteEntriesKey, mode);
        };
        const int32_t made = inputs == 1   ? create(3, levels)
                             : inputs == 2 ? create(3, levels, 3, levels)
                                           : create(3, levels, 3, levels, 3, levels);
        // Mode 0 gives float nodes, so the byte fill below must not run on them.
        if (made != 0 || mode == 0) return made;
        Table4dData* data = Table4dDataOf(&grid.object);
        for (int32_t c = 0; c < outputs; ++c) {
            auto* plane = reinterpret_cast<uint8_t*>(data->dataArrays[c]);
            // The value names both node and plane: node 4 of plane 2 holds 10 x 5 + 2 = 52. From
            // node 25 on the cast wraps, so 260 is stored as 4.
            for (int32_t i = 0; i < data->arrayLength; ++i)
                plane[i] = static_cast<uint8_t>(10 * (i + 1) + c);
        }
        return 0;
    }
    int32_t Map(Handle& set, Handle& grid) {
        return RunEntry(context(), [&] { ApplyLutSetToTable4d(&set.object, &grid.object); });
    }
    uint8_t Node(Handle& grid, int32_t c, int32_t i) {
        return reinterpret_cast<uint8_t*>(Table4dDataOf(&grid.object)->dataArrays[c])[i];
    }
};

TEST_F(LutApplyTable4d, PlanesMapThroughTheirChannelTables) {
    const CurveSpec invert = Nodes(2, {0, 255}, {255, 0});
    const CurveSpec zero = Nodes(2, {0, 255}, {0, 0});
    const CurveSpec line = Nodes(2, {0, 255}, {0, 255});
    // n = 2: the first channel's table for every plane; n = 3: each plane its own.
    Handle two(kro_.get());
    // If each plane used its own table, plane 1 would come out as 0; instead it must be 255 - 51 =
    // 204.
    ASSERT_EQ(MakeSet(two, {Identity(), invert, zero}), 0);
    Handle grid(kro_.get());
    ASSERT_EQ(MakeGrid(grid, 3, 3), 0) << LastError();
    ASSERT_EQ(Map(two, grid), 0) << LastError();
    for (int32_t c = 0; c < 3; ++c)
        EXPECT_EQ(Node(grid, c, 4), 255 - (50 + c)) << c;
    Handle three(kro_.get());
    ASSERT_EQ(MakeSet(three, {Identity(), invert, zero, line}), 0);
    Handle grid3(kro_.get());
    ASSERT_EQ(MakeGrid(grid3, 3, 3), 0);
    ASSERT_EQ(Map(three, grid3), 0);
    EXPECT_EQ(Node(grid3, 0, 4), 255 - 50);
    EXPECT_EQ(Node(grid3, 1, 4), 0);
    // The third curve is straight, so the 52 comes back unchanged and shows that this plane used
    // neither the inverting table nor the zero one.
    EXPECT_EQ(Node(grid3, 2, 4), 52);
}

TEST_F(LutApplyTable4d, OnlyPlanesThatHoldDataAreMapped) {
    Handle set(kro_.get());
    ASSERT_EQ(MakeSet(set, {Nodes(2, {0, 255}, {255, 0})}), 0);
    Handle grid(kro_.get());
    // A three-channel loop would reach for planes that this grid does not have; the number of
    // planes has to come from the grid.
    ASSERT_EQ(MakeGrid(grid, 3, 1), 0); // three inputs, one response plane
    ASSERT_EQ(Map(set, grid), 0) << LastError();
    EXPECT_EQ(Node(grid, 0, 0), 245);
    Handle wide(kro_.get());
    // The node data is not in byte form, and the set refuses it with an error instead of mapping
    // it.
    ASSERT_EQ(MakeGrid(wide, 2, 2, 0), 0); // float node data
    EXPECT_EQ(Map(set, wide), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

// The transform operations run a LUT set exactly as the appliers do: images, single pixels and
// Table4d nodes.
TEST_F(LutApplyTable4d, TransformOperationsRunTheSet) {
    const CurveSpec curves[] = {Gamma(1.4f), Nodes(3, {0, 70, 180, 255}, {0, 110, 200, 255}),
                                Nodes(2, {0, 255}, {255, 0}), Gamma(0.6f)};
    // Two sets with the same curves, one for each way in, so neither run can profit from tables
    // that the other has rendered.
    Handle viaOperations(kro_.get()), viaAppliers(kro_.get());
    for (Handle* h : {&viaOperations, &viaAppliers})
        ASSERT_EQ(MakeSet(*h, {std::begin(curves), std::end(curves)}), 0) << LastError();

    TestImage in(23, 5, 3, 8), direct(23, 5, 3, 8), dispatched(23, 5, 3, 8);
    FillNoisy(in, 8, 11);
    ASSERT_EQ(kro_->ExecuteTransform(&viaOperations.object, &in.d, &dispatched.d), 0)
        << LastError();
    ASSERT_EQ(RunEntry(context(), [&] { ApplyLutSet(&viaAppliers.object, &in.d, &direct.d); }), 0);
    EXPECT_EQ(dispatched.data, direct.data);
    // Guards against both ways doing nothing, which would also make their results equal.
    EXPECT_NE(dispatched.data, in.data);

    // One pixel: the first pixel of the image run.
    uint8_t pixel[3] = {in.data[0], in.data[1], in.data[2]}, out[3] = {};
    // The single pixel has no image descriptor, yet it must give the same bytes as the first pixel
    // of the image run.
    ASSERT_EQ(kro_->TransformPixels8(&viaOperations.object, pixel, out), 0) << LastError();
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3),
              std::vector<uint8_t>(direct.data.begin(), direct.data.begin() + 3));

    // Two grids with equal contents, as mapping changes the nodes in place.
    Handle gridA(kro_.get()), gridB(kro_.get());
    ASSERT_EQ(MakeGrid(gridA, 3, 3), 0);
    ASSERT_EQ(MakeGrid(gridB, 3, 3), 0);
    ASSERT_EQ(kro_->ApplyTransformToTable(&viaOperations.object, &gridA.object), 0) << LastError();
    ASSERT_EQ(Map(viaAppliers, gridB), 0) << LastError();
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t i = 0; i < 27; ++i)
            EXPECT_EQ(Node(gridA, c, i), Node(gridB, c, i)) << c << " " << i;
    // Node 4 of plane 1 held 51 before, so another value proves that the table was really mapped
    // and the two grids aren't equal just by being untouched.
    EXPECT_NE(Node(gridA, 1, 4), 10 * 5 + 1);
}

} // namespace
} // namespace kro::test
