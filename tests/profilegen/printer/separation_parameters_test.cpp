// The separation parameters: the working copy made from the parameter list, the defaults against
// a table copied here by hand, and the parameter-set selection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "tests/profilegen/printer/separation_defaults_table.h"
#include "tests/profilegen/profilegen_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;

// Checks the separation parameters through the working copy a printer tag gets from its stored
// list. The first test fills a bare array with the defaults and compares it with the expected
// table. The fixture then builds a tag, writes its stored list and codes, creates the working copy
// and runs the selection on it, in that order. The last test stops at the creation, which must
// fail when the list is too short.
TEST(SeparationDefaultsTest, DefaultsMatchTheDocumentedTableAndTouchNothingElse) {
    // Marks entries that the defaults leave alone; -7.5 is exact in a float, so an untouched entry
    // compares equal bit for bit.
    constexpr float kUntouched = -7.5f;
    std::vector<float> parameters(kSeparationParameterRows, kUntouched);
    SetDefaultSeparationParameters(nullptr, parameters.data());
    const std::map<int32_t, float> expected = test::ExpectedDefaults();
    for (int32_t i = 0; i < kSeparationParameterRows; ++i) {
        const auto found = expected.find(i);
        EXPECT_EQ(parameters[size_t(i)], found == expected.end() ? kUntouched : found->second)
            << "entry " << i;
    }
}

class SeparationSelectionTest : public test::ProfileGenTest {
  protected:
    // A printer tag whose parameter list holds `rows` parameters, entry i = i / 8, and whose
    // describing measurement table carries the parameter set and the limit codes.
    void MakePrinterTag(kroobject* tag, uint32_t parameterSet, int32_t rows) {
        // A failed ASSERT here returns from this helper only, so the calling test runs on with a
        // half-made tag.
        ASSERT_EQ(MakeTag(tag), 0);
        ColorTagData& d = Data(tag);
        d.deviceClass = device_class::kPrinter;
        d.signalSpace = cs::kCMYK;
        MakeTable(&d.measurements[0], 4);
        kroobject list{};
        ASSERT_EQ(kro311::Create(*kro_, kVarListClassId, &list, kVarCountKey, 1, kVarKeyKey, 0,
                                 cs::kParameterModel, kVarChannelsKey, 0, 1, kVarLengthKey, 0, rows,
                                 kVarTypeKey, 0, int32_t{kArrayFloat}),
                  0)
            << LastError();
        Adopt(&list, &d.parameterList);
        // Eighths are exact in a float, which lets the tests compare with EXPECT_EQ: entry 7 is
        // 0.875 and entry 299 is 37.375. With 0 rows nothing is written.
        for (int32_t i = 0; i < rows; ++i)
            Stored(tag)[i] = float(i) / 8;
        ASSERT_EQ(SetUpModel(tag), 0) << LastError();
        ASSERT_NE(d.tagInfo, nullptr);
        const uint32_t codes[5] = {parameterSet, 77, 55, 66, 88};
        // Written after the set-up, once tagInfo is known to exist. The values after the parameter
        // set are all different, so a test can tell a kept code from a replaced one.
        std::copy(codes, codes + 5, d.tagInfo->modifierCodes);
    }
    // Points into the tag's own list, not a copy, so writing through it changes what the next
    // working copy is made from.
    float* Stored(kroobject* tag) {
        VarListData* list = VarListDataOf(&Data(tag).parameterList);
        return static_cast<float*>(list->arrays[0].channelPointers[0]);
    }
    // Makes the working copy and runs the selection; answers the working copy.
    float* Run(kroobject* tag) {
        // Stays null if the creation fails inside RunEntry, so callers must check the result
        // before reading entries.
        float* parameters = nullptr;
        EXPECT_EQ(RunEntry(context(),
                           [&] {
                               parameters = CreateParameterTable(&Data(tag));
                               SelectSeparationParameterSet(&Data(tag), parameters);
                           }),
                  0)
            << LastError();
        return parameters;
    }
};

struct SelectionCase {
    const char* name;
    uint32_t parameterSet;
    float blackModifier;
    uint32_t codes[5]; // the ModifierCodes afterwards
    bool defaults;     // the working copy holds the defaults
};

TEST_F(SeparationSelectionTest, TheParameterSetDecidesCodesAndWorkingCopy) {
    // The limit codes are the ink limits in percent: the stored 0.8 and 3.2 give 80 and 320, the
    // defaults give 100 and 400. Code 1 keeps its 77 in each case, and with no parameter set all
    // five codes stay as they were.
    const SelectionCase cases[] = {
        {"none", 0, 1, {0, 77, 55, 66, 88}, false},
        {"ParameterDefault", kParameterDefaultSet, 1, {0, 77, 100, 400, 0}, true},
        {"ParameterCustom, DefaultBlack",
         kParameterCustomSet,
         1,
         {kDefaultBlackModifier, 77, 80, 320, 0},
         false},
        {"ParameterCustom, modifier 3",
         kParameterCustomSet,
         3,
         {kParameterCustomSet, 77, 80, 320, 0},
         false},
        {"Coverage, no black", kCoverageSet, 0, {0, 77, 80, 320, 0}, false},
    };
    for (const SelectionCase& c : cases) {
        // Each case needs a fresh tag, because the run writes to the stored list and to the codes.
        test::Handle tag(kro_.get());
        MakePrinterTag(&tag.object, c.parameterSet, kSeparationParameterRows);
        float* stored = Stored(&tag.object);
        stored[separation_entry::kBlackModifier] = c.blackModifier;
        stored[separation_entry::kMaxBlack] = 0.8f;
        stored[separation_entry::kMaxTotalInk] = 3.2f;
        stored[separation_entry::kForwardModelKind] = 1;
        stored[separation_entry::kSeparationMethod] = 1;
        // Taken after the overrides and before the run, so it holds exactly what the working copy
        // starts from.
        const std::vector<float> before(stored, stored + kSeparationParameterRows);
        const float* working = Run(&tag.object);
        ASSERT_NE(working, nullptr) << c.name;
        const ColorTagData& d = Data(&tag.object);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(d.tagInfo->modifierCodes[k], c.codes[k]) << c.name << " code " << k;
        EXPECT_EQ(stored[separation_entry::kTablesBuilt], 1.0f) << c.name;
        EXPECT_EQ(working[separation_entry::kTablesBuilt], 1.0f) << c.name;
        // The defaults replace the stored limit of 3.2 with 4.0, matching the 400 among the codes.
        const float expectedLimit = c.defaults ? 4.0f : 3.2f;
        EXPECT_EQ(working[separation_entry::kMaxTotalInk], expectedLimit) << c.name;
        // These entries keep their stored values even in the ParameterDefault case: the defaults
        // are laid over the copy and do not clear the rest.
        for (int32_t i : {7, 299, 1199})
            EXPECT_EQ(working[i], before[size_t(i)]) << c.name << " entry " << i;
        // The working copy is the tag's BuildParameters Table.
        const auto* table = static_cast<TableData*>(d.buildParameters.lockedData);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->arraylength, kSeparationParameterRows);
        EXPECT_EQ(table->info.infoCode, 7u);
        const uint32_t* use =
            VarListDataOf(const_cast<kroobject*>(&d.parameterList))->info.useCodes;
        EXPECT_EQ(use[2], kLinearModel) << c.name;
        EXPECT_EQ(use[3], kAnalyticalMethod) << c.name;
    }
}

TEST_F(SeparationSelectionTest, AShortOrMissingParameterModelIsRefused) {
    // Neither length stops the tag from being set up; the refusal comes only when the working copy
    // is made.
    for (int32_t rows : {300, 0}) {
        test::Handle tag(kro_.get());
        MakePrinterTag(&tag.object, 0, rows);
        float* parameters = nullptr;
        EXPECT_EQ(
            RunEntry(context(), [&] { parameters = CreateParameterTable(&Data(&tag.object)); }), 1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        // A type of 0 means no object, so the refusal leaves no partly made table on the tag.
        EXPECT_EQ(Data(&tag.object).buildParameters.typeId, 0u);
    }
}

} // namespace
} // namespace kro
