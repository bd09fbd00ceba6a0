// Merging Table4d files: a further table run over the node data of the first, and a first
// table without node data sampled afresh through the further one, with its index values taken
// into the further table's input space. The expected values come from the CIE formulas written
// out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/profiles/links/table4d_merge.h"
#include "tests/objects/table4d/grid_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;

// CIE 1976 L*a*b* against the D50 white, spelled out for the test; the library extends the
// companding to negative arguments as odd functions.
constexpr double kWhite[3] = {0.96402, 1.0, 0.82436};
double F(double t) {
    if (t < 0) return -F(-t);
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
}
double FInverse(double u) {
    if (u < 0) return -FInverse(-u);
    return u * u * u > 216.0 / 24389.0 ? u * u * u : (116.0 * u - 16.0) * 27.0 / 24389.0;
}
void Lab(const double xyz[3], double lab[3]) {
    const double fx = F(xyz[0] / kWhite[0]), fy = F(xyz[1] / kWhite[1]), fz = F(xyz[2] / kWhite[2]);
    lab[0] = 116.0 * fy - 16.0;
    lab[1] = 500.0 * (fx - fy);
    lab[2] = 200.0 * (fy - fz);
}
void Xyz(const double lab[3], double xyz[3]) {
    const double fy = (lab[0] + 16.0) / 116.0;
    xyz[0] = kWhite[0] * FInverse(fy + lab[1] / 500.0);
    xyz[1] = kWhite[1] * FInverse(fy);
    xyz[2] = kWhite[2] * FInverse(fy - lab[2] / 200.0);
}

class Table4dMergeTest : public test::GridTest {
  protected:
    // The further table: two nodes per axis over 0..255 whose outputs are affine in the inputs,
    // so that interpolation gives the affine map exactly at every point of the cube.
    void MakeAffine(kroobject* table, int32_t outputs, uint32_t inputSpace) {
        MakeGrid(table, {{0, 255}, {0, 255}, {0, 255}}, outputs);
        Table4dData* d = Table4dDataOf(table);
        for (int32_t node = 0; node < 8; ++node) {
            const double x[3] = {(node & 1) ? 255.0 : 0.0, (node & 2) ? 255.0 : 0.0,
                                 (node & 4) ? 255.0 : 0.0};
            for (int32_t o = 0; o < outputs; ++o)
                d->dataArrays[o][node] = float(Affine(o, x));
        }
        d->info.stimulusCodes[4] = inputSpace;
        d->info.responseCodes[4] = cs::kCMYK;
        std::strcpy(d->info.responseName, "further");
        std::strcpy(d->info.stimulusName, "further input");
        for (int32_t o = 0; o < outputs; ++o) {
            d->responseMinima[o] = -float(o);
            d->responseMaxima[o] = 300.0f + float(o);
        }
    }
    static double Affine(int32_t o, const double x[3]) {
        return 0.1 * x[0] + 0.2 * x[1] + 0.3 * x[2] + 10.0 * o;
    }
    int32_t Compose(kroobject* t, kroobject* u) {
        return RunEntry(context(), [&] { ComposeTable4dWith(t, u); });
    }
    int32_t Resample(kroobject* t, kroobject* u) {
        return RunEntry(context(), [&] { ResampleTable4dFrom(t, u); });
    }
};

