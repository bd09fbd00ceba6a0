// Forward model building: known devices reproduced through every builder, the ink limits as
// levels, the linear chart model with a black limit, and the refusals and failures that leave
// the Table unconverted and the model handle empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kro311/core/runtime/separation_rows.h"
#include "kro311/cubes/devicemodels/cell_records.h"
#include "kro311/cubes/devicemodels/face_cubes.h"
#include "kro311/cubes/devicemodels/forward_model.h"
#include "tests/cubes/devicemodels/forward_model_fixture.h"

namespace kro {
namespace {

using test::DeviceColor;
using test::ForwardModelTest;

// Which entry builds the model.
enum class Entry { Explicit, Chart, Dispatcher, ChartLevels };

// One row of the parameter table: which builder runs, the grid it is given, and the two settings
// that change how the model is made. The ink limits and the skipped face Cubes are the same for
// all rows and sit in Build.
struct ExactCase {
    const char* name;
    Entry entry;
    int32_t channels;
    int32_t levels; // per axis, evenly spaced; the chart entries take the IT8.7/3 levels
    // Held unsigned like the kind in the model's record, so the two compare directly; the
    // dispatcher and the chart-levels entry take it as int32_t and get a cast.
    uint32_t kind;
    int32_t axisMode;
    float demotion; // 0: nothing is demoted; 1 (dE): every node interpolation predicts
};

// The model's colours are those the measured Cube stores: rounded to 0.01 with L* raised by
// 0.05. Linearised axes take their positions from the stored lightness ramps, whose rounding
// moves a position by up to 0.01 / 18 (the flattest ramp's drop): up to 0.03 in colour where
// a box spans several cells.
constexpr double kLightnessRaise = 0.05;
// Admits one whole storage step of 0.01 and 0.001 more.
constexpr double kStoredRounding = 0.011;
// Added to kStoredRounding, not used in its place: a linearised case is held to 0.041, a case with
// kept axes to 0.011.
constexpr double kRampRounding = 0.03;

// Runs both tests below on each row of the table at the end of the suite. BuildDevice prepares the
// grid and the measurements, Build hands them to the entry under test, and the tests then evaluate
// the finished model.
class ForwardModelExactTest : public ForwardModelTest,
                              public ::testing::WithParamInterface<ExactCase> {
  protected:
    // Builds the case's model of the device on its grid (even levels, or the IT8.7/3 levels for
    // the chart entries, into *axes) from the device's patches; answers the error code.
    int32_t BuildDevice(const ExactCase& c, const DeviceColor& device, kroobject* model,
                        std::vector<std::vector<float>>* axes) {
        // The grid and the patches must come from the same source: the chart entries get the
        // chart's levels with the chart's patches, the others even levels with a full grid of
        // patches on those levels.
        const bool chart = c.entry == Entry::Chart || c.entry == Entry::ChartLevels;
        std::vector<uint32_t> counts;
        std::vector<float> levels;
        for (int32_t a = 0; a < c.channels; ++a)
            axes->push_back(chart ? test::It873AxisLevels(a) : test::EvenLevels(c.levels));
        // The builders take the levels of all axes as one flat array, axis after axis, with the
        // counts telling where one ends. Three axes of 9 levels make 27 floats, and axis 1 starts
        // at index 9.
        for (const auto& axis : *axes) {
            // Counts number the levels, both ends included; the model's record later holds cells,
            // one fewer.
            counts.push_back(uint32_t(axis.size()));
            levels.insert(levels.end(), axis.begin(), axis.end());
        }
        // The Table is local to this build, while the model belongs to the caller and is evaluated
        // after the Table's handle has gone out of scope.
        test::Handle table(kro_.get());
        MakeMeasurements(&table.object, chart ? test::It873Chart() : test::GridPatches(*axes),
                         device);
        return Build(c, model, &table.object, counts, levels);
    }
    int32_t Build(const ExactCase& c, kroobject* model, kroobject* table,
                  const std::vector<uint32_t>& counts, const std::vector<float>& levels) {
        // The limits are the end levels of the axes, so no extra ink level comes into play here.
        // The arrays have four entries and serve the three-channel cases too.
        const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
        // Faces and facets are skipped: the tests of this class look at the colours of the cell
        // Cube alone.
        const int32_t face = kSkipCubes, facet = kSkipCubes;
        // CodeOf turns the outcome of the build into a number, 0 for success, so the four entries
        // with their different signatures can be checked in one way.
        return CodeOf([&] {
            switch (c.entry) {
            case Entry::Explicit:
                // This entry is told the channel count and the grid, and it takes the Table
                // without a separate argument before it.
                BuildForwardCubeOnExplicitGrid(
                    c.kind, library_, model, table, c.channels, counts.data(), levels.data(),
                    ForwardCubeSettings{minima, maxima, face, facet, c.axisMode, c.demotion, {}},
                    {});
                break;
            case Entry::Chart:
                // No channel count is passed: the chart grid has four axes, and the counts and
                // levels must describe the chart's own.
                BuildForwardCubeOnChartGrid(
                    c.kind, library_, model, {}, table, counts.data(), levels.data(),
                    ForwardCubeSettings{minima, maxima, face, facet, c.axisMode, c.demotion, {}});
                break;
            case Entry::Dispatcher:
                // The target decides which grid builder the dispatcher goes to. Both dispatcher
                // rows have 17 levels, while the chart's axes have 6, so they take the explicit
                // grid.
                BuildForwardCube(
                    library_, model, {}, table, int32_t(c.kind),
                    c.levels == kIt873Levels ? kTargetIt873 : kTargetExplicitGrid, c.channels,
                    counts.data(), levels.data(),
                    ForwardCubeSettings{minima, maxima, face, facet, c.axisMode, c.demotion, {}});
                break;
            case Entry::ChartLevels:
                // Takes neither counts nor levels. That the entry arrived at the chart's grid by
                // itself is checked through gridCounts in ReproducesTheDevice.
                BuildForwardCubeIt873(
                    library_, model, {}, table, int32_t(c.kind),
                    ForwardCubeSettings{minima, maxima, face, facet, c.axisMode, c.demotion, {}});
                break;
            }
        });
    }
};

// Compares the model with the device's own formula at random points between the nodes. The
// multilinear printer is chosen because interpolation between nodes adds no error of its own, so
// the tolerance needs to cover rounding only.
TEST_P(ForwardModelExactTest, ReproducesTheDevice) {
    const ExactCase& c = GetParam();
    // The device is told whether the model is of the linear kind, so the expected colours come
    // from a printer that this kind can reproduce.
    const DeviceColor device = test::MultilinearPrinter(c.channels, c.kind == kDeviceModelLinear);
    test::Handle model(kro_.get());
    std::vector<std::vector<float>> axes;
    // The build must have succeeded before the record is read; the same call fills axes, which the
    // grid check below needs.
    ASSERT_EQ(BuildDevice(c, device, &model.object, &axes), 0) << LastError();

    DeviceModelRecord* record = DeviceModelOf(&model.object);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, c.kind);
    EXPECT_EQ(record->linearised, c.axisMode == kLineariseAxes ? 1u : 0u);
    // The record counts cells, not levels: an axis of 9 levels is stored as 8.
    for (int32_t a = 0; a < c.channels; ++a)
        EXPECT_EQ(record->gridCounts[a], axes[size_t(a)].size() - 1);
    const double tolerance = kStoredRounding + (c.axisMode == kLineariseAxes ? kRampRounding : 0.0);
    // A fixed seed, so a failing point number i means the same point when the test is run again.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int32_t i = 0; i < 150; ++i) {
        // The device gets the double and the model the same value rounded to float. Below 1 the
        // two differ by at most about 3e-8, far under the tolerance.
        double p[4] = {};
        float in[4] = {}, lab[3] = {};
        for (int32_t a = 0; a < c.channels; ++a)
            in[a] = float(p[a] = unit(random));
        double expected[3];
        device(p, expected);
        ASSERT_EQ(CodeOf([&] { EvaluateDeviceModel(&model.object, in, lab); }), 0);
        // Only L* carries the raise. A device L* of 50.00 is expected as 50.05, and with kept axes
        // 50.039 to 50.061 passes; a* and b* are compared without an offset.
        EXPECT_NEAR(lab[0], expected[0] + kLightnessRaise, tolerance) << i;
        EXPECT_NEAR(lab[1], expected[1], tolerance) << i;
        EXPECT_NEAR(lab[2], expected[2], tolerance) << i;
    }
}

// Device values that probe the location on an axis: every level, the floats either side of it,
// the middles of the cells, the ends and beyond them.
std::vector<float> ProbeValues(const std::vector<float>& levels) {
    // Fixed probes first: values below and above the unit range, the negative zero, the end 1 and
    // a tiny positive number that is not zero.
    std::vector<float> values = {-0.25f, -0.0f, 1.0f, 1.5f, 1e-30f};
    for (size_t l = 0; l < levels.size(); ++l) {
        values.push_back(levels[l]);
        // The neighbours are one float step away, where a cell search may pick either cell. At
        // level 0 the lower neighbour is the smallest negative float, and at level 1 the upper one
        // lies just outside the axis.
        values.push_back(std::nextafter(levels[l], -1.0f));
        values.push_back(std::nextafter(levels[l], 2.0f));
        // The last level has no cell after it, hence the check. Levels 0.2 and 0.4 give 0.3; an
        // axis of 6 levels yields 5 + 18 + 5 = 28 probes in all.
        if (l + 1 < levels.size()) values.push_back(0.5f * (levels[l] + levels[l + 1]));
    }
    return values;
}

// EvaluateDeviceModel against its plain form on the built model, compared bit by bit.
TEST_P(ForwardModelExactTest, FastEvaluationIsThePlainOneToTheBit) {
    const ExactCase& c = GetParam();
    test::Handle model(kro_.get());
    std::vector<std::vector<float>> axes;
    // The smooth printer serves here although no grid reproduces it exactly: both evaluations read
    // the same model, so its distance from the truth does not matter.
    ASSERT_EQ(BuildDevice(c, test::AnalyticPrinter(c.channels), &model.object, &axes), 0)
        << LastError();
    // One list of probes per axis, since the chart's axes need not share their levels.
    std::vector<std::vector<float>> probes;
    for (const auto& axis : axes)
        probes.push_back(ProbeValues(axis));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int32_t i = 0; i < 400; ++i) {
        // Zeroed in full, so the fourth value is defined in the failure message of a three-channel
        // case as well.
        float in[4] = {}, fast[3] = {}, plain[3] = {};
        for (int32_t a = 0; a < c.channels; ++a) {
            const auto& values = probes[size_t(a)];
            // Every third point takes a random value on some axes, the rest probe values.
            in[a] = i % 3 == 0 && (i + a) % 2 == 0 ? unit(random)
                                                   : values[size_t(random() % values.size())];
        }
        ASSERT_EQ(CodeOf([&] { EvaluateDeviceModel(&model.object, in, fast); }), 0);
        ASSERT_EQ(CodeOf([&] { EvaluateDeviceModelPlain(&model.object, in, plain); }), 0);
        // Comparing the bits is stricter than comparing floats: it tells 0.0 from -0.0, and it
        // accepts a NaN only where both forms give the same one.
        for (int32_t j = 0; j < 3; ++j)
            ASSERT_EQ(std::bit_cast<uint32_t>(fast[j]), std::bit_cast<uint32_t>(plain[j]))
                << "point " << i << " (" << in[0] << ", " << in[1] << ", " << in[2] << ", " << in[3]
                << ") channel " << j;
    }
}

// Eleven rows that spread both kinds, both axis modes and both demotion settings over the four
// entries. The names become part of the test names, so they must be unique and made of letters and
// digits. The level count of the chart rows plays no part in their grid.
INSTANTIATE_TEST_SUITE_P(
    Builders, ForwardModelExactTest,
    ::testing::Values(
        ExactCase{"Neugebauer9", Entry::Explicit, 3, 9, kDeviceModelNeugebauer, kKeepAxes, 0.0f},
        ExactCase{"Neugebauer9Demoted", Entry::Explicit, 3, 9, kDeviceModelNeugebauer,
                  kLineariseAxes, 1.0f},
        ExactCase{"Neugebauer17Linearised", Entry::Dispatcher, 3, 17, kDeviceModelNeugebauer,
                  kLineariseAxes, 0.0f},
        ExactCase{"Neugebauer6x4Demoted", Entry::Explicit, 4, 6, kDeviceModelNeugebauer, kKeepAxes,
                  1.0f},
        ExactCase{"NeugebauerChart", Entry::Chart, 4, 6, kDeviceModelNeugebauer, kLineariseAxes,
                  0.0f},
        ExactCase{"NeugebauerChartDemoted", Entry::ChartLevels, 4, 6, kDeviceModelNeugebauer,
                  kKeepAxes, 1.0f},
        ExactCase{"Linear9", Entry::Explicit, 3, 9, kDeviceModelLinear, kKeepAxes, 1.0f},
        ExactCase{"Linear17Linearised", Entry::Dispatcher, 3, 17, kDeviceModelLinear,
                  kLineariseAxes, 0.0f},
        ExactCase{"Linear6x4", Entry::Explicit, 4, 6, kDeviceModelLinear, kLineariseAxes, 1.0f},
        ExactCase{"LinearChart", Entry::Chart, 4, 6, kDeviceModelLinear, kKeepAxes, 0.0f},
        ExactCase{"LinearChartLevels", Entry::ChartLevels, 4, 6, kDeviceModelLinear, kLineariseAxes,
                  1.0f}),
    [](const ::testing::TestParamInfo<ExactCase>& info) { return info.param.name; });

// Needs no fixture, as InsertLimitLevels works on plain arrays. Each case changes the limits of
// axis 3 and leaves the other three at their end levels, which shows both that the limit is put in
// and that its neighbours stay untouched.
TEST(InsertLimitLevelsTest, InsertsReplacesAndStopsAtTheEnd) {
    struct Case {
        const char* what;
        std::vector<float> axis; // the same levels on all four axes
        float minimum, maximum;  // on axis 3 only; the others keep their end levels
        // The expected return value: 1 once a level was inserted or replaced, and still 1 when
        // both limits were.
        int32_t changed;
        // The levels of axis 3 afterwards. Its first and last entries double as the limits the
        // call must report.
        std::vector<float> expected;
    };
    const std::vector<float> black = {0, 0.2f, 0.4f, 0.6f, 0.8f, 1};
    const Case cases[] = {
        {"limits on the end levels", black, 0, 1, 0, black},
        {"a maximum between levels", black, 0, 0.9f, 1, {0, 0.2f, 0.4f, 0.6f, 0.8f, 0.9f, 1}},
        {"a maximum next to a level replaces it",
         black,
         0,
         0.80005f,
         1,
         {0, 0.2f, 0.4f, 0.6f, 0.80005f, 1}},
        {"a minimum between levels", black, 0.1f, 1, 1, {0, 0.1f, 0.2f, 0.4f, 0.6f, 0.8f, 1}},
        {"a minimum next to a level replaces it",
         black,
         0.19995f,
         1,
         1,
         {0, 0.19995f, 0.4f, 0.6f, 0.8f, 1}},
        {"both limits", black, 0.3f, 0.7f, 1, {0, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f, 0.8f, 1}},
        {"a maximum above the last level", {0, 0.5f, 0.8f}, 0, 0.9f, 1, {0, 0.5f, 0.8f, 0.9f}},
    };
    // The limits are given on the old grid; the call answers with a new grid and with new limits
    // for it.
    for (const Case& c : cases) {
        const auto count = uint32_t(c.axis.size());
        // This argument counts cells, so six levels are passed as 5, while newCounts comes back in
        // levels.
        const uint32_t grid[4] = {count - 1, count - 1, count - 1, count - 1};
        std::vector<float> levels;
        for (int32_t a = 0; a < 4; ++a)
            levels.insert(levels.end(), c.axis.begin(), c.axis.end());
        // A limit equal to the end level of its own axis asks for no new level. Taking the ends
        // from the axis keeps this true for the case whose last level is 0.8.
        const float minima[4] = {c.axis.front(), c.axis.front(), c.axis.front(), c.minimum};
        const float maxima[4] = {c.axis.back(), c.axis.back(), c.axis.back(), c.maximum};
        uint32_t newCounts[4] = {};
        // Room for the extra levels on all four axes, since the result is packed axis after axis.
        // The filler -1 is no level of any case, so an entry left unwritten cannot pass for one.
        std::vector<float> newLevels(levels.size() + 4 * kLimitLevelsPerAxis, -1.0f);
        float newMinima[4], newMaxima[4];
        EXPECT_EQ(InsertLimitLevels(grid, levels.data(), minima, maxima, newCounts,
                                    newLevels.data(), newMinima, newMaxima),
                  c.changed)
            << c.what;
        // These counts also fix where axis 3 begins in the packed result: after 3 * count levels,
        // 18 for the six-level axes.
        for (int32_t a = 0; a < 3; ++a)
            EXPECT_EQ(newCounts[a], count) << c.what;
        // Must hold before going on, because the count sets the length of the slice copied below.
        ASSERT_EQ(newCounts[3], uint32_t(c.expected.size())) << c.what;
        const std::vector<float> axis3(newLevels.begin() + 3 * count,
                                       newLevels.begin() + 3 * count + newCounts[3]);
        // Exact equality is intended: old levels are carried over and limits taken in as given,
        // with no arithmetic in between.
        EXPECT_EQ(axis3, c.expected) << c.what;
        // The reported limits are the ends of the new axis, not the ink limit. With a minimum of
        // 0.1 the axis starts 0, 0.1, 0.2 and the new minimum is 0; with a maximum of 0.9 above a
        // last level of 0.8 the new maximum is 0.9.
        EXPECT_EQ(newMinima[3], c.expected.front()) << c.what;
        EXPECT_EQ(newMaxima[3], c.expected.back()) << c.what;
    }
}

// A measurement Table of the multilinear printer on the chart, and the chart's levels.
class ForwardModelChartTest : public ForwardModelTest {
  protected:
    // Leaves each test with a measured Table that has not been converted yet. A successful build
    // uses it up, so a test that builds twice has to measure again.
    void SetUp() override {
        ForwardModelTest::SetUp();
        // table_ is constructed with a null pointer before SetUp runs, so it gets its instance
        // here, after the base class has set itself up.
        table_.kro = kro_.get();
        for (int32_t a = 0; a < 4; ++a) {
            const std::vector<float> axis = test::It873AxisLevels(a);
            levels_.insert(levels_.end(), axis.begin(), axis.end());
        }
        // Kept as a member so that the tests can measure further Tables of the same printer and
        // ask it for the true colours.
        device_ = test::AnalyticPrinter(4);
        MakeMeasurements(&table_.object, test::It873Chart(), device_);
    }
    // Goes through the dispatcher with the chart as target. Axes are kept and the demotion
    // tolerance is 0.5; the kind, the limits and the face Cubes are left to the test.
    int32_t Build(kroobject* model, uint32_t kind, const float* minima, const float* maxima,
                  int32_t face, int32_t facet) {
        return CodeOf([&] {
            BuildForwardCube(library_, model, {}, &table_.object, int32_t(kind), kTargetIt873, 4,
                             counts_, levels_.data(),
                             ForwardCubeSettings{minima, maxima, face, facet, kKeepAxes, 0.5f, {}});
        });
    }
    // Checks no error code, so it is meant for models whose build has already been asserted.
    static std::array<float, 3> Evaluate(kroobject* model, const float* device) {
        std::array<float, 3> lab{};
        EvaluateDeviceModel(model, device, lab.data());
        return lab;
    }
    const uint32_t counts_[4] = {6, 6, 6, 6};
    std::vector<float> levels_;
    DeviceColor device_;
    test::Handle table_{nullptr};
};

// An ink maximum of 0.9 on black: the linear model gets a level there whose plane is the
// Neugebauer-kind model on the chart's grid, and its facets and square faces lie on it.
TEST_F(ForwardModelChartTest, BlackLimitBecomesALevelOfTheLinearModel) {
    // Black alone is limited. 0.9 is not a level of the chart, so the dispatcher has to add one
    // before it can build the linear model.
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 0.9f};
    // The reference keeps the full range and so the chart's own grid; it reaches black 0.9 by
    // interpolation between its neighbouring levels.
    const float neugebauerMaxima[4] = {1, 1, 1, 1};
    test::Handle linear(kro_.get()), neugebauer(kro_.get());
    ASSERT_EQ(Build(&linear.object, kDeviceModelLinear, minima, maxima, kBuildCubes, kBuildCubes),
              0)
        << LastError();
    // The Table now holds converted colours: the reference model is built from the same
    // measurements again.
    test::Handle table(kro_.get());
    MakeMeasurements(&table.object, test::It873Chart(), device_);
    ASSERT_EQ(CodeOf([&] {
                  BuildForwardCubeOnChartGrid(
                      kDeviceModelNeugebauer, library_, &neugebauer.object, {}, &table.object,
                      counts_, levels_.data(),
                      ForwardCubeSettings{
                          minima, neugebauerMaxima, kSkipCubes, kSkipCubes, kKeepAxes, 0.5f, {}});
              }),
              0)
        << LastError();
    const DeviceModelRecord* record = DeviceModelOf(&linear.object);
    // Six levels on the black axis became seven, which is six cells: 0.9 was inserted before the
    // end level 1, and it stands at index 5.
    ASSERT_EQ(record->gridCounts[3], 6u);
    EXPECT_EQ(DeviceTableAt(record->levels, 5, 3), 0.9f);
    // The axes without a limit inside them keep the chart's six levels.
    for (int32_t a = 0; a < 3; ++a)
        EXPECT_EQ(record->gridCounts[a], 5u);
    // On the plane's nodes the two models agree.
    for (const auto& node : test::GridPatches(
             {test::It873AxisLevels(0), test::It873AxisLevels(1), test::It873AxisLevels(2)})) {
        const float device[4] = {node[0], node[1], node[2], 0.9f};
        const std::array<float, 3> ours = Evaluate(&linear.object, device);
        const std::array<float, 3> reference = Evaluate(&neugebauer.object, device);
        // The bound is a tenth of the 0.01 storage step: the new plane has to carry the
        // reference's colours, not colours that were rounded once more to that step.
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_NEAR(ours[size_t(k)], reference[size_t(k)], 1e-3) << node[0] << node[1];
    }
    // Facet 7 (black at its maximum) and the square faces whose second fixed axis is black at
    // its maximum: every corner colour is the model's at black 0.9.
    ASSERT_EQ(record->facesPresent, 1u);
    // Asserted because the faces are read next, and their Cubes exist only if this flag is set.
    ASSERT_EQ(record->squareFacesPresent, 1u);
    // Three axes stay free on a facet, hence the 3. The cast is there because CellTableOf takes a
    // pointer that is not const; the test only reads.
    const CellTable facet = CellTableOf(&const_cast<DeviceModelRecord*>(record)->faces[7], 3,
                                        LinearFacetRecord::kEntries, context());
    // Without a record the loops below would pass without having checked anything.
    ASSERT_GT(facet.records, 0);
    for (int32_t r = 0; r < facet.records; ++r)
        for (int32_t w = 0; w < 8; ++w) {
            // Bit i of w chooses the lower or upper end of the box on axis i, and the ends are
            // stored in pairs. Corner 5 is upper on axes 0 and 2 and lower on axis 1, so it reads
            // entries 1, 2 and 5 after kPositions.
            float device[4] = {0, 0, 0, 0.9f};
            for (int32_t i = 0; i < 3; ++i)
                device[i] = facet.At(LinearFacetRecord::kPositions + 2 * i + ((w >> i) & 1), r);
            const std::array<float, 3> lab = Evaluate(&linear.object, device);
            // Corner colours are stored at a tenth of their size, hence the factor 10, with the
            // eight corners of one component together: corner 5 of component 1 is entry 13 after
            // kCorners.
            for (int32_t c = 0; c < 3; ++c)
                EXPECT_NEAR(10.0f * facet.At(LinearFacetRecord::kCorners + 8 * c + w, r),
                            lab[size_t(c)], 1e-3);
        }
    // A face number holds the pair of fixed axes in f / 4, the end of the first axis in bit 0 and
    // the end of the second in bit 1.
    for (int32_t f = 0; f < kDeviceModelSquareFaces; ++f) {
        const int32_t* pair = kSquareFacePairs[f / 4];
        // Keeps the faces with black as second fixed axis and at its maximum, that is f % 4 equal
        // to 2 or 3.
        if (pair[1] != 3 || ((f >> 1) & 1) == 0) continue;
        const CellTable face = CellTableOf(&const_cast<DeviceModelRecord*>(record)->squareFaces[f],
                                           2, LinearFaceRecord::kEntries, context());
        ASSERT_GT(face.records, 0) << f;
        int32_t free[2];
        // The mask marks the fixed axes and the call fills in the two others: with axes 0 and 3
        // fixed the mask is 9, and axes 1 and 2 are free.
        FreeAxesOf(4, (1 << pair[0]) | (1 << pair[1]), free);
        for (int32_t r = 0; r < face.records; ++r)
            for (int32_t m = 0; m < 4; ++m) {
                float device[4] = {};
                // Bit 0 can serve as the ink value itself because the first axis has the limits 0
                // and 1. Black cannot be set that way, as its maximum is 0.9.
                device[pair[0]] = float(f & 1);
                device[3] = 0.9f;
                for (int32_t i = 0; i < 2; ++i)
                    device[free[i]] =
                        face.At(LinearFaceRecord::kPositions + 2 * i + ((m >> i) & 1), r);
                const std::array<float, 3> lab = Evaluate(&linear.object, device);
                // The layout follows that of the facets, but with four corners to a component:
                // corner 3 of component 2 is entry 11 after kCorners.
                for (int32_t c = 0; c < 3; ++c)
                    EXPECT_NEAR(10.0f * face.At(LinearFaceRecord::kCorners + 4 * c + m, r),
                                lab[size_t(c)], 1e-3)
                        << f;
            }
    }
}

// Limits on the end levels take the direct path: the chart's grid, cell Cube sides 5 per axis.
TEST_F(ForwardModelChartTest, EndLimitsKeepTheChartGrid) {
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
    for (uint32_t kind : {uint32_t(kDeviceModelNeugebauer), uint32_t(kDeviceModelLinear)}) {
        // Each build converts its Table in place.
        test::Handle model(kro_.get());
        // Drops the Table of the previous round, or that of SetUp in the first one, before the
        // same object is filled with fresh measurements.
        ReleaseObject(&table_.object, context());
        MakeMeasurements(&table_.object, test::It873Chart(), device_);
        ASSERT_EQ(Build(&model.object, kind, minima, maxima, kBuildCubes, kBuildCubes), 0)
            << LastError();
        DeviceModelRecord* record = DeviceModelOf(&model.object);
        // The two kinds store records of different length, so the entry count has to match the
        // kind for the Cube to be read properly.
        const CellTable cells = CellTableOf(
            &record->cube, 4,
            kind == kDeviceModelLinear ? Linear4Record::kEntries : Neugebauer4Record::kEntries,
            context());
        // Six levels make five cells on an axis; a side of 6 would mean that a limit had been
        // inserted although it was already a level.
        for (int32_t a = 0; a < 4; ++a)
            EXPECT_EQ(cells.sides[a], 5) << kind;
        EXPECT_EQ(record->facesPresent, 1u);
        EXPECT_EQ(record->squareFacesPresent, 1u);
        // The smooth printer between the chart's coarse levels (a box from 0.4 to 0.7 in the
        // colours, 0.2 to 0.4 in black): interpolated within 3 of the truth in L*.
        const float device[4] = {0.5f, 0.5f, 0.5f, 0.3f};
        double truth[3];
        const double p[4] = {0.5, 0.5, 0.5, 0.3};
        device_(p, truth);
        const std::array<float, 3> lab = Evaluate(&model.object, device);
        // The tolerance of 3 is for the curvature of the printer inside a coarse cell; the stored
        // raise of 0.05 disappears in it and is not added here.
        EXPECT_NEAR(lab[0], truth[0], 3.0) << kind;
    }
}

// Linearised axes with an ink maximum above the last level: the cell Cube's range goes on along
// the last cell's line.
TEST_F(ForwardModelTest, LinearisedRangeExtendsTheEndCells) {
    // The levels end at 0.8 while two of the maxima reach 1, so the grid does not cover the range
    // asked for. This is allowed when the axes are linearised.
    const std::vector<std::vector<float>> axes(3, {0.0f, 0.3f, 0.6f, 0.8f});
    std::vector<float> levels;
    for (const auto& axis : axes)
        levels.insert(levels.end(), axis.begin(), axis.end());
    const uint32_t counts[3] = {4, 4, 4};
    // Axes 0 and 1 go past the last level, axis 2 stops inside the last cell, so the same formula
    // is checked for both situations.
    const float minima[3] = {0, 0, 0}, maxima[3] = {1, 1, 0.7f};
    test::Handle table(kro_.get()), model(kro_.get());
    MakeMeasurements(&table.object, test::GridPatches(axes), test::AnalyticPrinter(3));
    ASSERT_EQ(CodeOf([&] {
                  BuildForwardCubeOnExplicitGrid(
                      kDeviceModelNeugebauer, library_, &model.object, &table.object, 3, counts,
                      levels.data(),
                      ForwardCubeSettings{
                          minima, maxima, kBuildCubes, kSkipCubes, kLineariseAxes, 0.5f, {}});
              }),
              0)
        << LastError();
    DeviceModelRecord* record = DeviceModelOf(&model.object);
    ASSERT_EQ(record->linearised, 1u);
    EXPECT_EQ(record->facesPresent, 1u);
    const CellTable cells = CellTableOf(&record->cube, 3, Neugebauer3Record::kEntries, context());
    for (int32_t a = 0; a < 3; ++a) {
        // Four levels give the cells 0, 1 and 2, and the last one runs from 0.6 to 0.8.
        const int32_t cell = 2; // the last cell holds 0.7 and, extended, 1.0
        // A linearised axis maps an ink value by the line of its cell, slope * value + offset. The
        // maximum goes through the line of cell 2 whether it lies inside the cell, like 0.7, or
        // beyond it, like 1.0.
        const float expected = DeviceTableAt(record->slopes, cell, a) * maxima[a] +
                               DeviceTableAt(record->offsets, cell, a);
        EXPECT_FLOAT_EQ(cells.maxima[a], expected) << a;
        // The minimum is ink 0, where the line of the first cell reduces to its offset.
        EXPECT_FLOAT_EQ(cells.minima[a], DeviceTableAt(record->offsets, 0, a)) << a;
    }
    // Shows that the range is really extended: clamping to the last level would not take the
    // linearised maximum past 1.
    EXPECT_GT(cells.maxima[0], 1.0f);
}

// Every refusal happens before the Table is converted and leaves the handle empty.
TEST_F(ForwardModelTest, RefusalsLeaveTheTableAndTheHandleAlone) {
    // The measurements are the same well-formed grid in every case, 6 to the power 4 or 1296
    // patches, so a refusal can come only from the argument the case has spoiled.
    const std::vector<std::vector<float>> axes(4, test::It873AxisLevels(3));
    const std::vector<float> good = {0, 0.2f, 0.4f, 0.6f, 0.8f, 1};
    struct Case {
        const char* what;
        // Plain integers rather than the enumerators, so that values such as kind 2 or -1 can be
        // passed.
        int32_t kind, target, channels;
        std::vector<uint32_t> counts;
        std::vector<float> axis; // the levels of every axis
        // Applied to axis 3 alone; the other axes keep 0 and 1.
        float minimum, maximum;
        int32_t mode;
        Refusal cause;
    };
    using R = Refusal;
    const Case cases[] = {
        // clang-format off
        {"two channels", 0, 101, 2, {6, 6, 6, 6}, good, 0, 1, 0, R::kLevelGridChannelCount},
        {"five channels", 1, 101, 5, {6, 6, 6, 6}, good, 0, 1, 0, R::kLevelGridChannelCount},
        {"kind 2", 2, 101, 4, {6, 6, 6, 6}, good, 0, 1, 0, R::kForwardBuildKind},
        {"kind -1 on the chart", -1, 100, 4, {6, 6, 6, 6}, good, 0, 1, 0, R::kForwardBuildKind},
        {"a single level", 0, 101, 4, {1, 6, 6, 6}, good, 0, 1, 0, R::kLevelGridTooFewLevels},
        {"levels that fall", 1, 101, 4, {6, 6, 6, 6}, {0, 0.4f, 0.2f, 0.6f, 0.8f, 1}, 0, 1, 0,
         R::kLevelGridNotRising},
        {"a repeated level", 0, 100, 4, {6, 6, 6, 6}, {0, 0.2f, 0.2f, 0.6f, 0.8f, 1}, 0, 1, 0,
         R::kLevelGridNotRising},
        {"a minimum below the axis", 0, 101, 4, {6, 6, 6, 6}, good, -0.1f, 1, 0,
         R::kForwardBuildInkRange},
        {"a maximum above the axis", 1, 100, 4, {6, 6, 6, 6}, good, 0, 1.2f, 0,
         R::kForwardBuildInkRange},
        {"a minimum at the maximum", 1, 100, 4, {6, 6, 6, 6}, good, 0.5f, 0.5f, 0,
         R::kForwardBuildInkRange},
        {"a limit that is no number", 0, 101, 4, {6, 6, 6, 6}, good, NAN, 1, 0,
         R::kForwardBuildInkRange},
        {"mode 5 without parameters", 0, 101, 4, {6, 6, 6, 6}, good, 0, 1, 5,
         R::kForwardBuildFewParameters},
        {"a chart grid of five levels", 0, 100, 4, {6, 6, 6, 5}, good, 0, 1, 0,
         R::kForwardBuildNotIt873Levels},
        // clang-format on
    };
    for (const Case& c : cases) {
        test::Handle table(kro_.get()), model(kro_.get());
        MakeMeasurements(&table.object, test::GridPatches(axes), test::AnalyticPrinter(4));
        // The Y of the first patch is the witness: conversion rewrites the colours in place, so an
        // unchanged value shows that the Table was left as measured.
        const float before = TableDataOf(&table.object)->responseArrays[1][0];
        std::vector<float> levels;
        for (int32_t a = 0; a < 4; ++a)
            levels.insert(levels.end(), c.axis.begin(), c.axis.end());
        // The fifth entries serve the five-channel case. The levels still describe four axes, so
        // that case relies on the channel count being refused before a fifth axis is read.
        const float minima[5] = {0, 0, 0, c.minimum, 0}, maxima[5] = {1, 1, 1, c.maximum, 1};
        const uint32_t counts[5] = {c.counts[0], c.counts[1], c.counts[2], c.counts[3], 6};
        EXPECT_EQ(CodeOf([&] {
                      BuildForwardCube(library_, &model.object, {}, &table.object, c.kind, c.target,
                                       c.channels, counts, levels.data(),
                                       ForwardCubeSettings{minima,
                                                           maxima,
                                                           kBuildCubes,
                                                           kBuildCubes,
                                                           kKeepAxes,
                                                           0.5f,
                                                           {1, c.mode, 0, 0, 0, 0, 0}});
                  }),
                  kKroErrorBadArgument)
            << c.what;
        // All cases share one error code, so the cause is what shows that the intended check
        // refused and not an earlier one.
        EXPECT_EQ(LastCause(), c.cause) << c.what << ": " << RefusalName(LastCause());
        // A type id of 0 marks an empty handle.
        EXPECT_EQ(model.object.typeId, 0u) << c.what;
        EXPECT_EQ(TableDataOf(&table.object)->responseArrays[1][0], before) << c.what;
    }
}

// A value that is not finite anywhere in the measurements (a patch's XYZ, the paper's, a device
// value) or in the build's settings is refused before the Table is converted.
TEST_F(ForwardModelTest, NonFiniteMeasurementsAndSettingsAreRefused) {
    // Three levels on four axes give 81 patches, enough for the patch numbers the cases edit, of
    // which 40 is the highest.
    const std::vector<std::vector<float>> axes(4, test::EvenLevels(3));
    const std::vector<std::vector<float>> patches = test::GridPatches(axes);
    // The defaults are finite, so a case has to name just the value it spoils.
    struct Settings {
        float demotion = 0.5f, alpha = 0, beta = 0, gamma = 0;
    };
    struct Case {
        const char* what;
        // Runs on the finished Table and writes straight into its arrays, so the bad value meets
        // the checks of the build itself.
        std::function<void(TableData*)> edit;
        Settings settings;
        Refusal cause;
    };
    // Makes an edit that sets one value. The inner lambda captures by copy, because it is called
    // long after these parameters are gone.
    const auto patch = [](int32_t channel, int32_t i, float v, bool response) {
        return [=](TableData* d) {
            (response ? d->responseArrays : d->stimulusArrays)[channel][i] = v;
        };
    };
    using R = Refusal;
    // A case spoils either the measurements, with default settings, or the settings, with an edit
    // that does nothing; two bad values at once would leave the reported cause open.
    const Case cases[] = {
        {"NaN X of a patch", patch(0, 40, NAN, true), {}, R::kPatchesColorNotFinite},
        {"infinite Y of a patch", patch(1, 17, INFINITY, true), {}, R::kPatchesColorNotFinite},
        {"NaN Z of the paper", patch(2, 0, NAN, true), {}, R::kPatchesColorNotFinite},
        {"NaN device value", patch(2, 33, NAN, false), {}, R::kPatchesDeviceNotFinite},
        {"NaN demotion tolerance", [](TableData*) {}, {NAN, 0, 0, 0}, R::kForwardBuildNotFinite},
        {"infinite alpha", [](TableData*) {}, {0.5f, INFINITY, 0, 0}, R::kForwardBuildNotFinite},
        {"NaN gamma", [](TableData*) {}, {0.5f, 0, 0, NAN}, R::kForwardBuildNotFinite},
    };
    std::vector<float> levels;
    for (const auto& axis : axes)
        levels.insert(levels.end(), axis.begin(), axis.end());
    const uint32_t counts[4] = {3, 3, 3, 3};
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
    // Both kinds are run, since each has to refuse before it converts anything.
    for (uint32_t kind : {kDeviceModelNeugebauer, kDeviceModelLinear})
        for (const Case& c : cases) {
            // A fresh Table for each combination, as the edit leaves the previous one damaged.
            test::Handle table(kro_.get()), model(kro_.get());
            MakeMeasurements(&table.object, patches, test::AnalyticPrinter(4));
            c.edit(TableDataOf(&table.object));
            // Patch 1 is touched by none of the edits. An edited value would not do as witness,
            // for a NaN is unequal even to itself.
            const float before = TableDataOf(&table.object)->responseArrays[1][1];
            const Settings& s = c.settings;
            EXPECT_EQ(CodeOf([&] {
                          BuildForwardCube(
                              library_, &model.object, {}, &table.object, int32_t(kind),
                              kTargetExplicitGrid, 4, counts, levels.data(),
                              ForwardCubeSettings{minima,
                                                  maxima,
                                                  kBuildCubes,
                                                  kBuildCubes,
                                                  kKeepAxes,
                                                  s.demotion,
                                                  {1, 0, s.alpha, s.beta, s.gamma, 0, 1}});
                      }),
                      kKroErrorBadArgument)
                << c.what << " kind " << kind;
            EXPECT_EQ(LastCause(), c.cause) << c.what << ": " << RefusalName(LastCause());
            EXPECT_EQ(model.object.typeId, 0u) << c.what;
            EXPECT_EQ(TableDataOf(&table.object)->responseArrays[1][1], before) << c.what;
        }
}

