/*
 * Checks how image records are given line buffers, refused when they cannot be walked, checked in
 * pairs before work writes from one to the other, and sized. The core calls go through RunEntry,
 * which answers 1 for a refused call and leaves the error code and the refusal's cause in the
 * context for the test to read. The record and pair checks start from a valid 4 x 2 RGB record and
 * spoil it, so that a single cause can be expected. The last tests make such calls through an
 * instance, whose methods answer 0 or 1 themselves.
 */
#include "kro311/core/image/image_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "kro311/core/image/image_pair.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "tests/core/expect_refused.h"
#include "tests/core/image_fixtures.h"
#include "tests/core/owned_instance.h"
#include "tests/core/test_context.h"

namespace kro {
namespace {

using namespace color_space;

using test::OwnedInstance;

// Describes an image with no pixels yet. The loop fills every record up to kImageMaxChannels
// instead of stopping at channels, which some tests set to 17 or -1. Records past the count thus
// hold a line stride too, and a null block there shows that the allocator left them alone.
ImageBufferDescriptor Region(int32_t width, int32_t height, int32_t channels, int32_t planar,
                             int32_t lineStride) {
    ImageBufferDescriptor image = test::SizedImage(width, height, channels, 0);
    image.planar = planar;
    for (int32_t c = 0; c < kImageMaxChannels; ++c)
        image.channel[c] = {nullptr, nullptr, 8, 1, lineStride};
    return image;
}

bool AllZero(const uint8_t* data, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        if (data[i] != 0) return false;
    return true;
}

// The line stride of 12 is wider than the ten pixels, so each plane takes 12 x 7 = 84 bytes and
// the padding must be zero as well.
TEST(LineBuffers, PlanarRecordGetsOneZeroedBufferPerChannel) {
    auto context = test::MakeBareContext();
    ImageBufferDescriptor image = Region(10, 7, 3, 1, 12);
    ASSERT_EQ(RunEntry(context.get(), [&] { AllocLineBuffers(&image, context.get()); }), 0);
    for (int c = 0; c < 3; ++c) {
        ASSERT_NE(image.channel[c].block, nullptr);
        EXPECT_TRUE(AllZero(image.channel[c].data, 12 * 7));
    }
    EXPECT_EQ(image.channel[3].block, nullptr);
    FreeLineBuffers(&image, context.get());
    for (int c = 0; c < 3; ++c) {
        // Both pointers are cleared, so that the record cannot lead anyone to freed memory.
        EXPECT_EQ(image.channel[c].block, nullptr);
        EXPECT_EQ(image.channel[c].data, nullptr);
    }
}

TEST(LineBuffers, InterleavedRecordGetsOneBuffer) {
    auto context = test::MakeBareContext();
    ImageBufferDescriptor image = Region(4, 2, 4, 0, 16);
    ASSERT_EQ(RunEntry(context.get(), [&] { AllocLineBuffers(&image, context.get()); }), 0);
    // Interleaved channels share channel[0]'s buffer of 16 x 2 = 32 bytes, so the other records
    // get no block although they have a line stride.
    EXPECT_NE(image.channel[0].block, nullptr);
    EXPECT_EQ(image.channel[1].block, nullptr);
    EXPECT_TRUE(AllZero(image.channel[0].data, 32));
    FreeLineBuffers(&image, context.get());
}

// The second plane cannot be had: the first is freed again (the leak checker sees it) and no
// record keeps a block.
TEST(LineBuffers, FailedAllocationLeavesNoBuffer) {
    auto context = test::MakeBareContext();
    constexpr int32_t kHuge = std::numeric_limits<int32_t>::max();
    ImageBufferDescriptor image = Region(10, kHuge, 2, 1, 16);
    image.channel[1].lineStride = kHuge; // 2^62 bytes
    image.regionHeight = kHuge;
    // Zero bytes per line make the first plane tiny despite the huge height: its allocation can
    // succeed, and the failure comes at the second plane, when there is something to give back.
    image.channel[0].lineStride = 0;
    EXPECT_EQ(RunEntry(context.get(), [&] { AllocLineBuffers(&image, context.get()); }), 1);
    EXPECT_EQ(context->errorCode, kKroErrorNoMemory);
    for (const ImageChannel& record : image.channel)
        EXPECT_EQ(record.block, nullptr);
}

TEST(LineBuffers, RefusesRecordsThatCannotBeSized) {
    struct Case {
        const char* name;
        int32_t channels;
        int32_t height;
        int32_t lineStride;
        Refusal cause;
    };
    const Case cases[] = {
        {"17 planes", 17, 2, 8, Refusal::kImageChannelCount},
        {"negative channel count", -1, 2, 8, Refusal::kImageChannelCount},
        {"negative height", 2, -1, 8, Refusal::kImageNegativeSize},
        {"negative line stride", 2, 2, -8, Refusal::kImageNegativeSize},
    };
    for (const Case& c : cases) {
        auto context = test::MakeBareContext();
        ImageBufferDescriptor image = Region(4, c.height, c.channels, 1, c.lineStride);
        EXPECT_EQ(RunEntry(context.get(), [&] { AllocLineBuffers(&image, context.get()); }), 1)
            << c.name;
        EXPECT_EQ(context->errorCode, kKroErrorBadArgument) << c.name;
        EXPECT_EQ(LastRefusal(context.get()), c.cause) << c.name;
        // The refusal must come before anything is allocated, as nothing here would free a block.
        EXPECT_EQ(image.channel[0].block, nullptr) << c.name;
    }
}

TEST(ImageDescriptorCheck, RefusesLinesLongerThanTheirStride) {
    std::vector<uint8_t> buffer;
    ImageBufferDescriptor image = test::Interleaved(buffer, 4, 2, 3, 8, kRGB);
    auto context = test::MakeBareContext();
    auto check = [&] {
        return RunEntry(context.get(), [&] { CheckImageDescriptor(image, context.get()); });
    };
    EXPECT_EQ(check(), 0);
    image.channelOffset[2] = 3; // the last pixel's third sample would lie in the next line
    EXPECT_EQ(check(), 1);
    // Offset 2 puts the last sample on byte 9 + 2 = 11, the last of the 12-byte line. Each fault
    // is undone before the next, so that one fault does not answer for another.
    image.channelOffset[2] = 2;
    image.channel[0].bits = 33;
    EXPECT_EQ(check(), 1);
    image.channel[0].bits = 8;
    image.channel[0].data = nullptr;
    EXPECT_EQ(check(), 1);
    image.channel[0].data = buffer.data();
    image.channel[0].bits = 1; // 1-bit samples only for a single channel
    EXPECT_EQ(check(), 1);
}

// A valid record with one field spoiled, and the cause its refusal names.
struct SpoiledRecord {
    const char* name;
    // Changes the record in place. The tests hand it a fresh or copied record each time, so that
    // nothing carries over to the next case.
    std::function<void(ImageBufferDescriptor&)> spoil;
    Refusal cause;
};

// Each way a record cannot be walked is told apart by its cause; a valid 4 x 2 RGB record with
// one field spoiled.
TEST(ImageDescriptorCheck, EachRefusalNamesItsCause) {
    const SpoiledRecord cases[] = {
        {"17 channels", [](ImageBufferDescriptor& d) { d.channelCount = 17; },
         Refusal::kImageChannelCount},
        {"negative full width", [](ImageBufferDescriptor& d) { d.fullWidth = -1; },
         Refusal::kImageNegativeSize},
        {"no data", [](ImageBufferDescriptor& d) { d.channel[0].data = nullptr; },
         Refusal::kImageNoPixels},
        {"0 bits", [](ImageBufferDescriptor& d) { d.channel[0].bits = 0; }, Refusal::kImageBits},
        {"33 bits", [](ImageBufferDescriptor& d) { d.channel[0].bits = 33; }, Refusal::kImageBits},
        {"negative pixel stride", [](ImageBufferDescriptor& d) { d.channel[0].pixelStride = -3; },
         Refusal::kImageNegativeStride},
        {"one bit, three channels", [](ImageBufferDescriptor& d) { d.channel[0].bits = 1; },
         Refusal::kImageOneBitLayout},
        {"negative offset", [](ImageBufferDescriptor& d) { d.channelOffset[1] = -1; },
         Refusal::kImageNegativeOffset},
        {"sample past the line", [](ImageBufferDescriptor& d) { d.channelOffset[2] = 3; },
         Refusal::kImageRowPastLineStride},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> buffer;
        // The last pixel starts at byte 9 of a 12-byte line, which is why an offset of 3 already
        // reaches past it.
        ImageBufferDescriptor image = test::Interleaved(buffer, 4, 2, 3, 8, kRGB);
        c.spoil(image);
        test::ExpectRefused(c.name, c.cause,
                            [&](LibraryContext* context) { CheckImageDescriptor(image, context); });
    }
}

// The pair's own causes, past each record's: where the work would write.
TEST(ImagePairCheck, EachRefusalNamesItsCause) {
    std::vector<uint8_t> sourceBytes, targetBytes;
    const ImageBufferDescriptor source = test::Interleaved(sourceBytes, 4, 2, 3, 8, kRGB);
    const ImageBufferDescriptor target = test::Interleaved(targetBytes, 4, 2, 3, 8, kRGB);
    const SpoiledRecord cases[] = {
        {"no channel", [](ImageBufferDescriptor& d) { d.channelCount = 0; },
         Refusal::kImageNoChannels},
        {"empty destination", [](ImageBufferDescriptor& d) { d.regionHeight = 0; },
         Refusal::kImageEmptyRegion},
        {"narrower destination", [](ImageBufferDescriptor& d) { d.regionWidth = 3; },
         Refusal::kImageDestinationSmaller},
        // Each sample's row fits the line; the last pixel's run of three does not.
        {"pixels past the line",
         [](ImageBufferDescriptor& d) {
             // The last pixel starts at byte 9 and its furthest sample is now at 10, inside an
             // 11-byte line. A run of three bytes from 9 would need 12.
             d.channel[0].lineStride = 11;
             d.channelOffset[2] = 1;
         },
         Refusal::kImagePixelPastLineStride},
    };
    for (const auto& c : cases) {
        // Copies the record, not the pixels: its data pointer still leads to targetBytes.
        ImageBufferDescriptor destination = target;
        c.spoil(destination);
        test::ExpectRefused(c.name, c.cause, [&](LibraryContext* context) {
            CheckImagePair(source, destination, ImagePairRule{}, context);
        });
    }
}

// The rule's own fields, each with its cause: depths, pixels that share bytes (a packed bitmap
// pixel excepted), the work's channels and bytes the two records share.
TEST(ImagePairCheck, EachRuleFieldNamesItsCause) {
    std::vector<uint8_t> sourceBytes, targetBytes;
    const ImageBufferDescriptor source = test::Interleaved(sourceBytes, 4, 2, 3, 8, kRGB);
    const ImageBufferDescriptor target = test::Interleaved(targetBytes, 4, 2, 3, 8, kRGB);
    ImagePairRule kernel;
    kernel.sourceDepths = kernel.destinationDepths = kKernelDepths;
    // An 8-bit source may then only go to an 8-bit destination, which is what refuses the bytes
    // into 16-bit words; a 12-bit source into bytes is not held back by it.
    kernel.bytesWriteBytes = true;
    ImagePairRule filter = kernel;
    // The only difference from kernel: an output exactly in place, which kernel accepts, is
    // refused.
    filter.shared = SharedBytes::Refused;
    ImagePairRule four;
    // The target has three channels, so this rule refuses it, and with kKroErrorLayoutUnsupported
    // instead of kKroErrorBadArgument.
    four.destinationChannels = 4;
    using Spoil =
        std::function<void(ImageBufferDescriptor & source, ImageBufferDescriptor & target)>;
    const struct {
        const char* name;
        // Bound to one of the local rules above or to an ImagePairRule{} temporary, whose life the
        // brace initialisation extends to that of the array. Filling such an element by other
        // means would leave the reference dangling.
        const ImagePairRule& rule;
        Spoil spoil;
        int32_t code;
        Refusal cause; // kUnnamed: accepted
    } cases[] = {
        {"7-bit destination", kernel, [](auto&, auto& d) { d.channel[0].bits = 7; },
         kKroErrorBadArgument, Refusal::kImageDepthNotTaken},
        {"7-bit source", kernel, [](auto& s, auto&) { s.channel[0].bits = 7; },
         kKroErrorBadArgument, Refusal::kImageDepthNotTaken},
        {"12-bit words", kernel,
         [](auto& s, auto&) {
             s.channel[0].bits = 12;
             s.channel[0].pixelStride = 6;
             s.channel[0].lineStride = 24;
             for (int32_t c = 0; c < 3; ++c)
                 s.channelOffset[c] = 2 * c;
         },
         0, Refusal::kUnnamed},
        {"bytes into 16-bit words", kernel,
         [](auto&, auto& d) {
             // The strides and offsets grow with the depth, 6 bytes a pixel and 4 x 6 = 24 a line,
             // so that the record is well formed and only the pairing of depths is left to refuse.
             d.channel[0].bits = 16;
             d.channel[0].pixelStride = 6;
             d.channel[0].lineStride = 24;
             for (int32_t c = 0; c < 3; ++c)
                 d.channelOffset[c] = 2 * c;
         },
         kKroErrorBadArgument, Refusal::kImageDepthNotTaken},
        {"pixel stride 2", ImagePairRule{}, [](auto& s, auto&) { s.channel[0].pixelStride = 2; },
         kKroErrorBadArgument, Refusal::kImagePixelsOverlap},
        {"pixel stride 0", ImagePairRule{}, [](auto&, auto& d) { d.channel[0].pixelStride = 0; },
         kKroErrorBadArgument, Refusal::kImagePixelsOverlap},
        {"one column, pixel stride 0", ImagePairRule{},
         [](auto& s, auto& d) {
             // With a single column no second pixel is reached, so a stride of 0 makes none
             // overlap. With four columns the same stride is refused.
             s.regionWidth = d.regionWidth = 1;
             s.channel[0].pixelStride = d.channel[0].pixelStride = 0;
         },
         0, Refusal::kUnnamed},
        {"no columns", ImagePairRule{}, [](auto& s, auto&) { s.regionWidth = 0; },
         kKroErrorBadArgument, Refusal::kImageEmptyRegion},
        {"three channels for four", four, [](auto&, auto&) {}, kKroErrorLayoutUnsupported,
         Refusal::kImageChannelsOfWork},
        {"in place", kernel, [](auto& s, auto& d) { d.channel[0].data = s.channel[0].data; }, 0,
         Refusal::kUnnamed},
        {"in place for a filter", filter,
         [](auto& s, auto& d) { d.channel[0].data = s.channel[0].data; }, kKroErrorBadArgument,
         Refusal::kImageOverlap},
        {"a pixel after the source", kernel,
         [](auto& s, auto& d) { d.channel[0].data = s.channel[0].data + 3; }, kKroErrorBadArgument,
         Refusal::kImageOverlap},
        {"another stride over the same bytes", kernel,
         [](auto& s, auto& d) {
             // Source pixels start at 0, 3 and 6, destination pixels at 0, 4 and 8. Writing
             // destination pixel 1 over bytes 4 to 6 would spoil source pixel 2 before it is read.
             // The width drops to 3 because a fourth pixel at 12 would leave the 12-byte line and
             // be refused for that instead.
             d.channel[0].data = s.channel[0].data;
             d.regionWidth = 3;
             s.regionWidth = 3;
             d.channel[0].pixelStride = 4;
         },
         kKroErrorBadArgument, Refusal::kImageOverlap},
    };
    for (const auto& c : cases) {
        ImageBufferDescriptor from = source, to = target;
        c.spoil(from, to);
        auto context = test::MakeBareContext();
        const int32_t answer =
            RunEntry(context.get(), [&] { CheckImagePair(from, to, c.rule, context.get()); });
        EXPECT_EQ(answer, c.code == 0 ? 0 : 1) << c.name;
        if (c.code == 0) continue;
        EXPECT_EQ(context->errorCode, c.code) << c.name;
        EXPECT_EQ(LastRefusal(context.get()), c.cause)
            << c.name << ": " << RefusalName(LastRefusal(context.get()));
    }
}

TEST(ImageSizes, ByColourSpace) {
    struct Case {
        uint32_t colorSpace;
        int32_t planar;
        int32_t channels;
        int64_t expected;
    };
    // A plain size is line stride times height, 300 x 10 = 3000; RGB is counted as four channels
    // for three. The planar case has packed lines of 3 x 300 = 900 bytes, so 900 x 10 / 3 x 4 =
    // 12000. XYZ and percent Lab answer 0.
    const Case cases[] = {
        {kRGB, 0, 3, 4000}, // 300 x 10 / 3 x 4
        {kGray, 0, 1, 3000}, {kCMYK, 0, 4, 3000},    {kXYy, 0, 3, 3000},  {kLab, 0, 3, 3000},
        {kXYZ, 0, 3, 0},     {kLabPercent, 0, 3, 0}, {kRGB, 1, 3, 12000}, // planar: the packed line
                                                                          // is three planes long
    };
    for (const Case& c : cases) {
        ImageBufferDescriptor image = Region(100, 10, c.channels, c.planar, 300);
        image.colorSpace = c.colorSpace;
        EXPECT_EQ(ComputeImageSizes(image), c.expected) << std::hex << c.colorSpace;
    }
}

// ---- through the interface ----------------------------------------------------------------

TEST(ImageEntries, AllocateAndFreeThroughTheInterface) {
    OwnedInstance kro(GetKROInstance(nullptr));
    ASSERT_TRUE(kro);
    ImageBufferDescriptor image = Region(8, 4, 2, 1, 8);
    ASSERT_EQ(kro->AllocImageLines(&image), 0);
    EXPECT_NE(image.channel[1].data, nullptr);
    EXPECT_EQ(kro->FreeImageLines(&image), 0);
    EXPECT_EQ(image.channel[1].block, nullptr);

    image.channelCount = 40;
    EXPECT_EQ(kro->AllocImageLines(&image), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(kro->AllocImageLines(nullptr), 1);
}

TEST(ImageEntries, ComputeImageSizesAnswersTheSizeOrFails) {
    OwnedInstance kro(GetKROInstance(nullptr));
    ASSERT_TRUE(kro);
    ImageBufferDescriptor image = Region(100, 10, 3, 0, 300);
    image.colorSpace = kRGB;
    // Not a size, so that the 4000 below can only have been written by the call.
    int32_t size = -1;
    EXPECT_EQ(kro->ComputeImageSizes(&image, &size), 0);
    EXPECT_EQ(size, 4000);
    // 2^31 - 1 bytes per line over 3 lines does not fit the out word.
    image.channel[0].lineStride = std::numeric_limits<int32_t>::max();
    image.regionHeight = 3;
    EXPECT_EQ(kro->ComputeImageSizes(&image, &size), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(kro->ComputeImageSizes(&image, nullptr), 1);
}

// A 16 x 16 CMYK page whose lines are 10 bytes, shorter than its 64-byte rows: refused as
// AllocImageLines refuses it, with the cause named and the size left as it was.
TEST(ImageEntries, ComputeImageSizesRefusesLinesShorterThanTheirRows) {
    OwnedInstance kro(GetKROInstance(nullptr));
    ASSERT_TRUE(kro);
    ImageBufferDescriptor image = Region(16, 16, 4, 0, 10);
    image.colorSpace = kCMYK;
    // Region leaves a pixel stride of 1. With 4 and offsets 0 to 3 the last sample of a row lies
    // at 15 x 4 + 3 = 63, which makes the row 64 bytes long.
    image.channel[0].pixelStride = 4;
    for (int32_t c = 0; c < 4; ++c)
        image.channelOffset[c] = c;
    // A value no size can have, so that a write on the refused path would show.
    int32_t size = -7;
    EXPECT_EQ(kro->ComputeImageSizes(&image, &size), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(size, -7);
    EXPECT_EQ(kro->AllocImageLines(&image), 1);
    // Exactly the row's length is enough; CMYK then takes line stride times height, 1024 bytes.
    image.channel[0].lineStride = 64;
    EXPECT_EQ(kro->ComputeImageSizes(&image, &size), 0);
    EXPECT_EQ(size, 64 * 16);
}

} // namespace
} // namespace kro
