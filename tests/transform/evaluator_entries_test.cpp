// The operations that run an Evaluator, through the interface: image lines (interleaved and
// planar), one 8-bit colour, one 16-bit pixel, the gamut operations, the sources they refuse,
// the cancel after a run, and the lock they leave as they found it on every way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_bands.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/transform/evaluator.h"
#include "tests/core/probe_classes.h"
#include "tests/host_callbacks.h"
#include "tests/objects/library_fixture.h"
#include "tests/thread_count_setting.h"
#include "tests/transform/fasttables/fast_table3_fixture.h"

namespace kro {
namespace {

using namespace color_space;

// The default image, 185 pixels, gives 111 bytes per RGB line and 148 per CMYK line. The width is
// odd, so code that assumed a rounded row length would shift every line after the first.
constexpr int kWidth = 37, kHeight = 5;

// The fixture builds evaluators over two kinds of source, a table and a matrix, plus the pixel
// data and planar records that the tests run through them. The builders use gtest's fatal
// assertions, which require a void function and return only from the builder, so the evaluator
// comes back through a parameter rather than as a result.
class EvaluatorEntriesTest : public test::LibraryTest {
  protected:
    // RGB to CMYK, 33 nodes per axis; node data from a fixed pattern so that every node differs.
    void MakeTableEvaluator(test::Handle& evaluator, int32_t outputs = 4) {
        // Spreads the 33 node positions over 0..255 with truncating division: index 0 gives 0, 1
        // gives 7, 16 gives 127 and 32 gives exactly 255, so both ends of the byte range fall on a
        // node. One array serves all three axes.
        levels_.assign(33, 0);
        for (int32_t i = 0; i < 33; ++i)
            levels_[size_t(i)] = i * 255 / 32;
        test::Handle table(kro_.get());
        // Each key is followed by its own values, so their number and order must match the key:
        // each axis passes a count of 33 and then its array. The response code stays kCMYK even
        // when outputs is 5, where the extra plane serves the gamut operations.
        ASSERT_EQ(
            kro311::Create(*kro_, kKroClassTable4d, &table.object, kTable4dStimulusDimensionKey, 3,
                           kTable4dResponseDimensionKey, outputs, kTable4dStimuliNumbersKey, 33, 33,
                           33, 1, kTable4dIndexArrays1Key + 2 * 0x1001, 33, levels_.data(), 33,
                           levels_.data(), 33, levels_.data(), kStimulusCodesKey, 0, 0, 0, 0, kRGB,
                           kResponseCodesKey, 0, 0, 0, 0, kCMYK, kByteEntriesKey, kStorageBytes),
            0)
            << LastError();
        // The new object is still locked by its creation, which is what makes lockedData usable
        // here. The planes are filled before the evaluator is created, so it is built over
        // finished node data.
        auto* data = static_cast<Table4dData*>(table.object.lockedData);
        for (int c = 0; c < outputs; ++c) {
            auto* plane = reinterpret_cast<uint8_t*>(data->dataArrays[c]);
            // One byte per node, 35937 in a plane. Each plane has its own step and offset, so
            // swapped channels or axes show up in the output: node 100 gives 300 % 251 = 49 in
            // plane 0 and 441 % 251 = 190 in plane 1. Neighbouring nodes differ in every plane.
            for (int n = 0; n < 33 * 33 * 33; ++n)
                plane[n] = uint8_t((n * (c + 3) + c * 41) % 251);
        }
        ASSERT_EQ(kro311::Create(*kro_, kEvaluatorTypeId, &evaluator.object, kEvaluatorSourceKey,
                                 &table.object),
                  0)
            << LastError();
    }
    // The three triples each sum to 1, and the last reaches outside 0..1 with 1.5 and -0.25, so
    // results beyond the byte range can occur and need limiting.
    // MatrixSourceConvertsThroughItsOwnOperations repeats these nine numbers for its twin; change
    // both together.
    void MakeMatrixEvaluator(test::Handle& evaluator) {
        test::Handle matrix(kro_.get());
        ASSERT_EQ(kro311::Create(*kro_, kKroClassMatrix3x3, &matrix.object, kMatrixElementsKey, 0.5,
                                 0.25, 0.25, 0.1, 0.8, 0.1, 1.5, -0.25, -0.25),
                  0);
        ASSERT_EQ(kro311::Create(*kro_, kEvaluatorTypeId, &evaluator.object, kEvaluatorSourceKey,
                                 &matrix.object),
                  0);
    }
    std::vector<uint8_t> Pixels(int channels, int width = kWidth, int height = kHeight) {
        // The bytes depend only on their index, so two calls of the same size give the same image.
        // The i / 7 term keeps the pattern from simply repeating every 256 bytes: index 1 gives
        // 37, and index 7 gives 259 + 1, stored as 4.
        std::vector<uint8_t> p(size_t(channels) * size_t(width) * size_t(height));
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = uint8_t(i * 37 + i / 7);
        return p;
    }
    // The channels of an interleaved buffer as planes of their own, and a planar record of them.
    static std::vector<std::vector<uint8_t>> Split(const std::vector<uint8_t>& packed, int n) {
        // Sample i goes to plane i % n, so with three channels samples 0, 3, 6 form plane 0. The
        // tests use it both to make planar input and to turn an interleaved reference into the
        // planes expected of a planar run.
        std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(n), std::vector<uint8_t>{});
        for (size_t i = 0; i < packed.size(); ++i)
            planes[i % size_t(n)].push_back(packed[i]);
        return planes;
    }
    static ImageBufferDescriptor Planar(std::vector<std::vector<uint8_t>>& planes,
                                        ColorSpaceCode space, int width = kWidth,
                                        int height = kHeight) {
        // The record starts zeroed and then borrows the planes' memory: the vectors must outlive
        // it and must not be resized while it is in use. The parameter is a non-const reference,
        // so a temporary cannot be passed by mistake.
        ImageBufferDescriptor d{};
        d.fullWidth = d.regionWidth = width;
        d.fullHeight = d.regionHeight = height;
        d.planar = 1;
        d.channelCount = int32_t(planes.size());
        d.colorSpace = space;
        // Each channel has 8-bit samples, a step of 1 byte to the next pixel and of width bytes to
        // the next line, since a plane holds nothing but its own channel.
        for (size_t c = 0; c < planes.size(); ++c)
            d.channel[c] = {nullptr, planes[c].data(), 8, 1, width};
        return d;
    }
    std::vector<int32_t> levels_;
};

// Every mix of planar and interleaved sides gives the samples of the interleaved run, for a
// table and for a source with an image operation of its own, in one strip (a small image) and
// in several (lines of 48 kB: a strip of five lines, then one of one).
TEST_F(EvaluatorEntriesTest, TableImagesInterleavedAndPlanarGiveTheSameSamples) {
    struct Size {
        int width, height;
    };
    struct Layout {
        bool planarIn, planarOut;
    };
    for (bool matrix : {false, true})
        for (Size size : {Size{kWidth, kHeight}, Size{12001, 6}}) {
            test::Handle evaluator(kro_.get());
            if (matrix)
                MakeMatrixEvaluator(evaluator);
            else
                MakeTableEvaluator(evaluator);
            const int outChannels = matrix ? 3 : 4;
            const ColorSpaceCode outSpace = matrix ? kRGB : kCMYK;
            const int w = size.width, h = size.height;
            std::vector<uint8_t> rgb = Pixels(3, w, h);
            std::vector<uint8_t> reference(size_t(outChannels) * size_t(w) * size_t(h));
            auto in = test::Interleaved(rgb.data(), w, h, 3, 3, 3 * w, kRGB);
            auto out = test::Interleaved(reference.data(), w, h, outChannels, outChannels,
                                         outChannels * w, outSpace);
            // The run with both sides interleaved is the reference for the three other layouts, so
            // it has to succeed before they are worth comparing.
            ASSERT_EQ(kro_->ApplyKernelToImage(&evaluator.object, &in, &out), 0) << LastError();
            // Without this check the layouts would only be compared with one another, and an error
            // common to all of them would pass. The matrix gets its independent comparison in
            // MatrixSourceConvertsThroughItsOwnOperations.
            if (!matrix) {
                // The interleaved run is the table's own.
                std::vector<uint8_t> direct(reference.size());
                auto to = test::Interleaved(direct.data(), w, h, 4, 4, 4 * w, kCMYK);
                ASSERT_EQ(ApplyFastTableToImage(FastTableOfEvaluator(&evaluator.object), context(),
                                                &in, &to),
                          0);
                EXPECT_EQ(direct, reference);
            }
            for (Layout c : {Layout{true, false}, Layout{false, true}, Layout{true, true}}) {
                SCOPED_TRACE(testing::Message() << (matrix ? "matrix " : "table ") << w << "x" << h
                                                << " " << c.planarIn << c.planarOut);
                // Planes and output buffers are made anew for each layout, and the outputs start
                // at zero, so results left by an earlier layout cannot satisfy the comparison.
                auto inPlanes = Split(rgb, 3);
                std::vector<uint8_t> packed(reference.size(), 0);
                std::vector<std::vector<uint8_t>> outPlanes(
                    size_t(outChannels), std::vector<uint8_t>(size_t(w) * size_t(h), 0));
                auto source = c.planarIn ? Planar(inPlanes, kRGB, w, h) : in;
                auto destination = c.planarOut
                                       ? Planar(outPlanes, outSpace, w, h)
                                       : test::Interleaved(packed.data(), w, h, outChannels,
                                                           outChannels, outChannels * w, outSpace);
                // The buffers hold h rows, not h + 1. Starting from a wrong height means the check
                // after the run passes only if the run itself wrote the field, and that it must
                // take the number of lines from the source.
                destination.regionHeight = h + 1; // the run reports the lines it converted
                const int32_t locks = evaluator.object.lockCount;
                ASSERT_EQ(kro_->ApplyKernelToImage(&evaluator.object, &source, &destination), 0)
                    << LastError();
                EXPECT_EQ(evaluator.object.lockCount, locks);
                if (c.planarOut)
                    EXPECT_EQ(outPlanes, Split(reference, outChannels));
                else
                    EXPECT_EQ(packed, reference);
                // Only the table is held to reporting its lines; for the matrix source the height
                // is left unchecked.
                if (!matrix) {
                    EXPECT_EQ(destination.regionHeight, h);
                }
                // The caller's planar record is left planar.
                EXPECT_EQ(source.planar, c.planarIn ? 1 : 0);
                EXPECT_EQ(destination.planar, c.planarOut ? 1 : 0);
            }
        }
}

TEST_F(EvaluatorEntriesTest, OneColourAndOnePixelAgreeWithTheImagePath) {
    test::Handle evaluator(kro_.get());
    MakeTableEvaluator(evaluator);
    // A single pixel is sent by two routes, as a 1 x 1 image and as a colour, and the bytes must
    // agree exactly, without a tolerance.
    const uint8_t rgb[3] = {12, 200, 77};
    uint8_t viaImage[4] = {}, viaColour[4] = {};
    auto in = test::Interleaved(const_cast<uint8_t*>(rgb), 1, 1, 3, 3, 3, kRGB);
    auto out = test::Interleaved(viaImage, 1, 1, 4, 4, 4, kCMYK);
    ASSERT_EQ(kro_->ApplyKernelToImage(&evaluator.object, &in, &out), 0);
    ASSERT_EQ(kro_->ConvertColor8(&evaluator.object, rgb, viaColour), 0) << LastError();
    EXPECT_EQ(std::vector<uint8_t>(viaColour, viaColour + 4),
              std::vector<uint8_t>(viaImage, viaImage + 4));

    // Shifting by 4 bits puts the 8-bit values into the 12-bit range: 12 becomes 192, 200 becomes
    // 3200 and 77 becomes 1232. The shift cannot overflow, as even 255 would give 4080, below
    // 4095.
    const uint16_t wide[3] = {12 << 4, 200 << 4, 77 << 4};
    uint16_t viaPixel[4] = {}, viaWideImage[4] = {};
    // Strides count bytes, not samples: three 16-bit samples make 6 for the input and four make 8
    // for the output, while the depth is given separately as 12. The const_cast is needed because
    // the record holds a mutable pointer, though this side is only the source.
    auto in12 = test::Interleaved(reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(wide)), 1, 1, 3,
                                  6, 6, kRGB, 12);
    // One pixel comes out at the input's depth.
    auto out16 =
        test::Interleaved(reinterpret_cast<uint8_t*>(viaWideImage), 1, 1, 4, 8, 8, kCMYK, 12);
    ASSERT_EQ(kro_->ApplyKernelToImage(&evaluator.object, &in12, &out16), 0) << LastError();
    ASSERT_EQ(kro_->ConvertPixel16(&evaluator.object, wide, viaPixel, 12), 0) << LastError();
    EXPECT_EQ(std::vector<uint16_t>(viaPixel, viaPixel + 4),
              std::vector<uint16_t>(viaWideImage, viaWideImage + 4));
    // The single lock is the one held since creation; each of the four conversions has to give
    // back what it took.
    EXPECT_EQ(evaluator.object.lockCount, 1);
}

