// The host's cancel reaches the roads that once ran to their end without asking: selective
// colour's per-pixel path (bilevel pages, single lines) polls once a band of rows as its grid path
// does, and the frame sampling behind a frame's exposure and profiles once a channel. A cancel at
// the first poll answers the cancel code and leaves what the road had not reached unwritten;
// without a cancel each road asks at least that often and completes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_bands.h"
#include "kro311/photofinishing/film/frame_sampling.h"
#include "tests/transform/transform_run_fixture.h"

namespace kro {
namespace {

using test::Handle;
using test::Image;
using test::SccNode;

// The polls so far and the poll that cancels (0: none does).
struct CancelCounter {
    int32_t polls = 0;
    int32_t cancelAt = 0;
};

int32_t CountAndCancel(void* data) {
    auto* counter = static_cast<CancelCounter*>(data);
    ++counter->polls;
    return counter->cancelAt != 0 && counter->polls >= counter->cancelAt ? 1 : 0;
}

// A width whose band is 512 rows, and a page of three bands, the last one short.
constexpr int32_t kPageWidth = 2048;
constexpr int32_t kPageHeight = 1030;
constexpr int32_t kFrameWidth = 40, kFrameHeight = 20;
// The one-channel space whose pages selective colour corrects pixel by pixel, whatever their
// height (the bilevel space of the transform's own table).
constexpr uint32_t kDirectPathSpace = 0xc14003;

class CancelRoads : public test::TransformRunTest {
  protected:
    void SetUp() override {
        TransformRunTest::SetUp();
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, &CountAndCancel,
                                        kKroKeyCallbackData, static_cast<void*>(&counter_)),
                  0);
        analysis_ = std::make_unique<Handle>(kro_.get());
        ASSERT_EQ(kro_->CreatePhotofinishingAnalysis(&analysis_->object), 0) << LastError();
        sampling_.gradation[0] = sampling_.gradation[1] = sampling_.gradation[2] = 1.0f;
        sampling_.presetDensityMax[0] = sampling_.presetDensityMax[1] = 2.0f;
        sampling_.presetDensityMax[2] = 2.0f;
    }
    void TearDown() override {
        KROCancelCallback none = nullptr;
        kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, none);
        analysis_.reset();
    }

    // A red node that moves every pixel of a mid-grey page.
    int32_t MakeGreyLifting(Handle& transform, uint32_t space) {
        SccNode grey;
        grey.centre = {128, 128, 128, 0};
        grey.delta = {40, 40, 40, 0};
        grey.lower = {180, 255, 255};
        grey.upper = {180, 255, 255};
        return MakeSelective(transform, {grey}, space);
    }

    static Image Frame(uint32_t space) {
        Image frame(kFrameWidth, kFrameHeight, space == color_space::kRGB ? 3 : 1, space);
        for (size_t i = 0; i < frame.bytes.size(); ++i)
            frame.bytes[i] = uint8_t(60 + i % 97);
        return frame;
    }

    CancelCounter counter_;
    std::unique_ptr<Handle> analysis_; // made once the instance is
    NegativeCorrection sampling_{};
};

