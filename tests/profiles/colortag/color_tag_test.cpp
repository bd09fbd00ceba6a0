// ColorTag: the record's lifecycle (create, copy, destroy, lock), the model set-up, and the
// set and get methods through the interface.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/context/library_hooks.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/color_tag_setup.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/profiles/colortag/color_tag_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;

// Each test fills a ColorTag's record by hand through Data(), then runs it through the interface
// or SetUpModel and checks the record, the answers and LastError(). Writing the fields directly
// lets a test choose the exact state that set-up, copying, locking or a get will meet. SetUpModel
// derives channel counts, ranges, ink count and tagInfo, so tests that read those call it after
// placing spaces and members. This counter is a global that outlives a test, so its user resets it
// first.
int g_setupCalls = 0;
// Takes the place of the real set-up through the context's hook. It builds nothing but consumes
// the whole remaining list, so the creating call finds no unread arguments and can still return 0.
void CountingSetup(kroobject*, AttributeList* list) {
    ++g_setupCalls;
    list->Skip(list->left);
}

TEST_F(ColorTagTest, EmptyCreateGivesTheDefaultsAndNoSetupCall) {
    g_setupCalls = 0;
    context()->hooks.setupColorTagByClass = CountingSetup;
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0) << LastError();
    EXPECT_EQ(g_setupCalls, 0);
    const ColorTagData& d = Data(&tag.object);
    // The record points back to the handle it belongs to, which is why a copy needs its own value
    // here.
    EXPECT_EQ(d.owner, &tag.object);
    EXPECT_EQ(d.renderStyle, kPhotoGraphicStyle);
    EXPECT_EQ(d.tagInfo, nullptr);
    EXPECT_EQ(d.deviceClass, 0u);
    EXPECT_EQ(d.inkCount, 0);
    // The OR is zero only if all three spaces are zero, so one line checks three fields.
    EXPECT_EQ(d.pcs2Signal.space | d.signal2Pcs.space | d.pcs2Pcs.space, 0u);
    EXPECT_EQ(d.measurements[0].typeId, 0u);
    EXPECT_EQ(d.gamut.typeId, 0u);
    // A literal rather than a sizeof, so a change to the record's layout that alters the stored
    // size fails here.
    EXPECT_EQ(StoredDataClassSize(&tag.object), 8508);
    // A list with creation keys goes to the set-up once.
    test::Handle keyed(kro_.get());
    // One word after the handle is enough to make the list non-empty and bring in the hook, which
    // swallows it.
    ASSERT_EQ(
        kro311::CreateColorTag(*kro_, kColorTagClassId, &keyed.object, device_class::kPrinter), 0);
    // The counter was not reset after the empty create, so 1 shows both that this list made one
    // call and that the empty one made none.
    EXPECT_EQ(g_setupCalls, 1);
}

TEST_F(ColorTagTest, SetTagCodesAnswersZeroAndChangesNothing) {
    // Both values of the second argument must give the same answer and leave no error recorded.
    for (int32_t mode : {0, 1})
        EXPECT_EQ(kro_->SetTagCodes(0xc00021, mode, 5, 0xc00041, 0xc00061, 0xc00081, 9), 0)
            << LastError();
    EXPECT_EQ(LastError(), 0);
}

