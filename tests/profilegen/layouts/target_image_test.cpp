// The chart of a target list drawn as a Lab and a device image through the ColorTag's target
// image key.
#include <gtest/gtest.h>

#include <cmath>

#include "kro311/profiles/colortag/color_tag.h"
#include "tests/profilegen/layouts/target_layout_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;
using test::ListPatch;

// Draws a chart and reads single pixels back from the Lab and device images. MakeChart derives the
// values of a patch from its column and row, so a test can work out what to expect from the place
// alone; Centre turns a place into a pixel position and Pixel finds its bytes. Render passes the
// tag, the sheet and both descriptors to GetAttributes. After a successful call the test releases
// each image that was filled with FreeImageLines.
constexpr int32_t kColumns = 22, kRows = 12, kPatchSide = 19;

class TargetImageTest : public test::TargetLayoutTest {
  protected:
    // A 22 x 12 chart on sheet 0 with one patch of sheet 1 and one empty place (21, 11).
    void MakeChart(kroobject* tag, uint32_t space, int32_t channels) {
        ASSERT_EQ(MakeTag(tag), 0);
        std::vector<ListPatch> patches;
        for (int32_t r = 0; r < kRows; ++r)
            for (int32_t c = 0; c < kColumns; ++c) {
                // Leaving out the last place gives 263 patches for 264 places, so there is one gap
                // to check.
                if (r == kRows - 1 && c == kColumns - 1) continue;
                // The values stay inside the list's Lab range: L reaches at most 94, a runs from
                // -60 to 45 and b from 70 down to 4, so nothing is clipped.
                const float l = float(4 * c + r), a = float(5 * c - 60), b = float(70 - 6 * r);
                patches.push_back({0,
                                   uint8_t(c),
                                   uint8_t(r),
                                   {float(4 * c), float(8 * r), 50, 100, 0, 0},
                                   {l, a, b}});
            }
        // Another sheet's patch at (0, 0) is drawn only on its own sheet.
        patches.push_back({1, 0, 0, {1, 1, 1, 1}, {0, 0, 0}});
        // The device range is 0..100 for RGB too, so one formula gives the expected byte in both
        // spaces.
        MakeList(&Data(tag).parameterList, space, channels, patches, {2, kColumns, kRows}, cs::kLab,
                 100);
    }
    int32_t Render(kroobject* tag, int32_t sheet, ImageBufferDescriptor* device,
                   ImageBufferDescriptor* lab) {
        return kro311::GetAttributes(*kro_, tag, kTagTargetImageKey, sheet, device, lab);
    }
    // Points at the first channel of the pixel; the others follow as single bytes, so index 2 of a
    // Lab pixel is b.
    static const uint8_t* Pixel(const ImageBufferDescriptor& image, int32_t x, int32_t y) {
        return image.channel[0].data + y * image.channel[0].lineStride +
               x * image.channel[0].pixelStride;
    }
    // A place takes 19 pixels and one line, and the first line comes before it: place 0 is centred
    // at 10, place 1 at 30 and place 21 at 430.
    static int32_t Centre(int32_t place) { return place * (kPatchSide + 1) + 1 + kPatchSide / 2; }
};

