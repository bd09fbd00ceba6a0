// Transform sets and single colour objects turned into Cubes evaluate as their sources do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/cubeconversion/cube_conversion.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/icc/icc_import.h"
#include "tests/core/ci_run.h"
#include "tests/profiles/colortag/color_tag_fixture.h"
#include "tests/profiles/installed_profiles.h"

namespace kro {
namespace {

class CubeConversionTest : public ColorTagTest {
  protected:
    // The tag of an installed profile; false (the test skipped) when it is not installed.
    bool ImportProfile(const char* path, kroobject* tag) {
        if (!std::filesystem::exists(path)) {
            if (test::InCi()) ADD_FAILURE() << path << " is not installed";
            return false;
        }
        std::ifstream file(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                         std::istreambuf_iterator<char>()};
        EXPECT_EQ(RunEntry(context(),
                           [&] {
                               DeserializeColorTagProfile(library_, bytes.data(),
                                                          int64_t(bytes.size()), tag);
                           }),
                  0)
            << LastError();
        return tag->typeId != 0;
    }
    // A copy of the tag with every set turned into a Cube by the tag's own command.
    void ConvertedCopy(kroobject* tag, kroobject* converted) {
        ASSERT_EQ(RunEntry(context(), [&] { CopyObject(tag, converted); }), 0);
        ASSERT_EQ(kro_->SetAttributes(3, converted, kColorTagCommandKey,
                                      int32_t{kColorTagConvertSetsToCubes}),
                  0)
            << LastError();
    }
    // The worst difference, relative to the Cube's output range, between a set and its Cube at
    // `samples` random inputs over the set's range.
    double WorstDifference(kroobject* tag, TransformSet* source, kroobject* converted,
                           TransformSet* cube, int32_t samples, uint32_t seed) {
        EXPECT_EQ(cube->grid.typeId, kCubeTypeId);
        EXPECT_EQ(cube->inputCurves.typeId | cube->matrix.typeId | cube->outputCurves.typeId, 0u);
        if (cube->grid.typeId != kCubeTypeId) return 1e30;
        const CubeData& data = *CubeDataOf(&cube->grid);
        std::mt19937 random(seed);
        double worst = 0.0;
        for (int32_t i = 0; i < samples; ++i) {
            float in[kColorTagResultFloats] = {}, a[kColorTagResultFloats] = {},
                  b[kColorTagResultFloats] = {};
            for (int32_t k = 0; k < source->inChannels; ++k)
                in[k] = std::uniform_real_distribution<float>(source->inMinima[k],
                                                              source->inMaxima[k])(random);
            float copy[kColorTagResultFloats];
            std::copy(in, in + kColorTagResultFloats, copy);
            EXPECT_EQ(RunEntry(context(),
                               [&] {
                                   ApplyTransformSet(tag, source, in, a);
                                   ApplyTransformSet(converted, cube, copy, b);
                               }),
                      0)
                << LastError();
            for (int32_t o = 0; o < source->outChannels; ++o) {
                const double range =
                    std::max(double(data.responseMaxima[o]) - data.responseMinima[o], 1e-6);
                worst = std::max(worst, std::fabs(double(a[o]) - b[o]) / range);
            }
        }
        return worst;
    }
    // Every present set of the tag against its Cube.
    void ExpectSetsConvert(kroobject* tag, const char* name) {
        test::Handle converted(kro_.get());
        ConvertedCopy(tag, &converted.object);
        ColorTagData& before = Data(tag);
        ColorTagData& after = Data(&converted.object);
        int32_t sets = 0;
        const std::pair<TransformSet*, TransformSet*> pairs[] = {
            {&before.signal2Pcs, &after.signal2Pcs},
            {&before.pcs2Signal, &after.pcs2Signal},
            {&before.pcs2Pcs, &after.pcs2Pcs}};
        for (const auto& [source, cube] : pairs) {
            if (source->space == 0) continue;
            ++sets;
            const double worst =
                WorstDifference(tag, source, &converted.object, cube, 10000, 11 + sets);
            std::printf("%s set %d (%d to %d channels): worst difference %.3g of range\n", name,
                        sets, source->inChannels, source->outChannels, worst);
            EXPECT_LT(worst, 1e-4) << name << " set " << sets;
        }
        EXPECT_GT(sets, 0) << name;
    }

