// Monitor tags built from chromaticities, a white and gammas: the primary scales against the
// published sRGB matrix, the failures of the builder as one table, what setting a gamma or a
// white rebuilds, and a monitor read from a profile answering and taking its description.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/profilegen/color_tag_setup.h"
#include "kro311/profilegen/devices/monitor_description.h"
#include "kro311/profilegen/devices/monitor_profile.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/icc/icc_import.h"
#include "tests/core/ci_run.h"
#include "tests/profiles/colortag/color_tag_fixture.h"
#include "tests/profiles/installed_profiles.h"

namespace kro {
namespace {

namespace cs = color_space;

struct Chromaticities {
    double xy[6];
};
constexpr Chromaticities kSrgbPrimaries{{0.64, 0.33, 0.30, 0.60, 0.15, 0.06}};

// Appends the white's keys to a creation list.
using WhiteKeys = std::function<void(AttributeArguments&)>;

class MonitorProfileTest : public ColorTagTest {
  protected:
    // A monitor tag from the keyed form; the white keys follow the primaries and gammas.
    int32_t BuildMonitor(kroobject* tag, const Chromaticities& p, double gamma,
                         const WhiteKeys& white) {
        AttributeArguments keys;
        keys.Word(kDeviceClassKey).Word(device_class::kMonitor).Word(kMonitorPrimariesKey);
        for (double v : p.xy)
            keys.Double(v);
        keys.Word(kTagGammaKey).Double(gamma).Double(gamma).Double(gamma);
        white(keys);
        return RunEntry(context(), [&] {
            InitObject(library_, tag, kColorTagClassId);
            tag->create(tag, nullptr);
            AttributeList list = keys.List();
            SetupColorTagByClass(tag, &list);
        });
    }
    static WhiteKeys Temperature(int32_t kelvin) {
        return [kelvin](AttributeArguments& a) { a.Word(kMonitorTemperatureKey).Int(kelvin); };
    }
    static WhiteKeys WhiteXy(double x, double y) {
        return [x, y](AttributeArguments& a) { a.Word(kMonitorWhiteKey).Double(x).Double(y); };
    }
    static const float* Elements(kroobject* matrix) { return Matrix3x3DataOf(matrix)->elements; }
    std::vector<float> Entry(kroobject* tag, int32_t entry) {
        const auto* t = static_cast<TableData*>(Data(tag).buildParameters.lockedData);
        return {t->stimulusArrays[0][entry], t->stimulusArrays[1][entry],
                t->stimulusArrays[2][entry]};
    }
    void TearDown() override {
        ReleaseObject(&tag_, context());
        ColorTagTest::TearDown();
    }
    kroobject tag_{};
};

TEST_F(MonitorProfileTest, SrgbScalesGiveThePublishedMatrix) {
    ASSERT_EQ(BuildMonitor(&tag_, kSrgbPrimaries, 2.2, WhiteXy(0.3127, 0.3290)), 0) << LastError();
    // IEC 61966-2-1's RGB to XYZ matrix: column i is primary i's XYZ.
    constexpr double kIec[3][3] = {
        {0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};
    const std::vector<float> scales = Entry(&tag_, kMonitorScaleEntry);
    for (int32_t i = 0; i < 3; ++i) {
        const std::vector<float> primary = Entry(&tag_, kMonitorRedEntry + i);
        EXPECT_NEAR(primary[0] + primary[1] + primary[2], 1.0, 1e-6);
        for (int32_t row = 0; row < 3; ++row)
            EXPECT_NEAR(scales[size_t(i)] * primary[size_t(row)], kIec[row][i], 2e-3)
                << "row " << row << " column " << i;
    }
    // The matrices are each other's inverse, and white RGB goes to the connection white.
    ColorTagData& d = Data(&tag_);
    float xyz[3];
    MultiplyMatrix3x3(&d.signal2Pcs.matrix, 100, 100, 100, &xyz[0], &xyz[1], &xyz[2]);
    EXPECT_NEAR(xyz[1], 1.0, 2e-3);
    float rgb[3];
    MultiplyMatrix3x3(&d.pcs2Signal.matrix, xyz[0], xyz[1], xyz[2], &rgb[0], &rgb[1], &rgb[2]);
    for (float v : rgb)
        EXPECT_NEAR(v, 100.0, 1e-2);
    EXPECT_EQ(d.signal2Pcs.space, cs::kXYZ);
    EXPECT_EQ(d.pcs2Signal.space, cs::kXYZ);
    EXPECT_EQ(d.signalSpace, cs::kRGB);
    EXPECT_NE(d.profile.typeId, 0u);
}

struct BuildCase {
    const char* name;
    Chromaticities primaries;
    double gamma;
    WhiteKeys white;
    int32_t error;
};

TEST_F(MonitorProfileTest, DescriptionsThatBuildAndThatFail) {
    const Chromaticities collinear{{0.64, 0.33, 0.64, 0.33, 0.15, 0.06}};
    const Chromaticities beyondLocus{{0.80, 0.30, 0.30, 0.60, 0.15, 0.06}};
    const Chromaticities negative{{0.64, 0.33, 0.30, 0.60, -0.01, 0.06}};
    const BuildCase cases[] = {
        {"sRGB-like at 6500 K", kSrgbPrimaries, 2.2, Temperature(6500), 0},
        {"D50 chromaticity", kSrgbPrimaries, 1.8, WhiteXy(0.3457, 0.3585), 0},
        {"default white", kSrgbPrimaries, 1.0, [](AttributeArguments&) {}, 0},
        {"collinear primaries", collinear, 2.2, Temperature(6500), kKroErrorSingularMatrix},
        {"white X 1.0, Z 3.0", kSrgbPrimaries, 2.2, WhiteXy(0.20, 0.20), kKroErrorSingularMatrix},
        {"white y below 0.0001", kSrgbPrimaries, 2.2, WhiteXy(0.3, 0.00005),
         kKroErrorSingularMatrix},
        {"white on the x + y = 1 line", kSrgbPrimaries, 2.2, WhiteXy(0.6, 0.39995),
         kKroErrorSingularMatrix},
        {"gamma 0", kSrgbPrimaries, 0.0, Temperature(6500), kKroErrorBadArgument},
        {"primary beyond x + y = 1", beyondLocus, 2.2, Temperature(6500), kKroErrorOutOfRange},
        {"negative primary", negative, 2.2, Temperature(6500), kKroErrorOutOfRange},
    };
    for (const BuildCase& c : cases) {
        kroobject tag{};
        const int32_t r = BuildMonitor(&tag, c.primaries, c.gamma, c.white);
        EXPECT_EQ(r == 0 ? 0 : LastError(), c.error) << c.name;
        if (r == 0 && c.error == 0) {
            // The green column carries the largest luminance.
            const float* m = Elements(&Data(&tag).signal2Pcs.matrix);
            EXPECT_GT(m[4], m[3]) << c.name;
            EXPECT_GT(m[4], m[5]) << c.name;
            const std::vector<float> white = Entry(&tag, kMonitorWhiteEntry);
            EXPECT_GE(white[0], kWhiteXMinimum) << c.name;
            EXPECT_LE(white[0], kWhiteXMaximum) << c.name;
        }
        ReleaseObject(&tag, context());
    }
}

TEST_F(MonitorProfileTest, DescriptionOnlyWaitsForTheDeviceSetup) {
    const WhiteKeys only = [](AttributeArguments& a) {
        a.Word(kColorTagCommandKey).Int(kMonitorDescriptionOnly);
    };
    ASSERT_EQ(BuildMonitor(&tag_, kSrgbPrimaries, 2.2, only), 0) << LastError();
    ColorTagData& d = Data(&tag_);
    EXPECT_EQ(d.buildParameters.typeId, kTableTypeId);
    EXPECT_EQ(d.signal2Pcs.inputCurves.typeId, kTableTypeId);
    EXPECT_EQ(d.pcs2Signal.outputCurves.typeId, kTableTypeId);
    EXPECT_EQ(d.signal2Pcs.matrix.typeId | d.pcs2Signal.matrix.typeId, 0u);
    EXPECT_EQ(d.signal2Pcs.space | d.pcs2Signal.space, 0u);
    ASSERT_EQ(RunEntry(context(), [&] { BuildDeviceSetup(&tag_); }), 0) << LastError();
    EXPECT_EQ(d.signal2Pcs.matrix.typeId, kMatrix3x3TypeId);
    EXPECT_EQ(d.pcs2Signal.matrix.typeId, kMatrix3x3TypeId);
}

// A description whose header a damaged tag file changed (the description is placed by its
// InfoCode alone, so its header's codes are not read on load). The matrices the set-up makes from
// it name the sides they convert between, whatever that header says: the tag files saved from the
// tag, whose first member is the PCS-to-device matrix, read back as the same monitor with the
// same colours. The elements come from the description's values alone.
struct DamagedDescription {
    const char* name;
    void (*damage)(ColorInfo& header);
    // The class of the matrix's PCS side: System stays (a description made from an imported
    // matrix names it), any other word than Device becomes Device.
    uint32_t pcsClass = device_class::kDevice;
};

TEST_F(MonitorProfileTest, MatricesMadeFromADamagedDescriptionNameTheirOwnSides) {
    const WhiteKeys descriptionOnly = [](AttributeArguments& a) {
        a.Word(kMonitorTemperatureKey).Int(6500);
        a.Word(kColorTagCommandKey).Int(kMonitorDescriptionOnly);
    };
    const DamagedDescription cases[] = {
        {"intact", [](ColorInfo&) {}},
        // XYZ's code moved by a byte: no colour-space keyword, which a reload refuses (9).
        {"stimulus space of no keyword",
         [](ColorInfo& h) { h.stimulusCodes[kColorInfoSpaceCode] = 0xc0900003; }},
        // A word of a colour space's form that names none: a reload took it for the set's space
        // and converted other colours.
        {"stimulus space of no space",
         [](ColorInfo& h) { h.stimulusCodes[kColorInfoSpaceCode] = 0xc09013; }},
        {"response of no class", [](ColorInfo& h) { h.responseCodes[kColorInfoClassCode] = 0; }},
        {"PCS side of the system",
         [](ColorInfo& h) { h.stimulusCodes[kColorInfoClassCode] = device_class::kSystem; },
         device_class::kSystem},
        {"response of no space", [](ColorInfo& h) { h.responseCodes[kColorInfoSpaceCode] = 0; }},
        // Another device on the stimulus side would read the whole tag as a printer.
        {"stimulus of a printer",
         [](ColorInfo& h) { h.stimulusCodes[kColorInfoClassCode] = device_class::kPrinter; }},
        // A header read from the wrong place: the file's magic where the codes were.
        {"codes of another record",
         [](ColorInfo& h) {
             for (uint32_t* group : {h.stimulusCodes, h.responseCodes})
                 std::fill(group, group + kColorInfoCodeCount, 0u);
             h.stimulusCodes[kColorInfoClassCode] = 0x434d442d;
             h.stimulusCodes[kColorInfoSpaceCode] = 0xb0c;
         }},
    };
    // Both ways on a coarse grid, each colour's four floats.
    const auto colours = [&](kroobject* tag) {
        std::vector<float> out;
        const auto evaluate = [&](uint32_t code, uint32_t in, const float* values, uint32_t to) {
            float work[kColorTagResultFloats] = {values[0], values[1], values[2], 0};
            float result[kColorTagResultFloats] = {};
            EXPECT_EQ(
                RunEntry(context(), [&] { EvaluateColorTag(tag, code, in, work, to, result); }), 0);
            out.insert(out.end(), result, result + 4);
        };
        VisitCoarseDeviceGrid(3, [&](const float* rgb) {
            evaluate(direction_code::kPhotoGraphic | direction_code::kSignal2Pcs, cs::kRGB, rgb,
                     cs::kLab);
        });
        constexpr std::array<std::array<float, 3>, 3> kLabs{
            {{10.0f, -60.0f, 60.0f}, {50.0f, 30.0f, -20.0f}, {90.0f, 5.0f, 5.0f}}};
        for (const auto& lab : kLabs)
            evaluate(direction_code::kPhotoGraphic | direction_code::kPcs2Signal, cs::kLab,
                     lab.data(), cs::kRGB);
        return out;
    };
    // The reference: the same monitor built whole at once, its matrices made with it.
    ASSERT_EQ(BuildMonitor(&tag_, kSrgbPrimaries, 2.2, Temperature(6500)), 0) << LastError();
    const std::vector<float> built(Elements(&Data(&tag_).pcs2Signal.matrix),
                                   Elements(&Data(&tag_).pcs2Signal.matrix) + 9);
    const std::vector<float> want = colours(&tag_);
    for (const DamagedDescription& c : cases) {
        SCOPED_TRACE(c.name);
        kroobject tag{};
        ASSERT_EQ(BuildMonitor(&tag, kSrgbPrimaries, 2.2, descriptionOnly), 0) << LastError();
        ColorTagData& d = Data(&tag);
        c.damage(TableDataOf(&d.buildParameters)->info);
        ASSERT_EQ(RunEntry(context(), [&] { BuildDeviceSetup(&tag); }), 0) << LastError();
        const ColorInfo& sides = Info(&d.pcs2Signal.matrix);
        EXPECT_EQ(sides.stimulusCodes[kColorInfoClassCode], c.pcsClass);
        EXPECT_EQ(sides.stimulusCodes[kColorInfoSpaceCode], cs::kXYZ);
        EXPECT_EQ(sides.responseCodes[kColorInfoClassCode], device_class::kMonitor);
        EXPECT_EQ(sides.responseCodes[kColorInfoSpaceCode], cs::kRGB);
        EXPECT_EQ(
            std::vector<float>(Elements(&d.pcs2Signal.matrix), Elements(&d.pcs2Signal.matrix) + 9),
            built);
        EXPECT_EQ(colours(&tag), want);
        for (int32_t mode : {0, 5}) {
            const std::string path = root_.Path() + "monitor.tag";
            EXPECT_EQ(kro_->SaveObjectAs(&tag, mode, path.c_str()), 0) << mode;
            kroobject back{};
            if (kro_->LoadColorTag(0, path.c_str(), &back) != 0) {
                ADD_FAILURE() << "mode " << mode << ": the reload answers " << LastError();
                continue;
            }
            EXPECT_EQ(Data(&back).deviceClass, device_class::kMonitor) << mode;
            EXPECT_EQ(Data(&back).signalSpace, cs::kRGB) << mode;
            EXPECT_EQ(Data(&back).pcs2Signal.space, cs::kXYZ) << mode;
            EXPECT_EQ(colours(&back), want) << mode;
            kro_->DestroyObject(&back);
        }
        ReleaseObject(&tag, context());
    }
}

TEST_F(MonitorProfileTest, GammasKeepTheMatricesAndAWhiteRebuildsBoth) {
    ASSERT_EQ(BuildMonitor(&tag_, kSrgbPrimaries, 2.2, Temperature(6500)), 0) << LastError();
    ColorTagData& d = Data(&tag_);
    const void* forward = d.signal2Pcs.matrix.data;
    const void* backward = d.pcs2Signal.matrix.data;
    const std::vector<float> before(Elements(&d.signal2Pcs.matrix),
                                    Elements(&d.signal2Pcs.matrix) + 9);
    ASSERT_EQ(kro311::SetAttributes(*kro_, &tag_, kTagGammaKey, 1.8, 1.9, 2.0), 0) << LastError();
    EXPECT_EQ(d.signal2Pcs.matrix.data, forward);
    EXPECT_EQ(d.pcs2Signal.matrix.data, backward);
    const auto* gammas = static_cast<TableData*>(d.signal2Pcs.inputCurves.lockedData);
    const auto* inverse = static_cast<TableData*>(d.pcs2Signal.outputCurves.lockedData);
    EXPECT_FLOAT_EQ(gammas->stimulusArrays[2][0], 2.0f);
    EXPECT_FLOAT_EQ(inverse->stimulusArrays[1][0], 1.0f / 1.9f);
    // A 9300 K white: new matrices, and the description follows.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &tag_, kMonitorTemperatureKey, 9300), 0) << LastError();
    EXPECT_NE(
        std::vector<float>(Elements(&d.signal2Pcs.matrix), Elements(&d.signal2Pcs.matrix) + 9),
        before);
    float rgb[3];
    MultiplyMatrix3x3(&d.pcs2Signal.matrix, 0.96402f, 1.0f, 0.82436f, &rgb[0], &rgb[1], &rgb[2]);
    for (float v : rgb)
        EXPECT_NEAR(v, 100.0, 0.5);
    int32_t kelvin = 0;
    float white[2] = {};
    ASSERT_EQ(kro311::GetAttributes(*kro_, &tag_, kMonitorTemperatureKey, &kelvin, kMonitorWhiteKey,
                                    white),
              0)
        << LastError();
    EXPECT_EQ(kelvin, 9300);
    EXPECT_NEAR(white[0], 0.283, 0.01);
    // A drive level of 0 has no logarithm.
    EXPECT_EQ(kro311::SetAttributes(*kro_, &tag_, kMonitorDriveLevelsKey, 0.0, 0.1, 0.05, 0.0, 0.1,
                                    0.2, 0.0, 0.05, 0.02, 0.3),
              1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

TEST_F(MonitorProfileTest, PlainFormsGiveTheKeyedFormsTag) {
    ASSERT_EQ(BuildMonitor(&tag_, kSrgbPrimaries, 2.2, WhiteXy(0.3127, 0.3290)), 0) << LastError();
    const std::vector<float> keyed = Entry(&tag_, kMonitorScaleEntry);
    ReleaseObject(&tag_, context());
    // A count and an array of floats; nine doubles and the white as list words.
    const float values[11] = {0.64f, 0.33f, 0.30f, 0.60f,   0.15f,  0.06f,
                              2.2f,  2.2f,  2.2f,  0.3127f, 0.3290f};
    AttributeArguments arrayForm;
    arrayForm.Word(device_class::kMonitor).Text(nullptr).Word(0).Int(11).Pointer(values);
    AttributeArguments listForm;
    listForm.Word(device_class::kMonitor).Text(nullptr).Word(0);
    for (int32_t k = 0; k < 6; ++k)
        listForm.Double(kSrgbPrimaries.xy[k]);
    listForm.Double(2.2).Double(2.2).Double(2.2).Double(0.3127).Double(0.3290);
    for (const AttributeArguments* form : {&arrayForm, &listForm}) {
        ASSERT_EQ(RunEntry(context(),
                           [&] {
                               InitObject(library_, &tag_, kColorTagClassId);
                               tag_.create(&tag_, nullptr);
                               AttributeList list = form->List();
                               SetupColorTagByClass(&tag_, &list);
                           }),
                  0)
            << LastError();
        const std::vector<float> plain = Entry(&tag_, kMonitorScaleEntry);
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(plain[k], keyed[k], 1e-5);
        EXPECT_EQ(Data(&tag_).pcs2Signal.space, cs::kXYZ);
        ReleaseObject(&tag_, context());
    }
}

TEST_F(MonitorProfileTest, NewLuminancesAndPrimariesRebuildTheDescription) {
    ASSERT_EQ(BuildMonitor(&tag_, kSrgbPrimaries, 2.2, Temperature(6500)), 0) << LastError();
    // The sRGB luminances imply its own D65 white.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &tag_, kMonitorLuminancesKey, 0.2126, 0.7152, 0.0722), 0)
        << LastError();
    const std::vector<float> white = Entry(&tag_, kMonitorWhiteEntry);
    EXPECT_NEAR(white[0], 0.9505, 2e-3);
    EXPECT_NEAR(white[2], 1.089, 2e-3);
    float luminances[3] = {};
    ASSERT_EQ(kro311::GetAttributes(*kro_, &tag_, kMonitorLuminancesKey, luminances), 0);
    EXPECT_NEAR(luminances[0], 0.2126 / 0.7152, 1e-4);
    // New primaries keep the white; collinear ones are refused and leave the old ones.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &tag_, kMonitorPrimariesKey, 0.68, 0.32, 0.265, 0.69,
                                    0.15, 0.06),
              0)
        << LastError();
    EXPECT_NEAR(Entry(&tag_, kMonitorRedEntry)[0], 0.68, 1e-6);
    EXPECT_NEAR(Entry(&tag_, kMonitorWhiteEntry)[0], white[0], 1e-5);
    EXPECT_EQ(kro311::SetAttributes(*kro_, &tag_, kMonitorPrimariesKey, 0.64, 0.33, 0.64, 0.33,
                                    0.15, 0.06),
              1);
    EXPECT_EQ(LastError(), kKroErrorSingularMatrix);
    EXPECT_NEAR(Entry(&tag_, kMonitorRedEntry)[0], 0.68, 1e-6);
}

TEST_F(MonitorProfileTest, IlluminantCodesGiveTheirTemperature) {
    EXPECT_EQ(IlluminantToColorTemperature(0xc11004), 9300.0); // D9300
    EXPECT_EQ(IlluminantToColorTemperature(0xc05004), 6500.0); // D6500
    EXPECT_EQ(IlluminantToColorTemperature(0x1234), kConnectionTemperature);
}

TEST_F(MonitorProfileTest, AMonitorReadFromAProfileAnswersAndTakesAWhite) {
    if (!std::filesystem::exists(test::kSrgbProfile)) {
        if (test::InCi()) FAIL() << test::kSrgbProfile << " is not installed";
        GTEST_SKIP() << test::kSrgbProfile << " is not installed";
    }
    std::ifstream file(test::kSrgbProfile, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                     std::istreambuf_iterator<char>()};
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           DeserializeColorTagProfile(library_, bytes.data(), int64_t(bytes.size()),
                                                      &tag_);
                       }),
              0)
        << LastError();
    ColorTagData& d = Data(&tag_);
    ASSERT_EQ(d.deviceClass, device_class::kMonitor);
    // The class's set-up gives the tag its monitor slots.
    ASSERT_EQ(
        kro311::SetAttributes(*kro_, &tag_, kColorTagCommandKey, int32_t{kColorTagRebuildByClass}),
        0)
        << LastError();
    float primaries[6] = {};
    int32_t kelvin = 0;
    ASSERT_EQ(kro311::GetAttributes(*kro_, &tag_, kMonitorPrimariesKey, primaries,
                                    kMonitorTemperatureKey, &kelvin),
              0)
        << LastError();
    // The profile's colorants are the sRGB primaries adapted to D50 (Bradford).
    constexpr double kD50Primaries[6] = {0.6484, 0.3309, 0.3212, 0.5978, 0.1559, 0.0660};
    for (int32_t k = 0; k < 6; ++k)
        EXPECT_NEAR(primaries[k], kD50Primaries[k], 0.003) << k;
    EXPECT_EQ(kelvin, 6500);
    // A new white: the matrices are made from the description and stay invertible.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &tag_, kMonitorTemperatureKey, 5000), 0) << LastError();
    ASSERT_EQ(d.signal2Pcs.matrix.typeId, kMatrix3x3TypeId);
    float xyz[3];
    MultiplyMatrix3x3(&d.signal2Pcs.matrix, 100, 100, 100, &xyz[0], &xyz[1], &xyz[2]);
    EXPECT_NEAR(xyz[0], 0.964, 0.01);
    EXPECT_NEAR(xyz[1], 1.0, 0.01);
    EXPECT_NEAR(xyz[2], 0.825, 0.01);
    for (int32_t i = 0; i < 3; ++i) {
        const std::vector<float> p = Entry(&tag_, kMonitorRedEntry + i);
        EXPECT_NEAR(p[0] + p[1] + p[2], 1.0, 1e-6) << i;
    }
}

} // namespace
} // namespace kro
