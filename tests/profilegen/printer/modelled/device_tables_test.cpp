// The device-side tables of modelled printers and the one lightness mapping of their device-to-Lab
// colours: the mapping against its closed forms, the grids and Cubes against the device model
// they sample (evaluated here at the same device values), their stamps, layouts and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/cube.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profilegen/printer/modelled/device_tables.h"
#include "kro311/profilegen/printer/modelled/forward_model_from_measurements.h"
#include "kro311/profilegen/printer/modelled/lightness_mapping.h"
#include "kro311/profilegen/printer/printer_table_builder.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "tests/cubes/devicemodels/synthetic_printers.h"
#include "tests/profilegen/printer/printer_tables_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;
namespace e = separation_entry;
using test::ChartOf;
using test::PrinterCodes;

// Entries of the table blocks and the general ones these builders read.
constexpr int32_t kInkCount = 1;
// Entry 340 is used once here, in the refusals: the Lab grid builder turns away the value 5.
constexpr int32_t kLabMappingVariant = 340;
// Entry 341 chooses the block whose mapping the device-to-Lab grid takes. The cases below pair 1
// with block 800, 2 with block 600 and 3 with block 1000, and 7 leaves the model's colours as they
// are.
constexpr int32_t kGamutMappingMethod = 341;
// Offsets from a block's first entry, to be added to 600, 800 or 1000: block 800's mode, for
// instance, is entry 800 + 3 = 803.
constexpr int32_t kEnabled = 0, kWhite = 1, kBlack = 2, kMode = 3, kGamma = 4, kLimit = 5,
                  kFactor = 6;

// ---------------------------------------------------------------------------------------------
// The mapping as one table: the block entries as they stand, the switch rule, Lr and Lw, one
// colour in, the colour out from each mode's closed form.

struct BlockEntries {
    // The members stand in the order of the block's entries, and the case rows fill them by
    // position. Members a row leaves out keep these defaults, so {0, 0, 2} means both switches off
    // and mode 2 with gamma 1, limit 100 and factor 100. A new member in the middle would shift
    // the values of the rows.
    float white = 1, black = 0, mode = 0, gamma = 1, limit = 100, factor = 100;
};

// PointMapLightnessRange's closed form: L' = 100 t^g, g = r (lo t + r) / hi^2, 0 below
// t = 0.0001; a* and b* times max(r / 100, 0.9).
std::array<double, 3> RangeCurve(double l, double a, double b, double lo, double hi) {
    // t is the place of L* between black and white. With lo 20 and hi 90, r is 70, and L* 55 gives
    // t = 35 / 70 = 0.5.
    const double r = hi - lo, t = (l - lo) / r;
    // The exponent depends on t itself, so this is not a plain gamma. For t = 0.5 on 20..90 it is
    // 70 * (10 + 70) / 8100 = 0.691, and the result is 100 * 0.5^0.691, about 61.9.
    const double g = r * (lo * t + r) / (hi * hi);
    // The chroma factor has a floor of 0.9. The range 20..90 would give 0.7 and is held at 0.9,
    // while 5..100 gives 0.95, which is why the wide range row keeps more chroma.
    const double s = std::max(r / 100.0, 0.9);
    // The cut at 0.0001 also keeps pow away from a negative t, for which a fractional exponent
    // would give NaN.
    return {t < 0.0001 ? 0.0 : 100.0 * std::pow(t, g), a * s, b * s};
}

// One row of the table. The colours go in as float, as the mapping takes them, while the expected
// ones are double, so that the closed forms in the rows are not rounded before the comparison.
struct MappingCase {
    const char* name;
    BlockEntries block;
    SwitchRule rule;
    float lr, lw;
    std::array<float, 3> in;
    std::array<double, 3> out;
};

