// Sampling a ColorTag over whole objects and linking two tags: the default targets, the grid
// against the single-colour evaluation, the link's description, the two link post-processing
// steps, the white adaptation, and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/colortag/color_tag_sampling.h"
#include "kro311/transform/formulas/white_adaptation.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/icc/icc_test_profiles.h"

namespace kro {
namespace {

using test::GammaDisplay;
using test::Sig;
namespace cs = color_space;

// A display of gamma 2 (or the given curve) with primaries whose matrix is known.
class SamplingTest : public test::LibraryTest {
  protected:
    void TearDown() override {
        // The shared handles are released here so that a test leaving early through an ASSERT does
        // not leak them, and before the base TearDown, whose context the release needs.
        for (kroobject* h : {&tag_, &other_, &target_})
            ReleaseObject(h, context());
        test::LibraryTest::TearDown();
    }
    void Import(const std::vector<uint8_t>& bytes, kroobject* into) {
        // An ASSERT in a helper returns from the helper only: a failed import marks the test as
        // failed, but the caller runs on.
        ASSERT_EQ(kro_->ConvertIccBlockToColorTag(bytes.data(), int32_t(bytes.size()), into), 0)
            << LastError();
    }
    // Gives 0 on success and 1 when the work raised an error, whose code LastError then holds.
    int32_t Run(const std::function<void()>& work) { return RunEntry(context(), work); }
    kroobject tag_{};
    kroobject other_{};
    kroobject target_{};
};

TEST_F(SamplingTest, DefaultGridsFollowTheSpace) {
    struct Case {
        uint32_t space;
        int32_t axes, nodes;
        std::vector<int32_t> firstAxis; // leading index values
        int32_t last;
    };
    // RGB nodes start one apart and then spread out (11, 13, 16, 20, 25, 32). The others start in
    // even steps: 16 for CMYK, 8 for Lab, 32 for the signed first HexaChrome axis. Carried
    // through, such steps would end at 256 (16 * 16, 32 * 8), so the last index is held at 255.
    const Case cases[] = {
        {cs::kRGB, 3, 33, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 16, 20, 25, 32}, 255},
        {cs::kCMYK, 4, 17, {0, 16, 32, 48}, 255},
        {cs::kHexaChrome, 4, 17, {-255, -224, -192, -160}, 255},
        {cs::kLab, 3, 33, {0, 8, 16, 24}, 255},
    };
    for (const Case& c : cases) {
        kroobject grid{};
        // Selector 2 asks for a grid; the curve test below passes 3.
        ASSERT_EQ(Run([&] { CreateSamplingTarget(library_, c.space, 2, &grid); }), 0)
            << LastError();
        ASSERT_EQ(grid.typeId, kTable4dTypeId);
        const Table4dData& t = *Table4dDataOf(&grid);
        EXPECT_EQ(t.stimulusDimension, c.axes);
        // There are five response channels whatever the number of axes.
        EXPECT_EQ(t.responseDimension, 5);
        EXPECT_STREQ(t.info.objectVersion, "2.0.1R");
        EXPECT_STREQ(t.info.generalName, "Release Version 3.11, %E%");
        EXPECT_NE(t.info.dateCode, 0);
        for (int32_t a = 0; a < c.axes; ++a) {
            ASSERT_EQ(t.stimuliNumbers[a], c.nodes);
            EXPECT_EQ(t.indexArrays[a][c.nodes - 1], c.last);
        }
        for (size_t i = 0; i < c.firstAxis.size(); ++i)
            EXPECT_EQ(t.indexArrays[0][i], c.firstAxis[i]) << std::hex << c.space << " " << i;
        // Not every HexaChrome axis is signed: axis 2 has 16 as its second node, the step of a
        // plain 0 to 255 ink axis.
        if (c.space == cs::kHexaChrome) {
            EXPECT_EQ(t.indexArrays[2][1], 16);
        }
        // Each node starts as its own decoded coordinates.
        float decoded[5];
        // The far end of axis 0, the second node of axis 1 and the first node elsewhere: mixing up
        // the axes would pick a node with other values.
        const int32_t at[4] = {c.nodes - 1, 1, 0, 0};
        const int64_t node = Table4dNodeIndex(t, at);
        // A three-axis grid has no fourth index array to read, so 0 stands in for it.
        DecodeSignalValues(t.indexArrays[0][c.nodes - 1], t.indexArrays[1][1], t.indexArrays[2][0],
                           c.axes == 4 ? t.indexArrays[3][0] : 0, decoded, c.space);
        for (int32_t o = 0; o < 5; ++o)
            EXPECT_EQ(t.dataArrays[o][node], decoded[o]) << o;
        ReleaseObject(&grid, context());
    }
}

TEST_F(SamplingTest, CurveTargetsAndSelectorsAboveFour) {
    struct Case {
        uint32_t space;
        int32_t stimuli;
        int32_t filledFrom, filledTo; // -1: nothing filled
    };
    // Gray and Lab fill channel 0 alone, RGB its three channels, and the two ink spaces only
    // channel 3. YCC still gets a table, with zeros in the entries checked.
    const Case cases[] = {
        {cs::kGray, 1, 0, 0}, {cs::kRGB, 3, 0, 2},        {cs::kLab, 3, 0, 0},
        {cs::kCMYK, 4, 3, 3}, {cs::kHexaChrome, 4, 3, 3}, {cs::kYCC, 3, -1, -1},
    };
    for (const Case& c : cases) {
        kroobject curves{};
        ASSERT_EQ(Run([&] { CreateSamplingTarget(library_, c.space, 3, &curves); }), 0);
        ASSERT_EQ(curves.typeId, kTableTypeId);
        const TableData& t = *TableDataOf(&curves);
        EXPECT_EQ(t.stimulusDimension, c.stimuli);
        EXPECT_EQ(t.responseDimension, 4);
        EXPECT_EQ(t.arraylength, 256);
        EXPECT_EQ(t.stimulusMaxima[0], 100);
        for (int32_t ch = 0; ch < 4; ++ch) {
            // For YCC the range is -1 to -1, and no channel from 0 up passes ch <= -1.
            const bool filled = ch >= c.filledFrom && ch <= c.filledTo && c.filledFrom >= 0;
            // Entry i holds i / 2.56, so entry 200 is 78.125. By that rule the last entry, 255, is
            // about 99.6 and stays just below the maximum of 100.
            EXPECT_EQ(t.responseArrays[ch][200], filled ? 200 / 2.56f : 0) << c.space << ch;
            // There are four response arrays but only as many stimulus arrays as the space has
            // channels, so the index must be checked first.
            if (ch < c.stimuli) {
                EXPECT_EQ(t.stimulusArrays[ch][200], filled ? 200 / 2.56f : 0) << c.space << ch;
            }
        }
        ReleaseObject(&curves, context());
    }
    kroobject none{};
    // An unknown selector is no error: the call succeeds and the handle stays empty, so callers
    // have to look at the type.
    ASSERT_EQ(Run([&] { CreateSamplingTarget(library_, cs::kRGB, 5, &none); }), 0);
    EXPECT_EQ(none.typeId, 0u);
}

TEST(SignalDecoding, NodesOfEverySpace) {
    struct Case {
        uint32_t space;
        int32_t i[4];
        float out[5];
    };
    // Lab maps 0 to 255 onto 0 to 100 for the first value and subtracts 128 from the others. Gray
    // and CMYK divide by 2.55 (51 gives 20, 102 gives 40), XYZ by 127.5 (51 gives 0.4). Lch
    // divides only the first value, by 2.56, and passes the other two through. The 9s sit on axes
    // the space does not use and must not reach the output.
    const Case cases[] = {
        {cs::kLab, {255, 0, 255, 0}, {100, -128, 127, 0, 0}},
        {cs::kGray, {51, 9, 9, 9}, {20, 0, 0, 0, 0}},
        {cs::kCMYK, {255, 51, 0, 102}, {100, 20, 0, 40, 0}},
        {cs::kXYZ, {255, 0, 51, 9}, {2, 0, 0.4f, 0, 0}},
        {cs::kLch, {256, 5, 10, 9}, {100, 5, 5, 0, 0}},
        {cs::kYCC, {255, 255, 255, 255}, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Starting at -1 shows that all five outputs are written, also those that come out as 0.
        float out[5] = {-1, -1, -1, -1, -1};
        DecodeSignalValues(c.i[0], c.i[1], c.i[2], c.i[3], out, c.space);
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(out[k], c.out[k], 1e-5) << std::hex << c.space << " " << k;
    }
}

// Every node of the sampled grid equals the single-colour evaluation of its coordinates.
TEST_F(SamplingTest, SampledGridMatchesTheSingleColourPath) {
    Import(GammaDisplay(), &tag_);
    SamplingRequest request{};
    request.directionCode = 0x1002;
    // The target is empty on entry, so sampling makes the default grid itself. The direction code
    // is the one given to EvaluateColorTag below, which keeps the two results comparable.
    ASSERT_EQ(Run([&] { SampleColorTag(&target_, &tag_, &request); }), 0) << LastError();
    ASSERT_EQ(target_.typeId, kTable4dTypeId);
    const Table4dData& t = *Table4dDataOf(&target_);
    ASSERT_EQ(t.stimuliNumbers[0], 33);
    // Node 12 has index 13, not 12: the uneven RGB spacing holds on the second axis too.
    EXPECT_EQ(t.indexArrays[1][12], 13);
    EXPECT_EQ(t.info.responseCodes[0], device_class::kSystem);
    EXPECT_EQ(t.info.responseCodes[4], cs::kXYZ);
    // The request is also an output: sampling fills in the white, whose second value is 1 here.
    EXPECT_NEAR(request.white[1], 1.0, 1e-4);
    double worst = 0;
    // Steps of 4 and 3 on the outer axes give 9 * 11 * 33 = 3267 single evaluations instead of
    // 35937, while the first axis is still covered in full.
    for (int32_t i3 = 0; i3 < 33; i3 += 4)
        for (int32_t i2 = 0; i2 < 33; i2 += 3)
            for (int32_t i1 = 0; i1 < 33; ++i1) {
                const int32_t at[4] = {i1, i2, i3, 0};
                const int64_t node = Table4dNodeIndex(t, at);
                // Both buffers have the full result size, more than the decoder fills, and start
                // at zero so that no stray value enters the evaluation.
                float in[kColorTagResultFloats] = {};
                float out[kColorTagResultFloats] = {};
                DecodeSignalValues(t.indexArrays[0][i1], t.indexArrays[1][i2], t.indexArrays[2][i3],
                                   0, in, cs::kRGB);
                ASSERT_EQ(
                    Run([&] { EvaluateColorTag(&tag_, 0x1002, cs::kRGB, in, cs::kXYZ, out); }), 0);
                for (int32_t o = 0; o < 3; ++o)
                    worst = std::max(worst, double(std::fabs(t.dataArrays[o][node] - out[o])));
            }
    EXPECT_LT(worst, 2e-4);
}

// A display linked to itself gives back every node; the tags' descriptions stay as they were.
TEST_F(SamplingTest, LinkOfADisplayToItselfIsTheIdentity) {
    Import(GammaDisplay(), &tag_);
    Import(GammaDisplay(), &other_);
    ColorTagData& s = *ColorTagDataOf(&tag_);
    ColorTagData& d = *ColorTagDataOf(&other_);
    ASSERT_NE(s.tagInfo, nullptr);
    ASSERT_NE(d.tagInfo, nullptr);
    // These are copies, since tagInfo is a pointer and a second pointer would show the same
    // changes as the first.
    const ColorInfo sourceBefore = *s.tagInfo;
    const ColorInfo destinationBefore = *d.tagInfo;
    // Starts at -1 so that the 0 expected below can only come from the call.
    int32_t answer = -1;
    ASSERT_EQ(Run([&] { answer = LinkColorTags(&tag_, &other_, &target_); }), 0) << LastError();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(std::memcmp(&sourceBefore, s.tagInfo, sizeof(ColorInfo)), 0);
    EXPECT_EQ(std::memcmp(&destinationBefore, d.tagInfo, sizeof(ColorInfo)), 0);
    ASSERT_EQ(target_.typeId, kTable4dTypeId);
    const Table4dData& t = *Table4dDataOf(&target_);
    EXPECT_EQ(t.info.generalCodes[4], 179685u);
    EXPECT_STREQ(t.info.objectVersion, "2.0.1R");
    EXPECT_EQ(t.info.comment[0], 0);
    EXPECT_EQ(t.info.responseCodes[4], cs::kRGB);
    // The through codes come from the destination tag's description, not from the source's.
    EXPECT_EQ(std::memcmp(t.info.throughCodes, d.tagInfo->throughCodes, sizeof t.info.throughCodes),
              0);
    double worst = 0;
    // A step of 7 shares no factor with 33, so the samples reach every position along each axis.
    for (int64_t n = 0; n < t.arrayLength; n += 7) {
        // The first axis runs fastest and 1089 is 33 * 33. Node 1127, for example, is 5 on the
        // first axis (1127 % 33), 1 on the second (34 % 33) and 1 on the third.
        int32_t at[3] = {int32_t(n % 33), int32_t(n / 33 % 33), int32_t(n / 1089)};
        // Index 255 over 2.55 is 100, so the identity is checked on the 0 to 100 scale of the
        // responses, and the bound of 0.05 is in those units.
        for (int32_t o = 0; o < 3; ++o)
            worst = std::max(worst, double(std::fabs(t.dataArrays[o][n] -
                                                     float(t.indexArrays[o][at[o]]) / 2.55f)));
    }
    EXPECT_LT(worst, 0.05);
}

TEST_F(SamplingTest, ColorBookSamplesIntoACopyOfItsBook) {
    ASSERT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag_), 0) << LastError();
    ColorTagData& d = *ColorTagDataOf(&tag_);
    d.deviceClass = device_class::kColorBook;
    ASSERT_EQ(
        kro311::Create(*kro_, kNamedColorsClassId, &d.measurements[0], kNamedColorCountKey, 2), 0);
    NamedColorsData& book = *NamedColorsDataOf(&d.measurements[0]);
    std::strcpy(book.names, "first");
    // The names lie in one buffer in slots of fixed size, so the second name starts a whole slot
    // in, however short the first one is.
    std::strcpy(book.names + kNamedColorNameSize, "second");
    std::memcpy(book.prefix, "PRE", 3);
    // The source is filled as three packed values per colour: 10, 11, 12 for the first and 13, 14,
    // 15 for the second.
    auto* values = static_cast<float*>(book.values.channelPointers[0]);
    for (int k = 0; k < 6; ++k)
        values[k] = float(10 + k);
    SamplingRequest request{};
    request.directionCode = 0x1003;
    ASSERT_EQ(Run([&] { SampleColorTag(&target_, &tag_, &request); }), 0) << LastError();
    ASSERT_EQ(target_.typeId, kNamedColorsClassId);
    const NamedColorsData& copy = *NamedColorsDataOf(&target_);
    EXPECT_EQ(copy.values.samples, 2);
    // The copy is widened to five channels, so its colours no longer lie three floats apart.
    EXPECT_EQ(copy.values.channels, 5);
    EXPECT_STREQ(copy.names + kNamedColorNameSize, "second");
    EXPECT_EQ(std::memcmp(copy.prefix, "PRE", 3), 0);
    const auto* copied = static_cast<const float*>(copy.values.channelPointers[0]);
    // The second colour starts one stride in, and its third value is the 15 written last above. An
    // index of 5 would assume the packed layout of the source.
    EXPECT_EQ(copied[copy.values.stride + 2], 15.0f);
}

TEST_F(SamplingTest, RefusalsAndCancel) {
    Import(GammaDisplay(), &tag_);
    Import(GammaDisplay(), &other_);
    // A target of another class.
    ASSERT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &target_), 0);
    SamplingRequest request{};
    request.directionCode = 2;
    // A target that already holds an object of an unsuitable class is refused, not replaced.
    // RunEntry returns just 1; the reason is in LastError.
    EXPECT_EQ(Run([&] { SampleColorTag(&target_, &tag_, &request); }), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(Run([&] { LinkColorTags(&tag_, &other_, &target_); }), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // The target has to be empty again, or the bad-argument refusal would hide the cancel tested
    // next.
    ReleaseObject(&target_, context());
    // A cancel at any step.
    context()->cancelCallback = [](void*) -> int32_t { return 1; };
    EXPECT_EQ(Run([&] { LinkColorTags(&tag_, &other_, &target_); }), 1);
    EXPECT_EQ(LastError(), kKroErrorCancelled);
    // The error leaves the link midway, and no progress entry may outlive it on the context.
    EXPECT_EQ(context()->progressStack, nullptr);
    // Removed so that the releases in TearDown run without a pending cancel.
    context()->cancelCallback = nullptr;
}

// A read error while sampling (here from a variant table whose evaluation meets the end of its
// data) is the sampling code 19; other codes pass unchanged.
TEST_F(SamplingTest, FileAndStreamErrorsBecomeTheSamplingCode) {
    Import(GammaDisplay(), &tag_);
    // A reference into the tag, not a separate handle: the variant belongs to the tag and is
    // released along with it.
    kroobject& variant = ColorTagDataOf(&tag_)->postVariants[0];
    ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &variant), 0);
    struct Case {
        int32_t raised, answered;
    };
    // Static, so that the lambda below can read it without a capture; a capturing lambda does not
    // convert to a plain function pointer.
    static int32_t raised = 0;
    // kKroErrorNotSuitable is translated as well, while kKroErrorNoMemory stands for the codes
    // that keep their value.
    for (const Case c : {Case{kKroErrorReadPastEnd, kKroErrorSamplingData},
                         Case{kKroErrorFileOpen, kKroErrorSamplingData},
                         Case{kKroErrorNotSuitable, kKroErrorSamplingData},
                         Case{kKroErrorNoMemory, kKroErrorNoMemory}}) {
        raised = c.raised;
        variant.evaluateBuffers = [](kroobject* h, int32_t, ArrayDescriptor*, ArrayDescriptor*) {
            RaiseError(raised, h->context);
        };
        SamplingRequest request{};
        // With this direction code the evaluation passes through postVariants[0]; otherwise the
        // raised error would not be met.
        request.directionCode = 0x2002;
        EXPECT_EQ(Run([&] { SampleColorTag(&target_, &tag_, &request); }), 1);
        EXPECT_EQ(LastError(), c.answered);
        // Sampling may have made its target before the error came, and each round needs an empty
        // one.
        ReleaseObject(&target_, context());
    }
}

// Tags without descriptions link with empty headers.
TEST_F(SamplingTest, TagsWithoutDescriptionsLink) {
    Import(GammaDisplay(), &tag_);
    Import(GammaDisplay(), &other_);
    // Only the pointer is cleared. The tag's members stay, so the link still has data to evaluate.
    ColorTagDataOf(&tag_)->tagInfo = nullptr;
    ColorTagDataOf(&other_)->tagInfo = nullptr;
    ASSERT_EQ(Run([&] { LinkColorTags(&tag_, &other_, &target_); }), 0) << LastError();
    // The same code as in the link with descriptions, so the link sets it itself and does not take
    // it from a tag.
    EXPECT_EQ(Table4dDataOf(&target_)->info.generalCodes[4], 179685u);
}

TEST_F(SamplingTest, InkAxisScaling) {
    struct Case {
        uint32_t stimulus, response;
        int32_t lastIndex;
        bool scaled;
    };
    // Both the stimulus and the response must be CMYK, and the last index must not be 0, as it is
    // the divisor.
    const Case cases[] = {
        {cs::kCMYK, cs::kCMYK, 255, true},
        {cs::kCMYK, cs::kRGB, 255, false},
        {cs::kRGB, cs::kCMYK, 255, false},
        {cs::kCMYK, cs::kCMYK, 0, false}, // an axis ending at 0 has no scale
    };
    for (const Case& c : cases) {
        kroobject grid{};
        ASSERT_EQ(Run([&] { CreateSamplingTarget(library_, cs::kCMYK, 2, &grid); }), 0);
        Table4dData& t = *Table4dDataOf(&grid);
        // The grid is built for CMYK in every case; only the codes in its header change, and these
        // decide whether it is scaled.
        t.info.stimulusCodes[4] = c.stimulus;
        t.info.responseCodes[4] = c.response;
        // Walks the fourth axis with the other three at their first node and sets all four
        // channels to 7, a marker that shows whether a node was rewritten.
        for (int32_t k = 0; k < 17; ++k) {
            const int32_t at[4] = {0, 0, 0, k};
            const int64_t node = Table4dNodeIndex(t, at);
            for (int32_t o = 0; o < 4; ++o)
                t.dataArrays[o][node] = 7;
        }
        // k - 16 runs from -16 to 0, which keeps the axis rising and still ends it at 0.
        if (c.lastIndex == 0)
            for (int32_t k = 0; k < 17; ++k)
                t.indexArrays[3][k] = k - 16;
        ScaleInkAxisToPercent(&grid);
        const int32_t at[4] = {0, 0, 0, 8};
        const int64_t node = Table4dNodeIndex(t, at);
        if (c.scaled) {
            // Node 8 has index 8 * 16 = 128, which becomes 128 * 100 / 255, about 50.2, in the
            // fourth channel. The other three channels are cleared from 7 to 0.
            EXPECT_EQ(t.dataArrays[0][node], 0);
            EXPECT_NEAR(t.dataArrays[3][node], 128 * 100.0 / 255, 1e-4);
        } else {
            EXPECT_EQ(t.dataArrays[0][node], 7);
            EXPECT_EQ(t.dataArrays[3][node], 7);
        }
        ReleaseObject(&grid, context());
    }
}

