// The two drivers over modes and model kinds as one table each, with the build flags' cases: a
// table the case builds ends as device values (in range, value 4 untouched, its mid-grey node
// reproduced through the model), every other table keeps its targets, the fourth variant is an
// exact copy of the PCS2Signal1 Cube, and a mode, model choice or fourth variant that would
// build nothing raises 13 before any table changes. A cancel in each driver answers 21 and
// leaves no progress phase. Mapping method 3's colours, separated by the first driver, come back
// through the model at the lightness of the level that took them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kro311/core/runtime/library_context.h"
#include "kro311/gamut/mappedtables/hue_table_builders.h"
#include "kro311/gamut/separation/black_point_search.h"
#include "kro311/gamut/separation/separation_drivers.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "kro311/objects/lists/var_list.h"
#include "tests/gamut/separation/separation_fixture.h"

namespace kro {
namespace {

constexpr int32_t kDriverGrid = 5;
constexpr float kDriverLimit = 3.0f;

enum class Device { Cmyk, Cmy, Rgb };

class SeparationDriverTest : public test::SeparationTest {
  protected:
    // A printer tag over a model of the kind for the device, with its device boundary (levels
    // 0, 10, .., 100), the grid and the four variants over a 5^3 Lab grid, the default rows with
    // the black point found, and `code` as the model code of its parameter list.
    void MakeTag(Device device, uint32_t kind, uint32_t code) {
        const int32_t channels = device == Device::Cmyk ? 4 : 3;
        test::Handle model(kro_.get());
        ASSERT_EQ(BuildModel(&model, kind, channels, 3,
                             device == Device::Rgb ? test::AdditiveDevice()
                                                   : test::AnalyticPrinter(channels)),
                  0)
            << LastError();
        const float lowest[4] = {}, highest[4] = {1, 1, 1, 1};
        float black[4] = {}, blackL = 0, whiteL = 0;
        ASSERT_EQ(CodeOf([&] {
                      if (device == Device::Cmyk)
                          FindSeparationBlackPointCmyk(library_, &model.object, lowest, highest,
                                                       kDriverLimit, black, &blackL, &whiteL, 0);
                      else if (device == Device::Rgb)
                          FindSeparationBlackPointRgb(library_, &model.object, 0.0f, black, &blackL,
                                                      &whiteL);
                      else
                          FindSeparationBlackPoint(library_, &model.object, lowest, highest,
                                                   kDriverLimit, black, &blackL, &whiteL);
                  }),
                  0)
            << LastError();
        kroobject boundary{};
        std::vector<float> levels(11 + kCornerLevels);
        for (int32_t l = 0; l <= 10; ++l)
            levels[size_t(l)] = 10.0f * float(l);
        ASSERT_EQ(CodeOf([&] {
                      BuildModelGamutBoundary(library_, &model.object, 11, levels.data(), lowest,
                                              highest, 0.0f, kDriverLimit, &boundary, 0, 0);
                  }),
                  0)
            << LastError();
        MakePrinterTag(&tag_, &model);
        ColorTagData& d = TagData(&tag_.object);
        Adopt(&boundary, &d.reserved);
        axes_ = test::EvenLabAxes(kDriverGrid, 0.0f, 100.0f, 40.0f);
        AddGrid(&tag_.object, axes_);
        for (PrinterTagVariant v :
             {PrinterTagVariant::kPcs2Signal1, PrinterTagVariant::kFourth,
              PrinterTagVariant::kPcs2Signal0, PrinterTagVariant::kPcs2Signal2})
            AddVariant(&tag_.object, v, axes_);
        kroobject list{};
        ASSERT_EQ(kro311::Create(*kro_, kVarListClassId, &list), 0) << LastError();
        Adopt(&list, &d.parameterList);
        VarListDataOf(&d.parameterList)->info.useCodes[2] = code;
        rows_ = test::DefaultParameters(kDriverLimit, blackL, whiteL, black);
        rows_[341] = 9.0f; // the targets are the grid's own
    }
    ColorTagData& Tag() { return TagData(&tag_.object); }
    kroobject* Table(int32_t which) {
        return which < 0 ? &Tag().pcs2Signal.grid : &Tag().preVariants[which];
    }
    std::vector<float> Snapshot(kroobject* table) {
        const SeparationTable nodes = Nodes(table, 4);
        std::vector<float> values;
        for (int64_t n = 0; n < nodes.nodes; ++n)
            for (int32_t v = 0; v < 5; ++v)
                values.push_back(nodes.At(v, n));
        return values;
    }
    // Whether the table holds device values: all in 0..100, value 4 untouched, the node of L* 50
    // on the neutral axis reproduced within dE 1 (value 3 is 0 in mode 3).
    void ExpectSeparated(kroobject* table, int32_t mode) {
        const SeparationTable nodes = Nodes(table, 4);
        const int32_t count = mode == kSeparationCmy || mode == kSeparationRgb ? 3 : 4;
        for (int64_t n = 0; n < nodes.nodes; ++n) {
            for (int32_t v = 0; v < count; ++v) {
                EXPECT_GE(nodes.At(v, n), 0.0f) << n;
                EXPECT_LE(nodes.At(v, n), 100.0f) << n;
            }
            EXPECT_EQ(nodes.At(4, n), -9.0f);
        }
        const int64_t grey = nodes.Node(kDriverGrid / 2, kDriverGrid / 2, kDriverGrid / 2);
        float device[4] = {}, lab[3];
        for (int32_t v = 0; v < (mode == kSeparationCmyk ? 4 : 3); ++v)
            device[v] = nodes.At(v, grey) / 100.0f;
        if (mode == kSeparationCmykWithoutBlack) {
            EXPECT_EQ(nodes.At(3, grey), 0.0f);
        }
        EvaluateDeviceModel(&Tag().forwardModel, device, lab);
        const float target[3] = {50.0f, 0.0f, 0.0f};
        EXPECT_LT(test::ColourDistance(lab, target), 1.0) << device[0] << ' ' << device[1];
    }

