// Evaluation of one colour through tags made of small members: variants, the model path, the
// named-colour paths, clamping, the device round trip, separation and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "tests/profiles/colortag/color_tag_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;

class EvaluateCasesTest : public ColorTagTest {
  protected:
    void SetUp() override {
        ColorTagTest::SetUp();
        ASSERT_EQ(MakeTag(&tag_), 0) << LastError();
    }
    void TearDown() override {
        ReleaseObject(&tag_, context());
        ColorTagTest::TearDown();
    }
    // A Table4d of 2 nodes per axis whose outputs are the same colour at every node.
    void ConstantGrid(kroobject* into, int32_t axes, std::vector<float> value) {
        const int32_t outputs = int32_t(value.size());
        ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, into, kTable4dStimulusDimensionKey, axes,
                                 kTable4dResponseDimensionKey, outputs, kTable4dStimuliNumbersKey,
                                 2, axes > 1 ? 2 : 1, axes > 2 ? 2 : 1, axes > 3 ? 2 : 1),
                  0)
            << LastError();
        Table4dData& g = *Table4dDataOf(into);
        for (int32_t o = 0; o < outputs; ++o)
            for (int32_t n = 0; n < g.arrayLength; ++n)
                g.dataArrays[o][n] = value[size_t(o)];
    }
    // Lab to CMYK through a grid answering one colour; CMYK to Lab likewise.
    void PrinterTag(std::vector<float> device, std::vector<float> lab) {
        ColorTagData& d = Data(&tag_);
        ConstantGrid(&d.pcs2Signal.grid, 3, device);
        ConstantGrid(&d.signal2Pcs.grid, 4, lab);
        d.pcs2Signal.space = cs::kLab;
        d.signal2Pcs.space = cs::kLab;
        d.signalSpace = cs::kCMYK;
        ASSERT_EQ(SetUpModel(&tag_), 0) << LastError();
    }
    int32_t Evaluate(uint32_t code, uint32_t inSpace, std::vector<float> in, uint32_t outSpace,
                     float* out) {
        in.resize(kColorTagResultFloats, 0.0f);
        input_ = in;
        return RunEntry(context(), [&] {
            EvaluateColorTag(&tag_, code, inSpace, input_.data(), outSpace, out);
        });
    }
    kroobject tag_{};
    std::vector<float> input_;
};

// The grid writes five outputs into the working vector; a CMYK result keeps four.
TEST_F(EvaluateCasesTest, DeviceColoursClampInTheCallersSpace) {
    PrinterTag({10, 20, 30, 120, 55}, {50, 1, 2});
    float out[kColorTagResultFloats] = {-1, -1, -1, -1, -1, -1};
    ASSERT_EQ(Evaluate(0x1003, cs::kLab, {50, 0, 0}, cs::kCMYK, out), 0) << LastError();
    EXPECT_EQ(out[3], 100);
    EXPECT_EQ(out[0], 10);
    // The input is left converted into the set's PCS (Lab stays Lab).
    EXPECT_EQ(input_[0], 50);
    // XYZ in: converted to the set's Lab on the way.
    ASSERT_EQ(Evaluate(0x1003, cs::kXYZ, {0.96402f, 1, 0.82436f}, cs::kCMYK, out), 0);
    EXPECT_NEAR(input_[0], 100, 1e-3);
    EXPECT_NEAR(input_[1], 0, 1e-3);
}

TEST_F(EvaluateCasesTest, DeviceToPcsKeepsItsInput) {
    PrinterTag({10, 20, 30, 40}, {50, 1, 2});
    float out[kColorTagResultFloats] = {};
    ASSERT_EQ(Evaluate(0x1002, cs::kCMYK, {1, 2, 3, 4}, cs::kLab, out), 0) << LastError();
    EXPECT_EQ(input_, (std::vector<float>{1, 2, 3, 4, 0, 0}));
    EXPECT_EQ(out[0], 50);
    EXPECT_EQ(out[2], 2);
}

TEST_F(EvaluateCasesTest, RoundTripWithoutAPcsToPcsSetClampsTheDeviceColour) {
    // The device colour goes back to the PCS through a grid that answers its fourth input.
    ColorTagData& d = Data(&tag_);
    PrinterTag({10, 20, 30, 120}, {50, 1, 2});
    Table4dData& back = *Table4dDataOf(&d.signal2Pcs.grid);
    // L follows the fourth input: 0 at K = 0, 100 at K = 100.
    for (int32_t n = 0; n < back.arrayLength; ++n)
        back.dataArrays[0][n] = n >= 8 ? 100.0f : 0.0f;
    float out[kColorTagResultFloats] = {};
    ASSERT_EQ(Evaluate(0x1004, cs::kLab, {50, 0, 0}, cs::kLab, out), 0) << LastError();
    EXPECT_NEAR(out[0], 100, 1e-4);
}