// Each row is written into a zeroed parameter column, read back as a mapping, applied to one
// colour and then undone. So a row checks the reading of the entries, the mapping and its inverse
// together.
TEST(LightnessMappingTest, EveryModeAgainstItsClosedForm) {
    // The two rules part at exactly 0.5: this one takes 0.5 as on, the other takes it as off. The
    // rows with 0.5f run the same entries under both rules and expect different colours.
    constexpr SwitchRule kGrid = SwitchRule::OnFromHalf;
    constexpr SwitchRule kCubes = SwitchRule::OnAboveHalf;
    // Lr 20, Lw 90 unless a row says otherwise.
    const MappingCase cases[] = {
        {"white on: black stays", {1, 0}, kGrid, 20, 90, {20, 5, -5}, {20, 5, -5}},
        {"white on: paper to 100", {1, 0}, kGrid, 20, 90, {90, 5, -5}, {100, 5, -5}},
        {"white on: middle", {1, 0}, kGrid, 20, 90, {55, 0, 0}, {20 + 35.0 * 80 / 70, 0, 0}},
        {"black on: black to 0", {0, 1}, kGrid, 20, 90, {20, 0, 0}, {0, 0, 0}},
        {"black on: paper stays", {0, 1}, kGrid, 20, 90, {90, 0, 0}, {90, 0, 0}},
        {"black on: middle", {0, 1}, kGrid, 20, 90, {55, 0, 0}, {35.0 * 90 / 70, 0, 0}},
        {"both on: 0..100", {1, 1}, kGrid, 20, 90, {55, 0, 0}, {50, 0, 0}},
        {"both on: paper", {1, 1}, kGrid, 20, 90, {90, 0, 0}, {100, 0, 0}},
        {"both off", {0, 0}, kGrid, 20, 90, {55, 3, 4}, {55, 3, 4}},
        {"switch 0.5 on in the grid", {0.5f, 0}, kGrid, 20, 90, {90, 0, 0}, {100, 0, 0}},
        {"switch 0.5 off in the Cubes", {0.5f, 0}, kCubes, 20, 90, {90, 0, 0}, {90, 0, 0}},
        {"black 0.5 on in the grid", {0, 0.5f}, kGrid, 20, 90, {20, 0, 0}, {0, 0, 0}},
        {"black 0.5 off in the Cubes", {0, 0.5f}, kCubes, 20, 90, {20, 0, 0}, {20, 0, 0}},
        {"range curve: middle",
         {0, 0, 1},
         kGrid,
         20,
         90,
         {55, 10, -20},
         RangeCurve(55, 10, -20, 20, 90)},
        {"range curve: near white",
         {0, 0, 1},
         kGrid,
         20,
         90,
         {85, 10, -20},
         RangeCurve(85, 10, -20, 20, 90)},
        {"range curve: wide range keeps more chroma",
         {0, 0, 1},
         kGrid,
         5,
         100,
         {40, 10, -20},
         RangeCurve(40, 10, -20, 5, 100)},
        {"range curve: black", {0, 0, 1}, kGrid, 20, 90, {20, 10, 0}, {0, 9, 0}},
        {"gamma defaults: black stays Lr", {0, 0, 2}, kGrid, 20, 90, {20, 1, 2}, {20, 1, 2}},
        {"gamma defaults: white becomes 100", {0, 0, 2}, kGrid, 20, 90, {90, 1, 2}, {100, 1, 2}},
        {"gamma 1 is a straight line", {0, 0, 2}, kGrid, 20, 90, {55, 0, 0}, {60, 0, 0}},
        {"gamma 2 below the limit", {0, 0, 2, 2}, kGrid, 20, 90, {55, 0, 0}, {40, 0, 0}},
        {"gamma 2, t at the limit stays", {0, 0, 2, 2, 50}, kGrid, 20, 90, {55, 0, 0}, {60, 0, 0}},
        {"gamma 2, t below the limit",
         {0, 0, 2, 2, 50},
         kGrid,
         20,
         90,
         {34, 0, 0},
         {0.04 * 80 + 20, 0, 0}},
        {"gamma, black factor 0", {0, 0, 2, 1, 100, 0}, kGrid, 20, 90, {20, 0, 0}, {0, 0, 0}},
        {"gamma, black factor 50",
         {0, 0, 2, 1, 100, 50},
         kGrid,
         20,
         90,
         {55, 0, 0},
         {0.5 * 90 + 10, 0, 0}},
        {"mode 3 leaves the colour", {1, 1, 3}, kGrid, 20, 90, {55, 3, 4}, {55, 3, 4}},
        {"mode -1 leaves the colour", {1, 1, -1}, kGrid, 20, 90, {55, 3, 4}, {55, 3, 4}},
        {"Lw = Lr leaves L: switches", {1, 1, 0}, kGrid, 40, 40, {55, 3, 4}, {55, 3, 4}},
        {"Lw = Lr leaves L: range curve", {1, 1, 1}, kGrid, 40, 40, {55, 3, 4}, {55, 3, 4}},
        {"Lw = Lr leaves L: gamma", {1, 1, 2}, kGrid, 40, 40, {55, 3, 4}, {55, 3, 4}},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The rest of the column stays 0, the block's enable entry too. The mapping is expected
        // all the same, so reading it must not depend on whether the block is enabled.
        std::vector<float> p(kSeparationParameterRows, 0.0f);
        // The block's first entry is passed to the reader as an argument, so one block is enough
        // to stand for the layout of the three.
        const int32_t b = 600;
        p[b + kWhite] = c.block.white;
        p[b + kBlack] = c.block.black;
        p[b + kMode] = c.block.mode;
        p[b + kGamma] = c.block.gamma;
        p[b + kLimit] = c.block.limit;
        p[b + kFactor] = c.block.factor;
        const LightnessMapping mapping = BlockLightnessMapping(p.data(), b, c.rule);
        std::array<float, 3> lab = c.in;
        // The reference is the pair black, then white. The colour is changed in place, which is
        // why it is a copy of the row's input.
        MapLightness(mapping, {c.lr, c.lw}, lab.data());
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_NEAR(lab[size_t(k)], c.out[size_t(k)], 1e-4) << k;
        // The inverse takes the result back to the colour (the range curve's black, where the
        // curve is flat, comes back to the end of the flat stretch just above Lr).
        UnmapLightness(mapping, {c.lr, c.lw}, lab.data());
        // The inverse has a wider tolerance than the mapping because of the range curve's black.
        // The curve is 0 up to t = 0.0001, which on 20..90 is 0.0001 * 70 = 0.007 above Lr, so L*
        // 20 may come back as 20.007. The chroma of that row goes from 10 to 9 and back to 10.
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_NEAR(lab[size_t(k)], c.in[size_t(k)], 0.01) << "inverse " << k;
    }
}

// The inverse over the whole scale, for the mappings the device-to-Lab grid takes, as the Lab
// grid's nodes meet it: every L* 0..100 (a* and b* across their range) comes back to itself
// through the mapping, including colours beyond the model's black and paper.
TEST(LightnessMappingTest, TheInverseUndoesTheMappingOverTheWholeScale) {
    // A mapping with the black and white it is read against. The pairs differ between rows, since
    // the inverse has to hold for the reference it is given and not for one fixed range.
    struct InverseCase {
        const char* name;
        LightnessMapping mapping;
        LightnessReference reference;
    };
    // The two mappings that the switches cannot express are filled in by hand here, without a
    // parameter column. Members not set below keep the defaults of the type.
    LightnessMapping curve, gamma;
    curve.mode = kLightnessRangeCurve;
    gamma.mode = kLightnessGamma;
    gamma.gamma = 1.8f;
    // The limit is in percent of the range between black and white: at 100 the gamma bends the
    // whole stretch below white, while 50 would leave t from 0.5 upwards on the straight line.
    gamma.gammaLimit = 100.0f;
    // Black goes to this percentage of Lr. With the reference black of 12 used below, it lands at
    // L* 6.
    gamma.blackFactor = 50.0f;
    const InverseCase cases[] = {
        {"white to 100 (the defaults)", SwitchesMapping(true, false), {8.8f, 95.05f}},
        {"both switches", SwitchesMapping(true, true), {8.8f, 95.05f}},
        {"media-relative: the identity", SwitchesMapping(true, false), {9.9f, 100.0f}},
        {"range curve", curve, {12.0f, 92.0f}},
        {"gamma 1.8, black factor 50", gamma, {12.0f, 92.0f}},
    };
    for (const InverseCase& c : cases) {
        SCOPED_TRACE(c.name);
        double worst = 0;
        // The 201 targets step L* by 0.5 from 0 to 100 while a* runs from -60 to 60 with it and b*
        // stays at 40, so lightness and one chroma axis are swept in a single pass.
        for (int32_t i = 0; i <= 200; ++i) {
            const float target[3] = {0.5f * float(i), -60.0f + 0.6f * float(i), 40.0f};
            float lab[3] = {target[0], target[1], target[2]};
            // The order is the reverse of the first test's: the target is a mapped colour, so it
            // is unmapped first and mapped afterwards. Low targets lie below the mapped black. For
            // white to 100 with black 8.8 and paper 95.05, the straight line carried on downwards
            // takes target 0 back to 8.8 - 8.8 * 86.25 / 91.2, about 0.48.
            UnmapLightness(c.mapping, c.reference, lab);
            // The check has to come before the maximum below: std::max(worst, NaN) compares false
            // and keeps worst, so a colour that is not a number would drop out of the result
            // unnoticed.
            ASSERT_TRUE(std::isfinite(lab[0]) && std::isfinite(lab[1]) && std::isfinite(lab[2]));
            MapLightness(c.mapping, c.reference, lab);
            // The range curve is flat at 0 below Lr: the black itself is reached, not passed.
            if (c.mapping.mode == kLightnessRangeCurve && target[0] == 0.0f) continue;
            for (int32_t k = 0; k < 3; ++k)
                worst = std::max(worst, double(std::fabs(lab[k] - target[k])));
        }
        // One bound covers the three components of the whole sweep, so a failure names the mapping
        // through the trace but not the target that caused it.
        EXPECT_LT(worst, 2e-3);
    }
}