TEST_F(CancelRoads, ACancelAtTheFirstPollStopsEachRoad) {
    const int32_t bandRows = int32_t(CancelBandRows(kPageWidth));
    ASSERT_LT(bandRows, kPageHeight) << "the page must hold more than one band";
    const int32_t pageBands = (kPageHeight + bandRows - 1) / bandRows;
    std::vector<int16_t> profiles(3 * 496);
    float results[3] = {};

    struct Road {
        const char* name;
        // Sets the road's input afresh, runs it, and answers the interface's answer.
        std::function<int32_t()> run;
        // Whether what the road had not reached at the first poll is still as it was (null
        // where the first poll comes after the last write).
        std::function<bool()> unreached;
        int32_t leastPolls; // polls of a whole run without a cancel
    };
    Handle bilevel(kro_.get()), line(kro_.get()), grid(kro_.get());
    ASSERT_EQ(MakeGreyLifting(bilevel, color_space::kRGB), 0) << LastError();
    ASSERT_EQ(MakeGreyLifting(line, color_space::kRGB), 0) << LastError();
    ASSERT_EQ(MakeGreyLifting(grid, color_space::kRGB), 0) << LastError();
    Image page(kPageWidth, kPageHeight, 3, kDirectPathSpace);
    Image wideLine(kPageWidth, 1, 3, color_space::kRGB);
    Image gridPage(kPageWidth, kPageHeight, 3, color_space::kRGB);
    Image gray = Frame(color_space::kGray), rgb = Frame(color_space::kRGB);
    const auto lastRowUntouched = [&](const Image& image) {
        const auto row = image.bytes.end() - image.d.channel[0].lineStride;
        return std::all_of(row, image.bytes.end(), [&](uint8_t v) { return v == 128; });
    };
    const auto resultsUntouched = [&] {
        return std::all_of(results, results + 3, [&](float v) { return v == -7.0f; });
    };
    const auto profileUntouched = [&](int32_t k) {
        return std::all_of(profiles.begin() + 496 * k, profiles.begin() + 496 * (k + 1),
                           [](int16_t v) { return v == -7; });
    };
    const auto fresh = [&](Image& image) {
        std::fill(image.bytes.begin(), image.bytes.end(), uint8_t(128));
        return &image.d;
    };
    const auto unset = [&] {
        std::fill(results, results + 3, -7.0f);
        std::fill(profiles.begin(), profiles.end(), int16_t(-7));
    };
    const Road roads[] = {
        {"selective colour, bilevel page",
         [&] {
             ImageBufferDescriptor* d = fresh(page);
             return kro_->ExecuteTransform(&bilevel.object, d, d);
         },
         [&] { return lastRowUntouched(page); }, pageBands},
        {"selective colour, one line",
         [&] {
             ImageBufferDescriptor* d = fresh(wideLine);
             return kro_->ExecuteTransform(&line.object, d, d);
         },
         nullptr, 1},
        {"selective colour through its grid",
         [&] {
             ImageBufferDescriptor* d = fresh(gridPage);
             return kro_->ExecuteTransform(&grid.object, d, d);
         },
         [&] { return lastRowUntouched(gridPage); }, pageBands},
        {"exposure of a grey frame",
         [&] {
             unset();
             return kro_->AnalyzeFrameExposure(&analysis_->object, 0, &sampling_, &gray.d, results);
         },
         resultsUntouched, 1},
        {"exposure of an RGB frame",
         [&] {
             unset();
             return kro_->AnalyzeFrameExposure(&analysis_->object, 0, &sampling_, &rgb.d, results);
         },
         resultsUntouched, 3},
        {"profiles of a grey frame",
         [&] {
             unset();
             return kro_->ComputeFrameProfiles(&sampling_, &gray.d, profiles.data(), nullptr,
                                               nullptr);
         },
         nullptr, 1},
        {"profiles of an RGB frame",
         [&] {
             unset();
             return kro_->ComputeFrameProfiles(&sampling_, &rgb.d, profiles.data(),
                                               profiles.data() + 496, profiles.data() + 992);
         },
         [&] { return profileUntouched(1) && profileUntouched(2); }, 3},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        counter_ = {0, 0};
        ASSERT_EQ(road.run(), 0) << LastError();
        EXPECT_GE(counter_.polls, road.leastPolls);
        if (road.unreached) {
            EXPECT_FALSE(road.unreached()) << "an uncancelled run reaches all";
        }
        counter_ = {0, 1};
        EXPECT_EQ(road.run(), 1);
        EXPECT_EQ(LastError(), kKroErrorCancelled);
        if (road.unreached) {
            EXPECT_TRUE(road.unreached());
        }
    }
}

} // namespace
} // namespace kro
