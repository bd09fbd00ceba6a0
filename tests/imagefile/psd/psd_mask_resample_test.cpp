// Resampling a PSD whose layer mask the copy cannot place fails with the cause named, and
// leaves no output and no prepared writer (the fuzzer found the writer leaked where a refusal
// came before its open: the sanitizer build's leak check holds this test to it); filtering the
// same file keeps the mask as held.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/interface.h"
#include "tests/imagefile/instance.h"
#include "tests/imagefile/psd/masked_psd.h"

namespace kro::test {
namespace {

TEST(PsdMaskResample, MaskDataTheCopyCannotPlaceIsRefusedWithItsCause) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    const std::string folder = kro.Folder().Path();
    LibraryContext* context = InstanceLibraryHandle(&*kro)->context;
    const std::vector<uint8_t> shortData = {0, 0, 0, 4, 0, 0, 0, 5};
    MaskedLayer noRectangle;
    noRectangle.maskData = shortData;
    MaskedLayer realWithoutRectangle;
    realWithoutRectangle.maskChannel = -3;
    MaskedLayer otherCompression;
    otherCompression.maskCompression = 7;
    MaskedLayer cutRows;
    cutRows.maskCompression = 1;
    cutRows.cutMaskBytes = 3;
    MaskedLayer cutRaw;
    cutRaw.cutMaskBytes = 1;
    // 100 x 100 samples at 300 times the resolution: 900 MB of mask held whole.
    MaskedLayer large;
    large.maskTop = large.maskLeft = 0;
    large.maskBottom = large.maskRight = 100;
    const struct {
        const char* name;
        MaskedLayer layer;
        int32_t code;
        Refusal cause;
        float resolution = 144.0f;
    } cases[] = {
        {"mask data without a rectangle", noRectangle, kKroErrorLayoutUnsupported,
         Refusal::kResampledMaskLayout},
        {"a real user mask in 20 bytes of mask data", realWithoutRectangle,
         kKroErrorLayoutUnsupported, Refusal::kResampledMaskLayout},
        {"a mask of compression 7", otherCompression, kKroErrorLayoutUnsupported,
         Refusal::kResampledMaskCompression},
        {"RLE rows past the mask's bytes", cutRows, kKroErrorReadPastEnd, Refusal::kUnnamed},
        {"raw rows past the mask's bytes", cutRaw, kKroErrorReadPastEnd, Refusal::kUnnamed},
        {"a mask resampled past 512 MiB", large, kKroErrorNoMemory, Refusal::kUnnamed,
         72.0f * 300.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = folder + "masked.psd", out = folder + "resampled.psd";
        MaskedPsd(c.layer).Save(in);
        std::filesystem::remove(out);
        EXPECT_EQ(kro->ResampleImageFileToFile(in.c_str(), out.c_str(), c.resolution), 1);
        EXPECT_EQ(kro->GetLastError(), c.code);
        if (c.cause != Refusal::kUnnamed) {
            EXPECT_EQ(LastRefusal(context), c.cause);
        }
        EXPECT_FALSE(std::filesystem::exists(out));
        // Filtering keeps the mask as it is held.
        EXPECT_EQ(kro->FilterImageFile(in.c_str(), out.c_str(), 3, 10, 2, 0.5f), 0);
    }
}

} // namespace
} // namespace kro::test
