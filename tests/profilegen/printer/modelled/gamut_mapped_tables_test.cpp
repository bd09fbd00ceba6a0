// The gamut-mapped Lab grids of the analytical method on the synthetic CMYK printer measured on
// the IT8.7/3 chart: the Cube layout by quality and ink count (its input curves evaluated at the
// axis values), which blocks replace which handles in how many progress steps, the choice of
// block 600's builder against the builders run directly, the filled grids checked against a
// search of the device model, and the ways out on a builder's raise and on a cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "kro311/core/runtime/progress.h"
#include "kro311/cubes/cube.h"
#include "kro311/gamut/mappedtables/hue_table_builders.h"
#include "kro311/gamut/mappedtables/mapped_grid.h"
#include "kro311/gamut/mappedtables/mapped_tables.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "kro311/profilegen/printer/modelled/forward_model_from_measurements.h"
#include "kro311/profilegen/printer/modelled/gamut_mapped_tables.h"
#include "kro311/profilegen/printer/modelled/output_tables.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "tests/cubes/devicemodels/synthetic_printers.h"
#include "tests/profilegen/printer/printer_tables_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;
namespace e = separation_entry;
using test::PrinterCodes;

constexpr int32_t kTableBlockBases[3] = {600, 800, 1000};
constexpr int32_t kMappedBoundaryLevels = 101;
// The handles of the four Cubes by block: 800's two, 600's, 1000's.
constexpr uint32_t kMappedInfoCodes[4] = {0x200a, 0x400a, 0x100a, 0x300a};

CubeData& MappedCubeOf(kroobject& handle) {
    return *static_cast<CubeData*>(handle.lockedData != nullptr ? handle.lockedData : handle.data);
}

// The host's callbacks: the cancel answers after `allowed` polls; the progress report notes the
// step count of the outermost open phase.
struct HostCallbacks {
    LibraryContext* context = nullptr;
    int64_t allowed = std::numeric_limits<int64_t>::max();
    int64_t polls = 0;
    std::vector<int32_t> outermostSteps;
    static int32_t Poll(void* data) {
        auto* self = static_cast<HostCallbacks*>(data);
        return self->polls++ >= self->allowed ? 1 : 0;
    }
    static int32_t Report(void* data, int32_t, int32_t) {
        auto* self = static_cast<HostCallbacks*>(data);
        const ProgressPhase* phase = self->context->progressStack;
        while (phase != nullptr && phase->outer != nullptr)
            phase = phase->outer;
        if (phase != nullptr &&
            (self->outermostSteps.empty() || self->outermostSteps.back() != phase->steps))
            self->outermostSteps.push_back(phase->steps);
        return 0;
    }
};

