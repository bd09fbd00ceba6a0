#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "kro311/objects/arrays/array_appliers.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_curves.h"
#include "kro311/objects/tables/table_keys.h"
#include "tests/host_callbacks.h"
#include "tests/objects/table4d/grid_fixture.h"

namespace kro {
namespace {

using test::CancelAfter;
using test::FloatArrays;

class AppliersTest : public test::GridTest {
  protected:
    // Channel c of a monotone curve table: x through y + c.
    void MakeCurves(kroobject* table, int32_t channels) {
        const std::vector<float> x = {0, 10, 30, 60, 100}, y = {0, 5, 25, 70, 100};
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, table, kTableStimulusDimensionKey, channels,
                                 kTableResponseDimensionKey, channels, kTableArraylengthKey, 5),
                  0);
        TableData* d = TableDataOf(table);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 5; ++i) {
                d->stimulusArrays[c][i] = x[size_t(i)];
                d->responseArrays[c][i] = y[size_t(i)] + float(c);
            }
    }
    // A 3 x 3 x 3 grid over 0..255 whose three outputs are affine in the index values.
    void MakeAffineGrid(kroobject* grid) {
        MakeGrid(grid, {{0, 100, 255}, {0, 128, 255}, {0, 30, 255}}, 3);
        Table4dData* d = Table4dDataOf(grid);
        int64_t node = 0;
        for (int i3 = 0; i3 < 3; ++i3)
            for (int i2 = 0; i2 < 3; ++i2)
                for (int i1 = 0; i1 < 3; ++i1, ++node) {
                    const float a = float(d->indexArrays[0][i1]), b = float(d->indexArrays[1][i2]),
                                c = float(d->indexArrays[2][i3]);
                    d->dataArrays[0][node] = a;
                    d->dataArrays[1][node] = 0.5f * a + b;
                    d->dataArrays[2][node] = c - 0.25f * b + 7;
                }
    }
};

TEST_F(AppliersTest, MatrixInPlaceEqualsOutOfPlace) {
    test::Handle m(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, &m.object, kMatrixElementsKey, 1.0, 2.0, 0.0,
                             0.0, 1.0, 0.0, 0.5, 0.0, 1.0),
              0);
    FloatArrays in(3, 5), out(3, 5);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 5; ++i)
            in.at(c, i) = float(c * 10 + i);
    EvaluateObjectBuffers(&m.object, 0, &in.d, &out.d);
    EXPECT_EQ(out.at(0, 2), 2.0f + 2 * 12.0f);
    EXPECT_EQ(out.at(2, 4), 0.5f * 4 + 24);
    ASSERT_EQ(CodeOf([&] { ApplyMatrix3x3ToArrays(&m.object, 0, &in.d, &in.d); }), 0);
    EXPECT_EQ(in.channels, out.channels);
    // Two input channels: the third reads 0.
    FloatArrays two(2, 1), three(3, 1);
    two.at(0, 0) = 1;
    two.at(1, 0) = 1;
    ASSERT_EQ(CodeOf([&] { ApplyMatrix3x3ToArrays(&m.object, 0, &two.d, &three.d); }), 0);
    EXPECT_EQ(three.at(2, 0), 0.5f);
    // Non-float samples are refused.
    two.d.sampleType = 2;
    EXPECT_EQ(CodeOf([&] { ApplyMatrix3x3ToArrays(&m.object, 0, &two.d, &three.d); }),
              kKroErrorBadArgument);
}