TEST_F(ColorTagTest, CreationKeysMeetTheMissingBuildersAndLeaveTheHandleEmpty) {
    test::Handle tag(kro_.get());
    // A printer without measurements fails in its builder.
    EXPECT_EQ(
        kro311::CreateColorTag(*kro_, kColorTagClassId, &tag.object, device_class::kPrinter, 0), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // A zero type id tells the caller that nothing was built, so a failed create must not leave a
    // half-made tag in the handle.
    EXPECT_EQ(tag.object.typeId, 0u);
    // Without a handle the tag goes into a temporary one and is released.
    EXPECT_EQ(kro311::CreateColorTag(*kro_), 0);
}

TEST_F(ColorTagTest, CopyHasOwnMembersAndNoGamutNorReservedMember) {
    // A bare handle rather than test::Handle, because this test destroys the source itself halfway
    // through.
    kroobject source{};
    ASSERT_EQ(MakeTag(&source), 0);
    ColorTagData& s = Data(&source);
    s.deviceClass = device_class::kScanner;
    s.signalSpace = cs::kRGB;
    s.signal2Pcs.space = cs::kLab;
    s.whitePoint[1] = 0.5f;
    MakeTable(&s.measurements[0], 12);
    MakeTable(&s.gamut, 3);
    MakeTable(&s.reserved, 3);
    MakeTable(&s.preVariants[2], 3);
    // Slot 15 is the last of a bank's 16, so a member loop that stops one short loses this curve.
    MakeTable(&s.curveBanks[kGreyCurveBank][15], 3);
    kroobject copy{};
    ASSERT_EQ(kro_->CopyObject(&source, &copy), 0) << LastError();
    // The source goes before the copy is examined, so a member still shared between the two would
    // show up in the checks below.
    ASSERT_EQ(kro_->DestroyObject(&source), 0);
    const ColorTagData& c = Data(&copy);
    EXPECT_EQ(c.owner, &copy);
    EXPECT_EQ(c.gamut.typeId, 0u);
    EXPECT_EQ(c.reserved.typeId, 0u);
    EXPECT_EQ(c.preVariants[2].typeId, kTableTypeId);
    EXPECT_EQ(c.curveBanks[kGreyCurveBank][15].typeId, kTableTypeId);
    EXPECT_EQ(c.whitePoint[1], 0.5f);
    // Nothing here ran SetUpModel on the source, so the count has to come out of the copying: the
    // RGB signal space gives three input channels.
    EXPECT_EQ(c.signal2Pcs.inChannels, 3);
    // The describing member is the copy's own.
    ASSERT_NE(c.tagInfo, nullptr);
    // tagInfo is no allocation of its own but an address inside the locked data of measurement
    // slot 0. A pointer carried over from the source would refer to the source's table.
    EXPECT_EQ(static_cast<void*>(c.tagInfo), c.measurements[0].lockedData);
    int32_t n = 0;
    // A Table key asked of a tag is answered by its measurement table, hence the 12 entries given
    // to the source.
    ASSERT_EQ(kro311::GetAttributes(*kro_, &copy, kTableArraylengthKey, &n), 0) << LastError();
    EXPECT_EQ(n, 12);
    EXPECT_EQ(kro_->DestroyObject(&copy), 0);
}

TEST_F(ColorTagTest, DestroyTwiceAndHalfFilledRecordsAreHarmless) {
    kroobject tag{};
    ASSERT_EQ(MakeTag(&tag), 0);
    MakeTable(&Data(&tag).buildParameters, 3);
    MakeTable(&Data(&tag).postVariants[3], 3);
    // Calls the handle's own destroy function instead of DestroyObject, which leaves the record
    // readable so the emptied members can be checked.
    tag.destroy(&tag); // the members go; the record stays
    EXPECT_EQ(Data(&tag).buildParameters.typeId, 0u);
    EXPECT_EQ(kro_->DestroyObject(&tag), 0);
    EXPECT_EQ(kro_->DestroyObject(&tag), 0);
    // A handle whose data block was never allocated.
    kroobject bare{};
    bare.typeId = kColorTagClassId;
    bare.context = context();
    // InitObject prepares the handle without giving it a record, so destroy has to cope with
    // missing data. RunEntry turns a failure inside the internal call into a return code.
    ASSERT_EQ(RunEntry(context(), [&] { InitObject(library_, &bare, kColorTagClassId); }), 0);
    bare.destroy(&bare);
    EXPECT_EQ(kro_->DestroyObject(&bare), 0);
}

TEST_F(ColorTagTest, PrepareAndUnprepareLockOnlyTheListedMembers) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    ColorTagData& d = Data(&tag.object);
    // One member from each group that follows the tag's lock: measurements, lists, models, curve
    // banks and the parts of the transform sets.
    std::vector<kroobject*> locked = {
        &d.measurements[3],  &d.parameterList, &d.forwardModel,           &d.chromaticities,
        &d.curveBanks[0][0], &d.pcs2Pcs.grid,  &d.signal2Pcs.outputCurves};
    // These members stay out of the tag's lock and unlock passes, so their count keeps the 1 that
    // MakeTable left.
    std::vector<kroobject*> left = {&d.reserved, &d.gamut, &d.preVariants[0], &d.postVariants[1]};
    for (kroobject* h : locked)
        MakeTable(h, 3);
    for (kroobject* h : left)
        MakeTable(h, 3);
    // A new tag is already locked once, so a single UnprepareObject takes it to 0, the step at
    // which the members are unlocked too.
    ASSERT_EQ(tag.object.lockCount, 1);
    ASSERT_EQ(kro_->UnprepareObject(&tag.object), 0);
    for (kroobject* h : locked)
        EXPECT_EQ(h->lockCount, 0);
    for (kroobject* h : left)
        EXPECT_EQ(h->lockCount, 1);
    // From 0 to 1 the members are locked again, each exactly once.
    ASSERT_EQ(kro_->PrepareObject(&tag.object), 0);
    for (kroobject* h : locked)
        EXPECT_EQ(h->lockCount, 1);
    ASSERT_EQ(kro_->PrepareObject(&tag.object), 0); // 1 -> 2 prepares nothing
    for (kroobject* h : locked)
        EXPECT_EQ(h->lockCount, 1);
    for (kroobject* h : left)
        EXPECT_EQ(h->lockCount, 1);
}

// One row of input spaces with the result expected of SetUpModel. A space of 0 leaves that set
// without one; pcs is the PCS space after set-up, and p2pCount serves as both the input and the
// output count of pcs2Pcs.
struct ModelCase {
    const char* name;
    uint32_t signal, s2p, p2s, p2p, model, method;
    uint32_t pcs;
    int32_t s2pIn, s2pOut, p2sIn, p2sOut, p2pCount;
};

class ColorTagModelTest : public ColorTagTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ColorTagModelTest, ChannelCountsAndPcsFollowSpacesAndModel) {
    const ModelCase& c = GetParam();
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    ColorTagData& d = Data(&tag.object);
    d.signalSpace = c.signal;
    d.signal2Pcs.space = c.s2p;
    d.pcs2Signal.space = c.p2s;
    d.pcs2Pcs.space = c.p2p;
    // Every case starts from XYZ, so the ones that expect Lab prove that set-up wrote it.
    d.pcsSpace = cs::kXYZ;
    // The model and its method are read from the parameter list, so it must be in place before
    // SetUpModel runs.
    MakeParameterList(&d.parameterList, c.model, c.method);
    ASSERT_EQ(SetUpModel(&tag.object), 0) << LastError();
    EXPECT_EQ(d.pcsSpace, c.pcs);
    EXPECT_EQ(d.signal2Pcs.inChannels, c.s2pIn);
    EXPECT_EQ(d.signal2Pcs.outChannels, c.s2pOut);
    EXPECT_EQ(d.pcs2Signal.inChannels, c.p2sIn);
    EXPECT_EQ(d.pcs2Signal.outChannels, c.p2sOut);
    EXPECT_EQ(d.pcs2Pcs.inChannels, c.p2pCount);
    EXPECT_EQ(d.pcs2Pcs.outChannels, c.p2pCount);
}

// In the ordinary cases signal2Pcs takes its inputs from the signal space and its outputs from its
// own space: CMYK to Lab is 4 in, 3 out, and pcs2Signal is the reverse. With a Linear or
// Neugebauer model and a specified method, both sides follow the set's own space instead, so
// Spectral10 gives 32 and 32 even under an RGB signal. There pcs2Pcs stays at 0 although the
// Linear case gives it Lab, and the PCS becomes Lab.
INSTANTIATE_TEST_SUITE_P(
    Spaces, ColorTagModelTest,
    ::testing::Values(ModelCase{"Ordinary", cs::kCMYK, cs::kLab, cs::kLab, cs::kXYZ, 0, 0, cs::kXYZ,
                                4, 3, 3, 4, 3},
                      ModelCase{"NeugebauerUnspecifiedIsOrdinary", cs::kCMYK, cs::kLab, cs::kXYZ, 0,
                                kNeugebauerModel, kUnspecifiedMethod, cs::kXYZ, 4, 3, 3, 4, 0},
                      ModelCase{"LinearWithMethodSetsLab", cs::kCMYK, cs::kGray, cs::kHexaChrome,
                                cs::kLab, kLinearModel, 0xc02009, cs::kLab, 1, 1, 4, 4, 0},
                      ModelCase{"NeugebauerWithMethod", cs::kRGB, cs::kSpectral10, cs::kCMYK, 0,
                                kNeugebauerModel, 0xc03009, cs::kLab, 32, 32, 4, 4, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ColorTagTest, RangesAndGridMaximaFromUnevenIndexArrays) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    ColorTagData& d = Data(&tag.object);
    d.signalSpace = cs::kCMYK;
    d.pcs2Signal.space = cs::kLab;
    d.pcs2Pcs.space = cs::kXYZ;
    kroobject grid{};
    ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &grid, kTable4dStimulusDimensionKey, 3,
                             kTable4dResponseDimensionKey, 3, kTable4dStimuliNumbersKey, 2, 5, 3,
                             1),
              0)
        << LastError();
    // The axes have 2, 5 and 3 grid points, so their last entries sit at 1, 4 and 2. Those are the
    // values that become the grid maxima.
    Table4dData* t = Table4dDataOf(&grid);
    t->indexArrays[0][1] = 100;
    t->indexArrays[1][4] = 64;
    t->indexArrays[2][2] = 7;
    // Adopt hands the grid over to the tag, so the local handle is not released here.
    Adopt(&grid, &d.signal2Pcs.grid);
    d.pcs2Pcs.gridMaxima[0] = -1; // no grid: untouched
    ASSERT_EQ(SetUpModel(&tag.object), 0);
    // The first three maxima are the last index entries. The fourth axis does not exist in this
    // three-dimensional grid and is expected as 255.
    EXPECT_EQ(std::vector<float>(d.signal2Pcs.gridMaxima, d.signal2Pcs.gridMaxima + 4),
              (std::vector<float>{100, 64, 7, 255}));
    EXPECT_EQ(d.pcs2Pcs.gridMaxima[0], -1);
    // The input range of signal2Pcs comes from the signal space, here 100 for each CMYK ink.
    EXPECT_EQ(std::vector<float>(d.signal2Pcs.inMaxima, d.signal2Pcs.inMaxima + 4),
              (std::vector<float>{100, 100, 100, 100}));
    // pcs2Signal takes its input range from its own space: in Lab, L starts at 0 while a and b
    // start at -128.
    EXPECT_EQ(std::vector<float>(d.pcs2Signal.inMinima, d.pcs2Signal.inMinima + 4),
              (std::vector<float>{0, -128, -128, 0}));
    EXPECT_EQ(std::vector<float>(d.pcs2Pcs.inMaxima, d.pcs2Pcs.inMaxima + 4),
              (std::vector<float>{2, 2, 2, 2}));
}

TEST_F(ColorTagTest, ColorBookInputIsCopiedOnceAndInkCountFollowsTheInkList) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    ColorTagData& d = Data(&tag.object);
    d.deviceClass = device_class::kColorBook;
    // Four colours here against six in the ink list, so the expected ink count shows which of the
    // two it is taken from.
    MakeNamedColors(&d.measurements[0], 4);
    MakeNamedColors(&d.inkList, 6);
    ASSERT_EQ(SetUpModel(&tag.object), 0) << LastError();
    ASSERT_EQ(d.signal2Pcs.inputCurves.typeId, kNamedColorsClassId);
    // The input curves are a separate copy of the measurements, with an info code of its own,
    // while tagInfo goes on describing the original.
    EXPECT_NE(d.signal2Pcs.inputCurves.data, d.measurements[0].data);
    EXPECT_EQ(NamedColorsDataOf(&d.signal2Pcs.inputCurves)->info.infoCode, 2u);
    EXPECT_EQ(d.tagInfo, &NamedColorsDataOf(&d.measurements[0])->info);
    EXPECT_EQ(d.inkCount, 6);
    // Set-up can run more than once on a tag. The second run must find the copy in place and keep
    // it rather than make another.
    void* first = d.signal2Pcs.inputCurves.data;
    ASSERT_EQ(SetUpModel(&tag.object), 0);
    EXPECT_EQ(d.signal2Pcs.inputCurves.data, first);
    // A bank holds 16 curves.
    ReleaseObject(&d.inkList, context());
    MakeNamedColors(&d.inkList, 17);
    EXPECT_NE(SetUpModel(&tag.object), 0);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // The refused list of 17 leaves the earlier count standing, so the limit is checked before the
    // count is stored.
    EXPECT_EQ(d.inkCount, 6);
}

TEST(ColorTagSpaces, ChannelCountOfSpace) {
    // Some counts do not follow from the name: HexaChrome counts 4, Spectral10 counts 32 and
    // Location counts 0. The model cases above rely on the same figures for HexaChrome and
    // Spectral10.
    const std::pair<uint32_t, int32_t> cases[] = {
        {cs::kBW, 1},         {cs::kDeltaE, 1},      {0xc14003, 1},      {cs::kRGB, 3},
        {0xc08003, 3},        {cs::kLabPercent, 3},  {cs::kSRGB, 3},     {cs::kCMYK, 4},
        {cs::kHexaChrome, 4}, {cs::kSpectral10, 32}, {cs::kLocation, 0}, {0xc000c3, 6},
    };
    for (const auto& [code, count] : cases)
        EXPECT_EQ(ChannelCountOfSpace(code), count) << std::hex << code;
}