// ---------------------------------------------------------------------------------------------
// The builders on a small modelled printer: 3 levels per channel (0, 0.5, 1) of the analytic
// printer, measured on its grid.

class DeviceTablesTest : public test::PrinterTablesTest {
  protected:
    // Makes a printer tag from the synthetic chart, builds its forward model and then sets the
    // state the tests start from: p_, the Lab spaces, the white point and lr_. The edit changes
    // the parameters while the tag is being made, before the model exists; changes meant for the
    // table builders alone go through p_ afterwards. A test that builds a second model releases
    // tag_ first.
    void BuildModel(int32_t channels, const std::function<void(float*)>& edit = {}) {
        const std::vector<float> levels = {0.0f, 0.5f, 1.0f};
        PrinterCodes codes;
        codes.target = 0xc05007;
        codes.quality = quality_;
        MakePrinterTag(
            ChartOf(test::GridPatches(std::vector<std::vector<float>>(size_t(channels), levels)),
                    test::MultilinearPrinter(channels, false)),
            channels == 3 ? cs::kCMY : cs::kCMYK, codes, [&](float* p) {
                // The separation mode has to fit the number of channels: 1 goes with the
                // three-channel printer and 0 with the four-channel one.
                p[e::kSeparationMode] = channels == 3 ? 1.0f : 0.0f;
                p[kInkCount] = float(channels);
                // The levels are laid down for four channels even when the printer has three. They
                // are packed one channel after another, three entries each, so the third channel's
                // levels start at offset 6.
                for (int32_t c = 0; c < 4; ++c) {
                    p[e::kGridLevelCounts + c] = 3;
                    for (int32_t k = 0; k < 3; ++k)
                        p[e::kGridLevels + 3 * c + k] = levels[size_t(k)];
                }
                if (edit) edit(p);
            });
        // p_ points at the working parameters of the tag just made and does not own them. It has
        // to be fetched again for each new tag, because the one before it was released.
        p_ = Working();
        ASSERT_NE(p_, nullptr);
        // The model comes before anything that asks for its colours: lr_ below and the expected
        // values in the tests are both read from it.
        ASSERT_EQ(Run([&] { BuildForwardModelFromMeasurements(&Tag(), 0); }), 0) << LastError();
        // Both directions are set to Lab as the common ground. Tests that want another space for
        // the Lab grid overwrite this after the call.
        Tag().pcs2Signal.space = cs::kLab;
        Tag().signal2Pcs.space = cs::kLab;
        // The model's paper is at L* 100; a white point below it, as the colour lists find
        // one within the ink limits, gives the mapping's white something to lift.
        p_[e::kWhitePointL] = lw_;
        // Lr is the L* of full coverage in all channels. It is taken from the model and not
        // written down as a number, so the expected values follow the synthetic printer.
        lr_ = ModelLab({1, 1, 1, 1})[0];
    }
    // The stamps every generated Table and Table4d carries.
    static void ExpectStamps(const ColorInfo& info, uint32_t infoCode,
                             std::array<uint32_t, 4> codes) {
        EXPECT_EQ(info.infoCode, infoCode);
        EXPECT_STREQ(info.objectVersion, "2.0.1R");
        EXPECT_STREQ(info.generalName, "Release Version 3.11, %E%");
        // The date is the time of building in seconds, so it is held to within a minute of now.
        // The conversion to double keeps the difference signed, whichever of the two is larger.
        EXPECT_NEAR(double(info.dateCode), double(std::time(nullptr)), 60.0);
        // The four expected codes are ordered stimulus class, stimulus space, response class,
        // response space. In the stamps the class stands at index 0 and the space at index 4.
        EXPECT_EQ(info.stimulusCodes[0], codes[0]);
        EXPECT_EQ(info.stimulusCodes[4], codes[1]);
        EXPECT_EQ(info.responseCodes[0], codes[2]);
        EXPECT_EQ(info.responseCodes[4], codes[3]);
    }

    // BuildModel passes this on as the tag's quality code, so a test that wants another quality
    // sets it before the call.
    uint32_t quality_ = 0xc0300a; // RegularQuality
    float* p_ = nullptr;
    // lr_ is filled in by BuildModel. lw_ is put into the parameters as the white point, and at 92
    // it lies below the paper's L* 100, so that white to 100 is a real change and not the
    // identity.
    float lr_ = 0.0f, lw_ = 92.0f;
};

// Byte positions of the nine nodes on an axis: steps of 32, with the last one at 255 instead of
// 256, so the final step is 31. Divided by 255 they become device fractions, and the last node is
// full coverage exactly.
const std::vector<int32_t> kNineNodes = {0, 32, 64, 96, 128, 160, 192, 224, 255};

