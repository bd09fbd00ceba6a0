// What a tag saved as an ICC profile (SaveObjectAs mode 3) says when Little CMS reads it: its
// description, by device class and as a host sets it; and the colours of a tag saved, changed
// by a set and saved again, against Little CMS's own profile of the new values.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/profilegen/color_tag_setup.h"
#include "kro311/profilegen/devices/monitor_description.h"
#include "kro311/profilegen/devices/scanner_profile.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/core/ci_run.h"
#include "tests/profilegen/devices/scanner_profile_fixture.h"
#include "tests/profilegen/oracle/fogra_split.h"
#include "tests/profilegen/profilegen_fixture.h"
#include "tests/profiles/oracle/written_profile_support.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace kro {
namespace {

namespace tl = target_layouts;
namespace sc = test::scanner;
using test::written::Stats;

// D50's chromaticity: a white the tag and Little CMS take to the connection space alike.
constexpr double kD50Chromaticity[2] = {0.3457, 0.3585};
// Levels asked of ForEachRgbOfGrid in Compare; raising it samples more colours through both
// transforms and makes the test slower.
constexpr int32_t kRgbGridLevels = 9;

// The same values feed both sides of a comparison: MakeMonitor turns them into tag attributes and
// LittleCmsMonitor into Little CMS structures. The primaries are x, y pairs in the order red,
// green, blue, so primary i sits at 2 * i and 2 * i + 1.
struct MonitorValues {
    double primaries[6];
    double gammas[3];
    double white[2]; // chromaticity x, y
};

// sRGB's primaries and gamma 2.2 on D50's white.
constexpr MonitorValues kStart{
    {0.64, 0.33, 0.30, 0.60, 0.15, 0.06}, {2.2, 2.2, 2.2}, {0.3457, 0.3585}};

// The Make methods fill the one tag_ and return 0 on success, and Save writes whatever it then
// holds. A test that makes several tags has to release the previous one first, because TearDown
// frees only the last.
class SavedProfileTest : public test::ProfileGenTest {
  protected:
    void TearDown() override {
        // The tag goes before the base fixture is torn down, since releasing it still needs
        // context().
        ReleaseObject(&tag_, context());
        test::ProfileGenTest::TearDown();
    }
    int32_t Create(const AttributeArguments& keys) { return CreateByClass(&tag_, keys); }
    int32_t MakeMonitor(const MonitorValues& v) {
        AttributeArguments keys;
        // The numbers follow their key word directly with no count, so six must follow the
        // primaries, three the gamma and two the white, in this order.
        keys.Word(kDeviceClassKey).Word(device_class::kMonitor).Word(kMonitorPrimariesKey);
        for (double p : v.primaries)
            keys.Double(p);
        keys.Word(kTagGammaKey).Double(v.gammas[0]).Double(v.gammas[1]).Double(v.gammas[2]);
        keys.Word(kMonitorWhiteKey).Double(v.white[0]).Double(v.white[1]);
        return Create(keys);
    }
    int32_t MakeScanner() {
        WriteSetupFile();
        // One set of colours makes both the reference file and the scan, so the two agree patch by
        // patch. The reference is written under crefs/ and later named without its directory,
        // while the scan is passed with its full path.
        const std::vector<sc::Rgb> colors = sc::ChartColors();
        sc::WriteReference(root_.Path() + "crefs/chart.it8", colors, false);
        const std::string scan = root_.Path() + "chart.raw";
        sc::WriteRawScan(scan, colors);
        AttributeArguments keys;
        keys.Word(kDeviceClassKey).Word(device_class::kScanner);
        keys.Word(kInputReferenceFileKey).Text("chart.it8");
        keys.Word(kInputScanFileKey).Text(scan.c_str());
        // The size in pixels is patches times pixels per patch, from the same constants as the
        // patch counts given below; change them together.
        keys.Word(kInputScanSizeKey)
            .Int(sc::kColumns * sc::kPatchPixels)
            .Int(sc::kRows * sc::kPatchPixels);
        keys.Word(kInputPatchCountsKey).Int(sc::kColumns).Int(sc::kRows);
        return Create(keys);
    }
    // A printer measured on the IT8.7/3 chart, its tables left to a later set-up.
    int32_t MakePrinter() {
        // A non-zero result goes back unchanged, because Made reads a negative one as measurements
        // that are not installed. A failed creation further down returns 1 instead, so it counts
        // as a real failure and is not skipped.
        if (const int32_t charts = test::fogra::WriteChartFiles(
                library_, SetupPath(""), root_.Path() + "crefs/", "fogra1.it8");
            charts != 0)
            return charts;
        if (kro311::CreateColorTag(*kro_, kColorTagClassId, &tag_, kDeviceClassKey,
                                   device_class::kPrinter, printer_creation::kLayoutFile,
                                   "IT873.lay", printer_creation::kMeasurementFile, "fogra1.it8",
                                   printer_creation::kDefer, 1) != 0)
            return 1;
        // A deferred printer has no tables to save until its set-up has built them.
        return kro311::SetAttributes(*kro_, &tag_, kColorTagCommandKey, 3);
    }
    int32_t MakeAbstract() {
        const float x[2] = {0, 100}, y[2] = {0, 0};
        return kro311::CreateColorTag(*kro_, kColorTagClassId, &tag_, kDeviceClassKey,
                                      device_class::kAbstract, 0xb1a131u, 0, 2, 2, x, y, 0xb1a131u,
                                      1, 2, 2, x, y, 0xc00003u, color_space::kLab);
    }
    std::string Save(const std::string& name) {
        const std::string path = root_.Path() + name;
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
        // A failed save is therefore recorded, and the path is still returned.
        EXPECT_EQ(kro_->SaveObjectAs(&tag_, 3, path.c_str()), 0) << LastError();
        return path;
    }
    kroobject tag_{};
};

std::string DescriptionOf(const std::string& path) {
    cmsHPROFILE profile = cmsOpenProfileFromFile(path.c_str(), "r");
    // A file that Little CMS cannot open gives a text that matches no expected description, so the
    // caller's comparison fails with a readable message.
    if (profile == nullptr) return "(unreadable)";
    // Zeroed so that a profile without a description reads as an empty string; a longer text than
    // the buffer holds is cut short.
    char text[256] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    cmsCloseProfile(profile);
    return text;
}

// The white chromaticity of a monitor's default description, after "white ".
bool ParseWhite(const std::string& description, double* x, double* y) {
    // The last "white " is taken and both numbers must convert: "white 0.3127,0.3290" gives 0.3127
    // and 0.329, while a missing second number returns false.
    const size_t at = description.rfind("white ");
    return at != std::string::npos &&
           std::sscanf(description.c_str() + at, "white %lf,%lf", x, y) == 2;
}

struct DescriptionCase {
    const char* name;
    // Returns 0 when tag_ was made, a negative number when the measurements are absent, and a
    // positive one on failure.
    std::function<int32_t()> make;
    const char* expected; // the whole description, or its beginning for a monitor
};

class DescriptionTest : public SavedProfileTest {
  protected:
    // tag_ made anew by the case; false when its measurements are not installed here.
    bool Made(const DescriptionCase& c) {
        // Frees what the previous case left in tag_ before make fills it again.
        ReleaseObject(&tag_, context());
        const int32_t made = c.make();
        if (made < 0) {
            // Without the measurements a developer's run drops the case quietly, but a CI run
            // fails, so the coverage cannot vanish there unnoticed.
            if (test::InCi()) ADD_FAILURE() << test::fogra::kMeasurements << " is not installed";
            return false;
        }
        EXPECT_EQ(made, 0) << c.name << " " << LastError();
        return made == 0;
    }
};

TEST_F(DescriptionTest, EveryClassWritesADescription) {
    // This white differs from the D50 of kStart. The monitor's expected text stops at "white "
    // because the numbers after it are parsed and compared with a tolerance.
    const MonitorValues monitor{
        {0.64, 0.33, 0.30, 0.60, 0.15, 0.06}, {2.2, 2.2, 2.2}, {0.3127, 0.3290}};
    const DescriptionCase cases[] = {
        {"monitor", [&] { return MakeMonitor(monitor); },
         "Monitor profile: primaries R 0.640,0.330 G 0.300,0.600 B 0.150,0.060, white "},
        {"scanner", [this] { return MakeScanner(); }, "Scanner profile from chart.it8"},
        {"printer", [this] { return MakePrinter(); }, "Printer profile from fogra1.it8"},
        {"abstract", [this] { return MakeAbstract(); }, "Abstract Profile"},
    };
    for (const DescriptionCase& c : cases) {
        if (!Made(c)) continue;
        const std::string description = DescriptionOf(Save(std::string(c.name) + ".icc"));
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix. The classes other than monitor are compared whole further down.
        EXPECT_EQ(description.rfind(c.expected, 0), 0u) << c.name << ": " << description;
        if (std::string(c.name) == "monitor") {
            // The white it names is the one the monitor was described with.
            double x = 0, y = 0;
            ASSERT_TRUE(ParseWhite(description, &x, &y)) << description;
            // The tolerance accepts rounding to four decimals, at most 0.00005 off, but not to
            // three: 0.3127 written as 0.313 would be 0.0003 away.
            EXPECT_NEAR(x, monitor.white[0], 2e-4);
            EXPECT_NEAR(y, monitor.white[1], 2e-4);
        } else {
            EXPECT_EQ(description, c.expected) << c.name;
        }
    }
}

TEST_F(DescriptionTest, ADescriptionSetBeforeSavingIsWritten) {
    const DescriptionCase cases[] = {
        {"monitor", [this] { return MakeMonitor(kStart); }, "Studio monitor"},
        {"printer", [this] { return MakePrinter(); }, "Press proof, matte"},
    };
    for (const DescriptionCase& c : cases) {
        if (!Made(c)) continue;
        // Saved once, so that the second save has a built profile to renew.
        const std::string first = DescriptionOf(Save(std::string(c.name) + "_first.icc"));
        // The default must differ from the name about to be set, or finding that name in the
        // second file would prove nothing.
        EXPECT_NE(first, c.expected);
        ASSERT_EQ(kro311::SetAttributes(*kro_, &tag_, kResponseNameKey, c.expected), 0)
            << LastError();
        EXPECT_EQ(DescriptionOf(Save(std::string(c.name) + "_named.icc")), c.expected) << c.name;
    }
}

// Lab of 0..1 RGB through a profile, for the grid.
class RgbToLab {
  public:
    // Takes over the profile and closes it, so callers pass a freshly opened or created handle and
    // must not use it again.
    explicit RgbToLab(cmsHPROFILE profile) {
        cmsHPROFILE lab = cmsCreateLab4Profile(cmsD50_xyY());
        // Relative colorimetric takes each profile's own white to the white of Lab, so a different
        // monitor white shows in the other colours and hardly at white itself.
        transform_ = cmsCreateTransform(profile, TYPE_RGB_DBL, lab, TYPE_Lab_DBL,
                                        INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
        // Both profiles can be closed here because a Little CMS transform does not need them once
        // it is created.
        cmsCloseProfile(lab);
        cmsCloseProfile(profile);
    }
    ~RgbToLab() {
        if (transform_ != nullptr) cmsDeleteTransform(transform_);
    }
    // A copy would delete the same transform a second time.
    RgbToLab(const RgbToLab&) = delete;
    RgbToLab& operator=(const RgbToLab&) = delete;
    // To be checked before the first conversion, which uses the transform without testing it.
    bool Valid() const { return transform_ != nullptr; }
    cmsCIELab operator()(const double rgb[3]) const {
        cmsCIELab lab{};
        cmsDoTransform(transform_, rgb, &lab, 1);
        return lab;
    }

  private:
    cmsHTRANSFORM transform_ = nullptr;
};

// The caller owns the returned profile; here RgbToLab closes it.
cmsHPROFILE LittleCmsMonitor(const MonitorValues& v) {
    const cmsCIExyY white{v.white[0], v.white[1], 1.0};
    const cmsCIExyYTRIPLE primaries{{v.primaries[0], v.primaries[1], 1.0},
                                    {v.primaries[2], v.primaries[3], 1.0},
                                    {v.primaries[4], v.primaries[5], 1.0}};
    cmsToneCurve* curves[3];
    for (int c = 0; c < 3; ++c)
        curves[c] = cmsBuildGamma(nullptr, v.gammas[c]);
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // Little CMS stores its own copies of the curves in the profile, so these are freed once it is
    // created.
    for (cmsToneCurve* curve : curves)
        cmsFreeToneCurve(curve);
    return profile;
}

// Worst and mean dE00 between two RGB profiles over the grid.
Stats Compare(const RgbToLab& one, const RgbToLab& other) {
    Stats stats;
    test::written::ForEachRgbOfGrid(kRgbGridLevels, [&](const double* rgb) {
        const cmsCIELab x = one(rgb), y = other(rgb);
        // A pair with no difference counts as exactly 0 and skips the CIEDE2000 formula.
        stats.Add(cmsDeltaE(&x, &y) == 0 ? 0 : cmsCIE2000DeltaE(&x, &y, 1, 1, 1));
    });
    return stats;
}

// The tag is made from before and changed by set, while after states the same result independently
// for Little CMS. A new case must keep set and after in step.
struct SetCase {
    const char* name;
    MonitorValues before;
    std::function<void(AttributeArguments&)> set;
    MonitorValues after; // what Little CMS is given
};

// Like the two helpers below, this changes its own copy, so kStart can be the base of several
// cases.
MonitorValues WithGammas(MonitorValues v, double r, double g, double b) {
    v.gammas[0] = r;
    v.gammas[1] = g;
    v.gammas[2] = b;
    return v;
}
MonitorValues WithPrimaries(MonitorValues v, const double (&p)[6]) {
    for (int k = 0; k < 6; ++k)
        v.primaries[k] = p[k];
    return v;
}
MonitorValues WithWhite(MonitorValues v, double x, double y) {
    v.white[0] = x;
    v.white[1] = y;
    return v;
}
// The relative luminances that make the primaries add up to a white of chromaticity x, y: the
// primary i of luminance l_i has XYZ l_i (x_i / y_i, 1, z_i / y_i); Cramer's rule on the sum.
std::array<double, 3> LuminancesFor(const MonitorValues& v, double x, double y) {
    double m[3][3];
    for (int i = 0; i < 3; ++i) {
        // Column i holds primary i at luminance 1. For red at 0.64, 0.33 that is 0.64 / 0.33 =
        // 1.939, then 1, then 0.03 / 0.33 = 0.091.
        const double px = v.primaries[2 * i], py = v.primaries[2 * i + 1];
        m[0][i] = px / py;
        m[1][i] = 1.0;
        m[2][i] = (1 - px - py) / py;
    }
    // The white is scaled to Y = 1, and with the row of ones in m this makes the three luminances
    // add up to 1.
    const double white[3] = {x / y, 1.0, (1 - x - y) / y};
    auto det = [](const double(&a)[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    std::array<double, 3> l{};
    for (int i = 0; i < 3; ++i) {
        double replaced[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                replaced[r][c] = c == i ? white[r] : m[r][c];
        // The primaries must not lie on one line, or det(m) is 0. For kStart's primaries and D50
        // the result is about 0.250, 0.698 and 0.052.
        l[size_t(i)] = det(replaced) / det(m);
    }
    return l;
}

MonitorValues DaylightOf(MonitorValues v, double kelvin) {
    cmsCIExyY white{};
    // For 5000 K this gives about 0.3457, 0.3587, close to D50.
    cmsWhitePointFromTemp(&white, kelvin);
    return WithWhite(v, white.x, white.y);
}

// Only green differs from kStart, moved from 0.30, 0.60 to 0.21, 0.71.
constexpr double kWidePrimaries[6] = {0.64, 0.33, 0.21, 0.71, 0.15, 0.06};

TEST_F(SavedProfileTest, ASetAfterCreationReachesTheNextSave) {
    // The white, temperature and luminances cases start from 0.3657, 0.3685, so that moving to D50
    // is a visible change. Started from kStart they would change almost nothing and miss the lower
    // limit on change.
    const MonitorValues warm = WithWhite(kStart, 0.3457 + 0.02, 0.3585 + 0.01);
    const SetCase cases[] = {
        {"gammas", kStart,
         [](AttributeArguments& a) { a.Word(kTagGammaKey).Double(1.0).Double(1.5).Double(2.0); },
         WithGammas(kStart, 1.0, 1.5, 2.0)},
        {"gammas and a name", kStart,
         [](AttributeArguments& a) {
             a.Word(kTagGammaKey).Double(1.8).Double(1.8).Double(1.8);
             a.Word(kResponseNameKey).Text("gamma 1.8");
         },
         WithGammas(kStart, 1.8, 1.8, 1.8)},
        {"primaries", kStart,
         [](AttributeArguments& a) {
             a.Word(kMonitorPrimariesKey);
             for (double p : kWidePrimaries)
                 a.Double(p);
         },
         WithPrimaries(kStart, kWidePrimaries)},
        {"white", warm,
         [](AttributeArguments& a) {
             a.Word(kMonitorWhiteKey).Double(kD50Chromaticity[0]).Double(kD50Chromaticity[1]);
         },
         kStart},
        // Little CMS's daylight of 5000 K; the tag's own is a few ten-thousandths away.
        {"temperature", warm,
         [](AttributeArguments& a) { a.Word(kMonitorTemperatureKey).Int(5000); },
         DaylightOf(kStart, 5000)},
        {"luminances", warm,
         [](AttributeArguments& a) {
             a.Word(kMonitorLuminancesKey);
             for (double l : LuminancesFor(kStart, kD50Chromaticity[0], kD50Chromaticity[1]))
                 a.Double(l);
         },
         kStart},
    };
    for (const SetCase& c : cases) {
        ReleaseObject(&tag_, context());
        ASSERT_EQ(MakeMonitor(c.before), 0) << c.name << " " << LastError();
        // Saving before the set gives the tag a finished profile, so the second save has to take
        // up the new values and not repeat the first result.
        const std::string first = Save("before.icc");
        AttributeArguments keys;
        c.set(keys);
        AttributeList list = keys.List();
        ASSERT_EQ(RunEntry(context(), [&] { SetObjectAttributes(&tag_, &list); }), 0)
            << c.name << " " << LastError();
        const std::string second = Save("after.icc");
        const RgbToLab written(cmsOpenProfileFromFile(second.c_str(), "r"));
        const RgbToLab old(cmsOpenProfileFromFile(first.c_str(), "r"));
        const RgbToLab theirs(LittleCmsMonitor(c.after));
        // An assertion, because Compare would otherwise run colours through a missing transform.
        ASSERT_TRUE(written.Valid() && old.Valid() && theirs.Valid()) << c.name;
        const Stats against = Compare(written, theirs);
        const Stats change = Compare(written, old);
        std::printf("%s: saved after the set against Little CMS: mean dE00 %.4f, max %.4f; "
                    "against the first save: max %.4f\n",
                    c.name, against.Mean(), against.max, change.max);
        EXPECT_LT(against.max, 0.5) << c.name;
        // The two limits work together: the first shows that the new values are right, this one
        // that the case really moved the colours. A set without effect would leave the change at
        // about 0.
        EXPECT_GT(change.max, 2.0) << c.name;
    }
}

} // namespace
} // namespace kro
