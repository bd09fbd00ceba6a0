// Frame sampling against ImageMagick: on a 16-bit noise TIFF that ImageMagick writes, the box
// means at the sampling points equal ImageMagick's mean of the same 3 x 3 crops, and the sampled
// densities are those means through the density curve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/imagefile/image_file.h"
#include "kro311/photofinishing/film/frame_sampling.h"
#include "kro311/transform/formulas/tone_functions.h"
#include "tests/core/ci_run.h"
#include "tests/core/temp_folder.h"
#include "tests/core/test_context.h"

namespace kro {
namespace {

// Lets convert write a noise TIFF, reads it through the library with ReadTiff and samples it into
// three density profiles. A second run of convert prints the channel means of 3 x 3 crops, which
// are compared with BoxMean16 and, through DensityFromValue, with the profile entries. The means
// arrive as plain text in crop order, so the loops that read them must follow the loop that wrote
// the crops. Without convert the test is skipped, and in CI it also fails.
bool HaveImageMagick() {
    if (std::system("command -v convert > /dev/null 2>&1") == 0) return true;
    if (test::InCi()) ADD_FAILURE() << "ImageMagick missing";
    return false;
}

std::string Output(const std::string& command) {
    std::string text;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return text;
    char chunk[256];
    // A line longer than the chunk arrives in pieces, which are simply joined. A command that
    // prints nothing gives an empty string, which the caller must catch.
    while (fgets(chunk, sizeof chunk, pipe) != nullptr)
        text += chunk;
    pclose(pipe);
    return text;
}

// The whole file in one interleaved buffer.
struct ReadFrame {
    // Owns the samples that image.channel[0].data points to, so the descriptor is good only while
    // this vector lives and is not resized.
    std::vector<uint8_t> pixels;
    ImageBufferDescriptor image{};
};

bool ReadTiff(const std::string& path, ReadFrame* frame, LibraryContext* context) {
    ImageFile file{};
    ImageBufferDescriptor& image = frame->image;
    // Opening fills in the stride and height that size the buffer below.
    if (!RunInFrame(context,
                    [&] { OpenImageFileForReading(path.c_str(), &image, &file, 0, context); }))
        return false;
    frame->pixels.assign(size_t(image.channel[0].lineStride) * size_t(image.fullHeight), 0);
    // The region to read is set on a copy, so the caller's descriptor keeps the values from the
    // opening.
    ImageBufferDescriptor lines = image;
    lines.channel[0].data = frame->pixels.data();
    lines.regionY = 0;
    lines.regionHeight = image.fullHeight;
    const bool read = ReadImageFileLines(&file, &lines, context) == 0;
    // Runs whether or not the read succeeded; the outcome is already kept in read.
    CloseImageFileAfterReading(&file, &image, context);
    image.channel[0].data = frame->pixels.data();
    return read;
}

TEST(FrameSamplingImageMagick, BoxMeansAreTheMeansOfImageMagicksCrops) {
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
    test::TempFolder folder;
    const std::string tiff = folder / "noise.tif";
    // The fixed seed repeats the noise from run to run. 70 and 37 are not multiples of 32 and 17,
    // so the point positions have to round.
    ASSERT_EQ(std::system(("convert -size 70x37 xc: -seed 11 +noise Random -depth 16 -compress "
                           "None '" +
                           tiff + "' > /dev/null 2>&1")
                              .c_str()),
              0);
    auto context = test::MakeBareContext();
    ReadFrame frame;
    ASSERT_TRUE(ReadTiff(tiff, &frame, context.get())) << ContextErrorCode(context.get());
    const ImageBufferDescriptor& image = frame.image;
    ASSERT_EQ(image.colorSpace, color_space::kRGB);
    ASSERT_EQ(image.channel[0].bits, 16);

    NegativeCorrection sampling{};
    for (int32_t c = 0; c < 3; ++c) {
        // These three settings are repeated as literals in the DensityFromValue call below; change
        // them together.
        sampling.gradation[c] = 0.9f;
        sampling.presetDensityMin[c] = 0.2f;
        sampling.presetDensityMax[c] = 2.8f;
    }
    // 496 = 31 columns x 16 rows of sampling points.
    std::vector<std::vector<int16_t>> profiles(3, std::vector<int16_t>(496));
    ASSERT_TRUE(RunInFrame(context.get(), [&] {
        SampleFrameDensities(sampling, image, profiles[0].data(), profiles[1].data(),
                             profiles[2].data(), context.get());
    }));

    // All crops in one run of ImageMagick, one line of three channel means each.
    const int32_t points[][2] = {{2, 2}, {16, 8}, {31, 16}, {7, 13}, {25, 3}};
    // Division rounds down: column 31 lies at 2170 / 32 = 67, so its crop covers 66 to 68 and
    // stays inside the 70 pixels.
    auto xOf = [&](int32_t i) { return int64_t(i) * image.fullWidth / 32; };
    auto yOf = [&](int32_t j) { return int64_t(j) * image.fullHeight / 17; };
    std::ostringstream crops;
    crops << "convert";
    for (const auto& [i, j] : points)
        crops << " \\( '" << tiff << "' -crop 3x3+" << xOf(i) - 1 << "+" << yOf(j) - 1
              << " +repage \\)";
    // 17 digits carry a double through the text unchanged, so the sum of nine samples can be
    // recovered exactly.
    crops << " -precision 17 -format '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]\\n' info:";
    std::istringstream means(Output(crops.str()));
    for (const auto& [i, j] : points) {
        const int64_t x = xOf(i), y = yOf(j);
        SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
        for (int32_t c = 0; c < 3; ++c) {
            double mean = -1;
            // Also stops the test when convert failed and printed nothing.
            ASSERT_TRUE(means >> mean);
            // ImageMagick's mean on 0..1 back to the nine samples' sum, then its floor.
            const auto floorMean = uint32_t(std::llround(mean * 65535.0 * 9.0) / 9);
            // The address of the middle sample, in bytes; the crop starts one pixel left and above
            // to cover the same box.
            const uint8_t* centre = frame.pixels.data() + y * image.channel[0].lineStride +
                                    x * image.channel[0].pixelStride + image.channelOffset[c];
            EXPECT_EQ(
                BoxMean16(centre, image.channel[0].pixelStride, image.channel[0].lineStride, 3, 3),
                floorMean)
                << "channel " << c;
            // The curve takes values on 0..255, so the 16-bit mean is scaled: 32896 becomes 128.
            // Its fraction was dropped before this step.
            const double density =
                DensityFromValue(floorMean * 255.0 / 65535.0, 0.2f, 2.8f, 0.9f, 1.0);
            // Entries run down a column first. The density is narrowed to float before the product
            // is truncated, an order that can decide the last digit: 1.2349 is stored as 1234.
            EXPECT_EQ(profiles[size_t(c)][size_t(16 * (i - 1) + (j - 1))],
                      int16_t(std::trunc(double(float(density)) * 1000.0)))
                << "channel " << c;
        }
    }
}

} // namespace
} // namespace kro