TEST_F(EvaluateCasesTest, ColoriMetricPostVariantOnlyWhenPresent) {
    PrinterTag({10, 20, 30, 40}, {50, 1, 2});
    float out[kColorTagResultFloats] = {};
    ASSERT_EQ(Evaluate(0x4002, cs::kCMYK, {1, 2, 3, 4}, cs::kLab, out), 0);
    EXPECT_EQ(out[0], 50);
    // Slot 1 of the post-variants is the ColoriMetric table.
    ConstantGrid(&Data(&tag_).postVariants[1], 3, {70, 5, 6});
    ASSERT_EQ(Evaluate(0x4002, cs::kCMYK, {1, 2, 3, 4}, cs::kLab, out), 0) << LastError();
    EXPECT_EQ(out[0], 70);
    ASSERT_EQ(Evaluate(0x2002, cs::kCMYK, {1, 2, 3, 4}, cs::kLab, out), 0);
    EXPECT_EQ(out[0], 50);
}

TEST_F(EvaluateCasesTest, ModelPathChoosesItsVariantAndRefusesAMissingTable) {
    PrinterTag({10, 20, 30, 40}, {50, 1, 2});
    ColorTagData& d = Data(&tag_);
    MakeParameterList(&d.parameterList, kNeugebauerModel, 0xc02009);
    auto& list = *VarListDataOf(&d.parameterList);
    auto* rows = static_cast<float*>(list.arrays[0].channelPointers[0]);
    ASSERT_EQ(SetUpModel(&tag_), 0) << LastError();
    struct Case {
        float m;
        int32_t flag, selector;
    };
    for (const Case& c : {Case{0, 0, 8}, Case{1, 1, 9}, Case{3.7f, 3, 11}}) {
        rows[203] = c.m;
        const VariantChoice choice = ChooseColorTagVariant(&d, 0x2002);
        EXPECT_TRUE(choice.usesModel);
        EXPECT_EQ(choice.methodFlag, c.flag);
        EXPECT_EQ(choice.selector, c.selector);
        EXPECT_EQ(choice.postVariant, c.m == 1 ? 0u : 0x2000u);
    }
    // m = 1: the method flag is set and no variant table exists: nothing to evaluate with.
    rows[203] = 1;
    float out[kColorTagResultFloats] = {};
    EXPECT_EQ(Evaluate(0x2002, cs::kCMYK, {1, 2, 3, 4}, cs::kLab, out), 1);
    EXPECT_EQ(LastError(), kKroErrorLayoutUnsupported);
    // With only a Saturation table, a Relative request takes it (the last preference).
    ConstantGrid(&d.postVariants[3], 3, {33, 3, 4});
    EXPECT_EQ(ChooseColorTagVariant(&d, 0x2002).postVariant, 0x3000u);
    ASSERT_EQ(Evaluate(0x2002, cs::kCMYK, {1, 2, 3, 4}, cs::kLab, out), 0) << LastError();
    EXPECT_EQ(out[0], 33);
    // m = 0: the set runs, the requested variant (none here) follows.
    rows[203] = 0;
    ASSERT_EQ(Evaluate(0x2002, cs::kCMYK, {1, 2, 3, 4}, cs::kLab, out), 0) << LastError();
    EXPECT_EQ(out[0], 50);
    // An unspecified method is no model.
    VarListDataOf(&d.parameterList)->info.useCodes[3] = kUnspecifiedMethod;
    const VariantChoice none = ChooseColorTagVariant(&d, 0x2002);
    EXPECT_FALSE(none.usesModel);
    EXPECT_EQ(none.model, kUnspecifiedModel);
}

TEST_F(EvaluateCasesTest, ASpaceWithoutARangeIsRefused) {
    ColorTagData& d = Data(&tag_);
    ConstantGrid(&d.signal2Pcs.grid, 3, {50, 1, 2});
    d.signal2Pcs.space = cs::kLab;
    d.signalSpace = cs::kYCC;
    ASSERT_EQ(SetUpModel(&tag_), 0);
    d.signal2Pcs.inChannels = 3;
    float out[kColorTagResultFloats] = {};
    EXPECT_EQ(Evaluate(0x1002, cs::kYCC, {1, 2, 3}, cs::kLab, out), 1);
    EXPECT_EQ(LastError(), kKroErrorLayoutUnsupported);
}

