// Conversions between float and integer sample arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "array_fixtures.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/objects/arrays/array_descriptor.h"

namespace kro {
namespace {

using test::OwnedArray;

// Each test gets its own instance of this fixture, and with it a fresh context, so an error code
// read from context_ can only come from that test's own calls.
class ArrayConversion : public ::testing::Test {
  protected:
    // Runs the conversion inside RunEntry, which catches a raised error: the result is 0 when the
    // call ran through and 1 when it was refused, with the cause left in context_->errorCode. The
    // destination is passed by pointer because a conversion also rewrites its sample type, bits
    // and ranges, not just its samples.
    int32_t Convert(const ArrayDescriptor& source, ArrayDescriptor* destination, uint32_t type,
                    uint32_t bits) {
        return RunEntry(context_.get(),
                        [&] { CopyArraysScaled(source, destination, type, bits, context_.get()); });
    }
    std::unique_ptr<LibraryContext> context_ = std::make_unique<LibraryContext>();
};

// Widens one sample to 32 bits so that one table of expected values serves the three integer
// widths. It goes by the array's current sampleType, so after a conversion it reads the width the
// conversion stored. A float array would fall into the default branch and yield raw bits.
uint32_t ReadInteger(const OwnedArray& array, int32_t channel, int64_t index) {
    switch (array.d.sampleType) {
    case kArrayUInt8:
        return array.Get<uint8_t>(channel, index);
    case kArrayUInt16:
        return array.Get<uint16_t>(channel, index);
    default:
        return array.Get<uint32_t>(channel, index);
    }
}

// The full scale is the code that stands for the top of the range: 2^bits - 1, capped by the width
// of the sample. So 6 bits give 63, while 12 bits in a byte stay at 255 and 32 bits in a 16-bit
// sample at 65535.
TEST(ArrayFullScales, ByBitsAndRange) {
    EXPECT_EQ(ArrayFullScale8(6), 63u);
    EXPECT_EQ(ArrayFullScale8(8), 255u);
    EXPECT_EQ(ArrayFullScale8(12), 255u);
    EXPECT_EQ(ArrayFullScale16(12), 4095u);
    EXPECT_EQ(ArrayFullScale16(16), 65535u);
    EXPECT_EQ(ArrayFullScale16(32), 65535u);
    // A range with zero strictly inside it lowers the 16-bit scale by one, to 65534. A range that
    // merely touches zero at either end, such as 0..100 or -100..0, keeps 65535.
    EXPECT_EQ(ArrayFullScale16ForRange(16, -128.0f, 127.0f), 65534u);
    EXPECT_EQ(ArrayFullScale16ForRange(16, 0.0f, 100.0f), 65535u);
    EXPECT_EQ(ArrayFullScale16ForRange(16, -100.0f, 0.0f), 65535u);
}

// A row of the coding tables: the array's type and bits, its channel range, the samples given
// and what they become.
template <class Given, class Becomes> struct CodingCase {
    const char* name;
    uint32_t type;
    uint32_t bits;
    float minimum;
    float maximum;
    std::vector<Given> samples;
    std::vector<Becomes> expected;
};

// Encoding tables: per type and bits, a channel range and float samples with their integers.
TEST_F(ArrayConversion, EncodeTables) {
    using Case = CodingCase<float, uint32_t>;
    // A code is (x - minimum) / (maximum - minimum) x full scale, rounded to nearest after x is
    // clamped to the range. With 6 bits, 127.5 of 255 gives 31.5 and becomes 32. In the signed
    // row, 0 gives 128 / 255 x 65534 = 32895.5 less a little, so 32895; a scale of 65535 would
    // give 32896, so this row tells the two scales apart. A flat channel has no span to divide by
    // and encodes to 0.
    const Case cases[] = {
        {"8 bits",
         kArrayUInt8,
         8,
         0,
         255,
         {0, 127.4f, 127.6f, 255, 300, -5},
         {0, 127, 128, 255, 255, 0}},
        {"6 bits", kArrayUInt8, 6, 0, 255, {0, 127.5f, 255, 1000}, {0, 32, 63, 63}},
        {"12 bits into bytes", kArrayUInt8, 12, 0, 1, {1, 0.5f}, {255, 128}},
        {"16 bits, signed range", kArrayUInt16, 16, -128, 127, {-128, 127, 0}, {0, 65534, 32895}},
        {"16 bits", kArrayUInt16, 16, 0, 100, {0, 100, 25, 101}, {0, 65535, 16384, 65535}},
        {"10 bits", kArrayUInt16, 10, 0, 1, {0.25f, 1}, {256, 1023}},
        {"32 bits", kArrayUInt32, 16, 0, 1, {0, 0.5f, 1, 2}, {0, 32768, 65535, 65535}},
        {"32 bits, 8 significant", kArrayUInt32, 8, 0, 1, {1}, {255}},
        {"flat channel", kArrayUInt16, 16, 5, 5, {5, 6, -1}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        int32_t n = int32_t(c.samples.size());
        OwnedArray source(1, n, 1, kArrayFloat, 0);
        OwnedArray destination(1, n, 1, c.type, c.bits);
        source.SetRange(0, c.minimum, c.maximum);
        // Both arrays get the same range, so the expected codes do not depend on which of the two
        // the scaling reads.
        destination.SetRange(0, c.minimum, c.maximum);
        for (int i = 0; i < n; ++i)
            source.Set<float>(0, i, c.samples[size_t(i)]);
        ASSERT_EQ(Convert(source.d, &destination.d, c.type, c.bits), 0) << c.name;
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(ReadInteger(destination, 0, i), c.expected[size_t(i)])
                << c.name << " sample " << i;
        EXPECT_EQ(destination.d.sampleType, c.type);
        EXPECT_EQ(destination.d.bits, c.bits);
    }
}

TEST_F(ArrayConversion, DecodeTables) {
    using Case = CodingCase<uint32_t, float>;
    // Decoding is minimum + code / full scale x (maximum - minimum), without a clamp: the 32-bit
    // code 131070 is twice 65535 and becomes 2 on a range of 0..1. The signed row reaches 127
    // exactly at 65534, the lowered scale. A flat channel decodes to 0, not to its minimum of 2.
    const Case cases[] = {
        {"8 bits", kArrayUInt8, 8, 0, 255, {0, 128, 255}, {0, 128, 255}},
        {"6 bits", kArrayUInt8, 6, 0, 63, {63, 255}, {63, 255}}, // no clamping
        {"16 bits, signed range", kArrayUInt16, 16, -128, 127, {0, 65534}, {-128, 127}},
        {"16 bits", kArrayUInt16, 16, 0, 1, {0, 65535}, {0, 1}},
        {"32 bits", kArrayUInt32, 16, 0, 1, {0, 65535, 131070}, {0, 1, 2}},
        {"flat channel", kArrayUInt8, 8, 2, 2, {0, 200}, {0, 0}},
    };
    for (const Case& c : cases) {
        int32_t n = int32_t(c.samples.size());
        OwnedArray source(1, n, 1, c.type, c.bits);
        OwnedArray destination(1, n, 1, kArrayFloat, 0);
        // The range is set on the source alone, so the results show that decoding scales by the
        // range that comes with the codes.
        source.SetRange(0, c.minimum, c.maximum);
        for (int i = 0; i < n; ++i) {
            uint32_t v = c.samples[size_t(i)];
            if (c.type == kArrayUInt8) source.Set<uint8_t>(0, i, uint8_t(v));
            if (c.type == kArrayUInt16) source.Set<uint16_t>(0, i, uint16_t(v));
            if (c.type == kArrayUInt32) source.Set<uint32_t>(0, i, v);
        }
        ASSERT_EQ(Convert(source.d, &destination.d, kArrayFloat, 0), 0) << c.name;
        for (int i = 0; i < n; ++i)
            EXPECT_FLOAT_EQ(destination.Get<float>(0, i), c.expected[size_t(i)])
                << c.name << " sample " << i;
    }
}

// decode(encode(x)) lies within half a step of x (clamped to the range) for every integer type,
// for signed and unsigned ranges, interleaved destinations and several channels.
TEST_F(ArrayConversion, EncodeThenDecodeIsWithinHalfAStep) {
    struct Case {
        uint32_t type;
        uint32_t bits;
    };
    const Case cases[] = {{kArrayUInt8, 8},   {kArrayUInt8, 5},   {kArrayUInt16, 16},
                          {kArrayUInt16, 12}, {kArrayUInt32, 16}, {kArrayUInt32, 10}};
    // One range per channel. The second and third have zero inside them and so use the lowered
    // scale for 16-bit samples, which the first does not; a mix-up of channels would therefore
    // also show in the error.
    const float ranges[][2] = {{0, 1}, {-128, 127}, {-0.5f, 300}};
    constexpr int kSamples = 101;
    for (const Case& c : cases) {
        OwnedArray floats(3, kSamples, 1, kArrayFloat, 0);
        // A stride of 3 interleaves the three channels, while the float arrays on both sides are
        // planar, so the round trip crosses from one layout to the other and back.
        OwnedArray encoded(3, kSamples, 3, c.type, c.bits);
        OwnedArray decoded(3, kSamples, 1, kArrayFloat, 0);
        for (int ch = 0; ch < 3; ++ch) {
            float low = ranges[ch][0], high = ranges[ch][1];
            for (OwnedArray* array : {&floats, &encoded, &decoded})
                array->SetRange(ch, low, high);
            for (int i = 0; i < kSamples; ++i) // a little beyond both ends
                floats.Set<float>(
                    ch, i, low - 0.1f * (high - low) + (high - low) * 1.2f * i / (kSamples - 1));
        }
        ASSERT_EQ(Convert(floats.d, &encoded.d, c.type, c.bits), 0);
        ASSERT_EQ(Convert(encoded.d, &decoded.d, kArrayFloat, 0), 0);
        for (int ch = 0; ch < 3; ++ch) {
            float low = ranges[ch][0], high = ranges[ch][1];
            // Has to repeat the library's choice of scale, since the size of a step follows from
            // it: the signed-range rule applies to 16-bit samples, not to 8-bit or 32-bit ones.
            // For 5 bits over 0..1 the scale is 31, a step is 1/31 and the tolerance about 0.0161.
            uint32_t scale = c.type == kArrayUInt8    ? ArrayFullScale8(c.bits)
                             : c.type == kArrayUInt16 ? ArrayFullScale16ForRange(c.bits, low, high)
                                                      : ArrayFullScale16(c.bits);
            // Half a step, plus what float arithmetic adds at a sample that lies half-way.
            float tolerance = (high - low) / float(scale) / 2 * 1.0001f + (high - low) * 1e-6f;
            for (int i = 0; i < kSamples; ++i) {
                // Samples outside the range were clamped when encoded, so the decoded value is
                // compared with the clamped input. On 0..1 the inputs run from -0.1 to 1.1.
                float x = std::fmin(std::fmax(floats.Get<float>(ch, i), low), high);
                EXPECT_NEAR(decoded.Get<float>(ch, i), x, tolerance)
                    << "type " << c.type << " bits " << c.bits << " channel " << ch;
            }
        }
    }
}

TEST_F(ArrayConversion, IntegerToOtherIntegerStopsWithoutTouchingTheDestination) {
    const uint32_t pairs[][2] = {{kArrayUInt8, kArrayUInt16},
                                 {kArrayUInt16, kArrayUInt8},
                                 {kArrayUInt32, kArrayUInt8},
                                 {kArrayUInt8, kArrayUInt32}};
    for (const auto& pair : pairs) {
        OwnedArray source(1, 2, 1, pair[0], 8);
        OwnedArray destination(1, 2, 1, kArrayFloat, 0); // room for any type
        source.SetRange(0, 0, 1);
        // A nonzero sample and a nonzero range give a copy something to leave behind in the zeroed
        // destination.
        source.Set<uint8_t>(0, 1, 9);
        // An unsupported pair of integer types is not an error: the call returns 0 and does
        // nothing. A caller can tell only from the destination, whose type, range and samples are
        // as before.
        ASSERT_EQ(Convert(source.d, &destination.d, pair[1], 8), 0);
        EXPECT_EQ(destination.d.sampleType, kArrayFloat) << pair[0] << " -> " << pair[1];
        EXPECT_EQ(destination.d.maxima[0], 0.0f);
        EXPECT_EQ(destination.Get<uint32_t>(0, 1), 0u);
    }
}

TEST_F(ArrayConversion, SameTypeCopiesAndRecordsOnlyRetype) {
    OwnedArray source(2, 2, 1, kArrayUInt16, 16);
    OwnedArray destination(2, 2, 1, kArrayUInt16, 16);
    source.SetRange(1, -1, 1);
    source.Set<uint16_t>(1, 1, 777);
    // With equal types the samples are copied as they are, whatever bits are asked for: 777 stays
    // 777 although 12 replaces 16 in the descriptor. Nothing is rescaled to the new full scale.
    ASSERT_EQ(Convert(source.d, &destination.d, kArrayUInt16, 12), 0);
    EXPECT_EQ(destination.Get<uint16_t>(1, 1), 777);
    EXPECT_EQ(destination.d.minima[1], -1.0f);
    EXPECT_EQ(destination.d.bits, 12u);

    OwnedArray records(1, 2, 1, kArrayRecord, 4);
    OwnedArray target(1, 2, 1, kArrayFloat, 0);
    records.Set<uint32_t>(0, 0, 0xdeadbeef);
    // For a record source the destination takes on the requested type but receives no samples, so
    // it still reads 0.
    ASSERT_EQ(Convert(records.d, &target.d, kArrayUInt8, 8), 0);
    EXPECT_EQ(target.Get<uint32_t>(0, 0), 0u);
    EXPECT_EQ(target.d.sampleType, kArrayUInt8);

    OwnedArray floats(1, 2, 1, kArrayFloat, 0);
    floats.Set<float>(0, 1, 0.75f);
    // The target is still typed as bytes from the step before. An unknown type leaves that as it
    // is, along with the samples, and again reports success.
    ASSERT_EQ(Convert(floats.d, &target.d, 7, 8), 0); // no such type: nothing for the link
    EXPECT_EQ(target.Get<uint32_t>(0, 1), 0u);
    EXPECT_EQ(target.d.sampleType, kArrayUInt8);
}

TEST_F(ArrayConversion, FloatToFloatCopiesTheWholeChain) {
    OwnedArray source(1, 2, 1, kArrayFloat, 0);
    OwnedArray destination(1, 2, 1, kArrayFloat, 0);
    // Both chains need a second link, because a destination chain shorter than the source's is
    // refused.
    ASSERT_EQ(RunEntry(context_.get(),
                       [&] {
                           AppendArrayDescriptor(&source.d, context_.get());
                           AppendArrayDescriptor(&destination.d, context_.get());
                       }),
              0);
    // Values go into the second link alone, so the checks pass only if the copy follows the chain
    // past its head.
    source.d.next->minima[0] = -3.0f;
    static_cast<float*>(source.d.next->channelPointers[0])[1] = 2.5f;
    ASSERT_EQ(Convert(source.d, &destination.d, kArrayFloat, 0), 0);
    EXPECT_EQ(destination.d.next->minima[0], -3.0f);
    EXPECT_EQ(static_cast<float*>(destination.d.next->channelPointers[0])[1], 2.5f);
    // The links were allocated through the context, so they are handed back through it while it
    // still exists.
    FreeArrayChain(&source.d, context_.get());
    FreeArrayChain(&destination.d, context_.get());
}

TEST_F(ArrayConversion, EncodesEveryLinkOfAChain) {
    OwnedArray source(1, 2, 1, kArrayFloat, 0);
    OwnedArray destination(1, 2, 1, kArrayUInt8, 8);
    ASSERT_EQ(RunEntry(context_.get(),
                       [&] {
                           AppendArrayDescriptor(&source.d, context_.get());
                           AppendArrayDescriptor(&destination.d, context_.get());
                       }),
              0);
    // A range belongs to one link and is not taken from the head. Without this the second link
    // could be flat, and a flat channel encodes to 0 instead of the 255 expected below.
    for (ArrayDescriptor* link : {&source.d, source.d.next, &destination.d, destination.d.next}) {
        link->minima[0] = 0;
        link->maxima[0] = 1;
    }
    static_cast<float*>(source.d.next->channelPointers[0])[1] = 1.0f;
    ASSERT_EQ(Convert(source.d, &destination.d, kArrayUInt8, 8), 0);
    EXPECT_EQ(static_cast<uint8_t*>(destination.d.next->channelPointers[0])[1], 255);
    EXPECT_EQ(destination.d.next->sampleType, kArrayUInt8);
    FreeArrayChain(&source.d, context_.get());
    FreeArrayChain(&destination.d, context_.get());
}

TEST_F(ArrayConversion, RefusesConversionsThatCannotBeMade) {
    OwnedArray floats(1, 4, 1, kArrayFloat, 0);
    floats.SetRange(0, 0, 1);
    OwnedArray bytes(1, 4, 1, kArrayUInt8, 8);
    // The requested type must match the room the destination was laid out with: four 16-bit
    // samples need 8 bytes where 4 were set aside. The refusal comes before the descriptor is
    // changed, so the array is still typed as bytes.
    EXPECT_EQ(Convert(floats.d, &bytes.d, kArrayUInt16, 16), 1); // 16-bit samples in a byte array
    EXPECT_EQ(context_->errorCode, kKroErrorBadArgument);
    EXPECT_EQ(bytes.d.sampleType, kArrayUInt8);
    // Zero bits give 2^0 - 1 = 0 as the full scale, which leaves no code to scale to.
    EXPECT_EQ(Convert(floats.d, &bytes.d, kArrayUInt8, 0), 1); // full scale 0
    OwnedArray shorter(1, 3, 1, kArrayUInt8, 8);
    EXPECT_EQ(Convert(floats.d, &shorter.d, kArrayUInt8, 8), 1);
    OwnedArray one(1, 4, 1, kArrayUInt16, 1);
    // One bit gives 2^1 - 1 = 1, and the range around zero takes one off, leaving 0. Decoding
    // would have to divide by it, so it is refused, whereas a range of 0..1 would keep the scale
    // at 1.
    one.SetRange(0, -1, 1); // 1 bit over a signed range: full scale 0
    OwnedArray back(1, 4, 1, kArrayFloat, 0);
    EXPECT_EQ(Convert(one.d, &back.d, kArrayFloat, 0), 1);
}

} // namespace
} // namespace kro
