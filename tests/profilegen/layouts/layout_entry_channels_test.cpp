// Layout entries whose channel count is not their kind's (an XYZ entry of 12 channels, a mark
// of 2, CMYK of 5): the uses size their work by the kind's count, so such an entry is refused
// (13, with its cause) when a layout is loaded from the setup folder and wherever a list is
// used, the printer build included. The layout fuzz target's input that read past the three
// XYZ scales (crashes/target_layout/) is one of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/profilegen/layouts/patch_checks.h"
#include "kro311/profilegen/layouts/target_layouts.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "tests/profilegen/layouts/target_layout_fixture.h"
#include "tests/test_paths.h"

namespace kro {
namespace {

namespace cs = color_space;
namespace fs = std::filesystem;

constexpr LayoutChannelOrder kCmykOrder = {0, 1, 2, 3, 4, 5};

struct OddEntry {
    const char* what;
    uint32_t colorSpace; // Lab or XYZ
    size_t entry;        // 0 Location, 1 CMYK, 2 the colours, 3 PatchMark
    int32_t channels;
};

void PrintTo(const OddEntry& c, std::ostream* out) {
    *out << c.what;
}

class LayoutEntryChannelsTest : public test::TargetLayoutTest,
                                public ::testing::WithParamInterface<OddEntry> {
  protected:
    // Two CMYK patches: Location, CMYK, the colours and PatchMark, one entry of another count.
    void MakeOddList(kroobject* list, const OddEntry& odd) {
        VarListData header{};
        header.info.stimulusCodes[kColorInfoSpaceCode] = cs::kCMYK;
        header.count = 4;
        const uint32_t codes[4] = {kLocationCode, cs::kCMYK, odd.colorSpace, kPatchMarkCode};
        const int32_t channels[4] = {3, 4, 3, 1};
        const uint32_t types[4] = {kArrayUInt8, kArrayFloat, kArrayFloat, kArrayUInt32};
        for (size_t i = 0; i < 4; ++i) {
            header.keys[i] = codes[i];
            header.arrays[i].channels = i == odd.entry ? odd.channels : channels[i];
            header.arrays[i].samples = 2;
            header.arrays[i].sampleType = types[i];
            header.arrays[i].bits = types[i] == kArrayUInt8 ? 8 : 32;
        }
        ASSERT_EQ(Run([&] { MakeTargetList(library_, list, header); }), 0) << LastError();
        VarListData* d = VarListDataOf(list);
        for (int32_t i = 0; i < 4; ++i)
            for (int32_t c = 0; c < d->arrays[i].channels; ++c)
                d->arrays[i].maxima[c] = 100;
        for (int32_t s = 0; s < 2; ++s) {
            SetListWord(d->arrays[0], 1, s, uint32_t(s));
            for (int32_t c = 0; c < d->arrays[2].channels; ++c)
                SetListSample(d->arrays[2], c, s, 0.5f);
        }
    }
    void ExpectRefused(int32_t result) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        EXPECT_EQ(LastCause(), Refusal::kTargetEntryChannelCount);
    }
};

TEST_P(LayoutEntryChannelsTest, RefusedAtUseAndAtLoad) {
    const OddEntry& odd = GetParam();
    test::Handle list(kro_.get()), rebuilt(kro_.get()), loaded(kro_.get()), table(kro_.get());
    MakeOddList(&list.object, odd);
    MakeMeasurements(&table.object, 4, {{{0, 0, 0, 0}, {0.9f, 0.93f, 0.78f}}});
    ExpectRefused(Run([&] { BuildTableFromLayout(&list.object, &rebuilt.object, -1); }));
    if (odd.colorSpace == cs::kXYZ)
        ExpectRefused(Run([&] { ConvertLayoutXyzToLab(&list.object); }));
    else
        ExpectRefused(Run([&] {
            FillLayoutFromMeasurements(&list.object, cs::kCMYK, &table.object, -1, kCmykOrder);
        }));
    fs::create_directories(SetupPath(""));
    ASSERT_EQ(Run([&] {
                  SaveObjectKeys(7, &list.object, kObjectNameKey, "odd.lay", kObjectKindKey,
                                 int32_t{kKroKindSetup}, kFileFormKey, int32_t{kFormBinary});
              }),
              0)
        << LastError();
    ExpectRefused(Run([&] { LoadSetupList(library_, &loaded.object, "odd.lay"); }));
    EXPECT_EQ(loaded.object.typeId, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LayoutEntryChannelsTest,
    ::testing::Values(OddEntry{"xyz_of_12", cs::kXYZ, 2, 12}, OddEntry{"xyz_of_4", cs::kXYZ, 2, 4},
                      OddEntry{"lab_of_16", cs::kLab, 2, 16},
                      OddEntry{"location_of_2", cs::kLab, 0, 2},
                      OddEntry{"location_of_5", cs::kLab, 0, 5},
                      OddEntry{"cmyk_of_5", cs::kLab, 1, 5}, OddEntry{"cmyk_of_3", cs::kLab, 1, 3},
                      OddEntry{"mark_of_2", cs::kLab, 3, 2}),
    [](const ::testing::TestParamInfo<OddEntry>& info) { return std::string(info.param.what); });

// What the layout fuzz target found: a layout whose XYZ entry has Dimension 12 (the case
// "xyz_of_12" above, as the library saves it), which read nine scales past the three the XYZ
// conversion passed. The file loads as the VarList it is; as a layout it is refused, by the
// list's uses and by the printer build that names it.
TEST_F(LayoutEntryChannelsTest, TheFuzzTargetsLayoutIsRefusedWhereItReadPastTheScales) {
    const fs::path crash = fs::path(KRO_TEST_SOURCE_DIR) /
                           "tests/fuzz/crashes/target_layout/xyz_entry_of_12_channels.lay";
    fs::create_directories(SetupPath(""));
    fs::copy_file(crash, SetupPath("crash.lay"));
    test::Handle layout(kro_.get());
    ASSERT_EQ(kro311::LoadObject(*kro_, &layout.object, kObjectNameKey, "crash.lay", kObjectKindKey,
                                 int32_t{kKroKindSetup}, kFileFormKey, int32_t{kFormBinary}),
              0)
        << LastError();
    ExpectRefused(Run([&] { ConvertLayoutXyzToLab(&layout.object); }));
    test::Handle loaded(kro_.get());
    ExpectRefused(Run([&] { LoadSetupList(library_, &loaded.object, "crash.lay"); }));
    test::Handle tag(kro_.get());
    ExpectRefused(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag.object, kDeviceClassKey,
                                         device_class::kPrinter, printer_creation::kLayoutFile,
                                         "crash.lay", printer_creation::kMeasurementFile,
                                         "chart.it8"));
    EXPECT_EQ(tag.object.typeId, 0u);
}

} // namespace
} // namespace kro
