// Printer profiles from charts whose patches do not lie on the chart grid's levels, as a user
// makes them (a layout of the chart's own patches, CreateColorTag with the printer class,
// SaveObjectAs mode 3), beside `colprof -qm` trained on the same patches and judged through
// Little CMS on held-out patches (tests/profilegen/oracle/printer_judge.h): random charts
// "measured" on a fixed smooth press and through an installed CMYK profile's A2B, and halves of
// the installed characterisation sets. A chart too thin for the model is refused, naming why.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/refusal.h"
#include "tests/address_sanitizer.h"
#include "tests/core/ci_run.h"
#include "tests/cubes/devicemodels/argyll_charts.h"
#include "tests/profilegen/oracle/printer_judge.h"
#include "tests/profilegen/oracle/printer_sets.h"
#include "tests/profilegen/profilegen_fixture.h"

// A namespace of its own: the oracle tests build as one unity batch.
namespace kro::scattered_charts {
namespace {

namespace judge = test::judge;
namespace sets = test::printer_sets;
namespace fogra = test::fogra;
namespace tl = target_layouts;

// What a profile from a chart must show beside colprof's from the same patches (dE00).
constexpr double kHeldOutMeanSlack = 0.1;
constexpr double kHeldOutMaxSlack = 1.0;
constexpr size_t kHeldOutPatches = 600; // random inks a scattered chart's printer is judged at
constexpr uint32_t kSeed = 115;

#if defined(KRO_TEST_UNDER_ASAN)
constexpr bool kInstrumented = true;
#else
constexpr bool kInstrumented = false;
#endif

using Press = std::function<std::array<double, 3>(const std::array<double, 4>&)>;

// A smooth press: each ink a Murray-Davies factor of its own densities per X, Y, Z with a
// parabolic dot gain, the factors multiplied, and a little surface flare; XYZ 0..100 from inks
// in percent (L* 5.5 to 95.8, every a* and b* within the tables' range).
std::array<double, 3> SmoothPress(const std::array<double, 4>& inks) {
    static constexpr double kPaper[3] = {86.0, 89.5, 74.0};
    static constexpr double kDensity[4][3] = {
        {1.00, 0.52, 0.22}, {0.42, 0.92, 0.50}, {0.06, 0.14, 0.95}, {1.45, 1.50, 1.42}};
    static constexpr double kGain[4] = {0.16, 0.18, 0.12, 0.20};
    static constexpr double kFlare = 0.006;
    std::array<double, 3> xyz{};
    for (size_t c = 0; c < 3; ++c) {
        double reflect = 1.0;
        for (size_t i = 0; i < 4; ++i) {
            const double x = inks[i] / 100.0;
            const double area = x + 2.0 * kGain[i] * x * (1.0 - x);
            reflect *= 1.0 - area * (1.0 - std::pow(10.0, -kDensity[i][c]));
        }
        xyz[c] = kPaper[c] * (kFlare + (1.0 - kFlare) * reflect);
    }
    return xyz;
}

// An installed CMYK profile's A2B, absolute colorimetric, as the press.
class ProfilePress {
  public:
    ProfilePress()
        : cmyk_(cmsOpenProfileFromFile(test::kCmykProfile, "r")), xyz_(cmsCreateXYZProfile()) {
        if (cmyk_ != nullptr)
            transform_ = cmsCreateTransform(cmyk_, TYPE_CMYK_DBL, xyz_, TYPE_XYZ_DBL,
                                            INTENT_ABSOLUTE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    }
    ~ProfilePress() {
        if (transform_ != nullptr) cmsDeleteTransform(transform_);
        cmsCloseProfile(xyz_);
        if (cmyk_ != nullptr) cmsCloseProfile(cmyk_);
    }
    ProfilePress(const ProfilePress&) = delete;
    ProfilePress& operator=(const ProfilePress&) = delete;
    bool Made() const { return transform_ != nullptr; }
    std::array<double, 3> operator()(const std::array<double, 4>& inks) const {
        cmsCIEXYZ xyz{};
        cmsDoTransform(transform_, inks.data(), &xyz, 1);
        return {100.0 * xyz.X, 100.0 * xyz.Y, 100.0 * xyz.Z};
    }

  private:
    cmsHPROFILE cmyk_ = nullptr;
    cmsHPROFILE xyz_ = nullptr;
    cmsHTRANSFORM transform_ = nullptr;
};

tl::MeasuredRow Measured(const std::array<double, 4>& inks, const Press& press) {
    tl::MeasuredRow row{};
    const std::array<double, 3> xyz = press(inks);
    std::array<double, 3> unit{}, lab{};
    for (size_t c = 0; c < 3; ++c) {
        row.cmyk[c] = float(inks[c]);
        unit[c] = xyz[c] / 100.0;
        row.xyz[c] = float(xyz[c]);
    }
    row.cmyk[3] = float(inks[3]);
    test::XyzToLab(unit.data(), lab.data());
    for (size_t c = 0; c < 3; ++c)
        row.lab[c] = float(lab[c]);
    return row;
}

// Random inks (percent, to a tenth), `count` of them; `keep` says which may be drawn.
std::vector<std::array<double, 4>>
RandomInks(size_t count, std::mt19937& random,
           const std::function<bool(const std::array<double, 4>&)>& keep = {}) {
    std::uniform_int_distribution<int32_t> tenth(0, 1000);
    std::vector<std::array<double, 4>> inks;
    while (inks.size() < count) {
        std::array<double, 4> v{};
        for (double& x : v)
            x = tenth(random) / 10.0;
        if (!keep || keep(v)) inks.push_back(v);
    }
    return inks;
}

std::vector<std::array<double, 4>> CubeCorners() {
    std::vector<std::array<double, 4>> corners;
    for (int32_t corner = 0; corner < 16; ++corner) {
        std::array<double, 4> v{};
        for (size_t c = 0; c < 4; ++c)
            v[c] = (corner >> c & 1) != 0 ? 100.0 : 0.0;
        corners.push_back(v);
    }
    return corners;
}

// A chart's training rows and the held-out patches (media-relative, by the chart's paper).
struct Chart {
    std::string name;
    std::vector<tl::MeasuredRow> training;
    std::vector<tl::MeasuredRow> heldOutRows;
};

std::vector<fogra::Patch> RelativePatches(const std::vector<tl::MeasuredRow>& rows,
                                          const std::array<float, 3>& paper) {
    std::vector<fogra::Patch> patches;
    for (const tl::MeasuredRow& r : rows) {
        fogra::Patch p{};
        for (size_t c = 0; c < 4; ++c)
            p.device[c] = r.cmyk[c] / 100.0f;
        for (size_t c = 0; c < 3; ++c)
            p.xyz[c] = double(r.xyz[c]) / double(paper[c]) * test::kD50[c];
        test::XyzToLab(p.xyz.data(), p.relative.data());
        patches.push_back(p);
    }
    return patches;
}

Chart ScatteredChart(const std::string& name, size_t patches, const Press& press) {
    std::mt19937 random(kSeed + uint32_t(patches));
    Chart chart{name, {}, {}};
    std::vector<std::array<double, 4>> inks = CubeCorners();
    for (const auto& v : RandomInks(patches - inks.size(), random))
        inks.push_back(v);
    for (const auto& v : inks)
        chart.training.push_back(Measured(v, press));
    for (const auto& v : RandomInks(kHeldOutPatches, random))
        chart.heldOutRows.push_back(Measured(v, press));
    return chart;
}

bool IsCorner(const tl::MeasuredRow& r) {
    return std::all_of(r.cmyk.begin(), r.cmyk.end(), [](float v) { return v == 0 || v == 100; });
}
bool OnChartLevels(const tl::MeasuredRow& r) {
    const auto on = [](float v, std::initializer_list<float> levels) {
        return std::any_of(levels.begin(), levels.end(),
                           [v](float l) { return std::fabs(v - l) < 0.01f; });
    };
    return on(r.cmyk[0], {0, 10, 20, 40, 70, 100}) && on(r.cmyk[1], {0, 10, 20, 40, 70, 100}) &&
           on(r.cmyk[2], {0, 10, 20, 40, 70, 100}) && on(r.cmyk[3], {0, 20, 40, 60, 80, 100});
}

// Halves of an installed set: a random half (corners kept) trains and the rest is held out, or
// the patches on the chart's levels train and a random half of the others is held out.
enum class Half : uint8_t { Random, OnLevels };

Chart SetHalf(const std::string& ti3, Half half) {
    const std::vector<tl::MeasuredRow> rows =
        tl::MergeRepeatedPatches(tl::ReadMeasurementFile(ti3));
    std::mt19937 random(kSeed);
    Chart chart{std::filesystem::path(ti3).stem().string() +
                    (half == Half::Random ? "_random_half" : "_on_levels"),
                {},
                {}};
    for (const tl::MeasuredRow& r : rows) {
        const bool coin = (random() & 1) != 0;
        if (half == Half::Random ? IsCorner(r) || coin : OnChartLevels(r))
            chart.training.push_back(r);
        else if (half == Half::Random || coin)
            chart.heldOutRows.push_back(r);
    }
    return chart;
}

class ScatteredChartOracleTest : public test::ProfileGenTest {
  protected:
    void SetUp() override {
        test::ProfileGenTest::SetUp();
        std::string missing;
        if (!test::written::HaveTool("colprof")) missing = "colprof";
        if (!std::filesystem::exists(test::kCmykProfile)) missing = test::kCmykProfile;
        if (!missing.empty()) {
            if (test::InCi()) FAIL() << missing << " is not installed";
            GTEST_SKIP() << missing << " is not installed";
        }
        std::filesystem::create_directories(SetupPath(""));
        std::filesystem::create_directories(root_.Path() + "crefs");
    }

