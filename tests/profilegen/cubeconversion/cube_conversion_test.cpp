// Transform sets and single colour objects turned into Cubes evaluate as their sources do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_curves.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/cubeconversion/cube_conversion.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/icc/icc_import.h"
#include "tests/core/ci_run.h"
#include "tests/profiles/colortag/color_tag_fixture.h"
#include "tests/profiles/installed_profiles.h"

namespace kro {
namespace {

// The tests share one scheme: a source object is built or imported, a copy or conversion of it
// becomes a Cube, and both are evaluated at the same inputs. Library calls run inside RunEntry,
// which the tests expect to return 0 for success and 1 for a raised error, with the code then read
// through LastError. The source has to stay alive and unconverted until the comparison ends,
// because its own evaluation supplies the expected values.
class CubeConversionTest : public ColorTagTest {
  protected:
    // The tag of an installed profile; false (the test skipped) when it is not installed.
    bool ImportProfile(const char* path, kroobject* tag) {
        // A missing profile skips the test on a developer's machine but must not pass unnoticed in
        // CI. ADD_FAILURE does not leave the function, so the caller still skips, and GoogleTest
        // reports a test with both a failure and a skip as failed.
        if (!std::filesystem::exists(path)) {
            if (test::InCi()) ADD_FAILURE() << path << " is not installed";
            return false;
        }
        // Binary mode keeps platforms that translate line ends from changing the bytes of the
        // profile.
        std::ifstream file(path, std::ios::binary);
        // The istreambuf iterators deliver raw characters, whitespace included; formatted istream
        // iterators would drop bytes that look like blanks.
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                         std::istreambuf_iterator<char>()};
        EXPECT_EQ(RunEntry(context(),
                           [&] {
                               DeserializeColorTagProfile(library_, bytes.data(),
                                                          int64_t(bytes.size()), tag);
                           }),
                  0)
            << LastError();
        // A type id of 0 marks an empty handle, so an import that raised without making a tag also
        // ends as false, after the expectation above has recorded the error.
        return tag->typeId != 0;
    }
    // A copy of the tag with every set turned into a Cube by the tag's own command.
    void ConvertedCopy(kroobject* tag, kroobject* converted) {
        ASSERT_EQ(RunEntry(context(), [&] { CopyObject(tag, converted); }), 0);
        // The command rewrites the sets in place. It therefore runs on the copy, and the original
        // tag still has its curves, matrix and grid to compare with.
        ASSERT_EQ(kro311::SetAttributes(*kro_, converted, kColorTagCommandKey,
                                        int32_t{kColorTagConvertSetsToCubes}),
                  0)
            << LastError();
    }
    // The worst difference, relative to the Cube's output range, between a set and its Cube at
    // `samples` random inputs over the set's range.
    double WorstDifference(kroobject* tag, TransformSet* source, kroobject* converted,
                           TransformSet* cube, int32_t samples, uint32_t seed) {
        // The whole chain must end up in the grid place as one Cube.
        EXPECT_EQ(cube->grid.typeId, kCubeTypeId);
        // The OR of the three type ids is 0 just when the three handles are empty. A curve or
        // matrix left behind would be applied a second time around the Cube that already contains
        // it.
        EXPECT_EQ(cube->inputCurves.typeId | cube->matrix.typeId | cube->outputCurves.typeId, 0u);
        // Reading another type's data as CubeData would be undefined, so the sample loop is not
        // entered. The huge value also fails the caller's limit of 1e-4.
        if (cube->grid.typeId != kCubeTypeId) return 1e30;
        const CubeData& data = *CubeDataOf(&cube->grid);
        // A fixed seed repeats the same inputs on each run with the same standard library, so a
        // failure can be reproduced.
        std::mt19937 random(seed);
        double worst = 0.0;
        for (int32_t i = 0; i < samples; ++i) {
            // The buffers have the full result size and start at zero, whatever the set's channel
            // counts; channels past inChannels reach both evaluations as 0.
            float in[kColorTagResultFloats] = {}, a[kColorTagResultFloats] = {},
                  b[kColorTagResultFloats] = {};
            for (int32_t k = 0; k < source->inChannels; ++k)
                in[k] = std::uniform_real_distribution<float>(source->inMinima[k],
                                                              source->inMaxima[k])(random);
            // The second evaluation gets its own copy of the inputs, so nothing the first one
            // might write into its input buffer can change what the Cube is asked.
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
                // Differences are divided by the Cube's output range so that one limit suits
                // outputs of any scale: 0.005 on a range of 100 counts as 5e-5. The floor of 1e-6
                // prevents a division by zero for an output whose minimum equals its maximum.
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
        // Counts the sets that are present. The count also varies the seed, so the first compared
        // set draws from seed 12, the next from 13.
        int32_t sets = 0;
        // The pointers lead into the two tags themselves, with the same place of each tag side by
        // side; both tags must outlive the loop.
        const std::pair<TransformSet*, TransformSet*> pairs[] = {
            {&before.signal2Pcs, &after.signal2Pcs},
            {&before.pcs2Signal, &after.pcs2Signal},
            {&before.pcs2Pcs, &after.pcs2Pcs}};
        for (const auto& [source, cube] : pairs) {
            // A space of 0 marks a place the tag does not fill, which has nothing to convert.
            if (source->space == 0) continue;
            ++sets;
            const double worst =
                WorstDifference(tag, source, &converted.object, cube, 10000, 11 + sets);
            std::printf("%s set %d (%d to %d channels): worst difference %.3g of range\n", name,
                        sets, source->inChannels, source->outChannels, worst);
            EXPECT_LT(worst, 1e-4) << name << " set " << sets;
        }
        // Without this a tag with no sets would pass, having compared nothing.
        EXPECT_GT(sets, 0) << name;
    }

    // Calls the object's own evaluation function with an input count and address followed by an
    // output count and address, the addresses passed as integers. The input count is the size of
    // the vector, so callers must pass one value per input of the Cube.
    std::vector<float> Evaluate(kroobject* cube, const std::vector<float>& in, int32_t outputs) {
        // At least one float is allocated, so data() gives a usable address even for zero outputs.
        std::vector<float> out(size_t(std::max(outputs, 1)));
        EXPECT_EQ(RunEntry(context(),
                           [&] {
                               cube->evaluateColor(cube, 0, intptr_t(in.size()),
                                                   reinterpret_cast<intptr_t>(in.data()), outputs,
                                                   reinterpret_cast<intptr_t>(out.data()));
                           }),
                  0)
            << LastError();
        return out;
    }
    // Builds a Table of independent curves, one response channel per stimulus channel, with
    // `length` entries in each. The handle is returned by value and the caller owns it: it either
    // releases it or stores it in a transform set.
    kroobject MakeTable(int32_t channels, int32_t length) {
        kroobject t{};
        EXPECT_EQ(kro311::Create(*kro_, kTableTypeId, &t, kTableArraylengthKey, length,
                                 kTableStimulusDimensionKey, channels, kTableResponseDimensionKey,
                                 channels),
                  0)
            << LastError();
        return t;
    }
    kroobject MakeGrid(int32_t inputs, int32_t outputs, int32_t side) {
        kroobject g{};
        // Axes that are not used keep a side of 1, so the product of the four sides is the node
        // count for any number of inputs up to four: three inputs of side 17 give 17 * 17 * 17 * 1
        // = 4913.
        int32_t n[4] = {1, 1, 1, 1};
        for (int32_t k = 0; k < inputs; ++k)
            n[k] = side;
        EXPECT_EQ(kro311::Create(*kro_, kTable4dTypeId, &g, kTable4dStimulusDimensionKey, inputs,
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
        // This reference points into the Cube that is still held by the handle, and the handle may
        // be the grid of the set being rebuilt. The new set is therefore assembled in a separate
        // variable while the Cube is read.
        const CubeData& cube = *CubeDataOf(cubeHandle);
        const int32_t d = cube.stimulusDimension;
        const int32_t r = cube.responseDimension;
        // The first axis supplies the side for the others too, so the function needs a grid with
        // equal sides.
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
            // The Table's input range, its response range and the set's input range are made
            // equal, as the Cube's input curves are read here as mapping the stimulus range onto
            // itself.
            ti.stimulusMinima[c] = ti.responseMinima[c] = made.inMinima[c] = lo;
            ti.stimulusMaxima[c] = ti.responseMaxima[c] = made.inMaxima[c] = hi;
            // The grid below is indexed up to 255, and this maximum has to agree with it for the
            // curves' output to reach the last node.
            made.gridMaxima[c] = 255;
            for (int32_t j = 0; j < in.samples; ++j) {
                // The Cube stores just the curve values at even steps; the Table needs the inputs
                // as well. Sample 0 gets `lo` and the last sample `hi`, which requires at least
                // two samples per curve.
                ti.stimulusArrays[c][j] = lo + (hi - lo) * float(j) / float(in.samples - 1);
                ti.responseArrays[c][j] =
                    static_cast<const float*>(in.channelPointers[c])[int64_t{j} * in.stride];
            }
        }
        made.grid = MakeGrid(d, r, side);
        Table4dData& tg = *Table4dDataOf(&made.grid);
        // Even steps are rounded to whole index values, with the last one exactly 255. For a side
        // of 33 the step is 7.97, so the first nodes land on 0, 8 and 16.
        for (int32_t k = 0; k < d; ++k)
            for (int32_t j = 0; j < side; ++j)
                tg.indexArrays[k][j] = int32_t(std::lround(255.0 * j / (side - 1)));
        int64_t nodes = 1;
        for (int32_t k = 0; k < d; ++k)
            nodes *= side;
        for (int64_t n = 0; n < nodes; ++n) {
            // The imported grid runs its last axis fastest.
            int64_t rest = n, from = 0;
            // Takes the digits of n with the first axis as the lowest and puts them back with the
            // first axis as the highest. With side 17 and three axes, n = 1 is node (1, 0, 0), and
            // `from` grows 1, 17, 289: the value comes from place 289.
            for (int32_t k = 0; k < d; ++k, rest /= side)
                from = from * side + rest % side;
            for (int32_t o = 0; o < r; ++o)
                tg.dataArrays[o][n] =
                    static_cast<const float*>(grid.channelPointers[o])[from * grid.stride];
        }
        // The output curves below start from this same range, so the grid's results can be passed
        // to them unscaled.
        for (int32_t o = 0; o < r; ++o) {
            tg.responseMinima[o] = cube.responseMinima[o];
            tg.responseMaxima[o] = cube.responseMaxima[o];
        }
        // The output curves are rebuilt like the input curves, but over the response range.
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
        // The Cube must be released before the set is overwritten. When the handle is the set's
        // own grid, the other order would lose the Cube and release the grid just built. The
        // assignment then passes ownership of the new members to the set.
        ReleaseObject(cubeHandle, context());
        *set = made;
    }
};

// The name becomes the suffix of the test name, so it must consist of letters, digits and
// underscores.
struct ProfileCase {
    const char* name;
    const char* path;
};

class ProfileSetsTest : public CubeConversionTest,
                        public ::testing::WithParamInterface<ProfileCase> {};

// The sets as imported (matrix and curves, or lut Cubes that are copied).
TEST_P(ProfileSetsTest, ConvertedSetsEvaluateAsTheTag) {
    test::Handle tag(kro_.get());
    // GTEST_SKIP returns from the test body, so the empty tag is not used.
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
    // The sets are rewritten inside the imported tag, which then serves as the reference for both
    // comparisons below. Sets without a Cube as their grid stay as imported.
    for (TransformSet* set : {&d.signal2Pcs, &d.pcs2Signal})
        if (set->space != 0 && set->grid.typeId == kCubeTypeId) LutSetFromCube(&set->grid, set);
    ExpectSetsConvert(&tag.object, "default_cmyk as Tables");
    // Moves the fourth index value of the second axis by 3 so that its neighbouring intervals
    // differ. A conversion that assumed equal steps would place inputs near that node wrongly. The
    // check copies and converts the tag again, so the change reaches the new Cube.
    Table4dDataOf(&d.signal2Pcs.grid)->indexArrays[1][3] += 3;
    ExpectSetsConvert(&tag.object, "default_cmyk with an uneven axis");
}

// The Cube of a real lut's grid of `side` nodes per axis: the nodes of default_cmyk's 33-node
// Lab to CMYK grid, or every other one, as a converted Table4d (a fully kept multilevel grid
// whose inputs lead straight to the nodes).
class CubeRebuildTest : public CubeConversionTest {
  protected:
    // Fills `cube` and returns true, or returns false and leaves it empty when the profile is
    // missing. `side - 1` must divide 32, because the nodes are picked from a 33-node axis at a
    // whole step.
    bool RealLut(int32_t side, kroobject* cube) {
        test::Handle tag(kro_.get());
        if (!ImportProfile(test::kDefaultCmykProfile, &tag.object)) return false;
        // A reference into the local tag, so the source nodes and ranges stay readable until this
        // function returns.
        kroobject& lut = Data(&tag.object).pcs2Signal.grid;
        EXPECT_EQ(lut.typeId, kCubeTypeId);
        const CubeData& source = *CubeDataOf(&lut);
        EXPECT_EQ(source.stages[kCubeGrid].sides[0], 33);
        kroobject grid = MakeGrid(3, 4, side);
        Table4dData& g = *Table4dDataOf(&grid);
        // Side 33 gives step 1 and side 17 gives step 2. In both cases the last node maps to
        // source node 32, so the smaller grid spans the full range.
        const int32_t step = 32 / (side - 1);
        for (int32_t k = 0; k < 3; ++k)
            for (int32_t j = 0; j < side; ++j)
                g.indexArrays[k][j] = j;
        const ArrayDescriptor& nodes = source.stages[kCubeGrid].arrays;
        for (int32_t n = 0; n < side * side * side; ++n) {
            // Node n counts the first axis fastest, while the source runs its last axis fastest.
            // For side 17, n = 18 is node (1, 1, 0), read from (2 * 33 + 2) * 33 + 0 = 2244.
            const int32_t p0 = n % side, p1 = n / side % side, p2 = n / side / side;
            const int64_t from = (int64_t{p0 * step} * 33 + p1 * step) * 33 + p2 * step;
            for (int32_t o = 0; o < 4; ++o)
                g.dataArrays[o][n] =
                    static_cast<const float*>(nodes.channelPointers[o])[from * nodes.stride];
        }
        for (int32_t o = 0; o < 4; ++o) {
            g.responseMinima[o] = 0;
            g.responseMaxima[o] = 100;
        }
        EXPECT_EQ(RunEntry(context(), [&] { ConvertObjectToCube(&grid, cube); }), 0) << LastError();
        // The Cube is still evaluated after this release, so the conversion must have given it
        // nodes of its own.
        ReleaseObject(&grid, context());
        // The grid's own inputs are its index values; the lut's Lab range is given back.
        for (int32_t k = 0; k < 3; ++k) {
            // This must follow the conversion, which takes the range from the index values 0 to
            // side - 1. NodeInputs and the random inputs of the test read the range set here.
            CubeDataOf(cube)->stimulusMinima[k] = source.stimulusMinima[k];
            CubeDataOf(cube)->stimulusMaxima[k] = source.stimulusMaxima[k];
        }
        return true;
    }
    // The inputs of grid node (p0, p1, p2).
    static std::vector<float> NodeInputs(const CubeData& d, int32_t side, int64_t node) {
        std::vector<float> in(3);
        // Splits the node number with the first axis fastest and places each position evenly in
        // the input range. For side 17, node 18 is (1, 1, 0); on an axis from 0 to 100 a position
        // of 1 is the input 6.25.
        for (int32_t k = 0; k < 3; ++k, node /= side)
            in[size_t(k)] = d.stimulusMinima[k] + (d.stimulusMaxima[k] - d.stimulusMinima[k]) *
                                                      float(node % side) / float(side - 1);
        return in;
    }
    // The Euclidean distance over the outputs, summed in double so that small float differences
    // survive the squaring. `b` needs at least as many values as `a`.
    static double Distance(const std::vector<float>& a, const std::vector<float>& b) {
        double sum = 0;
        for (size_t o = 0; o < a.size(); ++o)
            sum += (double(a[o]) - b[o]) * (double(a[o]) - b[o]);
        return std::sqrt(sum);
    }
};

class RealLutRebuildTest : public CubeRebuildTest, public ::testing::WithParamInterface<int32_t> {};

// Tolerance 0 keeps every node; with tolerance t every node comes back within t. Node counts
// and the error between nodes (at random inputs, against the full grid) per tolerance.
TEST_P(RealLutRebuildTest, ThinnedGridKeepsEveryNodeWithinTheTolerance) {
    const int32_t side = GetParam();
    test::Handle full(kro_.get());
    if (!RealLut(side, &full.object)) GTEST_SKIP() << "not installed";
    const int64_t nodes = int64_t{side} * side * side;
    // The inputs between nodes are drawn once, before the loop, so the printed errors of the four
    // tolerances refer to the same points.
    std::mt19937 random(5);
    std::vector<std::vector<float>> between;
    const CubeData& f = *CubeDataOf(&full.object);
    for (int32_t i = 0; i < 2000; ++i) {
        std::vector<float> in(3);
        for (int32_t k = 0; k < 3; ++k)
            in[size_t(k)] = std::uniform_real_distribution<float>(f.stimulusMinima[k],
                                                                  f.stimulusMaxima[k])(random);
        between.push_back(in);
    }
    for (float tolerance : {0.0f, 0.25f, 1.0f, 4.0f}) {
        test::Handle thin(kro_.get());
        // Thinning works in place, so each tolerance starts from a fresh copy and the full Cube
        // remains the reference.
        ASSERT_EQ(RunEntry(context(), [&] { CopyObject(&full.object, &thin.object); }), 0);
        // The last argument equals the number of outputs of the grid, here and in the other calls
        // in these tests.
        ASSERT_EQ(RunEntry(context(), [&] { ThinCube(&thin.object, tolerance, 4); }), 0)
            << LastError();
        const CubeData& t = *CubeDataOf(&thin.object);
        // The stage word holds more than the mode, so the mode bits are masked out before the
        // comparison.
        EXPECT_EQ(t.stages[kCubeGrid].word & kCubeModeMask, kCubeModeMultilevel);
        // The full counts are 4913 nodes for side 17 and 35937 for side 33.
        if (tolerance == 0.0f) {
            EXPECT_EQ(t.lengths[kCubeGrid], nodes);
        }
        double worstNode = 0.0;
        // Every node of the full grid is checked, including those that were dropped: their colours
        // must still come out of the kept ones within the tolerance.
        for (int64_t n = 0; n < nodes; ++n) {
            const std::vector<float> in = NodeInputs(f, side, n);
            worstNode = std::max(
                worstNode, Distance(Evaluate(&thin.object, in, 4), Evaluate(&full.object, in, 4)));
        }
        // Tolerance 0 still needs a small allowance, since the node inputs are computed in float
        // and may fall slightly beside the node.
        EXPECT_LE(worstNode, tolerance == 0.0f ? 1e-4 : double(tolerance));
        // The error between nodes is printed and not limited: the tolerance is a promise about the
        // nodes alone.
        double worstBetween = 0.0, sum = 0.0;
        for (const std::vector<float>& in : between) {
            const double e = Distance(Evaluate(&thin.object, in, 4), Evaluate(&full.object, in, 4));
            worstBetween = std::max(worstBetween, e);
            sum += e;
        }
        std::printf("%d-node lut, tolerance %.2f: %d of %lld nodes kept, %d node records, %d "
                    "patterns; at nodes max %.3g; between nodes mean %.3g max %.3g\n",
                    side, tolerance, t.lengths[kCubeGrid], static_cast<long long>(nodes),
                    t.nodeRecordCount, t.auxChannels, worstNode, sum / double(between.size()),
                    worstBetween);
    }
}

INSTANTIATE_TEST_SUITE_P(RealLut, RealLutRebuildTest, ::testing::Values(17, 33));

// A grid whose colours are multilinear in its inputs keeps its 2^d corners: for three inputs
// the root, the two ends of the root line and the two ends of each line below them.
TEST_F(CubeRebuildTest, MultilinearGridKeepsItsCorners) {
    // The sides are 2^L + 1 for L = 1, 4 and 5, so the shallowest and the deepest grids used in
    // these tests are both covered.
    for (int32_t side : {3, 17, 33}) {
        kroobject grid = MakeGrid(3, 2, side);
        Table4dData& g = *Table4dDataOf(&grid);
        for (int32_t k = 0; k < 3; ++k)
            for (int32_t j = 0; j < side; ++j)
                g.indexArrays[k][j] = j;
        for (int32_t n = 0; n < side * side * side; ++n) {
            const double x = double(n % side), y = double(n / side % side),
                         z = double(n / side / side);
            // Each term contains an input at most to the first power, so multilinear interpolation
            // from the corners reproduces the function at any point. The products of several
            // inputs ensure that a mere plane fit would not be enough.
            g.dataArrays[0][n] = float(1 + 0.5 * x - 0.25 * y + 0.125 * x * y * z / side);
            g.dataArrays[1][n] = float(2 * z - x * y / side);
        }
        test::Handle cube(kro_.get());
        ASSERT_EQ(RunEntry(context(), [&] { ConvertObjectToCube(&grid, &cube.object); }), 0);
        ReleaseObject(&grid, context());
        // A small tolerance above 0 is needed: the node values are rounded to float and so miss
        // the exact function slightly, and tolerance 0 would keep every node.
        ASSERT_EQ(RunEntry(context(), [&] { ThinCube(&cube.object, 0.001f, 2); }), 0)
            << LastError();
        const CubeData& t = *CubeDataOf(&cube.object);
        // The 7 records are one root, two at the ends of its line and four at the ends of the
        // lines below: 1 + 2 + 4.
        EXPECT_EQ(t.lengths[kCubeGrid], 8) << side;
        EXPECT_EQ(t.nodeRecordCount, 7) << side;
        // The input range was not changed here, so inputs are in index units. For side 17 the
        // point is (5.33, 8, 3.2), off the nodes in two of the three axes.
        const std::vector<float> in{float(side - 1) / 3, float(side - 1) / 2, float(side - 1) / 5};
        // The expected values use the inputs after rounding to float, so that rounding does not
        // count as an error of the Cube.
        const double x = in[0], y = in[1], z = in[2];
        const std::vector<float> out = Evaluate(&cube.object, in, 2);
        EXPECT_NEAR(out[0], 1 + 0.5 * x - 0.25 * y + 0.125 * x * y * z / side, 1e-4) << side;
        EXPECT_NEAR(out[1], 2 * z - x * y / side, 1e-4) << side;
    }
}

// Grids the thinning cannot lay out raise 13 and leave the Cube as it was: sides other than
// 2^L + 1 <= 33, and the 8-bit Cube of an 8-bit grid (the thinned grid's evaluator reads floats).
TEST_F(CubeRebuildTest, UnthinnableGridsRaiseAndStay) {
    struct Unthinnable {
        int32_t inputs, side;
        bool bytes;
        Refusal cause;
    };
    // Side 2 has no inner node to halve at, 10 - 1 is not a power of two, and 65 fits the pattern
    // but exceeds 33. The case of side 65 has two inputs, which keeps it at 4225 nodes.
    for (const Unthinnable c : {Unthinnable{3, 2, false, Refusal::kThinGridSide},
                                Unthinnable{3, 10, false, Refusal::kThinGridSide},
                                Unthinnable{2, 65, false, Refusal::kThinGridSide},
                                Unthinnable{3, 17, true, Refusal::kThinGridNotFloatNodes}}) {
        kroobject grid = MakeGrid(c.inputs, 1, c.side);
        if (c.bytes) {
            // The storage has to change before the conversion, since the Cube takes its data type
            // from the grid; the dataType check below confirms this.
            ASSERT_EQ(RunEntry(context(),
                               [&] { ConvertTable4dStorage(&grid, kTable4dBytes, context()); }),
                      0);
        }
        test::Handle cube(kro_.get());
        ASSERT_EQ(RunEntry(context(), [&] { ConvertObjectToCube(&grid, &cube.object); }), 0)
            << LastError();
        ReleaseObject(&grid, context());
        EXPECT_EQ(CubeDataOf(&cube.object)->dataType, c.bytes ? kCubeUInt8 : kCubeFloat);
        // The data address is remembered because a refused thinning must not exchange the data
        // block for a new one.
        void* before = cube.object.lockedData;
        EXPECT_EQ(RunEntry(context(), [&] { ThinCube(&cube.object, 1.0f, 1); }), 1) << c.side;
        EXPECT_EQ(LastError(), kKroErrorBadArgument) << c.side;
        // The error code is the same for the four cases, so the cause is what shows that the
        // intended check refused the grid.
        EXPECT_EQ(LastCause(), c.cause) << c.side << ": " << RefusalName(LastCause());
        EXPECT_EQ(cube.object.lockedData, before) << c.side;
    }
}

// An imported simplex grid (last input fastest) is read node by node: thinned with tolerance 0
// it holds the same colours, first input fastest.
TEST_F(CubeRebuildTest, ImportedGridIsReadNodeByNode) {
    test::Handle tag(kro_.get());
    if (!ImportProfile(test::kDefaultCmykProfile, &tag.object)) GTEST_SKIP() << "not installed";
    kroobject& lut = Data(&tag.object).pcs2Signal.grid;
    test::Handle thin(kro_.get());
    ASSERT_EQ(RunEntry(context(), [&] { CopyObject(&lut, &thin.object); }), 0);
    ASSERT_EQ(RunEntry(context(), [&] { ThinCube(&thin.object, 0.0f, 4); }), 0) << LastError();
    const ArrayDescriptor& from = CubeDataOf(&lut)->stages[kCubeGrid].arrays;
    const CubeData& t = *CubeDataOf(&thin.object);
    const ArrayDescriptor& to = t.stages[kCubeGrid].arrays;
    // A fatal check, because the loop below reads this number of nodes from the thinned grid.
    ASSERT_EQ(t.lengths[kCubeGrid], 33 * 33 * 33);
    // Thinning concerns the grid alone; the input curves of the Cube must come through with their
    // length unchanged.
    EXPECT_EQ(t.lengths[kCubeInputCurves], CubeDataOf(&lut)->lengths[kCubeInputCurves]);
    int32_t differing = 0;
    for (int32_t n = 0; n < 33 * 33 * 33; ++n) {
        const int32_t p0 = n % 33, p1 = n / 33 % 33, p2 = n / 33 / 33;
        // Finds the same node in the imported order: n = 1 is (1, 0, 0), which lies at place 33 *
        // 33 = 1089.
        const int64_t at = (int64_t{p0} * 33 + p1) * 33 + p2;
        // Values are compared exactly, since nothing may be recomputed at tolerance 0. Differences
        // are counted so that a wrong order gives one message and not up to 143748.
        for (int32_t o = 0; o < 4; ++o)
            differing +=
                static_cast<const float*>(to.channelPointers[o])[int64_t{n} * to.stride] !=
                        static_cast<const float*>(from.channelPointers[o])[at * from.stride]
                    ? 1
                    : 0;
    }
    EXPECT_EQ(differing, 0);
}

// Single objects: a Polynom or a NamedColors leaves the target untouched; a matrix, a Table and
// a grid evaluate as themselves; a grid on even index steps needs no input curves, one on the
// 8-bit steps 0, 16, ..., 240, 255 gets them on every axis.
TEST_F(CubeConversionTest, SingleObjectsConvertAsThemselves) {
    test::Handle polynom(kro_.get()), colors(kro_.get()), target(kro_.get());
    float c[2] = {0, 1};
    ASSERT_EQ(kro311::Create(*kro_, kPolynomTypeId, &polynom.object, kPolynomDegree1Key, 1,
                             kPolynomCoefficientsKey, 2, c),
              0);
    ASSERT_EQ(kro311::Create(*kro_, kNamedColorsClassId, &colors.object, kNamedColorCountKey, 2),
              0);
    // Both calls must succeed without an error and still produce nothing, which is why the same
    // empty target can serve twice.
    for (kroobject* source : {&polynom.object, &colors.object}) {
        EXPECT_EQ(RunEntry(context(), [&] { ConvertObjectToCube(source, &target.object); }), 0);
        EXPECT_EQ(target.object.typeId, 0u);
    }
    test::Handle matrix(kro_.get()), cube(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, &matrix.object), 0);
    const float m[9] = {0.4f, 0.35f, 0.18f, 0.21f, 0.72f, 0.07f, 0.02f, 0.12f, 0.95f};
    std::copy(m, m + 9, Matrix3x3DataOf(&matrix.object)->elements);
    ASSERT_EQ(RunEntry(context(), [&] { ConvertObjectToCube(&matrix.object, &cube.object); }), 0);
    const std::vector<float> out = Evaluate(&cube.object, {10, 50, 90}, 3);
    // Element 3 * j + i weighs input i in output j. For the first output: 0.4 * 10 + 0.35 * 50 +
    // 0.18 * 90 = 37.7. A transposed matrix would fail here.
    for (int32_t j = 0; j < 3; ++j)
        EXPECT_NEAR(out[size_t(j)], m[3 * j] * 10 + m[3 * j + 1] * 50 + m[3 * j + 2] * 90, 1e-4);
    // A matrix has no input range of its own, so the Cube gets a range ending at 100; the three
    // inputs above lie inside it.
    EXPECT_EQ(CubeDataOf(&cube.object)->stimulusMaxima[0], 100.0f);

    kroobject table = MakeTable(2, 5);
    TableData& t = *TableDataOf(&table);
    for (int32_t ch = 0; ch < 2; ++ch)
        for (int32_t j = 0; j < 5; ++j) {
            // The curves are a square and a square root at the inputs 0, 25, 50, 75 and 100. Their
            // different shapes reveal channels that were exchanged.
            t.stimulusArrays[ch][j] = 25.0f * float(j);
            t.responseArrays[ch][j] = 100.0f * std::pow(float(j) / 4, ch == 0 ? 2.0f : 0.5f);
        }
    test::Handle curves(kro_.get());
    ASSERT_EQ(RunEntry(context(), [&] { ConvertObjectToCube(&table, &curves.object); }), 0);
    // The Table's own evaluation is the reference, not the power function. At 12.5 linear
    // interpolation in the first channel gives 3.125, halfway between 0 and 6.25, while the square
    // itself would be 1.5625.
    for (float v : {0.0f, 12.5f, 40.0f, 99.0f}) {
        float in[4] = {v, v, 0, 0}, expected[4] = {};
        ASSERT_EQ(RunEntry(context(), [&] { EvaluateTableLinear(&table, in, expected, 0x13); }), 0);
        const std::vector<float> got = Evaluate(&curves.object, {v, v}, 2);
        EXPECT_NEAR(got[0], expected[0], 1e-4) << v;
        EXPECT_NEAR(got[1], expected[1], 1e-4) << v;
    }
    ReleaseObject(&table, context());

    for (const bool eightBit : {false, true}) {
        kroobject grid = MakeGrid(3, 1, 17);
        Table4dData& g = *Table4dDataOf(&grid);
        // The even grid ends at 256 with steps of 16 throughout. The 8-bit grid ends at 255, so
        // its last step is 15 and the positions need curves to correct them.
        for (int32_t k = 0; k < 3; ++k)
            for (int32_t j = 0; j < 17; ++j)
                g.indexArrays[k][j] = eightBit ? std::min(16 * j, 255) : 16 * j;
        // The product of the first two positions makes the grid nonlinear, and the third adds 3
        // per node (289 = 17 * 17). Values reach 16 * 16 + 3 * 16 = 304.
        for (int32_t n = 0; n < 17 * 17 * 17; ++n)
            g.dataArrays[0][n] = float((n % 17) * (n / 17 % 17) + 3 * (n / 289));
        test::Handle converted(kro_.get());
        ASSERT_EQ(RunEntry(context(), [&] { ConvertObjectToCube(&grid, &converted.object); }), 0);
        EXPECT_EQ(CubeDataOf(&converted.object)->lengths[kCubeInputCurves] > 0, eightBit);
        std::mt19937 random(3);
        double worst = 0.0;
        for (int32_t i = 0; i < 200; ++i) {
            std::vector<float> in(3);
            // The inputs span the grid's own index range, so the upper limit follows its last
            // index value.
            for (float& v : in)
                v = std::uniform_real_distribution<float>(0, eightBit ? 255 : 256)(random);
            float expected = 0;
            ASSERT_EQ(RunEntry(context(),
                               [&] {
                                   EvaluateTable4dPoint(&grid, in[0], in[1], in[2], 0, &expected,
                                                        nullptr, nullptr, nullptr, nullptr);
                               }),
                      0);
            worst = std::max(worst,
                             double(std::fabs(Evaluate(&converted.object, in, 1)[0] - expected)));
        }
        EXPECT_LT(worst, 1e-3) << eightBit; // of a range of 300
        // Released at the end of the pass, since the sample loop evaluates the grid as the
        // reference.
        ReleaseObject(&grid, context());
    }
}

// A transform set of the members a case names, in a tag's Signal2PCS place, converted by the
// tag's command.
struct SetCase {
    const char* name;
    // gammaTable is read only together with inputTable. byteGrid needs a grid, whose storage the
    // test changes. cubeGrid builds the same grid and then replaces it with its Cube.
    bool inputTable, gammaTable, matrix, grid, cubeGrid, outputTable;
    int32_t error;         // 0: converts and evaluates as the tag
    bool byteGrid = false; // the converted copy's grid holds bytes, the tag's their float values
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const SetCase& c, std::ostream* os) {
    *os << c.name;
}

class SetCasesTest : public CubeConversionTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetCasesTest, SetConvertsOrRaises) {
    const SetCase& c = GetParam();
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    Data(&tag.object).signalSpace = color_space::kRGB;
    // A reference into the tag, so the members created below belong to the tag and are evaluated
    // through it.
    TransformSet& set = Data(&tag.object).signal2Pcs;
    set.space = 0x00c09003;
    set.inChannels = set.outChannels = 3;
    // Inputs run from 0 to 100, while the grid is addressed up to 255, the last index value it is
    // given below.
    for (int32_t k = 0; k < 3; ++k) {
        set.inMinima[k] = 0;
        set.inMaxima[k] = 100;
        set.gridMaxima[k] = 255;
    }
    if (c.inputTable) {
        // A gamma Table has one entry per channel, a sampled one 33.
        set.inputCurves = MakeTable(3, c.gammaTable ? 1 : 33);
        TableData& t = *TableDataOf(&set.inputCurves);
        for (int32_t ch = 0; ch < 3; ++ch) {
            // The Table's own range differs from the set's: the Cube takes the set's.
            t.stimulusMinima[ch] = -10;
            t.stimulusMaxima[ch] = 110;
            if (c.gammaTable) {
                t.stimulusArrays[ch][0] = 1.0f / 2.2f + 0.1f * float(ch);
                t.responseArrays[ch][0] = 1.0f;
                // The Table has just one entry here, so the loop over 33 points below would write
                // past its arrays.
                continue;
            }
            for (int32_t j = 0; j < 33; ++j) {
                t.stimulusArrays[ch][j] = 100.0f * float(j) / 32;
                // The exponents 1.8, 2.0 and 2.2 differ per channel, so curves assigned to the
                // wrong channel are noticed.
                t.responseArrays[ch][j] = 100.0f * std::pow(float(j) / 32, 1.8f + 0.2f * float(ch));
            }
        }
    }
    if (c.matrix) {
        ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, &set.matrix), 0);
        // Each row sums to 1, so equal inputs pass unchanged. The second row reaches from -20 to
        // 120 for inputs of 0 to 100, so the stages after the matrix are also tested past the ends
        // of the range.
        const float m[9] = {0.6f, 0.3f, 0.1f, -0.2f, 1.1f, 0.1f, 0.0f, 0.1f, 0.9f};
        std::copy(m, m + 9, Matrix3x3DataOf(&set.matrix)->elements);
    }
    if (c.grid || c.cubeGrid) {
        set.grid = MakeGrid(3, 3, 17);
        Table4dData& g = *Table4dDataOf(&set.grid);
        for (int32_t k = 0; k < 3; ++k)
            for (int32_t j = 0; j < 17; ++j)
                g.indexArrays[k][j] = std::min(16 * j, 255);
        // The outputs differ in the frequency of the sine, and the positions have weights of 1 and
        // 2 on the other axes, so exchanged outputs or axes change the result. The values run from
        // about -20 to 108, beyond the response range declared below.
        for (int32_t n = 0; n < 17 * 17 * 17; ++n)
            for (int32_t o = 0; o < 3; ++o)
                g.dataArrays[o][n] = float(std::sin(0.1 * (n % 17) * (o + 1)) * 40 + (n / 17 % 17) +
                                           2 * (n / 289) + 20);
        for (int32_t o = 0; o < 3; ++o) {
            g.responseMinima[o] = 0;
            g.responseMaxima[o] = 100;
        }
        // A marker that the resulting Cube is expected to carry, as checked at the end of the
        // test.
        g.info.infoCode = 77;
        // Storing as bytes and reading back rounds the values once, in the tag as well. Without
        // this the tag would keep finer values than the byte grid of the converted copy; half a
        // step of 1/255 is about 0.002 of the range, far above the limit of 1e-4.
        if (c.byteGrid) {
            // The tag evaluates floats only: it keeps the values its bytes decode to.
            ASSERT_EQ(RunEntry(context(),
                               [&] {
                                   ConvertTable4dStorage(&set.grid, kTable4dBytes, context());
                                   ConvertTable4dStorage(&set.grid, kTable4dFloat, context());
                               }),
                      0);
        }
        if (c.cubeGrid) {
            kroobject cube{};
            ASSERT_EQ(RunEntry(context(), [&] { ConvertObjectToCube(&set.grid, &cube); }), 0);
            // The order matters: the conversion reads the grid, then the grid is released while
            // the set still holds its handle, and the Cube takes its place.
            ReleaseObject(&set.grid, context());
            set.grid = cube;
        }
    }
    if (c.outputTable) {
        set.outputCurves = MakeTable(3, 17);
        TableData& t = *TableDataOf(&set.outputCurves);
        for (int32_t ch = 0; ch < 3; ++ch)
            for (int32_t j = 0; j < 17; ++j) {
                // The curves fall from 100 to 20, shifted by 1 per channel, so a conversion that
                // relied on rising curves would not match.
                t.stimulusArrays[ch][j] = 100.0f * float(j) / 16;
                t.responseArrays[ch][j] = 100.0f - 80.0f * float(j) / 16 + float(ch);
            }
    }
    if (c.cubeGrid) {
        // The tag's command leaves such a set alone; the composite itself is an exact copy.
        kroobject composite{};
        composite.typeId = kTransformSetCompositeClassId;
        composite.context = context();
        // The composite borrows the tag's set and does not own it. It is therefore not released
        // here, and the tag has to outlive it.
        composite.data = composite.lockedData = &set;
        test::Handle copy(kro_.get());
        ASSERT_EQ(RunEntry(context(), [&] { ConvertObjectToCube(&composite, &copy.object); }), 0);
        const CubeData& a = *CubeDataOf(&set.grid);
        const CubeData& b = *CubeDataOf(&copy.object);
        // Equal lengths and stage words are required before the node bytes are compared, since the
        // comparison takes its size from the source grid.
        for (int32_t stage = 0; stage < kCubeStages; ++stage) {
            ASSERT_EQ(a.lengths[stage], b.lengths[stage]) << stage;
            ASSERT_EQ(a.stages[stage].word, b.stages[stage].word) << stage;
        }
        const ArrayDescriptor& x = a.stages[kCubeGrid].arrays;
        const ArrayDescriptor& y = b.stages[kCubeGrid].arrays;
        // Comparing bytes demands identical nodes, where a tolerance would also accept recomputed
        // ones.
        for (int32_t o = 0; o < 3; ++o)
            EXPECT_EQ(std::memcmp(x.channelPointers[o], y.channelPointers[o],
                                  size_t(x.samples) * sizeof(float)),
                      0);
        return;
    }
    test::Handle converted(kro_.get());
    ASSERT_EQ(RunEntry(context(), [&] { CopyObject(&tag.object, &converted.object); }), 0);
    // Only the copy's grid is turned into bytes, before the command runs. The tag keeps the float
    // values those bytes stand for and can still be evaluated.
    if (c.byteGrid) {
        kroobject* grid = &Data(&converted.object).signal2Pcs.grid;
        ASSERT_EQ(
            RunEntry(context(), [&] { ConvertTable4dStorage(grid, kTable4dBytes, context()); }), 0);
        ASSERT_EQ(grid->flags, kTable4dBytes);
    }
    const int32_t result = kro311::SetAttributes(*kro_, &converted.object, kColorTagCommandKey,
                                                 int32_t{kColorTagConvertSetsToCubes});
    // A refused case ends here: the command must return 1 with the expected code, and there is no
    // Cube to evaluate.
    if (c.error != 0) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(LastError(), c.error);
        return;
    }
    ASSERT_EQ(result, 0) << LastError();
    TransformSet& cube = Data(&converted.object).signal2Pcs;
    const double worst = WorstDifference(&tag.object, &set, &converted.object, &cube, 2000, 9);
    EXPECT_LT(worst, 1e-4) << c.name;
    const CubeData& d = *CubeDataOf(&cube.grid);
    // One lower and one upper end are checked. Where an input Table is present, its range of -10
    // to 110 would show up here if it had replaced the set's.
    EXPECT_EQ(d.stimulusMinima[0], 0.0f);
    EXPECT_EQ(d.stimulusMaxima[2], 100.0f);
    // The information of the grid must survive the merging of curves and matrix around it.
    if (c.grid || c.cubeGrid) {
        EXPECT_EQ(d.info.infoCode, 77u);
    }
    // The Cube holds floats for a byte grid as well.
    EXPECT_EQ(d.dataType, kCubeFloat);
}

