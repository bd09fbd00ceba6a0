// The fixed-count and four-sample forms of the Table4d array applier against the plain form:
// the point mapped from the declared range as written, bisection interpolation, the result
// rounded to float, compared bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kro311/objects/arrays/array_appliers.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "tests/objects/table4d/grid_fixture.h"

namespace kro {
namespace {

using test::FloatArrays;

struct GridFormCase {
    const char* name;
    std::vector<std::vector<int32_t>> index; // one row per axis
    int32_t outputs;
    float minimum, maximum; // the inputs' declared range
    int32_t stride;         // 1 planar, 2 every other element
};

std::vector<int32_t> EvenAxis(int32_t first, int32_t step, int32_t count) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < count; ++i)
        v.push_back(first + i * step);
    return v;
}

const GridFormCase kGridFormCases[] = {
    // A power-of-two step and width: both divisions become exact multiplications.
    {"rgb33_unit", {EvenAxis(0, 8, 33), EvenAxis(0, 8, 33), EvenAxis(0, 8, 33)}, 3, 0.0f, 1.0f, 1},
    {"rgb17_byte_scale",
     {EvenAxis(0, 16, 17), EvenAxis(0, 16, 17), EvenAxis(0, 16, 17)},
     3,
     0,
     255,
     1},
    {"uneven_step_width_three",
     {EvenAxis(-30, 7, 9), EvenAxis(5, 3, 12), EvenAxis(0, 255, 3)},
     2,
     -0.5f,
     2.5f,
     1},
    {"one_uneven_axis",
     {EvenAxis(0, 8, 33), {0, 3, 10, 11, 40, 100}, EvenAxis(0, 8, 33)},
     1,
     0,
     1,
     1},
    {"five_outputs_strided",
     {EvenAxis(0, 32, 9), EvenAxis(0, 64, 5), EvenAxis(0, 8, 33)},
     5,
     0,
     1,
     2},
    {"cmyk17",
     {EvenAxis(0, 16, 17), EvenAxis(0, 16, 17), EvenAxis(0, 16, 17), EvenAxis(0, 16, 17)},
     3,
     0,
     1,
     1},
    {"cmyk_mixed",
     {EvenAxis(0, 20, 13), EvenAxis(-64, 16, 9), EvenAxis(0, 85, 4), EvenAxis(0, 51, 6)},
     4,
     0,
     100,
     1},
    {"cmyk_two_outputs_strided",
     {EvenAxis(0, 16, 17), EvenAxis(0, 16, 17), EvenAxis(0, 16, 17), {0, 3, 10, 255}},
     2,
     0,
     1,
     2},
};

class Table4dArrayFormsTest : public test::GridTest,
                              public ::testing::WithParamInterface<GridFormCase> {
  protected:
    // Random node values of both signs, a few of them -0; the first output has a few infinite
    // nodes, which show whether a corner of weight 0 is left out (0 times infinity is NaN).
    void FillNodes(Table4dData* data, int32_t outputs) {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> value(-2.0f, 3.0f);
        for (int32_t o = 0; o < outputs; ++o)
            for (int32_t n = 0; n < data->arrayLength; ++n) {
                float v = n % 97 == 5 ? -0.0f : value(random);
                if (o == 0 && n % 13 == 7) v = std::numeric_limits<float>::infinity();
                data->dataArrays[o][n] = v;
            }
    }

    // Inputs inside the range, on the values that map onto nodes, at the range's ends, outside
    // it and not finite; 1003 samples, so that four-sample blocks leave a tail.
    std::vector<std::vector<float>> Inputs(const GridFormCase& c, const Table4dData& data) {
        constexpr int32_t kSamples = 1003;
        std::mt19937 random(11);
        const float width = c.maximum - c.minimum;
        std::uniform_real_distribution<float> inside(c.minimum, c.maximum);
        const float special[] = {c.minimum,
                                 c.maximum,
                                 c.minimum - 0.25f * width,
                                 c.maximum + 3.0f,
                                 std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::nextafter(c.maximum, c.minimum),
                                 std::nextafter(c.minimum, c.maximum)};
        std::vector<std::vector<float>> in(c.index.size(), std::vector<float>(kSamples));
        for (size_t k = 0; k < c.index.size(); ++k) {
            const int32_t count = data.stimuliNumbers[k];
            const double first = data.indexArrays[k][0];
            const double span = data.indexArrays[k][count - 1] - first;
            for (int32_t i = 0; i < kSamples; ++i) {
                float v = inside(random);
                switch (i % 7) {
                case 0: // a node's index value mapped back onto the range
                    v = float(c.minimum +
                              (data.indexArrays[k][random() % count] - first) / span * width);
                    break;
                case 1:
                    v = special[random() % std::size(special)];
                    break;
                default:
                    break;
                }
                in[k][size_t(i)] = v;
            }
        }
        // A whole block on the last node and one past the range.
        for (size_t k = 0; k < c.index.size(); ++k)
            for (int32_t i = 400; i < 408; ++i)
                in[k][size_t(i)] = i < 404 ? c.maximum : c.maximum + 1.0f;
        return in;
    }
};

