// Whole film orders through the library's passes, on synthetic strips of known exposure: the
// results follow the exposure, neutral scenes aim at the film's grey, results and aims agree,
// identical frames are grouped, and orders at the edges of the level tables still decide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "kro311/photofinishing/film/film_analysis_driver.h"
#include "kro311/photofinishing/film/film_pass_steps.h"
#include "kro311/photofinishing/film/photofinishing_state.h"
#include "tests/core/test_context.h"
#include "tests/photofinishing/film/synthetic_film_strip.h"

namespace kro {
namespace {

using test::FilmFrames;
using test::FrameScene;
using test::MakeFilmOrder;

class FilmOrderTest : public testing::Test {
  protected:
    void SetUp() override {
        state_ = std::make_unique<PhotofinishingState>();
        std::memset(static_cast<void*>(state_.get()), 0, sizeof *state_);
        InitPhotofinishingDefaults(*state_);
        state_->context = context_.get();
    }

    // Runs the order; frame i's results are picture i + 1's.
    void Run(const FilmFrames& frames) {
        const int32_t n = static_cast<int32_t>(frames.ch1.size() / kValuesPerPicture);
        results_.assign(size_t(3 * n), 0);
        AnalyzeFilmOrder16(*state_, n, frames.ch1.data(), frames.ch2.data(), frames.ch3.data(),
                           results_.data());
    }

    int64_t ResultSum(int32_t k) const {
        return int64_t{state_->resultCh1[k]} + state_->resultCh2[k] + state_->resultCh3[k];
    }

    // Every picture's results against its aims, and within the range a print can take.
    void ExpectDecided() const {
        ASSERT_EQ(state_->stripAnalysed, 1);
        for (int32_t k = 1; k <= state_->pictureCount; ++k) {
            EXPECT_NE(state_->picFlags[k] & kPicTreated, 0) << k;
            EXPECT_EQ(state_->resultCh3[k] - state_->resultCh2[k], state_->picAim32[k]) << k;
            EXPECT_EQ(state_->resultCh1[k] - state_->resultCh2[k], state_->picAim12[k]) << k;
            for (int32_t c = 0; c < 3; ++c) {
                EXPECT_LT(std::abs(results_[size_t(3 * (k - 1) + c)]), 20000) << k;
            }
        }
    }

    std::unique_ptr<LibraryContext> context_ = test::MakeBareContext();
    std::unique_ptr<PhotofinishingState> state_;
    std::vector<int16_t> results_;
};

// Each frame's scene is kStep denser per channel; its rebate (zone 0 of every slot) is film base
// and stays, so the frame's density sum rises by 3 kStep x 15 / 16.
TEST_F(FilmOrderTest, ResultsFollowTheExposure) {
    const int32_t kStep = 150;
    const int64_t sumStep = 3 * kStep * 15 / 16;
    Run(MakeFilmOrder({{0}, {kStep}, {2 * kStep}, {3 * kStep}}));
    ExpectDecided();
    for (int32_t k = 1; k < 4; ++k) {
        EXPECT_GT(state_->resultCh1[k + 1], state_->resultCh1[k]) << k;
        EXPECT_GT(state_->resultCh2[k + 1], state_->resultCh2[k]) << k;
        EXPECT_GT(state_->resultCh3[k + 1], state_->resultCh3[k]) << k;
        const int64_t step = ResultSum(k + 1) - ResultSum(k);
        EXPECT_LE(std::abs(step - sumStep), sumStep / 4) << step << " at " << k;
    }
}

TEST_F(FilmOrderTest, NeutralScenesAimAtTheFilmGrey) {
    Run(MakeFilmOrder({{0, false}, {200, false}, {400, false}}));
    ExpectDecided();
    for (int32_t k = 1; k <= 3; ++k) {
        const int32_t level = TableLevelOfSum(state_->picExposure[k]);
        EXPECT_LE(std::abs(state_->picAim32[k] - state_->refGrey32[level]), 30) << k;
        EXPECT_LE(std::abs(state_->picAim12[k] - state_->refGrey12[level]), 30) << k;
    }
}

TEST_F(FilmOrderTest, IdenticalFramesAreGroupedAlike) {
    Run(MakeFilmOrder({{100}, {100}, {100}}));
    ExpectDecided();
    for (int32_t k = 1; k <= 3; ++k) {
        EXPECT_NE(state_->picFlags[k] & (kPicGroupA | kPicGroupB), 0) << k;
        EXPECT_EQ(state_->resultCh1[k], state_->resultCh1[1]);
        EXPECT_EQ(state_->resultCh2[k], state_->resultCh2[1]);
        EXPECT_EQ(state_->resultCh3[k], state_->resultCh3[1]);
    }
}

TEST_F(FilmOrderTest, OrdersAtTheEdgesStillDecide) {
    struct EdgeCase {
        const char* name;
        int32_t frames;
        std::function<void(FilmFrames&)> edit;
    };
    const EdgeCase cases[] = {
        {"oneUniformDensity", 1,
         [](FilmFrames& f) {
             for (auto* ch : {&f.ch1, &f.ch2, &f.ch3})
                 std::fill(ch->begin(), ch->end(), int16_t(1200));
         }},
        {"eightFrames", 8, [](FilmFrames&) {}},
        // Every channel clipped: sums of 11400, a level past the tables.
        {"allClipped", 2,
         [](FilmFrames& f) {
             for (auto* ch : {&f.ch1, &f.ch2, &f.ch3})
                 std::fill(ch->begin(), ch->end(), int16_t(30000));
         }},
        // Sums far below 0: they saturate, their levels are the lowest.
        {"farBelowZero", 2,
         [](FilmFrames& f) {
             for (auto* ch : {&f.ch1, &f.ch2, &f.ch3})
                 std::fill(ch->begin(), ch->end(), int16_t(-20000));
         }},
        {"halfClippedHalfNegative", 3,
         [](FilmFrames& f) {
             for (size_t i = 0; i < f.ch1.size(); i += 2)
                 f.ch3[i] = f.ch2[i] = f.ch1[i] = int16_t(-32768);
             for (size_t i = 1; i < f.ch1.size(); i += 4)
                 f.ch3[i] = f.ch2[i] = f.ch1[i] = int16_t(32767);
         }},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FrameScene> scenes;
        for (int32_t i = 0; i < c.frames; ++i)
            scenes.push_back({60 * i, i % 2 == 0});
        FilmFrames frames = MakeFilmOrder(scenes);
        c.edit(frames);
        Run(frames);
        ExpectDecided();
        for (size_t i = 0; i < size_t(c.frames) * kValuesPerPicture; ++i)
            ASSERT_LE(state_->densityLevel[i], kLastDensityLevel);
    }
    EXPECT_EQ(state_->densitySum[2], -32768); // -60000 saturated, not wrapped
}

// Reference points the caller gives may lie anywhere: the film base, the grey lines and the
// aims read only levels 0 .. 44.
TEST_F(FilmOrderTest, CallerReferencePointsOutsideTheLevels) {
    const int32_t points[][3] = {
        {30000, 30000, 30000}, {-30000, -30000, -30000}, {9000, 100, 5000}};
    for (const auto& point : points) {
        for (int32_t i = 0; i < kReferencePoints; ++i) {
            state_->refPointCh3[i] = point[0] + 100 * i;
            state_->refPointCh2[i] = point[1];
            state_->refPointCh1[i] = point[2] - 100 * i;
        }
        Run(MakeFilmOrder({{0}, {300, false}}));
        ExpectDecided();
    }
}

TEST_F(FilmOrderTest, FloatResultsAreTheSameDecisions) {
    const FilmFrames frames = MakeFilmOrder({{0}, {150}});
    Run(frames);
    const std::vector<int16_t> sixteen = results_;
    float out1[2], out2[2], out3[2];
    AnalyzeFilmOrderFloat(*state_, 2, frames.ch1.data(), frames.ch2.data(), frames.ch3.data(), out1,
                          out2, out3);
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_FLOAT_EQ(out1[i], static_cast<float>(sixteen[size_t(3 * i)] / 1000.0));
        EXPECT_FLOAT_EQ(out2[i], static_cast<float>(sixteen[size_t(3 * i + 1)] / 1000.0));
        EXPECT_FLOAT_EQ(out3[i], static_cast<float>(sixteen[size_t(3 * i + 2)] / 1000.0));
    }
}

} // namespace
} // namespace kro
