// The ColorTag's commands and derived answers: the rebuilds with the current settings and by
// class, the conversion of transform sets to Cubes and their thinning through profile
// generation's hooks, the gamma of the device curves, the device-corner chromaticities and the
// measurement target image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kro311/core/runtime/context/library_hooks.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "tests/profiles/colortag/color_tag_fixture.h"
#include "tests/profiles/icc/icc_test_profiles.h"

namespace kro {
namespace {

using test::GammaDisplay;
using test::Sig;
namespace cs = color_space;

// Drives the tag's numbered commands and derived queries through the public attribute calls, with
// recording functions in place of the library hooks. The fixture builds a printer tag with an
// object in each place a rebuild may touch, or imports a small ICC profile, then a command runs
// and the test checks what the hooks received and which objects survived. The hooks report through
// one global log, which must be cleared before each test. Parameter rows and modifier codes hold
// the same two settings in different scales, and several tests depend on whether they agree.
constexpr uint32_t kCoverage = 0xc07005;

// What the hooks were handed.
struct HookLog {
    int rebuilds = 0;
    int conversions = 0;
    // One entry per thinned Cube, in call order: the tolerance and the count passed with it.
    std::vector<std::pair<float, int32_t>> thinned;
    kroobject* targets = nullptr;
    int32_t sheet = -1;
    ImageBufferDescriptor* device = nullptr;
    ImageBufferDescriptor* lab = nullptr;
    // An input rather than a record: a test sets it to make the next rebuild raise an error.
    bool failRebuild = false;
    // Restarted at each conversion, so after a command it describes the last set converted.
    int32_t compositeParts = 0;
};
// Global because the hook signatures have no argument through which a test could pass its own log.
HookLog g_log;

void CountingRebuild(kroobject* tag) {
    // Counted before the error is raised, so a failed rebuild is counted too.
    ++g_log.rebuilds;
    if (g_log.failRebuild) RaiseError(kKroErrorSingularMatrix, tag->context);
}
// Stands in for the Cube conversion: a Table of 7 entries in the target, after counting the
// composite's parts.
void TableConversion(kroobject* source, kroobject* cube) {
    ++g_log.conversions;
    EXPECT_EQ(source->typeId, 0x1100000u);
    // The source's data is read as four handles in a row; a type id of 0 marks an empty place.
    auto* parts = static_cast<kroobject*>(source->data);
    g_log.compositeParts = 0;
    for (int k = 0; k < 4; ++k)
        if (parts[k].typeId != 0) ++g_log.compositeParts;
    // A Table is never what a real Cube conversion would leave, so finding one in the tag proves
    // that the hook's target ended up there.
    CreateObjectKeys(8, source, kTableTypeId, cube, kTableArraylengthKey, 7,
                     kTableStimulusDimensionKey, 3, kTableResponseDimensionKey, 3);
}
void RecordingThinning(kroobject*, float tolerance, int32_t count) {
    g_log.thinned.push_back({tolerance, count});
}
void RecordingTarget(kroobject* targets, int32_t sheet, ImageBufferDescriptor* device,
                     ImageBufferDescriptor* lab) {
    g_log.targets = targets;
    g_log.sheet = sheet;
    g_log.device = device;
    g_log.lab = lab;
}

class ColorTagCommandTest : public ColorTagTest {
  protected:
    // The log outlives a test, so counts and failRebuild from an earlier one would leak into the
    // next without this reset.
    void SetUp() override {
        ColorTagTest::SetUp();
        g_log = HookLog{};
    }
    // Answers 0 or 1 like the public call; the reason for a 1 has to be read from LastError.
    int32_t Command(kroobject* tag, int32_t code) {
        return kro311::SetAttributes(*kro_, tag, kColorTagCommandKey, code);
    }
    // Puts a grid of 2 x 2 x 2 nodes into a tag member. Four node numbers are passed although
    // there are three stimuli, the unused fourth being 1. The infoCode is set last because it
    // belongs to the object the member holds after Adopt.
    void MakeGrid(kroobject* into, uint32_t infoCode) {
        kroobject g{};
        ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &g, kTable4dStimulusDimensionKey, 3,
                                 kTable4dResponseDimensionKey, 3, kTable4dStimuliNumbersKey, 2, 2,
                                 2, 1),
                  0)
            << LastError();
        Adopt(&g, into);
        Info(into).infoCode = infoCode;
    }
    // A curve Table of n entries per channel, three channels, from the nodes given (the same
    // for every channel).
    void MakeCurves(kroobject* into, const std::vector<std::pair<float, float>>& nodes) {
        kroobject t{};
        // One node selects the form that stores gammas: a single entry per channel and no response
        // arrays at all, so responseArrays must not be touched when n is 1.
        const auto n = int32_t(nodes.size());
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &t, kTableArraylengthKey, n,
                                 kTableStimulusDimensionKey, 3, kTableResponseDimensionKey,
                                 n == 1 ? 0 : 3),
                  0)
            << LastError();
        auto* d = static_cast<TableData*>(t.lockedData);
        for (int32_t c = 0; c < 3; ++c)
            for (int32_t i = 0; i < n; ++i) {
                // With one node the channels are told apart by adding the channel number: 2.2
                // becomes 2.2, 3.2 and 4.2. Longer curves are the same in each channel.
                d->stimulusArrays[c][i] = nodes[size_t(i)].first + (n == 1 ? float(c) : 0.0f);
                if (n > 1) d->responseArrays[c][i] = nodes[size_t(i)].second;
            }
        Adopt(&t, into);
    }
    // A printer tag describing itself, with a member in every kind of place a rebuild touches.
    void MakePrinter(kroobject* tag, uint32_t modifier) {
        // The order matters towards the end: the measurement table and its info must be complete
        // before SetUpModel runs, since the tag's info is then expected to be the one inside that
        // table.
        ASSERT_EQ(MakeTag(tag), 0);
        ColorTagData& d = Data(tag);
        d.deviceClass = device_class::kPrinter;
        d.signalSpace = cs::kCMYK;
        MakeTable(&d.measurements[0], 20);
        ColorInfo& info = Info(&d.measurements[0]);
        info.infoCode = 1;
        info.stimulusCodes[0] = device_class::kPrinter;
        info.stimulusCodes[4] = cs::kCMYK;
        info.modifierCodes[0] = modifier;
        // These two codes are hundredths of what rows 223 and 231 of the parameter list hold: 30
        // stands against 0.30 and 280 against 2.80.
        info.modifierCodes[2] = 30;
        info.modifierCodes[3] = 280;
        // A recognisable date: a rebuild that goes through replaces it, while one that is skipped
        // or fails leaves it.
        info.dateCode = 1234;
        MakeParameterList(&d.parameterList);
        MakeGrid(&d.signal2Pcs.grid, 3);
        d.signal2Pcs.space = cs::kLab;
        MakeGrid(&d.pcs2Pcs.grid, 4);
        MakeTable(&d.pcs2Pcs.inputCurves, 5);
        d.pcs2Pcs.space = cs::kLab;
        MakeTable(&d.chromaticities, 12);
        MakeTable(&d.curveBanks[0][0], 6);
        MakeTable(&d.curveBanks[1][0], 7);
        MakeTable(&d.preVariants[0], 8);
        ASSERT_EQ(SetUpModel(tag), 0) << LastError();
        // The tests read dates and codes through tagInfo, so they depend on it pointing into the
        // first measurement table.
        ASSERT_EQ(d.tagInfo, &Info(&d.measurements[0]));
    }
    // Wrapped in RunEntry because the helper calls the library's internals directly, below the
    // public interface that turns raised errors into a return code.
    void SetRow(kroobject* tag, int32_t row, double v) {
        ASSERT_EQ(RunEntry(context(), [&] { SetColorTagParameterCellForTest(tag, row, v); }), 0);
    }
    float Row(kroobject* tag, int32_t row) {
        // Starts at -1, a value no test stores, so a query that wrote nothing is noticed.
        float v = -1;
        // A query list carries the address for the answer where a setting list carries the value;
        // the words before it address the same cell as in the setter below.
        AttributeArguments cell(ListKind::Queries);
        cell.Word(kVarValueKey).Word(cs::kParameterModel).Int(0).Int(row).Pointer(&v);
        EXPECT_EQ(GetList(&Data(tag).parameterList, cell), 0);
        return v;
    }
    static void SetColorTagParameterCellForTest(kroobject* tag, int32_t row, double v) {
        AttributeArguments cell;
        cell.Word(kVarValueKey).Word(cs::kParameterModel).Int(0).Int(row).Double(v);
        // The list needs a name because the call takes its address and reads the arguments through
        // it.
        AttributeList l = cell.List();
        SetObjectAttributes(&ColorTagDataOf(tag)->parameterList, &l);
    }
    int32_t Import(const std::vector<uint8_t>& bytes, kroobject* tag) {
        return kro_->ConvertIccBlockToColorTag(bytes.data(), int32_t(bytes.size()), tag);
    }
};