TEST_F(EvaluateCasesTest, SeparationGoesThroughProfileGeneration) {
    PrinterTag({10, 20, 30, 40}, {50, 1, 2});
    ColorInfo info{};
    Data(&tag_).tagInfo = &info;
    float out[kColorTagResultFloats] = {};
    ASSERT_EQ(Evaluate(0x1003, cs::kLab, {50, 0, 0}, cs::kCMYK, out), 0);
    // A modifier other than the black generations blends greys only; the modifier is back after.
    info.modifierCodes[0] = 1;
    EXPECT_EQ(Evaluate(0x1003, cs::kLab, {50, 0, 0}, cs::kCMYK, out), 0) << LastError();
    EXPECT_EQ(info.modifierCodes[0], 1u);
    Data(&tag_).signalSpace = cs::kRGB;
    EXPECT_EQ(Evaluate(0x1003, cs::kLab, {50, 0, 0}, cs::kCMYK, out), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    Data(&tag_).tagInfo = nullptr;
}

// A colour book of three colours with a cell index whose preferred colour is the first and
// whose candidates are the second and third.
class NamedEvaluateTest : public EvaluateCasesTest {
  protected:
    void Book(const char* prefix, const char* suffix, const char* name2) {
        ColorTagData& d = Data(&tag_);
        MakeNamedColors(&d.pcs2Signal.outputCurves, 3);
        NamedColorsData& n = *NamedColorsDataOf(&d.pcs2Signal.outputCurves);
        std::strcpy(n.names, "Red");
        std::strcpy(n.names + kNamedColorNameSize, name2);
        std::strcpy(n.names + 2 * kNamedColorNameSize, "Blue");
        std::memcpy(n.prefix, prefix, std::strlen(prefix));
        std::memcpy(n.suffix, suffix, std::strlen(suffix));
        auto* v = static_cast<float*>(n.values.channelPointers[0]);
        const float lab[9] = {50, 70, 50, 60, -60, 50, 30, 20, -60};
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t c = 0; c < 3; ++c)
                v[i * n.values.stride + c] = lab[i * 3 + c];
        ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &d.pcs2Signal.grid,
                                 kTable4dStimulusDimensionKey, 3, kTable4dResponseDimensionKey, 3,
                                 kTable4dStimuliNumbersKey, 17, 17, 17, 1),
                  0);
        Table4dData& g = *Table4dDataOf(&d.pcs2Signal.grid);
        for (int32_t k = 0; k < g.arrayLength; ++k) {
            g.dataArrays[0][k] = 0;
            g.dataArrays[1][k] = 1;
            g.dataArrays[2][k] = 2;
        }
        d.pcs2Signal.space = cs::kLab;
        d.signalSpace = cs::kColorName;
        ASSERT_EQ(SetUpModel(&tag_), 0) << LastError();
    }
    std::string Text(const float* out) { return std::string(reinterpret_cast<const char*>(out)); }
};

TEST_F(NamedEvaluateTest, NearestColourWithAffixesAndWithout) {
    struct Case {
        const char *prefix, *suffix, *name2;
        std::vector<float> lab;
        std::string text;
    };
    const Case cases[] = {
        {"", "", "Green", {60, -55, 45}, "Green"},
        {"PX", "C", "Green", {30, 20, -50}, "PX Blue C"},
        {"PX", "", "Green", {51, 69, 50}, "PX Red"},
        // A text past the result array's 24 bytes is cut there.
        {"PREFIXPREFIXPREFIX", "SUFFIX", "Green", {60, -55, 45}, "PREFIXPREFIXPREFIX Gree"},
    };
    for (const Case& c : cases) {
        ReleaseObject(&tag_, context());
        ASSERT_EQ(MakeTag(&tag_), 0);
        Book(c.prefix, c.suffix, c.name2);
        float out[kColorTagResultFloats] = {};
        ASSERT_EQ(Evaluate(0x1003, cs::kLab, c.lab, cs::kColorName, out), 0) << LastError();
        EXPECT_EQ(Text(out), c.text);
    }
}

TEST_F(NamedEvaluateTest, ValuesOfANamedColour) {
    ColorTagData& d = Data(&tag_);
    MakeNamedColors(&d.signal2Pcs.inputCurves, 2);
    NamedColorsData& n = *NamedColorsDataOf(&d.signal2Pcs.inputCurves);
    std::strcpy(n.names, "Sky");
    std::strcpy(n.names + kNamedColorNameSize, "Sea");
    auto* v = static_cast<float*>(n.values.channelPointers[0]);
    v[n.values.stride] = 40;
    v[n.values.stride + 1] = -10;
    v[n.values.stride + 2] = -30;
    d.signal2Pcs.space = cs::kLab;
    d.signalSpace = cs::kColorName;
    float name[kColorTagResultFloats] = {};
    std::memcpy(name, "Sea", 4);
    float out[kColorTagResultFloats] = {};
    ASSERT_EQ(
        RunEntry(context(),
                 [&] { EvaluateColorTag(&tag_, 0x1002, cs::kColorName, name, cs::kLab, out); }),
        0)
        << LastError();
    EXPECT_EQ(out[0], 40);
    EXPECT_EQ(out[2], -30);
    std::memcpy(name, "Land", 5);
    EXPECT_EQ(
        RunEntry(context(),
                 [&] { EvaluateColorTag(&tag_, 0x1002, cs::kColorName, name, cs::kLab, out); }),
        1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

} // namespace
} // namespace kro
