// Cube in binary object files: a round trip per mode and sample type keeps every stage's data
// and the evaluation; corrupted files give codes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/cubes/cube_fixture.h"

namespace kro {
namespace {

using test::CubeTest;
using test::RangeKey;

using test::kOnes;
using test::kZeros;

// Valid data for every present stage: increasing curves, mixing matrices, random nodes.
void FillStages(CubeData* d, uint32_t seed) {
    std::mt19937 random(seed);
    const int64_t full = d->dataType == kCubeUInt8 ? 255 : d->dataType == kCubeUInt16 ? 65535 : 1;
    // Takes a value from 0 to 1 and stores it in the cube's sample type. Integer types scale and
    // round to nearest: 0.5 becomes 127.5 and then 128 in an 8-bit cube.
    auto put = [&](ArrayDescriptor& a, int32_t c, int64_t j, double value) {
        void* at = a.channelPointers[c];
        const int64_t i = j * a.stride;
        if (d->dataType == kCubeFloat)
            static_cast<float*>(at)[i] = float(value);
        else if (d->dataType == kCubeUInt8)
            static_cast<uint8_t*>(at)[i] = uint8_t(std::lround(value * full));
        else
            static_cast<uint16_t*>(at)[i] = uint16_t(std::lround(value * full));
    };
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Absent stages have a word of 0 and are skipped. With three channels the diagonal is 0.2 and
    // the rest 0.1, so a row of three adds up to 0.4 and mixed values stay within full scale.
    for (int32_t s : {kCubeInputMatrix, kCubeOutputMatrix}) {
        ArrayDescriptor& a = d->stages[s].arrays;
        if (d->stages[s].word == 0) continue;
        for (int32_t i = 0; i < a.channels; ++i)
            for (int32_t j = 0; j < a.samples; ++j)
                put(a, i, j, (i == j ? 0.6 : 0.3) / std::max(a.channels, 1));
    }
    // Each curve rises from 0 to 1 as a power of its position, with exponents 0.8, 0.9 and 1.0 by
    // channel, so swapped channels would differ. The lower bound of 1 on the divisor avoids
    // dividing by zero for a single sample.
    for (int32_t s : {kCubeInputCurves, kCubeOutputCurves}) {
        ArrayDescriptor& a = d->stages[s].arrays;
        if (d->stages[s].word == 0) continue;
        for (int32_t c = 0; c < a.channels; ++c)
            for (int32_t j = 0; j < a.samples; ++j) {
                const double x = double(j) / std::max(a.samples - 1, 1);
                put(a, c, j, std::pow(x, 0.8 + 0.1 * (c % 3)));
            }
    }
    // Nodes are written only when the grid is present and its lazy field is 0.
    ArrayDescriptor& grid = d->stages[kCubeGrid].arrays;
    if (d->stages[kCubeGrid].word != 0 && d->lazy == 0)
        for (int32_t c = 0; c < grid.channels; ++c)
            for (int32_t j = 0; j < grid.samples; ++j)
                put(grid, c, j, unit(random));
    // The pointer is tested before the index is touched. In record mode every word gets its own
    // random value, so a word lost or moved by the file shows in the byte comparison.
    if (d->nodeRecords.channelPointers != nullptr &&
        (d->stages[kCubeGrid].word & kCubeModeMask) == kCubeModeRecords)
        for (int32_t j = 0; j < d->nodeRecords.samples; ++j)
            static_cast<uint32_t*>(d->nodeRecords.channelPointers[0])[j] = random();
}

// One row describes a cube whose grid has the same side on every axis. A length of 0 leaves that
// stage out.
struct RoundTripCase {
    std::string name;
    int32_t dataType;
    int32_t inputs;
    int32_t outputs;
    int32_t side;
    uint32_t lutType;
    int32_t itrcLength; // 0: none
    uint32_t itrcType;
    int32_t otrcLength;
    int32_t rotation; // input matrix outputs and output matrix inputs; 0: none
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class CubeRoundTripTest : public CubeTest, public ::testing::WithParamInterface<RoundTripCase> {};

int32_t MakeCase(CubeTest* t, kroobject* cube, const RoundTripCase& c,
                 std::vector<int32_t>& sides) {
    // An input matrix sits before the grid, so its output count, and not the cube's input count,
    // decides how many sides the grid has.
    const int32_t gridInputs = c.rotation > 0 ? c.rotation : c.inputs;
    sides.assign(size_t(gridInputs), c.side);
    // Every key is passed in every case, and zero lengths switch stages off. The shared range
    // arrays must hold at least as many values as the largest dimension, which is four among these
    // cases.
    return t->Make(cube, kCubeStimulusDimensionKey, c.inputs, kCubeResponseDimensionKey, c.outputs,
                   kCubeDataTypeKey, c.dataType, kCubeIRotationLengthKey, c.rotation,
                   kCubeIRotationTypeKey, 0x900, kCubeItrcLengthKey, c.itrcLength, kCubeItrcTypeKey,
                   c.itrcType, kCubeLutTypeKey, c.lutType, kCubeLutLengthKey, -1, kCubeSidesKey,
                   gridInputs, sides.data(), kCubeOtrcLengthKey, c.otrcLength, kCubeOtrcTypeKey,
                   0x900, kCubeORotationDimKey, c.rotation > 0 ? c.outputs : 0,
                   kCubeORotationTypeKey, 0x900, RangeKey(0), c.inputs, kZeros, RangeKey(1),
                   c.inputs, kOnes, RangeKey(2), c.outputs, kZeros, RangeKey(3), c.outputs, kOnes);
}

// Evaluates 50 random colours and returns all results in one list, 150 numbers for three outputs.
// The same seed gives the same colours, so two cubes can be compared by comparing their lists.
std::vector<double> Sample(kroobject* cube, const CubeData& d, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<double> results;
    for (int32_t n = 0; n < 50; ++n) {
        if (d.dataType == kCubeFloat) {
            std::vector<float> in(size_t(d.stimulusDimension));
            for (float& v : in)
                v = float(random() % 1000) / 999.0f;
            for (float v : test::EvaluateFloat(cube, in, d.responseDimension))
                results.push_back(v);
        } else if (d.dataType == kCubeUInt8) {
            std::vector<uint8_t> in(size_t(d.stimulusDimension));
            for (uint8_t& v : in)
                v = uint8_t(random());
            for (uint8_t v : test::EvaluateInt(cube, in, d.responseDimension))
                results.push_back(v);
        } else {
            std::vector<uint16_t> in(size_t(d.stimulusDimension));
            for (uint16_t& v : in)
                v = uint16_t(random());
            for (uint16_t v : test::EvaluateInt(cube, in, d.responseDimension))
                results.push_back(v);
        }
    }
    return results;
}

TEST_P(CubeRoundTripTest, KeepsDataAndEvaluation) {
    const RoundTripCase& c = GetParam();
    test::Handle cube(kro_.get());
    std::vector<int32_t> sides;
    ASSERT_EQ(MakeCase(this, &cube.object, c, sides), 0) << LastError();
    FillStages(CubeDataOf(&cube.object), 7);
    // FillStages writes past the cube's keys, so the mark has to come after it and before the
    // first evaluation.
    ASSERT_EQ(Set(&cube.object, kCubeLutTypeKey, 0x800), 0);
    // The results are taken before saving, so they also show whether the loaded cube still behaves
    // as the original did.
    const std::vector<double> before = Sample(&cube.object, *CubeDataOf(&cube.object), 3);

    std::vector<uint8_t> file;
    const int64_t block = Save(&cube.object, &file);
    test::Handle loaded(kro_.get());
    ASSERT_EQ(Load(kCubeTypeId, 0, file, block, &loaded.object), 0);
    CubeData& a = *CubeDataOf(&cube.object);
    CubeData& b = *CubeDataOf(&loaded.object);
    ASSERT_EQ(loaded.object.dataSize, cube.object.dataSize);
    // The loop covers the stages and then two further arrays. Counts are asserted before any bytes
    // are compared, so both sides are known to have the same extent.
    for (int32_t w = 0; w < kCubeStages + 2; ++w) {
        const ArrayDescriptor& x = *CubeArraysOf(&a, w);
        const ArrayDescriptor& y = *CubeArraysOf(&b, w);
        ASSERT_EQ(x.channels, y.channels) << w;
        ASSERT_EQ(x.samples, y.samples) << w;
        if (x.channelPointers == nullptr || x.samples == 0) continue;
        // Stages use the element size of the cube's sample type; the two further arrays are
        // compared as 4-byte elements.
        const int64_t element = w < kCubeStages ? CubeElementSize(a) : 4;
        // One comparison starting at channel 0 spans all channels, which relies on the channels
        // lying one after another in memory without gaps.
        EXPECT_EQ(std::memcmp(x.channelPointers[0], y.channelPointers[0],
                              size_t(x.channels * x.samples * element)),
                  0)
            << w;
    }
    for (int32_t s = 0; s < kCubeStages; ++s)
        EXPECT_EQ(a.stages[s].word, b.stages[s].word) << s;
    // The results must match exactly, as the same data goes through the same arithmetic.
    EXPECT_EQ(Sample(&loaded.object, b, 3), before);
}

// The first row has every stage present at once. The others vary the kind of curve and grid, with
// pairs, splines, polynomials and records, and the integer rows use lengths such as 17 = 2^4 + 1
// and 257 = 2^8 + 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, CubeRoundTripTest,
    ::testing::Values(RoundTripCase{"float_all_stages", 0, 3, 3, 5, 0x900, 256, 0x900, 4096, 3},
                      RoundTripCase{"float_splines", 0, 3, 2, 5, 0x910, 17, 0x904, 33, 0},
                      RoundTripCase{"float_pairs", 0, 2, 1, 3, 0x800, 9, 0x903, 0, 0},
                      RoundTripCase{"float_polynomial", 0, 2, 2, 3, 0x1900, 0, 0x900, 0, 0},
                      RoundTripCase{"float_records", 0, 3, 1, 3, 0x2900, 0, 0x900, 0, 0},
                      RoundTripCase{"byte_grid", 1, 3, 4, 17, 0x900, 256, 0x900, 0, 0},
                      RoundTripCase{"byte_curves_and_matrices", 1, 3, 3, 9, 0x900, 17, 0x900, 33,
                                    3},
                      RoundTripCase{"word_grid", 2, 4, 3, 9, 0x910, 4097, 0x900, 257, 0}),
    [](const auto& info) { return info.param.name; });

// Every byte of a saved cube flipped in turn: reading answers a code or a cube, never a crash.
TEST_F(CubeTest, CorruptedFilesGiveCodes) {
    test::Handle cube(kro_.get());
    std::vector<int32_t> sides;
    // A small cube keeps the file short, since it is loaded twice for every byte that is altered.
    const RoundTripCase c{"small", 0, 2, 1, 3, 0x900, 5, 0x900, 0, 0};
    ASSERT_EQ(MakeCase(this, &cube.object, c, sides), 0);
    std::vector<uint8_t> file;
    const int64_t block = Save(&cube.object, &file);
    int32_t refused = 0;
    // The first 20 bytes are left as saved; the changes start after them.
    for (size_t at = 20; at < file.size(); ++at) {
        // Each byte is tried with all bits inverted and with only the top bit inverted: 0x05
        // becomes 0xfa and then 0x85.
        for (uint8_t flip : {uint8_t(0xff), uint8_t(0x80)}) {
            // Every attempt starts from a fresh copy, so exactly one byte is wrong at a time.
            std::vector<uint8_t> bad = file;
            bad[at] ^= flip;
            test::Handle loaded(kro_.get());
            // A load that succeeds is accepted too, because a changed sample value can still make
            // a well-formed cube.
            if (Load(kCubeTypeId, 0, bad, block, &loaded.object) != 0) ++refused;
        }
    }
    // At least one change must be refused; otherwise the loop would also pass with a reader that
    // checks nothing.
    EXPECT_GT(refused, 0);
}

} // namespace
} // namespace kro