TEST_P(Table4dArrayFormsTest, EqualThePlainFormBitForBit) {
    const GridFormCase& c = GetParam();
    const int32_t axes = int32_t(c.index.size());
    test::Handle table(kro_.get());
    MakeGrid(&table.object, c.index, c.outputs);
    Table4dData* data = Table4dDataOf(&table.object);
    FillNodes(data, c.outputs);
    const std::vector<std::vector<float>> inputs = Inputs(c, *data);
    const int32_t samples = int32_t(inputs[0].size());
    // Strided descriptors take every other element of longer vectors.
    FloatArrays in(axes, samples * c.stride, c.minimum, c.maximum);
    FloatArrays out(c.outputs, samples * c.stride);
    in.d.samples = out.d.samples = samples;
    in.d.stride = out.d.stride = c.stride;
    for (int32_t k = 0; k < axes; ++k)
        for (int32_t i = 0; i < samples; ++i)
            in.at(k, i * c.stride) = inputs[size_t(k)][size_t(i)];
    ASSERT_EQ(CodeOf([&] { ApplyTable4dToArrays(&table.object, 0, &in.d, &out.d); }), 0);
    const double width = double(c.maximum) - double(c.minimum);
    int32_t differing = 0;
    for (int32_t i = 0; i < samples; ++i) {
        double point[4] = {};
        for (int32_t k = 0; k < axes; ++k) {
            const double first = data->indexArrays[k][0];
            const double span = data->indexArrays[k][data->stimuliNumbers[k] - 1] - first;
            const float x = inputs[size_t(k)][size_t(i)];
            point[k] = float((double(x) - c.minimum) * span / float(width) + first);
        }
        double plain[5] = {};
        InterpolateGrid(axes, c.outputs, point, plain, data->dataArrays, data->indexArrays,
                        data->stimuliNumbers);
        for (int32_t o = 0; o < c.outputs; ++o) {
            const float expected = float(plain[o]);
            const float got = out.at(o, i * c.stride);
            if (std::memcmp(&expected, &got, sizeof got) != 0 && ++differing <= 5)
                ADD_FAILURE() << c.name << " sample " << i << " output " << o << ": " << got
                              << " against " << expected;
        }
    }
    EXPECT_EQ(differing, 0);
    // In place, through one descriptor of inputs then outputs, gives the same outputs.
    if (c.stride == 1 && c.outputs <= axes) {
        FloatArrays both(axes, samples, c.minimum, c.maximum);
        both.channels = std::vector<std::vector<float>>(inputs.begin(), inputs.end());
        for (int32_t k = 0; k < axes; ++k)
            both.pointers[size_t(k)] = both.channels[size_t(k)].data();
        ASSERT_EQ(CodeOf([&] { ApplyTable4dToArrays(&table.object, 0, &both.d, &both.d); }), 0);
        for (int32_t o = 0; o < c.outputs; ++o)
            EXPECT_EQ(0, std::memcmp(both.channels[size_t(o)].data(),
                                     out.channels[size_t(o)].data(), sizeof(float) * samples))
                << c.name << " output " << o;
    }
}

INSTANTIATE_TEST_SUITE_P(Grids, Table4dArrayFormsTest, ::testing::ValuesIn(kGridFormCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro
