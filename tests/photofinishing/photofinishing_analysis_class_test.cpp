// The PhotofinishingAnalysis class through the library: creation with its defaults, the
// reference densities at create and set, foreign keys stepped over by their values, what the
// class cannot do, and the compositions behind the interface's photofinishing operations.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/photofinishing/film/film_analysis_passes.h"
#include "kro311/photofinishing/film/frame_sampling.h"
#include "kro311/photofinishing/film/photofinishing_state.h"
#include "kro311/photofinishing/photofinishing_analysis.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using test::Handle;

// Passes that decide nothing but the results: picture k's channel c reads 1000 k + 100 c.
FilmAnalysisPasses ResultOnlyPasses() {
    // The hooks fall into four signatures. One stub is written for each of the three signatures
    // that do nothing, and the other slots of that signature are copied from it.
    FilmAnalysisPasses passes{};
    using State = PhotofinishingState;
    // Takes a range and changes nothing. The six assignments below reuse it, so no density, slot
    // or zone flag is touched by these passes.
    passes.clipFilmDensities = [](State&, uint32_t, uint32_t) {};
    passes.markFilmSlots = passes.clipFilmDensities;
    passes.computeReferenceDeviations = passes.clipFilmDensities;
    passes.flagColouredZonesByReference = passes.clipFilmDensities;
    passes.accumulateGreyStatistics = passes.clipFilmDensities;
    passes.classifyZoneHues = passes.clipFilmDensities;
    passes.flagColouredZonesByHue = passes.clipFilmDensities;
    passes.computeZoneContrast = [](State&) {};
    passes.buildReferenceGreyLine = passes.computeZoneContrast;
    passes.buildLimitLines = passes.computeZoneContrast;
    passes.clearGreyStatistics = passes.computeZoneContrast;
    passes.smoothGreyLine = passes.computeZoneContrast;
    // Hands back the limit it was given as its answer and writes through neither output pointer.
    passes.findFilmBase = [](State&, uint32_t, uint32_t, int32_t limit, uint32_t*, uint32_t*) {
        return limit;
    };
    passes.preparePictureRange = [](State&, int32_t) {};
    passes.applyZonePositionTemplate = passes.preparePictureRange;
    passes.markDenseZones = passes.preparePictureRange;
    passes.groupPictureMargins = passes.preparePictureRange;
    // Sets the flag with an OR, so the picture's other flags stay as they were.
    passes.treatFilmPicture = [](State& s, int32_t k) { s.picFlags[k] |= kPicTreated; };
    // The results depend only on the picture number and the channel, never on the densities passed
    // in. The tests below see their first frame as picture 1 and so expect 1100, 1200 and 1300 for
    // it, and 2100, 2200 and 2300 for the second.
    passes.computeColourAims = [](State& s, int32_t k) {
        s.resultCh1[k] = 1000 * k + 100;
        s.resultCh2[k] = 1000 * k + 200;
        s.resultCh3[k] = 1000 * k + 300;
    };
    return passes;
}
// The state keeps only the address of this table, so it lives at namespace scope and outlasts each
// fixture that points to it.
const FilmAnalysisPasses kResultOnlyPasses = ResultOnlyPasses();

// Four points for each channel, one channel after the other: entries 0 to 3 belong to channel 1, 4
// to 7 to channel 2 and 8 to 11 to channel 3.
const int32_t kCallerDensities[12] = {361,  731,  1167, 2007, 700,  1000,
                                      1400, 2200, 850,  1300, 1750, 2550};

class PhotofinishingClassTest : public test::LibraryTest {
  protected:
    template <class... A> int32_t Make(kroobject* analysis, A... keys) {
        return kro311::Create(*kro_, kPhotofinishingAnalysisTypeId, analysis, keys...);
    }
    // Runs the work as a library entry and turns its outcome into a code: 0 when it passes,
    // otherwise the error left in the context. The calls tested this way report a refusal through
    // the context, so calling them bare would give the test no code to compare.
    template <class Work> int32_t CodeOf(Work&& work) {
        return RunEntry(context(), std::forward<Work>(work)) == 0 ? 0 : LastErrorOfContext();
    }
    // The cast is unchecked. It holds only for an object that Make has created, whose data is a
    // PhotofinishingState.
    static PhotofinishingState& StateOf(kroobject* analysis) {
        return *static_cast<PhotofinishingState*>(analysis->data);
    }
    // Undoes the channel-by-channel layout: refPointCh2[0] is compared with entry 4, which is 700,
    // and refPointCh3[3] with entry 11, which is 2550.
    static void ExpectCallerDensities(const PhotofinishingState& state) {
        for (int32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(state.refPointCh1[i], kCallerDensities[i]);
            EXPECT_EQ(state.refPointCh2[i], kCallerDensities[4 + i]);
            EXPECT_EQ(state.refPointCh3[i], kCallerDensities[8 + i]);
        }
    }
};

TEST_F(PhotofinishingClassTest, CreatedWithItsDefaultsAndNothingElse) {
    Handle analysis(kro_.get());
    ASSERT_EQ(Make(&analysis.object), 0) << LastError();
    EXPECT_EQ(analysis.object.typeId, kPhotofinishingAnalysisTypeId);
    EXPECT_EQ(analysis.object.dataSize, int32_t(sizeof(PhotofinishingState)));
    const PhotofinishingState& state = StateOf(&analysis.object);
    // -1 is what the first point holds while no caller has given densities. The foreign key test
    // relies on it to show that nothing was stored.
    EXPECT_EQ(state.refPointCh1[0], -1);
    EXPECT_EQ(state.zonePositionTemplate[16 * 15 + 7], 10240);
    EXPECT_EQ(state.baseWeight[44], 400);
    EXPECT_EQ(state.context, context());
    // The object offers none of these operations. The missing copy is what makes CopyObject below
    // refuse with kKroErrorNotSupported.
    EXPECT_EQ(analysis.object.get, nullptr);
    EXPECT_EQ(analysis.object.read, nullptr);
    EXPECT_EQ(analysis.object.write, nullptr);
    EXPECT_EQ(analysis.object.copy, nullptr);
    EXPECT_EQ(analysis.object.evaluateColor, nullptr);
    // In memory only: no copy.
    Handle copy(kro_.get());
    EXPECT_EQ(CodeOf([&] { CopyObject(&analysis.object, &copy.object); }), kKroErrorNotSupported);
}

TEST_F(PhotofinishingClassTest, ReferenceDensitiesAtCreateAndSetSurviveResets) {
    // One object gets the densities while it is created, the other after it was created with
    // defaults. Both routes must end in the same state.
    Handle made(kro_.get());
    ASSERT_EQ(Make(&made.object, kReferenceDensitiesKey, kCallerDensities), 0) << LastError();
    Handle set(kro_.get());
    ASSERT_EQ(Make(&set.object), 0);
    ASSERT_EQ(kro311::SetAttributes(*kro_, &set.object, kReferenceDensitiesKey, kCallerDensities),
              0);
    for (kroobject* analysis : {&made.object, &set.object}) {
        PhotofinishingState& state = StateOf(analysis);
        ExpectCallerDensities(state);
        // The second round resets a state that has already been reset, so densities that survive
        // only one reset are noticed too.
        for (int run = 0; run < 2; ++run) {
            state.analysisMode = kFilmAnalysisMode;
            ResetPhotofinishingState(state);
            ExpectCallerDensities(state);
        }
    }
    // A null pointer changes nothing.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &set.object, kReferenceDensitiesKey, nullptr), 0);
    ExpectCallerDensities(StateOf(&set.object));
}

// A key of another class costs its values, not one word: a value that reads like
// ReferenceDensities is not taken for the key.
TEST_F(PhotofinishingClassTest, ForeignKeysAreSteppedOverByTheirValues) {
    Handle analysis(kro_.get());
    ASSERT_EQ(Make(&analysis.object), 0);
    const int32_t infoCodeKey = kKroKeyInfoCode; // one 32-bit value
    // The list reads as key, value, key, pointer. If only one word were skipped for the unknown
    // key, its value would be taken for ReferenceDensities and the real key after it would be read
    // as the pointer.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &analysis.object, infoCodeKey,
                                    int32_t(kReferenceDensitiesKey), kReferenceDensitiesKey,
                                    kCallerDensities),
              0)
        << LastError();
    ExpectCallerDensities(StateOf(&analysis.object));
    Handle made(kro_.get());
    // Here the lookalike value is the last argument and no densities follow, so the first point
    // must still hold its default of -1.
    ASSERT_EQ(Make(&made.object, infoCodeKey, int32_t(kReferenceDensitiesKey)), 0);
    EXPECT_EQ(StateOf(&made.object).refPointCh1[0], -1);
}

class PhotofinishingCompositionTest : public PhotofinishingClassTest {
  protected:
    // The base SetUp runs first because the handle is built from kro_. The result-only passes are
    // put in before any test body runs, so each analysis in these tests uses them.
    void SetUp() override {
        PhotofinishingClassTest::SetUp();
        analysis_ = std::make_unique<Handle>(kro_.get());
        ASSERT_EQ(Make(&analysis_->object), 0);
        StateOf(&analysis_->object).passes = &kResultOnlyPasses;
        // With these settings a grey frame of value 0 reads density 2.0 and one of value 255 reads
        // 0, the two ends the tests below expect.
        sampling_.gradation[0] = sampling_.gradation[1] = sampling_.gradation[2] = 1.0f;
        sampling_.presetDensityMax[0] = sampling_.presetDensityMax[1] = 2.0f;
        sampling_.presetDensityMax[2] = 2.0f;
    }

    // The descriptor points into pixels_ and owns nothing. Each call refills that one buffer, so
    // an earlier descriptor then sees the new bytes; use a frame before making the next one when
    // its values matter.
    ImageBufferDescriptor UniformFrame(uint32_t space, uint8_t value) {
        // Any space but RGB gets a single channel. The CMYK cases therefore start from an RGB
        // descriptor and change only its colour space.
        const int32_t channels = space == color_space::kRGB ? 3 : 1;
        pixels_.assign(size_t(40 * 20 * channels), value);
        ImageBufferDescriptor image{};
        image.fullWidth = image.regionWidth = 40;
        image.fullHeight = image.regionHeight = 20;
        image.channelCount = channels;
        image.colorSpace = space;
        // Samples are interleaved: a step of one pixel is the channel count and a row is 40 times
        // that, so 120 bytes for RGB and 40 for Gray.
        image.channel[0] = {nullptr, pixels_.data(), 8, channels, 40 * channels};
        for (int32_t c = 0; c < channels; ++c)
            image.channelOffset[c] = c;
        return image;
    }

    // Lets go of the handle while kro_, which it was built from, still exists.
    void TearDown() override { analysis_.reset(); }

    std::unique_ptr<Handle> analysis_;
    NegativeCorrection sampling_{};
    std::vector<uint8_t> pixels_;
};

TEST_F(PhotofinishingCompositionTest, FrameExposureOfGrayAndRgbFrames) {
    // Gray: the profile's mean density (value 0: dmax 2.0) / 1000 x 1000.
    ImageBufferDescriptor gray = UniformFrame(color_space::kGray, 0);
    // The -1 entries show which channels a call writes: after the Gray frame only the first has
    // changed.
    float results[3] = {-1, -1, -1};
    ASSERT_EQ(CodeOf([&] {
                  AnalyzeFrameExposure(&analysis_->object, &sampling_, &gray, results, context());
              }),
              0);
    EXPECT_EQ(results[0], 2.0f);
    EXPECT_EQ(results[1], -1);
    // RGB: the one frame's analysis results.
    ImageBufferDescriptor rgb = UniformFrame(color_space::kRGB, 128);
    ASSERT_EQ(CodeOf([&] {
                  AnalyzeFrameExposure(&analysis_->object, &sampling_, &rgb, results, context());
              }),
              0);
    // The single frame is picture 1, so its results 1100, 1200 and 1300 come back divided by 1000.
    EXPECT_EQ(results[0], 1.1f);
    EXPECT_EQ(results[1], 1.2f);
    EXPECT_EQ(results[2], 1.3f);
    // Neither Gray nor RGB, and a handle of no analysis.
    ImageBufferDescriptor cmyk = UniformFrame(color_space::kRGB, 0);
    cmyk.colorSpace = color_space::kCMYK;
    EXPECT_EQ(CodeOf([&] {
                  AnalyzeFrameExposure(&analysis_->object, &sampling_, &cmyk, results, context());
              }),
              kKroErrorBadArgument);
    // A zeroed object carries neither the analysis type nor a state, and it must be refused
    // although the image and the sampling are valid.
    kroobject empty{};
    EXPECT_EQ(CodeOf([&] { AnalyzeFrameExposure(&empty, &sampling_, &rgb, results, context()); }),
              kKroErrorBadArgument);
}

TEST_F(PhotofinishingCompositionTest, FrameProfilesNeedTheirArrays) {
    ImageBufferDescriptor rgb = UniformFrame(color_space::kRGB, 255);
    // Each profile has 496 entries. The 9s are a fill that no expected result contains, so an
    // array still full of 9s was not written.
    std::vector<int16_t> p1(496, 9), p2(496, 9);
    int32_t answer = -1;
    // A refusal carries its code.
    ASSERT_EQ(CodeOf([&] {
                  // Two of the three arrays are present, and the call must be refused before it
                  // writes to either of them.
                  answer = ComputeFrameProfiles(&sampling_, &rgb, p1.data(), p2.data(), nullptr,
                                                context());
              }),
              kKroErrorBadArgument);
    EXPECT_EQ(p1, std::vector<int16_t>(496, 9));
    EXPECT_EQ(p2, std::vector<int16_t>(496, 9));
    ImageBufferDescriptor gray = UniformFrame(color_space::kGray, 255);
    ASSERT_EQ(CodeOf([&] {
                  answer = ComputeFrameProfiles(&sampling_, &gray, p1.data(), nullptr, nullptr,
                                                context());
              }),
              0);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(p1, std::vector<int16_t>(496, 0)); // full scale: dmin 0
    EXPECT_EQ(CodeOf([&] {
                  ComputeFrameProfiles(nullptr, &gray, p1.data(), nullptr, nullptr, context());
              }),
              kKroErrorBadArgument);
    // An image that is not Gray needs three profiles, and is sampled only when it is RGB.
    ImageBufferDescriptor cmyk = rgb;
    cmyk.colorSpace = color_space::kCMYK;
    EXPECT_EQ(CodeOf([&] {
                  ComputeFrameProfiles(&sampling_, &cmyk, p1.data(), nullptr, nullptr, context());
              }),
              kKroErrorBadArgument);
    std::vector<int16_t> p3(496, 9);
    EXPECT_EQ(CodeOf([&] {
                  // All three arrays are given now, so the colour space is the only ground left
                  // for refusal. The code is the same as before, which is why the third array is
                  // checked as well.
                  ComputeFrameProfiles(&sampling_, &cmyk, p1.data(), p2.data(), p3.data(),
                                       context());
              }),
              kKroErrorBadArgument);
    EXPECT_EQ(p3, std::vector<int16_t>(496, 9));
}

TEST_F(PhotofinishingCompositionTest, FilmOrdersOfGrayAndColourFrames) {
    // Gray frames: the mean of each frame / 1000.
    std::vector<int16_t> frames(2 * 496, 1500);
    // The second frame is negative throughout, so its mean must keep the sign: -250 / 1000 is
    // -0.25.
    std::fill(frames.begin() + 496, frames.end(), int16_t(-250));
    float out1[2] = {}, out2[2] = {}, out3[2] = {};
    ASSERT_EQ(CodeOf([&] {
                  // Null second and third profiles make this a Gray order, which needs only the
                  // first output array.
                  AnalyzeFilmOrder(&analysis_->object, 2, frames.data(), nullptr, nullptr, out1,
                                   nullptr, nullptr, context());
              }),
              0);
    EXPECT_EQ(out1[0], 1.5f);
    EXPECT_EQ(out1[1], -0.25f);
    // Colour frames: the analysis's results of each picture.
    ASSERT_EQ(CodeOf([&] {
                  // The same densities serve as all three channels, since the results come from
                  // the stub passes: picture 2 gives 2100 / 1000 = 2.1.
                  AnalyzeFilmOrder(&analysis_->object, 2, frames.data(), frames.data(),
                                   frames.data(), out1, out2, out3, context());
              }),
              0);
    EXPECT_EQ(out1[1], 2.1f);
    EXPECT_EQ(out2[1], 2.2f);
    EXPECT_EQ(out3[0], 1.3f);
    // Orders the analysis cannot take are refused, the results left as they were.
    std::vector<int16_t> nine(9 * 496, 0);
    // One count lies below the accepted range and one above it. Each is tried as a Gray and as a
    // colour order, and both must leave the 7s in place.
    for (int32_t n : {0, 9}) {
        float kept[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
        for (bool colour : {false, true})
            EXPECT_EQ(CodeOf([&] {
                          AnalyzeFilmOrder(
                              &analysis_->object, n, nine.data(), colour ? nine.data() : nullptr,
                              colour ? nine.data() : nullptr, kept, kept, kept, context());
                      }),
                      kKroErrorBadArgument)
                << n;
        for (float v : kept)
            EXPECT_EQ(v, 7);
    }
}

TEST_F(PhotofinishingCompositionTest, FilmFramesWriteSixteenBitTriples) {
    std::vector<int16_t> frames(2 * 496, 0);
    std::vector<int16_t> results(6, -1);
    ASSERT_EQ(CodeOf([&] {
                  AnalyzeFilmFrames(&analysis_->object, 2, frames.data(), frames.data(),
                                    frames.data(), results.data(), context());
              }),
              0);
    // The values stay in thousandths and are grouped by picture: three channels of the first, then
    // three of the second.
    EXPECT_EQ(results, (std::vector<int16_t>{1100, 1200, 1300, 2100, 2200, 2300}));
    // Room for 9 pictures of 3 channels, so a result written by mistake would land inside the
    // array and be seen.
    std::vector<int16_t> untouched(27, -1);
    // Nine frames succeed here without a result, whereas AnalyzeFilmOrder refuses the same count
    // with an error.
    ASSERT_EQ(CodeOf([&] {
                  AnalyzeFilmFrames(&analysis_->object, 9, frames.data(), frames.data(),
                                    frames.data(), untouched.data(), context());
              }),
              0);
    EXPECT_EQ(untouched, std::vector<int16_t>(27, -1));
}

} // namespace
} // namespace kro