// Every node of the device-to-Lab grid is the model's colour at the node's fractions after the
// mapping GamutMappingMethod chooses; the expected L* comes from the mapping's closed forms.
TEST_F(DeviceTablesTest, DeviceToLabGridIsTheMappedModel) {
    // The edit sets the mapping's entries, and the expected function restates the resulting L*
    // from the model's L*, Lr and Lw without calling the mapping under test.
    struct Case {
        const char* name;
        int32_t channels;
        std::function<void(float*)> edit;
        std::function<double(double l, double lr, double lw)> expected;
        bool blackTo0 = false;
        bool endsAtBlackAnd100 = true; // the mapping keeps (or zeroes) black and makes white 100
    };
    // The straight line that holds Lr and takes Lw to 100. With Lr 20 and Lw 92, L* 56 becomes 20
    // + 36 * 80 / 72 = 60. It is not clipped: the paper at L* 100 lies above Lw and comes out at
    // about 108.9.
    const auto whiteTo100 = [](double l, double lr, double lw) {
        return lr + (l - lr) * (100.0 - lr) / (lw - lr);
    };
    const Case cases[] = {
        {"defaults: white on, black off", 4, {}, whiteTo100},
        {"three channels", 3, {}, whiteTo100},
        {"method 1: 803 = 2, gamma 1, limit 100, factor 100 is a straight line", 4,
         [](float* p) {
             p[kGamutMappingMethod] = 1;
             p[800 + kMode] = 2;
             p[800 + kGamma] = 1;
             p[800 + kLimit] = 100;
             p[800 + kFactor] = 100;
         },
         [](double l, double lr, double lw) { return lr + (l - lr) / (lw - lr) * (100.0 - lr); }},
        {"method 1: block 800's gamma 2 below the limit", 4,
         [](float* p) {
             p[kGamutMappingMethod] = 1;
             p[800 + kMode] = 2;
             p[800 + kGamma] = 2;
             p[800 + kLimit] = 100;
             p[800 + kFactor] = 100;
         },
         [](double l, double lr, double lw) {
             double t = (l - lr) / (lw - lr);
             // The gamma bends the stretch strictly between black and white. The paper has t above
             // 1 here and stays on the straight line, so squaring it as well would give a wrong
             // expectation for the lightest nodes.
             if (t > 0.0 && t < 1.0) t *= t;
             return lr + t * (100.0 - lr);
         },
         false, false},
        {"method 3: block 1000's black factor 50", 4,
         [](float* p) {
             p[kGamutMappingMethod] = 3;
             p[1000 + kMode] = 2;
             p[1000 + kGamma] = 1;
             p[1000 + kLimit] = 100;
             p[1000 + kFactor] = 50;
         },
         [](double l, double lr, double lw) {
             // k is where black lands, half of Lr for factor 50. White still goes to 100, but
             // black neither stays nor becomes 0, so the row opts out of the end checks.
             const double k = 0.5 * lr;
             return (l - lr) / (lw - lr) * (100.0 - k) + k;
         },
         false, false},
        {"method 2: block 600's switches at 0.5 count as on", 4,
         [](float* p) {
             p[kGamutMappingMethod] = 2;
             p[600 + kMode] = 0;
             p[600 + kWhite] = 0.5f;
             p[600 + kBlack] = 0.5f;
         },
         [](double l, double lr, double lw) {
             // Two steps in a row: white is lifted to 100 first, then black is pulled to 0. With
             // Lr 20 and Lw 92, L* 56 becomes 60 and then 40 * 100 / 80 = 50, which is its place
             // in the middle of the range.
             return (lr + (l - lr) * (100.0 - lr) / (lw - lr) - lr) * 100.0 / (100.0 - lr);
         },
         true},
        {"method 7 leaves the model's colours", 4, [](float* p) { p[kGamutMappingMethod] = 7; },
         [](double l, double, double) { return l; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseObject(&tag_, context());
        BuildModel(c.channels);
        // The edit comes after the model is built, so the model is the same for every four-channel
        // row and a difference in the grid can come from the mapping entries alone.
        if (c.edit) c.edit(p_);
        ASSERT_EQ(Run([&] { BuildDeviceToLabTable(&Tag()); }), 0) << LastError();
        kroobject* grid = &Tag().signal2Pcs.grid;
        ASSERT_EQ(grid->typeId, kTable4dTypeId);
        const Table4dData& t = *Table4dDataOf(grid);
        ASSERT_EQ(t.stimulusDimension, c.channels);
        ASSERT_EQ(t.responseDimension, 3);
        // Nine nodes on each axis: 729 for three channels and 6561 for four.
        ASSERT_EQ(t.arrayLength, int32_t(std::pow(9, c.channels)));
        for (int32_t k = 0; k < c.channels; ++k)
            EXPECT_EQ(std::vector<int32_t>(t.indexArrays[k], t.indexArrays[k] + 9), kNineNodes);
        ExpectStamps(t.info, 3,
                     {device_class::kPrinter, c.channels == 3 ? cs::kCMY : cs::kCMYK,
                      device_class::kSystem, cs::kLab});
        double worst = 0.0;
        // A step of 7 has no common factor with 9, so the samples do not keep to the same position
        // on the first axis. In the four-channel grid the last node, 6560, is not a multiple of 7;
        // the black corner is therefore checked on its own below.
        for (int32_t node = 0; node < t.arrayLength; node += 7) {
            std::array<float, 4> device{};
            // The first channel varies fastest, so the node number is read as base 9 digits from
            // the lowest up. Node 14 is 5 + 1 * 9: the first channel stands at 160, the second at
            // 32 and the others at 0.
            for (int32_t k = 0, rest = node; k < c.channels; ++k, rest /= 9)
                device[size_t(k)] = float(kNineNodes[size_t(rest % 9)]) / 255.0f;
            const std::array<float, 3> lab = ModelLab(device);
            worst = std::max(worst, std::abs(t.dataArrays[0][node] - c.expected(lab[0], lr_, lw_)));
            // These rows use the switches or the gamma, which move L* alone, so a* and b* must be
            // the model's own. The chroma factor belongs to the range curve, which is not among
            // them.
            EXPECT_NEAR(t.dataArrays[1][node], lab[1], 1e-3) << node;
            EXPECT_NEAR(t.dataArrays[2][node], lab[2], 1e-3) << node;
        }
        EXPECT_LT(worst, 1e-3);
        // Method 7 leaves this way through the second condition: its expected function returns Lw
        // unchanged, so there is no lifted white to check.
        if (!c.endsAtBlackAnd100 || c.expected(lw_, lr_, lw_) == lw_) continue;
        // The white point becomes 100; the black corner stays at Lr for the defaults and goes
        // to 0 with both switches.
        EXPECT_NEAR(c.expected(lw_, lr_, lw_), 100.0, 1e-3);
        // The last node has all channels at 255, the same full coverage from which lr_ was read.
        EXPECT_NEAR(t.dataArrays[0][t.arrayLength - 1], c.expected(lr_, lr_, lw_), 1e-3);
        EXPECT_NEAR(c.expected(lr_, lr_, lw_), c.blackTo0 ? 0.0 : lr_, 1e-3);
    }
}

// The Lab grid of the unspecified method: the quality's intervals, the node colours moved onto
// the shaping curves' stimulus nodes, the ranges by space, and the device curves turned round
// as the output curves in the fourth step, which is counted with or without them.
TEST_F(DeviceTablesTest, LabGridStandsOnItsAxes) {
    // deviceCurves says whether the device-to-Lab side has input curves for the builder to turn
    // round; intervals is the number of steps per axis that the quality should lead to.
    struct Case {
        const char* name;
        uint32_t quality;
        uint32_t space;
        bool deviceCurves;
        int32_t intervals;
    };
    const Case cases[] = {
        {"RegularQuality, Lab", 0xc0300a, cs::kLab, true, 16},
        {"RegularQuality, Lab, no device curves", 0xc0300a, cs::kLab, false, 16},
        {"LowQuality, Luv", 0xc0100a, cs::kLuv, true, 4},
        {"ExcellentQuality, Lab", 0xc0500a, cs::kLab, false, 64},
        {"an unknown quality counts as RegularQuality", 0xc0900a, cs::kLab, false, 16},
        {"RegularQuality, sRGB", 0xc0300a, cs::kSRGB, false, 16},
        {"RegularQuality, another space", 0xc0300a, cs::kCMYK, false, 16},
    };
    // Counts how often the library asks whether to stop. Returning 0 lets the work go on, so the
    // counting does not change the result.
    struct Polls {
        int64_t count = 0;
        static int32_t OnCancel(void* data) {
            ++static_cast<Polls*>(data)->count;
            return 0;
        }
    };
    std::vector<int64_t> pollsWithCurves, pollsWithout;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseObject(&tag_, context());
        // The quality goes in before BuildModel, which stamps it into the tag, and the space after
        // it, since BuildModel sets Lab.
        quality_ = c.quality;
        BuildModel(4);
        ColorTagData& d = Tag();
        d.pcs2Signal.space = c.space;
        // Both curve handles are emptied first, so that output curves found after the build can
        // have come only from the device curves created for this row.
        ReleaseObject(&d.signal2Pcs.inputCurves, context());
        ReleaseObject(&d.pcs2Signal.outputCurves, context());
        if (c.deviceCurves) {
            ASSERT_EQ(Run([&] { CreateIdentityDeviceCurves(&d, &d.signal2Pcs.inputCurves); }), 0);
        }
        Polls polls;
        context()->cancelCallback = &Polls::OnCancel;
        context()->callbackData = &polls;
        const int32_t result = Run([&] { BuildLabGridTables(&d); });
        // The callback is taken away before the result is checked: a failing ASSERT leaves the
        // test at once, and the context would keep a pointer to polls, which lives on this loop's
        // stack.
        context()->cancelCallback = nullptr;
        context()->callbackData = nullptr;
        ASSERT_EQ(result, 0) << LastError();
        (c.deviceCurves ? pollsWithCurves : pollsWithout).push_back(polls.count);
        const Table4dData& grid = *Table4dDataOf(&d.pcs2Signal.grid);
        const int32_t n = c.intervals;
        ASSERT_EQ(grid.stimulusDimension, 3);
        // Five responses for a four-ink printer: at this stage the first three hold the node's
        // colour and the last two are 0. The separation later fills the grid.
        ASSERT_EQ(grid.responseDimension, 5);
        ExpectStamps(grid.info, 2,
                     {device_class::kSystem, c.space, device_class::kPrinter, cs::kCMYK});
        std::vector<int32_t> index;
        // The nodes stand at multiples of 256 / n, with the last at 255: for 16 intervals 0, 16,
        // ..., 240, 255, for 64 intervals 0, 4, ..., 252, 255. The last step is one shorter than
        // the others.
        for (int32_t i = 0; i < n; ++i)
            index.push_back(i * (256 / n));
        index.push_back(255);
        for (int32_t k = 0; k < 3; ++k)
            ASSERT_EQ(std::vector<int32_t>(grid.indexArrays[k], grid.indexArrays[k] + n + 1),
                      index);
        const TableData& curves = *TableDataOf(&d.pcs2Signal.inputCurves);
        // The shaping curves have as many points as the grid has nodes on an axis, which lets the
        // checks below use one index for both.
        ASSERT_EQ(curves.arraylength, n + 1);
        ExpectStamps(curves.info, 3,
                     {device_class::kSystem, c.space, device_class::kSystem, c.space});
        const bool lab = c.space == cs::kLab || c.space == cs::kLuv;
        const bool srgb = c.space == cs::kSRGB;
        const std::array<float, 3> lo =
            lab ? std::array<float, 3>{0, -127.5f, -127.5f} : std::array<float, 3>{0, 0, 0};
        const std::array<float, 3> hi = lab    ? std::array<float, 3>{100, 127.5f, 127.5f}
                                        : srgb ? std::array<float, 3>{255, 255, 255}
                                               : std::array<float, 3>{100, 100, 100};
        // The curves reshape within one space, so stimulus and response carry the same range.
        for (int32_t k = 0; k < 3; ++k) {
            EXPECT_EQ(curves.stimulusMinima[k], lo[size_t(k)]);
            EXPECT_EQ(curves.stimulusMaxima[k], hi[size_t(k)]);
            EXPECT_EQ(curves.responseMinima[k], lo[size_t(k)]);
            EXPECT_EQ(curves.responseMaxima[k], hi[size_t(k)]);
        }
        if (lab) {
            // Axes from the black to the white end, strictly rising; the grid's nodes on them.
            for (int32_t k = 0; k < 3; ++k) {
                const float* axis = curves.stimulusArrays[k];
                EXPECT_EQ(axis[0], lo[size_t(k)]);
                EXPECT_EQ(axis[n], hi[size_t(k)]);
                // With less_equal as the order, two equal neighbours already count as unsorted.
                // The check therefore asks for a strict rise, which a curve needs in order to be
                // turned round.
                EXPECT_TRUE(std::is_sorted(axis, axis + n + 1, std::less_equal<float>()));
                // The responses are evenly spaced over the range. With 16 intervals that is 6.25
                // per step for L* and 255 / 16 = 15.9375 for a* and b*.
                for (int32_t i = 0; i <= n; ++i)
                    EXPECT_NEAR(curves.responseArrays[k][i],
                                lo[size_t(k)] + i * (hi[size_t(k)] - lo[size_t(k)]) / n, 1e-4);
            }
            // The nodes hold the model's colours that the device-to-Lab grid's lightness
            // mapping (the defaults': white to 100) takes onto the axes, so that the separation
            // reads them on the model's scale; here the paper lies at L* lw_, not 100.
            LightnessReference reference;
            ASSERT_EQ(
                Run([&] { reference = ReadLightnessReference(&d.forwardModel, p_, context()); }),
                0);
            // Guards the meaning of the loop below: with the white at 100 the mapping would be the
            // identity, and nodes left unmapped would pass as well.
            ASSERT_LT(reference.white, 99.0f);
            for (int32_t node = 0; node < grid.arrayLength; node += 5) {
                // The first axis varies fastest here too. With 17 nodes per axis, node 40 is 6 + 2
                // * 17, so it stands at 6, 2 and 0.
                const int32_t at[3] = {node % (n + 1), node / (n + 1) % (n + 1),
                                       node / (n + 1) / (n + 1)};
                float lab[3] = {grid.dataArrays[0][node], grid.dataArrays[1][node],
                                grid.dataArrays[2][node]};
                // The stored colour is mapped forward and compared with the axis, so the test does
                // not repeat the inverse by which the node was moved.
                MapLightness(SwitchesMapping(true, false), reference, lab);
                for (int32_t k = 0; k < 3; ++k)
                    EXPECT_NEAR(lab[k], curves.stimulusArrays[k][at[k]], 2e-3) << node << " " << k;
                EXPECT_EQ(grid.dataArrays[3][node], 0.0f);
                EXPECT_EQ(grid.dataArrays[4][node], 0.0f);
            }
        } else if (srgb) {
            // An identity ramp: the node colours stay where the index put them.
            for (int32_t i = 0; i <= n; ++i)
                EXPECT_NEAR(grid.dataArrays[0][i], i == n ? 100.0 : index[size_t(i)] / 2.56, 1e-3);
        } else {
            // For a space that is neither Lab, Luv nor sRGB, the ranges are still set, but the
            // stimulus points stay at 0.
            for (int32_t i = 0; i <= n; ++i)
                EXPECT_EQ(curves.stimulusArrays[0][i], 0.0f);
        }
        if (c.deviceCurves) {
            ASSERT_EQ(d.pcs2Signal.outputCurves.typeId, kTableTypeId);
            const ColorInfo& info = TableDataOf(&d.pcs2Signal.outputCurves)->info;
            EXPECT_EQ(info.infoCode, 3u);
            EXPECT_NEAR(double(info.dateCode), double(std::time(nullptr)), 60.0);
        } else {
            // A type id of 0 is an empty handle: without device curves there is nothing to turn
            // round and no table is made.
            EXPECT_EQ(d.pcs2Signal.outputCurves.typeId, 0u);
        }
    }
    // RegularQuality Lab with and without device curves: the same polls, the fourth step too.
    ASSERT_FALSE(pollsWithCurves.empty());
    ASSERT_FALSE(pollsWithout.empty());
    // Index 0 picks the first two rows of the case table, which differ in the device curves alone.
    // They must stay first in their groups, or runs of different sizes would be compared.
    EXPECT_EQ(pollsWithCurves[0], pollsWithout[0]);
}

// RegularQuality's Lab grid before the shaping: L* 0, 6.25, ..., 93.75, 100 on an identity
// stimulus (the sRGB ramp keeps the node values as the index gives them).
TEST_F(DeviceTablesTest, RegularQualityNodeLightness) {
    BuildModel(4);
    // The space is changed after BuildModel, which sets Lab. In Lab the nodes would be moved onto
    // the shaping axes and no longer show their plain index values.
    Tag().pcs2Signal.space = cs::kSRGB;
    ASSERT_EQ(Run([&] { BuildLabGridTables(&Tag()); }), 0) << LastError();
    const Table4dData& grid = *Table4dDataOf(&Tag().pcs2Signal.grid);
    // The index steps of 16 become 16 / 2.56 = 6.25, and node 15 at 240 becomes 93.75. The last
    // node is at 255, which would give about 99.6 by the same rule, and has to be 100 exactly.
    for (int32_t i = 0; i <= 16; ++i)
        EXPECT_NEAR(grid.dataArrays[0][i], 6.25 * i, 1e-4) << i;
}

// The analytical method's identity grids answer their node on 0..100.
TEST_F(DeviceTablesTest, IdentityGridsOverTheModelsChannels) {
    for (int32_t channels : {3, 4}) {
        SCOPED_TRACE(channels);
        ReleaseObject(&tag_, context());
        BuildModel(channels);
        ColorTagData& d = Tag();
        ASSERT_EQ(Run([&] { BuildOutputDeviceTables(&d); }), 0) << LastError();
        ASSERT_EQ(Run([&] { BuildOutputPcsTables(&d); }), 0) << LastError();
        // The printer's own space stands on both sides of both grids, since an identity answers in
        // the space it is asked in. The Lab that BuildModel set must not show up in these stamps.
        const uint32_t space = channels == 3 ? cs::kCMY : cs::kCMYK;
        for (kroobject* handle : {&d.signal2Pcs.grid, &d.pcs2Signal.grid}) {
            const Table4dData& t = *Table4dDataOf(handle);
            ExpectStamps(t.info, handle == &d.signal2Pcs.grid ? 2 : 3,
                         {device_class::kPrinter, space, device_class::kSystem, space});
            ASSERT_EQ(t.stimulusDimension, channels);
            ASSERT_EQ(t.responseDimension, channels);
            // Two nodes per axis are enough for an identity, because the values between them are
            // interpolated: 8 nodes for three channels, 16 for four.
            ASSERT_EQ(t.arrayLength, 1 << channels);
            for (int32_t k = 0; k < channels; ++k) {
                EXPECT_EQ(t.indexArrays[k][0], 0);
                EXPECT_EQ(t.indexArrays[k][1], 255);
                EXPECT_EQ(t.responseMaxima[k], 100.0f);
            }
            for (int32_t node = 0; node < t.arrayLength; ++node) {
                // With two nodes per axis, the bits of the node number are the positions: 5 is
                // binary 0101 and stands at 1, 0, 1, 0.
                int32_t at[4] = {node & 1, node >> 1 & 1, node >> 2 & 1, node >> 3 & 1};
                for (int32_t k = channels; k < 4; ++k)
                    at[k] = 0;
                // Each output must follow its own channel and ignore the others. The place in the
                // data is asked from Table4dNodeIndex, so the test does not depend on the order in
                // which the nodes are stored.
                for (int32_t k = 0; k < channels; ++k)
                    EXPECT_EQ(t.dataArrays[k][Table4dNodeIndex(t, at)], 100.0f * at[k]);
            }
        }
    }
}

// The device-to-Lab Cubes: layouts from the level counts, each Cube evaluated at the levels
// (percent) through the library's Cube evaluation gives the model's colour at those levels
// after its block's mapping; disabled blocks leave their handles.
TEST_F(DeviceTablesTest, DeviceToLabCubesLandOnTheirLevels) {
    // levels holds the grid of each ink as fractions and may have a different length for each,
    // which a mix-up of the channels' counts or offsets would not survive.
    struct Case {
        const char* name;
        int32_t channels;
        std::vector<std::vector<float>> levels;
        std::array<float, 3> enabled; // blocks 600, 800, 1000
        std::function<void(float*)> edit;
    };
    const Case cases[] = {
        {"four inks, uneven counts",
         4,
         {{0, 0.3f, 1}, {0, 0.2f, 0.6f, 1}, {0, 1}, {0, 0.1f, 0.4f, 0.7f, 1}},
         {1, 1, 1},
         {}},
        {"three inks: no fourth loop",
         3,
         {{0, 0.5f, 1}, {0, 0.25f, 0.75f, 1}, {0, 1}},
         {1, 1, 1},
         {}},
        {"block 800 off, switches of 0.5 off",
         4,
         {{0, 0.5f, 1}, {0, 0.5f, 1}, {0, 0.5f, 1}, {0, 1}},
         {1, 0, 1},
         [](float* p) {
             p[600 + kWhite] = 0.5f;
             p[600 + kBlack] = 0.5f;
             p[1000 + kMode] = 2;
             p[1000 + kGamma] = 2;
         }},
        {"only block 800, both switches",
         4,
         {{0, 1}, {0, 1}, {0, 1}, {0, 0.5f, 1}},
         {0, 1, 0},
         [](float* p) {
             p[800 + kBlack] = 1;
             p[800 + kMode] = 2; // not read: block 800 maps by its switches
         }},
    };
    const uint32_t kCodes[4] = {0x2009, 0x4009, 0x1009, 0x3009};
    // Which block switches a slot on: the first two slots share block 800, the third belongs to
    // block 600 and the fourth to block 1000. The order of the slots is not the order of the
    // blocks.
    const int32_t kBlocksOfSlots[4] = {800, 800, 600, 1000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseObject(&tag_, context());
        BuildModel(c.channels);
        // The levels are packed without gaps, so a channel starts where the one before it ends.
        // For counts 3, 4, 2 and 5 the channels start at offsets 0, 3, 7 and 9. The model was
        // already built on its own three levels and is not touched by this.
        int32_t next = e::kGridLevels;
        for (int32_t k = 0; k < c.channels; ++k) {
            p_[e::kGridLevelCounts + k] = float(c.levels[size_t(k)].size());
            for (float level : c.levels[size_t(k)])
                p_[next++] = level;
        }
        p_[600 + kEnabled] = c.enabled[0];
        p_[800 + kEnabled] = c.enabled[1];
        p_[1000 + kEnabled] = c.enabled[2];
        if (c.edit) c.edit(p_);
        ColorTagData& d = Tag();
        ASSERT_EQ(Run([&] { BuildDeviceToLabCubes(&d); }), 0) << LastError();
        // The node count is the product of the level counts, and the input curves share the length
        // of the longest channel: counts 3, 4, 2 and 5 give 120 nodes and curves of 5 points.
        int32_t nodes = 1;
        int32_t longest = 0;
        for (const auto& l : c.levels) {
            nodes *= int32_t(l.size());
            longest = std::max(longest, int32_t(l.size()));
        }
        for (int32_t slot = 0; slot < 4; ++slot) {
            SCOPED_TRACE(slot);
            const int32_t block = kBlocksOfSlots[slot];
            const float enabled = c.enabled[block == 600 ? 0 : block == 800 ? 1 : 2];
            kroobject* cube = &d.postVariants[slot];
            // After the release at the top of the loop the handles are empty, so a disabled block
            // must leave type id 0 in its slots.
            if (enabled < 0.5f) {
                EXPECT_EQ(cube->typeId, 0u);
                continue;
            }
            ASSERT_EQ(cube->typeId, kCubeTypeId);
            const CubeData& data = *CubeDataOf(cube);
            EXPECT_EQ(data.info.infoCode, kCodes[slot]);
            EXPECT_EQ(data.stimulusDimension, c.channels);
            EXPECT_EQ(data.responseDimension, 3);
            EXPECT_EQ(data.lengths[kCubeGrid], nodes);
            EXPECT_EQ(data.lengths[kCubeInputCurves], longest);
            EXPECT_EQ(data.stages[kCubeGrid].word & 0xffff, 2048u);
            EXPECT_EQ(data.stages[kCubeInputCurves].word & 0xffff, 2307u);
            for (int32_t k = 0; k < c.channels; ++k) {
                EXPECT_EQ(data.stages[kCubeGrid].sides[k], int32_t(c.levels[size_t(k)].size()));
                EXPECT_EQ(data.stimulusMinima[k], 0.0f);
                EXPECT_EQ(data.stimulusMaxima[k], 100.0f);
            }
            EXPECT_EQ(data.responseMinima[1], -127.5f);
            EXPECT_EQ(data.responseMaxima[2], 127.5f);
            // The block's mapping, read as the Cubes read it (0.5 is off, block 800 switches
            // only).
            LightnessMapping mapping = BlockLightnessMapping(p_, block, SwitchRule::OnAboveHalf);
            // Rebuilding the mapping from the two switches drops the block's mode, gamma, limit
            // and factor. The last case sets mode 2 in block 800 to show that it has no effect.
            if (block == 800) mapping = SwitchesMapping(mapping.whiteTo100, mapping.blackTo0);
            // The second slot shares block 800's enable entry but none of its mapping: it is
            // compared with a default mapping.
            if (slot == 1) mapping = {};
            for (int32_t node = 0; node < nodes; ++node) {
                std::array<float, 4> device{};
                float in[4] = {};
                // The axes have different lengths, so each digit is divided off by its own count,
                // first channel fastest. With counts 3, 4, 2 and 5, node 17 gives the positions 2,
                // 1, 1 and 0, which in the first case are the levels 1, 0.2, 1 and 0.
                for (int32_t k = 0, rest = node; k < c.channels; ++k) {
                    const auto& l = c.levels[size_t(k)];
                    device[size_t(k)] = l[size_t(rest % int32_t(l.size()))];
                    // The same device colour in two scales: the model takes fractions 0..1, the
                    // Cube percent 0..100.
                    in[k] = 100.0f * device[size_t(k)];
                    rest /= int32_t(l.size());
                }
                // The expected colour is the model's at the very levels the Cube was sampled on,
                // so interpolation between nodes adds no error of its own.
                std::array<float, 3> want = ModelLab(device);
                MapLightness(mapping, {lr_, lw_}, want.data());
                float out[3] = {};
                ASSERT_EQ(Run([&] {
                              EvaluateObjectColor(cube, 0, c.channels, intptr_t(in), 3,
                                                  intptr_t(out));
                          }),
                          0)
                    << LastError();
                for (int32_t k = 0; k < 3; ++k)
                    EXPECT_NEAR(out[k], want[size_t(k)], 2e-3) << node << " " << k;
            }
        }
    }
}

// What the builders refuse: kKroErrorBadArgument before any handle changes.
TEST_F(DeviceTablesTest, RefusalsLeaveTheHandles) {
    // A row names the builder to call and the single change that makes the parameters
    // unacceptable.
    struct Case {
        const char* name;
        std::function<void(ColorTagData*)> build;
        std::function<void(float*)> edit;
    };
    const auto cubes = [](ColorTagData* d) { BuildDeviceToLabCubes(d); };
    const auto grid = [](ColorTagData* d) { BuildDeviceToLabTable(d); };
    const auto labGrid = [](ColorTagData* d) { BuildLabGridTables(d); };
    const Case cases[] = {
        {"a level count of 1", cubes, [](float* p) { p[e::kGridLevelCounts + 2] = 1; }},
        {"a level count of 0", cubes, [](float* p) { p[e::kGridLevelCounts] = 0; }},
        {"a negative level count", cubes, [](float* p) { p[e::kGridLevelCounts + 3] = -4; }},
        {"levels past entry 99", cubes,
         [](float* p) {
             // 4 * 21 = 84 levels, four more than the 80 that fit, as the accepted grid at the end
             // of the test shows.
             for (int32_t c = 0; c < 4; ++c)
                 p[e::kGridLevelCounts + c] = 21;
         }},
        {"levels one past entry 99", cubes,
         [](float* p) {
             // 3 + 3 + 3 + 72 = 81 levels, one more than fits. Together with the accepted 80
             // below, this pins the limit from both sides.
             p[e::kGridLevelCounts] = 3;
             p[e::kGridLevelCounts + 1] = 3;
             p[e::kGridLevelCounts + 2] = 3;
             p[e::kGridLevelCounts + 3] = 72;
         }},
        {"levels that do not rise", cubes,
         [](float* p) { p[e::kGridLevels + 1] = p[e::kGridLevels]; }},
        {"a level above 1", cubes, [](float* p) { p[e::kGridLevels + 1] = 1.5f; }},
        {"a NaN level", cubes, [](float* p) { p[e::kGridLevels] = std::nanf(""); }},
        {"InkCount 5 in the Cubes", cubes, [](float* p) { p[kInkCount] = 5; }},
        {"SeparationMode 4 in the Cubes", cubes, [](float* p) { p[e::kSeparationMode] = 4; }},
        {"SeparationMode 4 in the grid", grid, [](float* p) { p[e::kSeparationMode] = 4; }},
        {"SeparationMode NaN in the grid", grid,
         [](float* p) { p[e::kSeparationMode] = std::nanf(""); }},
        {"LabMappingVariant 5", labGrid, [](float* p) { p[kLabMappingVariant] = 5; }},
    };
    // One model serves all the rows. That works because a refused build must leave the tag as it
    // was, and the checks after each row would show it if one did not.
    BuildModel(4);
    const std::vector<float> kept(p_, p_ + kSeparationParameterRows);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parameters are put back before each edit, so a row is refused for its own change and
        // not for one left over from the row before.
        std::copy(kept.begin(), kept.end(), p_);
        c.edit(p_);
        ColorTagData& d = Tag();
        // Run gives 1 when the builder has failed and 0 when it went through; the reason is read
        // separately from LastError.
        EXPECT_EQ(Run([&] { c.build(&d); }), 1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        // The handles of the other builders are checked too, so a refused call may not leave a
        // table in a place it was not asked to fill.
        for (const kroobject& h : d.postVariants)
            EXPECT_EQ(h.typeId, 0u);
        EXPECT_EQ(d.signal2Pcs.grid.typeId, 0u);
        EXPECT_EQ(d.pcs2Signal.grid.typeId, 0u);
        EXPECT_EQ(d.pcs2Signal.inputCurves.typeId, 0u);
    }
    // Exactly up to entry 99 is still a grid.
    std::copy(kept.begin(), kept.end(), p_);
    for (int32_t c = 0; c < 3; ++c)
        p_[e::kGridLevelCounts + c] = 3;
    // 3 + 3 + 3 + 71 = 80 levels, the last of them in entry 99.
    p_[e::kGridLevelCounts + 3] = 71;
    // The fourth channel's levels start after the nine of the first three. They run from 0 / 70 to
    // 70 / 70, so they rise strictly and end at exactly 1, and the length is the only thing put to
    // the test.
    for (int32_t i = 0; i < 71; ++i)
        p_[e::kGridLevels + 9 + i] = float(i) / 70.0f;
    EXPECT_EQ(Run([&] { BuildDeviceToLabCubes(&Tag()); }), 0) << LastError();
}

} // namespace
} // namespace kro