TEST_F(Table4dMergeTest, FurtherTableRunsOverTheNodeDataAndLendsItsResponseSide) {
    test::Handle t(kro_.get());
    test::Handle u(kro_.get());
    MakeGrid(&t.object, {{0, 128, 255}, {0, 255}, {0, 255}}, 3);
    Table4dData* td = Table4dDataOf(&t.object);
    // Node data on 0..100: they reach the further table scaled onto its 0..255 axes.
    for (int32_t node = 0; node < td->arrayLength; ++node)
        for (int32_t o = 0; o < 3; ++o)
            td->dataArrays[o][node] = float((node * 7 + o * 13) % 101);
    const std::vector<float> before[3] = {{td->dataArrays[0], td->dataArrays[0] + td->arrayLength},
                                          {td->dataArrays[1], td->dataArrays[1] + td->arrayLength},
                                          {td->dataArrays[2], td->dataArrays[2] + td->arrayLength}};
    td->info.stimulusCodes[4] = cs::kRGB;
    td->responseMaxima[2] = 100.0f;
    // The further table has two outputs: the third channel keeps its values and range.
    MakeAffine(&u.object, 2, cs::kRGB);
    ASSERT_EQ(Compose(&t.object, &u.object), 0) << LastError();
    td = Table4dDataOf(&t.object);
    for (int32_t node = 0; node < td->arrayLength; ++node) {
        const double x[3] = {before[0][node] * 2.55, before[1][node] * 2.55,
                             before[2][node] * 2.55};
        EXPECT_NEAR(td->dataArrays[0][node], Affine(0, x), 1e-3) << node;
        EXPECT_NEAR(td->dataArrays[1][node], Affine(1, x), 1e-3) << node;
        EXPECT_EQ(td->dataArrays[2][node], before[2][node]) << node;
    }
    EXPECT_STREQ(td->info.responseName, "further");
    EXPECT_EQ(td->info.responseCodes[4], cs::kCMYK);
    EXPECT_EQ(td->info.stimulusCodes[4], cs::kRGB);
    EXPECT_EQ(td->responseMinima[1], -1.0f);
    EXPECT_EQ(td->responseMaxima[1], 301.0f);
    EXPECT_EQ(td->responseMaxima[2], 100.0f);
}

// A first table without node data takes the further table's values at its own nodes.
TEST_F(Table4dMergeTest, FirstTableWithoutNodeDataIsSampledThroughTheFurtherOne) {
    test::Handle t(kro_.get());
    test::Handle u(kro_.get());
    MakeGrid(&t.object, {{0, 100, 255}, {0, 50, 255}, {0, 200, 255}}, 2);
    Table4dData* td = Table4dDataOf(&t.object);
    td->info.stimulusCodes[4] = cs::kRGB;
    td->arrayLength = 0; // a header-only grid
    MakeAffine(&u.object, 4, cs::kRGB);
    ASSERT_EQ(Compose(&t.object, &u.object), 0) << LastError();
    td = Table4dDataOf(&t.object);
    ASSERT_EQ(td->arrayLength, 27);
    int32_t at[4] = {};
    for (at[2] = 0; at[2] < 3; ++at[2])
        for (at[1] = 0; at[1] < 3; ++at[1])
            for (at[0] = 0; at[0] < 3; ++at[0]) {
                const double x[3] = {double(td->indexArrays[0][at[0]]),
                                     double(td->indexArrays[1][at[1]]),
                                     double(td->indexArrays[2][at[2]])};
                const int64_t node = Table4dNodeIndex(*td, at);
                EXPECT_NEAR(td->dataArrays[0][node], Affine(0, x), 1e-3);
                EXPECT_NEAR(td->dataArrays[1][node], Affine(1, x), 1e-3);
            }
    // The header is the further table's, with the first table's own input space.
    EXPECT_STREQ(td->info.responseName, "further");
    EXPECT_STREQ(td->info.stimulusName, "further input");
    EXPECT_EQ(td->info.stimulusCodes[4], cs::kRGB);
    EXPECT_EQ(td->indexArrays[1][1], 50);
}

struct SpaceCase {
    uint32_t own;     // the first table's input space
    uint32_t further; // the further table's
    bool sampled;     // false: the nodes stay 0
};
// GoogleTest prints a case by its fields; its fallback prints the bytes, padding never written.
void PrintTo(const SpaceCase& c, std::ostream* os) {
    *os << c.own << " " << c.further << " " << c.sampled;
}

