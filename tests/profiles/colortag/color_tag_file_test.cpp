// ColorTag in object files: every member kind saved and loaded through the interface in both
// forms, the placement rules on member lists made by the tests, the whole-file form, and the
// list prefix that names the caller's handle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kro311/core/runtime/context/library_hooks.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/lists/object_list.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/colortag/color_tag_seams.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "tests/profiles/colortag/color_tag_fixture.h"
#include "tests/profiles/exports/export_test_support.h"
#include "tests/profiles/icc/icc_test_profiles.h"

namespace kro {
namespace {

namespace cs = color_space;

class ColorTagFileTest : public ColorTagTest {
  protected:
    void SetUp() override {
        ColorTagTest::SetUp();
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
    }
    void MakeGrid(kroobject* into, uint32_t infoCode, int32_t side = 2) {
        kroobject g{};
        ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &g, kTable4dStimulusDimensionKey, 3,
                                 kTable4dResponseDimensionKey, 3, kTable4dStimuliNumbersKey, side,
                                 side, side, 1),
                  0)
            << LastError();
        Adopt(&g, into);
        Info(into).infoCode = infoCode;
    }
    int32_t Save(kroobject* tag, const char* name, int32_t form) {
        return kro311::SaveObject(*kro_, tag, kObjectNameKey, name, kObjectKindKey, kKindLinks,
                                  kFileFormKey, form);
    }
    int32_t LoadInto(kroobject* tag, const char* name, int32_t form) {
        return kro311::LoadObject(*kro_, tag, kObjectNameKey, name, kObjectKindKey, kKindLinks,
                                  kFileFormKey, form);
    }
    // The member list of a tag, as the tag's record holds it, written with the list's own
    // writer and read back through the ColorTag's read slot.
    int32_t ReadListAsTag(std::vector<kroobject>& members, kroobject* tag) {
        kroobject list{};
        EXPECT_EQ(
            kro311::Create(*kro_, kObjectListClassId, &list, kListSizeKey, int32_t(members.size())),
            0);
        for (size_t i = 0; i < members.size(); ++i)
            ObjectListDataOf(&list)->members[i] = members[i];
        ObjectListDataOf(&list)->count = int16_t(members.size());
        std::vector<uint8_t> file;
        const int64_t block = test::LibraryTest::Save(&list, &file);
        kro_->DestroyObject(&list);
        members.clear();
        return Load(kColorTagClassId, 0, file, block, tag);
    }
};