TEST_F(ColorTagTest, SetSkipsUnknownKeysByTypeAndPropagatesToThePrinterGrid) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    // No describing member: a ColorInfo key is refused.
    EXPECT_EQ(kro311::SetAttributes(*kro_, &tag.object, kInfoCodeKey, 7), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    ColorTagData& d = Data(&tag.object);
    d.deviceClass = device_class::kPrinter;
    // The table gives set-up something to point tagInfo at, after which ColorInfo keys are
    // accepted.
    MakeTable(&d.measurements[0], 5);
    ASSERT_EQ(SetUpModel(&tag.object), 0);
    // Without a PCS2Signal grid the propagation is skipped.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &tag.object, kStimulusNameKey, "first"), 0)
        << LastError();
    kroobject grid{};
    ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &grid, kTable4dStimulusDimensionKey, 1,
                             kTable4dResponseDimensionKey, 1),
              0);
    Adopt(&grid, &d.pcs2Signal.grid);
    // The tag does not know this key, so the key's code alone must say that a double follows. It
    // stands between known keys because a wrong step would garble the name and the date after it.
    const uint32_t unknownDouble = 0xb7f101;
    ASSERT_EQ(kro311::SetAttributes(*kro_, &tag.object, kInfoCodeKey, 7, unknownDouble, 2.5,
                                    kStimulusNameKey, "CMYK ink", kDateCodeKey, 12345),
              0)
        << LastError();
    EXPECT_EQ(d.tagInfo->infoCode, 7u);
    EXPECT_STREQ(d.tagInfo->stimulusName, "CMYK ink");
    const ColorInfo& g = Table4dDataOf(&d.pcs2Signal.grid)->info;
    // The tag's stimulus name becomes the grid's response name, because PCS2Signal runs the other
    // way and its output is the tag's signal. The date code keeps its meaning and is passed on as
    // it is.
    EXPECT_STREQ(g.responseName, "CMYK ink");
    EXPECT_EQ(d.tagInfo->dateCode, 12345);
    EXPECT_EQ(g.dateCode, 12345);
    // Gets: the tag's own texts, then a Table key answered by the primary member.
    const char* use = nullptr;
    const char* stimulus = nullptr;
    int32_t length = 0;
    int32_t flag = -1;
    ASSERT_EQ(kro311::GetAttributes(*kro_, &tag.object, kTagUseNameKey, &use, kTableArraylengthKey,
                                    &length, kTagStimulusNameKey, &stimulus, kTagMeasurementsKey,
                                    &flag),
              0)
        << LastError();
    // Compares addresses, not text: the answer points into the tag's own info, so the caller gets
    // no copy to free.
    EXPECT_EQ(use, d.tagInfo->useName);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(stimulus, d.tagInfo->stimulusName);
    EXPECT_EQ(flag, 0); // a printer's measurements count only for CMYK and HexaChrome
    d.signalSpace = cs::kCMYK;
    ASSERT_EQ(kro311::GetAttributes(*kro_, &tag.object, kTagMeasurementsKey, &flag), 0);
    EXPECT_EQ(flag, 1);
}