class ResampleSpaces : public Table4dMergeTest, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(ResampleSpaces, IndexValuesAreTakenIntoTheFurtherInputSpace) {
    const SpaceCase c = GetParam();
    test::Handle t(kro_.get());
    test::Handle u(kro_.get());
    const std::vector<int32_t> axis = {0, 40, 128, 200, 255};
    MakeGrid(&t.object, {axis, axis, axis}, 3);
    Table4dDataOf(&t.object)->info.stimulusCodes[4] = c.own;
    // The further table answers its input coordinates: an identity over 0..255.
    MakeGrid(&u.object, {{0, 255}, {0, 255}, {0, 255}}, 3);
    Table4dData* ud = Table4dDataOf(&u.object);
    for (int32_t node = 0; node < 8; ++node)
        for (int32_t o = 0; o < 3; ++o)
            ud->dataArrays[o][node] = (node >> o) & 1 ? 255.0f : 0.0f;
    ud->info.stimulusCodes[4] = c.further;
    ASSERT_EQ(Resample(&t.object, &u.object), 0) << LastError();
    const Table4dData* td = Table4dDataOf(&t.object);
    EXPECT_EQ(td->info.stimulusCodes[4], c.own);
    int32_t at[4] = {};
    for (at[2] = 0; at[2] < 5; ++at[2])
        for (at[1] = 0; at[1] < 5; ++at[1])
            for (at[0] = 0; at[0] < 5; ++at[0]) {
                const double index[3] = {double(axis[at[0]]), double(axis[at[1]]),
                                         double(axis[at[2]])};
                double want[3] = {index[0], index[1], index[2]};
                if (c.own == cs::kLab && c.further == cs::kXYZ) {
                    const double lab[3] = {index[0] / 2.55, index[1] - 127.5, index[2] - 127.5};
                    Xyz(lab, want);
                    for (double& v : want)
                        v *= 255.0;
                } else if (c.own == cs::kXYZ && c.further == cs::kLab) {
                    const double xyz[3] = {index[0] / 255.0, index[1] / 255.0, index[2] / 255.0};
                    double lab[3];
                    Lab(xyz, lab);
                    want[0] = lab[0] * 2.55;
                    want[1] = lab[1] + 127.5;
                    want[2] = lab[2] + 127.5;
                }
                const int64_t node = Table4dNodeIndex(*td, at);
                for (int32_t o = 0; o < 3; ++o) {
                    // The identity clamps to its axes, as interpolation does.
                    const double expected = c.sampled ? std::clamp(want[o], 0.0, 255.0) : 0.0;
                    EXPECT_NEAR(td->dataArrays[o][node], expected, 2e-3)
                        << at[0] << " " << at[1] << " " << at[2] << " channel " << o;
                }
            }
}

INSTANTIATE_TEST_SUITE_P(
    Spaces, ResampleSpaces,
    ::testing::Values(SpaceCase{cs::kRGB, cs::kRGB, true}, SpaceCase{cs::kLab, cs::kRGB, true},
                      SpaceCase{cs::kLab, cs::kXYZ, true}, SpaceCase{cs::kXYZ, cs::kXYZ, true},
                      SpaceCase{cs::kXYZ, cs::kLab, true}, SpaceCase{cs::kLab, cs::kLab, true},
                      SpaceCase{cs::kRGB, cs::kCMYK, false}, SpaceCase{cs::kLab, cs::kLch, false}));

// A further table with more outputs than the first has channels writes only those channels.
TEST_F(Table4dMergeTest, ResamplingWritesOnlyTheFirstTablesChannels) {
    test::Handle t(kro_.get());
    test::Handle u(kro_.get());
    MakeGrid(&t.object, {{0, 255}, {0, 255}, {0, 255}}, 1);
    Table4dDataOf(&t.object)->info.stimulusCodes[4] = cs::kRGB;
    MakeAffine(&u.object, 5, cs::kRGB);
    ASSERT_EQ(Resample(&t.object, &u.object), 0) << LastError();
    const Table4dData* td = Table4dDataOf(&t.object);
    ASSERT_EQ(td->responseDimension, 1);
    const double corner[3] = {255, 255, 255};
    EXPECT_NEAR(td->dataArrays[0][7], Affine(0, corner), 1e-3);
    EXPECT_EQ(td->responseMinima[0], 0.0f);
}

TEST_F(Table4dMergeTest, PackedTablesAreRefused) {
    test::Handle t(kro_.get());
    test::Handle u(kro_.get());
    MakeGrid(&t.object, {{0, 255}, {0, 255}, {0, 255}}, 3);
    MakeAffine(&u.object, 3, cs::kRGB);
    ASSERT_EQ(kro311::SetAttributes(*kro_, &u.object, kKroKeyByteEntries, 1), 0);
    EXPECT_EQ(Compose(&t.object, &u.object), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(Resample(&t.object, &u.object), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

} // namespace
} // namespace kro
