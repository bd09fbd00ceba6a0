// 8-bit Table4d grids turned into 8-bit Cubes evaluate as a plain multilinear interpolation of
// the grid's bytes, through the one-colour slot and the image path alike; the index curves set
// every entry; the grids an 8-bit Cube cannot read are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/profilegen/cubeconversion/cube_conversion.h"
#include "tests/cubes/cube_image_fixture.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

// Index arrays of the cases: the Cube's own byte steps (0, step, ..., 255), steps that widen
// towards the top, and uneven steps that span only 20..230.
enum class Axis { kRegular, kWidening, kInside };

std::vector<int32_t> IndexArray(Axis axis, int32_t n) {
    std::vector<int32_t> index(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; ++j) {
        const double t = double(j) / (n - 1);
        switch (axis) {
        case Axis::kRegular:
            index[size_t(j)] = std::min(j * (256 / (n - 1)), 255);
            break;
        case Axis::kWidening:
            index[size_t(j)] = int32_t(std::lround(255 * std::pow(t, 1.4)));
            break;
        case Axis::kInside:
            index[size_t(j)] = int32_t(std::lround(20 + 210 * std::pow(t, 1.2)));
            break;
        }
    }
    return index;
}

// The grid position 0..n-1 of index value v, held at the ends.
double PositionOf(const std::vector<int32_t>& index, double v) {
    const auto n = int32_t(index.size());
    if (v <= index[0]) return 0.0;
    if (v >= index[size_t(n - 1)]) return n - 1;
    int32_t j = 1;
    while (index[size_t(j)] <= v)
        ++j;
    return j - 1 + (v - index[size_t(j - 1)]) / (index[size_t(j)] - index[size_t(j - 1)]);
}

class ByteGridTest : public test::LibraryTest {
  protected:
    // A float grid over the index arrays, holding node values 0..255 on a 0..255 range, or
    // with `bytes` packed into bytes by the grid's own encoding.
    kroobject MakeGrid(const std::vector<std::vector<int32_t>>& index, int32_t outputs,
                       const std::function<double(const double*, int32_t)>& node, bool bytes) {
        const auto d = int32_t(index.size());
        int32_t n[4] = {1, 1, 1, 1};
        int32_t nodes = 1;
        for (int32_t k = 0; k < d; ++k) {
            n[k] = int32_t(index[size_t(k)].size());
            nodes *= n[k];
        }
        kroobject g{};
        EXPECT_EQ(kro311::Create(*kro_, kTable4dTypeId, &g, kTable4dStimulusDimensionKey, d,
                                 kTable4dResponseDimensionKey, outputs, kTable4dStimuliNumbersKey,
                                 n[0], n[1], n[2], n[3], kTable4dArrayLengthKey, nodes),
                  0)
            << LastError();
        Table4dData& t = *Table4dDataOf(&g);
        for (int32_t k = 0; k < d; ++k)
            std::copy(index[size_t(k)].begin(), index[size_t(k)].end(), t.indexArrays[k]);
        for (int32_t o = 0; o < outputs; ++o) {
            t.responseMinima[o] = 0;
            t.responseMaxima[o] = 255;
        }
        for (int32_t i = 0; i < nodes; ++i) {
            double u[4] = {};
            for (int32_t k = 0, rest = i; k < d; rest /= n[k], ++k)
                u[k] = t.indexArrays[k][rest % n[k]] / 255.0;
            for (int32_t o = 0; o < outputs; ++o)
                t.dataArrays[o][i] = float(std::clamp(node(u, o), 0.0, 255.0));
        }
        t.info.infoCode = 41;
        if (bytes) {
            EXPECT_EQ(
                RunEntry(context(), [&] { ConvertTable4dStorage(&g, kTable4dBytes, context()); }),
                0);
        }
        return g;
    }
    int32_t Convert(kroobject* grid, kroobject* cube) {
        return RunEntry(context(), [&] { ConvertObjectToCube(grid, cube); });
    }
};