TEST_F(ColorTagCommandTest, RebuildByClassRunsTheClassStepAndKeepsABuiltProfile) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(Import(GammaDisplay(0x200), &tag.object), 0) << LastError();
    context()->hooks.buildDeviceSetup = CountingRebuild;
    // Command 3 keeps an imported profile, whereas command 2 discards it, as a later test shows.
    ASSERT_EQ(Command(&tag.object, 3), 0) << LastError();
    EXPECT_EQ(g_log.rebuilds, 1);
    // The profile that was read is built: it stays.
    EXPECT_EQ(Data(&tag.object).profile.typeId, kIccProfileClassId);
    // The same tag is used again, now with a failing hook: the error must come out of the command
    // unchanged.
    g_log.failRebuild = true;
    EXPECT_EQ(Command(&tag.object, 3), 1);
    EXPECT_EQ(LastError(), kKroErrorSingularMatrix);
}

TEST_F(ColorTagCommandTest, RebuildWithoutCoverageDropsOnlyThePcsToPcsSet) {
    test::Handle tag(kro_.get());
    // With modifier 0 the coverage code is absent, so the rows and codes are not compared and the
    // rebuild goes ahead.
    MakePrinter(&tag.object, 0);
    context()->hooks.buildDeviceSetup = CountingRebuild;
    ASSERT_EQ(Command(&tag.object, 2), 0) << LastError();
    EXPECT_EQ(g_log.rebuilds, 1);
    ColorTagData& d = Data(&tag.object);
    EXPECT_EQ(d.pcs2Pcs.space, 0u);
    EXPECT_EQ(d.pcs2Pcs.grid.typeId, 0u);
    EXPECT_EQ(d.pcs2Pcs.inputCurves.typeId, 0u);
    // Everything MakePrinter filled outside the PCS2PCS set must survive, including both curve
    // banks and the pre-variant, which the coverage case strips in part.
    for (kroobject* kept :
         {&d.measurements[0], &d.parameterList, &d.signal2Pcs.grid, &d.chromaticities,
          &d.curveBanks[0][0], &d.curveBanks[1][0], &d.preVariants[0]})
        EXPECT_NE(kept->typeId, 0u);
    EXPECT_EQ(d.signal2Pcs.space, cs::kLab);
    ASSERT_NE(d.tagInfo, nullptr);
    // A new date shows that the tag's info was stamped by the rebuild.
    EXPECT_NE(d.tagInfo->dateCode, 1234);
    // The data must still name the caller's own handle as its owner after the rebuild.
    EXPECT_EQ(d.owner, &tag.object);
}

TEST_F(ColorTagCommandTest, CoverageThatAgreesChangesNothing) {
    test::Handle tag(kro_.get());
    MakePrinter(&tag.object, kCoverage);
    SetRow(&tag.object, 223, 0.30);
    // Agreement is not exact equality: 2.8002 against code 280 differs by 0.0002 and still counts
    // as the same setting.
    SetRow(&tag.object, 231, 2.8002);
    context()->hooks.buildDeviceSetup = CountingRebuild;
    ColorTagData* before = &Data(&tag.object);
    ASSERT_EQ(Command(&tag.object, 2), 0) << LastError();
    EXPECT_EQ(g_log.rebuilds, 0);
    // Comparing addresses shows that the data block itself was not replaced, a stronger claim than
    // equal contents.
    EXPECT_EQ(&Data(&tag.object), before);
    EXPECT_EQ(Data(&tag.object).tagInfo->dateCode, 1234);
    EXPECT_EQ(Data(&tag.object).pcs2Pcs.space, cs::kLab);
}

TEST_F(ColorTagCommandTest, CoverageThatDisagreesReconcilesAndStripsTheWorkingObjects) {
    // Runs the same disagreement twice. Row 5 decides which side wins: 1.0 lets the codes
    // overwrite the rows, 0.0 lets the rows overwrite the codes.
    for (const double lead : {1.0, 0.0}) {
        test::Handle tag(kro_.get());
        MakePrinter(&tag.object, kCoverage);
        // The codes say 30 and 280, the rows 25 and 300.4 in the same scale, so both settings
        // disagree.
        SetRow(&tag.object, 223, 0.25);
        SetRow(&tag.object, 231, 3.004);
        SetRow(&tag.object, 5, lead);
        context()->hooks.buildDeviceSetup = CountingRebuild;
        // SetUp runs once per test, not once per pass, so the count is restarted here.
        g_log.rebuilds = 0;
        ASSERT_EQ(Command(&tag.object, 2), 0) << LastError();
        EXPECT_EQ(g_log.rebuilds, 1);
        ColorTagData& d = Data(&tag.object);
        ASSERT_NE(d.tagInfo, nullptr);
        if (lead > 0.5) {
            // The codes win: the rows follow them.
            EXPECT_FLOAT_EQ(Row(&tag.object, 223), 0.30f);
            EXPECT_FLOAT_EQ(Row(&tag.object, 231), 2.80f);
            EXPECT_EQ(d.tagInfo->modifierCodes[2], 30u);
        } else {
            // The rows win: the codes follow them, rounded.
            EXPECT_FLOAT_EQ(Row(&tag.object, 223), 0.25f);
            EXPECT_EQ(d.tagInfo->modifierCodes[2], 25u);
            // 3.004 is 300.4 hundredths, stored as 300; the row itself keeps its fraction.
            EXPECT_EQ(d.tagInfo->modifierCodes[3], 300u);
        }
        EXPECT_EQ(d.tagInfo->useCodes[0], 3u);
        // Unlike the rebuild without coverage, this one also empties the Signal2PCS grid, the
        // chromaticities, the second curve bank and the pre-variant. Only the measurements, the
        // parameter list and the first bank remain.
        for (kroobject* gone : {&d.signal2Pcs.grid, &d.pcs2Pcs.grid, &d.pcs2Pcs.inputCurves,
                                &d.chromaticities, &d.curveBanks[1][0], &d.preVariants[0]})
            EXPECT_EQ(gone->typeId, 0u);
        for (kroobject* kept : {&d.measurements[0], &d.parameterList, &d.curveBanks[0][0]})
            EXPECT_NE(kept->typeId, 0u);
    }
}