TEST_F(AppliersTest, TableForwardThenInverseGivesTheInputBack) {
    test::Handle table(kro_.get());
    MakeCurves(&table.object, 3);
    FloatArrays in(3, 50, 0, 100), mid(3, 50, 0, 101), back(3, 50, 0, 100);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 50; ++i)
            in.at(c, i) = float(i) * 2.0f + float(c) * 0.3f;
    // Kinds 0, 2 and 3 invert by searching the forward curve. Kind 1 inverts through its own
    // spline of stimulus over response, which meets the forward one at the nodes only: checked
    // at the nodes here and everywhere on a straight table below.
    for (int32_t kind : {0, 2, 3}) {
        ASSERT_EQ(CodeOf([&] { ApplyTableToArrays(&table.object, kind, &in.d, &mid.d); }), 0)
            << kind;
        ASSERT_EQ(CodeOf([&] {
                      ApplyTableToArrays(&table.object, kind | kTableInverseFlag, &mid.d, &back.d);
                  }),
                  0)
            << kind;
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 50; ++i)
                EXPECT_NEAR(back.at(c, i), in.at(c, i), 0.01) << kind << " " << c << " " << i;
    }
    FloatArrays nodes(1, 5, 0, 100), there(1, 5, 0, 100), home(1, 5, 0, 100);
    nodes.channels[0] = {0, 10, 30, 60, 100};
    ASSERT_EQ(CodeOf([&] { ApplyTableToArrays(&table.object, 1, &nodes.d, &there.d); }), 0);
    ASSERT_EQ(CodeOf([&] {
                  ApplyTableToArrays(&table.object, 1 | kTableInverseFlag, &there.d, &home.d);
              }),
              0);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(home.at(0, i), nodes.at(0, i), 1e-4);
    test::Handle straight(kro_.get());
    MakeCurves(&straight.object, 3);
    TableData* s = TableDataOf(&straight.object);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 5; ++i)
            s->responseArrays[c][i] = s->stimulusArrays[c][i] * 0.8f + 3;
    ASSERT_EQ(CodeOf([&] { ApplyTableToArrays(&straight.object, 1, &in.d, &mid.d); }), 0);
    ASSERT_EQ(CodeOf([&] {
                  ApplyTableToArrays(&straight.object, 1 | kTableInverseFlag, &mid.d, &back.d);
              }),
              0);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 50; ++i)
            EXPECT_NEAR(back.at(c, i), in.at(c, i), 1e-3);
    // Linear forward by hand: 15 lies halfway from 10 to 30 on channel 1 (responses + 1).
    FloatArrays one(2, 1, 0, 100), out(2, 1);
    one.at(0, 0) = 15;
    one.at(1, 0) = 15;
    ASSERT_EQ(CodeOf([&] { ApplyTableToArrays(&table.object, 0, &one.d, &out.d); }), 0);
    EXPECT_FLOAT_EQ(out.at(0, 0), 10);
    EXPECT_FLOAT_EQ(out.at(1, 0), 11);
    // A channel whose range is empty is not evaluated and passes; the others still are.
    one.minima[0] = one.maxima[0] = 5;
    ASSERT_EQ(CodeOf([&] { ApplyTableToArrays(&table.object, 0, &one.d, &out.d); }), 0);
    EXPECT_FLOAT_EQ(out.at(0, 0), 15);
    EXPECT_FLOAT_EQ(out.at(1, 0), 11);
    // In place equals out of place.
    ASSERT_EQ(CodeOf([&] { ApplyTableToArrays(&table.object, 1, &in.d, &mid.d); }), 0);
    ASSERT_EQ(CodeOf([&] { ApplyTableToArrays(&table.object, 1, &in.d, &in.d); }), 0);
    EXPECT_EQ(in.channels, mid.channels);
}

