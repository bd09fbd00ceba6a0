// The whole-tag save object: its member order and flag records in the saved file, the file read
// back as a ColorTag with its separation's members, the header it describes the tag with by device
// class (the monitor's illuminant code, the printer's separation codes and grid header, the
// profile's description) and the illuminant code table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/core/storage/stream_object.h"
#include "kro311/objects/lists/object_list.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/profiles/colortag/color_tag_points.h"
#include "kro311/profiles/colortag/color_tag_save_object.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "tests/profiles/colortag/color_tag_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;

constexpr uint32_t kGcr = 0xc01005;
constexpr uint32_t kSkeleton = 0xc02005;
constexpr uint32_t kGcrThirdInk = 0xc04005;

class SaveObjectTest : public ColorTagTest {
  protected:
    void SetUp() override {
        ColorTagTest::SetUp();
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
    }
    // A one-input, one-output curve with the value v at input 100.
    void MakeCurve(kroobject* into, float v) {
        ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, into, kTable4dStimulusDimensionKey, 1,
                                 kTable4dResponseDimensionKey, 1, kTable4dStimuliNumbersKey, 2, 1,
                                 1, 1),
                  0)
            << LastError();
        Table4dData* d = Table4dDataOf(into);
        d->indexArrays[0][1] = 100;
        d->dataArrays[0][0] = 0.0f;
        d->dataArrays[0][1] = v;
    }
    // Saves the tag as the whole-tag object into the tag folder, as SaveObjectAs does.
    int32_t SaveWhole(kroobject* tag, const char* name) {
        kroobject save{};
        return RunEntry(context(), [&] {
            RunWithCleanup(
                context(),
                [&] {
                    MakeColorTagSaveObject(tag, &save);
                    SaveObjectKeys(11, &save, kObjectNameKey, name, kFileFormKey, kFormBinary,
                                   kObjectKindKey, kKindTags, kWholeFileKey, 1, kByteEntriesKey, 0);
                },
                [&] { ReleaseObject(&save, context()); });
            ReleaseObject(&save, context());
        });
    }
    // Read without the device setup, which would name a printer's inks and complete its curve
    // banks through the stand-in members (they convert no colour).
    int32_t LoadTag(kroobject* tag, const char* name) {
        InitObject(library_, tag, kColorTagClassId);
        return kro311::LoadObject(*kro_, tag, kObjectNameKey, name, kObjectKindKey, kKindTags,
                                  kFileFormKey, kFormClassBinary, kReadCodeKey, 1);
    }
    // The file's top-level objects, in file order, as one list.
    int32_t LoadMembers(kroobject* list, const char* name) {
        return kro311::LoadObject(*kro_, list, kObjectNameKey, name, kObjectKindKey, kKindTags,
                                  kFileFormKey, kFormBinary, kWholeFileKey, 1);
    }
    std::vector<uint8_t> FileBytes(const char* name) {
        const std::string path = root_.Path() + "ctags/" + name;
        std::vector<uint8_t> bytes;
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            int c;
            while ((c = std::fgetc(f)) != EOF)
                bytes.push_back(uint8_t(c));
            std::fclose(f);
        }
        return bytes;
    }
};

// Every handle of a printer tag filled with a member the test knows by its length.
struct Placed {
    kroobject ColorTagData::*field = nullptr;
    int set = -1; // 0 PCS2Signal, 1 Signal2PCS, 2 PCS2PCS; -1: field
    kroobject TransformSet::*member = nullptr;
    int index = -1; // measurements
};