TEST_F(ColorTagTest, SeparationLimitsRoundTripThroughTheParameterCells) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    ColorTagData& d = Data(&tag.object);
    // -1 is no value the test stores, so it shows whether a get wrote anything.
    float total = -1, black = -1;
    // No parameter list: nothing is answered.
    ASSERT_EQ(kro311::GetAttributes(*kro_, &tag.object, kSeparationMaxTotalInkKey, &total), 0);
    EXPECT_EQ(total, -1);
    MakeParameterList(&d.parameterList);
    // Both values are exact in binary, so passing them as doubles and storing them as floats loses
    // nothing and the checks can use plain equality.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &tag.object, kSeparationMaxTotalInkKey, 2.75,
                                    kSeparationMaxKKey, 0.875),
              0)
        << LastError();
    const ArrayDescriptor& cells = VarListDataOf(&d.parameterList)->arrays[0];
    float row231 = 0, row223 = 0;
    // The cells are reached as byte addresses, so the floats are moved with memcpy instead of
    // through a cast pointer.
    std::memcpy(&row231, detail::ArraySampleAddress(cells, 0, 231), 4);
    std::memcpy(&row223, detail::ArraySampleAddress(cells, 0, 223), 4);
    EXPECT_EQ(row231, 2.75f);
    EXPECT_EQ(row223, 0.875f);
    // Rows 281 to 284 hold, in this order, the least and greatest total ink and the least and
    // greatest K, so 0.95 lands in row 284.
    const float limits[4] = {0.5f, 3.0f, 0.25f, 0.95f};
    for (int32_t i = 0; i < 4; ++i)
        std::memcpy(detail::ArraySampleAddress(cells, 0, 281 + i), &limits[i], 4);
    float got[4] = {};
    ASSERT_EQ(kro311::GetAttributes(
                  *kro_, &tag.object, kSeparationMaxTotalInkKey, &total, kSeparationMaxKKey, &black,
                  kSeparationMinTotalInkLimitKey, &got[0], kSeparationMaxTotalInkLimitKey, &got[1],
                  kSeparationMinKLimitKey, &got[2], kSeparationMaxKLimitKey, &got[3]),
              0)
        << LastError();
    EXPECT_EQ(total, 2.75f);
    EXPECT_EQ(black, 0.875f);
    EXPECT_EQ(std::vector<float>(got, got + 4), std::vector<float>(limits, limits + 4));
    // The limits are answered, never set: the double is stepped over.
    EXPECT_EQ(
        kro311::SetAttributes(*kro_, &tag.object, kSeparationMaxKLimitKey, 9.0, kInfoCodeKey, 1),
        1); // the limit is stepped over; the next key finds no describing member
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // Row 284 still holds 0.95, so the 9.0 was consumed from the list but never written.
    std::memcpy(&got[3], detail::ArraySampleAddress(cells, 0, 284), 4);
    EXPECT_EQ(got[3], 0.95f);
}

TEST_F(ColorTagTest, LocationTripleAndPatchMarkAnswerOnATargetLayout) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    ColorTagData& d = Data(&tag.object);
    int32_t pages = 0, columns = 0, rows = 0;
    // Without a parameter list there is no layout to read, and unlike the separation limits above
    // this key is then refused.
    EXPECT_EQ(
        kro311::GetAttributes(*kro_, &tag.object, kTagLocationTripleKey, &pages, &columns, &rows),
        1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    kroobject list{};
    ASSERT_EQ(kro311::Create(*kro_, kVarListClassId, &list, kVarCountKey, 2, kVarKeyKey, 0,
                             kLocationCode, kVarChannelsKey, 0, 3, kVarLengthKey, 0, 3, kVarTypeKey,
                             0, 1, kVarBitsKey, 0, 8, kVarKeyKey, 1, kPatchMarkCode,
                             kVarChannelsKey, 1, 1, kVarLengthKey, 1, 3, kVarTypeKey, 1, 3,
                             kVarBitsKey, 1, 16),
              0)
        << LastError();
    VarListData& v = *VarListDataOf(&list);
    // The location array's maxima are what the triple key answers: 1 page, 2 columns, 2 rows.
    const float maxima[3] = {1, 2, 2};
    std::copy_n(maxima, 3, v.arrays[0].maxima);
    // Each row is page, column, row. The page is 1 here, while columns and rows count from 0.
    const uint8_t places[3][3] = {{1, 0, 0}, {1, 1, 1}, {1, 0, 1}};
    for (int32_t s = 0; s < 3; ++s) {
        for (int32_t c = 0; c < 3; ++c)
            *detail::ArraySampleAddress(v.arrays[0], c, s) = places[s][c];
        const uint32_t mark = 40 + uint32_t(s);
        std::memcpy(detail::ArraySampleAddress(v.arrays[1], 0, s), &mark, 4);
    }
    Adopt(&list, &d.parameterList);
    // The caller supplies the buffer, so the fifth element must keep its -7.
    std::vector<int32_t> grid(5, -7); // 2 x 2 marks and a canary
    ASSERT_EQ(kro311::GetAttributes(*kro_, &tag.object, kTagLocationTripleKey, &pages, &columns,
                                    &rows, kPatchMarkKey, int32_t{1}, grid.data()),
              0)
        << LastError();
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(rows, 2);
    // A mark lands at row * columns + column: 41 at column 1, row 1 goes to 3, and 42 at column 0,
    // row 1 goes to 2. No patch stands at column 1, row 0, so index 1 gets the empty code.
    EXPECT_EQ(grid, (std::vector<int32_t>{40, int32_t(kEmptyMarkCode), 42, 41, -7}));
}

