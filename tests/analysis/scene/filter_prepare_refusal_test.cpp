// The roads that make a Filter of their own and cannot go on when its prepare refuses answer the
// refusal's own code: the layout code where the kind refused the image without raising (the deep
// reduction given an 8-bit page, a resampled file of more channels than resampling takes), the
// memory code where an allocation of the prepare failed. A refused image answered as out of
// memory, or as "unspecified", sends the host to the wrong remedy.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kro311/analysis/scene/image_analysis.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/core/failing_allocations.h"
#include "tests/imagefile/eps/eps_support.h"

namespace kro::test {
namespace {

constexpr int32_t kTiffFormat = 0;
constexpr int32_t kResampledRead = 0;
constexpr int32_t kEpsFormat = 3;
constexpr int32_t kEpsPreviewOption = 3, kPreviewNotStored = 3;

class FilterPrepareRefusal : public AnalysisTest {
  protected:
    std::string PathOf(const char* name) const { return root_.Path() + name; }

    // An uncompressed TIFF of `channels` 8-bit samples a pixel in the space, through our writer.
    std::string WriteTiff(const char* name, uint32_t space, int32_t channels, int32_t width,
                          int32_t height) {
        const std::string path = PathOf(name);
        std::vector<uint8_t> rows(size_t(width) * size_t(height) * size_t(channels));
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = uint8_t(i * 7 / 3);
        ImageBufferDescriptor d{};
        d.fullWidth = d.regionWidth = width;
        d.fullHeight = d.regionHeight = height;
        d.channelCount = channels;
        d.colorSpace = space;
        d.xResolution = d.yResolution = 144.0f;
        d.channel[0] = {nullptr, rows.data(), 8, channels, width * channels};
        for (int32_t c = 0; c < channels; ++c)
            d.channelOffset[c] = c;
        ImageFile file{};
        EXPECT_EQ(kro_->OpenImageWrite(path.c_str(), &d, kTiffFormat, &file), 0) << LastError();
        EXPECT_EQ(kro_->WriteImageLines(&file, &d), 0) << LastError();
        EXPECT_EQ(kro_->CloseImageWrite(&file, &d), 0) << LastError();
        return path;
    }

    // What the runs of `road` answer with each of its allocations failing in turn (each run
    // leaving none of the library's blocks behind): the codes of the runs the failure struck
    // and that failed. An EPS preview that cannot be had for memory fails the write too.
    std::set<int32_t> CodesUnderFailedAllocations(const std::function<int32_t()>& road) {
        int64_t total = 0;
        {
            FailingAllocations counting(INT64_MAX);
            EXPECT_EQ(road(), 0) << LastError();
            total = counting.Allocations();
        }
        std::set<int32_t> codes;
        for (int64_t n = 1; n <= total; ++n) {
            int32_t answer = 0;
            bool failed = false;
            int64_t kept = 0;
            {
                FailingAllocations failing(n);
                answer = road();
                failed = failing.Failed();
                kept = failing.LiveBlocks();
            }
            const int32_t code = LastError();
            // A failure anywhere frees what the run made.
            EXPECT_EQ(kept, 0) << "allocation " << n << " of " << total << " failing";
            if (!failed) continue;
            if (answer != 0) codes.insert(code);
        }
        return codes;
    }
};

TEST_F(FilterPrepareRefusal, EachRoadAnswersWhatThePrepareAnswered) {
    const std::string rgb = WriteTiff("rgb.tif", kRgbSpace, 3, 12, 9);
    // Three colours and five extra channels: one more than resampling takes.
    const std::string wide = WriteTiff("wide.tif", kRgbSpace, 8, 12, 9);
    const struct {
        const char* road;
        std::function<std::set<int32_t>()> codes;
        std::set<int32_t> want;
    } roads[] = {
        {"deep reduction of an 8-bit page",
         [&]() -> std::set<int32_t> {
             TestImage page(10, 6, 3, 8, kRgbSpace, {"rgb"},
                            [](int32_t c, int32_t x, int32_t y) { return uint32_t(c + x * y); });
             ReducedImage reduced;
             if (RunEntry(context(),
                          [&] { ReduceTo8Bit(library_, *page.descriptor(), &reduced); }) == 0)
                 return {};
             return {ContextErrorCode(context())};
         },
         {kKroErrorLayoutUnsupported}},
        {"file resampled into a file, eight channels",
         [&]() -> std::set<int32_t> {
             const std::string out = PathOf("wide_out.tif");
             if (kro_->ResampleImageFileToFile(wide.c_str(), out.c_str(), 72.0f) == 0) return {};
             return {LastError()};
         },
         {kKroErrorLayoutUnsupported}},
        {"rectangle read resampled, allocations failing",
         [&] {
             // The test's own buffers are made before any allocation fails.
             std::vector<uint8_t> bytes(5 * 4 * 3);
             ImageBufferDescriptor out{};
             out.fullWidth = 5;
             out.fullHeight = 4;
             out.channelCount = 3;
             out.channel[0] = {nullptr, bytes.data(), 8, 3, 15};
             for (int32_t c = 0; c < 3; ++c)
                 out.channelOffset[c] = c;
             return CodesUnderFailedAllocations([&] {
                 int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
                 return kro_->ReadImageRect(rgb.c_str(), &x0, &y0, &x1, &y1, &out, kResampledRead);
             });
         },
         {kKroErrorNoMemory}},
        {"EPS preview resampled, allocations failing",
         [&] {
             EpsImage image =
                 EpsImage::Make(40, 20, 1, 8, color_space::kGray,
                                [](int32_t x, int32_t y, int32_t) { return uint32_t(x ^ y); });
             image.resolution = 144;
             const std::string path = PathOf("preview.eps");
             return CodesUnderFailedAllocations([&] {
                 ImageFile file{};
                 ImageBufferDescriptor d = image.Describe();
                 if (kro_->OpenImageWrite(path.c_str(), &d, kEpsFormat, &file) != 0) return 1;
                 // A preview made but not stored: no temporary file for it to fail on.
                 if (kro_->SetEpsOption(&file, kEpsPreviewOption, kPreviewNotStored) != 0) return 1;
                 d.channel[0].data = image.bytes.data();
                 const int32_t written = kro_->WriteImageLines(&file, &d);
                 return kro_->CloseImageWrite(&file, &d) | written;
             });
         },
         {kKroErrorNoMemory}},
    };
    for (const auto& r : roads) {
        SCOPED_TRACE(r.road);
        EXPECT_EQ(r.codes(), r.want);
    }
}

} // namespace
} // namespace kro::test