TEST_F(SaveObjectTest, MembersAreWrittenInTheSaveOrderAndReadBackAsTheTag) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    ColorTagData& d = Data(&tag.object);
    d.deviceClass = device_class::kPrinter;
    d.signalSpace = cs::kCMYK;
    // Lengths by save slot; slot 5 (reserved) is never written.
    MakeMember(&d.measurements[0], 100, 1);
    ColorInfo& primary = Info(&d.measurements[0]);
    primary.stimulusCodes[0] = device_class::kPrinter;
    primary.stimulusCodes[4] = cs::kCMYK;
    ASSERT_EQ(kro311::SetAttributes(*kro_, &d.measurements[0], kKroKeyByteEntries, 1), 0);
    MakeMember(&d.measurements[1], 101, 1);
    MakeMember(&d.measurements[2], 102, 1);
    MakeMember(&d.measurements[3], 103, 1);
    MakeMember(&d.forwardModel, 104, 2);
    MakeMember(&d.reserved, 105, 0);
    MakeMember(&d.inkPerHueCost, 106, 5);
    MakeMember(&d.inkPerChromaCost, 107, 6);
    MakeMember(&d.chromaticities, 108, 0xb1d121);
    MakeMember(&d.buildParameters, 109, 7);
    // Each set's stand-ins carry their set's InfoCode: a member coded for another set would
    // reload there, and the save refuses it.
    TransformSet* sets[3] = {&d.pcs2Signal, &d.signal2Pcs, &d.pcs2Pcs};
    const uint32_t setCodes[3] = {3, 2, 4};
    for (int k = 0; k < 3; ++k) {
        MakeMember(&sets[k]->inputCurves, 110 + 4 * k, setCodes[k]);
        MakeMember(&sets[k]->matrix, 111 + 4 * k, setCodes[k]);
        MakeMember(&sets[k]->grid, 112 + 4 * k, setCodes[k]);
        MakeMember(&sets[k]->outputCurves, 113 + 4 * k, setCodes[k]);
    }
    // A member flagged in the tag's own list only for some fields: the save object flags all.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &d.pcs2Signal.matrix, kKroKeyByteEntries, 1), 0);
    // A profile member that is no profile is left out; the separation's members follow the
    // slots.
    MakeMember(&d.profile, 90, 8);
    MakeMember(&d.inkList, 91, 0xb17121);
    MakeMember(&d.parameterList, 92, 0xb22121);
    d.inkCount = 1;
    MakeMember(&d.curveBanks[0][0], 93, 0xb18131);
    MakeMember(&d.preVariants[0], 94, 0x200a);
    MakeMember(&d.postVariants[0], 95, 0x2009);
    ASSERT_EQ(SaveWhole(&tag.object, "whole"), 0) << LastError();

    test::Handle list(kro_.get());
    ASSERT_EQ(LoadMembers(&list.object, "whole"), 0) << LastError();
    ObjectListData* members = ObjectListDataOf(&list.object);
    std::vector<int32_t> lengths;
    std::vector<int32_t> flags;
    for (int32_t i = 0; i < members->count; ++i) {
        lengths.push_back(Length(&members->members[i]));
        flags.push_back(members->members[i].flags);
    }
    std::vector<int32_t> expected;
    for (int slot : kSaveObjectWriteOrder)
        if (slot != 5) expected.push_back(100 + slot);
    for (int32_t kept = 91; kept <= 95; ++kept)
        expected.push_back(kept);
    // The tag's white and black point follow the members: two entries.
    expected.push_back(2);
    EXPECT_EQ(lengths, expected);
    EXPECT_EQ(Info(&members->members[members->count - 1]).infoCode, kTagPointsInfoCode);
    // The flag records travel with the members that have a storage mode set.
    for (size_t i = 0; i < lengths.size(); ++i)
        EXPECT_EQ(flags[i], lengths[i] == 100 || lengths[i] == 111 ? 1 : 0) << lengths[i];

    // The file is a ColorTag's member list: it loads as one, without an embedded profile.
    test::Handle back(kro_.get());
    ASSERT_EQ(LoadTag(&back.object, "whole"), 0) << LastError();
    ColorTagData& b = Data(&back.object);
    EXPECT_EQ(b.deviceClass, device_class::kPrinter);
    EXPECT_EQ(Length(&b.measurements[0]), 100);
    EXPECT_EQ(Length(&b.measurements[3]), 103);
    EXPECT_EQ(Length(&b.inkPerHueCost), 106);
    EXPECT_EQ(Length(&b.buildParameters), 109);
    EXPECT_EQ(b.profile.typeId, 0u);
    EXPECT_EQ(Length(&b.inkList), 91);
    EXPECT_EQ(Length(&b.parameterList), 92);
    EXPECT_EQ(Length(&b.curveBanks[0][0]), 93);
    EXPECT_EQ(Length(&b.preVariants[0]), 94);
    EXPECT_EQ(Length(&b.postVariants[0]), 95);
    EXPECT_EQ(b.reserved.typeId, 0u);
    // The tag itself is untouched: its members are copies in the save object.
    EXPECT_EQ(Length(&d.pcs2Signal.grid), 112);
    EXPECT_EQ(d.reserved.typeId, kTableTypeId);
}

TEST_F(SaveObjectTest, SavingIntoAStreamObjectWritesTheSameBytes) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    ColorTagData& d = Data(&tag.object);
    d.deviceClass = device_class::kScanner;
    MakeMember(&d.measurements[0], 30, 1);
    Info(&d.measurements[0]).responseCodes[0] = device_class::kScanner;
    MakeMember(&d.signal2Pcs.grid, 31, 2);
    ASSERT_EQ(SaveWhole(&tag.object, "named"), 0) << LastError();
    const std::vector<uint8_t> named = FileBytes("named");
    ASSERT_FALSE(named.empty());

    std::vector<uint8_t> buffer(1 << 16, 0);
    test::Handle stream(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kStreamObjectTypeId, &stream.object, kBufferStreamKey,
                             buffer.data(), int32_t(buffer.size())),
              0)
        << LastError();
    kroobject save{};
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           MakeColorTagSaveObject(&tag.object, &save);
                           SaveObjectKeys(11, &save, kStreamObjectTypeId, &stream.object,
                                          kFileFormKey, kFormBinary, kObjectKindKey, kKindTags,
                                          kWholeFileKey, 1, kByteEntriesKey, 0);
                       }),
              0)
        << LastError();
    RunEntry(context(), [&] { ReleaseObject(&save, context()); });
    EXPECT_EQ(save.typeId, 0u);
    ASSERT_GE(buffer.size(), named.size());
    EXPECT_TRUE(std::equal(named.begin(), named.end(), buffer.begin()));
}

struct IlluminantCase {
    uint32_t kelvin;
    uint32_t code;
};

TEST(IlluminantCodes, DaylightTemperaturesBecomeTheirCodesAndOthersStay) {
    const IlluminantCase cases[] = {
        {4800, 0xc09004},  {5000, 0xc04004}, {5500, 0xc0a004}, {6000, 0xc0b004},
        {6500, 0xc05004},  {7000, 0xc0c004}, {7500, 0xc06004}, {8000, 0xc0d004},
        {8500, 0xc0e004},  {9000, 0xc07004}, {9300, 0xc11004}, {10000, 0xc0f004},
        {12000, 0xc10004}, {6400, 6400},     {0, 0},           {0xc05004, 0xc05004},
    };
    for (const IlluminantCase& c : cases)
        EXPECT_EQ(IlluminantCodeForTemperature(c.kelvin), c.code) << c.kelvin;
}

TEST_F(SaveObjectTest, MonitorMatrixCarriesItsWhiteAsAnIlluminantCode) {
    for (const IlluminantCase c : {IlluminantCase{6500, 0xc05004}, IlluminantCase{6400, 6400}}) {
        test::Handle tag(kro_.get());
        ASSERT_EQ(MakeTag(&tag.object), 0);
        ColorTagData& d = Data(&tag.object);
        d.deviceClass = device_class::kMonitor;
        MakeMember(&d.buildParameters, 40, 7);
        ColorInfo& build = Info(&d.buildParameters);
        build.responseCodes[0] = device_class::kMonitor;
        std::strcpy(build.stimulusName, "monitor rgb");
        std::strcpy(build.responseName, "monitor xyz");
        ASSERT_EQ(SetUpModel(&tag.object), 0);
        ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, &d.pcs2Signal.matrix, kMatrixElementsKey,
                                 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0),
                  0);
        Info(&d.pcs2Signal.matrix).infoCode = 3;
        Info(&d.pcs2Signal.matrix).responseCodes[3] = c.kelvin;
        ASSERT_EQ(SaveWhole(&tag.object, "monitor"), 0) << LastError();
        EXPECT_EQ(Info(&d.pcs2Signal.matrix).responseCodes[3], c.kelvin);
        test::Handle list(kro_.get());
        ASSERT_EQ(LoadMembers(&list.object, "monitor"), 0) << LastError();
        ObjectListData* members = ObjectListDataOf(&list.object);
        // The two members and, last, the tag's points.
        ASSERT_EQ(members->count, 3);
        kroobject* matrix = &members->members[0];
        ASSERT_EQ(matrix->typeId, kMatrix3x3TypeId);
        EXPECT_EQ(Info(matrix).responseCodes[3], c.code) << c.kelvin;
        EXPECT_STREQ(Info(matrix).stimulusName, "monitor rgb");
        EXPECT_STREQ(Info(matrix).responseName, "monitor xyz");
    }
}

