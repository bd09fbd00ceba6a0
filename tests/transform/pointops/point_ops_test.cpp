/*
 * Tests the running of point functions over data, from a single colour up to whole objects. The
 * first tests call the functions directly and compare them with the double formulas or hand-worked
 * values. The next ones wrap float vectors in array descriptors and run one function, or a list of
 * them coded as words, over all samples. The last ones convert the colours of tables and named
 * colours out of the space recorded in the object, where values, space code and channel ranges
 * have to change together. Library failures reach these tests as error codes read from the
 * context.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/transform/formulas/color_formulas.h"
#include "kro311/transform/pointops/point_ops.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

// Float channels of `samples` each, as a descriptor.
struct Arrays {
    // The pointers are taken once the channel vectors have their final size. Each channel is its
    // own run of floats, hence the stride of 1, and its range starts as 0 to 1.
    Arrays(int32_t channels, int32_t samples)
        : data(channels, std::vector<float>(samples)), minima(channels), maxima(channels, 1) {
        for (auto& channel : data)
            pointers.push_back(channel.data());
        descriptor.channels = channels;
        descriptor.samples = samples;
        descriptor.stride = 1;
        descriptor.minima = minima.data();
        descriptor.maxima = maxima.data();
        descriptor.channelPointers = pointers.data();
    }
    // The descriptor only points into these vectors. A channel may be refilled with the same
    // number of samples but not grown, and a copied Arrays would still point at the original's
    // storage.
    std::vector<std::vector<float>> data;
    std::vector<float> minima, maxima;
    std::vector<void*> pointers;
    ArrayDescriptor descriptor{};
};

class PointOpsTest : public test::LibraryTest {
  protected:
    // RunEntry only tells whether the work failed; the reason is then taken from the context, so a
    // test can name the exact error it expects.
    template <class Work> int32_t Code(Work&& work) {
        return RunEntry(context(), work) == 0 ? 0 : ContextErrorCode(context());
    }
};

TEST(PointFunctions, HubFunctionsAreTheFormulasRoundedToFloat) {
    using Formula =
        void (*)(double, double, double, double, double, double, double*, double*, double*);
    const struct {
        PointFunction0 point;
        Formula formula;
    } cases[] = {{PointXyzToLab, XyzToLab},       {PointLabToXyz, LabToXyz},
                 {PointXyzToLuv, XyzToLuv},       {PointLuvToXyz, LuvToXyz},
                 {PointXyzToLabHnu, XyzToLabHnu}, {PointLabHnuToXyz, LabHnuToXyz},
                 {PointXyzToAtd, XyzToAtd},       {PointAtdToXyz, AtdToXyz},
                 {PointXyzToSrgb, XyzToSrgb},     {PointSrgbToXyz, SrgbToXyz}};
    // Each row goes to every function whatever space that function expects, so some inputs, such
    // as a negative Z, are not real colours and may yield NaN.
    const float inputs[][3] = {{0.2f, 0.3f, 0.4f}, {50, 20, -30}, {0.9f, 1, 0.8f}, {128, 64, 200}};
    for (const auto& c : cases) {
        for (const auto& in : inputs) {
            float o[4] = {0, 0, 0, -7};
            // The fourth input of 99 must have no effect and the fourth output must keep its -7.
            c.point(in[0], in[1], in[2], 99, &o[0], &o[1], &o[2], &o[3]);
            double r[3];
            // The point functions take no white; matching the formulas under D50 shows that they
            // use that one.
            c.formula(in[0], in[1], in[2], kD50White[0], kD50White[1], kD50White[2], &r[0], &r[1],
                      &r[2]);
            for (int k = 0; k < 3; ++k) {
                // NaN never equals itself, so it needs its own check. Other results must match
                // exactly, which holds when the point function computes in double and rounds once
                // at the end.
                if (std::isnan(r[k]))
                    EXPECT_TRUE(std::isnan(o[k]));
                else
                    EXPECT_EQ(o[k], static_cast<float>(r[k]));
            }
            EXPECT_EQ(o[3], -7.0f);
        }
    }
}

TEST(PointFunctions, LchPercentAndPower) {
    float o[4];
    // A colour on the negative b axis has hue 270, not -90: hues are counted from 0 to 360.
    PointLabToLch(50, 0, -10, 0, &o[0], &o[1], &o[2], &o[3]);
    EXPECT_EQ(o[0], 50.0f);
    EXPECT_FLOAT_EQ(o[1], 10);
    EXPECT_FLOAT_EQ(o[2], 270);
    // Without chroma the hue is defined as 0.
    PointLabToLch(50, 0, 0, 0, &o[0], &o[1], &o[2], &o[3]);
    EXPECT_EQ(o[1], 0.0f);
    EXPECT_EQ(o[2], 0.0f);
    const struct {
        // The scale is 100 (a + 127.5) / 255, held to 0..100, so 0 maps to 50 and -200 to 0.
        float a, expected;
    } percents[] = {{-127.5f, 0}, {-200, 0}, {0, 50}, {127.5f, 100}, {200, 100}};
    for (const auto& p : percents) {
        PointLabToPercentAb(20, p.a, p.a, 0, &o[0], &o[1], &o[2], &o[3]);
        EXPECT_FLOAT_EQ(o[1], p.expected) << p.a;
    }
    // The parameters are the full scale and the exponent: 100 (25 / 100)^2 = 6.25. Unlike the
    // colour conversions, this function also processes the fourth channel, where 50 gives 25.
    PointPowerCurve(25, 100, 0, 50, &o[0], &o[1], &o[2], &o[3], 100, 2);
    EXPECT_FLOAT_EQ(o[0], 6.25f);
    EXPECT_FLOAT_EQ(o[1], 100);
    EXPECT_EQ(o[2], 0.0f);
    EXPECT_FLOAT_EQ(o[3], 25);
}

TEST_F(PointOpsTest, ListRunsInPlaceAndKeepsItsWords) {
    Arrays lab(3, 64);
    for (int i = 0; i < 64; ++i) {
        // Colours with non-negative XYZ, where the companding pair is inverse.
        lab.data[0][i] = 20 + float(i);
        lab.data[1][i] = float(i) * 1.5f - 45;
        lab.data[2][i] = 20 - float(i) * 0.5f;
    }
    // The list overwrites its input, so the starting values have to be kept for the comparison.
    const std::vector<std::vector<float>> original = lab.data;
    // The third word stands where an operation is expected. The colours only return to Lab if the
    // list passes over it and still runs the second function; stopping there would leave XYZ.
    const uint64_t words[] = {kOpPointFunction, PointOpWord(PointLabToXyz), 0x123456,
                              kOpPointFunction, PointOpWord(PointXyzToLab)};
    ASSERT_EQ(Code([&] { ApplyPointOpList(lab.descriptor, lab.descriptor, words, 5, context()); }),
              0);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 64; ++i)
            EXPECT_NEAR(lab.data[c][i], original[c][i], 1e-4) << c << " " << i;
    // Parameters travel as doubles rounded to float; a short input feeds 0.
    Arrays one(1, 4);
    // One input channel feeds a function with four inputs and four outputs, so the three missing
    // inputs are read as 0.
    Arrays four(4, 4);
    one.data[0] = {0, 10, 50, 100};
    const uint64_t power[] = {kOpPointFunction2, PointOpWord(PointPowerCurve), PointOpWord(100.0),
                              PointOpWord(2.0)};
    ASSERT_EQ(Code([&] { ApplyPointOpList(one.descriptor, four.descriptor, power, 4, context()); }),
              0);
    // With full scale 100 and exponent 2, 10 gives 1 and 50 gives 25; the zeros fed to the fourth
    // channel stay 0.
    EXPECT_EQ(four.data[0], (std::vector<float>{0, 1, 25, 100}));
    EXPECT_EQ(four.data[3], (std::vector<float>{0, 0, 0, 0}));
}

TEST_F(PointOpsTest, AppliersRefuseBadPairsAndCancelLeavesNoPhase) {
    Arrays in(3, 8);
    // One sample fewer than the input is enough for the pair to be refused.
    Arrays shortOut(3, 7);
    EXPECT_EQ(Code([&] {
                  ApplyPointFunction0(in.descriptor, shortOut.descriptor, PointXyzToLab, context());
              }),
              kKroErrorBadArgument);
    Arrays bytes(3, 8);
    // Only the description changes to 8-bit samples, and that alone must cause the refusal.
    bytes.descriptor.sampleType = 1;
    bytes.descriptor.bits = 8;
    EXPECT_EQ(Code([&] {
                  ApplyPointFunction0(bytes.descriptor, in.descriptor, PointXyzToLab, context());
              }),
              kKroErrorBadArgument);
    struct Counter {
        int polls = 0;
    } counter;
    context()->callbackData = &counter;
    context()->progressCallback = [](void*, int32_t, int32_t) { return 0; };
    context()->cancelCallback = [](void* data) {
        // The first five polls let the work go on and the sixth cancels it, so the expected error
        // also proves that even eight samples are polled that often.
        return ++static_cast<Counter*>(data)->polls > 5 ? 1 : 0;
    };
    const uint64_t words[] = {kOpPointFunction, PointOpWord(PointXyzToLab)};
    EXPECT_EQ(Code([&] { ApplyPointOpList(in.descriptor, in.descriptor, words, 2, context()); }),
              kKroErrorCancelled);
    // A cancelled run leaves early, yet the progress phases it opened must be closed again, or the
    // next run on this context would start inside them.
    EXPECT_EQ(context()->progressStack, nullptr);
    // The cancel callback reads the local counter, so it must not stay installed once the test
    // body has returned.
    context()->cancelCallback = nullptr;
    context()->progressCallback = nullptr;
}

TEST_F(PointOpsTest, ChannelFunctionPerChannel) {
    Arrays in(4, 3);
    Arrays out(4, 3);
    for (int c = 0; c < 4; ++c)
        in.data[c] = {1, 2, 3};
    // Each channel gets the parameters at its own index: channel 3 computes v x 4 + 40, so 3 gives
    // 52, while channel 0 computes v + 10.
    const uint32_t a[4] = {1, 2, 3, 4};
    const uint32_t b[4] = {10, 20, 30, 40};
    ASSERT_EQ(Code([&] {
                  ApplyChannelFunction(
                      in.descriptor, out.descriptor,
                      [](float v, float* o, uint32_t pa, uint32_t pb) { *o = v * pa + pb; }, a, b,
                      context());
              }),
              0);
    EXPECT_EQ(out.data[3], (std::vector<float>{44, 48, 52}));
    EXPECT_EQ(out.data[0], (std::vector<float>{11, 12, 13}));
}

class ResponseSpaceTest : public PointOpsTest {
  protected:
    // The rows are stored as they are and only labelled with the space, so the caller must supply
    // three values per row that already belong to it. ASSERT_EQ needs a void function, and a
    // failure leaves only this helper, not the calling test.
    void MakeTable(kroobject* table, uint32_t space, const std::vector<std::vector<float>>& rows) {
        const auto n = static_cast<int32_t>(rows.size());
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, table, kTableStimulusDimensionKey, 1,
                                 kTableResponseDimensionKey, 3, kTableArraylengthKey, n, 0x3230a1,
                                 space),
                  0);
        for (int32_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                TableDataOf(table)->responseArrays[c][i] = rows[i][c];
    }
    // Returns a copy, so a row read before a conversion keeps its old values.
    std::vector<float> Row(kroobject* table, int32_t i) {
        const TableData* d = TableDataOf(table);
        return {d->responseArrays[0][i], d->responseArrays[1][i], d->responseArrays[2][i]};
    }
};

TEST_F(ResponseSpaceTest, ConversionsFollowTheChainsAndResetRanges) {
    using namespace color_space;
    const std::vector<std::vector<float>> lab = {{50, 20, -30}, {75, -10, 40}};
    // Each pair is reached in two ways from the same Lab rows: through the source space, and
    // straight to the target. A step that took the wrong route between spaces would make the two
    // results differ.
    const struct {
        uint32_t source, target;
    } pairs[] = {{kLab, kXYZ},  {kLab, kLch},        {kLch, kLuv},
                 {kSRGB, kLch}, {kLuv, kLabPercent}, {kLabHNU, kAtd}};
    for (const auto& p : pairs) {
        test::Handle table(kro_.get());
        MakeTable(&table.object, kLab, lab);
        // Bring the colours into the source space, convert, and compare with the direct way.
        ConvertResponseColorSpace(&table.object, p.source);
        ASSERT_EQ(Code([&] { ConvertResponseColorSpace(&table.object, p.target); }), 0);
        test::Handle direct(kro_.get());
        MakeTable(&direct.object, kLab, lab);
        ASSERT_EQ(Code([&] { ConvertResponseColorSpace(&direct.object, p.target); }), 0);
        EXPECT_EQ(TableDataOf(&table.object)->info.responseCodes[4], p.target);
        for (int32_t i = 0; i < 2; ++i) {
            const auto got = Row(&table.object, i);
            const auto expected = Row(&direct.object, i);
            // The way through the source space rounds to float more often than the direct one,
            // hence the wide tolerance.
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[c], expected[c], 2e-2) << p.source << "->" << p.target;
        }
    }
    // Lab to Lab only resets the ranges; Gray changes nothing.
    test::Handle same(kro_.get());
    MakeTable(&same.object, kLab, lab);
    // A wrong maximum is planted so that the reset shows: converting to the same space must bring
    // back 127 for channel 1 while the colours stay exactly as they were.
    TableDataOf(&same.object)->responseMaxima[1] = 5;
    ASSERT_EQ(Code([&] { ConvertResponseColorSpace(&same.object, kLab); }), 0);
    EXPECT_EQ(Row(&same.object, 0), lab[0]);
    EXPECT_EQ(TableDataOf(&same.object)->responseMaxima[1], 127.0f);
    test::Handle gray(kro_.get());
    MakeTable(&gray.object, kGray, lab);
    // Asking for Lab from Gray is not an error: the call succeeds, and both the code and the
    // values stay.
    ASSERT_EQ(Code([&] { ConvertResponseColorSpace(&gray.object, kLab); }), 0);
    EXPECT_EQ(TableDataOf(&gray.object)->info.responseCodes[4], kGray);
    EXPECT_EQ(Row(&gray.object, 1), lab[1]);
}

// A colour book's values convert as a table's responses do, interleaved as they are.
TEST_F(ResponseSpaceTest, NamedColorValuesConvertLikeTableResponses) {
    using namespace color_space;
    // The black row adds a colour without chroma, where the hue has no natural value and both
    // objects must still agree.
    const std::vector<std::vector<float>> lab = {{50, 20, -30}, {75, -10, 40}, {0, 0, 0}};
    test::Handle book(kro_.get()), table(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kNamedColorsClassId, &book.object, kNamedColorCountKey, 3,
                             0x3230a1, kLab),
              0);
    NamedColorsData* d = NamedColorsDataOf(&book.object);
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t c = 0; c < 3; ++c)
            *reinterpret_cast<float*>(detail::ArraySampleAddress(d->values, c, i)) =
                lab[size_t(i)][size_t(c)];
    MakeTable(&table.object, kLab, lab);
    // The objects are not refilled between the targets, so the second pass converts from LCh to
    // XYZ and depends on the space code written by the first.
    for (uint32_t target : {kLch, kXYZ}) {
        ASSERT_EQ(Code([&] { ConvertResponseColorSpace(&book.object, target); }), 0);
        ASSERT_EQ(Code([&] { ConvertResponseColorSpace(&table.object, target); }), 0);
        EXPECT_EQ(d->info.responseCodes[4], target);
        for (int32_t i = 0; i < 3; ++i) {
            const auto expected = Row(&table.object, i);
            for (int32_t c = 0; c < 3; ++c)
                EXPECT_EQ(*reinterpret_cast<float*>(detail::ArraySampleAddress(d->values, c, i)),
                          expected[size_t(c)]);
        }
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_EQ(d->values.maxima[c], TableDataOf(&table.object)->responseMaxima[c]);
    }
}

TEST_F(ResponseSpaceTest, VariadicListOverTableData) {
    test::Handle table(kro_.get());
    MakeTable(&table.object, color_space::kLab, {{10, 20, 30}});
    ASSERT_EQ(Code([&] {
                  // The leading count covers the object and all that follows it: the object, the
                  // operation, the function and two parameters make 5, and the call without
                  // parameters below makes 3.
                  ApplyPointOpsToObjectData(5, &table.object, kOpPointFunction2, PointPowerCurve,
                                            100.0, 1.0);
              }),
              0);
    // An exponent of 1 leaves the values unchanged: 100 (10 / 100)^1 = 10.
    EXPECT_EQ(Row(&table.object, 0), (std::vector<float>{10, 20, 30}));
    ASSERT_EQ(Code([&] {
                  ApplyPointOpsToObjectData(3, &table.object, kOpPointFunction,
                                            PointLabToPercentAb);
              }),
              0);
    // The a value of 20 becomes 50 + 20 / 2.55, about 57.84 percent.
    EXPECT_FLOAT_EQ(Row(&table.object, 0)[1], 50 + 20 / 2.55f);
}

} // namespace
} // namespace kro
