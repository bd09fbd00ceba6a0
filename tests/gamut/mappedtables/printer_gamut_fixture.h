// The printer of the mapped-table tests: the synthetic CMYK printer's model and its 101-level
// gamut boundary (corner levels merged in, device values kept), and the separation parameters
// of a generation run: the defaults typed in here, with the model's L* at the darkest inks and at
// paper as the black and white.
#ifndef KRO311_TESTS_GAMUT_MAPPEDTABLES_PRINTER_GAMUT_FIXTURE_H
#define KRO311_TESTS_GAMUT_MAPPEDTABLES_PRINTER_GAMUT_FIXTURE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kro311/core/runtime/parameter_values.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/gamut/slices/model_slice_fixture.h"

// gcc names an ASan build with __SANITIZE_ADDRESS__, clang only through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRO_MAPPED_TABLES_UNDER_ASAN 1
#endif
#endif

namespace kro::test {

// Grid nodes per axis: 17, or 9 where the sanitizers make every boundary search slow.
#if defined(__SANITIZE_ADDRESS__) || defined(KRO_MAPPED_TABLES_UNDER_ASAN)
constexpr int32_t kMappedGridNodes = 9;
#else
constexpr int32_t kMappedGridNodes = 17;
#endif

// Runs of default rows: first, last, then one value for the run or one per row.
struct ParameterRun {
    int32_t first;
    int32_t last;
    std::vector<float> values;
};
// clang-format off
inline const std::vector<ParameterRun> kDefaultParameterRuns = {
    {0, 1, {0, 4}},
    {200, 204, {0, 10, 0, 0, 0}},
    {210, 213, {0}},
    {220, 223, {1}},
    {230, 231, {0, 4}},
    {271, 271, {0}},
    {340, 341, {0, 0}},
    {350, 355, {38, 90, 160, 240, 300, 350}},
    {600, 606, {1, 1, 0, 0, 1, 100, 100}},
    {610, 622, {70, 1.2f, 0, 100, 70, 100, 0.525f, 70, 1.2f, 0, 40, 181, 50}},
    {630, 636, {1}},
    {640, 649, {1, 0, 0, 0, 0, 0, 0, 1, 45, 45}},
    {660, 663, {105, 1.2f, 255, 1.6f}},
    {670, 672, {50, 60, 12}},
    {680, 683, {0.95f, 0.05f, 3, 5}},
    {685, 688, {5, 75, 100, 0}},
    {1000, 1006, {1, 1, 0, 0, 1, 100, 100}},
    {1010, 1022, {100, 1, 0, 100, 100, 100, 0.5f, 100, 1, 0, 0, 181, 50}},
    {1030, 1036, {0, 1, 1, 1, 1, 1, 1}},
    {1040, 1047, {0}},
    {1048, 1049, {45, 45}},
    {1085, 1088, {1, 75, 100, 0}},
    {1090, 1095, {1, 2, 0.6f, 0.2f, 0.8f, 1}},
    {1100, 1101, {0}},
    {1110, 1114, {0.6f, 0.6f, 2, 0.5f, 2}},
    {1120, 1120, {0}},
};
// clang-format on

// The lightness levels of the printer's boundary: L* 0, 1, ..., 100 and room for the corners.
constexpr int32_t kPrinterLevels = 101;

class PrinterGamutTest : public ModelSliceTest {
  public:
    // The model on 5 levels per axis (Neugebauer kind, with its face Cubes), its boundary at
    // 101 levels with the corners and device values, the parameters with its black and white.
    void SetUp() override {
        ModelSliceTest::SetUp();
        gamut.kro = kro_.get();
        ASSERT_EQ(BuildModel(&model, kDeviceModelNeugebauer, 4, 5, AnalyticPrinter(4)), 0)
            << LastError();
        std::vector<float> levels(kPrinterLevels + kCornerLevels);
        for (int32_t i = 0; i < kPrinterLevels; ++i)
            levels[size_t(i)] = float(i);
        const float lower[4] = {0, 0, 0, 0}, upper[4] = {1, 1, 1, 1};
        ASSERT_EQ(CodeOf([&] {
                      BuildModelGamutBoundary(library_, &model.object, kPrinterLevels,
                                              levels.data(), lower, upper, 0.0f, 4.0f,
                                              &gamut.object, 1, 1);
                  }),
                  0)
            << LastError();
        parameters.assign(kSeparationParameterRows, 0.0f);
        for (const ParameterRun& run : kDefaultParameterRuns)
            for (int32_t i = run.first; i <= run.last; ++i)
                parameters[size_t(i)] =
                    run.values.size() == 1 ? run.values[0] : run.values[size_t(i - run.first)];
        parameters[1] = 4;
        parameters[310] = ModelLightness({1, 1, 1, 1});
        parameters[311] = ModelLightness({0, 0, 0, 0});
    }
    float ModelLightness(std::vector<float> inks) {
        float lab[3] = {};
        EXPECT_EQ(CodeOf([&] { EvaluateDeviceModel(&model.object, inks.data(), lab); }), 0);
        return lab[0];
    }
    SeparationParameterView View() const {
        return {parameters.data(), int32_t(parameters.size()), 1};
    }