TEST_F(SamplingTest, NeutralizingByResponseSpace) {
    struct Case {
        uint32_t space;
        float out[4];
    };
    // Entry 9 starts as 10, 20, 30, 40. Lab and Luv keep the first value and clear the next two.
    // RGB and XYZ set the first three to their mean, 60 / 3 = 20. CMYK moves the mean of all four,
    // 100 / 4 = 25, into the fourth and clears the rest. YCC is left alone.
    const Case cases[] = {
        {cs::kLab, {10, 0, 0, 40}},   {cs::kLuv, {10, 0, 0, 40}},   {cs::kCMYK, {0, 0, 0, 25}},
        {cs::kRGB, {20, 20, 20, 40}}, {cs::kXYZ, {20, 20, 20, 40}}, {cs::kYCC, {10, 20, 30, 40}},
    };
    for (const Case& c : cases) {
        kroobject curves{};
        // A CMYK table serves every case because it has four stimulus arrays, so the test can also
        // see what happens to the fourth.
        ASSERT_EQ(Run([&] { CreateSamplingTarget(library_, cs::kCMYK, 3, &curves); }), 0);
        TableData& t = *TableDataOf(&curves);
        t.info.responseCodes[4] = c.space;
        for (int32_t ch = 0; ch < 4; ++ch)
            t.stimulusArrays[ch][9] = float(10 * (ch + 1));
        NeutralizeTableStimulus(&curves);
        for (int32_t ch = 0; ch < 4; ++ch)
            EXPECT_EQ(t.stimulusArrays[ch][9], c.out[ch]) << std::hex << c.space << " " << ch;
        ReleaseObject(&curves, context());
    }
}

TEST(WhiteAdaptation, GainsAndAdaptedWhites) {
    double g[3];
    // With equal whites there is nothing to adapt, so each gain is 1.
    ComputeAdaptationGains(0.9505, 1.0, 1.089, 0.9505, 1.0, 1.089, &g[0], &g[1], &g[2]);
    for (double v : g)
        EXPECT_DOUBLE_EQ(v, 1.0);
    // The source white goes to the destination white (within the published inverse's digits).
    ComputeAdaptationGains(0.9505, 1.0, 1.089, 0.96402, 1.0, 0.82436, &g[0], &g[1], &g[2]);
    // The third gain is the plain ratio of the Z values, about 0.757; X and Y play no part in it.
    EXPECT_NEAR(g[2], 0.82436 / 1.089, 1e-12);
    float x = 0.9505f, y = 1.0f, z = 1.089f;
    // The values are replaced in place: they go in as the source white and come out as the
    // destination white.
    AdaptWhitePointInPlace(g[0], g[1], g[2], &x, &y, &z);
    EXPECT_NEAR(x, 0.96402, 2e-4);
    EXPECT_NEAR(y, 1.0, 2e-4);
    EXPECT_NEAR(z, 0.82436, 2e-4);
}

} // namespace
} // namespace kro