    // Ours from the chart through its own layout; the .it8 is written into crefs/.
    sets::Built BuildOursFrom(const Chart& chart) {
        sets::Built b;
        if (tl::WriteCmykLayoutOfPatches(library_, chart.training) != 0 ||
            tl::WriteIt873MeasurementFile(library_, chart.training,
                                          root_.Path() + "crefs/" + chart.name + ".it8") != 0) {
            b.error = "chart not written";
            return b;
        }
        return sets::BuildOurs(kro_.get(), chart.name + ".it8", sets::Variant{"defaults", nullptr},
                               root_.Path() + chart.name + "_ours.icc");
    }

    // Both profiles judged on the held-out patches.
    // `maxToo` false: only the mean is held (the halves of installed sets).
    void ExpectBesideColprof(const Chart& chart, bool maxToo = true) {
        const auto paper = std::find_if(chart.training.begin(), chart.training.end(),
                                        [](const tl::MeasuredRow& r) {
                                            return r.cmyk == std::array<float, 4>{0, 0, 0, 0};
                                        });
        ASSERT_NE(paper, chart.training.end());
        const sets::Built ours = BuildOursFrom(chart);
        ASSERT_TRUE(ours.ok) << chart.name << ": " << ours.error << " " << LastCauseText();
        const std::string base = root_.Path() + chart.name + "_colprof";
        fogra::WriteTi3(base + ".ti3", chart.training);
        const sets::Built theirs = sets::BuildColprof(base, ours.inkLimit);
        ASSERT_TRUE(theirs.ok) << theirs.error;
        const judge::Printer ourPrinter(ours.icc), theirPrinter(theirs.icc);
        ASSERT_TRUE(ourPrinter.Made() && theirPrinter.Made());
        const std::vector<fogra::Patch> held = RelativePatches(chart.heldOutRows, paper->xyz);
        const judge::Spread a = judge::HeldOut(ourPrinter, held);
        const judge::Spread b = judge::HeldOut(theirPrinter, held);
        std::printf("%s: %zu patches, %zu held out, dE00 ours mean %.2f max %.2f, colprof -qm "
                    "%.2f %.2f; build %.2f s\n",
                    chart.name.c_str(), chart.training.size(), held.size(), a.mean, a.max, b.mean,
                    b.max, ours.seconds);
        EXPECT_LE(a.mean, b.mean + kHeldOutMeanSlack) << chart.name;
        if (maxToo) {
            EXPECT_LE(a.max, b.max + kHeldOutMaxSlack) << chart.name;
        }
    }