TEST_F(EvaluatorEntriesTest, MatrixSourceConvertsThroughItsOwnOperations) {
    test::Handle evaluator(kro_.get()), twin(kro_.get());
    MakeMatrixEvaluator(evaluator);
    // The twin has the same elements but is an object of its own, so the matrix operations can be
    // called directly on it without reaching into the evaluator for its source.
    ASSERT_EQ(kro311::Create(*kro_, kKroClassMatrix3x3, &twin.object, kMatrixElementsKey, 0.5, 0.25,
                             0.25, 0.1, 0.8, 0.1, 1.5, -0.25, -0.25),
              0);
    std::vector<uint8_t> rgb = Pixels(3), viaKernel(rgb.size()), viaMatrix(rgb.size());
    auto in = test::Interleaved(rgb.data(), kWidth, kHeight, 3, 3, 3 * kWidth, kRGB);
    auto a = test::Interleaved(viaKernel.data(), kWidth, kHeight, 3, 3, 3 * kWidth, kRGB);
    auto b = test::Interleaved(viaMatrix.data(), kWidth, kHeight, 3, 3, 3 * kWidth, kRGB);
    ASSERT_EQ(kro_->ApplyKernelToImage(&evaluator.object, &in, &a), 0) << LastError();
    ASSERT_EQ(ApplyMatrix3x3ToImage8(&twin.object, &in, &b), 0);
    EXPECT_EQ(viaKernel, viaMatrix);
    uint8_t one[3] = {}, expected[3] = {};
    ASSERT_EQ(kro_->ConvertColor8(&evaluator.object, rgb.data(), one), 0);
    // The first pixel of the pattern is enough here, since the whole image was compared above. The
    // direct operation takes and returns each channel separately, unlike ConvertColor8, which
    // takes arrays.
    ApplyMatrix3x3ToColor8(&twin.object, rgb[0], rgb[1], rgb[2], &expected[0], &expected[1],
                           &expected[2]);
    EXPECT_EQ(std::vector<uint8_t>(one, one + 3), std::vector<uint8_t>(expected, expected + 3));
    // The table-only operations do nothing for another source.
    uint16_t pixel[4] = {1, 2, 3, 4};
    // These calls return 0 although nothing is converted, so success alone does not mean that the
    // output was written. The preset values 1 and 9 are there to show that the outputs stay as
    // they were.
    const uint16_t input[3] = {5, 6, 7};
    EXPECT_EQ(kro_->ConvertPixel16(&evaluator.object, input, pixel, 12), 0);
    EXPECT_EQ(pixel[0], 1);
    uint8_t value = 9;
    EXPECT_EQ(kro_->GetColorGamutValue(&evaluator.object, rgb.data(), &value), 0);
    EXPECT_EQ(value, 9);
    const uint8_t warning[3] = {255, 0, 0};
    // The gamut warning also reports success for a matrix, whereas a table lacking the warning
    // plane makes the same call fail, as RefusalsLeaveTheLockAsItWas shows.
    EXPECT_EQ(kro_->DrawGamutWarning(&evaluator.object, &in, &a, nullptr, 0.5f, 1.0f, warning, 0.0f,
                                     1.0f, 0, 0),
              0);
}