TEST_F(TargetImageTest, PatchesFramesAndEmptyPlaces) {
    struct Case {
        uint32_t space;
        int32_t channels;
        // The byte of an unprinted pixel: no ink is 0 in CMYK, while full signal is 255 in RGB.
        uint8_t paper;
    } cases[] = {{cs::kCMYK, 4, 0}, {cs::kRGB, 3, 255}};
    for (const Case& k : cases) {
        test::Handle tag(kro_.get());
        MakeChart(&tag.object, k.space, k.channels);
        ImageBufferDescriptor device{}, lab{};
        ASSERT_EQ(Render(&tag.object, 0, &device, &lab), 0) << LastError();
        for (const ImageBufferDescriptor* image : {&lab, &device}) {
            // 22 x 20 + 1 = 441 and 12 x 20 + 1 = 241; the one added is the closing frame line.
            EXPECT_EQ(image->fullWidth, 441);
            EXPECT_EQ(image->fullHeight, 241);
            EXPECT_EQ(image->regionWidth, 441);
            EXPECT_EQ(image->xResolution, 72.0f);
        }
        EXPECT_EQ(lab.colorSpace, cs::kLabPercent);
        EXPECT_EQ(device.colorSpace, k.space);
        EXPECT_EQ(device.channelCount, k.channels);
        for (int32_t r = 0; r < kRows; ++r)
            for (int32_t c = 0; c < kColumns; ++c) {
                const uint8_t* p = Pixel(lab, Centre(c), Centre(r));
                const uint8_t* d = Pixel(device, Centre(c), Centre(r));
                if (r == kRows - 1 && c == kColumns - 1) {
                    // An empty place is white in the Lab image, L 100 with a and b at zero, and
                    // paper in the device image.
                    EXPECT_EQ(p[0], 255);
                    EXPECT_EQ(p[1], 128);
                    EXPECT_EQ(d[0], k.paper);
                    continue;
                }
                // Decoded: L = byte x 100 / 255, a and b = byte - 128.
                EXPECT_NEAR(p[0] * 100.0 / 255, 4 * c + r, 1.0) << c << " " << r;
                EXPECT_NEAR(p[1] - 128, 5 * c - 60, 1.0);
                EXPECT_NEAR(p[2] - 128, 70 - 6 * r, 1.0);
                // Percent is scaled to a byte and rounded: column 1 has 4 percent, 10.2, so 10.
                EXPECT_EQ(d[0], uint8_t(std::floor(4 * c * 2.55 + 0.5)));
                EXPECT_EQ(d[1], uint8_t(std::floor(8 * r * 2.55 + 0.5)));
            }
        // Frame lines and separators.
        for (int32_t x : {0, 20, 440})
            for (int32_t y : {0, 7, 240}) {
                // Row 7 runs through the first row of patches, so there only the vertical lines at
                // 0, 20 and 440 can make these pixels blank.
                EXPECT_EQ(Pixel(lab, x, y)[0], 255);
                EXPECT_EQ(Pixel(lab, x, y)[2], 128);
                for (int32_t c = 0; c < k.channels; ++c)
                    EXPECT_EQ(Pixel(device, x, y)[c], k.paper);
            }
        kro_->FreeImageLines(&device);
        kro_->FreeImageLines(&lab);
    }
}

TEST_F(TargetImageTest, OtherSheetsAreNotDrawn) {
    test::Handle tag(kro_.get());
    MakeChart(&tag.object, cs::kCMYK, 4);
    ImageBufferDescriptor device{}, lab{};
    ASSERT_EQ(Render(&tag.object, 1, &device, &lab), 0) << LastError();
    // Sheet 1 has a single patch, with L 0, at the first place. The next place is white although
    // sheet 0 has a patch there.
    EXPECT_EQ(Pixel(lab, Centre(0), Centre(0))[0], 0);
    EXPECT_EQ(Pixel(lab, Centre(1), Centre(0))[0], 255);
    EXPECT_EQ(Pixel(device, Centre(1), Centre(0))[0], 0);
    kro_->FreeImageLines(&device);
    kro_->FreeImageLines(&lab);
}

TEST_F(TargetImageTest, AListWithoutDeviceValuesLeavesTheDeviceImageAlone) {
    test::Handle tag(kro_.get());
    MakeChart(&tag.object, cs::kLch, 3); // no device space among the entries
    ImageBufferDescriptor device{}, lab{};
    // A value no render would give, so finding it unchanged shows that the descriptor was not
    // written. Only the Lab image is released at the end.
    device.fullWidth = 7;
    ASSERT_EQ(Render(&tag.object, 0, &device, &lab), 0) << LastError();
    EXPECT_EQ(device.fullWidth, 7);
    EXPECT_EQ(device.channel[0].data, nullptr);
    EXPECT_EQ(lab.fullWidth, 441);
    kro_->FreeImageLines(&lab);
}

TEST_F(TargetImageTest, ChartsWithoutADrawablePatchAreRefused) {
    // No columns, then 300 columns, then 400 rows; a patch location has eight bits for each and
    // cannot go past 255. The patch at the first place is the same each time, so the maxima alone
    // decide.
    for (const std::array<float, 3> maxima :
         {std::array<float, 3>{1, 0, 12}, std::array<float, 3>{1, 300, 12},
          std::array<float, 3>{1, 22, 400}}) {
        test::Handle tag(kro_.get());
        ASSERT_EQ(MakeTag(&tag.object), 0);
        MakeList(&Data(&tag.object).parameterList, cs::kRGB, 3, {{0, 0, 0, {}, {50, 0, 0}}},
                 maxima);
        ImageBufferDescriptor device{}, lab{};
        EXPECT_EQ(Render(&tag.object, 0, &device, &lab), 1) << maxima[1] << " " << maxima[2];
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        // A refused render leaves no lines behind, so there is nothing to release here.
        EXPECT_EQ(lab.channel[0].data, nullptr);
    }
}

} // namespace
} // namespace kro
