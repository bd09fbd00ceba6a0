// Forward models against ArgyllCMS on the same data: charts "measured" with fakeread through a
// reference profile, our models and colprof's profile built from the same .ti3, both compared
// with the reference profile's colours (xicclu) in the white frame the measured Cube uses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kro311/cubes/devicemodels/forward_model.h"
#include "tests/cubes/devicemodels/forward_model_fixture.h"

namespace kro {
namespace {

namespace fs = std::filesystem;
using test::ForwardModelTest;

constexpr const char* kSrgbProfile = "/usr/share/color/argyll/ref/sRGB.icm";
constexpr const char* kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
constexpr int32_t kSamples = 2000;

bool ToolsPresent() {
    for (const char* tool : {"fakeread", "colprof", "xicclu"}) {
        const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0) return false;
    }
    return fs::exists(kSrgbProfile) && fs::exists(kCmykProfile);
}

bool RequireTools() {
    if (ToolsPresent()) return true;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true")
        ADD_FAILURE() << "ArgyllCMS (fakeread, colprof, xicclu) or its profiles are missing";
    return false;
}

struct Ti3 {
    std::vector<std::vector<float>> device; // fractions
    std::vector<std::array<double, 3>> xyz; // 0..1
};

void WriteTi1(const std::string& path, const std::vector<std::vector<float>>& patches) {
    const bool cmyk = patches[0].size() == 4;
    std::ofstream out(path);
    out << "CTI1\n\nDESCRIPTOR \"chart\"\nORIGINATOR \"kro311 tests\"\nCOLOR_REP \""
        << (cmyk ? "CMYK" : "RGB") << "\"\n\nNUMBER_OF_FIELDS " << patches[0].size() + 1
        << "\nBEGIN_DATA_FORMAT\nSAMPLE_ID "
        << (cmyk ? "CMYK_C CMYK_M CMYK_Y CMYK_K" : "RGB_R RGB_G RGB_B")
        << "\nEND_DATA_FORMAT\n\nNUMBER_OF_SETS " << patches.size() << "\nBEGIN_DATA\n";
    for (size_t i = 0; i < patches.size(); ++i) {
        out << i + 1;
        for (float v : patches[i])
            out << ' ' << 100.0 * double(v);
        out << '\n';
    }
    out << "END_DATA\n";
}

// The data lines of a .ti3 whose fields are the sample id, the device values and X, Y, Z.
Ti3 ReadTi3(const std::string& path, size_t channels) {
    std::ifstream in(path);
    std::string line;
    Ti3 ti3;
    bool data = false;
    while (std::getline(in, line)) {
        if (line.rfind("BEGIN_DATA", 0) == 0 && line.rfind("BEGIN_DATA_FORMAT", 0) != 0) {
            data = true;
            continue;
        }
        if (line.rfind("END_DATA", 0) == 0 && line.rfind("END_DATA_FORMAT", 0) != 0) break;
        if (!data) continue;
        std::istringstream fields(line);
        double id = 0;
        fields >> id;
        std::vector<float> device(channels);
        for (float& v : device) {
            double percent = 0;
            fields >> percent;
            v = float(percent / 100.0);
        }
        std::array<double, 3> xyz{};
        for (double& v : xyz) {
            fields >> v;
            v /= 100.0;
        }
        ti3.device.push_back(device);
        ti3.xyz.push_back(xyz);
    }
    return ti3;
}

// The forward colours of a profile (absolute XYZ) at the device values.
std::vector<std::array<double, 3>> ProfileXyz(const std::string& folder, const std::string& icc,
                                              const std::vector<std::vector<double>>& device) {
    const std::string in = folder + "/points.txt", out = folder + "/colours.txt";
    {
        std::ofstream points(in);
        for (const auto& p : device) {
            for (double v : p)
                points << v << ' ';
            points << '\n';
        }
    }
    const std::string command =
        "xicclu -v0 -s1 -ff -ia -px '" + icc + "' < '" + in + "' > '" + out + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::array<double, 3>> xyz;
    std::ifstream colours(out);
    std::array<double, 3> c{};
    while (colours >> c[0] >> c[1] >> c[2])
        xyz.push_back(c);
    return xyz;
}

// CIELAB in the measured Cube's frame: the white patch's chromaticity at luminance 1.
std::array<double, 3> InWhiteFrame(const std::array<double, 3>& xyz,
                                   const std::array<double, 3>& white) {
    const double scaled[3] = {xyz[0] * test::kD50[0] / (white[0] / white[1]), xyz[1],
                              xyz[2] * test::kD50[2] / (white[2] / white[1])};
    std::array<double, 3> lab{};
    test::XyzToLab(scaled, lab.data());
    return lab;
}

double DeltaE(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

struct Spread {
    double median, p95;
};
Spread SpreadOf(std::vector<double> errors) {
    std::sort(errors.begin(), errors.end());
    return {errors[errors.size() / 2], errors[errors.size() * 95 / 100]};
}

struct ChartCase {
    const char* name;
    int32_t channels;
    int32_t levels; // RGB: per axis, evenly spaced; CMYK: the IT8.7/3 chart
    bool colprof;   // also build colprof's profile: some 8 s a chart, so the printer chart only
    double ourP95;  // the bound on our 95th percentile, 0 for none
};

class ForwardModelArgyllTest : public ForwardModelTest,
                               public ::testing::WithParamInterface<ChartCase> {
  protected:
    void SetUp() override {
        ForwardModelTest::SetUp();
        folder_ = (fs::temp_directory_path() / "kro-forward-argyll-XXXXXX").string();
        ASSERT_NE(mkdtemp(folder_.data()), nullptr);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        ForwardModelTest::TearDown();
    }
    std::string folder_;
};

TEST_P(ForwardModelArgyllTest, NoWorseThanColprof) {
    if (!RequireTools()) GTEST_SKIP() << "ArgyllCMS is not installed";
    const ChartCase& c = GetParam();
    const bool cmyk = c.channels == 4;
    std::vector<std::vector<float>> axes;
    for (int32_t a = 0; a < c.channels; ++a)
        axes.push_back(cmyk ? test::It873AxisLevels(a) : test::EvenLevels(c.levels));
    const std::vector<std::vector<float>> chart =
        cmyk ? test::It873Chart() : test::GridPatches(axes);
    const std::string base = folder_ + "/chart";
    WriteTi1(base + ".ti1", chart);
    const std::string reference = cmyk ? kCmykProfile : kSrgbProfile;
    ASSERT_EQ(std::system(("fakeread '" + reference + "' '" + base + "' >/dev/null").c_str()), 0);
    const Ti3 ti3 = ReadTi3(base + ".ti3", size_t(c.channels));
    ASSERT_EQ(ti3.device.size(), chart.size());
    // The white frame: the paper white (CMYK), full light (RGB).
    const size_t white = cmyk ? size_t(kIt873WhitePatch) : chart.size() - 1;

    std::vector<uint32_t> counts;
    std::vector<float> levels;
    for (const auto& axis : axes) {
        counts.push_back(uint32_t(axis.size()));
        levels.insert(levels.end(), axis.begin(), axis.end());
    }
    // No demotion: on these smooth devices it merges boxes over many cells and costs accuracy.
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
    test::Handle models[2] = {test::Handle(kro_.get()), test::Handle(kro_.get())};
    for (uint32_t kind : {0u, 1u}) {
        test::Handle table(kro_.get());
        MakeMeasurements(&table.object, cmyk ? kCMYK : kRGB, ti3.device, ti3.xyz);
        ASSERT_EQ(CodeOf([&] {
                      BuildForwardCube(library_, &models[kind].object, {}, &table.object,
                                       int32_t(kind), cmyk ? kTargetIt873 : kTargetExplicitGrid,
                                       c.channels, counts.data(), levels.data(), minima, maxima,
                                       kSkipCubes, kSkipCubes, cmyk ? kLineariseAxes : kKeepAxes,
                                       0.0f, 0, 0, 0, 0, 0, 0, 0);
                  }),
                  0)
            << LastError();
    }

    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::vector<double>> points(kSamples, std::vector<double>(size_t(c.channels)));
    for (auto& p : points)
        for (double& v : p)
            v = unit(random);
    const auto truth = ProfileXyz(folder_, reference, points);
    ASSERT_EQ(truth.size(), points.size());
    std::vector<double> ours[2];
    for (size_t i = 0; i < points.size(); ++i) {
        const auto expected = InWhiteFrame(truth[i], ti3.xyz[white]);
        float device[4] = {}, lab[3] = {};
        for (int32_t a = 0; a < c.channels; ++a)
            device[a] = float(points[i][size_t(a)]);
        for (int32_t kind = 0; kind < 2; ++kind) {
            EvaluateDeviceModel(&models[kind].object, device, lab);
            ours[kind].push_back(DeltaE({lab[0], lab[1], lab[2]}, expected));
        }
    }
    const Spread neugebauer = SpreadOf(ours[0]), linear = SpreadOf(ours[1]);
    std::printf("%s: Neugebauer median %.3f p95 %.3f, linear median %.3f p95 %.3f\n", c.name,
                neugebauer.median, neugebauer.p95, linear.median, linear.p95);
    if (c.ourP95 > 0) {
        EXPECT_LT(neugebauer.p95, c.ourP95);
    }
    if (!c.colprof) return;
    ASSERT_EQ(std::system(("colprof -ql -v0 '" + base + "' >/dev/null 2>&1").c_str()), 0);
    const auto theirs = ProfileXyz(folder_, base + ".icc", points);
    ASSERT_EQ(theirs.size(), points.size());
    std::vector<double> colprof;
    for (size_t i = 0; i < points.size(); ++i)
        colprof.push_back(DeltaE(InWhiteFrame(theirs[i], ti3.xyz[white]),
                                 InWhiteFrame(truth[i], ti3.xyz[white])));
    const Spread peer = SpreadOf(colprof);
    std::printf("%s: colprof median %.3f p95 %.3f\n", c.name, peer.median, peer.p95);
    EXPECT_LE(neugebauer.median, peer.median);
}

INSTANTIATE_TEST_SUITE_P(Charts, ForwardModelArgyllTest,
                         ::testing::Values(ChartCase{"Rgb9", 3, 9, false, 1.5},
                                           ChartCase{"Rgb17", 3, 17, false, 1.0},
                                           ChartCase{"CmykIt873", 4, 6, true, 1.2}),
                         [](const ::testing::TestParamInfo<ChartCase>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace kro
