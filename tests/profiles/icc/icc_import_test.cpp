// ICC profiles imported into ColorTags: the header and description tags, lut tags as Cubes,
// matrix/TRC tags as curves and a matrix, the refusals, the summary ColorInfo and the loaders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/record_values.h"
#include "kro311/core/storage/stream.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/icc/icc_test_profiles.h"
#include "tools/setup_file/setup_file_writer.h"

namespace kro {
namespace {

using test::BigEndian;
using test::IccFileBuilder;
using test::Sig;

std::vector<uint8_t> GammaCurve(double gamma) {
    return test::CurveElement({uint16_t(std::lround(gamma * 256.0))});
}

IccFileBuilder GammaMonitor(double redGamma = 2.2, const std::string& desc = "display") {
    IccFileBuilder b;
    b.Tag(Sig("desc"), test::DescElement(desc))
        .Tag(Sig("cprt"), test::TextElement("free"))
        .Tag(Sig("wtpt"), test::XyzElement(0.9642, 1.0, 0.8249))
        .Tag(Sig("rXYZ"), test::XyzElement(0.4361, 0.2225, 0.0139))
        .Tag(Sig("gXYZ"), test::XyzElement(0.3851, 0.7169, 0.0971))
        .Tag(Sig("bXYZ"), test::XyzElement(0.1431, 0.0606, 0.7141))
        .Tag(Sig("rTRC"), GammaCurve(redGamma))
        .Tag(Sig("gTRC"), GammaCurve(2.2))
        .Tag(Sig("bTRC"), GammaCurve(2.2));
    return b;
}

class IccImportTest : public test::LibraryTest {
  protected:
    void TearDown() override {
        ReleaseObject(&tag_, context());
        test::LibraryTest::TearDown();
    }
    int32_t Import(const std::vector<uint8_t>& bytes) {
        ReleaseObject(&tag_, context());
        return kro_->ConvertIccBlockToColorTag(bytes.data(), int32_t(bytes.size()), &tag_);
    }
    ColorTagData& Data() { return *ColorTagDataOf(&tag_); }
    // A named-colour tag builds its ColorBook index from the setup file's grid.
    void ProvideColorBookGrid() {
        ASSERT_EQ(setup_file::SaveColorBookGrid(library_, 16, false), 0);
    }
    kroobject tag_{};
};

float RowSum(kroobject* matrix, int32_t r) {
    const float* e = Matrix3x3DataOf(matrix)->elements;
    return e[3 * r] + e[3 * r + 1] + e[3 * r + 2];
}

// A block whose count is short of the size its header declares was a profile cut off: the
// installed sRGB profile one byte short, and a header-only count, are refused with 13 and the
// cause named; the whole block, and one with bytes past the profile, are taken.
TEST_F(IccImportTest, BlockShorterThanItsProfileIsRefused) {
    std::ifstream in("/usr/share/color/icc/sRGB.icc", std::ios::binary);
    if (!in) GTEST_SKIP() << "no installed sRGB profile";
    const std::vector<uint8_t> profile{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
    ASSERT_GT(profile.size(), 132u);
    for (const size_t count : {profile.size() - 1, size_t{132}}) {
        SCOPED_TRACE(count);
        kroobject tag{};
        EXPECT_EQ(kro_->ConvertIccBlockToColorTag(profile.data(), int32_t(count), &tag), 1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        EXPECT_EQ(LastCause(), Refusal::kIccBlockShorterThanProfile);
        EXPECT_EQ(tag.typeId, 0u);
    }
    std::vector<uint8_t> longer = profile;
    longer.resize(profile.size() + 7, 0);
    for (const std::vector<uint8_t>* block :
         {&profile, static_cast<const std::vector<uint8_t>*>(&longer)}) {
        kroobject tag{};
        EXPECT_EQ(kro_->ConvertIccBlockToColorTag(block->data(), int32_t(block->size()), &tag), 0)
            << LastError();
        ReleaseObject(&tag, context());
    }
}

TEST_F(IccImportTest, GammaDisplayBecomesMonitorWithCurvesAndNormalisedMatrix) {
    ASSERT_EQ(Import(GammaMonitor().Build()), 0) << LastError();
    ColorTagData& d = Data();
    EXPECT_EQ(d.deviceClass, device_class::kMonitor);
    EXPECT_EQ(d.signalSpace, color_space::kRGB);
    EXPECT_EQ(d.signal2Pcs.space, color_space::kXYZ);
    ASSERT_EQ(d.signal2Pcs.inputCurves.typeId, kTableTypeId);
    TableData* in = TableDataOf(&d.signal2Pcs.inputCurves);
    EXPECT_EQ(in->arraylength, 1);
    EXPECT_EQ(in->responseDimension, 0);
    for (int32_t k = 0; k < 3; ++k)
        EXPECT_NEAR(in->stimulusArrays[k][0], 2.2f, 0.004f);
    ASSERT_EQ(d.signal2Pcs.matrix.typeId, kMatrix3x3TypeId);
    EXPECT_NEAR(RowSum(&d.signal2Pcs.matrix, 0), 0.0096402f, 1e-7f);
    EXPECT_NEAR(RowSum(&d.signal2Pcs.matrix, 1), 0.01f, 1e-7f);
    EXPECT_NEAR(RowSum(&d.signal2Pcs.matrix, 2), 0.0082436f, 1e-7f);
    // The other direction: reciprocal gammas and the inverse matrix.
    ASSERT_EQ(d.pcs2Signal.outputCurves.typeId, kTableTypeId);
    EXPECT_NEAR(TableDataOf(&d.pcs2Signal.outputCurves)->stimulusArrays[1][0], 1 / 2.2f, 0.001f);
    const float* f = Matrix3x3DataOf(&d.signal2Pcs.matrix)->elements;
    const float* b = Matrix3x3DataOf(&d.pcs2Signal.matrix)->elements;
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c) {
            float sum = 0;
            for (int32_t k = 0; k < 3; ++k)
                sum += f[3 * r + k] * b[3 * k + c];
            EXPECT_NEAR(sum, r == c ? 1.0f : 0.0f, 1e-4f);
        }
    const ColorInfo* described = MemberInfo(&d.pcs2Signal.matrix);
    EXPECT_STREQ(described->responseName, "display");
    EXPECT_STREQ(described->creator, "free");
    // The monitor's description: the white and the primaries' chromaticities.
    ASSERT_EQ(d.buildParameters.typeId, kTableTypeId);
    TableData* m = TableDataOf(&d.buildParameters);
    EXPECT_NEAR(m->stimulusArrays[0][1], 0.4361 / (0.4361 + 0.2225 + 0.0139), 1e-4);
    EXPECT_NEAR(m->stimulusArrays[1][2], 0.7169 / (0.3851 + 0.7169 + 0.0971), 1e-4);
}

// Curves of different counts are all resampled to the longest; a gamma of 0 is refused.
TEST_F(IccImportTest, MixedCurvesShareOneCountAndZeroGammaIsRefused) {
    ASSERT_EQ(Import(test::MatrixTrcProfile().Build()), 0) << LastError();
    TableData* in = TableDataOf(&Data().signal2Pcs.inputCurves);
    ASSERT_EQ(in->arraylength, 17);
    // Red is a gamma of 0x233/256, green a ramp, blue the identity.
    EXPECT_NEAR(in->responseArrays[0][8], 100 * std::pow(0.5, 0x233 / 256.0), 1e-3);
    EXPECT_NEAR(in->responseArrays[1][8], 50.0, 1e-2);
    EXPECT_NEAR(in->responseArrays[2][8], 50.0, 1e-3);
    EXPECT_EQ(Import(GammaMonitor(0.0).Build()), 1);
    EXPECT_EQ(LastError(), kKroErrorSyntax);
}

struct ImportCase {
    const char* name;
    IccFileBuilder profile;
    int32_t error; // 0: imports
    uint32_t deviceClass;
    uint32_t signalSpace;
    uint8_t attributes; // the low byte of the attribute words
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const ImportCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ImportCase> ImportCases() {
    std::vector<ImportCase> cases;
    {
        IccFileBuilder camera(Sig("scnr"), Sig("RGB "), Sig("Lab "));
        camera.Tag(Sig("A2B0"), test::Lut16Element(3, 3, 2, 2, 2))
            .Tag(Sig("tech"), test::SignatureElement(0x06463616));
        cases.push_back(
            {"camera_reflective", camera, 0, device_class::kCamera, color_space::kRGB, 2});
    }
    {
        IccFileBuilder named(Sig("nmcl"), 0, Sig("Lab "));
        named.Tag(Sig("ncl2"), test::NamedColorElement({"a", "b"}, 0));
        cases.push_back(
            {"named_space_zero", named, 0, device_class::kColorBook, color_space::kColorName, 0});
    }
    {
        IccFileBuilder unknown(Sig("prtr"), Sig("junk"), Sig("Lab "));
        unknown.Tag(Sig("A2B0"), test::Lut16Element(3, 3, 2, 2, 2));
        cases.push_back({"unknown_space", unknown, kIccImportUnknownSpace, 0, 0, 0});
    }
    // A device class ICC.1 does not name: nothing says what the profile converts, and written
    // back with it the profile would be refused by every other reader.
    for (const uint32_t cls : {Sig("xyz "), uint32_t{0}, Sig("cenc")}) {
        IccFileBuilder odd(cls, Sig("RGB "), Sig("Lab "));
        odd.Tag(Sig("A2B0"), test::Lut16Element(3, 3, 2, 2, 2));
        cases.push_back({cls == 0             ? "class_zero"
                         : cls == Sig("cenc") ? "class_v5_encoding"
                                              : "class_unknown",
                         odd, kKroErrorProfileReader, 0, 0, 0});
    }
    {
        IccFileBuilder hexa(Sig("prtr"), Sig("6CLR"), Sig("Lab "));
        cases.push_back({"hexachrome", hexa, kIccImportUnknownSpace, 0, 0, 0});
    }
    {
        IccFileBuilder grey(Sig("mntr"), Sig("GRAY"), Sig("XYZ "));
        grey.Tag(Sig("kTRC"), GammaCurve(2.2));
        // A grey monochrome profile imports as a one-channel tag.
        cases.push_back({"grey_ktrc", grey, 0, device_class::kMonitor, color_space::kGray, 0});
    }
    {
        // A parametric grey curve (version 4) leaves no direction; the code names the version.
        IccFileBuilder grey(Sig("mntr"), Sig("GRAY"), Sig("XYZ "));
        grey.Tag(Sig("kTRC"), BigEndian().Type(Sig("para")).U16(0).U16(0).S15(2.2).bytes);
        cases.push_back({"grey_para_curve", grey, kKroErrorFormatVersion, 0, 0, 0});
    }
    {
        IccFileBuilder only(Sig("mntr"), Sig("RGB "), Sig("XYZ "));
        only.Tag(Sig("rXYZ"), test::XyzElement(0.4, 0.2, 0.01))
            .Tag(Sig("gXYZ"), test::XyzElement(0.4, 0.7, 0.1))
            .Tag(Sig("bXYZ"), test::XyzElement(0.1, 0.1, 0.7))
            .Tag(Sig("rTRC"), BigEndian().Type(Sig("para")).U16(0).U16(0).S15(2.2).bytes);
        cases.push_back({"para_curve", only, kKroErrorFormatVersion, 0, 0, 0});
    }
    {
        IccFileBuilder v4(Sig("prtr"), Sig("CMYK"), Sig("Lab "));
        v4.Tag(Sig("A2B0"), test::RawElement(Sig("mAB "), 40));
        cases.push_back({"v4_lut", v4, kKroErrorLayoutUnsupported, 0, 0, 0});
    }
    return cases;
}

class IccImportCaseTest : public IccImportTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(IccImportCaseTest, ImportsOrRefuses) {
    const ImportCase& c = GetParam();
    std::vector<uint8_t> bytes = c.profile.Build();
    bytes[63] = c.attributes;
    if (c.deviceClass == device_class::kColorBook) ProvideColorBookGrid();
    const int32_t result = Import(bytes);
    if (c.error != 0) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(LastError(), c.error);
        EXPECT_EQ(tag_.typeId, 0u) << "a refused import leaves the handle empty";
        return;
    }
    ASSERT_EQ(result, 0) << LastError();
    EXPECT_EQ(Data().deviceClass, c.deviceClass);
    EXPECT_EQ(Data().signalSpace, c.signalSpace);
    if (c.deviceClass == device_class::kCamera) {
        EXPECT_EQ(Data().mode, 0xc02004u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IccImportCaseTest, ::testing::ValuesIn(ImportCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A colour-space profile with a Lab PCS converts through the tables it carries (as other colour
// management systems evaluate it); one without tables only names its spaces, by its white. One
// with neither (no elements, or a table and white of types no reader knows) is damaged.
TEST_F(IccImportTest, SpaceProfileWithLabConvertsThroughItsTables) {
    struct Case {
        const char* what;
        bool tables;
        uint32_t forwardGrid;
    };
    for (const Case& c : {Case{"with A2B0", true, kCubeTypeId}, Case{"without tables", false, 0}}) {
        IccFileBuilder space(Sig("spac"), Sig("RGB "), Sig("Lab "));
        if (c.tables)
            space.Tag(Sig("A2B0"), test::Lut16Element(3, 3, 2, 2, 2));
        else
            space.Tag(Sig("wtpt"), test::XyzElement(0.9642, 1.0, 0.8249));
        ASSERT_EQ(Import(space.Build()), 0) << c.what << " " << LastError();
        EXPECT_EQ(Data().signal2Pcs.grid.typeId, c.forwardGrid) << c.what;
        EXPECT_EQ(Data().signal2Pcs.space, color_space::kLab) << c.what;
        EXPECT_EQ(Data().pcs2Signal.grid.typeId, 0u) << c.what;
        EXPECT_EQ(Data().pcs2Pcs.grid.typeId, 0u) << c.what;
    }
    for (const IccFileBuilder& damaged :
         {test::EmptySpaceProfile(), test::UnknownTypesSpaceProfile()}) {
        EXPECT_EQ(Import(damaged.Build()), 1);
        EXPECT_EQ(LastError(), kKroErrorProfileReader);
        EXPECT_EQ(tag_.typeId, 0u);
    }
}

TEST_F(IccImportTest, PrinterLutTakesEveryInkInAndThreeOut) {
    IccFileBuilder printer(Sig("prtr"), Sig("CMYK"), Sig("Lab "));
    printer.Tag(Sig("A2B0"), test::Lut16Element(4, 3, 2, 2, 2))
        .Tag(Sig("B2A0"), test::Lut16Element(3, 4, 2, 2, 2));
    ASSERT_EQ(Import(printer.Build()), 0) << LastError();
    EXPECT_EQ(Data().signal2Pcs.grid.typeId, kCubeTypeId);
    EXPECT_EQ(Data().signal2Pcs.inChannels, 4);
    EXPECT_EQ(Data().signal2Pcs.outChannels, 3);
    // A Cube names its direction as in every kind of tag (2 device to PCS), so that a tag file
    // places it back in its own set.
    EXPECT_EQ(CubeDataOf(&Data().signal2Pcs.grid)->info.infoCode, 2u);
    EXPECT_EQ(CubeDataOf(&Data().pcs2Signal.grid)->info.infoCode, 3u);
}

// A three-input, three-output lut whose grid is the identity scaled by `top` / 0xFF00 (curves
// linear).
std::vector<uint8_t> ScaledLut(uint16_t top) {
    BigEndian e;
    e.Type(Sig("mft2")).U8(3).U8(3).U8(2).U8(0);
    for (int k = 0; k < 9; ++k)
        e.S15(k % 4 == 0 ? 1.0 : 0.0);
    e.U16(2).U16(2);
    for (int c = 0; c < 3; ++c)
        e.U16(0).U16(0xFFFF);
    for (int n = 0; n < 8; ++n)
        for (int c = 0; c < 3; ++c)
            e.U16(((n >> (2 - c)) & 1) != 0 ? top : 0);
    for (int c = 0; c < 3; ++c)
        e.U16(0).U16(0xFFFF);
    return e.bytes;
}

// A lut whose tables are known decodes exactly: an identity grid with linear curves on a
// legacy-Lab to Lab profile gives back its input, L 100 at 0xFF00.
TEST_F(IccImportTest, LegacyLabLutDecodesThroughTheEncodingSpan) {
    IccFileBuilder abst(Sig("abst"), Sig("Lab "), Sig("Lab "));
    abst.Tag(Sig("A2B0"), ScaledLut(0xFFFF));
    ASSERT_EQ(Import(abst.Build()), 0) << LastError();
    kroobject* cube = &Data().pcs2Pcs.grid;
    ASSERT_EQ(cube->typeId, kCubeTypeId);
    for (const auto& lab : {std::vector<float>{100, 0, 0}, std::vector<float>{50, -20, 60},
                            std::vector<float>{0, 127, -128}}) {
        std::vector<float> out(3, -1);
        cube->evaluateColor(cube, 0, 3, reinterpret_cast<intptr_t>(lab.data()), 3,
                            reinterpret_cast<intptr_t>(out.data()));
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(out[size_t(c)], lab[size_t(c)], 1e-3) << c;
    }
}

TEST_F(IccImportTest, DescriptionIsCutTo127Characters) {
    ASSERT_EQ(Import(GammaMonitor(2.2, std::string(200, 'd')).Build()), 0) << LastError();
    EXPECT_EQ(std::strlen(MemberInfo(&Data().pcs2Signal.matrix)->responseName), 127u);
}

TEST_F(IccImportTest, NamedColourTextsEndWithinTheirField) {
    BigEndian e;
    e.Type(Sig("ncl2")).U32(0).U32(1).U32(0);
    e.Text(std::string(32, 'p'), 32).Text(std::string(32, 's'), 32);
    e.Text(std::string(32, 'n'), 32).U16(0xFFFF).U16(0x8000).U16(0);
    IccFileBuilder named(Sig("nmcl"), Sig("CMYK"), Sig("Lab "));
    named.Tag(Sig("ncl2"), e.bytes);
    ProvideColorBookGrid();
    ASSERT_EQ(Import(named.Build()), 0) << LastError();
    NamedColorsData* n = NamedColorsDataOf(&Data().measurements[0]);
    EXPECT_EQ(strnlen(n->prefix, sizeof n->prefix), 31u);
    EXPECT_EQ(strnlen(n->suffix, sizeof n->suffix), 31u);
    EXPECT_EQ(strnlen(n->names, 64), 31u);
}

TEST_F(IccImportTest, ColorSpaceSignaturesMapToTheirCodes) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {Sig("9CLR"), 0xc12123}, {Sig("ACLR"), 0xc12143}, {Sig("1CLR"), 0xc12023},
        {Sig("FCLR"), 0xc121e3}, {Sig("6CLR"), 0xc12003}, {Sig("MCH6"), 0xc12003},
        {Sig("HLS "), 0xc03003}, {Sig("YCbr"), 0xc10003}, {Sig("0CLR"), 0},
        {Sig("GCLR"), 0},        {Sig("xyz "), 0}};
    for (const auto& [signature, code] : cases)
        EXPECT_EQ(MapIccColorSpace(signature), code) << std::hex << signature;
}

TEST_F(IccImportTest, ChecksumHalvesOnTheTopBit) {
    uint32_t words[32] = {};
    words[0] = 3;
    words[1] = 0x80000000u;
    words[2] = 0; // zero words are passed over
    words[3] = 5;
    // 3, then both halved: 1 + 0x40000000, then 5 added.
    EXPECT_EQ(IccHeaderChecksum(words), 0x40000001u + 5u);
    words[31] = 0x80000002u; // the last word counts too
    const uint32_t before = 0x40000006u;
    EXPECT_EQ(IccHeaderChecksum(words), (before >> 1) + (0x80000002u >> 1));
}

TEST_F(IccImportTest, ProfileAnswersItsSummaryAndImportsIntoANewTag) {
    std::vector<uint8_t> bytes = GammaMonitor().Intent(1).Build();
    ASSERT_EQ(Import(bytes), 0) << LastError();
    ColorInfo info{};
    ColorInfo* reference = &info;
    ASSERT_EQ(kro311::GetAttributes(*kro_, &Data().profile, kColorInfoKey, &reference), 0)
        << LastError();
    EXPECT_EQ(info.responseCodes[0], device_class::kMonitor);
    EXPECT_EQ(info.responseCodes[3], 0xc04004u);
    EXPECT_EQ(info.responseCodes[4], color_space::kRGB);
    EXPECT_EQ(info.stimulusCodes[4], color_space::kXYZ);
    EXPECT_EQ(info.generalCodes[4], kRelativeStyle);
    EXPECT_STREQ(info.objectVersion, "2.0.1R");
    uint32_t header[32];
    std::memcpy(header, IccProfileDataOf(&Data().profile)->header, sizeof header);
    EXPECT_EQ(info.useCodes[4], IccHeaderChecksum(header));
    kroobject made{};
    ASSERT_EQ(kro311::GetAttributes(*kro_, &Data().profile, kColorTagClassId, &made), 0)
        << LastError();
    EXPECT_EQ(ColorTagDataOf(&made)->deviceClass, device_class::kMonitor);
    EXPECT_EQ(ColorTagDataOf(&made)->owner, &made);
    ReleaseObject(&made, context());
}

// The lut an import converts is the one the selector read: A2B1 for the relative intent, and
// A2B0 for a whole profile.
TEST_F(IccImportTest, TheSelectorsLutIsTheOneConverted) {
    IccFileBuilder both(Sig("scnr"), Sig("RGB "), Sig("Lab "));
    both.Tag(Sig("A2B0"), ScaledLut(0xFF00)).Tag(Sig("A2B1"), ScaledLut(0x7F80));
    const std::vector<uint8_t> bytes = both.Build();
    auto lightnessAtWhite = [&](uint32_t selector) {
        float out[6] = {-1, -1, -1};
        kroobject tag{};
        const int32_t result = RunEntry(context(), [&] {
            InitObject(library_, &tag, kColorTagClassId);
            tag.create(&tag, nullptr);
            StreamPtr stream(NewBufferStream(const_cast<uint8_t*>(bytes.data()),
                                             int64_t(bytes.size()), context()),
                             StreamCloser(context()));
            ObjectIo io{stream.get(), nullptr, kFormBinary, 7, 0, 0, selector, 0, 0};
            ImportIccProfileStream(&tag, &io);
            TransformSet& set = ColorTagDataOf(&tag)->signal2Pcs;
            EXPECT_EQ(set.grid.typeId, kCubeTypeId);
            const float white[3] = {100, 100, 100};
            set.grid.evaluateColor(&set.grid, 0, 3, reinterpret_cast<intptr_t>(white), 3,
                                   reinterpret_cast<intptr_t>(out));
        });
        EXPECT_EQ(result, 0) << LastError();
        ReleaseObject(&tag, context());
        return out[0];
    };
    EXPECT_NEAR(lightnessAtWhite(0), 100.0f, 1e-3);
    EXPECT_NEAR(lightnessAtWhite(0x2002), 50.0f, 1e-3);
}

} // namespace
} // namespace kro