// The accepted cases have a matrix at one end of the chain at most: before a grid, before output
// curves or after input curves. A matrix that follows input curves and still has a grid or curves
// behind it is refused as a layout, and input curves alone are refused as an argument.
// GridAlreadyACube has such a matrix too but is copied as a composite. The last value is given for
// the two byte cases and is false elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Members, SetCasesTest,
    ::testing::Values(
        SetCase{"CurvesGridCurves", true, false, false, true, false, true, 0},
        SetCase{"GammaCurvesThenMatrix", true, true, true, false, false, false, 0},
        SetCase{"MatrixGridCurves", false, false, true, true, false, true, 0},
        SetCase{"MatrixThenCurves", false, false, true, false, false, true, 0},
        SetCase{"GridAlone", false, false, false, true, false, false, 0},
        SetCase{"GridAlreadyACube", true, false, true, true, true, true, 0},
        SetCase{"CurvesByteGridCurves", true, false, false, true, false, true, 0, true},
        SetCase{"MatrixByteGrid", false, false, true, true, false, false, 0, true},
        SetCase{"CurvesMatrixCurves", true, false, true, false, false, true,
                kKroErrorLayoutUnsupported},
        SetCase{"CurvesMatrixGrid", true, false, true, true, false, false,
                kKroErrorLayoutUnsupported},
        SetCase{"CurvesAlone", true, false, false, false, false, false, kKroErrorBadArgument}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro
