// The objects the image operation tables run, each made on first use and destroyed after the
// test: links between installed profiles, a parameter transform, a 3 x 3 box filter, a
// histogram, a photofinishing analysis and the density curves the frame sampling takes; and
// files new to each call in the instance's root.
#ifndef KRO311_TESTS_CORE_IMAGE_OPERATION_OBJECTS_H
#define KRO311_TESTS_CORE_IMAGE_OPERATION_OBJECTS_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kro311/analysis/histograms/histogram2.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/installed_profiles.h"

namespace kro::test {

class OperationObjects : public LibraryTest {
  public:
    KROInstance& kro() { return *kro_; }
    int32_t Error() { return LastError(); }
    Refusal Cause() { return LastCause(); }

    kroobject* RgbToCmyk() { return Link(&rgbToCmyk_, kSrgbProfile, kDefaultCmykProfile); }
    kroobject* CmykToRgb() { return Link(&cmykToRgb_, kDefaultCmykProfile, kSrgbProfile); }
    kroobject* RgbToRgb() { return Link(&rgbToRgb_, kSrgbProfile, kAdobeRgbProfile); }
    kroobject* Adjustment() {
        if (adjustment_.typeId == 0) {
            EXPECT_EQ(kro_->CreateParameterTransform(&adjustment_, &saturation_), 0);
        }
        return &adjustment_;
    }
    // Not prepared: each table prepares it for its own source.
    kroobject* BoxFilter() {
        if (box_.typeId == 0) {
            EXPECT_EQ(kro_->CreateBoxFilter(&box_, 3), 0) << LastError();
        }
        return &box_;
    }
    // Made of the first image it is asked for.
    kroobject* HistogramOf(const ImageBufferDescriptor* image) {
        if (histogram_.typeId == 0) {
            EXPECT_EQ(
                kro311::Create(*kro_, kHistogram2TypeId, &histogram_, kHistogramImageKey, image), 0)
                << LastError();
        }
        return &histogram_;
    }
    kroobject* Analysis() {
        if (analysis_.typeId == 0) {
            EXPECT_EQ(kro_->CreatePhotofinishingAnalysis(&analysis_), 0) << LastError();
        }
        return &analysis_;
    }
    const NegativeCorrection& Sampling() {
        for (int32_t c = 0; c < 3; ++c) {
            sampling_.gradation[c] = 1.0f;
            sampling_.presetDensityMax[c] = 2.0f;
        }
        return sampling_;
    }
    std::string NewFile() {
        return (std::filesystem::path(root_.Path()) / ("out" + std::to_string(++files_) + ".tif"))
            .string();
    }

  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
    }
    // A table that makes objects of its own destroys them first.
    void TearDown() override {
        for (kroobject* made :
             {&rgbToCmyk_, &cmykToRgb_, &rgbToRgb_, &adjustment_, &box_, &histogram_, &analysis_})
            if (made->typeId != 0) kro_->DestroyObject(made);
    }

  private:
    kroobject* Link(kroobject* link, const char* from, const char* to) {
        if (link->typeId == 0) {
            const char* sources[2] = {from, to};
            const int32_t kinds[2] = {7, 7};
            EXPECT_EQ(kro_->GetCachedLink(2, sources, kinds, link), 0) << LastError();
        }
        return link;
    }

    kroobject rgbToCmyk_{}, cmykToRgb_{}, rgbToRgb_{}, adjustment_{}, box_{}, histogram_{},
        analysis_{};
    NegativeCorrection sampling_{};
    float saturation_ = 140;
    int32_t files_ = 0;
};

} // namespace kro::test

#endif