TEST_F(ColorTagCommandTest, AFailedRebuildLeavesTheCallersTag) {
    test::Handle tag(kro_.get());
    MakePrinter(&tag.object, 0);
    context()->hooks.buildDeviceSetup = CountingRebuild;
    g_log.failRebuild = true;
    EXPECT_EQ(Command(&tag.object, 2), 1);
    EXPECT_EQ(LastError(), kKroErrorSingularMatrix);
    ColorTagData& d = Data(&tag.object);
    // The hook fails in the middle of the command, yet the PCS2PCS set that a successful rebuild
    // drops is still there and the date is the old one. A failure must not leave a half-rebuilt
    // tag.
    EXPECT_EQ(d.pcs2Pcs.space, cs::kLab);
    EXPECT_NE(d.pcs2Pcs.grid.typeId, 0u);
    EXPECT_EQ(d.tagInfo->dateCode, 1234);
}

TEST_F(ColorTagCommandTest, RebuildMarksAReadProfileStaleAndTheTagSavesWithoutIt) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(Import(GammaDisplay(0x200), &tag.object), 0) << LastError();
    ASSERT_EQ(Data(&tag.object).profile.typeId, kIccProfileClassId);
    ASSERT_EQ(Command(&tag.object, 2), 0) << LastError();
    // Nothing builds a profile anew yet: the stale one is gone rather than kept wrong.
    EXPECT_EQ(Data(&tag.object).profile.typeId, 0u);
    // The transform read from the profile outlives the profile object, so the tag stays usable and
    // can be saved.
    EXPECT_EQ(Data(&tag.object).signal2Pcs.space, cs::kXYZ);
}