class ColorTagRoundTrip : public ColorTagFileTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ColorTagRoundTrip, EveryMemberKindComesBackInItsField) {
    const int32_t form = GetParam();
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    ColorTagData& d = Data(&tag.object);
    // A printer: its first member says so, and InfoCodes 2 and 3 of its grids are reversed.
    d.deviceClass = device_class::kPrinter;
    d.signalSpace = cs::kCMYK;
    MakeMember(&d.measurements[0], 20, 1);
    ColorInfo& primary = Info(&d.measurements[0]);
    primary.stimulusCodes[0] = device_class::kPrinter;
    primary.stimulusCodes[3] = 0xc00024;
    primary.stimulusCodes[4] = cs::kCMYK;
    primary.generalCodes[4] = kRelativeStyle;
    primary.dateCode = 1234;
    ASSERT_EQ(kro311::SetAttributes(*kro_, &d.measurements[0], kKroKeyByteEntries, 1), 0);
    MakeMember(&d.measurements[1], 21, 1);
    MakeMember(&d.measurements[2], 22, 1);
    // The binary form also carries the classes that have no text form: a Cube (it keeps its
    // own codes in every kind: 3 is PCS2Signal), taken from an imported lut, and a Polynom.
    if (form == kFormBinary) {
        test::Handle imported(kro_.get());
        const std::vector<uint8_t> lut = test::Lut16Profile().Build();
        ASSERT_EQ(
            kro_->ConvertIccBlockToColorTag(lut.data(), int32_t(lut.size()), &imported.object), 0)
            << LastError();
        ASSERT_EQ(kro_->CopyObject(&Data(&imported.object).pcs2Signal.grid, &d.pcs2Signal.grid), 0)
            << LastError();
        Info(&d.pcs2Signal.grid).infoCode = 3;
        Info(&d.pcs2Signal.grid).stimulusCodes[4] = cs::kLab;
        const float coefficients[2] = {0, 1};
        ASSERT_EQ(kro311::Create(*kro_, kPolynomTypeId, &d.forwardModel, kPolynomDegree1Key, 1,
                                 kPolynomCoefficientsKey, 2, coefficients),
                  0)
            << LastError();
        Info(&d.forwardModel).infoCode = 2;
    } else {
        MakeGrid(&d.pcs2Signal.grid, 2);
        Info(&d.pcs2Signal.grid).stimulusCodes[4] = cs::kLab;
    }
    ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, &d.pcs2Signal.matrix, kMatrixElementsKey, 1.0,
                             0.0, 0.0, 0.0, 2.0, 0.0, 0.0, 0.0, 3.0),
              0);
    Info(&d.pcs2Signal.matrix).infoCode = 3;
    Info(&d.pcs2Signal.matrix).stimulusCodes[4] = cs::kLab;
    ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, &d.signal2Pcs.matrix, kMatrixElementsKey, 4.0,
                             0.0, 0.0, 0.0, 5.0, 0.0, 0.0, 0.0, 6.0),
              0);
    Info(&d.signal2Pcs.matrix).infoCode = 2;
    Info(&d.signal2Pcs.matrix).responseCodes[4] = cs::kLab;

    MakeMember(&d.pcs2Signal.inputCurves, 23, 3);
    Info(&d.pcs2Signal.inputCurves).responseCodes[4] = cs::kLab;
    MakeMember(&d.pcs2Signal.outputCurves, 24, 3);
    Info(&d.pcs2Signal.outputCurves).responseCodes[4] = cs::kCMYK;
    MakeGrid(&d.signal2Pcs.grid, 3, 3);
    Info(&d.signal2Pcs.grid).responseCodes[4] = cs::kLab;
    ASSERT_EQ(kro311::SetAttributes(*kro_, &d.signal2Pcs.grid, kKroKeyByteEntries, 1), 0);
    MakeMember(&d.signal2Pcs.inputCurves, 25, 2);
    Info(&d.signal2Pcs.inputCurves).stimulusCodes[4] = cs::kCMYK;
    MakeMember(&d.inkPerHueCost, 26, 5);
    MakeMember(&d.inkPerChromaCost, 27, 6);
    MakeMember(&d.chromaticities, 28, 0xb1d121);
    MakeMember(&d.buildParameters, 29, 7);
    MakeNamedColors(&d.inkList, 2);
    Info(&d.inkList).infoCode = 0xb17121;
    MakeParameterList(&d.parameterList);
    VarListDataOf(&d.parameterList)->info.infoCode = 0xb22121;
    const uint32_t bankCodes[4] = {0xb18131, 0xb1a131, 0xb1b131, 0xb19131};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 2; ++i)
            MakeMember(&d.curveBanks[k][i], 30 + 2 * k + i, bankCodes[k]);
    MakeMember(&d.curveBanks[0][5], 50, bankCodes[0]); // past the ink count: not written
    MakeMember(&d.preVariants[1], 40, 0x400a);
    MakeMember(&d.postVariants[3], 41, 0x3009);
    MakeMember(&d.gamut, 42, 1);
    MakeMember(&d.reserved, 43, 1);
    ASSERT_EQ(SetUpModel(&tag.object), 0) << LastError();
    ASSERT_EQ(d.inkCount, 2);
    ASSERT_EQ(d.tagInfo, &Info(&d.measurements[0]));

    ASSERT_EQ(Save(&tag.object, "every", form), 0) << LastError();
    // Saving dates the describing member.
    EXPECT_NE(Info(&d.measurements[0]).dateCode, 1234);
    test::Handle back(kro_.get());
    ASSERT_EQ(LoadInto(&back.object, "every", form), 0) << LastError();
    ASSERT_EQ(back.object.typeId, kColorTagClassId);
    ColorTagData& b = Data(&back.object);
    // The loader hands the tag over in the caller's handle; the tag's methods name it again.
    ColorInfo* info = nullptr;
    ASSERT_EQ(kro311::GetAttributes(*kro_, &back.object, kKroKeyColorInfo, &info), 0);
    EXPECT_EQ(info, b.tagInfo);
    EXPECT_EQ(b.owner, &back.object);
    EXPECT_EQ(b.deviceClass, device_class::kPrinter);
    EXPECT_EQ(b.mode, 0xc00024u);
    EXPECT_EQ(b.signalSpace, cs::kCMYK);
    EXPECT_EQ(b.renderStyle, kRelativeStyle);
    EXPECT_EQ(b.pcs2Signal.space, cs::kLab);
    EXPECT_EQ(b.signal2Pcs.space, cs::kLab);
    EXPECT_EQ(b.measurements[0].flags, 1);
    EXPECT_EQ(b.signal2Pcs.grid.flags, 1);
    EXPECT_EQ(b.pcs2Signal.grid.typeId, form == kFormBinary ? kCubeTypeId : kTable4dTypeId);
    EXPECT_EQ(b.forwardModel.typeId, form == kFormBinary ? kPolynomTypeId : 0u);
    for (const auto& [matrix, first] :
         {std::pair{&b.pcs2Signal.matrix, 1.0f}, std::pair{&b.signal2Pcs.matrix, 4.0f}}) {
        ASSERT_EQ(matrix->typeId, kMatrix3x3TypeId);
        const auto* m = static_cast<const Matrix3x3Data*>(
            matrix->lockedData != nullptr ? matrix->lockedData : matrix->data);
        EXPECT_FLOAT_EQ(m->elements[0], first);
        EXPECT_FLOAT_EQ(m->elements[8], first + 2);
    }
    const struct {
        kroobject* field;
        int32_t length;
    } tables[] = {
        {&b.measurements[0], 20},         {&b.measurements[1], 21},
        {&b.measurements[2], 22},         {&b.pcs2Signal.inputCurves, 23},
        {&b.pcs2Signal.outputCurves, 24}, {&b.signal2Pcs.inputCurves, 25},
        {&b.inkPerHueCost, 26},           {&b.inkPerChromaCost, 27},
        {&b.chromaticities, 28},          {&b.buildParameters, 29},
        {&b.curveBanks[0][0], 30},        {&b.curveBanks[0][1], 31},
        {&b.curveBanks[1][0], 32},        {&b.curveBanks[1][1], 33},
        {&b.curveBanks[2][0], 34},        {&b.curveBanks[2][1], 35},
        {&b.curveBanks[3][0], 36},        {&b.curveBanks[3][1], 37},
        {&b.preVariants[1], 40},          {&b.postVariants[3], 41},
    };
    for (const auto& t : tables)
        EXPECT_EQ(Length(t.field), t.length);
    EXPECT_EQ(b.signal2Pcs.grid.typeId, kTable4dTypeId);
    EXPECT_FLOAT_EQ(b.signal2Pcs.gridMaxima[0], 2.0f);
    EXPECT_EQ(b.inkList.typeId, kNamedColorsClassId);
    EXPECT_EQ(b.inkCount, 2);
    EXPECT_EQ(b.parameterList.typeId, kVarListClassId);
    EXPECT_EQ(b.measurements[3].typeId, 0u);
    EXPECT_EQ(b.curveBanks[0][2].typeId, 0u);
    EXPECT_EQ(b.gamut.typeId, 0u);
    EXPECT_EQ(b.reserved.typeId, 0u);
    ASSERT_NE(b.tagInfo, nullptr);
    EXPECT_EQ(b.tagInfo, &Info(&b.measurements[0]));
    EXPECT_STREQ(b.tagInfo->objectVersion, "2.0.1R");
    // The text form keeps the day of the date.
    EXPECT_NEAR(b.tagInfo->dateCode, Info(&d.measurements[0]).dateCode,
                form == kFormBinary ? 0 : 86400);
}