// The warning's opacity is a share, 0..1: outside it the call is refused with 16 before an
// image is looked at, nothing drawn, whatever the evaluator holds.
TEST_F(EvaluatorEntriesTest, GamutWarningOpacityOutsideItsRangeIsRefused) {
    test::Handle evaluator(kro_.get());
    MakeTableEvaluator(evaluator);
    // The preview is filled with a recognisable byte and copied, so even one pixel drawn before
    // the refusal would be seen at the end.
    std::vector<uint8_t> rgb = Pixels(3), preview(rgb.size(), 0x5A);
    const std::vector<uint8_t> before = preview;
    auto in = test::Interleaved(rgb.data(), kWidth, kHeight, 3, 3, 3 * kWidth, kRGB);
    auto out = test::Interleaved(preview.data(), kWidth, kHeight, 3, 3, 3 * kWidth, kRGB);
    const uint8_t warning[3] = {255, 0, 0};
    // The values lie just past the upper end and far out on both sides, so the check cannot be
    // satisfied by clamping huge numbers only. The limits 0 and 1 themselves are not refused;
    // other tests pass 1.0.
    for (const float opacity : {-1.0f, -1e30f, 1.001f, 1e30f}) {
        EXPECT_EQ(kro_->DrawGamutWarning(&evaluator.object, &in, &out, nullptr, 0.5f, opacity,
                                         warning, 0.0f, 1.0f, 0, 0),
                  1)
            << opacity;
        EXPECT_EQ(LastError(), kKroErrorOutOfRange) << opacity;
        // The cause matters as well as the error: this four-output table would be refused at a
        // valid opacity too, for want of a warning plane, so the return value alone would not
        // prove that the opacity was checked.
        EXPECT_EQ(LastCause(), Refusal::kGamutWarningOpacityOutOfRange) << opacity;
        EXPECT_EQ(evaluator.object.lockCount, 1);
    }
    EXPECT_EQ(preview, before);
}