TEST_F(ColorTagCommandTest, ConversionToCubesGoesThroughTheHookSetBySet) {
    test::Handle tag(kro_.get());
    MakePrinter(&tag.object, 0);
    // Without a builder in the hook the seam answers, and the tag keeps its sets.
    context()->hooks.convertToCube = nullptr;
    EXPECT_EQ(Command(&tag.object, 4), 1);
    EXPECT_EQ(LastError(), kKroErrorNotSupported);
    // The refused command must leave the original Table4d grid in place, which the second attempt
    // then converts.
    EXPECT_EQ(Data(&tag.object).signal2Pcs.grid.typeId, kTable4dTypeId);
    context()->hooks.convertToCube = TableConversion;
    ASSERT_EQ(Command(&tag.object, 4), 0) << LastError();
    ColorTagData& d = Data(&tag.object);
    // Signal2PCS and PCS2PCS are present; PCS2Signal has no space and is left.
    EXPECT_EQ(g_log.conversions, 2);
    EXPECT_EQ(g_log.compositeParts, 2); // the PCS2PCS grid and input curves
    EXPECT_EQ(d.signal2Pcs.grid.typeId, kTableTypeId);
    // MakePrinter gave this grid infoCode 3, so the 2 cannot be left over from the source.
    EXPECT_EQ(Info(&d.signal2Pcs.grid).infoCode, 2u);
    EXPECT_EQ(d.pcs2Pcs.grid.typeId, kTableTypeId);
    // The input curves went into the conversion as a part of the composite, so the set must not
    // keep them beside the new grid.
    EXPECT_EQ(d.pcs2Pcs.inputCurves.typeId, 0u);
    EXPECT_EQ(d.pcs2Signal.grid.typeId, 0u);
}

TEST_F(ColorTagCommandTest, ThinningReachesEveryCubeWithItsCount) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(Import(test::Lut16Profile().Build(), &tag.object), 0) << LastError();
    ColorTagData& d = Data(&tag.object);
    // Thinning acts on Cubes; these checks make sure that the import produced one in each
    // direction, or the counts below would mean nothing.
    ASSERT_EQ(d.signal2Pcs.grid.typeId, kCubeTypeId);
    ASSERT_EQ(d.pcs2Signal.grid.typeId, kCubeTypeId);
    context()->hooks.rebuildCube = nullptr;
    EXPECT_EQ(kro311::SetAttributes(*kro_, &tag.object, kColorTagCommandKey, 5, 0.5), 1);
    EXPECT_EQ(LastError(), kKroErrorNotSupported);
    context()->hooks.rebuildCube = RecordingThinning;
    // The command takes its tolerance, and the keys after it are still read.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &tag.object, kColorTagCommandKey, 5, 0.25,
                                    kSeparationMaxKKey, 0.5),
              0)
        << LastError();
    // One call per Cube, Signal2PCS first. Its count is 3, while the PCS2Signal count follows that
    // set's output channels.
    ASSERT_EQ(g_log.thinned.size(), 2u);
    EXPECT_EQ(g_log.thinned[0], (std::pair<float, int32_t>{0.25f, 3}));
    EXPECT_EQ(g_log.thinned[1], (std::pair<float, int32_t>{0.25f, d.pcs2Signal.outChannels}));
    // Codes without a command are consumed and ignored.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &tag.object, kColorTagCommandKey, 9, kColorTagCommandKey,
                                    5, 0.125),
              0);
    // Code 9 takes no value, so the next key is read correctly and command 5 adds two calls to the
    // first two. Had 9 consumed an argument, the rest of the list would have been misread.
    EXPECT_EQ(g_log.thinned.size(), 4u);
}