    std::string LastCauseText() const { return RefusalName(LastRefusal(library_->context)); }
};

// Random charts with their 16 corners, of the IT8.7/3's size and the ECI 2002's, on a press
// made of smooth functions and on a real CMYK profile's A2B.
TEST_F(ScatteredChartOracleTest, RandomChartsBesideColprof) {
    if (kInstrumented) GTEST_SKIP() << "the figures are the optimised build's";
    const ProfilePress profile;
    ASSERT_TRUE(profile.Made());
    const Press fromProfile = [&](const std::array<double, 4>& v) { return profile(v); };
    for (size_t patches : {size_t{928}, size_t{1485}}) {
        ExpectBesideColprof(
            ScatteredChart("smooth_" + std::to_string(patches), patches, SmoothPress));
        ExpectBesideColprof(
            ScatteredChart("profile_" + std::to_string(patches), patches, fromProfile));
    }
}

// Halves of installed sets: accuracy does not hang on which patches a user happens to have.
// Every installed set with KRO_ALL_PRINTER_SETS=1; two by default.
TEST_F(ScatteredChartOracleTest, InstalledSetHalvesBesideColprof) {
    if (kInstrumented) GTEST_SKIP() << "the figures are the optimised build's";
    const char* all = std::getenv("KRO_ALL_PRINTER_SETS");
    const std::vector<std::string> names = all != nullptr && std::string(all) == "1"
                                               ? std::vector<std::string>{}
                                               : std::vector<std::string>{"FOGRA39L", "TR006"};
    const std::vector<std::string> files = sets::InstalledSets(names);
    ASSERT_FALSE(files.empty());
    for (const std::string& ti3 : files) {
        if (!std::filesystem::exists(ti3)) {
            if (test::InCi()) FAIL() << ti3 << " is not installed";
            continue;
        }
        for (Half half : {Half::Random, Half::OnLevels})
            ExpectBesideColprof(SetHalf(ti3, half), false);
    }
}

// A chart the fit cannot carry is refused with what it lacks (the thinner refusals, which a
// chart holding its 16 corners never meets, are the fit's own tests'); one whose other patches
// all lie within 300 % builds.
TEST_F(ScatteredChartOracleTest, ThinChartsAreRefusedWithTheirCause) {
    std::mt19937 random(kSeed);
    const auto chartOf = [&](const std::string& name, size_t patches,
                             const std::function<bool(const std::array<double, 4>&)>& keep) {
        Chart chart{name, {}, {}};
        for (const auto& v : CubeCorners())
            chart.training.push_back(Measured(v, SmoothPress));
        for (const auto& v : RandomInks(patches, random, keep))
            chart.training.push_back(Measured(v, SmoothPress));
        return chart;
    };
    const auto noMiddleCyan = [](const std::array<double, 4>& v) { return v[0] < 35 || v[0] > 75; };
    const auto underLimit = [](const std::array<double, 4>& v) {
        return v[0] + v[1] + v[2] + v[3] <= 300;
    };
    struct Case {
        Chart chart;
        Refusal cause; // kUnnamed: builds
    };
    const Case cases[] = {
        {chartOf("no_middle_cyan", 600, noMiddleCyan), Refusal::kNodeFitAxisGap},
        {chartOf("under_300_percent_but_its_corners", 600, underLimit), Refusal::kUnnamed},
    };
    for (const Case& c : cases) {
        const sets::Built built = BuildOursFrom(c.chart);
        if (c.cause == Refusal::kUnnamed) {
            EXPECT_TRUE(built.ok) << c.chart.name << ": " << built.error << " " << LastCauseText();
            continue;
        }
        EXPECT_FALSE(built.ok) << c.chart.name;
        EXPECT_EQ(built.error, "error " + std::to_string(kKroErrorTooFewPatches)) << c.chart.name;
        EXPECT_EQ(LastRefusal(library_->context), c.cause)
            << c.chart.name << ": " << LastCauseText();
    }
}

} // namespace
} // namespace kro::scattered_charts