    test::Handle tag_{nullptr};
    test::LabAxes axes_;
    std::vector<float> rows_;
};

struct FirstDriverCase {
    const char* name;
    Device device;
    uint32_t kind;
    float mode;  // [200]
    float model; // [202]
    int32_t code;
};

// The first driver: [202] chooses levels or nodes in modes 0 and 3; modes 1 and 2 separate by
// nodes whatever it says; the mode is truncated; a mode outside 0..3 or a [202] that chooses
// nothing raises 13 and the grid keeps its targets.
TEST_F(SeparationDriverTest, FirstDriverByModeAndModelKind) {
    const FirstDriverCase cases[] = {
        {"cmyk levels", Device::Cmyk, kDeviceModelNeugebauer, 0.0f, 0.0f, 0},
        {"cmyk nodes", Device::Cmyk, kDeviceModelLinear, 0.0f, 1.0f, 0},
        {"cmyk from -0.5", Device::Cmyk, kDeviceModelLinear, -0.5f, 1.0f, 0},
        {"cmy nodes whatever 202 says", Device::Cmy, kDeviceModelLinear, 1.0f, 0.0f, 0},
        {"rgb from 2.9", Device::Rgb, kDeviceModelLinear, 2.9f, 7.0f, 0},
        {"no black levels", Device::Cmy, kDeviceModelNeugebauer, 3.0f, 0.0f, 0},
        {"no black nodes", Device::Cmy, kDeviceModelLinear, 3.0f, 1.0f, 0},
        {"mode 4", Device::Cmyk, kDeviceModelLinear, 4.0f, 1.0f, kKroErrorBadArgument},
        {"202 is 2", Device::Cmyk, kDeviceModelNeugebauer, 0.0f, 2.0f, kKroErrorBadArgument},
    };
    for (const FirstDriverCase& c : cases) {
        SCOPED_TRACE(c.name);
        MakeTag(c.device, c.kind, kUnspecifiedModel);
        rows_[200] = c.mode;
        rows_[202] = c.model;
        SetParameters(&tag_.object, rows_);
        const std::vector<float> before = Snapshot(Table(-1));
        ASSERT_EQ(CodeOf([&] { BuildSeparationTables(&Tag()); }), c.code) << LastError();
        EXPECT_EQ(context()->progressStack, nullptr);
        if (c.code != 0) {
            EXPECT_EQ(Snapshot(Table(-1)), before);
        } else {
            ExpectSeparated(Table(-1), ParameterCode(c.mode));
        }
    }
}

// Mapping method 3 then the separation: every node ends as device values in range whose colour
// through the model is the colour method 3 alone maps the node to, its L* snapped to the level
// that takes it (the boundary's levels lie 10 apart here), within dE 1.
TEST_F(SeparationDriverTest, FirstDriverSeparatesTheHueTableTargets) {
    const auto prepare = [&] {
        MakeTag(Device::Cmyk, kDeviceModelNeugebauer, kUnspecifiedModel);
        rows_ = test::GenerationParameters(kDriverLimit, rows_[310], rows_[311], &rows_[320]);
        rows_[200] = 0.0f;
        rows_[202] = 0.0f;
        rows_[203] = 0.0f;
        rows_[341] = 3.0f;
        SetParameters(&tag_.object, rows_);
    };
    prepare();
    ASSERT_EQ(CodeOf([&] { BuildMappedTableMethod3(&Tag()); }), 0) << LastError();
    const std::vector<float> mapped = Snapshot(Table(-1));
    prepare();
    ASSERT_EQ(CodeOf([&] { BuildSeparationTables(&Tag()); }), 0) << LastError();
    EXPECT_EQ(context()->progressStack, nullptr);
    const SeparationTable nodes = Nodes(Table(-1), 4);
    double largest = 0.0;
    for (int64_t n = 0; n < nodes.nodes; ++n) {
        float device[4], lab[3];
        for (int32_t v = 0; v < 4; ++v) {
            EXPECT_GE(nodes.At(v, n), 0.0f) << n;
            EXPECT_LE(nodes.At(v, n), 100.0f) << n;
            device[v] = nodes.At(v, n) / 100.0f;
        }
        EvaluateDeviceModel(&Tag().forwardModel, device, lab);
        // The level whose threshold (5 above it) first reaches the target's L*; a neutral no
        // lighter than the black point (the boundary's levels begin below it) is the black point.
        const float l = mapped[size_t(5 * n)], a = mapped[size_t(5 * n + 1)],
                    b = mapped[size_t(5 * n + 2)];
        const bool black = std::hypot(a, b) < 0.5f && l <= rows_[310];
        const float level = black ? rows_[310] : 10.0f * std::ceil((l - 5.0f) / 10.0f);
        const float target[3] = {level, black ? 0.0f : a, black ? 0.0f : b};
        const double distance = test::ColourDistance(lab, target);
        largest = std::max(largest, distance);
        EXPECT_LT(distance, 1.0) << n << ": " << target[0] << ' ' << target[1] << ' ' << target[2];
    }
    std::printf("method 3 targets separated: largest dE %.3f over %lld nodes\n", largest,
                (long long)nodes.nodes);
}

struct AnalyticalCase {
    const char* name;
    Device device;
    uint32_t kind;
    uint32_t code;  // model code
    float mode;     // [200]
    float flags[3]; // [600], [800], [1000]
    int32_t result;
};

// The analytical driver: the model code chooses levels or nodes in every mode; a flag builds
// when not 0.0 (0.3 and 0.5 too); the fourth variant is a copy of the PCS2Signal1 Cube in its
// first values; a model code of neither kind, a mode outside 0..3 or a fourth variant of other
// counts raises 13 with every table as it was.
TEST_F(SeparationDriverTest, AnalyticalDriverByModeAndModelCode) {
    const AnalyticalCase cases[] = {
        {"cmyk levels, 800",
         Device::Cmyk,
         kDeviceModelNeugebauer,
         kNeugebauerModel,
         0.0f,
         {0, 1, 0},
         0},
        {"cmyk nodes, all three",
         Device::Cmyk,
         kDeviceModelLinear,
         kLinearModel,
         0.0f,
         {1, 1, 1},
         0},
        {"cmy levels, 800 at 0.3",
         Device::Cmy,
         kDeviceModelNeugebauer,
         kNeugebauerModel,
         1.0f,
         {0, 0.3f, 0},
         0},
        {"cmy nodes, 600 at 0.5",
         Device::Cmy,
         kDeviceModelLinear,
         kLinearModel,
         1.0f,
         {0.5f, 0, 0},
         0},
        {"rgb nodes, 1000", Device::Rgb, kDeviceModelLinear, kLinearModel, 2.0f, {0, 0, 1}, 0},
        {"no black levels, 800",
         Device::Cmy,
         kDeviceModelNeugebauer,
         kNeugebauerModel,
         3.0f,
         {0, 1, 0},
         0},
        {"no flags", Device::Cmy, kDeviceModelLinear, kLinearModel, 1.0f, {0, 0, 0}, 0},
        {"unspecified model",
         Device::Cmy,
         kDeviceModelLinear,
         kUnspecifiedModel,
         1.0f,
         {0, 1, 0},
         kKroErrorBadArgument},
        {"mode 5",
         Device::Cmy,
         kDeviceModelLinear,
         kLinearModel,
         5.0f,
         {1, 1, 1},
         kKroErrorBadArgument},
    };
    const int32_t tables[3] = {int32_t(PrinterTagVariant::kPcs2Signal0),
                               int32_t(PrinterTagVariant::kPcs2Signal1),
                               int32_t(PrinterTagVariant::kPcs2Signal2)};
    const int32_t fourth = int32_t(PrinterTagVariant::kFourth);
    for (const AnalyticalCase& c : cases) {
        SCOPED_TRACE(c.name);
        MakeTag(c.device, c.kind, c.code);
        rows_[200] = c.mode;
        rows_[600] = c.flags[0];
        rows_[800] = c.flags[1];
        rows_[1000] = c.flags[2];
        SetParameters(&tag_.object, rows_);
        std::vector<std::vector<float>> before;
        for (int32_t t = 0; t < 4; ++t)
            before.push_back(Snapshot(Table(t)));
        ASSERT_EQ(CodeOf([&] { BuildSeparationTablesAnalytical(&Tag()); }), c.result)
            << LastError();
        EXPECT_EQ(context()->progressStack, nullptr);
        const int32_t mode = ParameterCode(c.mode);
        for (int32_t f = 0; f < 3; ++f) {
            if (c.result == 0 && c.flags[f] != 0.0f) {
                ExpectSeparated(Table(tables[f]), mode);
            } else {
                EXPECT_EQ(Snapshot(Table(tables[f])), before[size_t(tables[f])]) << f;
            }
        }
        const std::vector<float> copy = Snapshot(Table(fourth));
        if (c.result != 0 || c.flags[1] == 0.0f) {
            EXPECT_EQ(copy, before[size_t(fourth)]);
            continue;
        }
        // The first n values of every node as the PCS2Signal1 Cube has them, the rest as before.
        const std::vector<float> first = Snapshot(Table(tables[1]));
        const int32_t n = mode == kSeparationCmy || mode == kSeparationRgb ? 3 : 4;
        for (size_t i = 0; i < copy.size(); ++i)
            EXPECT_EQ(copy[i], int32_t(i % 5) < n ? first[i] : before[size_t(fourth)][i]) << i;
    }
}

// A fourth variant of other counts than the PCS2Signal1 Cube raises 13 before anything is
// separated.
TEST_F(SeparationDriverTest, FourthVariantOfOtherCountsRaises13) {
    MakeTag(Device::Cmy, kDeviceModelLinear, kLinearModel);
    kroobject& fourth = Tag().preVariants[int32_t(PrinterTagVariant::kFourth)];
    ReleaseObject(&fourth, context());
    AddVariant(&tag_.object, PrinterTagVariant::kFourth, test::EvenLabAxes(4, 0, 100, 40));
    rows_[200] = 1.0f;
    rows_[800] = 1.0f;
    SetParameters(&tag_.object, rows_);
    const std::vector<float> before = Snapshot(Table(int32_t(PrinterTagVariant::kPcs2Signal1)));
    EXPECT_EQ(CodeOf([&] { BuildSeparationTablesAnalytical(&Tag()); }), kKroErrorBadArgument);
    EXPECT_EQ(Snapshot(Table(int32_t(PrinterTagVariant::kPcs2Signal1))), before);
}

// A cancel at the first poll of each driver answers 21 and leaves no progress phase; the
// boundaries the builders held are released (the sanitizer build checks for leaks).
TEST_F(SeparationDriverTest, CancelInEachDriverAnswers21) {
    for (const bool analytical : {false, true}) {
        SCOPED_TRACE(analytical ? "analytical" : "grid");
        MakeTag(Device::Cmyk, kDeviceModelNeugebauer, kNeugebauerModel);
        rows_[200] = 0.0f;
        rows_[202] = 0.0f;
        rows_[800] = 1.0f;
        SetParameters(&tag_.object, rows_);
        struct Host {
            int32_t polls = 0;
            int32_t cancelAt = 0;
        } host;
        context()->callbackData = &host;
        context()->progressCallback = [](void*, int32_t, int32_t) { return int32_t{0}; };
        context()->cancelCallback = [](void* data) {
            auto* h = static_cast<Host*>(data);
            return int32_t(++h->polls >= h->cancelAt);
        };
        for (const int32_t at : {1, 3}) {
            host = Host{0, at};
            EXPECT_EQ(CodeOf([&] {
                          analytical ? BuildSeparationTablesAnalytical(&Tag())
                                     : BuildSeparationTables(&Tag());
                      }),
                      kKroErrorCancelled)
                << at;
            EXPECT_EQ(context()->progressStack, nullptr);
        }
        context()->cancelCallback = nullptr;
        context()->progressCallback = nullptr;
        context()->callbackData = nullptr;
    }
}

} // namespace
} // namespace kro