// The linear curves over many samples (grid-like input whose channels repeat their levels, so
// the memo of recent inputs answers, and random values in and past the range, which collide in
// it) equal EvaluateTableLinear sample by sample, forward and inverse, with the 1024 uneven
// nodes of a tone curve; a descriptor that writes into the table's own nodes gets the
// per-sample form too.
TEST_F(AppliersTest, LinearCurvesEqualPerSampleEvaluation) {
    test::Handle table(kro_.get());
    constexpr int32_t kNodes = 1024;
    ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &table.object, kTableStimulusDimensionKey, 4,
                             kTableResponseDimensionKey, 4, kTableArraylengthKey, kNodes),
              0);
    TableData* t = TableDataOf(&table.object);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < kNodes; ++i) {
            const double u = double(i) / (kNodes - 1);
            t->stimulusArrays[c][i] = float(100 * u);
            t->responseArrays[c][i] = float(100 * std::pow(u, 2.2 + 0.1 * c));
        }
    constexpr int32_t kSide = 17, kSamples = kSide * kSide * kSide + 500;
    FloatArrays in(4, kSamples, 0, 100), out(4, kSamples, 0, 100);
    std::mt19937 random(9);
    for (int i = 0; i < kSamples; ++i)
        for (int c = 0; c < 4; ++c) {
            int rest = i;
            for (int k = 0; k < c; ++k)
                rest /= kSide;
            in.at(c, i) = i < kSide * kSide * kSide
                              ? float(rest % kSide) * 100.0f / (kSide - 1)
                              : std::uniform_real_distribution<float>(-20, 120)(random);
        }
    for (int32_t flags : {0, kTableInverseFlag}) {
        const TableChannelMask mask = (flags != 0 ? 0 : kTableMaskForward) | kTableMaskChannels;
        ASSERT_EQ(CodeOf([&] { ApplyTableToArrays(&table.object, flags, &in.d, &out.d); }), 0);
        // One sample by EvaluateTableLinear over the channels of `selected`: into b, from a.
        const auto reference = [&](float a[4], float b[4], TableChannelMask selected) {
            std::copy_n(a, 4, b);
            return CodeOf([&] {
                if (flags != 0)
                    EvaluateTableLinear(&table.object, b, a, selected);
                else
                    EvaluateTableLinear(&table.object, a, b, selected);
            });
        };
        for (int i = 0; i < kSamples; ++i) {
            float a[4] = {in.at(0, i), in.at(1, i), in.at(2, i), in.at(3, i)};
            float b[4];
            ASSERT_EQ(reference(a, b, mask), 0);
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(out.at(c, i), b[c]) << flags << " sample " << i << " channel " << c;
        }
        // In place, with and without a host's progress callback (channel by channel without
        // one, a sample at a time with it), channel 3 without a range (no curve of its own):
        // the same floats, channel 3 as it was.
        for (const bool reported : {false, true}) {
            SCOPED_TRACE(reported ? "reported" : "unreported");
            FloatArrays place(4, kSamples, 0, 100);
            place.minima[3] = place.maxima[3] = 50;
            for (int c = 0; c < 4; ++c)
                place.channels[size_t(c)] = in.channels[size_t(c)];
            place.at(0, kSamples - 1) = std::nanf("");
            place.at(1, kSamples - 1) = INFINITY;
            test::CallbackRecord record;
            std::optional<test::RecordedCallbacks> callbacks;
            if (reported) callbacks.emplace(*kro_, &record);
            ASSERT_EQ(CodeOf([&] { ApplyTableToArrays(&table.object, flags, &place.d, &place.d); }),
                      0);
            callbacks.reset();
            EXPECT_EQ(record.positions.empty(), !reported);
            for (int i = 0; i < kSamples; ++i) {
                float a[4] = {in.at(0, i), in.at(1, i), in.at(2, i), in.at(3, i)};
                if (i == kSamples - 1) {
                    a[0] = std::nanf("");
                    a[1] = INFINITY;
                }
                float b[4];
                ASSERT_EQ(reference(a, b, mask & ~TableChannelMask{8}), 0);
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(std::bit_cast<uint32_t>(place.at(c, i)),
                              std::bit_cast<uint32_t>(b[c]))
                        << flags << " sample " << i << " channel " << c;
            }
        }
    }
    // Results written over the table's own response nodes of the first channel while it reads them:
    // each sample sees the nodes the samples before it wrote, as one by one.
    auto resetNodes = [&] {
        for (int i = 0; i < kNodes; ++i)
            t->responseArrays[0][i] = float(100 * std::pow(double(i) / (kNodes - 1), 2.2));
    };
    resetNodes();
    // Samples 2k and 2k + 1 read the interval from node 2k, which sample 2k writes: the second
    // must see what the first wrote, not reuse its result.
    std::vector<float> stimuli(static_cast<size_t>(kNodes));
    for (int i = 0; i < kNodes; ++i)
        stimuli[size_t(i)] = (t->stimulusArrays[0][i & ~1] + t->stimulusArrays[0][i | 1]) / 2;
    for (int i = 0; i < kNodes; ++i) {
        float a[4] = {stimuli[size_t(i)], 0, 0, 0};
        float b[4] = {};
        EvaluateTableLinear(&table.object, a, b, kTableMaskForward | 1);
        t->responseArrays[0][i] = b[0];
    }
    const std::vector<float> expected(t->responseArrays[0], t->responseArrays[0] + kNodes);
    resetNodes();
    float minimum = 0, maximum = 100;
    void* from[1] = {stimuli.data()};
    void* into[1] = {t->responseArrays[0]};
    ArrayDescriptor source{}, destination{};
    for (ArrayDescriptor* d : {&source, &destination}) {
        d->channels = 1;
        d->samples = kNodes;
        d->stride = 1;
        d->minima = &minimum;
        d->maxima = &maximum;
    }
    source.channelPointers = from;
    destination.channelPointers = into;
    ASSERT_EQ(CodeOf([&] { ApplyTableToArrays(&table.object, 0, &source, &destination); }), 0);
    for (int i = 0; i < kNodes; ++i)
        ASSERT_EQ(t->responseArrays[0][i], expected[size_t(i)]) << i;
}