TEST_F(EvaluatorEntriesTest, RefusalsLeaveTheLockAsItWas) {
    test::Handle evaluator(kro_.get());
    MakeTableEvaluator(evaluator);
    std::vector<uint8_t> rgb = Pixels(3), cmyk(size_t(4 * kWidth * kHeight));
    auto in = test::Interleaved(rgb.data(), kWidth, kHeight, 3, 3, 3 * kWidth, kRGB);
    auto out = test::Interleaved(cmyk.data(), kWidth, kHeight, 4, 4, 4 * kWidth, kCMYK);
    // A depth the table serves on no path: the kernel refuses inside the lock.
    auto odd = in;
    // The rest of the record is kept consistent with 4-byte samples: 3 x 4 = 12 bytes a pixel, 444
    // a line and a buffer of 2220 bytes. The depth is then the only thing left to refuse.
    odd.channel[0].bits = 20;
    odd.channel[0].pixelStride = 12;
    odd.channel[0].lineStride = 12 * kWidth;
    std::vector<uint8_t> big(size_t(12 * kWidth * kHeight));
    odd.channel[0].data = big.data();
    EXPECT_EQ(kro_->ApplyKernelToImage(&evaluator.object, &odd, &out), 1);
    EXPECT_EQ(evaluator.object.lockCount, 1);
    // Both refusals here come from the arguments: first missing pointers, then a depth of 30 with
    // valid pointers. The pointers into the byte buffers are only reinterpreted, as the call is
    // expected to stop before converting.
    EXPECT_EQ(kro_->ConvertPixel16(&evaluator.object, nullptr, nullptr, 12), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(kro_->ConvertPixel16(&evaluator.object, reinterpret_cast<const uint16_t*>(rgb.data()),
                                   reinterpret_cast<uint16_t*>(cmyk.data()), 30),
              1);
    EXPECT_EQ(evaluator.object.lockCount, 1);
    // The table has no gamut-warning plane.
    const uint8_t warning[3] = {255, 0, 0};
    EXPECT_EQ(kro_->DrawGamutWarning(&evaluator.object, &in, &out, nullptr, 0.5f, 1.0f, warning,
                                     0.0f, 1.0f, 0, 0),
              1);
    EXPECT_EQ(evaluator.object.lockCount, 1);
    // Not an evaluator, or no images.
    test::Handle matrix(kro_.get());
    // An identity matrix is a valid object and could be a source, but it is not itself an
    // evaluator, so the refusal rests on the object's type rather than on its contents.
    ASSERT_EQ(kro311::Create(*kro_, kKroClassMatrix3x3, &matrix.object, kMatrixElementsKey, 1.0,
                             0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0),
              0);
    EXPECT_EQ(kro_->ApplyKernelToImage(&matrix.object, &in, &out), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(kro_->ApplyKernelToImage(&evaluator.object, nullptr, &out), 1);
    EXPECT_EQ(kro_->ConvertColor8(&evaluator.object, nullptr, cmyk.data()), 1);
    EXPECT_EQ(evaluator.object.lockCount, 1);
}

TEST_F(EvaluatorEntriesTest, NamedColorsEvaluatorIsRefusedForImages) {
    test::Handle named(kro_.get()), evaluator(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kNamedColorsTypeId, &named.object, 0x15010a1, 2), 0)
        << LastError();
    // Creating an evaluator over named colours succeeds; the refusal comes only when an image is
    // run through it. A successful creation is therefore no promise that images can be converted.
    ASSERT_EQ(kro311::Create(*kro_, kEvaluatorTypeId, &evaluator.object, kEvaluatorSourceKey,
                             &named.object),
              0)
        << LastError();
    std::vector<uint8_t> rgb = Pixels(3), out(rgb.size());
    auto in = test::Interleaved(rgb.data(), kWidth, kHeight, 3, 3, 3 * kWidth, kRGB);
    auto to = test::Interleaved(out.data(), kWidth, kHeight, 3, 3, 3 * kWidth, kRGB);
    EXPECT_EQ(kro_->ApplyKernelToImage(&evaluator.object, &in, &to), 1);
    EXPECT_EQ(LastError(), kKroErrorNotEvaluable);
    EXPECT_EQ(evaluator.object.lockCount, 1);
}

// A nonzero answer asks the library to stop. The signature has to match KROCancelCallback, since
// the function's address is handed over as an attribute value.
int32_t CancelAlways(void*) {
    return 1;
}

TEST_F(EvaluatorEntriesTest, CancelAfterTheRunRaises21WithTheLinesConverted) {
    test::Handle evaluator(kro_.get());
    MakeTableEvaluator(evaluator);
    std::vector<uint8_t> rgb = Pixels(3), cmyk(size_t(4 * kWidth * kHeight), 0),
                         reference(cmyk.size());
    auto in = test::Interleaved(rgb.data(), kWidth, kHeight, 3, 3, 3 * kWidth, kRGB);
    auto ref = test::Interleaved(reference.data(), kWidth, kHeight, 4, 4, 4 * kWidth, kCMYK);
    // The reference has to be made before the callback is installed, or this run would be
    // cancelled as well.
    ASSERT_EQ(kro_->ApplyKernelToImage(&evaluator.object, &in, &ref), 0);
    ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, &CancelAlways), 0);
    auto out = test::Interleaved(cmyk.data(), kWidth, kHeight, 4, 4, 4 * kWidth, kCMYK);
    // The image's 185 pixels fit in one band, so the cancel is only answered once everything is
    // converted: the call fails although the output is complete and equal to the reference.
    EXPECT_EQ(kro_->ApplyKernelToImage(&evaluator.object, &in, &out), 1);
    EXPECT_EQ(LastError(), kKroErrorCancelled);
    EXPECT_EQ(cmyk, reference);
    EXPECT_EQ(evaluator.object.lockCount, 1);
    KROCancelCallback none = nullptr;
    ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, none), 0);
}

// A large image through the interface: its rows on the worker count the host set, the bytes of
// one thread, interleaved or planar; a cancel raises 21 after the first band (a mebipixel of
// rows), with that band converted, the rest untouched and no worker left running.
TEST_F(EvaluatorEntriesTest, LargeImageRunsOnTheHostsWorkerCountAndCancelLeavesNoneRunning) {
    test::Handle evaluator(kro_.get());
    MakeTableEvaluator(evaluator);
    // 1024 x 1031 is just over a mebipixel: the first band takes 1024 rows and leaves 7, so a
    // cancelled run has a small but real remainder that must stay untouched.
    const int w = 1024, h = 1031;
    std::vector<uint8_t> rgb = Pixels(3, w, h), reference(size_t(4 * w * h));
    auto in = test::Interleaved(rgb.data(), w, h, 3, 3, 3 * w, kRGB);
    auto ref = test::Interleaved(reference.data(), w, h, 4, 4, 4 * w, kCMYK);
    {
        // With a thread count of one the calling thread does all the work, hence no worker
        // started. The block limits the setting to the reference run.
        const test::ThreadCountSetting one(1);
        ASSERT_EQ(test::WorkersStartedBy([&] {
                      ASSERT_EQ(kro_->ApplyKernelToImage(&evaluator.object, &in, &ref), 0);
                  }),
                  0);
    }
    for (bool cancel : {false, true}) {
        const test::ThreadCountSetting four(4);
        if (cancel) {
            ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, &CancelAlways),
                      0);
        }
        std::vector<uint8_t> cmyk(reference.size());
        auto out = test::Interleaved(cmyk.data(), w, h, 4, 4, 4 * w, kCMYK);
        const int64_t started = test::WorkersStartedBy([&] {
            EXPECT_EQ(kro_->ApplyKernelToImage(&evaluator.object, &in, &out), cancel ? 1 : 0);
        });
        // The calling thread is one of the four, so three workers are started. The count is the
        // same with and without the cancel, so the rows after the first band must not start
        // another set.
        EXPECT_EQ(started, 3);
        EXPECT_EQ(RunningWorkerThreads(), 0);
        // A cancelled run must match the reference for exactly one band, 4 x 1024 x 1024 = 4194304
        // bytes here; the remaining 28672 bytes keep the zeros the vector began with.
        const size_t converted = cancel ? size_t(4 * w * CancelBandRows(w)) : cmyk.size();
        if (cancel) {
            EXPECT_EQ(LastError(), kKroErrorCancelled);
            EXPECT_TRUE(std::all_of(cmyk.begin() + std::ptrdiff_t(converted), cmyk.end(),
                                    [](uint8_t v) { return v == 0; }));
        }
        EXPECT_TRUE(
            std::equal(cmyk.begin(), cmyk.begin() + std::ptrdiff_t(converted), reference.begin()));
        // The height stays h after a cancel too, so it does not tell a caller how far the run got.
        EXPECT_EQ(out.regionHeight, h);
        EXPECT_EQ(evaluator.object.lockCount, 1);
    }
    // Clearing the callback has to come before the planar run below, which would otherwise be
    // cancelled as well.
    KROCancelCallback none = nullptr;
    ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, none), 0);

    // Planar sides: each strip holds every worker's share, so the kernel still runs on them.
    auto inPlanes = Split(rgb, 3);
    std::vector<std::vector<uint8_t>> outPlanes(4, std::vector<uint8_t>(size_t(w) * h));
    auto from = Planar(inPlanes, kRGB, w, h);
    auto to = Planar(outPlanes, kCMYK, w, h);
    const test::ThreadCountSetting four(4);
    const int64_t planarStarted = test::WorkersStartedBy(
        [&] { ASSERT_EQ(kro_->ApplyKernelToImage(&evaluator.object, &from, &to), 0); });
    // The number of strips is not fixed here, only that each set of workers is complete: one strip
    // starts 3, two start 6, and so on. A remainder would mean a strip that ran on fewer threads.
    EXPECT_GE(planarStarted, 3);
    EXPECT_EQ(planarStarted % 3, 0);
    EXPECT_EQ(RunningWorkerThreads(), 0);
    EXPECT_TRUE(outPlanes == Split(reference, 4));
}

