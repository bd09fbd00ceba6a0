// The shell searches of three-channel models on models built from a 17^3 chart that
// ArgyllCMS's fakeread measured through its sRGB reference profile: the model's own colours on
// the faces of its device box, whose solutions round just outside the box, are answered as
// inside it, at values the model takes back to them; and the Neugebauer kind's colours between
// the nodes of a face can lie outside the linear kind's gamut, where nothing is written.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/forward_model.h"
#include "kro311/cubes/devicemodels/inversion/tetrahedra_inversion.h"
#include "kro311/cubes/devicemodels/inversion/trilinear_inversion.h"
#include "tests/cubes/devicemodels/argyll_charts.h"
#include "tests/cubes/devicemodels/forward_model_fixture.h"

namespace kro {
namespace {

constexpr int32_t kLevels = 17;

class ShellSearchArgyllTest : public test::ArgyllChartTest {
  protected:
    // Both kinds' models of the measured chart, on device-value axes.
    void BuildModels(test::Handle* models) {
        const std::vector<std::vector<float>> axes(3, test::EvenLevels(kLevels));
        test::Ti3 ti3;
        ASSERT_TRUE(test::MeasureChart(folder_ + "/chart", test::kArgyllSrgbProfile,
                                       test::GridPatches(axes), &ti3));
        std::vector<uint32_t> counts(3, uint32_t(kLevels));
        std::vector<float> levels;
        for (const auto& axis : axes)
            levels.insert(levels.end(), axis.begin(), axis.end());
        const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
        for (int32_t kind = 0; kind < 2; ++kind) {
            test::Handle table(kro_.get());
            MakeMeasurements(&table.object, kRGB, ti3.device, ti3.xyz);
            ASSERT_EQ(CodeOf([&] {
                          BuildForwardCube(
                              library_, &models[kind].object, {}, &table.object, kind,
                              kTargetExplicitGrid, 3, counts.data(), levels.data(),
                              ForwardCubeSettings{
                                  minima, maxima, kSkipCubes, kSkipCubes, kKeepAxes, 0.0f, {}});
                      }),
                      0)
                << LastError();
        }
    }
    // The search of the model's kind from cell (0, 0, 0): its result, `out` as it left it.
    int32_t Search(kroobject* model, int32_t kind, const float* lab, float* out) {
        int32_t result = -1;
        EXPECT_EQ(CodeOf([&] {
                      DeviceModelRecord* record = DeviceModelOf(model);
                      const CellTable cells = CellTableOf(&record->cube, 3,
                                                          kind == 0 ? Neugebauer3Record::kEntries
                                                                    : Linear3Record::kEntries,
                                                          model->context);
                      std::vector<uint32_t> visited(size_t(cells.records));
                      uint32_t start[3] = {0, 0, 0};
                      result = kind == 0 ? SearchCubeCells(cells, lab, out, start, visited)
                                         : SearchCubeCellsTetra(cells, lab, out, start, visited);
                  }),
                  0);
        return result;
    }
};

bool ArgyllPresent() {
    if (test::ArgyllToolsPresent()) return true;
    if (test::ArgyllToolsRequired()) ADD_FAILURE() << "ArgyllCMS or its profiles are missing";
    return false;
}

// On the faces green 0, red 1 and blue 0 or 1, between the nodes (21sts, as on the benchmark's
// grid of targets).
constexpr std::array<float, 3> kOnFaces[] = {{3.0f / 21.0f, 0.0f, 3.0f / 21.0f},
                                             {2.0f / 21.0f, 0.0f, 6.0f / 21.0f},
                                             {1.0f, 5.0f / 21.0f, 17.0f / 21.0f},
                                             {9.0f / 21.0f, 13.0f / 21.0f, 0.0f},
                                             {11.0f / 21.0f, 4.0f / 21.0f, 1.0f}};

// Where the Neugebauer kind's elimination polynomial has close roots, so that its roots in float
// miss the cell's solution by more than the forward check allows and the scan in u finds it only
// roughly: on the face blue 0 (between the nodes and on them), on red 1 inside the cells, and
// inside the box where the scan's least residual lies on another branch of the equations.
constexpr std::array<float, 3> kCloseRoots[] = {
    {18.0f / 21.0f, 1.0f / 21.0f, 0.0f}, {20.0f / 21.0f, 5.0f / 21.0f, 0.0f},
    {19.0f / 21.0f, 2.0f / 21.0f, 0.0f}, {6.0f / 21.0f, 0.0f, 0.0f},
    {11.0f / 21.0f, 6.0f / 21.0f, 0.0f}, {0.5f, 0.25f, 0.0f},
    {1.0f, 5.0f / 21.0f, 17.0f / 21.0f}, {18.0f / 21.0f, 4.0f / 21.0f, 6.0f / 21.0f}};

TEST_F(ShellSearchArgyllTest, OwnColoursOnTheBoxFacesAreFoundInsideTheBox) {
    if (!ArgyllPresent()) GTEST_SKIP() << "ArgyllCMS is not installed";
    test::Handle models[2] = {test::Handle(kro_.get()), test::Handle(kro_.get())};
    BuildModels(models);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::pair<int32_t, std::array<float, 3>>> cases;
    for (int32_t kind = 0; kind < 2; ++kind)
        for (const auto& device : kOnFaces)
            cases.push_back({kind, device});
    for (const auto& device : kCloseRoots)
        cases.push_back({0, device});
    for (const auto& entry : cases) {
        const int32_t kind = entry.first;
        const std::array<float, 3>& device = entry.second;
        float lab[3], out[3] = {-1.0f, -1.0f, -1.0f}, again[3];
        ASSERT_EQ(CodeOf([&] { EvaluateDeviceModel(&models[kind].object, device.data(), lab); }),
                  0);
        EXPECT_EQ(Search(&models[kind].object, kind, lab, out), 1)
            << "kind " << kind << " at " << device[0] << " " << device[1] << " " << device[2];
        for (float v : out) {
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
        }
        ASSERT_EQ(CodeOf([&] { EvaluateDeviceModel(&models[kind].object, out, again); }), 0);
        EXPECT_LT(test::DeltaE({again[0], again[1], again[2]}, {lab[0], lab[1], lab[2]}), 0.01)
            << "kind " << kind << " at " << device[0] << " " << device[1] << " " << device[2];
    }
}

// The multilinear face bulges past the linear kind's two triangles there: the linear kind's
// tetrahedra put the colour at green below 0 by more than their tolerance.
TEST_F(ShellSearchArgyllTest, NeugebauerColoursOffTheLinearGamutWriteNothing) {
    if (!ArgyllPresent()) GTEST_SKIP() << "ArgyllCMS is not installed";
    test::Handle models[2] = {test::Handle(kro_.get()), test::Handle(kro_.get())};
    BuildModels(models);
    ASSERT_FALSE(HasFatalFailure());
    const float device[3] = {3.0f / 21.0f, 0.0f, 3.0f / 21.0f};
    float lab[3], out[3] = {-1.0f, -1.0f, -1.0f};
    ASSERT_EQ(CodeOf([&] { EvaluateDeviceModel(&models[0].object, device, lab); }), 0);
    EXPECT_EQ(Search(&models[1].object, 1, lab, out), 0);
    EXPECT_EQ(out[0], -1.0f);
}

} // namespace
} // namespace kro