// The IT8.7/3 chart in another order (reversed: patch 182 is printed, the paper is last) gives
// the model of the chart in its own order, whose paper is patch 182.
TEST_F(ForwardModelChartTest, AChartInAnotherOrderFindsItsPaper) {
    // Reversing moves every patch but keeps its measurement with it, so the set of measured
    // colours is unchanged.
    std::vector<std::vector<float>> reversed = test::It873Chart();
    std::reverse(reversed.begin(), reversed.end());
    // Checks the premise: the patch now at the white patch's index carries cyan or black ink, so
    // taking the paper from that fixed place would give wrong colours.
    ASSERT_GT(reversed[size_t(kIt873WhitePatch)][0] + reversed[size_t(kIt873WhitePatch)][3], 0.0f);
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
    for (uint32_t kind : {kDeviceModelNeugebauer, kDeviceModelLinear}) {
        test::Handle own(kro_.get()), other(kro_.get());
        // The same steps run for both orders; the pair ties a chart to the model it fills, and
        // each build measures its own Table because building converts it.
        for (const auto& build :
             {std::pair{test::It873Chart(), &own.object}, std::pair{reversed, &other.object}}) {
            kroobject* model = build.second;
            test::Handle table(kro_.get());
            MakeMeasurements(&table.object, build.first, device_);
            ASSERT_EQ(CodeOf([&] {
                          BuildForwardCube(
                              library_, model, {}, &table.object, int32_t(kind), kTargetIt873, 4,
                              counts_, levels_.data(),
                              ForwardCubeSettings{
                                  minima, maxima, kSkipCubes, kSkipCubes, kKeepAxes, 0.5f, {}});
                      }),
                      0)
                << LastError();
        }
        std::mt19937 random(3);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        double worst = 0.0;
        // Keeps the largest colour distance over 200 random points rather than asserting at each,
        // so a failure reports a single number.
        for (int32_t i = 0; i < 200; ++i) {
            const float device[4] = {unit(random), unit(random), unit(random), unit(random)};
            const std::array<float, 3> a = Evaluate(&own.object, device);
            const std::array<float, 3> b = Evaluate(&other.object, device);
            worst = std::max(
                worst, std::hypot(double(a[0] - b[0]), double(a[1] - b[1]), double(a[2] - b[2])));
        }
        // Well below the storage step of 0.01. Scaling by a different paper would shift the
        // colours by far more.
        EXPECT_LT(worst, 1e-3) << "kind " << kind;
    }
}

// A failure after the measured Cube and the model exist: the linear faces refuse limits that
// are no levels. Nothing stays behind (the sanitizer build checks the memory).
TEST_F(ForwardModelTest, FailureAfterTheMeasuredCubeReleasesTheModel) {
    const std::vector<std::vector<float>> axes(4, {0.0f, 0.5f, 1.0f});
    std::vector<float> levels;
    for (const auto& axis : axes)
        levels.insert(levels.end(), axis.begin(), axis.end());
    const uint32_t counts[4] = {3, 3, 3, 3};
    // The black maximum lies between the levels 0.5 and 1. This test calls the explicit-grid
    // builder directly, so the limit reaches the face stage without having been made a level.
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 0.9f};
    test::Handle table(kro_.get()), model(kro_.get());
    MakeMeasurements(&table.object, test::GridPatches(axes), test::AnalyticPrinter(4));
    EXPECT_EQ(
        CodeOf([&] {
            BuildForwardCubeOnExplicitGrid(
                kDeviceModelLinear, library_, &model.object, &table.object, 4, counts,
                levels.data(),
                ForwardCubeSettings{minima, maxima, kBuildCubes, kBuildCubes, kKeepAxes, 0.5f, {}});
        }),
        kKroErrorBadArgument);
    // The handle has to be empty again although the failure came after the model had been started.
    EXPECT_EQ(model.object.typeId, 0u);
    // The same measurements with mode 5 and its tables in the parameter array build.
    test::Handle converted(kro_.get()), built(kro_.get());
    // Measured anew, because the failed build got as far as converting the first Table.
    MakeMeasurements(&converted.object, test::GridPatches(axes), test::AnalyticPrinter(4));
    // The array is sized to end right after the block of kMode5Entries values that starts at
    // kGreyAxisB, so mode 5 finds its last table complete.
    std::vector<float> parameters(size_t(separation_entry::kGreyAxisB + kMode5Entries), 0.0f);
    // All maxima are end levels now, which the linear faces accept.
    const float ends[4] = {1, 1, 1, 1};
    // The counterpart of the refusal for mode 5 without parameters: with the parameter array
    // passed as last argument the same mode builds.
    EXPECT_EQ(
        CodeOf([&] {
            BuildForwardCubeOnExplicitGrid(
                kDeviceModelLinear, library_, &built.object, &converted.object, 4, counts,
                levels.data(),
                ForwardCubeSettings{
                    minima, ends, kBuildCubes, kBuildCubes, kKeepAxes, 0.5f, {1, 5, 0, 0, 0, 0, 0}},
                parameters);
        }),
        0)
        << LastError();
    // Checked besides the error code, so that a build that reports success without filling the
    // handle does not pass.
    EXPECT_NE(built.object.typeId, 0u);
}

} // namespace
} // namespace kro