TEST_F(ColorTagCommandTest, TargetImageIsDrawnFromTheParameterList) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    ImageBufferDescriptor device{}, lab{};
    // Without a parameter list the query is refused before any drawing.
    EXPECT_EQ(kro311::GetAttributes(*kro_, &tag.object, kTagTargetImageKey, 2, &device, &lab), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // The drawing is profile generation's; a list without patch locations is refused there.
    MakeParameterList(&Data(&tag.object).parameterList);
    EXPECT_EQ(kro311::GetAttributes(*kro_, &tag.object, kTagTargetImageKey, 2, &device, &lab), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    context()->hooks.renderTargetImage = RecordingTarget;
    // The measurement count is asked for after the image in the same list. It is answered only if
    // the image key consumed exactly its three arguments.
    int32_t measured = -1;
    ASSERT_EQ(kro311::GetAttributes(*kro_, &tag.object, kTagTargetImageKey, 2, &device, &lab,
                                    kTagMeasurementsKey, &measured),
              0)
        << LastError();
    // The hook must receive the tag's own list and the caller's own buffers, hence the comparison
    // of addresses.
    EXPECT_EQ(g_log.targets, &Data(&tag.object).parameterList);
    EXPECT_EQ(g_log.sheet, 2);
    EXPECT_EQ(g_log.device, &device);
    EXPECT_EQ(g_log.lab, &lab);
    EXPECT_EQ(measured, 0);
}

// A case gives curve nodes as pairs of stimulus and response on a 0 to 100 scale, and the gamma
// expected for each channel.
struct GammaCase {
    const char* name;
    std::vector<std::pair<float, float>> nodes; // one node: the three gammas start there
    float expected[3];
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const GammaCase& c, std::ostream* os) {
    *os << c.name;
}

class ColorTagGammaTest : public ColorTagCommandTest,
                          public ::testing::WithParamInterface<GammaCase> {};

// Gamma is the exponent that takes one half to the curve's value at 50: a response of 25 gives
// log(0.25) / log(0.5) = 2, and 50 gives 1. A curve with a single entry answers that entry
// directly.
TEST_P(ColorTagGammaTest, CurvesGiveTheirGammaAtHalf) {
    const GammaCase& c = GetParam();
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    MakeCurves(&Data(&tag.object).signal2Pcs.inputCurves, c.nodes);
    // The fourth element is a guard: the query may write three floats and no more.
    float gamma[4] = {-1, -1, -1, -99};
    ASSERT_EQ(kro311::GetAttributes(*kro_, &tag.object, kTagGammaKey, gamma), 0) << LastError();
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(gamma[k], c.expected[k], 1e-5) << k;
    EXPECT_EQ(gamma[3], -99);
}

INSTANTIATE_TEST_SUITE_P(
    Curves, ColorTagGammaTest,
    ::testing::Values(GammaCase{"StoredGammas", {{2.2f, 0}}, {2.2f, 3.2f, 4.2f}},
                      GammaCase{"ThroughHalfIsOne", {{0, 0}, {50, 50}, {100, 100}}, {1, 1, 1}},
                      GammaCase{"QuarterAtHalfIsTwo", {{0, 0}, {50, 25}, {100, 100}}, {2, 2, 2}},
                      // A curve that is 0 or 100 at 50 has no gamma: 1.
                      GammaCase{"ZeroAtHalf", {{0, 0}, {50, 0}, {100, 100}}, {1, 1, 1}},
                      GammaCase{"FullAtHalf", {{0, 0}, {50, 100}, {100, 100}}, {1, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ColorTagCommandTest, GammaOfAnImportedDisplayAndOfACubesInputCurves) {
    test::Handle display(kro_.get());
    // The stored gamma is a fixed-point number with 8 fraction bits: 0x233 is 563, and 563 / 256 =
    // 2.19921875. A float holds it exactly, so the comparison below needs no tolerance.
    ASSERT_EQ(Import(GammaDisplay(0x233), &display.object), 0) << LastError();
    float gamma[3] = {};
    ASSERT_EQ(kro311::GetAttributes(*kro_, &display.object, kTagGammaKey, gamma), 0) << LastError();
    for (float g : gamma)
        EXPECT_EQ(g, float(0x233) / 256.0f);
    // An RGB lut whose input curves are 25 at 50: gamma 2 from the Cube's curve stage.
    test::BigEndian lut;
    // Three input channels, three output channels, two grid points per axis and a padding byte.
    lut.Type(Sig("mft2")).U8(3).U8(3).U8(2).U8(0);
    // Entries 0, 4 and 8 are the diagonal, which makes the matrix the identity.
    for (int k = 0; k < 9; ++k)
        lut.S15(k % 4 == 0 ? 1.0 : 0.0);
    // Three entries in each input curve, two in each output curve. The sizes must match the loops
    // that write the tables.
    lut.U16(3).U16(2);
    // The middle entry is the value at one half: 16384 / 65535 is about 0.25.
    for (int c = 0; c < 3; ++c)
        lut.U16(0).U16(16384).U16(65535);
    // The first channel varies slowest, so it takes the highest bit: node 4, binary 100, has only
    // output 0 at the high value.
    for (int node = 0; node < 8; ++node)
        for (int c = 0; c < 3; ++c)
            lut.U16(((node >> (2 - c)) & 1) != 0 ? 65280 : 0);
    // Output curves from 0 to full scale are straight lines, leaving the input curves as the only
    // source of a gamma.
    for (int c = 0; c < 3; ++c)
        lut.U16(0).U16(65535);
    test::IccFileBuilder b(Sig("scnr"), Sig("RGB "), Sig("Lab "));
    b.Tag(Sig("A2B0"), lut.bytes);
    test::Handle scanner(kro_.get());
    ASSERT_EQ(Import(b.Build(), &scanner.object), 0) << LastError();
    // Ensures that the query has to look inside a Cube rather than at a separate curve table.
    ASSERT_EQ(Data(&scanner.object).signal2Pcs.grid.typeId, kCubeTypeId);
    ASSERT_EQ(kro311::GetAttributes(*kro_, &scanner.object, kTagGammaKey, gamma), 0) << LastError();
    // The expectation uses the encoded value, which gives about 1.99998 rather than exactly 2.
    for (float g : gamma)
        EXPECT_NEAR(g, std::log(16384.0 / 65535.0) / std::log(0.5), 1e-4);
}

TEST_F(ColorTagCommandTest, DeviceCornersGiveTheChromaticitiesOfTheNormalisedMatrix) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(Import(GammaDisplay(0x200), &tag.object), 0) << LastError();
    // A monitor without its description table answers the corners.
    ReleaseObject(&Data(&tag.object).buildParameters, context());
    int32_t count = 0;
    ASSERT_EQ(kro311::GetAttributes(*kro_, &tag.object, kTagChromaticityCountKey, &count), 0);
    ASSERT_EQ(count, 6);
    // Six pairs need twelve floats; the last two stay at the marker to reveal writing past the
    // end.
    float pairs[14];
    std::fill(std::begin(pairs), std::end(pairs), -99.0f);
    ASSERT_EQ(kro311::GetAttributes(*kro_, &tag.object, kTagChromaticitiesKey, pairs), 0)
        << LastError();
    // The matrix the import builds: colorant columns, rows scaled to the D50 white.
    const double colorants[3][3] = {
        {0.4361, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7141}};
    const double white[3] = {0.96402, 1.0, 0.82436};
    double m[3][3];
    for (int r = 0; r < 3; ++r) {
        // Scaling each row makes the three colorants add up to the white exactly. For X the sum is
        // 0.9643, so the first element becomes 0.4361 / 0.9643 * 0.96402, about 0.4360.
        const double sum = colorants[0][r] + colorants[1][r] + colorants[2][r];
        for (int k = 0; k < 3; ++k)
            m[r][k] = colorants[k][r] / sum * white[r];
    }
    // Corners 3, 1, 5, 4, 6, 2 in pair order.
    const int corners[6] = {3, 1, 5, 4, 6, 2};
    for (int p = 0; p < 6; ++p) {
        double xyz[3] = {};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                if ((corners[p] & (1 << k)) != 0) xyz[r] += m[r][k];
        // A chromaticity is X and Y divided by the sum of all three, which removes the brightness
        // of the corner.
        const double s = xyz[0] + xyz[1] + xyz[2];
        EXPECT_NEAR(pairs[2 * p], xyz[0] / s, 1e-4) << "corner " << corners[p];
        EXPECT_NEAR(pairs[2 * p + 1], xyz[1] / s, 1e-4) << "corner " << corners[p];
    }
    EXPECT_EQ(pairs[12], -99.0f);
}

} // namespace
} // namespace kro