namespace kro {
namespace {

// A whole unspecified-method run of a modelled printer goes past the device tables: the
// device-to-Lab grid maps the model's black corner to the run's Lr and its white point to 100,
// the Lab grid stands on RegularQuality's 17 nodes, and the separation fills it.
TEST_F(DeviceTablesTest, UnspecifiedMethodRunBuildsTheDeviceTables) {
    BuildModel(4);
    // The run is to build its own forward model from the measurements, so the one made by
    // BuildModel is released first. The colours asked from ModelLab below come from the run's
    // model.
    ReleaseObject(&Tag().forwardModel, context());
    ASSERT_EQ(Run([&] { ChoosePrinterTableBuilder(&Tag()); }), 0) << LastError();
    ColorTagData& d = Tag();
    // The parameters are taken from the tag again after the run, not from p_, so the values
    // compared are those the run ended with.
    const float* p = WorkingParametersOf(&d);
    ASSERT_NE(p, nullptr);
    const Table4dData& forward = *Table4dDataOf(&d.signal2Pcs.grid);
    EXPECT_EQ(forward.info.infoCode, 3u);
    ASSERT_EQ(forward.arrayLength, 9 * 9 * 9 * 9);
    const float lr = ModelLab({1, 1, 1, 1})[0];
    // The last node is full coverage in all four channels. With white to 100 and black off, it
    // keeps the model's own L*.
    EXPECT_NEAR(forward.dataArrays[0][forward.arrayLength - 1], lr, 1e-3);
    std::array<float, 3> white = ModelLab({0, 0, 0, 0});
    // The white point is read as the run left it. The fixture's lw_ was set for the separate
    // builders and is not assumed to hold here.
    const float lw = p[e::kWhitePointL];
    // Node 0 is the bare paper. The line through Lr and the white point is applied to it without
    // clipping, so a paper lighter than the white point is expected above 100.
    EXPECT_NEAR(forward.dataArrays[0][0], lr + (white[0] - lr) * (100.0 - lr) / (lw - lr), 1e-3);
    const Table4dData& lab = *Table4dDataOf(&d.pcs2Signal.grid);
    EXPECT_EQ(lab.info.infoCode, 2u);
    // RegularQuality's 16 intervals give 17 nodes on each of the three axes, 4913 in all.
    EXPECT_EQ(lab.arrayLength, 17 * 17 * 17);
    EXPECT_EQ(d.pcs2Signal.inputCurves.typeId, kTableTypeId);
    EXPECT_EQ(d.pcs2Signal.outputCurves.typeId, kTableTypeId);
    // The grey balance (on by default) leaves its variants in the relative and colorimetric
    // slots only; the unspecified method makes none of its own.
    for (int32_t slot = 2; slot < 4; ++slot)
        EXPECT_EQ(d.postVariants[slot].typeId, 0u);
}

} // namespace
} // namespace kro