    Handle model{nullptr};
    Handle gamut{nullptr};
    std::vector<float> parameters;
};

// A Lab grid: L* from 0 to 100, a* and b* from -100 to 100, evenly; the node values of a variant
// Cube's axes bend L* (a power law) so that they differ from the even positions.
inline float EvenAxisValue(int32_t axis, int32_t index, int32_t count) {
    const float t = float(index) / float(count - 1);
    return axis == 0 ? 100.0f * t : -100.0f + 200.0f * t;
}
inline float BentAxisValue(int32_t axis, int32_t index, int32_t count) {
    const float t = float(index) / float(count - 1);
    return axis == 0 ? 100.0f * std::pow(t, 0.8f) : EvenAxisValue(axis, index, count);
}

// The variant Cube of a separation table: five interleaved values per node, the input curves
// pairs of node values and positions.
constexpr uint32_t kVariantGridType = 2048;
constexpr uint32_t kVariantAxisType = 2307;

// A printer tag holding the model, the boundary, the parameters as the working copy, and the
// grid tables a test asks for.
class PrinterTagTest : public PrinterGamutTest {
  public:
    void SetUp() override {
        PrinterGamutTest::SetUp();
        if (HasFatalFailure()) return;
        tag.kro = kro_.get();
        ASSERT_EQ(kro_->CreateColorTag(2, kColorTagClassId, &tag.object), 0) << LastError();
        ColorTagData& d = Data();
        d.deviceClass = device_class::kPrinter;
        Adopt(&model.object, &d.forwardModel);
        Adopt(&gamut.object, &d.reserved);
        kroobject table{};
        ASSERT_EQ(kro_->Create(8, kTableTypeId, &table, kTableStimulusDimensionKey, 0,
                               kTableResponseDimensionKey, 1, kTableArraylengthKey,
                               int32_t(parameters.size())),
                  0)
            << LastError();
        rows = TableDataOf(&table)->responseArrays[0];
        std::copy(parameters.begin(), parameters.end(), rows);
        Adopt(&table, &d.buildParameters);
    }
    ColorTagData& Data() { return *ColorTagDataOf(&tag.object); }
    static void Adopt(kroobject* from, kroobject* into) {
        *into = *from;
        *from = kroobject{};
    }
    // The PCS2Signal grid: counts nodes per axis, node colours on the even axes.
    void AddGridTable(const int32_t* counts) {
        kroobject grid{};
        ASSERT_EQ(kro_->Create(11, kTable4dTypeId, &grid, kTable4dStimulusDimensionKey, 3,
                               kTable4dResponseDimensionKey, 5, kTable4dStimuliNumbersKey,
                               counts[0], counts[1], counts[2], 1),
                  0)
            << LastError();
        Table4dData* d = Table4dDataOf(&grid);
        for (int32_t b = 0; b < counts[2]; ++b)
            for (int32_t a = 0; a < counts[1]; ++a)
                for (int32_t l = 0; l < counts[0]; ++l) {
                    const int64_t n = l + int64_t(counts[0]) * (a + int64_t(counts[1]) * b);
                    const int32_t index[3] = {l, a, b};
                    for (int32_t k = 0; k < 3; ++k)
                        d->dataArrays[k][n] = EvenAxisValue(k, index[k], counts[k]);
                    d->dataArrays[3][n] = -3.0f;
                    d->dataArrays[4][n] = -4.0f;
                }
        Adopt(&grid, &Data().pcs2Signal.grid);
    }
    // A variant Cube into PreVariants[index]: node values bent, positions even, nodes holding a
    // fill value.
    void AddVariant(int32_t index, const int32_t* counts) {
        kroobject cube{};
        const int32_t longest = std::max({counts[0], counts[1], counts[2]});
        int32_t sides[3] = {counts[0], counts[1], counts[2]};
        ASSERT_EQ(kro_->Create(17, kCubeTypeId, &cube, kCubeStimulusDimensionKey, 3,
                               kCubeResponseDimensionKey, 5, kCubeSidesKey, 3, sides,
                               kCubeItrcTypeKey, kVariantAxisType, kCubeItrcLengthKey, longest,
                               kCubeLutTypeKey, kVariantGridType, kCubeLutLengthKey, -1),
                  0)
            << LastError();
        ArrayDescriptor& axes = CubeDataOf(&cube)->stages[kCubeInputCurves].arrays;
        for (int32_t k = 0; k < 3; ++k)
            for (int32_t i = 0; i < longest; ++i) {
                const int32_t at = std::min(i, counts[k] - 1);
                static_cast<float*>(axes.channelPointers[k])[i * axes.stride] =
                    BentAxisValue(k, at, counts[k]);
                static_cast<float*>(axes.channelPointers[3 + k])[i * axes.stride] =
                    EvenAxisValue(k, at, counts[k]);
            }
        ArrayDescriptor& nodes = CubeDataOf(&cube)->stages[kCubeGrid].arrays;
        const int64_t total = int64_t(counts[0]) * counts[1] * counts[2];
        for (int32_t c = 0; c < 5; ++c)
            for (int64_t n = 0; n < total; ++n)
                static_cast<float*>(nodes.channelPointers[c])[n * nodes.stride] = -1.0f - c;
        Adopt(&cube, &Data().preVariants[index]);
    }

    Handle tag{nullptr};
    float* rows = nullptr; // the working copy of the parameters
};

} // namespace kro::test

#endif