struct SeparationCase {
    const char* what;
    uint32_t codes[5];    // the tag's modifier codes
    int curveInk;         // the ink whose black curve exists, -1: none
    uint32_t expected[5]; // the saved header's codes
};
// GoogleTest prints a case by its fields; its fallback prints the bytes, padding never written.
void PrintTo(const SeparationCase& c, std::ostream* os) {
    *os << c.what;
}

class SaveObjectSeparation : public SaveObjectTest,
                             public ::testing::WithParamInterface<SeparationCase> {};

TEST_P(SaveObjectSeparation, PrinterHeaderTakesTheSeparationCodes) {
    const SeparationCase c = GetParam();
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    ColorTagData& d = Data(&tag.object);
    d.deviceClass = device_class::kPrinter;
    MakeMember(&d.measurements[0], 50, 1);
    ColorInfo& primary = Info(&d.measurements[0]);
    primary.stimulusCodes[0] = device_class::kPrinter;
    std::strcpy(primary.stimulusName, "printer cmyk");
    std::strcpy(primary.responseName, "printer lab");
    primary.dateCode = 777;
    std::memcpy(primary.modifierCodes, c.codes, sizeof c.codes);
    ASSERT_EQ(SetUpModel(&tag.object), 0);
    ASSERT_EQ(d.tagInfo, &primary);
    if (c.curveInk >= 0) MakeCurve(&d.curveBanks[kBlackCurveBank][c.curveInk], 73.75f);
    MakeMember(&d.pcs2Signal.grid, 51, 3);
    ASSERT_EQ(SaveWhole(&tag.object, "printer"), 0) << LastError();
    // The tag's own header is not changed.
    EXPECT_EQ(std::memcmp(primary.modifierCodes, c.codes, sizeof c.codes), 0);
    test::Handle list(kro_.get());
    ASSERT_EQ(LoadMembers(&list.object, "printer"), 0) << LastError();
    ObjectListData* members = ObjectListDataOf(&list.object);
    // The two members and, last, the tag's points.
    ASSERT_EQ(members->count, 3);
    const ColorInfo& saved = Info(&members->members[0]);
    const ColorInfo& grid = Info(&members->members[1]);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(saved.modifierCodes[i], c.expected[i]) << c.what << " code " << i;
        EXPECT_EQ(grid.modifierCodes[i], c.expected[i]) << c.what << " grid code " << i;
    }
    EXPECT_STREQ(grid.stimulusName, "printer lab");
    EXPECT_STREQ(grid.responseName, "printer cmyk");
    EXPECT_EQ(grid.dateCode, 777);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SaveObjectSeparation,
    ::testing::Values(
        // A fifth code of 0 takes the amount from the first ink's black curve at 100.
        SeparationCase{"gcr from curve", {kGcr, 40, 3, 4, 0}, 0, {kGcr, 73, 3, 4, 0}},
        SeparationCase{"gcr given", {kGcr, 40, 3, 4, 9}, 0, {kGcr, 40, 3, 4, 9}},
        // Without the curve the tag's own amount stays.
        SeparationCase{"gcr no curve", {kGcr, 40, 3, 4, 0}, -1, {kGcr, 40, 3, 4, 0}},
        SeparationCase{"gcr other ink", {kGcr, 40, 3, 4, 0}, 2, {kGcr, 40, 3, 4, 0}},
        // The third ink's variant keeps its code, its amount from that ink's curve.
        SeparationCase{"third ink", {kGcrThirdInk, 41, 5, 6, 0}, 2, {kGcrThirdInk, 73, 5, 6, 0}},
        SeparationCase{"skeleton", {kSkeleton, 1, 2, 3, 4}, -1, {kSkeleton, 1, 2, 3, 4}},
        // Any other code asks for the separation as well, and stays so that the reload
        // separates as the tag did.
        SeparationCase{"other", {0xc03005, 1, 2, 3, 4}, 0, {0xc03005, 1, 2, 3, 4}},
        SeparationCase{"coverage", {0xc07005, 0, 80, 300, 0}, 0, {0xc07005, 0, 80, 300, 0}},
        SeparationCase{"unnamed", {0x1000000, 0, 0, 0, 0}, -1, {0x1000000, 0, 0, 0, 0}},
        SeparationCase{"none", {0, 1, 2, 3, 4}, 0, {0, 1, 2, 3, 4}}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

TEST_F(SaveObjectTest, ProfileDescriptionBecomesTheCommentCutTo127Characters) {
    struct Case {
        std::string description;
        std::string comment;
    };
    const std::string longText(200, 'd');
    const Case cases[] = {{"scanner profile", "scanner profile"},
                          {longText, longText.substr(0, 127)},
                          {"", "kept comment"}};
    for (const Case& c : cases) {
        test::Handle tag(kro_.get());
        ASSERT_EQ(MakeTag(&tag.object), 0);
        ColorTagData& d = Data(&tag.object);
        d.deviceClass = device_class::kScanner;
        MakeMember(&d.measurements[0], 60, 1);
        Info(&d.measurements[0]).responseCodes[0] = device_class::kScanner;
        std::strcpy(Info(&d.measurements[0]).comment, "kept comment");
        ASSERT_EQ(kro311::Create(*kro_, kIccProfileClassId, &d.profile), 0) << LastError();
        ASSERT_EQ(kro311::SetAttributes(*kro_, &d.profile, kIccTagDataKey, kIccDescType,
                                        kIccDescType, int32_t(c.description.size()),
                                        c.description.c_str()),
                  0)
            << LastError();
        ASSERT_EQ(SaveWhole(&tag.object, "described"), 0) << LastError();
        test::Handle list(kro_.get());
        ASSERT_EQ(LoadMembers(&list.object, "described"), 0) << LastError();
        EXPECT_EQ(std::string(Info(&ObjectListDataOf(&list.object)->members[0]).comment),
                  c.comment);
    }
}

TEST_F(SaveObjectTest, ClassesWithoutAHeaderAreSavedAsTheyAre) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    ColorTagData& d = Data(&tag.object);
    d.deviceClass = device_class::kAbstract;
    // A grid that names the abstract class, as the reload places it: its PCS2PCS grid.
    MakeCurve(&d.pcs2Pcs.grid, 70.0f);
    Info(&d.pcs2Pcs.grid).infoCode = 4;
    Info(&d.pcs2Pcs.grid).stimulusCodes[kColorInfoClassCode] = device_class::kAbstract;
    std::strcpy(Info(&d.pcs2Pcs.grid).comment, "own");
    Info(&d.pcs2Pcs.grid).modifierCodes[0] = kGcr;
    ASSERT_EQ(SaveWhole(&tag.object, "abstract"), 0) << LastError();
    test::Handle list(kro_.get());
    ASSERT_EQ(LoadMembers(&list.object, "abstract"), 0) << LastError();
    const ColorInfo& saved = Info(&ObjectListDataOf(&list.object)->members[0]);
    EXPECT_STREQ(saved.comment, "own");
    EXPECT_EQ(saved.modifierCodes[0], kGcr);
}

TEST_F(SaveObjectTest, AnEmptyHandleIsNoTag) {
    kroobject empty{};
    empty.context = context();
    kroobject save{};
    EXPECT_EQ(RunEntry(context(), [&] { MakeColorTagSaveObject(&empty, &save); }), 1);
    EXPECT_EQ(save.typeId, 0u);
}

} // namespace
} // namespace kro