TEST_F(AppliersTest, Table4dArraysEqualPointEvaluation) {
    test::Handle grid(kro_.get());
    MakeAffineGrid(&grid.object);
    std::mt19937 random(4);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    FloatArrays in(3, 200), out(5, 200);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 200; ++i)
            in.at(c, i) = unit(random);
    for (int i = 0; i < 200; ++i)
        out.at(4, i) = -3;
    ASSERT_EQ(CodeOf([&] { EvaluateObjectBuffers(&grid.object, 0, &in.d, &out.d); }), 0);
    for (int i = 0; i < 200; ++i) {
        float p[5] = {};
        ASSERT_EQ(CodeOf([&] {
                      EvaluateTable4dPoint(&grid.object, in.at(0, i) * 255, in.at(1, i) * 255,
                                           in.at(2, i) * 255, 0, &p[0], &p[1], &p[2], &p[3], &p[4]);
                  }),
                  0);
        for (int o = 0; o < 3; ++o)
            EXPECT_EQ(out.at(o, i), p[o]);
        // Affine nodes are exact.
        EXPECT_NEAR(out.at(2, i), in.at(2, i) * 255 - 0.25f * in.at(1, i) * 255 + 7, 1e-3);
        EXPECT_EQ(out.at(4, i), -3.0f);
    }
    // The third channel's range is empty: it reads 0, the others are still mapped.
    in.minima[2] = in.maxima[2] = 0.5f;
    FloatArrays flat(3, 200);
    ASSERT_EQ(CodeOf([&] { ApplyTable4dToArrays(&grid.object, 0, &in.d, &flat.d); }), 0);
    EXPECT_NEAR(flat.at(2, 10), -0.25f * in.at(1, 10) * 255 + 7, 1e-3);
    EXPECT_NEAR(flat.at(1, 10), in.at(0, 10) * 127.5f + in.at(1, 10) * 255, 1e-3);
    // In place equals out of place; a cancel keeps what was written.
    in.minima[2] = 0;
    in.maxima[2] = 1;
    ASSERT_EQ(CodeOf([&] { ApplyTable4dToArrays(&grid.object, 0, &in.d, &out.d); }), 0);
    FloatArrays again(3, 200);
    again.channels = in.channels;
    ASSERT_EQ(CodeOf([&] { ApplyTable4dToArrays(&grid.object, 0, &again.d, &again.d); }), 0);
    for (int o = 0; o < 3; ++o)
        EXPECT_EQ(again.channels[size_t(o)], std::vector<float>(out.channels[size_t(o)]));
    CancelAfter cancel;
    CancelAfterPolls(&cancel, 50);
    FloatArrays cut(3, 200, -1, -1);
    for (auto& channel : cut.channels)
        std::fill(channel.begin(), channel.end(), -1.0f);
    EXPECT_EQ(CodeOf([&] { ApplyTable4dToArrays(&grid.object, 0, &in.d, &cut.d); }),
              kKroErrorCancelled);
    CancelNever();
    // Sample 50 is written before its step polls.
    EXPECT_EQ(cut.at(0, 50), out.at(0, 50));
    EXPECT_EQ(cut.at(0, 51), -1.0f);
}