// The gamut warning of a long image, band by band, draws what one row at a time draws: as a
// one-bit mask, as one value a pixel and as a preview over its input.
TEST_F(EvaluatorEntriesTest, LongGamutWarningsDrawWhatRowsDraw) {
    test::Handle evaluator(kro_.get());
    // The fifth output is the plane the gamut warning reads; with the default of four the call is
    // refused.
    MakeTableEvaluator(evaluator, 5);
    // 64 rows of 16400 pixels make 1049600, just over a mebipixel, so the image divides into a
    // band of 64 rows and one of 6.
    const int w = 16400, h = 70;
    std::vector<uint8_t> rgb = Pixels(3, w, h);
    auto in = test::Interleaved(rgb.data(), w, h, 3, 3, 3 * w, kRGB);
    const uint8_t warning[3] = {255, 0, 255};
    struct Kind {
        const char* what;
        int channels, bits, lineBytes;
        ColorSpaceCode space;
    };
    const Kind kinds[] = {{"mask", 1, 1, (w + 7) / 8, kGray},
                          {"values", 1, 8, w, kGray},
                          {"preview", 3, 8, 3 * w, kRGB}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        // Both buffers start from the same nonzero byte, so pixels the warning leaves alone still
        // compare equal, and the last check can tell whether anything was drawn at all.
        std::vector<uint8_t> whole(size_t(kind.lineBytes) * h, 0x11), rows(whole.size(), 0x11);
        const auto image = [&](uint8_t* data, int lines) {
            return test::Interleaved(data, w, lines, kind.channels, kind.channels, kind.lineBytes,
                                     kind.space, kind.bits);
        };
        ImageBufferDescriptor out = image(whole.data(), h);
        test::CallbackRecord record;
        {
            // Two bands, each a step (and the table's first preparation).
            const test::RecordedCallbacks callbacks(*kro_, &record);
            ASSERT_EQ(kro_->DrawGamutWarning(&evaluator.object, &in, &out, nullptr, 40.0f, 0.5f,
                                             warning, 0.0f, 100.0f, 0, 0),
                      0)
                << LastError();
        }
        EXPECT_GE(record.polls, 2);
        EXPECT_GE(record.positions.size(), 2u);
        EXPECT_EQ(out.regionHeight, h);
        // Single rows cannot be affected by where a band begins, which makes them the reference.
        // They run after the callbacks' scope has ended, so they add nothing to the recorded
        // polls.
        for (int y = 0; y < h; ++y) {
            ImageBufferDescriptor row = RowBandOf(in, y, 1);
            ImageBufferDescriptor to = image(rows.data() + size_t(y) * size_t(kind.lineBytes), 1);
            ASSERT_EQ(kro_->DrawGamutWarning(&evaluator.object, &row, &to, nullptr, 40.0f, 0.5f,
                                             warning, 0.0f, 100.0f, 0, 0),
                      0)
                << LastError();
        }
        EXPECT_EQ(whole, rows);
        EXPECT_NE(whole, std::vector<uint8_t>(whole.size(), 0x11));
    }
}

