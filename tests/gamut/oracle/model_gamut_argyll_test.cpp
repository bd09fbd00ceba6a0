// Model gamut volumes against ArgyllCMS on the same data: the fixture's smooth printers written
// to a .ti3, colprof's profile of it measured by iccgamut (relative colorimetric), and our
// 101-level boundary of the models built from the same patches, summed slice by slice.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kro311/cubes/devicemodels/forward_model.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "tests/address_sanitizer.h"
#include "tests/gamut/slices/model_slice_fixture.h"

#if defined(KRO_TEST_UNDER_ASAN)
constexpr bool kInstrumented = true;
#else
constexpr bool kInstrumented = false;
#endif

namespace kro {
namespace {

namespace fs = std::filesystem;

// colprof at low quality with no device or PCS shaper curves.
constexpr const char* kPeerProfile = "-ql -ni -np -no";

bool ArgyllPresent() {
    for (const char* tool : {"colprof", "iccgamut"}) {
        const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0) return false;
    }
    return true;
}

bool RequireArgyll() {
    if (ArgyllPresent()) return true;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true")
        ADD_FAILURE() << "ArgyllCMS (colprof, iccgamut) is missing";
    return false;
}

// The volume iccgamut reports for the profile; negative when it fails.
double IccgamutVolume(const std::string& icc, const std::string& options) {
    const std::string report = icc + ".volume";
    const std::string command =
        "iccgamut -v -ir " + options + " '" + icc + "' > '" + report + "' 2>&1";
    if (std::system(command.c_str()) != 0) return -1.0;
    std::ifstream in(report);
    std::string line;
    const std::string key = "Total volume of gamut is ";
    while (std::getline(in, line))
        if (const size_t at = line.find(key); at != std::string::npos)
            return std::stod(line.substr(at + key.size()));
    return -1.0;
}

// Sum over the slices of their outlines' areas times the level spacing (1 L* unit).
double BoundaryVolume(kroobject* boundary) {
    double volume = 0.0;
    for (int32_t c = 0; c < GamutBoundaryOf(boundary)->contourCount; ++c)
        volume += test::RingArea(test::ContourRing(boundary, c));
    return volume;
}

class ModelGamutArgyllTest : public test::ModelSliceTest {
  protected:
    void SetUp() override {
        ModelSliceTest::SetUp();
        folder_ = (fs::temp_directory_path() / "kro-gamut-argyll-XXXXXX").string();
        ASSERT_NE(mkdtemp(folder_.data()), nullptr);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        ModelSliceTest::TearDown();
    }
    // colprof's profile of the patches (base.icc), measured by iccgamut.
    double PeerVolume(const std::vector<std::vector<float>>& patches,
                      const std::vector<std::array<double, 3>>& xyz, const std::string& profile,
                      const std::string& gamut) {
        const std::string base = folder_ + "/printer";
        test::WriteTi3(base + ".ti3", patches, xyz);
        const std::string command = "colprof -v0 " + profile + " '" + base + "' >/dev/null 2>&1";
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) return -1.0;
        std::printf(
            "colprof %s: %.1f s\n", profile.c_str(),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        return IccgamutVolume(base + ".icc", gamut);
    }
    // Our boundary of the model at L* 0, 1, ..., 100.
    double OurVolume(kroobject* model, float upperTotal) {
        test::Handle boundary(kro_.get());
        std::vector<float> levels(101 + kCornerLevels);
        for (int32_t i = 0; i <= 100; ++i)
            levels[size_t(i)] = float(i);
        const float lower[4] = {0, 0, 0, 0}, upper[4] = {1, 1, 1, 1};
        const int32_t code = CodeOf([&] {
            BuildModelGamutBoundary(library_, model, 101, levels.data(), lower, upper, 0.0f,
                                    upperTotal, &boundary.object, 0, 0);
        });
        EXPECT_EQ(code, 0) << LastError();
        return code == 0 ? BoundaryVolume(&boundary.object) : -1.0;
    }
    std::string folder_;
};

// The CMY printer's 9^3 samples, both kinds. colprof's fast quality without shaper curves
// (kPeerProfile) keeps its run near 4 s instead of a minute at medium quality; the volume of
// its profile is that of the medium one within 0.2 % here.
TEST_F(ModelGamutArgyllTest, CmyPrinterVolumeOfBothKinds) {
    if (!RequireArgyll()) GTEST_SKIP() << "ArgyllCMS is not installed";
    const test::DeviceColor device = test::AnalyticPrinter(3);
    const std::vector<std::vector<float>> axes(3, test::EvenLevels(9));
    const auto patches = test::GridPatches(axes);
    const auto xyz = test::MeasurePatches(patches, device);
    const double peer = PeerVolume(patches, xyz, kPeerProfile, "");
    ASSERT_GT(peer, 0.0);
    std::vector<uint32_t> counts(3, 9u);
    std::vector<float> levels;
    for (const auto& axis : axes)
        levels.insert(levels.end(), axis.begin(), axis.end());
    for (uint32_t kind : {kDeviceModelNeugebauer, kDeviceModelLinear}) {
        test::Handle table(kro_.get()), model(kro_.get());
        MakeMeasurements(&table.object, kCMY, patches, xyz);
        const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
        ASSERT_EQ(CodeOf([&] {
                      BuildForwardCube(
                          library_, &model.object, {}, &table.object, int32_t(kind),
                          kTargetExplicitGrid, 3, counts.data(), levels.data(),
                          ForwardCubeSettings{
                              minima, maxima, kBuildCubes, kBuildCubes, kKeepAxes, 0.0f, {}});
                  }),
                  0)
            << LastError();
        const double ours = OurVolume(&model.object, 3.0f);
        std::printf("cmy kind %u: ours %.0f, iccgamut %.0f\n", kind, ours, peer);
        EXPECT_NEAR(ours, peer, 0.05 * peer) << kind;
    }
}

// The CMYK printer on the IT8.7/3 chart, linear kind, at a total ink limit of 300 %.
TEST_F(ModelGamutArgyllTest, CmykChartLinearAt300) {
    // colprof's ink-limited profile takes some 9 s whatever the build; the instrumented build
    // runs the same slicers in the affine four-channel cases at 250 %.
    if (kInstrumented) GTEST_SKIP() << "the ink-limited peer profile runs in the plain build";
    if (!RequireArgyll()) GTEST_SKIP() << "ArgyllCMS is not installed";
    const auto chart = test::It873Chart();
    const auto xyz = test::MeasurePatches(chart, test::AnalyticPrinter(4));
    // The black limit is stated as none, so that only the total bounds black on both sides.
    const double peer =
        PeerVolume(chart, xyz, std::string(kPeerProfile) + " -l300", "-l 300 -L 100");
    ASSERT_GT(peer, 0.0);
    test::Handle table(kro_.get()), model(kro_.get());
    MakeMeasurements(&table.object, kCMYK, chart, xyz);
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
    ASSERT_EQ(
        CodeOf([&] {
            BuildForwardCubeIt873(
                library_, &model.object, {}, &table.object, int32_t(kDeviceModelLinear),
                ForwardCubeSettings{minima, maxima, kBuildCubes, kBuildCubes, kKeepAxes, 0.0f, {}});
        }),
        0)
        << LastError();
    const double ours = OurVolume(&model.object, 3.0f);
    std::printf("cmyk linear 300%%: ours %.0f, iccgamut %.0f\n", ours, peer);
    EXPECT_NEAR(ours, peer, 0.05 * peer);
}

} // namespace
} // namespace kro