INSTANTIATE_TEST_SUITE_P(Forms, ColorTagRoundTrip, ::testing::Values(kFormBinary, kFormText),
                         [](const auto& info) {
                             return info.param == kFormText ? "Text" : "Binary";
                         });

// One member of a hand-made list: a table of `length` entries (or a grid, a matrix) with the
// codes that place it.
struct ListMember {
    uint32_t typeId;
    int32_t length; // tables: the entries that identify them
    uint32_t infoCode;
    uint32_t stimulusClass;
    uint32_t responseClass;
    uint32_t stimulusSpace;
    uint32_t responseSpace;
    const char* version;
};

struct PlacementCase {
    const char* name;
    std::vector<ListMember> members;
    uint32_t deviceClass;
    // Where each table should land, by length; -1 for a field left empty.
    std::vector<std::pair<int, int32_t>> expected; // field index into Fields(), length
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr uint32_t kTbl = kTableTypeId;
constexpr uint32_t kGrid = kTable4dTypeId;

// Makes the members of a hand-made list.
class ListMemberTest : public ColorTagFileTest {
  protected:
    void Make(const ListMember& m, kroobject* into) {
        if (m.typeId == kGrid)
            MakeGrid(into, m.infoCode);
        else if (m.typeId == kMatrix3x3TypeId)
            ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, into, kMatrixElementsKey, 1.0, 0.0,
                                     0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.5),
                      0);
        else
            MakeMember(into, m.length, m.infoCode);
        ColorInfo& info = Info(into);
        info.infoCode = m.infoCode;
        info.stimulusCodes[0] = m.stimulusClass;
        info.responseCodes[0] = m.responseClass;
        info.stimulusCodes[4] = m.stimulusSpace;
        info.responseCodes[4] = m.responseSpace;
        std::strcpy(info.objectVersion, m.version);
    }
};

class ColorTagPlacement : public ListMemberTest,
                          public ::testing::WithParamInterface<PlacementCase> {
  protected:
    static std::vector<kroobject*> Fields(ColorTagData& d) {
        return {&d.measurements[0],   &d.measurements[1],        &d.measurements[2],
                &d.measurements[3],   &d.signal2Pcs.grid,        &d.pcs2Signal.grid,
                &d.pcs2Pcs.grid,      &d.signal2Pcs.inputCurves, &d.signal2Pcs.matrix,
                &d.pcs2Signal.matrix, &d.curveBanks[2][15],      &d.pcs2Pcs.inputCurves};
    }
};