// A choice of source for the chromaticities and the pairs expected from it. The number of entries
// in the Chromaticities table, not just its presence, decides whether it is used.
struct ChromaticityCase {
    const char* name;
    uint32_t deviceClass;
    int32_t member;     // entries of Chromaticities, 0 for none
    int32_t parameters; // entries of BuildParameters, 0 for none
    int32_t count;
    int32_t first; // first entry read, -1 for the device corners
    bool fromParameters;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const ChromaticityCase& c, std::ostream* os) {
    *os << c.name;
}

class ColorTagChromaticityTest : public ColorTagTest,
                                 public ::testing::WithParamInterface<ChromaticityCase> {};

TEST_P(ColorTagChromaticityTest, CountEqualsThePairsWritten) {
    const ChromaticityCase& c = GetParam();
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    ColorTagData& d = Data(&tag.object);
    d.deviceClass = c.deviceClass;
    // A count of 0 leaves the member empty, which is a different state from a table with no
    // entries.
    if (c.member > 0) MakeTable(&d.chromaticities, c.member);
    if (c.parameters > 0) MakeTable(&d.buildParameters, c.parameters);
    int32_t count = -1;
    // The count is what a caller sizes its buffer by, two floats per pair, so it must agree with
    // what the next get writes.
    ASSERT_EQ(kro311::GetAttributes(*kro_, &tag.object, kTagChromaticityCountKey, &count), 0);
    EXPECT_EQ(count, c.count);
    // Four floats more than the pairs need, all preset to -99, so a write past the announced count
    // is noticed.
    std::vector<float> pairs(size_t(2 * c.count + 4), -99.0f);
    const int32_t result =
        kro311::GetAttributes(*kro_, &tag.object, kTagChromaticitiesKey, pairs.data());
    ASSERT_EQ(result, 0) << LastError();
    for (int32_t i = 0; i < c.count && c.first < 0; ++i) {
        // A tag without sets evaluates every corner to nothing: no chromaticity.
        EXPECT_EQ(pairs[size_t(2 * i)], 0.0f) << i;
        EXPECT_EQ(pairs[size_t(2 * i + 1)], 0.0f) << i;
    }
    for (int32_t i = 0; i < c.count && c.first >= 0; ++i) {
        // Entry k of a test table holds 0.01 * (k + 1) and twice that, so the values reveal which
        // entry was read: a first entry of 2 gives 0.03 and 0.06.
        const float e = 0.01f * float(c.first + i + 1);
        EXPECT_FLOAT_EQ(pairs[size_t(2 * i)], e) << i;
        EXPECT_FLOAT_EQ(pairs[size_t(2 * i + 1)], 2 * e) << i;
    }
    for (size_t i = size_t(2 * c.count); i < pairs.size(); ++i)
        EXPECT_EQ(pairs[i], -99.0f) << "canary " << i;
}

// With 12 or 11 entries the pairs run from entry 2 to the end, giving 10 or 9; with 10 entries,
// six are read from entry 3. These win over BuildParameters even for a monitor. With 9 entries or
// none, a monitor that has BuildParameters gives three pairs from its entry 1, and the remaining
// cases fall back to the six device corners.
INSTANTIATE_TEST_SUITE_P(
    Sources, ColorTagChromaticityTest,
    ::testing::Values(
        ChromaticityCase{"Member12", device_class::kPrinter, 12, 0, 10, 2, false},
        ChromaticityCase{"Member11Monitor", device_class::kMonitor, 11, 4, 9, 2, false},
        ChromaticityCase{"Member10", device_class::kScanner, 10, 0, 6, 3, false},
        ChromaticityCase{"Member10Monitor", device_class::kMonitor, 10, 4, 6, 3, false},
        ChromaticityCase{"Member9Monitor", device_class::kMonitor, 9, 4, 3, 1, true},
        ChromaticityCase{"Monitor", device_class::kMonitor, 0, 4, 3, 1, true},
        ChromaticityCase{"Member8Corners", device_class::kPrinter, 8, 0, 6, -1, false},
        ChromaticityCase{"NoneCorners", device_class::kMonitor, 0, 0, 6, -1, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro
