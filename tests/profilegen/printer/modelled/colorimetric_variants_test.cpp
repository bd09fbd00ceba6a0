// A grey-balanced printer tag's colorimetric directions describe the press as measured, while
// its perceptual direction keeps the balance: a printer whose black ink is tinted, built with
// each grey-balance treatment, read back at its own patches and round-tripped.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/cubes/cube.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "tests/cubes/devicemodels/synthetic_printers.h"
#include "tests/profilegen/printer/printer_tables_fixture.h"

namespace kro::test {
namespace {

namespace cs = color_space;
namespace e = separation_entry;

constexpr uint32_t kRelativeToLab = 0x2002, kRelativeToDevice = 0x2003;
constexpr uint32_t kPerceptualToLab = 0x1002;

// The smooth printer with a black ink that prints warm and yellowish: its full inks lie 5 a* and
// 8 b* off neutral, which the grey balance pulls to neutral.
void TintedBlackPrinter(const double* device, double* lab) {
    AnalyticPrinter(4)(device, lab);
    lab[1] += 5.0 * device[3];
    lab[2] += 8.0 * device[3];
}

std::array<double, 3> PrinterLab(const std::array<float, 4>& percent) {
    const double device[4] = {percent[0] / 100.0, percent[1] / 100.0, percent[2] / 100.0,
                              percent[3] / 100.0};
    std::array<double, 3> lab{};
    TintedBlackPrinter(device, lab.data());
    return lab;
}

double Apart(const std::array<float, 3>& x, const std::array<double, 3>& y) {
    return std::hypot(x[0] - y[0], x[1] - y[1], x[2] - y[2]);
}

// Corners of the device cube, nodes of the model and of the device-to-Lab grid alike: the
// tables read them as the model holds them, so what is left is the direction's own doing and
// the conversion's rounding of the measurements (L* to hundredths, plus 0.05).
constexpr std::array<float, 4> kCorners[] = {{100, 100, 100, 100}, {0, 0, 0, 100}, {100, 0, 0, 100},
                                             {0, 100, 100, 0},     {100, 0, 0, 0}, {0, 0, 0, 0}};
constexpr double kConversionRounding = 0.1;

class ColorimetricVariantsTest : public PrinterTablesTest {
  protected:
    // The device-to-Lab grid is the same at every quality; the Lab grid's follows it.
    void Build(const std::function<void(float*)>& edit, uint32_t quality = kRegularQuality) {
        ReleaseObject(&tag_, context());
        PrinterCodes codes;
        codes.quality = quality;
        MakePrinterTag(ChartOf(It873Chart(), TintedBlackPrinter), cs::kCMYK, codes, edit);
        Rebuild();
    }
    // The tag's rebuild command, as a host gives it once the measurements ask for the tables.
    void Rebuild() {
        TableDataOf(&Tag().measurements[0])->info.useCodes[0] = kTablesToGenerate;
        ASSERT_EQ(kro311::SetAttributes(*kro_, &tag_, kColorTagCommandKey, 3), 0) << LastError();
    }
    std::array<float, 3> ToLab(uint32_t direction, const std::array<float, 4>& percent) {
        float in[kColorTagResultFloats] = {percent[0], percent[1], percent[2], percent[3]};
        float out[kColorTagResultFloats] = {};
        EXPECT_EQ(Run([&] { EvaluateColorTag(&tag_, direction, cs::kCMYK, in, cs::kLab, out); }), 0)
            << LastError();
        return {out[0], out[1], out[2]};
    }
    std::array<float, 4> ToDevice(const std::array<float, 3>& lab) {
        float in[kColorTagResultFloats] = {lab[0], lab[1], lab[2]};
        float out[kColorTagResultFloats] = {};
        EXPECT_EQ(
            Run([&] { EvaluateColorTag(&tag_, kRelativeToDevice, cs::kLab, in, cs::kCMYK, out); }),
            0)
            << LastError();
        return {out[0], out[1], out[2], out[3]};
    }
    double WorstRoundTrip();
};

struct BalanceCase {
    const char* name;
    float treatment; // AdjustMeasured
    float mode;      // MeasuredAdjustMode
    float alpha, beta, gamma;
};

TEST_F(ColorimetricVariantsTest, EveryTreatmentLeavesTheColorimetricDirectionsAsMeasured) {
    const BalanceCase cases[] = {
        {"a*, b* by darkness (the defaults)", 1, 0, 0, 0, 0},
        {"and L* rescaled to the reference", 2, 0, 0, 0, 0},
        {"below a threshold, by a power", 1, 1, 0.6f, 1.5f, 1.0f},
        {"toward a given neutral", 1, 2, 1.0f, -1.0f, 0},
        {"from the probed model's darkest inks", 1, 4, 0, 0, 0},
        {"along the probed grey axis", 1, 5, 0, 0, 0},
    };
    for (const BalanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Build(
            [&](float* p) {
                p[e::kAdjustMeasured] = c.treatment;
                p[e::kMeasuredAdjustMode] = c.mode;
                p[e::kAdjustReferenceLab] = c.alpha;
                p[e::kAdjustReferenceLab + 1] = c.beta;
                p[e::kAdjustReferenceLab + 2] = c.gamma;
            },
            kLowQuality);
        double worst = 0.0;
        for (const auto& inks : kCorners)
            worst = std::max(worst, Apart(ToLab(kRelativeToLab, inks), PrinterLab(inks)));
        EXPECT_LT(worst, kConversionRounding);
        // The balance itself is still there, in the perceptual direction.
        const std::array<float, 4> full = {100, 100, 100, 100};
        EXPECT_GT(Apart(ToLab(kPerceptualToLab, full), PrinterLab(full)), 1.0);
    }
}

// Device -> Lab -> device -> Lab, relative both ways, over inks within the 300 % limit: the
// worst colour's distance.
double ColorimetricVariantsTest::WorstRoundTrip() {
    double worst = 0.0;
    const float steps[] = {0, 30, 60, 90};
    for (float c : steps)
        for (float m : steps)
            for (float y : steps)
                for (float k : steps) {
                    if (c + m + y + k > 300) continue;
                    const std::array<float, 3> lab = ToLab(kRelativeToLab, {c, m, y, k});
                    const std::array<float, 3> again = ToLab(kRelativeToLab, ToDevice(lab));
                    worst = std::max(worst, Apart(again, {lab[0], lab[1], lab[2]}));
                }
    return worst;
}

TEST_F(ColorimetricVariantsTest, PerceptualBlackIsNeutralAndTheRelativeRoundTripHolds) {
    Build({});
    const std::array<float, 4> full = {100, 100, 100, 100};
    const std::array<float, 3> perceptual = ToLab(kPerceptualToLab, full);
    EXPECT_LT(std::hypot(perceptual[1], perceptual[2]), 0.1);
    const double balanced = WorstRoundTrip();
    // The relative B2A inverts the relative A2B as well as the unbalanced tag's does.
    Build([](float* p) { p[e::kAdjustMeasured] = 0.0f; });
    const double plain = WorstRoundTrip();
    std::printf("relative round trip, worst: balanced %.2f, unbalanced %.2f\n", balanced, plain);
    EXPECT_LT(balanced, plain + 0.3);
}

TEST_F(ColorimetricVariantsTest, WithoutTheBalanceNoVariantIsMadeAndARebuildDropsThem) {
    Build({}, kLowQuality);
    const std::array<float, 4> full = {100, 100, 100, 100};
    const std::array<float, 3> balanced = ToLab(kRelativeToLab, full);
    for (int32_t slot : {0, 1}) {
        EXPECT_EQ(Tag().preVariants[slot].typeId, kCubeTypeId);
        EXPECT_EQ(Tag().postVariants[slot].typeId, kCubeTypeId);
    }
    // The same tag rebuilt without the balance: the colorimetric variants go, the colours stay.
    // (The perceptual and saturation slots hold the sRGB compression, which has no balance.)
    Stored()[e::kAdjustMeasured] = 0.0f;
    Rebuild();
    for (int32_t slot : {0, 1})
        EXPECT_EQ(Tag().preVariants[slot].typeId, 0u);
    for (const kroobject& h : Tag().postVariants)
        EXPECT_EQ(h.typeId, 0u);
    const std::array<float, 3> plain = ToLab(kRelativeToLab, full);
    EXPECT_LT(Apart(plain, {balanced[0], balanced[1], balanced[2]}), 0.05);
    EXPECT_LT(Apart(plain, PrinterLab(full)), 0.05);
}

} // namespace
} // namespace kro::test