constexpr uint32_t kPrn = device_class::kPrinter;
constexpr uint32_t kScn = device_class::kScanner;
// Field indices of ColorTagPlacement::Fields.
enum : int {
    M0,
    M1,
    M2,
    M3,
    S2PGrid,
    P2SGrid,
    P2PGrid,
    S2PIn,
    S2PMatrix,
    P2SMatrix,
    Bank2Last,
    P2PIn
};

TEST_P(ColorTagPlacement, MembersLandByTheirCodeAndClass) {
    const PlacementCase& c = GetParam();
    std::vector<kroobject> members(c.members.size());
    for (size_t i = 0; i < members.size(); ++i)
        Make(c.members[i], &members[i]);
    test::Handle tag(kro_.get());
    ASSERT_EQ(ReadListAsTag(members, &tag.object), 0) << LastErrorOfContext();
    ColorTagData& d = Data(&tag.object);
    EXPECT_EQ(d.deviceClass, c.deviceClass);
    std::vector<kroobject*> fields = Fields(d);
    std::vector<bool> filled(fields.size(), false);
    for (const auto& [field, length] : c.expected) {
        filled[size_t(field)] = true;
        if (length > 0) {
            EXPECT_EQ(Length(fields[size_t(field)]), length) << "field " << field;
        } else {
            EXPECT_NE(fields[size_t(field)]->typeId, 0u) << "field " << field;
        }
    }
    for (size_t i = 0; i < fields.size(); ++i)
        if (!filled[i]) {
            EXPECT_EQ(fields[i]->typeId, 0u) << "field " << i;
        }
}

std::vector<ListMember> FirstAndMeasurements(int32_t count) {
    std::vector<ListMember> m{{kTbl, 10, 1, 0, kScn, cs::kLab, cs::kRGB, "2.0"}};
    for (int32_t i = 0; i < count; ++i)
        m.push_back({kTbl, 11 + i, 1, 0, 0, 0, 0, "2.0"});
    return m;
}