    kroobject MakeTable(int32_t channels, int32_t length) {
        kroobject t{};
        EXPECT_EQ(kro_->Create(8, kTableTypeId, &t, kTableArraylengthKey, length,
                               kTableStimulusDimensionKey, channels, kTableResponseDimensionKey,
                               channels),
                  0)
            << LastError();
        return t;
    }
    kroobject MakeGrid(int32_t inputs, int32_t outputs, int32_t side) {
        kroobject g{};
        int32_t n[4] = {1, 1, 1, 1};
        for (int32_t k = 0; k < inputs; ++k)
            n[k] = side;
        EXPECT_EQ(kro_->Create(11, kTable4dTypeId, &g, kTable4dStimulusDimensionKey, inputs,
                               kTable4dResponseDimensionKey, outputs, kTable4dStimuliNumbersKey,
                               n[0], n[1], n[2], n[3], kTable4dArrayLengthKey,
                               n[0] * n[1] * n[2] * n[3]),
                  0)
            << LastError() << " " << inputs << " " << outputs << " " << side;
        return g;
    }
    // The lut set of an imported Cube as Table members hold it: curves of point pairs, the grid
    // on index values 0..255 (first axis fastest) and the set's ranges.
    void LutSetFromCube(kroobject* cubeHandle, TransformSet* set) {
        const CubeData& cube = *CubeDataOf(cubeHandle);
        const int32_t d = cube.stimulusDimension;
        const int32_t r = cube.responseDimension;
        const int32_t side = cube.stages[kCubeGrid].sides[0];
        const ArrayDescriptor& in = cube.stages[kCubeInputCurves].arrays;
        const ArrayDescriptor& grid = cube.stages[kCubeGrid].arrays;
        const ArrayDescriptor& out = cube.stages[kCubeOutputCurves].arrays;
        TransformSet made{};
        made.space = set->space;
        made.inChannels = set->inChannels;
        made.outChannels = set->outChannels;
        made.inputCurves = MakeTable(d, in.samples);
        TableData& ti = *TableDataOf(&made.inputCurves);
        for (int32_t c = 0; c < d; ++c) {
            const float lo = cube.stimulusMinima[c], hi = cube.stimulusMaxima[c];
            ti.stimulusMinima[c] = ti.responseMinima[c] = made.inMinima[c] = lo;
            ti.stimulusMaxima[c] = ti.responseMaxima[c] = made.inMaxima[c] = hi;
            made.gridMaxima[c] = 255;
            for (int32_t j = 0; j < in.samples; ++j) {
                ti.stimulusArrays[c][j] = lo + (hi - lo) * float(j) / float(in.samples - 1);
                ti.responseArrays[c][j] =
                    static_cast<const float*>(in.channelPointers[c])[int64_t{j} * in.stride];
            }
        }
        made.grid = MakeGrid(d, r, side);
        Table4dData& tg = *Table4dDataOf(&made.grid);
        for (int32_t k = 0; k < d; ++k)
            for (int32_t j = 0; j < side; ++j)
                tg.indexArrays[k][j] = int32_t(std::lround(255.0 * j / (side - 1)));
        int64_t nodes = 1;
        for (int32_t k = 0; k < d; ++k)
            nodes *= side;
        for (int64_t n = 0; n < nodes; ++n) {
            // The imported grid runs its last axis fastest.
            int64_t rest = n, from = 0;
            for (int32_t k = 0; k < d; ++k, rest /= side)
                from = from * side + rest % side;
            for (int32_t o = 0; o < r; ++o)
                tg.dataArrays[o][n] =
                    static_cast<const float*>(grid.channelPointers[o])[from * grid.stride];
        }
        for (int32_t o = 0; o < r; ++o) {
            tg.responseMinima[o] = cube.responseMinima[o];
            tg.responseMaxima[o] = cube.responseMaxima[o];
        }
        made.outputCurves = MakeTable(r, out.samples);
        TableData& to = *TableDataOf(&made.outputCurves);
        for (int32_t c = 0; c < r; ++c) {
            const float lo = cube.responseMinima[c], hi = cube.responseMaxima[c];
            to.stimulusMinima[c] = to.responseMinima[c] = lo;
            to.stimulusMaxima[c] = to.responseMaxima[c] = hi;
            for (int32_t j = 0; j < out.samples; ++j) {
                to.stimulusArrays[c][j] = lo + (hi - lo) * float(j) / float(out.samples - 1);
                to.responseArrays[c][j] =
                    static_cast<const float*>(out.channelPointers[c])[int64_t{j} * out.stride];
            }
        }
        ReleaseObject(cubeHandle, context());
        *set = made;
    }
};

struct ProfileCase {
    const char* name;
    const char* path;
};

class ProfileSetsTest : public CubeConversionTest,
                        public ::testing::WithParamInterface<ProfileCase> {};

// The sets as imported (matrix and curves, or lut Cubes that are copied).
TEST_P(ProfileSetsTest, ConvertedSetsEvaluateAsTheTag) {
    test::Handle tag(kro_.get());
    if (!ImportProfile(GetParam().path, &tag.object)) GTEST_SKIP() << "not installed";
    ExpectSetsConvert(&tag.object, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(InstalledProfiles, ProfileSetsTest,
                         ::testing::Values(ProfileCase{"sRGB", test::kSrgbProfile},
                                           ProfileCase{"default_cmyk", test::kDefaultCmykProfile}),
                         [](const auto& info) { return std::string(info.param.name); });

// The luts of a real profile held as curve Tables and a Table4d, on the index values of 8-bit
// grids (0, 16, ..., 240, 255 for 17 nodes) and on one uneven inner index.
TEST_F(CubeConversionTest, LutSetsOfARealProfileEvaluateAsTheTag) {
    test::Handle tag(kro_.get());
    if (!ImportProfile(test::kDefaultCmykProfile, &tag.object)) GTEST_SKIP() << "not installed";
    ColorTagData& d = Data(&tag.object);
    for (TransformSet* set : {&d.signal2Pcs, &d.pcs2Signal})
        if (set->space != 0 && set->grid.typeId == kCubeTypeId) LutSetFromCube(&set->grid, set);
    ExpectSetsConvert(&tag.object, "default_cmyk as Tables");
    Table4dDataOf(&d.signal2Pcs.grid)->indexArrays[1][3] += 3;
    ExpectSetsConvert(&tag.object, "default_cmyk with an uneven axis");
}

} // namespace
} // namespace kro