class GamutMappedTablesTest : public test::PrinterTablesTest {
  protected:
    void TearDown() override {
        kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, KROCancelCallback{nullptr},
                              kKroKeyProgressCallback, KROProgressCallback{nullptr});
        test::PrinterTablesTest::TearDown();
    }

    // The tag as a generation run of the analytical method has it when the mapped tables are
    // due: the working parameters with the enabled blocks, the forward model, the colour lists
    // and the model's boundary from the black point to the paper.
    void Prepare(uint32_t quality, const std::vector<int32_t>& enabled,
                 const std::function<void(float*)>& edit = {}) {
        PrinterCodes codes;
        codes.quality = quality;
        MakePrinterTag(test::ChartOf(test::It873Chart(), test::AnalyticPrinter(4)), cs::kCMYK,
                       codes, [&](float* p) {
                           p[e::kSeparationMethod] = 1.0f;
                           for (int32_t block : kTableBlockBases)
                               p[block] = 0.0f;
                           for (int32_t block : enabled)
                               p[block] = 1.0f;
                           if (edit) edit(p);
                       });
        if (HasFatalFailure()) return;
        p_ = Working();
        ASSERT_EQ(Run([&] { BuildForwardModelFromMeasurements(&Tag(), 0); }), 0) << LastError();
        ASSERT_EQ(Run([&] { SeparateColorLists(&tag_, &Tag().forwardModel, p_); }), 0)
            << LastError();
        std::vector<float> levels(kMappedBoundaryLevels + 16);
        const float black = p_[e::kBlackPointL], white = p_[e::kWhitePointL];
        for (int32_t i = 0; i < kMappedBoundaryLevels; ++i)
            levels[size_t(i)] =
                black + float(i) * (white - black) / float(kMappedBoundaryLevels - 1);
        ASSERT_EQ(Run([&] {
                      BuildModelGamutBoundary(&tag_, &Tag().forwardModel, kMappedBoundaryLevels,
                                              levels.data(), &p_[e::kInkMinima], &p_[e::kInkMaxima],
                                              p_[e::kMinTotalInk], p_[e::kMaxTotalInk],
                                              &Tag().reserved, 1, 1);
                  }),
                  0)
            << LastError();
    }
    void SetQuality(uint32_t quality) {
        VarListDataOf(&Tag().parameterList)->info.useCodes[4] = quality;
    }
    // A small Table in each of the four handles, to tell kept handles from replaced ones.
    void FillHandlesWithTables() {
        for (kroobject& handle : Tag().preVariants) {
            ReleaseObject(&handle, context());
            MakeTable(&handle, 2);
        }
        for (int32_t k = 0; k < 4; ++k)
            held_[size_t(k)] = Tag().preVariants[k].data;
    }
    bool Kept(int32_t k) {
        const kroobject& handle = Tag().preVariants[k];
        return handle.typeId == kTableTypeId && handle.data == held_[size_t(k)];
    }
    bool Replaced(int32_t k) {
        kroobject& handle = Tag().preVariants[k];
        return handle.typeId == kCubeTypeId &&
               MappedCubeOf(handle).info.infoCode == kMappedInfoCodes[k];
    }
    void InstallCallbacks() {
        callbacks_.context = context();
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, &HostCallbacks::Poll,
                                        kKroKeyProgressCallback, &HostCallbacks::Report,
                                        kKroKeyCallbackData, &callbacks_),
                  0);
    }
    int32_t Build() {
        return Run([&] { BuildGamutMappedTables(&Tag()); });
    }
    // The grid of a handle's Cube as the builders read it (the caller holds the Cube locked).
    MappedGrid GridOf(int32_t k) {
        MappedGrid grid;
        EXPECT_EQ(Run([&] { grid = MappedGridOfCube(&Tag().preVariants[k], context()); }), 0);
        return grid;
    }
    std::vector<float> NodeValues(int32_t k) {
        ScopedObjectLock lock(&Tag().preVariants[k]);
        const MappedGrid grid = GridOf(k);
        std::vector<float> values;
        for (int64_t n = 0; n < grid.NodeCount(); ++n)
            for (int32_t v = 0; v < kMappedNodeValues; ++v)
                values.push_back(grid.At(v, n));
        return values;
    }
    // The axis values of a handle's Cube (its first three input curve arrays).
    std::vector<float> Axis(int32_t k, int32_t channel) {
        ScopedObjectLock lock(&Tag().preVariants[k]);
        const CubeData& cube = MappedCubeOf(Tag().preVariants[k]);
        const ArrayDescriptor& curves = cube.stages[kCubeInputCurves].arrays;
        const auto* at = static_cast<const float*>(curves.channelPointers[channel]);
        std::vector<float> axis;
        for (int32_t i = 0; i < curves.samples; ++i)
            axis.push_back(at[int64_t{i} * curves.stride]);
        return axis;
    }

    float* p_ = nullptr;
    std::array<void*, 4> held_{};
    HostCallbacks callbacks_;
};

// The layout of every quality (a code outside the five counts as the regular one) and ink count;
// block 800's builder refuses a black and paper without span after the Cube is laid out, so the
// large grids are not filled. Each node then gets its own indices, and the Cube read at the axis
// values answers them: the input curves put axis value i on grid position i.
TEST_F(GamutMappedTablesTest, TheCubeLayoutFollowsQualityAndInkCount) {
    Prepare(kRegularQuality, {800});
    const struct {
        uint32_t quality;
        float inkCount;
        int32_t nodes;
    } cases[] = {{kLowQuality, 4, 5},      {kMediumQuality, 4, 9},     {kRegularQuality, 4, 17},
                 {kHighQuality, 4, 33},    {kExcellentQuality, 4, 65}, {0x1234, 4, 17},
                 {kRegularQuality, 3, 17}, {kRegularQuality, 1, 17}};
    p_[e::kWhitePointL] = p_[e::kBlackPointL];
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.quality << std::dec << " ink " << c.inkCount);
        SetQuality(c.quality);
        p_[e::kInkCount] = c.inkCount;
        ASSERT_EQ(Build(), 1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        ASSERT_TRUE(Replaced(0));
        EXPECT_EQ(Tag().preVariants[1].typeId, 0u);
        kroobject& handle = Tag().preVariants[0];
        ScopedObjectLock lock(&handle);
        const CubeData& cube = MappedCubeOf(handle);
        const int32_t n = c.nodes;
        EXPECT_EQ(cube.stimulusDimension, 3);
        EXPECT_EQ(cube.responseDimension, 5);
        EXPECT_EQ(cube.lengths[kCubeGrid], n * n * n);
        EXPECT_EQ(cube.lengths[kCubeInputCurves], n);
        EXPECT_EQ(cube.stages[kCubeGrid].word, uint32_t{kCubeStageOn});
        EXPECT_EQ(cube.stages[kCubeInputCurves].word, 2307u);
        EXPECT_EQ(cube.stages[kCubeInputCurves].arrays.channels, 6);
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_EQ(cube.stages[kCubeGrid].sides[k], n);
        const float lo[3] = {0, -127.5f, -127.5f}, hi[3] = {100, 127.5f, 127.5f};
        for (int32_t k = 0; k < 3; ++k) {
            EXPECT_EQ(cube.stimulusMinima[k], lo[k]);
            EXPECT_EQ(cube.stimulusMaxima[k], hi[k]);
        }
        const int32_t inks = int32_t(c.inkCount);
        for (int32_t k = 0; k < 5; ++k) {
            EXPECT_EQ(cube.responseMinima[k], 0.0f) << k;
            EXPECT_EQ(cube.responseMaxima[k] == 100.0f, k < inks) << k;
        }
        // The axes: n increasing values from the channel's minimum to its maximum; the ramps.
        std::array<std::vector<float>, 3> axes;
        for (int32_t k = 0; k < 3; ++k) {
            axes[size_t(k)] = Axis(0, k);
            ASSERT_EQ(int32_t(axes[size_t(k)].size()), n);
            EXPECT_EQ(axes[size_t(k)].front(), lo[k]);
            EXPECT_EQ(axes[size_t(k)].back(), hi[k]);
            EXPECT_TRUE(std::is_sorted(axes[size_t(k)].begin(), axes[size_t(k)].end()));
            const std::vector<float> ramp = Axis(0, k + 3);
            for (int32_t i = 0; i < n; ++i)
                EXPECT_NEAR(ramp[size_t(i)], lo[k] + i * (hi[k] - lo[k]) / (n - 1), 1e-4);
        }
        if (n > 17) continue;
        MappedGrid grid = GridOf(0);
        for (int32_t b = 0; b < n; ++b)
            for (int32_t a = 0; a < n; ++a)
                for (int32_t l = 0; l < n; ++l) {
                    const int64_t node = grid.NodeOf(l, a, b);
                    grid.At(0, node) = float(l);
                    grid.At(1, node) = float(a);
                    grid.At(2, node) = float(b);
                }
        const int32_t probes[][3] = {{0, 0, 0},
                                     {n - 1, n - 1, n - 1},
                                     {1, n / 2, n - 2},
                                     {n - 2, 1, n / 3},
                                     {n / 2, n - 1, 0}};
        for (const auto& probe : probes) {
            // At the axis values, and half way to the next one.
            for (const float half : {0.0f, 0.5f}) {
                float lab[3], out[5] = {};
                for (int32_t k = 0; k < 3; ++k) {
                    const int32_t i = std::min(probe[k], n - 2);
                    const std::vector<float>& axis = axes[size_t(k)];
                    lab[k] = half == 0.0f
                                 ? axis[size_t(probe[k])]
                                 : axis[size_t(i)] + 0.5f * (axis[size_t(i + 1)] - axis[size_t(i)]);
                }
                ASSERT_EQ(EvaluateObjectColor(&handle, 0, 3, reinterpret_cast<intptr_t>(lab), 5,
                                              reinterpret_cast<intptr_t>(out)),
                          0);
                for (int32_t k = 0; k < 3; ++k) {
                    const float place =
                        half == 0.0f ? float(probe[k]) : float(std::min(probe[k], n - 2)) + half;
                    EXPECT_NEAR(out[k], place, 2e-3) << probe[0] << probe[1] << probe[2];
                }
            }
        }
    }
}

// Which handles a run replaces and in how many steps its phase goes.
TEST_F(GamutMappedTablesTest, EnabledBlocksReplaceTheirHandlesOneStepEach) {
    const struct {
        std::vector<int32_t> enabled;
        int32_t steps;
        bool replaced[4];
    } cases[] = {
        {{}, 1, {false, false, false, false}},
        {{1000}, 1, {false, false, false, true}},
        {{800, 1000}, 2, {true, true, false, true}},
        {{600, 800, 1000}, 3, {true, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        ReleaseObject(&tag_, context());
        Prepare(kLowQuality, c.enabled);
        FillHandlesWithTables();
        InstallCallbacks();
        callbacks_.outermostSteps.clear();
        ASSERT_EQ(Build(), 0) << LastError();
        EXPECT_EQ(callbacks_.outermostSteps, std::vector<int32_t>{c.steps});
        EXPECT_EQ(context()->progressStack, nullptr);
        for (int32_t k = 0; k < 4; ++k)
            EXPECT_TRUE(c.replaced[k] ? Replaced(k) : Kept(k)) << k;
    }
}

// Block 600's table is what the named builder makes of the laid-out Cube (run again directly, it
// writes the same nodes; the other builder writes others); other builders are refused before a
// handle is touched, and are not read while the block is off.
TEST_F(GamutMappedTablesTest, TheHueTableBuilderChoosesBlock600sBuilder) {
    const std::function<void(ColorTagData*)> builders[2] = {BuildMappedTableMethod2,
                                                            BuildMappedTableHueTables};
    const struct {
        float builder;
        bool enabled;
        int32_t code;
        int32_t direct; // the builder that made the grid
    } cases[] = {
        {0, true, 0, 0},
        {1, true, 0, 1},
        {1.7f, true, 0, 1},
        {2, true, kKroErrorBadArgument, -1},
        {-1, true, kKroErrorBadArgument, -1},
        {std::numeric_limits<float>::quiet_NaN(), true, kKroErrorBadArgument, -1},
        {2, false, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.builder << (c.enabled ? " on" : " off"));
        ReleaseObject(&tag_, context());
        Prepare(kLowQuality, c.enabled ? std::vector<int32_t>{600} : std::vector<int32_t>{1000},
                [&](float* p) { p[760] = c.builder; });
        FillHandlesWithTables();
        ASSERT_EQ(Build(), c.code == 0 ? 0 : 1);
        if (c.code != 0) {
            EXPECT_EQ(LastError(), c.code);
            for (int32_t k = 0; k < 4; ++k)
                EXPECT_TRUE(Kept(k)) << k;
            continue;
        }
        EXPECT_TRUE(c.enabled ? Replaced(2) : Kept(2));
        if (c.direct < 0) continue;
        const std::vector<float> built = NodeValues(2);
        ASSERT_EQ(Run([&] { builders[c.direct](&Tag()); }), 0) << LastError();
        EXPECT_EQ(NodeValues(2), built);
        ASSERT_EQ(Run([&] { builders[1 - c.direct](&Tag()); }), 0) << LastError();
        EXPECT_NE(NodeValues(2), built);
    }
}

// The device-value search the mapped colours are checked against: the model's nearest colour
// (CIE76) by a pattern search over the ink box from the nearest node of a coarse device grid.
class ModelSearch {
  public:
    explicit ModelSearch(
        const std::function<std::array<float, 3>(const std::array<float, 4>&)>& colour)
        : colour_(colour) {
        constexpr int32_t kLevels = 7;
        for (int32_t i = 0; i < kLevels * kLevels * kLevels * kLevels; ++i) {
            std::array<float, 4> inks{};
            for (int32_t c = 0, rest = i; c < 4; ++c, rest /= kLevels)
                inks[size_t(c)] = float(rest % kLevels) / float(kLevels - 1);
            cloud_.push_back({inks, colour_(inks)});
        }
    }
    double Distance(const float* lab) const {
        const auto far = [&](const std::array<float, 3>& to) {
            return std::hypot(to[0] - lab[0], to[1] - lab[1], to[2] - lab[2]);
        };
        std::array<float, 4> best = cloud_[0].first;
        double nearest = far(cloud_[0].second);
        for (const auto& [inks, colour] : cloud_)
            if (const double d = far(colour); d < nearest) {
                nearest = d;
                best = inks;
            }
        for (float step = 1.0f / 12.0f; step > 1e-4f;) {
            bool moved = false;
            for (int32_t c = 0; c < 4; ++c)
                for (const float sign : {-1.0f, 1.0f}) {
                    std::array<float, 4> next = best;
                    next[size_t(c)] = std::clamp(next[size_t(c)] + sign * step, 0.0f, 1.0f);
                    if (const double d = far(colour_(next)); d < nearest) {
                        nearest = d;
                        best = next;
                        moved = true;
                    }
                }
            if (!moved) step /= 2;
        }
        return nearest;
    }

  private:
    std::function<std::array<float, 3>(const std::array<float, 4>&)> colour_;
    std::vector<std::pair<std::array<float, 4>, std::array<float, 3>>> cloud_;
};

// Every node of the three filled grids holds a colour the model prints (the search finds inks
// within a small distance, the boundary's contours being polygons through the model's colours)
// or device values within the ink limits; block 800's second Cube shares the first one's axes.
TEST_F(GamutMappedTablesTest, TheFilledGridsHoldPrintableColours) {
    Prepare(kMediumQuality, {600, 800, 1000});
    ASSERT_EQ(Build(), 0) << LastError();
    const ModelSearch search([&](const std::array<float, 4>& inks) { return ModelLab(inks); });
    constexpr double kMostOutside = 1.5;
    for (const int32_t k : {0, 2, 3}) {
        SCOPED_TRACE(k);
        ScopedObjectLock lock(&Tag().preVariants[k]);
        const MappedGrid grid = GridOf(k);
        ASSERT_EQ(grid.NodeCount(), 9 * 9 * 9);
        double worst = 0;
        int64_t colours = 0, inks = 0;
        // Every other node along each axis keeps the search light.
        for (int32_t b = 0; b < 9; b += 2)
            for (int32_t a = 0; a < 9; a += 2)
                for (int32_t l = 0; l < 9; l += 2) {
                    const int64_t node = grid.NodeOf(l, a, b);
                    float values[5];
                    for (int32_t v = 0; v < 5; ++v)
                        values[v] = grid.At(v, node);
                    if (values[0] >= 255.0f) {
                        ++inks;
                        const float first = values[0] - 255.0f; // percent, as the others
                        EXPECT_GE(first, 0.0f);
                        EXPECT_LE(first, 100.0f);
                        float sum = first;
                        for (int32_t v = 1; v < 4; ++v) {
                            EXPECT_GE(values[v], 0.0f);
                            EXPECT_LE(values[v], 100.0f);
                            sum += values[v];
                        }
                        EXPECT_LE(sum, 400.0f + 1e-3f);
                        continue;
                    }
                    ++colours;
                    worst = std::max(worst, search.Distance(values));
                }
        std::printf("handle %d: %lld colours, %lld device values, farthest colour %.3f off\n", k,
                    static_cast<long long>(colours), static_cast<long long>(inks), worst);
        EXPECT_GT(colours, 0);
        EXPECT_LE(worst, kMostOutside);
    }
    for (int32_t c = 0; c < 6; ++c)
        EXPECT_EQ(Axis(1, c), Axis(0, c)) << c;
    EXPECT_TRUE(Replaced(1));
}

// A builder's raise and a cancel leave with their code, the run's phase closed (the host's outer
// phase is the open one again) and the Cubes made before them in their handles.
TEST_F(GamutMappedTablesTest, ARaiseLeavesUnchangedAndKeepsTheCubesMadeBeforeIt) {
    // The polls of a run of blocks 800 and 600: the first poll after them is block 1000's.
    Prepare(kLowQuality, {600, 800});
    InstallCallbacks();
    ASSERT_EQ(Build(), 0) << LastError();
    const int64_t before1000 = callbacks_.polls - 1;
    const struct {
        const char* name;
        bool refuseLightness;
        int64_t allowedPolls;
        int32_t code;
        bool replaced[4];
    } cases[] = {
        {"block 800 refuses",
         true,
         std::numeric_limits<int64_t>::max(),
         kKroErrorBadArgument,
         {true, false, false, false}},
        {"cancel in block 1000", false, before1000, kKroErrorCancelled, {true, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseObject(&tag_, context());
        Prepare(kLowQuality, {600, 800, 1000});
        if (c.refuseLightness) p_[e::kWhitePointL] = p_[e::kBlackPointL];
        FillHandlesWithTables();
        InstallCallbacks();
        callbacks_.polls = 0;
        callbacks_.allowed = c.allowedPolls;
        ProgressPhase outer{};
        bool completed = true;
        const ProgressPhase* open = nullptr;
        int32_t code = 0;
        ASSERT_EQ(Run([&] {
                      BeginProgress(&outer, 2, context());
                      completed = RunInFrame(context(), [&] { BuildGamutMappedTables(&Tag()); });
                      code = ContextErrorCode(context());
                      open = context()->progressStack;
                      callbacks_.allowed = std::numeric_limits<int64_t>::max();
                      EndProgress(&outer, context());
                  }),
                  0);
        EXPECT_FALSE(completed);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(open, &outer);
        for (int32_t k = 0; k < 4; ++k)
            EXPECT_TRUE(c.replaced[k] ? Replaced(k) : Kept(k)) << k;
    }
}

} // namespace
} // namespace kro