std::vector<ListMember> BankEntries(int32_t count) {
    std::vector<ListMember> m{{kTbl, 10, 1, 0, kScn, cs::kLab, cs::kRGB, "2.0"}};
    for (int32_t i = 0; i < count; ++i)
        m.push_back({kTbl, 20 + i, 0xb1b131, 0, 0, 0, 0, "2.0"});
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ColorTagPlacement,
    ::testing::Values(
        PlacementCase{"ThreeMoreMeasurementsFillTheRow",
                      FirstAndMeasurements(3),
                      kScn,
                      {{M0, 10}, {M1, 11}, {M2, 12}, {M3, 13}}},
        PlacementCase{"OldTableDropsTheRest",
                      {{kTbl, 10, 1, kPrn, 0, cs::kCMYK, 0, "1.3"},
                       {kTbl, 11, 1, 0, 0, 0, 0, "2.0"},
                       {kGrid, 0, 2, 0, 0, cs::kLab, 0, "2.0"}},
                      kPrn,
                      {{M0, 10}}},
        PlacementCase{"PrinterGridCodesAreReversed",
                      {{kTbl, 10, 1, kPrn, 0, cs::kCMYK, 0, "2.0"},
                       {kGrid, 0, 2, 0, 0, cs::kLab, cs::kCMYK, "2.0"},
                       {kGrid, 0, 3, 0, 0, cs::kCMYK, cs::kLab, "2.0"}},
                      kPrn,
                      {{M0, 10}, {P2SGrid, 0}, {S2PGrid, 0}}},
        PlacementCase{"ScannerGridCodesAreTheirOwn",
                      {{kTbl, 10, 1, 0, kScn, cs::kLab, cs::kRGB, "2.0"},
                       {kGrid, 0, 2, 0, 0, cs::kRGB, cs::kLab, "2.0"},
                       {kTbl, 11, 2, 0, 0, cs::kRGB, 0, "2.0"},
                       {kMatrix3x3TypeId, 0, 2, 0, 0, 0, cs::kXYZ, "2.0"}},
                      kScn,
                      {{M0, 10}, {S2PGrid, 0}, {S2PIn, 11}, {S2PMatrix, 0}}},
        PlacementCase{"PcsToPcsMembersOnEveryDeviceSpace",
                      {{kTbl, 10, 1, 0, kScn, cs::kLab, cs::kRGB, "2.0"},
                       {kGrid, 0, 4, 0, 0, cs::kLab, cs::kLab, "2.0"},
                       {kTbl, 11, 4, 0, 0, 0, 0, "2.0"}},
                      kScn,
                      {{M0, 10}, {P2PGrid, 0}, {P2PIn, 11}}},
        PlacementCase{"HexaChromeKeepsPcsToPcsMembers",
                      {{kTbl, 10, 1, kPrn, 0, cs::kHexaChrome, 0, "2.0"},
                       {kGrid, 0, 4, 0, 0, cs::kLab, cs::kLab, "2.0"},
                       {kTbl, 11, 4, 0, 0, 0, 0, "2.0"}},
                      kPrn,
                      {{M0, 10}, {P2PGrid, 0}, {P2PIn, 11}}},
        PlacementCase{"OldPrinterGridIsTheDeviceToPcsGrid",
                      {{kGrid, 0, 1, kPrn, 0, cs::kCMYK, cs::kLab, "1.3"}},
                      kPrn,
                      {{S2PGrid, 0}}},
        PlacementCase{"AbstractGridIsThePcsToPcsGrid",
                      {{kGrid, 0, 4, device_class::kAbstract, 0, cs::kLab, cs::kLab, "2.0"}},
                      device_class::kAbstract,
                      {{P2PGrid, 0}}},
        PlacementCase{"OldMatrixReadsAloneScaled",
                      {{kMatrix3x3TypeId, 0, 0, 0, kScn, cs::kXYZ, 0, "1.3"},
                       {kTbl, 11, 1, 0, 0, 0, 0, "2.0"}},
                      kScn,
                      {{P2SMatrix, 0}}},
        PlacementCase{
            "SixteenBankEntriesFillTheBank", BankEntries(16), kScn, {{M0, 10}, {Bank2Last, 35}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A member the tag has no field for was once left out without a word: the tag loaded, and every
// save wrote it without that member. The file is refused, naming why; the tag stays empty.
struct UnplacedCase {
    const char* name;
    std::vector<ListMember> members;
};
void PrintTo(const UnplacedCase& c, std::ostream* os) {
    *os << c.name;
}

class ColorTagUnplaced : public ListMemberTest,
                         public ::testing::WithParamInterface<UnplacedCase> {};

TEST_P(ColorTagUnplaced, TheFileIsRefusedNamingTheMember) {
    std::vector<kroobject> members(GetParam().members.size());
    for (size_t i = 0; i < members.size(); ++i)
        Make(GetParam().members[i], &members[i]);
    test::Handle tag(kro_.get());
    EXPECT_EQ(ReadListAsTag(members, &tag.object), kKroErrorNotObjectFile);
    EXPECT_EQ(LastRefusal(context()), Refusal::kColorTagMemberUnplaced);
}

constexpr uint32_t kMon = device_class::kMonitor;

INSTANTIATE_TEST_SUITE_P(
    Lists, ColorTagUnplaced,
    ::testing::Values(
        // One measurement more than the tag's row of four holds.
        UnplacedCase{"FourMoreMeasurements", FirstAndMeasurements(4)},
        // Two curves more than a bank's sixteen entries.
        UnplacedCase{"BankEntriesPastSixteen", BankEntries(18)},
        // A table whose InfoCode names no field (0, as a damaged header leaves it, or a code no
        // member carries).
        UnplacedCase{
            "TableOfNoInfoCode",
            {{kTbl, 10, 1, 0, kScn, cs::kLab, cs::kRGB, "2.0"}, {kTbl, 11, 0, 0, 0, 0, 0, "2.0"}}},
        UnplacedCase{"TableOfAnUnknownInfoCode",
                     {{kTbl, 10, 1, 0, kScn, cs::kLab, cs::kRGB, "2.0"},
                      {kTbl, 11, 0x123456, 0, 0, 0, 0, "2.0"}}},
        // A matrix of no InfoCode beside a display's matrix: the set-up made the missing way
        // to the PCS from the other one, and the saves reloaded it as another tag.
        UnplacedCase{"DisplayMatrixOfNoInfoCode",
                     {{kMatrix3x3TypeId, 0, 3, 0, kMon, cs::kXYZ, cs::kRGB, "2.0"},
                      {kMatrix3x3TypeId, 0, 0, 0, 0, 0, 0, "2.0"}}},
        // A grid of the old version in a display of the current one: its set keeps none.
        UnplacedCase{"OldGridInADisplay",
                     {{kMatrix3x3TypeId, 0, 3, 0, kMon, cs::kXYZ, cs::kRGB, "2.0"},
                      {kGrid, 0, 2, 0, 0, cs::kRGB, cs::kXYZ, "1.3"}}},
        // A scanner's first member that is a grid: the first member goes by its class, and a
        // scanner keeps no grid there.
        UnplacedCase{"ScannerGridFirst", {{kGrid, 0, 2, 0, kScn, cs::kRGB, cs::kLab, "2.0"}}},
        // A white and black point member of three entries instead of two reads as no points.
        UnplacedCase{
            "PointsOfThreeEntries",
            {{kTbl, 10, 1, 0, kScn, cs::kLab, cs::kRGB, "2.0"}, {kTbl, 3, 9, 0, 0, 0, 0, "2.0"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ColorTagFileTest, OldVersionsAreUpgradedOnRead) {
    // An old matrix has its coefficients scaled by 100; an old table gets maxima of 255.
    std::vector<kroobject> members(1);
    ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, &members[0], kMatrixElementsKey, 0.01, 0.0,
                             0.0, 0.0, 0.02, 0.0, 0.0, 0.0, 0.005),
              0);
    std::strcpy(Info(&members[0]).objectVersion, "1.3");
    Info(&members[0]).stimulusCodes[4] = cs::kXYZ;
    test::Handle tag(kro_.get());
    ASSERT_EQ(ReadListAsTag(members, &tag.object), 0) << LastErrorOfContext();
    ColorTagData& d = Data(&tag.object);
    EXPECT_EQ(d.pcs2Signal.space, cs::kXYZ);
    kroobject& matrix = d.pcs2Signal.matrix;
    const auto* m = static_cast<const Matrix3x3Data*>(
        matrix.lockedData != nullptr ? matrix.lockedData : matrix.data);
    ASSERT_NE(m, nullptr);
    EXPECT_NEAR(m->elements[0], 1.0, 1e-6);
    EXPECT_NEAR(m->elements[4], 2.0, 1e-6);
    EXPECT_NEAR(m->elements[8], 0.5, 1e-6);

    members.resize(1);
    MakeMember(&members[0], 12, 1);
    std::strcpy(Info(&members[0]).objectVersion, "1.3");
    test::Handle old(kro_.get());
    ASSERT_EQ(ReadListAsTag(members, &old.object), 0) << LastErrorOfContext();
    kroobject& primary = Data(&old.object).measurements[0];
    const auto* t = static_cast<const TableData*>(primary.lockedData != nullptr ? primary.lockedData
                                                                                : primary.data);
    ASSERT_NE(t, nullptr);
    for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(t->responseMaxima[c], 255.0f);
}

TEST_F(ColorTagFileTest, AnEmptyTagSavesButDoesNotLoad) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    ASSERT_EQ(Save(&tag.object, "empty", kFormBinary), 0) << LastError();
    test::Handle back(kro_.get());
    EXPECT_EQ(LoadInto(&back.object, "empty", kFormBinary), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(back.object.typeId, 0u);
}

TEST_F(ColorTagFileTest, WholeFileFormReadsObjectFilesAndLeavesOthersToProfiles) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    MakeMember(&Data(&tag.object).measurements[0], 14, 1);
    Info(&Data(&tag.object).measurements[0]).responseCodes[0] = kScn;
    ASSERT_EQ(Save(&tag.object, "whole", kFormBinary), 0) << LastError();
    // The members saved as the file's top-level objects read the same.
    ASSERT_EQ(kro311::SaveObject(*kro_, &tag.object, kObjectNameKey, "members", kObjectKindKey,
                                 kKindLinks, kFileFormKey, kFormBinary, kWholeFileKey, 1),
              0)
        << LastError();
    for (const char* name : {"whole", "members"}) {
        test::Handle back(kro_.get());
        InitObject(library_, &back.object, kColorTagClassId);
        ASSERT_EQ(LoadInto(&back.object, name, kFormClassBinary), 0) << name << LastError();
        EXPECT_EQ(Length(&Data(&back.object).measurements[0]), 14) << name;
        EXPECT_EQ(Data(&back.object).deviceClass, kScn) << name;
    }
    const std::string other = root_.Path() + "clinks/profile.icc";
    std::FILE* f = std::fopen(other.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(std::string(200, 'k').c_str(), f);
    std::fclose(f);
    test::Handle icc(kro_.get());
    InitObject(library_, &icc.object, kColorTagClassId);
    // Taken as a profile, which it is not either.
    EXPECT_EQ(LoadInto(&icc.object, "profile.icc", kFormClassBinary), 1);
    EXPECT_EQ(LastError(), kIccNotProfile);
    // A profile that reads but converts nothing fails after the import made members; they go
    // with the failed read (leak checking sees it).
    const std::vector<uint8_t> nested = test::NestedTableProfile().Build();
    f = std::fopen((root_.Path() + "clinks/nested.icc").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(nested.data(), 1, nested.size(), f);
    std::fclose(f);
    test::Handle refused(kro_.get());
    InitObject(library_, &refused.object, kColorTagClassId);
    EXPECT_EQ(LoadInto(&refused.object, "nested.icc", kFormClassBinary), 1);
    EXPECT_EQ(LastError(), kKroErrorLayoutUnsupported);
    EXPECT_EQ(refused.object.data, nullptr);
}

TEST_F(ColorTagFileTest, TagsInsideTagsAreReadFewLevelsDeep) {
    for (const auto& [levels, refused] : {std::pair{3, false}, {40, true}}) {
        std::string text = "*CMD-Kelm:\t1.1\n*FormatVersion:\t1.1\n*FileVersion:\t1.0\n\n";
        for (int i = 0; i < levels; ++i)
            text += "*ColorTag\n";
        // A table without channels: the file holds all of its (no) values.
        text += "*Table\n*StimulusDimension:\t0\n*ResponseDimension:\t0\n*Arraylength:\t4\n*End\n";
        for (int i = 0; i < levels; ++i)
            text += "*End\n";
        std::vector<uint8_t> file(text.begin(), text.end());
        test::Handle tag(kro_.get());
        const int32_t code = Load(kColorTagClassId, 0, file, 0, &tag.object, kFormText);
        // Past the depth the read stops (15); within it a tag member is not kept, and members
        // of which none names a device class describe no tag (9).
        EXPECT_EQ(code, refused ? kKroErrorSyntax : kKroErrorNotObjectFile) << levels;
    }
}

int g_rebuilds = 0;
void CountRebuildOnly(kroobject*) {
    ++g_rebuilds;
}

TEST_F(ColorTagFileTest, ProfileMemberStaysOutOfTheProfilesOwnElement) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    ColorTagData& d = Data(&tag.object);
    MakeMember(&d.measurements[0], 12, 1);
    Info(&d.measurements[0]).responseCodes[0] = kScn;
    Info(&d.measurements[0]).responseCodes[4] = cs::kRGB;
    MakeGrid(&d.signal2Pcs.grid, 2);
    Info(&d.signal2Pcs.grid).responseCodes[4] = cs::kLab;
    MakeMember(&d.profile, 13, 8); // stands in for the embedded profile
    ASSERT_EQ(Save(&tag.object, "plain", kFormBinary), 0) << LastError();
    // Written for a profile's private element, the profile itself is left out.
    const std::string element = root_.Path() + "element";
    ASSERT_EQ(kro311::SaveObject(*kro_, &tag.object, kFileNameKey, element.c_str(), kObjectKindKey,
                                 kKindProfiles, kFileFormKey, kFormBinary, kWholeFileKey, 1),
              0)
        << LastError();
    context()->hooks.buildDeviceSetup = CountRebuildOnly;
    struct Case {
        const char* file;
        int32_t form;
        int32_t kind;
        int32_t readCode;
        int32_t profileLength; // -1: no profile
        int rebuilds;
    };
    const std::string plain = root_.Path() + "clinks/plain";
    const Case cases[] = {
        {plain.c_str(), kFormBinary, kKindLinks, 0, 13, 1},
        // A selector reads the device side only: a tag with its profile is not rebuilt.
        {plain.c_str(), kFormBinary, kKindLinks, 0x2002, 13, 0},
        // Read with the profiles' kind, but not from inside a profile: an ordinary read, and
        // a tag with a set and no profile is from before profiles (the read from a profile's
        // element is in icc_carried_tag_test.cpp).
        {element.c_str(), kFormClassBinary, kKindProfiles, 0x2002, -1, 1},
        // A tag without a profile but with a set is from before profiles: rebuilt anyway.
        {element.c_str(), kFormClassBinary, kKindLinks, 0x2002, -1, 1},
    };
    for (const Case& c : cases) {
        g_rebuilds = 0;
        test::Handle back(kro_.get());
        InitObject(library_, &back.object, kColorTagClassId);
        ASSERT_EQ(kro311::LoadObject(*kro_, &back.object, kFileNameKey, c.file, kObjectKindKey,
                                     c.kind, kFileFormKey, c.form, kReadCodeKey, c.readCode),
                  0)
            << LastError();
        ColorTagData& b = Data(&back.object);
        EXPECT_EQ(b.profile.typeId != 0 ? Length(&b.profile) : -1, c.profileLength) << c.file;
        EXPECT_EQ(Length(&b.measurements[0]), 12);
        EXPECT_EQ(b.signal2Pcs.space, cs::kLab);
        EXPECT_EQ(g_rebuilds, c.rebuilds) << c.file << " " << c.kind << " " << c.readCode;
    }
}

// An imported printer profile in both tag-file forms (the tag as one object, and the
// single-object save form) loads back with each direction in its own set: CMYK to Lab and Lab
// to CMYK give what they gave before. The object form keeps the profile read.
TEST_F(ColorTagFileTest, ImportedPrinterKeepsItsDirectionsThroughTagFiles) {
    const std::vector<uint8_t> bytes = test::PrinterProfile();
    test::Handle tag(kro_.get());
    ASSERT_EQ(kro_->ConvertIccBlockToColorTag(bytes.data(), int32_t(bytes.size()), &tag.object), 0)
        << LastError();
    ASSERT_EQ(kro311::SaveObject(*kro_, &tag.object, kObjectNameKey, "printer.obj", kObjectKindKey,
                                 kKindTags, kFileFormKey, kFormBinary),
              0)
        << LastError();
    ASSERT_EQ(kro_->SaveObjectAs(&tag.object, 5, "printer.tag"), 0) << LastError();
    const float inks[][4] = {{0, 0, 0, 0}, {100, 0, 0, 0}, {20, 60, 10, 30}};
    const float labs[][3] = {{100, 0, 0}, {0, 0, 0}, {55, 40, -30}};
    auto evaluate = [&](kroobject* t, uint32_t code, uint32_t from, const float* in, int n,
                        uint32_t to, float* out) {
        float work[kColorTagResultFloats] = {};
        std::copy(in, in + n, work);
        ASSERT_EQ(RunEntry(context(), [&] { EvaluateColorTag(t, code, from, work, to, out); }), 0)
            << LastError();
    };
    for (const char* file : {"printer.obj", "printer.tag"}) {
        SCOPED_TRACE(file);
        test::Handle back(kro_.get());
        ASSERT_EQ(kro_->LoadColorTag(0, file, &back.object), 0) << LastError();
        ColorTagData& b = Data(&back.object);
        EXPECT_EQ(b.signal2Pcs.space, cs::kLab);
        EXPECT_EQ(b.pcs2Signal.space, cs::kLab);
        // Both forms carry the imported profile.
        EXPECT_EQ(b.profile.typeId, kIccProfileClassId);
        for (const auto& ink : inks) {
            float was[kColorTagResultFloats] = {}, is[kColorTagResultFloats] = {};
            evaluate(&tag.object, 0x1002, cs::kCMYK, ink, 4, cs::kLab, was);
            evaluate(&back.object, 0x1002, cs::kCMYK, ink, 4, cs::kLab, is);
            for (int k = 0; k < 3; ++k)
                EXPECT_FLOAT_EQ(is[k], was[k]) << ink[0] << " " << ink[1];
        }
        for (const auto& lab : labs) {
            float was[kColorTagResultFloats] = {}, is[kColorTagResultFloats] = {};
            evaluate(&tag.object, 0x1003, cs::kLab, lab, 3, cs::kCMYK, was);
            evaluate(&back.object, 0x1003, cs::kLab, lab, 3, cs::kCMYK, is);
            for (int k = 0; k < 4; ++k)
                EXPECT_FLOAT_EQ(is[k], was[k]) << lab[0];
        }
    }
}

// A stand-in for the embedded profile: records the keys its set and get methods receive.
uint32_t g_profileKey = 0;
int32_t g_profileValue = 0;
void RecordingProfileSet(kroobject*, AttributeList* list) {
    g_profileKey = list->TakeWord();
    g_profileValue = list->TakeInt();
}
uint32_t RecordingProfileGet(kroobject*, uint32_t* key, AttributeList* list) {
    g_profileKey = *key;
    if (auto* out = static_cast<int32_t*>(list->TakePointer())) *out = 77;
    return 0;
}

TEST_F(ColorTagFileTest, ProfileKeysReachTheEmbeddedProfile) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    ColorTagData& d = Data(&tag.object);
    MakeParameterList(&d.parameterList);
    d.profile.typeId = 0xa00000;
    d.profile.context = context();
    d.profile.dataSize = 16;
    ASSERT_EQ(RunEntry(context(), [&] { AllocObjectData(&d.profile, context()); }), 0);
    d.profile.set = RecordingProfileSet;
    d.profile.get = RecordingProfileGet;
    constexpr uint32_t kProfileIntKey = 0xa050a1;
    g_profileKey = 0;
    ASSERT_EQ(
        kro311::SetAttributes(*kro_, &tag.object, kProfileIntKey, 41, kSeparationMaxKKey, 0.25), 0)
        << LastError();
    EXPECT_EQ(g_profileKey, kProfileIntKey);
    EXPECT_EQ(g_profileValue, 41);
    float maxK = 0;
    int32_t answer = 0;
    ASSERT_EQ(kro311::GetAttributes(*kro_, &tag.object, kSeparationMaxKKey, &maxK, kProfileIntKey,
                                    &answer),
              0)
        << LastError();
    EXPECT_FLOAT_EQ(maxK, 0.25f);
    EXPECT_EQ(answer, 77);
}

kroobject* g_setupHandle = nullptr;
uint32_t g_setupWords[3] = {};
void RecordingSetup(kroobject* tag, AttributeList* list) {
    g_setupHandle = tag;
    g_setupWords[0] = list->TakeWord();
    g_setupWords[1] = list->left > 0 ? 1 : 0;
    auto* named = static_cast<kroobject*>(list->TakePointer());
    g_setupWords[2] = named == tag ? 1 : 0;
    list->Skip(list->left);
}

TEST_F(ColorTagFileTest, LibraryPrefixCreatesIntoTheCallersHandle) {
    context()->hooks.setupColorTagByClass = RecordingSetup;
    test::Handle tag(kro_.get());
    ASSERT_EQ(kro311::CreateColorTag(*kro_, kKroTypeId, &tag.object, kDeviceClassKey,
                                     device_class::kPrinter),
              0)
        << LastError();
    EXPECT_EQ(tag.object.typeId, kColorTagClassId);
    EXPECT_EQ(g_setupHandle, &tag.object);
    // The set-up receives the whole list, the prefix and the handle first.
    EXPECT_EQ(g_setupWords[0], kKroTypeId);
    EXPECT_EQ(g_setupWords[1], 1u);
    EXPECT_EQ(g_setupWords[2], 1u);
    // The library's own lists still open a library from the keys after the prefix.
    EXPECT_EQ(kro311::Create(*kro_, kKroTypeId), 0);
}

} // namespace
} // namespace kro