// What a host's callbacks see of a long image: the progress rises a band at a time up to the
// end, and a cancel answered at the first poll stops after one band of 64 rows (wide rows) or a
// mebipixel (narrow ones), or one strip (planar), that band converted and the rest untouched.
TEST_F(EvaluatorEntriesTest, LongImagesPollTheCancelAndReportProgressBandByBand) {
    test::Handle evaluator(kro_.get());
    MakeTableEvaluator(evaluator);
    struct Shape {
        const char* what;
        int width, height;
        bool planar;
    };
    // The sizes force more than one step each: 70 rows split into 64 and 6, and 2100 rows of 512
    // pixels into 2048 and 52. For the planar shape the strip height is left to the library.
    const Shape shapes[] = {
        {"wide rows, bands of 64", 16400, 70, false},
        {"narrow rows, bands of a mebipixel", 512, 2100, false},
        {"planar strips", 1000, 300, true},
    };
    const test::ThreadCountSetting two(2);
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        const int w = shape.width, h = shape.height;
        std::vector<uint8_t> rgb = Pixels(3, w, h), reference(size_t(4 * w * h));
        auto in = test::Interleaved(rgb.data(), w, h, 3, 3, 3 * w, kRGB);
        auto ref = test::Interleaved(reference.data(), w, h, 4, 4, 4 * w, kCMYK);
        ASSERT_EQ(kro_->ApplyKernelToImage(&evaluator.object, &in, &ref), 0);
        // 0 lets the run finish and 1 cancels at the first poll.
        for (const int32_t cancelAt : {0, 1}) {
            test::CallbackRecord counter;
            counter.cancelAt = cancelAt;
            std::vector<uint8_t> cmyk(reference.size());
            auto inPlanes = shape.planar ? Split(rgb, 3) : std::vector<std::vector<uint8_t>>{};
            std::vector<std::vector<uint8_t>> outPlanes(shape.planar ? 4 : 0,
                                                        std::vector<uint8_t>(size_t(w) * h));
            auto from = shape.planar ? Planar(inPlanes, kRGB, w, h) : in;
            auto to = shape.planar ? Planar(outPlanes, kCMYK, w, h)
                                   : test::Interleaved(cmyk.data(), w, h, 4, 4, 4 * w, kCMYK);
            int32_t result = 0, error = 0;
            {
                // The error is read inside this scope, before the callbacks are taken away, so
                // nothing done in removing them can change it.
                const test::RecordedCallbacks callbacks(*kro_, &counter);
                ASSERT_TRUE(callbacks.installed());
                result = kro_->ApplyKernelToImage(&evaluator.object, &from, &to);
                error = LastError();
            }
            // Planar results are woven back into interleaved order, sample 5 coming from plane 1
            // at index 1, so that one set of row comparisons serves every shape.
            if (shape.planar) {
                for (size_t i = 0; i < cmyk.size(); ++i)
                    cmyk[i] = outPlanes[i % 4][i / 4];
            }
            // Rows of a band (planar: of a strip, found from the first cancelled run).
            size_t convertedRows = size_t(h);
            if (cancelAt > 0) {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(error, kKroErrorCancelled);
                size_t rows = 0;
                // Counts the leading rows that equal the reference, which finds the end of the
                // converted part without asking the library. It stops at the first row left at
                // zero.
                while (rows < size_t(h) &&
                       std::equal(cmyk.begin() + std::ptrdiff_t(rows * 4 * size_t(w)),
                                  cmyk.begin() + std::ptrdiff_t((rows + 1) * 4 * size_t(w)),
                                  reference.begin() + std::ptrdiff_t(rows * 4 * size_t(w))))
                    ++rows;
                convertedRows = rows;
                // For interleaved images the count must equal the band height the library
                // computes. A planar strip's height is taken from the run itself, so it is the
                // bounds below that constrain it.
                const size_t band = shape.planar ? rows / size_t(cancelAt)
                                                 : size_t(CancelBandRows(w)) * size_t(cancelAt);
                EXPECT_EQ(rows, shape.planar ? band * size_t(cancelAt) : band);
                EXPECT_GT(rows, 0u);
                EXPECT_LT(rows, size_t(h));
                // The larger of the two limits applies: for wide rows 64 x 16400 = 1049600 pixels
                // exceeds the band size, while for 512-pixel rows the band size does. A cancel
                // must not wait longer than that.
                EXPECT_LE(rows * size_t(w),
                          size_t(cancelAt) * size_t(std::max<int64_t>(kCancelBandPixels, 64 * w)));
                EXPECT_TRUE(std::all_of(cmyk.begin() + std::ptrdiff_t(rows * 4 * size_t(w)),
                                        cmyk.end(), [](uint8_t v) { return v == 0; }));
            } else {
                EXPECT_EQ(result, 0) << error;
                EXPECT_EQ(cmyk, reference);
                // At least two bands, each reported, up to the end.
                EXPECT_GE(counter.positions.size(), 2u);
                // Positions may repeat but not fall, and the last must be 1000, the end of the
                // scale.
                EXPECT_TRUE(std::is_sorted(counter.positions.begin(), counter.positions.end()));
                ASSERT_FALSE(counter.positions.empty());
                EXPECT_EQ(counter.positions.back(), 1000);
            }
            EXPECT_GT(convertedRows, 0u);
            EXPECT_EQ(evaluator.object.lockCount, 1);
        }
    }
}

} // namespace
} // namespace kro
