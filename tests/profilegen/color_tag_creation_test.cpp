// The colour-tag set-up by device class through the interface: the forms of the creation list,
// the Device form's load, rebuild, time stamp and save, the look-ahead of the device-class key,
// the setup-name form, and the release of the derived sets before a rebuild.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/profilegen/color_tag_setup.h"
#include "tests/profilegen/profilegen_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;
namespace fs = std::filesystem;

using test::BookColor;
using test::ProfileGenTest;

const std::vector<BookColor> kFewColors = {
    {"red", 50, 80, 20}, {"green", 60, -40, 30}, {"grey", 45, 0, 0}};

class ColorTagCreationTest : public ProfileGenTest {
  protected:
    void SetUp() override {
        ProfileGenTest::SetUp();
        WriteSetupFile();
    }
    // A stored ColorBook tag (no index yet) at the path.
    void StoreColorBook(const std::string& path) {
        test::Handle book(kro_.get());
        MakeColorBookTag(&book.object, kFewColors);
        ASSERT_EQ(SaveTag(&book.object, path), 0) << LastError();
    }
    // A VarList stored under the name in the setup folder.
    void StoreSetupList(const std::string& name) {
        test::Handle list(kro_.get());
        MakeParameterList(&list.object);
        ASSERT_EQ(kro311::SaveObject(*kro_, &list.object, kObjectNameKey, name.c_str(),
                                     kObjectKindKey, int32_t{kKindSetup}, kFileFormKey,
                                     int32_t{kFormBinary}),
                  0)
            << LastError();
    }
    // A tag written with its members as the file's objects reads through the class's form.
    int32_t ReadTag(kroobject* tag, const std::string& path) {
        InitObject(library_, tag, kColorTagClassId);
        return kro311::LoadObject(*kro_, tag, kFileNameKey, path.c_str(), kFileFormKey,
                                  int32_t{kFormClassBinary}, kObjectKindKey,
                                  int32_t{kKindFileName});
    }
    static bool HasIndex(const ColorTagData& d) {
        return d.pcs2Signal.grid.typeId == kTable4dTypeId &&
               d.pcs2Signal.outputCurves.typeId == kNamedColorsClassId;
    }
};

// The class word of a plain list selects the class; what the class answers shows which one.
struct ClassCase {
    const char* name;
    uint32_t word;
    int32_t error;
};

TEST_F(ColorTagCreationTest, PlainListsSelectTheClassOfTheirWord) {
    const ClassCase cases[] = {
        {"Printer with a value part and no measurements", device_class::kPrinter | 0x5a000,
         kKroErrorBadArgument},
        // The scanner builder reads its reference file from the list, which names none.
        {"Scanner", device_class::kScanner, kKroErrorBadArgument},
        // The monitor builder reads nine zeros: primaries that coincide.
        {"Monitor", device_class::kMonitor, kKroErrorSingularMatrix},
        {"System", device_class::kSystem, kKroErrorLayoutUnsupported},
        {"ColorBook", device_class::kColorBook, kKroErrorLayoutUnsupported},
        {"Link", device_class::kLink, kKroErrorLayoutUnsupported},
        {"Spectrometer", device_class::kSpectrometer, kKroErrorLayoutUnsupported},
        {"Device without a path", device_class::kDevice, kKroErrorBadArgument},
    };
    for (const ClassCase& c : cases) {
        test::Handle tag(kro_.get());
        EXPECT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag.object, c.word, nullptr), 1)
            << c.name;
        EXPECT_EQ(LastError(), c.error) << c.name;
        EXPECT_EQ(tag.object.typeId, 0u) << c.name;
    }
}

TEST_F(ColorTagCreationTest, DeviceWithAPathLoadsRebuildsStampsAndWritesBack) {
    const std::string path = TagPath("book.tag");
    StoreColorBook(path);
    const int32_t before = int32_t(std::time(nullptr));
    test::Handle tag(kro_.get());
    ASSERT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag.object, device_class::kDevice,
                                     path.c_str()),
              0)
        << LastError();
    const ColorTagData& d = Data(&tag.object);
    EXPECT_EQ(d.deviceClass, device_class::kColorBook);
    EXPECT_EQ(d.owner, &tag.object);
    EXPECT_TRUE(HasIndex(d));
    ASSERT_NE(d.tagInfo, nullptr);
    EXPECT_GE(d.tagInfo->dateCode, before);
    // The file holds the rebuilt tag.
    test::Handle back(kro_.get());
    ASSERT_EQ(ReadTag(&back.object, path), 0) << LastError();
    EXPECT_TRUE(HasIndex(Data(&back.object)));
    ASSERT_NE(Data(&back.object).tagInfo, nullptr);
    EXPECT_EQ(Data(&back.object).tagInfo->dateCode, d.tagInfo->dateCode);
    // A missing file fails in the load and leaves the handle empty.
    test::Handle missing(kro_.get());
    EXPECT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &missing.object,
                                     device_class::kDevice, TagPath("none.tag").c_str()),
              1);
    EXPECT_EQ(LastError(), kKroErrorFileOpen);
}

TEST_F(ColorTagCreationTest, CreationPrefixRebuildsTheTagInTheHandleAndSaves) {
    // Set action 6 on a live ColorBook tag: the prefix form rebuilds it without loading.
    test::Handle tag(kro_.get());
    MakeColorBookTag(&tag.object, kFewColors);
    const std::string path = TagPath("prefixed.tag");
    ASSERT_EQ(kro311::SetAttributes(*kro_, &tag.object, kColorTagCommandKey, int32_t{6}, kKroTypeId,
                                    &tag.object, device_class::kDevice, path.c_str()),
              0)
        << LastError();
    EXPECT_TRUE(HasIndex(Data(&tag.object)));
    ASSERT_NE(Data(&tag.object).tagInfo, nullptr);
    // The set action marks the tag as set up anew.
    EXPECT_EQ(Data(&tag.object).tagInfo->useCodes[0], 3u);
    test::Handle back(kro_.get());
    ASSERT_EQ(ReadTag(&back.object, path), 0) << LastError();
    EXPECT_TRUE(HasIndex(Data(&back.object)));
}