TEST_F(AppliersTest, TableThroughTable4dNodesAndBack) {
    test::Handle grid(kro_.get());
    MakeAffineGrid(&grid.object);
    test::Handle curves(kro_.get());
    MakeCurves(&curves.object, 3);
    TableData* t = TableDataOf(&curves.object);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 5; ++i) {
            t->stimulusArrays[c][i] = float(i) * 100 - 100;
            t->responseArrays[c][i] = float(i * i) * 30 - 100 + float(c);
        }
    Table4dData* g = Table4dDataOf(&grid.object);
    for (int o = 0; o < 3; ++o) {
        g->responseMinima[o] = 0;
        g->responseMaxima[o] = 300;
    }
    const std::vector<float> before(g->dataArrays[2], g->dataArrays[2] + 27);
    ASSERT_EQ(CodeOf([&] { ApplyTableToTable4d(&curves.object, &grid.object, 0, 0); }), 0);
    EXPECT_NE(std::vector<float>(g->dataArrays[2], g->dataArrays[2] + 27), before);
    ASSERT_EQ(CodeOf([&] { ApplyTableToTable4d(&curves.object, &grid.object, 0, 1); }), 0);
    for (int i = 0; i < 27; ++i)
        EXPECT_NEAR(g->dataArrays[2][i], before[size_t(i)], 1e-3);
}

TEST_F(AppliersTest, EveryApplierStopsOnCancelKeepingWhatItWrote) {
    test::Handle m(kro_.get()), p(kro_.get()), table(kro_.get()), grid(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, &m.object), 0);
    float c[2] = {0, 1};
    ASSERT_EQ(kro311::Create(*kro_, kPolynomTypeId, &p.object, kPolynomDegree1Key, 1,
                             kPolynomCoefficientsKey, 2, c),
              0);
    MakeCurves(&table.object, 3);
    MakeAffineGrid(&grid.object);
    for (kroobject* object : {&m.object, &p.object, &table.object, &grid.object}) {
        FloatArrays in(3, 40, 0, 100), out(3, 40);
        for (int i = 0; i < 40; ++i)
            for (int ch = 0; ch < 3; ++ch) {
                in.at(ch, i) = 0.5f + float(i);
                out.at(ch, i) = -1;
            }
        CancelAfter cancel;
        CancelAfterPolls(&cancel, 10);
        EXPECT_EQ(CodeOf([&] { EvaluateObjectBuffers(object, 0, &in.d, &out.d); }),
                  kKroErrorCancelled)
            << object->typeId;
        CancelNever();
        EXPECT_NE(out.at(0, 10), -1.0f) << object->typeId;
        EXPECT_EQ(out.at(0, 11), -1.0f) << object->typeId;
    }
}

} // namespace
} // namespace kro