// Node colours that change by at most about a third of a step per index step and flatten
// towards 255: the Cube's curves round positions to 1/256 of the axis and its fixed point reads
// 255 as 255/256 of the last cell, which then stays below half a step. The cross term makes the
// Cube's simplex differ from the multilinear reference by little, as smooth tables do.
double GentleNode(const double* u, int32_t o, int32_t d) {
    double v = 40 + 8 * u[0] * u[d - 1];
    for (int32_t k = 0; k < d; ++k) {
        const double g = std::sin(M_PI / 2 * u[k]) + 0.1 * std::pow(std::sin(M_PI * u[k]), 2);
        v += (k + o) % 2 == 0 ? 40.0 / d * g : -30.0 / d * g;
    }
    return v + 10 * o;
}

struct ByteGridCase {
    const char* name;
    int32_t inputs;
    int32_t side;
    int32_t outputs;
    Axis axis; // of every axis but the first, which is kRegular when `firstRegular`
    bool firstRegular;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const ByteGridCase& c, std::ostream* os) {
    *os << c.name;
}

class ByteGridCasesTest : public ByteGridTest,
                          public ::testing::WithParamInterface<ByteGridCase> {};

// Random byte inputs through the one-colour slot against the plain multilinear interpolation of
// the bytes, rounded, within one step; the image path gives the one-colour slot's bytes.
TEST_P(ByteGridCasesTest, EvaluatesAsTheGridWithinOneStep) {
    const ByteGridCase& c = GetParam();
    std::vector<std::vector<int32_t>> index;
    for (int32_t k = 0; k < c.inputs; ++k)
        index.push_back(IndexArray(k == 0 && c.firstRegular ? Axis::kRegular : c.axis, c.side));
    const int32_t d = c.inputs;
    kroobject grid = MakeGrid(
        index, c.outputs, [d](const double* u, int32_t o) { return GentleNode(u, o, d); }, true);
    ASSERT_EQ(grid.flags, kTable4dBytes);
    test::Handle cube(kro_.get());
    ASSERT_EQ(Convert(&grid, &cube.object), 0) << LastError();
    const CubeData& data = *CubeDataOf(&cube.object);
    const bool regular = c.axis == Axis::kRegular;
    EXPECT_EQ(data.dataType, kCubeUInt8);
    EXPECT_EQ(data.lengths[kCubeInputCurves], regular ? 0 : kIndexCurve8Length);
    EXPECT_EQ(data.lengths[kCubeGrid], Table4dDataOf(&grid)->arrayLength);
    EXPECT_EQ(data.info.infoCode, 41u);
    EXPECT_EQ(data.stimulusMinima[d - 1], float(index[size_t(d - 1)].front()));
    EXPECT_EQ(data.stimulusMaxima[d - 1], float(index[size_t(d - 1)].back()));

    const auto* const* planes = Table4dDataOf(&grid)->dataArrays;
    constexpr int32_t kSamples = 3000;
    std::mt19937 random(uint32_t(7 + d * 10 + c.side));
    std::vector<uint8_t> inputs(size_t(kSamples * d)), outputs(size_t(kSamples * c.outputs));
    double worst = 0.0;
    int32_t outside = 0;
    for (int32_t s = 0; s < kSamples; ++s) {
        uint8_t* in = &inputs[size_t(s * d)];
        for (int32_t k = 0; k < d; ++k)
            in[k] = uint8_t(random() % 256);
        // The corners of the cell around the input, weighted multilinearly.
        double reference[kTable4dMaxOutputs] = {};
        for (int32_t corner = 0; corner < (1 << d); ++corner) {
            double weight = 1.0;
            int64_t node = 0, stride = 1;
            for (int32_t k = 0; k < d; ++k) {
                const int32_t n = c.side;
                const double p = PositionOf(index[size_t(k)], in[k]);
                const int32_t cell = std::min(int32_t(p), n - 2);
                const bool upper = ((corner >> k) & 1) != 0;
                weight *= upper ? p - cell : 1 - (p - cell);
                node += (cell + (upper ? 1 : 0)) * stride;
                stride *= n;
            }
            for (int32_t o = 0; o < c.outputs; ++o)
                reference[o] += weight * reinterpret_cast<const uint8_t*>(planes[o])[node];
        }
        uint8_t* out = &outputs[size_t(s * c.outputs)];
        cube.object.evaluateColor(&cube.object, 0, d, reinterpret_cast<intptr_t>(in), c.outputs,
                                  reinterpret_cast<intptr_t>(out));
        for (int32_t o = 0; o < c.outputs; ++o) {
            worst = std::max(worst, std::fabs(out[o] - reference[o]));
            outside += std::abs(int32_t(out[o]) - int32_t(std::lround(reference[o]))) > 1;
        }
    }
    std::printf("%s: worst difference %.2f of a step\n", c.name, worst);
    EXPECT_EQ(outside, 0) << c.name;

    // The image path over the same inputs, as one line of pixels.
    std::vector<uint8_t> image(outputs.size());
    ImageBufferDescriptor from = test::ByteImage(inputs.data(), kSamples, 1, d, d, kSamples * d);
    ImageBufferDescriptor to =
        test::ByteImage(image.data(), kSamples, 1, c.outputs, c.outputs, kSamples * c.outputs);
    ASSERT_EQ(cube.object.applyToImage(&cube.object, 0, reinterpret_cast<intptr_t>(&from),
                                       reinterpret_cast<intptr_t>(&to)),
              0);
    EXPECT_EQ(image, outputs) << c.name;
    ReleaseObject(&grid, context());
}