TEST_F(ColorTagCreationTest, RebuildRequestTurnsTheClassKeyIntoDevice) {
    StoreSetupList("layout");
    struct Case {
        const char* name;
        bool nameFirst;
        bool loaded;
    };
    for (const Case c : {Case{"name before the request", true, false},
                         Case{"name after the request", false, true}}) {
        test::Handle tag(kro_.get());
        const int32_t r =
            c.nameFirst
                ? kro311::CreateColorTag(*kro_, kColorTagClassId, &tag.object, kDeviceClassKey,
                                         device_class::kScanner, kTagUseNameKey, "layout",
                                         kColorTagCommandKey, int32_t{2})
                : kro311::CreateColorTag(*kro_, kColorTagClassId, &tag.object, kDeviceClassKey,
                                         device_class::kScanner, kColorTagCommandKey, int32_t{2},
                                         kTagUseNameKey, "layout");
        // No scanner builder ran: the tag was rebuilt as a Device.
        ASSERT_EQ(r, 0) << c.name << " " << LastError();
        EXPECT_EQ(Data(&tag.object).parameterList.typeId == kVarListClassId, c.loaded) << c.name;
    }
}

TEST_F(ColorTagCreationTest, AFileKeyOfTheClassKeyFormSavesTheTag) {
    const std::string path = TagPath("named.tag");
    for (bool withFile : {true, false}) {
        test::Handle tag(kro_.get());
        const int32_t r =
            withFile
                ? kro311::CreateColorTag(*kro_, kColorTagClassId, &tag.object, kDeviceClassKey,
                                         device_class::kPrinter, kColorTagCommandKey, int32_t{2},
                                         kFileNameKey, path.c_str())
                : kro311::CreateColorTag(*kro_, kColorTagClassId, &tag.object, kDeviceClassKey,
                                         device_class::kPrinter, kColorTagCommandKey, int32_t{2});
        ASSERT_EQ(r, 0) << LastError();
        EXPECT_EQ(fs::exists(path), withFile);
        fs::remove(path);
    }
    // Nothing else was written into the tags folder.
    EXPECT_TRUE(!fs::exists(root_.Path() + "ctags") || fs::is_empty(root_.Path() + "ctags"));
}

TEST_F(ColorTagCreationTest, SetupNameFormKeepsItsFirst127Characters) {
    const std::string name(200, 'n');
    StoreSetupList(name);
    test::Handle tag(kro_.get());
    ASSERT_EQ(
        kro311::CreateColorTag(*kro_, kColorTagClassId, &tag.object, kSetupNameKey, name.c_str()),
        0)
        << LastError();
    const ColorTagData& d = Data(&tag.object);
    EXPECT_EQ(d.parameterList.typeId, kVarListClassId);
    ASSERT_EQ(d.buildParameters.typeId, kTableTypeId);
    ASSERT_EQ(d.tagInfo, &static_cast<TableData*>(d.buildParameters.lockedData)->info);
    EXPECT_EQ(std::string(d.tagInfo->useName), name.substr(0, 127));
    // A name that leaves the setup folder is refused.
    test::Handle outside(kro_.get());
    EXPECT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &outside.object, kSetupNameKey,
                                     "../ctags/x"),
              1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

TEST_F(ColorTagCreationTest, RebuildReleasesTheDerivedSetsButAMonitorKeepsItsPcs2Signal) {
    // A printer stands for the classes whose sets are derived: its rebuild step does not read
    // the placeholder measurements.
    for (uint32_t deviceClass : {device_class::kMonitor, device_class::kPrinter}) {
        test::Handle tag(kro_.get());
        ASSERT_EQ(MakeTag(&tag.object), 0);
        ColorTagData& d = Data(&tag.object);
        d.deviceClass = deviceClass;
        d.signalSpace = cs::kRGB;
        for (TransformSet* set : {&d.pcs2Signal, &d.signal2Pcs, &d.pcs2Pcs}) {
            MakeTable(&set->inputCurves, 4);
            MakeTable(&set->outputCurves, 4);
            set->space = cs::kLab;
        }
        MakeTable(&d.chromaticities, 5);
        MakeTable(&d.measurements[0], 6);
        ASSERT_EQ(RunEntry(context(), [&] { RebuildColorTagSetup(&tag.object); }), 0)
            << LastError();
        const bool monitor = deviceClass == device_class::kMonitor;
        EXPECT_EQ(d.pcs2Signal.space, monitor ? cs::kLab : 0u);
        EXPECT_EQ(d.pcs2Signal.inputCurves.typeId != 0, monitor);
        EXPECT_EQ(d.pcs2Signal.outputCurves.typeId != 0, monitor);
        EXPECT_EQ(d.signal2Pcs.space | d.pcs2Pcs.space, 0u);
        EXPECT_EQ(d.signal2Pcs.inputCurves.typeId | d.pcs2Pcs.outputCurves.typeId, 0u);
        EXPECT_EQ(d.chromaticities.typeId, 0u);
        EXPECT_EQ(d.measurements[0].typeId, kTableTypeId);
    }
}

} // namespace
} // namespace kro
