// Scanner, PhotoCD and camera tags from a synthetic chart and its raw scan: the fitted tag
// against the scanner's truth on held-out colours, the variants of the build (deferred,
// PhotoCD, transparency, camera) as one table, and the limit and gamma checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/error_frame.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profilegen/color_tag_setup.h"
#include "kro311/profilegen/devices/scanner_profile.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "tests/profilegen/devices/scanner_profile_fixture.h"
#include "tests/profilegen/profilegen_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;
namespace sc = test::scanner;

class ScannerProfileTest : public test::ProfileGenTest {
  protected:
    void SetUp() override {
        test::ProfileGenTest::SetUp();
        WriteSetupFile();
    }
    void TearDown() override {
        ReleaseObject(&tag_, context());
        test::ProfileGenTest::TearDown();
    }
    // The chart's reference in the reference folder and its scan beside it.
    void WriteChart(bool transparent) {
        const std::vector<sc::Rgb> colors = sc::ChartColors();
        sc::WriteReference(root_.Path() + "crefs/chart.it8", colors, transparent);
        scan_ = root_.Path() + "chart.raw";
        sc::WriteRawScan(scan_, colors);
    }
    int32_t Build(uint32_t deviceClass, bool defer = false, uint32_t style = kPhotoGraphicStyle) {
        AttributeArguments keys;
        keys.Word(kDeviceClassKey).Word(deviceClass);
        keys.Word(kInputReferenceFileKey).Text("chart.it8");
        keys.Word(kInputScanFileKey).Text(scan_.c_str());
        keys.Word(kInputScanSizeKey)
            .Int(sc::kColumns * sc::kPatchPixels)
            .Int(sc::kRows * sc::kPatchPixels);
        keys.Word(kInputPatchCountsKey).Int(sc::kColumns).Int(sc::kRows);
        if (defer) keys.Word(kColorTagCommandKey).Int(kInputDeferSetup);
        keys.Word(kInputRenderStyleKey).Int(int32_t(style));
        return RunEntry(context(), [&] {
            InitObject(library_, &tag_, kColorTagClassId);
            tag_.create(&tag_, nullptr);
            AttributeList list = keys.List();
            SetupColorTagByClass(&tag_, &list);
        });
    }
    // Mean colour difference (dE76) of the tag against the truth on held-out colours.
    double HeldOutMean(int n) {
        double sum = 0;
        for (const sc::Rgb& rgb : sc::HeldOutColors(n)) {
            float in[kColorTagResultFloats] = {float(rgb[0] / 2.55), float(rgb[1] / 2.55),
                                               float(rgb[2] / 2.55)};
            float out[kColorTagResultFloats] = {};
            EXPECT_EQ(
                RunEntry(context(),
                         [&] { EvaluateColorTag(&tag_, 0x2002, cs::kRGB, in, cs::kLab, out); }),
                0)
                << LastError();
            const auto lab = sc::LabOf(sc::Truth(rgb));
            sum += std::sqrt((out[0] - lab[0]) * (out[0] - lab[0]) +
                             (out[1] - lab[1]) * (out[1] - lab[1]) +
                             (out[2] - lab[2]) * (out[2] - lab[2]));
        }
        return sum / n;
    }
    // A float table of three response channels, every value `value`.
    void MakeResponseTable(kroobject* into, int32_t length, float value) {
        kroobject table{};
        ASSERT_EQ(kro_->Create(8, kTableTypeId, &table, kTableArraylengthKey, length,
                               kTableStimulusDimensionKey, 0, kTableResponseDimensionKey, 3),
                  0);
        auto* d = static_cast<TableData*>(table.lockedData);
        for (int32_t c = 0; c < 3; ++c)
            for (int32_t i = 0; i < length; ++i)
                d->responseArrays[c][i] = value;
        Adopt(&table, into);
    }
    kroobject tag_{};
    std::string scan_;
};

TEST_F(ScannerProfileTest, AReflectiveScannerFollowsItsTruth) {
    WriteChart(false);
    ASSERT_EQ(Build(device_class::kScanner), 0) << LastError();
    ColorTagData& d = Data(&tag_);
    EXPECT_EQ(d.signal2Pcs.space, cs::kLab);
    EXPECT_EQ(d.signalSpace, cs::kRGB);
    ASSERT_EQ(d.signal2Pcs.grid.typeId, kTable4dTypeId);
    ASSERT_EQ(d.forwardModel.typeId, kPolynomTypeId);
    // Photographic: the fitted white has Y = 1.
    EXPECT_NEAR(d.whitePoint[1], 1.0, 1e-5);
    // Black stays black: a fitted black slightly below 0 in X or Z has no Lab of its own.
    float black[kColorTagResultFloats] = {};
    float out[kColorTagResultFloats] = {};
    ASSERT_EQ(RunEntry(context(),
                       [&] { EvaluateColorTag(&tag_, 0x2002, cs::kRGB, black, cs::kLab, out); }),
              0);
    EXPECT_NEAR(out[0], 0, 1.0);
    EXPECT_NEAR(out[1], 0, 2.0);
    EXPECT_NEAR(out[2], 0, 2.0);
    // The target image of a scanner tag is its measurement chart, sheet 0 whatever is asked.
    ImageBufferDescriptor device{}, lab{};
    ASSERT_EQ(kro_->GetAttributes(5, &tag_, kTagTargetImageKey, 3, &device, &lab), 0)
        << LastError();
    EXPECT_EQ(lab.fullWidth, 441);  // 22 patches of 19 pixels and their frames
    EXPECT_EQ(lab.fullHeight, 241); // 12 rows
    EXPECT_EQ(device.channelCount, 3);
    kro_->FreeImageLines(&device);
    kro_->FreeImageLines(&lab);
    const double mean = HeldOutMean(200);
    std::printf("synthetic scanner: held-out mean dE76 %.3f\n", mean);
    EXPECT_LT(mean, 2.0);
}

struct VariantCase {
    const char* name;
    uint32_t deviceClass;
    bool transparent;
    bool defer;
    uint32_t style;
    uint32_t space;      // the forward set's space; 0 when no grid is made
    double heldOutLimit; // mean dE76 against the truth; 0: not compared
};

TEST_F(ScannerProfileTest, VariantsOfTheBuild) {
    const VariantCase cases[] = {
        {"deferred scanner", device_class::kScanner, false, true, kPhotoGraphicStyle, 0, 0},
        {"PhotoCD", device_class::kPhotoCD, false, false, kPhotoGraphicStyle, cs::kLab, 2.0},
        // Colorimetric: the transparency's gamma alone, which comes back to the truth.
        {"transparent scanner", device_class::kScanner, true, false, kColoriMetricStyle, cs::kLab,
         3.0},
        // Photographic: the white lifted to its own lightness, a rendering of the film.
        {"photographic transparency", device_class::kScanner, true, false, kPhotoGraphicStyle,
         cs::kLab, 0},
        {"camera", device_class::kCamera, false, false, kPhotoGraphicStyle, cs::kLuv, 2.0},
    };
    for (const VariantCase& c : cases) {
        WriteChart(c.transparent);
        ASSERT_EQ(Build(c.deviceClass, c.defer, c.style), 0) << c.name << " " << LastError();
        ColorTagData& d = Data(&tag_);
        EXPECT_EQ(d.deviceClass, c.deviceClass) << c.name;
        EXPECT_EQ(d.measurements[0].typeId, kTableTypeId) << c.name;
        EXPECT_EQ(d.signal2Pcs.space, c.space) << c.name;
        EXPECT_EQ(d.signal2Pcs.grid.typeId != 0, c.space != 0) << c.name;
        if (c.heldOutLimit > 0) {
            const double mean = HeldOutMean(50);
            std::printf("%s: held-out mean dE76 %.3f\n", c.name, mean);
            EXPECT_LT(mean, c.heldOutLimit) << c.name;
        }
        if (c.space != 0 && c.style == kPhotoGraphicStyle) {
            // Full drive is the white: L* 100 (the photographic transparency lifts it there).
            float white[kColorTagResultFloats] = {100, 100, 100};
            float lab[kColorTagResultFloats] = {};
            ASSERT_EQ(
                RunEntry(context(),
                         [&] { EvaluateColorTag(&tag_, 0x2002, cs::kRGB, white, cs::kLab, lab); }),
                0);
            EXPECT_NEAR(lab[0], 100, 0.5) << c.name;
        }
        if (c.defer) {
            // The device set-up completes a deferred tag.
            ASSERT_EQ(RunEntry(context(), [&] { BuildDeviceSetup(&tag_); }), 0) << LastError();
            EXPECT_EQ(d.signal2Pcs.space, cs::kLab) << c.name;
        }
        ReleaseObject(&tag_, context());
    }
}

TEST_F(ScannerProfileTest, LimitsAndTransparencyGammaRefuseWhatTheyCannotUse) {
    struct Case {
        const char* name;
        int32_t lowerLength;
        float scan;
        int32_t error;
    } cases[] = {
        {"within", 4, 100, 0},
        {"above the upper limit", 4, 250, kKroErrorOutOfRange},
        {"below the lower limit", 4, 5, kKroErrorOutOfRange},
        {"limits of another length", 5, 100, kKroErrorBadArgument},
    };
    for (const Case& c : cases) {
        kroobject scan{}, lower{}, upper{};
        MakeResponseTable(&scan, 4, c.scan);
        MakeResponseTable(&lower, c.lowerLength, 10);
        MakeResponseTable(&upper, 4, 240);
        const int32_t r = RunEntry(context(), [&] { CheckScanLimits(&scan, &lower, &upper); });
        EXPECT_EQ(r == 0 ? 0 : LastError(), c.error) << c.name;
        for (kroobject* h : {&scan, &lower, &upper})
            ReleaseObject(h, context());
    }
    // Patch 103's Y against the largest: 0 and the largest itself have no gamma.
    for (float y : {0.0f, 1.0f, 0.25f}) {
        kroobject table{};
        MakeResponseTable(&table, 200, 1.0f);
        static_cast<TableData*>(table.lockedData)->responseArrays[1][102] = y;
        float gamma = 0;
        const int32_t r = RunEntry(context(), [&] { gamma = TransparencyGamma(&table); });
        if (y == 0.25f) {
            ASSERT_EQ(r, 0);
            EXPECT_NEAR(gamma, std::log(4.0), 1e-6);
        } else {
            EXPECT_EQ(r == 0 ? 0 : LastError(), kKroErrorBadArgument) << y;
        }
        ReleaseObject(&table, context());
    }
}

} // namespace
} // namespace kro