INSTANTIATE_TEST_SUITE_P(
    Grids, ByteGridCasesTest,
    ::testing::Values(ByteGridCase{"OneInput33Regular", 1, 33, 5, Axis::kRegular, true},
                      ByteGridCase{"OneInput5Widening", 1, 5, 2, Axis::kWidening, false},
                      ByteGridCase{"TwoInputs17Inside", 2, 17, 3, Axis::kInside, false},
                      ByteGridCase{"ThreeInputs17Regular", 3, 17, 3, Axis::kRegular, true},
                      ByteGridCase{"ThreeInputs9Widening", 3, 9, 4, Axis::kWidening, true},
                      ByteGridCase{"ThreeInputs33Inside", 3, 33, 3, Axis::kInside, false},
                      ByteGridCase{"FourInputs9Widening", 4, 9, 4, Axis::kWidening, false},
                      ByteGridCase{"FourInputs5Regular", 4, 5, 1, Axis::kRegular, true},
                      ByteGridCase{"FourInputs17Inside", 4, 17, 4, Axis::kInside, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Every entry of an index curve is written, also below the first and from the last index on: the
// position of entry v among the index values, in 256ths of the axis, rounded and held at 255.
TEST(IndexCurve8Test, SetsEveryEntry) {
    const std::vector<std::vector<int32_t>> arrays = {
        IndexArray(Axis::kRegular, 17),
        IndexArray(Axis::kWidening, 9),
        IndexArray(Axis::kInside, 33),
        {0, 255},
        {0, 1, 2, 255}, // the last interval's entries round up to 256: held at 255
        {100, 120, 150, 200, 201},
    };
    for (const std::vector<int32_t>& index : arrays) {
        const auto n = int32_t(index.size());
        std::vector<uint8_t> curve(kIndexCurve8Length, 0xA5);
        BuildIndexCurve8(index.data(), n,
                         std::span<uint8_t, kIndexCurve8Length>(curve.data(), 256));
        int32_t wrong = 0;
        for (int32_t v = 0; v < kIndexCurve8Length; ++v) {
            const double exact = 256.0 * PositionOf(index, v) / (n - 1);
            const double expected = std::min(std::floor(exact + 0.5), 255.0);
            wrong += curve[size_t(v)] != expected;
        }
        EXPECT_EQ(wrong, 0) << index.front() << ".." << index.back() << ", " << n << " entries";
        EXPECT_EQ(curve.front(), 0);
        EXPECT_EQ(curve.back(), 255);
    }
}

// The shape of the Cube, or the refusal, for grids that differ from the 17-node 8-bit grid on
// the steps 0, 16, ..., 240, 255 in one respect. Sides other than 2^b + 1 raise what the Cube's
// fixed point raises for them.
struct EdgeCase {
    const char* name;
    std::function<void(Table4dData*, kroobject*)> change;
    int32_t error;       // 0: converts
    int32_t curveLength; // of a converted grid
    int32_t firstSide = 17;
    int32_t storage = kTable4dBytes;
};

class ByteGridEdgeTest : public ByteGridTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(ByteGridEdgeTest, ShapesOrRefuses) {
    const EdgeCase& c = GetParam();
    const std::vector<int32_t> axis = IndexArray(Axis::kRegular, 17);
    ASSERT_EQ(axis[16], 255);
    ASSERT_EQ(axis[15], 240);
    const std::vector<int32_t> first =
        c.firstSide > 1 ? IndexArray(Axis::kRegular, c.firstSide) : std::vector<int32_t>{0};
    kroobject grid = MakeGrid(
        {first, axis, axis}, 3, [](const double* u, int32_t o) { return GentleNode(u, o, 3); },
        c.storage == kTable4dBytes);
    if (c.storage != kTable4dBytes) {
        ASSERT_EQ(RunEntry(context(), [&] { ConvertTable4dStorage(&grid, c.storage, context()); }),
                  0);
        ASSERT_EQ(grid.flags, c.storage);
    }
    if (c.change) c.change(Table4dDataOf(&grid), &grid);
    test::Handle cube(kro_.get());
    const int32_t result = Convert(&grid, &cube.object);
    if (c.error != 0) {
        EXPECT_EQ(result, 1) << c.name;
        EXPECT_EQ(LastError(), c.error) << c.name;
        EXPECT_EQ(cube.object.lockedData, nullptr) << c.name;
    } else {
        ASSERT_EQ(result, 0) << c.name << " " << LastError();
        const CubeData& data = *CubeDataOf(&cube.object);
        EXPECT_EQ(data.lengths[kCubeInputCurves], c.curveLength) << c.name;
        EXPECT_EQ(data.stages[kCubeGrid].word, kCubeStageOn | kCubePlanar) << c.name;
        if (c.curveLength > 0) {
            EXPECT_EQ(data.stages[kCubeInputCurves].word, kCubeStageOn | kCubePlanar) << c.name;
            EXPECT_EQ(data.stages[kCubeInputCurves].arrays.channels, 3) << c.name;
        }
    }
    ReleaseObject(&grid, context());
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ByteGridEdgeTest,
    ::testing::Values(
        EdgeCase{"ByteSteps", nullptr, 0, 0},
        EdgeCase{"OneInnerIndexMoved",
                 [](Table4dData* t, kroobject*) { t->indexArrays[1][1] = 17; }, 0,
                 kIndexCurve8Length},
        EdgeCase{"EndsBelow255", [](Table4dData* t, kroobject*) { t->indexArrays[2][16] = 250; }, 0,
                 kIndexCurve8Length},
        EdgeCase{"StartsAbove0", [](Table4dData* t, kroobject*) { t->indexArrays[0][0] = 3; }, 0,
                 kIndexCurve8Length},
        EdgeCase{"TwoNodes", nullptr, 0, 0, 2},
        EdgeCase{"IndexBeyond255", [](Table4dData* t, kroobject*) { t->indexArrays[0][16] = 256; },
                 kKroErrorBadArgument, 0},
        EdgeCase{"IndexNotIncreasing",
                 [](Table4dData* t, kroobject*) { t->indexArrays[1][5] = t->indexArrays[1][4]; },
                 kKroErrorBadArgument, 0},
        EdgeCase{"TenNodes", nullptr, kKroErrorBadArgument, 0, 10},
        EdgeCase{"OneNode", nullptr, kKroErrorBadArgument, 0, 1},
        EdgeCase{"SixteenBitGrid", nullptr, kKroErrorLayoutUnsupported, 0, 17, kTable4dWords},
        EdgeCase{"BitCountMode",
                 [](Table4dData*, kroobject* g) { g->flags = kTable4dBytesN | (6 << 8); },
                 kKroErrorLayoutUnsupported, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro
