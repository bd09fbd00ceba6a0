// Device models and printer tags for the separation tests: the smooth printers of the model
// tests on even grids of either kind, a tag that owns the model, a Lab grid table (a Table4d of
// the PCS2Signal set with its axis Table, or a five-value variant Cube with its own axes) and the
// separation parameters as the working copy, and a colour distance.
#ifndef KRO311_TESTS_GAMUT_SEPARATION_SEPARATION_FIXTURE_H
#define KRO311_TESTS_GAMUT_SEPARATION_SEPARATION_FIXTURE_H

#include <algorithm>
#include <cmath>
#include <vector>

#include "kro311/cubes/cube.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "kro311/gamut/separation/separation_table.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/gamut/slices/model_slice_fixture.h"
#include "tests/profilegen/printer/separation_defaults_table.h"

namespace kro::test {

inline double ColourDistance(const float* a, const float* b) {
    double sum = 0.0;
    for (int32_t k = 0; k < 3; ++k)
        sum += double(a[k] - b[k]) * double(a[k] - b[k]);
    return std::sqrt(sum);
}

// An additive device (L* rises with every channel) whose (0, 0, 0) is neutral.
inline DeviceColor AdditiveDevice() {
    return [](const double* d, double* lab) {
        lab[0] = 8.0 + 29.0 * (d[0] + d[1] + d[2]);
        lab[1] = 30.0 * (d[0] - d[1]);
        lab[2] = 30.0 * (d[1] - d[2]);
    };
}

// Where a grid's axis Table holds the axes: the three in a row in its one response array, or one
// per stimulus array as the Lab grid's shaping curves hold them.
enum class AxisLayout { kOneArray, kShapingCurves };

// The node values of the three axes of a Lab grid.
struct LabAxes {
    std::vector<float> l, a, b;
};
inline LabAxes EvenLabAxes(int32_t n, float lowest, float highest, float chroma) {
    LabAxes axes;
    for (int32_t i = 0; i < n; ++i) {
        const float t = float(i) / float(n - 1);
        axes.l.push_back(lowest + (highest - lowest) * t);
        axes.a.push_back(-chroma + 2.0f * chroma * t);
        axes.b.push_back(-chroma + 2.0f * chroma * t);
    }
    return axes;
}

class SeparationTest : public ModelSliceTest {
  public:
    using LibraryTest::context;
    // The model's colour of device values (fractions).
    void ColourOf(Handle* model, const float* device, float* lab) {
        EvaluateDeviceModel(&model->object, device, lab);
    }
    static void Adopt(kroobject* from, kroobject* into) {
        *into = *from;
        *from = kroobject{};
    }
    ColorTagData& TagData(kroobject* tag) { return *ColorTagDataOf(tag); }

    // A printer tag owning the model (the handle is emptied); a tag the handle held goes first.
    void MakePrinterTag(Handle* tag, Handle* model) {
        if (tag->object.typeId != 0) tag->kro->DestroyObject(&tag->object);
        tag->object = kroobject{};
        tag->kro = kro_.get();
        ASSERT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag->object), 0) << LastError();
        ColorTagData& d = TagData(&tag->object);
        d.deviceClass = device_class::kPrinter;
        Adopt(&model->object, &d.forwardModel);
    }
    // The parameters as the working copy (rows beyond the vector read 0).
    void SetParameters(kroobject* tag, const std::vector<float>& rows) {
        kroobject table{};
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &table, kTableStimulusDimensionKey, 0,
                                 kTableResponseDimensionKey, 1, kTableArraylengthKey,
                                 int32_t(rows.size())),
                  0)
            << LastError();
        std::copy(rows.begin(), rows.end(), TableDataOf(&table)->responseArrays[0]);
        ColorTagData& d = TagData(tag);
        if (d.buildParameters.typeId != 0) ReleaseObject(&d.buildParameters, context());
        Adopt(&table, &d.buildParameters);
    }
    float* Parameters(kroobject* tag) { return WorkingParametersOf(&TagData(tag)); }

    // The PCS2Signal grid Table4d (five outputs) holding the Lab grid's nodes as targets, and
    // its axis Table in either layout.
    void AddGrid(kroobject* tag, const LabAxes& axes, AxisLayout layout = AxisLayout::kOneArray) {
        ColorTagData& d = TagData(tag);
        const int32_t s[3] = {int32_t(axes.l.size()), int32_t(axes.a.size()),
                              int32_t(axes.b.size())};
        kroobject grid{};
        ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &grid, kTable4dStimulusDimensionKey, 3,
                                 kTable4dResponseDimensionKey, 5, kTable4dStimuliNumber1Key, s[0],
                                 kTable4dStimuliNumber1Key + 0x1000, s[1],
                                 kTable4dStimuliNumber1Key + 0x2000, s[2]),
                  0)
            << LastError();
        Adopt(&grid, &d.pcs2Signal.grid);
        kroobject curves{};
        if (layout == AxisLayout::kOneArray) {
            const int32_t count = s[0] + s[1] + s[2];
            ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &curves, kTableStimulusDimensionKey, 0,
                                     kTableResponseDimensionKey, 1, kTableArraylengthKey, count),
                      0)
                << LastError();
            float* values = TableDataOf(&curves)->responseArrays[0];
            std::copy(axes.l.begin(), axes.l.end(), values);
            std::copy(axes.a.begin(), axes.a.end(), values + s[0]);
            std::copy(axes.b.begin(), axes.b.end(), values + s[0] + s[1]);
        } else {
            // The longest axis sets the length; a shorter one repeats its last value.
            const int32_t length = std::max({s[0], s[1], s[2]});
            ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &curves, kTableStimulusDimensionKey, 3,
                                     kTableResponseDimensionKey, 3, kTableArraylengthKey, length),
                      0)
                << LastError();
            TableData& table = *TableDataOf(&curves);
            const std::vector<float>* from[3] = {&axes.l, &axes.a, &axes.b};
            for (int32_t k = 0; k < 3; ++k)
                for (int32_t i = 0; i < length; ++i) {
                    table.stimulusArrays[k][i] = (*from[k])[size_t(std::min(i, s[k] - 1))];
                    table.responseArrays[k][i] = float(i) / float(length);
                }
        }
        Adopt(&curves, &d.pcs2Signal.inputCurves);
        FillTargets(&d.pcs2Signal.grid, axes);
    }
    // A variant Cube: five values per node over the Lab grid, its own axes in its input curves.
    void AddVariant(kroobject* tag, PrinterTagVariant which, const LabAxes& axes) {
        const int32_t n = int32_t(axes.l.size());
        kroobject cube{};
        const int32_t sides[3] = {n, n, n};
        ASSERT_EQ(Make(&cube, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, 5,
                       kCubeItrcTypeKey, 2307, kCubeItrcLengthKey, n, kCubeLutTypeKey, 2048,
                       kCubeSidesKey, 3, sides, kCubeLutLengthKey, n * n * n),
                  0)
            << LastError();
        const ArrayDescriptor& curves = CubeDataOf(&cube)->stages[kCubeInputCurves].arrays;
        for (int32_t i = 0; i < n; ++i) {
            const float* from[3] = {axes.l.data(), axes.a.data(), axes.b.data()};
            for (int32_t c = 0; c < 3; ++c) {
                static_cast<float*>(curves.channelPointers[c])[i * curves.stride] = from[c][i];
                static_cast<float*>(curves.channelPointers[c + 3])[i * curves.stride] =
                    float(i) / float(n - 1);
            }
        }
        kroobject& into = TagData(tag).preVariants[int32_t(which)];
        Adopt(&cube, &into);
        FillTargets(&into, axes);
    }
    // Every node's target from the axes.
    void FillTargets(kroobject* table, const LabAxes& axes) {
        SeparationTable nodes;
        ASSERT_EQ(CodeOf([&] { nodes = SeparationTableOf(table, 3, context()); }), 0);
        for (int32_t k = 0; k < nodes.sides[2]; ++k)
            for (int32_t j = 0; j < nodes.sides[1]; ++j)
                for (int32_t i = 0; i < nodes.sides[0]; ++i) {
                    const int64_t n = nodes.Node(i, j, k);
                    nodes.At(0, n) = axes.l[size_t(i)];
                    nodes.At(1, n) = axes.a[size_t(j)];
                    nodes.At(2, n) = axes.b[size_t(k)];
                    nodes.At(3, n) = -7.0f;
                    nodes.At(4, n) = -9.0f;
                }
    }
    SeparationTable Nodes(kroobject* table, int32_t count = 3) {
        SeparationTable nodes;
        EXPECT_EQ(CodeOf([&] { nodes = SeparationTableOf(table, count, context()); }), 0);
        return nodes;
    }
};

// A parameter set as profile generation's defaults have it for a device of `channels` inks
// under the limit, with the black point and white lightness given.
inline std::vector<float> DefaultParameters(float inkLimit, float blackLightness,
                                            float whiteLightness, const float* blackPoint) {
    std::vector<float> p(1200, 0.0f);
    for (int32_t c = 0; c < 4; ++c) {
        p[size_t(210 + c)] = 0.0f;
        p[size_t(220 + c)] = 1.0f;
        p[size_t(320 + c)] = blackPoint[c];
    }
    p[231] = inkLimit;
    p[310] = blackLightness;
    p[311] = whiteLightness;
    for (int32_t block : {290, 780, 980, 1180}) {
        p[size_t(block)] = 50.0f;
        p[size_t(block + 1)] = 50.0f;
        p[size_t(block + 2)] = 0.0f;
        p[size_t(block + 3)] = 100.0f;
        p[size_t(block + 4)] = 20.0f;
    }
    return p;
}

// The documented defaults as a generation run hands them to the builders: the ink limit, the
// black point and its L*, the paper's L*, the hue offsets of the three mapping blocks made
// absolute and their lightness rows rescaled onto the black and white L*.
inline std::vector<float> GenerationParameters(float inkLimit, float blackLightness,
                                               float whiteLightness, const float* blackPoint) {
    std::vector<float> p(1200, 0.0f);
    for (const auto& [row, value] : ExpectedDefaults())
        p[size_t(row)] = value;
    p[231] = inkLimit;
    p[310] = blackLightness;
    p[311] = whiteLightness;
    for (int32_t c = 0; c < 4; ++c)
        p[size_t(320 + c)] = blackPoint[c];
    for (int32_t block : {600, 800, 1000})
        for (int32_t k = 0; k < 6; ++k)
            p[size_t(block + 41 + k)] += p[size_t(350 + k)];
    for (int32_t row : {612, 812, 1012}) {
        const float x = p[size_t(row)], r = 100.0f * blackLightness / whiteLightness;
        p[size_t(row)] = x <= 100.0f ? x * blackLightness / whiteLightness
                                     : r + (x - 100.0f) * (whiteLightness - r) / 100.0f;
    }
    return p;
}

} // namespace kro::test

#endif
