// Scanner, PhotoCD and camera tags from a synthetic chart and its raw scan: the fitted tag
// against the scanner's truth on held-out colours, the variants of the build (deferred,
// PhotoCD, transparency, camera) as one table, and the limit and gamma checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profilegen/color_tag_setup.h"
#include "kro311/profilegen/devices/scanner_profile.h"
#include "kro311/profiles/colortag/color_tag_description.h"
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
        return Create(keys);
    }
    // The same through the positional form: the class, no file to save to, then the reference,
    // the scan and its geometry, the ResponseCodes[1] value, the device space, the name (and a
    // camera's one further word), the defer flag and the mode.
    int32_t BuildFixed(uint32_t deviceClass, bool defer, uint32_t style = kPhotoGraphicStyle) {
        AttributeArguments keys;
        keys.Word(deviceClass).Text(nullptr).Text("chart.it8").Text(scan_.c_str());
        keys.Int(sc::kColumns * sc::kPatchPixels).Int(sc::kRows * sc::kPatchPixels);
        keys.Int(sc::kColumns).Int(sc::kRows).Int(0).Int(0);
        keys.Int(0).Int(int32_t(cs::kRGB)).Text("fixed");
        if (deviceClass == device_class::kCamera) keys.Word(0);
        keys.Int(defer ? kInputDeferSetup : 0).Int(int32_t(style));
        return Create(keys);
    }
    int32_t Create(const AttributeArguments& keys) { return CreateByClass(&tag_, keys); }
    // The device grid's node at index values (i, i, i), its outputs as they are stored.
    std::array<float, 3> GreyNode(int32_t value) {
        const Table4dData& g = *static_cast<Table4dData*>(Data(&tag_).signal2Pcs.grid.lockedData);
        int32_t at[4] = {-1, -1, -1, 0};
        for (int32_t axis = 0; axis < 3; ++axis)
            for (int32_t k = 0; k < g.stimuliNumbers[axis]; ++k)
                if (g.indexArrays[axis][k] == value) at[axis] = k;
        EXPECT_GE(std::min({at[0], at[1], at[2]}), 0) << value << " is no node";
        if (std::min({at[0], at[1], at[2]}) < 0) return {};
        const int64_t node = Table4dNodeIndex(g, at);
        return {g.dataArrays[0][node], g.dataArrays[1][node], g.dataArrays[2][node]};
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
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &table, kTableArraylengthKey, length,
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
    ASSERT_EQ(kro311::GetAttributes(*kro_, &tag_, kTagTargetImageKey, 3, &device, &lab), 0)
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
    bool fixedForm; // the positional list instead of the keys
    uint32_t style;
    uint32_t space;      // the forward set's space; 0 when no grid is made
    double heldOutLimit; // mean dE76 against the truth; 0: not compared
};

TEST_F(ScannerProfileTest, VariantsOfTheBuild) {
    const VariantCase cases[] = {
        {"deferred scanner", device_class::kScanner, false, true, false, kPhotoGraphicStyle, 0, 0},
        {"deferred scanner, positional", device_class::kScanner, false, true, true,
         kPhotoGraphicStyle, 0, 0},
        {"deferred camera", device_class::kCamera, false, true, false, kPhotoGraphicStyle, 0, 0},
        {"deferred camera, positional", device_class::kCamera, false, true, true,
         kPhotoGraphicStyle, 0, 0},
        {"scanner, positional", device_class::kScanner, false, false, true, kPhotoGraphicStyle,
         cs::kLab, 2.0},
        {"PhotoCD", device_class::kPhotoCD, false, false, false, kPhotoGraphicStyle, cs::kLab, 2.0},
        // Colorimetric: the transparency's gamma alone, which comes back to the truth.
        {"transparent scanner", device_class::kScanner, true, false, false, kColoriMetricStyle,
         cs::kLab, 3.0},
        // Photographic: the white lifted to its own lightness, a rendering of the film.
        {"photographic transparency", device_class::kScanner, true, false, false,
         kPhotoGraphicStyle, cs::kLab, 0},
        {"camera", device_class::kCamera, false, false, false, kPhotoGraphicStyle, cs::kLuv, 2.0},
        {"camera, positional", device_class::kCamera, false, false, true, kPhotoGraphicStyle,
         cs::kLuv, 2.0},
    };
    for (const VariantCase& c : cases) {
        WriteChart(c.transparent);
        const int32_t built = c.fixedForm ? BuildFixed(c.deviceClass, c.defer, c.style)
                                          : Build(c.deviceClass, c.defer, c.style);
        ASSERT_EQ(built, 0) << c.name << " " << LastError();
        ColorTagData& d = Data(&tag_);
        EXPECT_EQ(d.deviceClass, c.deviceClass) << c.name;
        EXPECT_EQ(d.measurements[0].typeId, kTableTypeId) << c.name;
        EXPECT_EQ(d.signal2Pcs.space, c.space) << c.name;
        EXPECT_EQ(d.signal2Pcs.grid.typeId != 0, c.space != 0) << c.name;
        // The positional form's name reaches the measurements' ResponseName; without a name
        // the tag is called after its class and its reference.
        const char* field =
            static_cast<TableData*>(d.measurements[0].lockedData)->info.responseName;
        const std::string responseName(field, strnlen(field, kColorInfoTextSize));
        if (c.fixedForm)
            EXPECT_EQ(responseName.rfind("fixed:", 0), 0u) << c.name << ": " << responseName;
        else
            EXPECT_EQ(responseName,
                      std::string(DeviceClassTitle(c.deviceClass)) + " profile from chart.it8")
                << c.name;
        // A scanner's patches are checked and marked at creation, deferred or not.
        EXPECT_EQ(d.parameterList.typeId != 0, c.deviceClass == device_class::kScanner) << c.name;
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
            // A host completes a deferred tag by asking for a rebuild with its current settings.
            AttributeArguments rebuild;
            rebuild.Word(kDeviceClassKey).Word(c.deviceClass);
            rebuild.Word(kColorTagCommandKey).Int(kColorTagRebuildWithCurrentSettings);
            ASSERT_EQ(RunEntry(context(),
                               [&] {
                                   AttributeList list = rebuild.List();
                                   SetupColorTagByClass(&tag_, &list);
                               }),
                      0)
                << c.name << " " << LastError();
            const bool camera = c.deviceClass == device_class::kCamera;
            EXPECT_EQ(d.signal2Pcs.space, camera ? cs::kLuv : cs::kLab) << c.name;
            EXPECT_EQ(d.signal2Pcs.grid.typeId, kTable4dTypeId) << c.name;
            const double mean = HeldOutMean(50);
            std::printf("%s, set up afterwards: held-out mean dE76 %.3f\n", c.name, mean);
            EXPECT_LT(mean, 2.0) << c.name;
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

// Which setup entries a build reads, told apart by a setup file whose entries differ: each
// polynomial its own degree, each device grid its own step, each limit table a value that the
// chart's black (0) or white (255) crosses.
TEST_F(ScannerProfileTest, EachKindOfTagReadsItsOwnSetupEntries) {
    constexpr int32_t kScannerDegree = 3, kCameraDegree = 2, kTransparentDegree = 4;
    constexpr int32_t kReflectiveNodes = 33, kTransparentNodes = 17; // steps 8 and 16
    constexpr float kWide[2] = {0, 255};
    constexpr float kAboveBlack = 1, kBelowWhite = 254;
    struct Case {
        const char* name;
        uint32_t deviceClass;
        bool transparent;
        float limits[4]; // 999001 - 999004
        int32_t error;
        int32_t degree; // of the fitted polynomial; nodes: of the grid's axes
        int32_t nodes;
    } cases[] = {
        {"reflective scanner: 3001, 4001, not the transparent limits",
         device_class::kScanner,
         false,
         {kAboveBlack, kBelowWhite, kWide[0], kWide[1]},
         0,
         kScannerDegree,
         kReflectiveNodes},
        {"reflective scanner below 999003",
         device_class::kScanner,
         false,
         {kWide[0], kWide[1], kAboveBlack, kWide[1]},
         kKroErrorOutOfRange,
         0,
         0},
        {"reflective scanner above 999004",
         device_class::kScanner,
         false,
         {kWide[0], kWide[1], kWide[0], kBelowWhite},
         kKroErrorOutOfRange,
         0,
         0},
        {"transparent scanner: 3002, 4002, not the reflective limits",
         device_class::kScanner,
         true,
         {kWide[0], kWide[1], kAboveBlack, kBelowWhite},
         0,
         kTransparentDegree,
         kTransparentNodes},
        {"transparent scanner below 999001",
         device_class::kScanner,
         true,
         {kAboveBlack, kWide[1], kWide[0], kWide[1]},
         kKroErrorOutOfRange,
         0,
         0},
        {"transparent scanner above 999002",
         device_class::kScanner,
         true,
         {kWide[0], kBelowWhite, kWide[0], kWide[1]},
         kKroErrorOutOfRange,
         0,
         0},
        // The scan the Scanner rows above refuse passes for a PhotoCD.
        {"PhotoCD past the reflective limits",
         device_class::kPhotoCD,
         false,
         {kWide[0], kWide[1], kAboveBlack, kBelowWhite},
         0,
         kScannerDegree,
         kReflectiveNodes},
        {"transparent PhotoCD past the transparent limits",
         device_class::kPhotoCD,
         true,
         {kAboveBlack, kBelowWhite, kWide[0], kWide[1]},
         0,
         kTransparentDegree,
         kTransparentNodes},
        // A camera checks no limits and is never transparent: its own 3001 and 4001.
        {"camera past every limit",
         device_class::kCamera,
         false,
         {kAboveBlack, kBelowWhite, kAboveBlack, kBelowWhite},
         0,
         kCameraDegree,
         kReflectiveNodes},
        {"camera of a transparency",
         device_class::kCamera,
         true,
         {kAboveBlack, kBelowWhite, kAboveBlack, kBelowWhite},
         0,
         kCameraDegree,
         kReflectiveNodes},
    };
    for (const Case& c : cases) {
        setup_file::InputDeviceEntries entries;
        entries.scannerDegree = kScannerDegree;
        entries.cameraDegree = kCameraDegree;
        entries.transparentDegree = kTransparentDegree;
        entries.reflectiveGridStep = 8;
        entries.transparentGridStep = 16;
        std::copy(c.limits, c.limits + 4, entries.limits);
        // The file holds the input devices' entries alone: all that these builds read.
        ASSERT_EQ(setup_file::SaveInputDeviceEntries(library_, entries, false), 0) << LastError();
        WriteChart(c.transparent);
        const int32_t built = Build(c.deviceClass, false, kColoriMetricStyle);
        EXPECT_EQ(built == 0 ? 0 : LastError(), c.error) << c.name;
        if (built == 0 && c.error == 0) {
            ColorTagData& d = Data(&tag_);
            ASSERT_EQ(d.forwardModel.typeId, kPolynomTypeId) << c.name;
            const PolynomData& p = *PolynomDataOf(&d.forwardModel);
            for (int32_t axis = 0; axis < 3; ++axis)
                EXPECT_EQ(p.termCounts[axis], c.degree + 1) << c.name << " input " << axis;
            ASSERT_EQ(d.signal2Pcs.grid.typeId, kTable4dTypeId) << c.name;
            const Table4dData& g = *static_cast<Table4dData*>(d.signal2Pcs.grid.lockedData);
            for (int32_t axis = 0; axis < 3; ++axis)
                EXPECT_EQ(g.stimuliNumbers[axis], c.nodes) << c.name << " axis " << axis;
        }
        ReleaseObject(&tag_, context());
    }
}

// A transparency is fitted through the gamma g = -ln(Y103 / Ymax) of its grey patch 103: the
// fit sees Y^(1/g), so the polynomial gives that patch exp(-1) whatever the film; the grid
// takes its nodes back by ^g.
TEST_F(ScannerProfileTest, ATransparencyIsFittedThroughTheGammaOfItsGreyPatch) {
    WriteChart(true);
    ASSERT_EQ(Build(device_class::kScanner, false, kColoriMetricStyle), 0) << LastError();
    const std::vector<sc::Rgb> colors = sc::ChartColors();
    double largest = 0;
    for (const sc::Rgb& c : colors)
        largest = std::max(largest, sc::Truth(c)[1]);
    const sc::Rgb grey = colors[102];
    const double relative = sc::Truth(grey)[1] / largest;
    const double gamma = -std::log(relative);
    std::printf("transparency gamma %.4f (patch 103 at Y %.4f of the largest)\n", gamma, relative);
    ColorTagData& d = Data(&tag_);
    float fitted[4] = {};
    float* outputs[kPolynomMaxOutputs] = {&fitted[0], &fitted[1], &fitted[2], &fitted[3]};
    EvaluatePolynom(*PolynomDataOf(&d.forwardModel), grey[0] / 255, grey[1] / 255, grey[2] / 255, 0,
                    outputs);
    EXPECT_NEAR(fitted[1], std::exp(-1.0), 0.01);
    // Neither scaled to its white nor lifted: the white is the fitted one, Y near 1.
    EXPECT_NEAR(d.whitePoint[1], 1.0, 0.03);
    // The patch's node is the fitted value taken back by the same gamma.
    const double expanded = std::pow(double(fitted[1]), gamma);
    const std::array<float, 3> lab = GreyNode(int32_t(grey[0]));
    EXPECT_NEAR(lab[0], sc::LabOf({expanded, expanded, expanded})[0], 0.05);
    std::printf("patch 103: fitted Y^(1/g) %.4f, node L* %.3f, truth L* %.3f\n", fitted[1], lab[0],
                sc::LabOf(sc::Truth(grey))[0]);
}

// A camera's grid holds Luv: its nodes against the truth's own Luv, the white's chroma 0.
TEST_F(ScannerProfileTest, ACameraGridHoldsTheLuvOfItsTruth) {
    WriteChart(false);
    ASSERT_EQ(Build(device_class::kCamera), 0) << LastError();
    ASSERT_EQ(Data(&tag_).signal2Pcs.space, cs::kLuv);
    for (int32_t value : {64, 128, 255}) {
        const std::array<float, 3> luv = GreyNode(value);
        const auto truth = sc::LuvOf(sc::Truth({double(value), double(value), double(value)}));
        EXPECT_NEAR(luv[0], truth[0], 0.5) << value;
        EXPECT_NEAR(luv[1], truth[1], 1.0) << value;
        EXPECT_NEAR(luv[2], truth[2], 1.0) << value;
    }
}

} // namespace
} // namespace kro
