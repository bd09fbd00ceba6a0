/*
 * Checks how sample arrays are sized, laid out, chained, searched, rescaled and copied. A
 * descriptor holds the geometry and points into one buffer that carries the channel minima, the
 * maxima, the channel pointers and then the samples. Further descriptors of the same geometry can
 * be appended as links, and searching and copying walk that chain from the head. Calls that can
 * fail run inside RunEntry with a context, which returns 1 and keeps the error code and the
 * refusal. Appended links have to be released with FreeArrayChain before the context and the head
 * go away.
 */
#include "kro311/objects/arrays/array_descriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "array_fixtures.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_context.h"

namespace kro {
namespace {

using test::OwnedArray;

std::unique_ptr<LibraryContext> MakeContext() {
    return std::make_unique<LibraryContext>();
}

// Builds a descriptor without a buffer: the pointers stay null, so it suits size calculations and
// appends that are expected to fail, but not access to samples. For records, bits holds the size
// of one record in bytes.
ArrayDescriptor Geometry(int32_t channels, int32_t samples, int32_t stride, uint32_t type,
                         uint32_t bits) {
    ArrayDescriptor d{};
    d.channels = channels;
    d.samples = samples;
    d.stride = stride;
    d.sampleType = type;
    d.bits = bits;
    return d;
}

// With 32-bit pointers these were 0, 156 and 52 bytes (12 bytes per channel, multiple of 4);
// here each channel carries 16 bytes and the size is a multiple of 8.
TEST(ArrayBufferSize, FollowsTheChannelHeaderAndSampleSizes) {
    // The expected sizes below are worked out from these two constants. The 16 bytes per channel
    // are a float minimum, a float maximum and an 8-byte channel pointer.
    static_assert(kArrayChannelHeaderBytes == 16 && kArrayBufferAlignment == 8);
    struct Case {
        const char* name;
        ArrayDescriptor d;
        int64_t expected;
    };
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    // Size is 16 bytes per channel plus the samples, rounded up to a multiple of 8: three byte
    // channels of 5 samples need 48 + 15 = 63, so 64. With interleaving the samples reach to the
    // last element used: 3 channels of 4 samples at stride 3 end at element 2 + 3 x 3 = 11, so 12
    // elements. Malformed geometry and sizes that overflow 64 bits give -1, which callers must
    // tell apart from the valid size 0 of an array without channels.
    const Case cases[] = {
        {"no channels", Geometry(0, 10, 1, kArrayFloat, 0), 0},
        {"3 float x 10", Geometry(3, 10, 1, kArrayFloat, 0), 3 * (40 + 16)},
        {"3 u8 x 5", Geometry(3, 5, 1, kArrayUInt8, 8), 64},
        {"2 u16 x 3", Geometry(2, 3, 1, kArrayUInt16, 16), 48}, // 44 rounded up
        {"2 records of 8 x 2", Geometry(2, 2, 1, kArrayRecord, 8), 2 * (16 + 16)},
        {"interleaved", Geometry(3, 4, 3, kArrayUInt32, 16), 3 * (16 + 16)},
        // Channel c at element c, samples 5 apart: 2 + 2 x 5 elements.
        {"stride beyond the channels", Geometry(2, 3, 5, kArrayFloat, 0), 2 * 16 + 12 * 4},
        {"negative samples", Geometry(2, -1, 1, kArrayFloat, 0), -1},
        {"negative stride", Geometry(2, 3, -2, kArrayFloat, 0), -1},
        {"type 5", Geometry(2, 3, 1, 5, 0), -1},
        {"beyond 64 bits", Geometry(kMax, kMax, 1, kArrayRecord, 0xffffffffu), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetArrayBufferSize(c.d), c.expected) << c.name;
}

TEST(ArrayLayout, PlanarAndInterleavedChannelPointers) {
    OwnedArray planar(3, 4, 1, kArrayFloat, 0);
    // The offsets follow from three channels: 12 bytes of minima, 12 of maxima and 24 of pointers
    // put the first sample at byte 48. Planar channels then lie 4 samples x 4 bytes = 16 bytes
    // apart.
    auto* base = reinterpret_cast<uint8_t*>(planar.storage.data());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(planar.d.minima), base);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(planar.d.maxima), base + 12);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(planar.d.channelPointers), base + 24);
    EXPECT_EQ(planar.d.channelPointers[0], base + 48);
    EXPECT_EQ(static_cast<uint8_t*>(planar.d.channelPointers[1]) -
                  static_cast<uint8_t*>(planar.d.channelPointers[0]),
              16);

    // With a stride of 3 the channels start one element apart, 4 bytes for floats, and the samples
    // of one channel lie three elements apart.
    OwnedArray interleaved(3, 4, 3, kArrayFloat, 0);
    EXPECT_EQ(static_cast<uint8_t*>(interleaved.d.channelPointers[2]) -
                  static_cast<uint8_t*>(interleaved.d.channelPointers[1]),
              4);
}

TEST(ArrayLayout, RecordStrideBecomesBytes) {
    OwnedArray records(2, 3, 1, kArrayRecord, 8);
    // The layout turns the record stride of 1 element into 8 bytes, so code that steps through
    // records must not multiply by the record size again. The channels lie 3 x 8 = 24 bytes apart.
    EXPECT_EQ(records.d.stride, 8);
    EXPECT_EQ(static_cast<uint8_t*>(records.d.channelPointers[1]) -
                  static_cast<uint8_t*>(records.d.channelPointers[0]),
              24);
}

TEST(ArrayDescriptorClear, KeepsOnlyTheChannelPointers) {
    OwnedArray array(2, 3, 1, kArrayUInt8, 8);
    // Saved beforehand because the pointer table is what has to survive. The range pointers become
    // null, but the buffer itself still belongs to the array.
    void** pointers = array.d.channelPointers;
    array.d.reserved = 7;
    ClearArrayDescriptor(&array.d);
    EXPECT_EQ(array.d.channelPointers, pointers);
    EXPECT_EQ(array.d.channels, 0);
    EXPECT_EQ(array.d.minima, nullptr);
    EXPECT_EQ(array.d.reserved, 0u);
}

TEST(ArrayChain, AppendedLinksShareTheHeadsGeometryAndAreFreed) {
    auto context = MakeContext();
    // Records are tried as well as floats because their stride is already in bytes once the head
    // is laid out. A link built from it must keep 12 and not scale it a second time.
    for (uint32_t type : {kArrayFloat, kArrayRecord}) {
        OwnedArray head(2, 5, 1, type, type == kArrayRecord ? 12 : 0);
        ASSERT_EQ(RunEntry(context.get(),
                           [&] {
                               AppendArrayDescriptor(&head.d, context.get());
                               // Appending is done on the head both times, yet the new link goes
                               // to the end of the chain, as second->previous shows.
                               AppendArrayDescriptor(&head.d, context.get());
                           }),
                  0);
        ArrayDescriptor* first = head.d.next;
        ASSERT_NE(first, nullptr);
        ArrayDescriptor* second = first->next;
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->next, nullptr);
        EXPECT_EQ(first->previous, &head.d);
        EXPECT_EQ(second->previous, first);
        EXPECT_EQ(head.d.nextBlock, static_cast<void*>(first));
        for (const ArrayDescriptor* link : {first, second}) {
            EXPECT_EQ(link->channels, 2);
            EXPECT_EQ(link->samples, 5);
            EXPECT_EQ(link->stride, head.d.stride) << type;
            // The same spacing means the same layout: 5 x 4 = 20 bytes between float channels and
            // 5 x 12 = 60 between record channels.
            EXPECT_EQ(static_cast<uint8_t*>(link->channelPointers[1]) -
                          static_cast<uint8_t*>(link->channelPointers[0]),
                      static_cast<uint8_t*>(head.d.channelPointers[1]) -
                          static_cast<uint8_t*>(head.d.channelPointers[0]));
            EXPECT_EQ(link->minima[1], 0.0f);
        }
        FreeArrayChain(&head.d, context.get()); // the leak checker sees what is left
        EXPECT_EQ(head.d.next, nullptr);
        EXPECT_EQ(head.d.nextBlock, nullptr);
        FreeArrayChain(&head.d, context.get()); // a head without links: nothing happens
    }
}

TEST(ArrayChain, FailedAppendLeavesTheChainUnchanged) {
    auto context = MakeContext();
    // About 2^31 samples of 2^31 bytes still fit in a signed 64-bit size, so the size calculation
    // succeeds and it is the allocation that fails. That gives the out-of-memory code, unlike the
    // negative count below, which is refused as a bad argument.
    ArrayDescriptor huge = Geometry(1, std::numeric_limits<int32_t>::max(), 1, kArrayRecord,
                                    0x80000000u); // about 2^62 bytes
    EXPECT_EQ(RunEntry(context.get(), [&] { AppendArrayDescriptor(&huge, context.get()); }), 1);
    EXPECT_EQ(context->errorCode, kKroErrorNoMemory);
    // Both links are still null, so a failed append leaves nothing half attached to the head.
    EXPECT_EQ(huge.next, nullptr);
    EXPECT_EQ(huge.nextBlock, nullptr);

    ArrayDescriptor negative = Geometry(2, -4, 1, kArrayFloat, 0);
    EXPECT_EQ(RunEntry(context.get(), [&] { AppendArrayDescriptor(&negative, context.get()); }), 1);
    EXPECT_EQ(context->errorCode, kKroErrorBadArgument);
}

TEST(ArraySearch, FloatsMatchWithinTolerance) {
    OwnedArray array(2, 3, 1, kArrayFloat, 0);
    // Sample 0 is off by 0.0002 and does not match; sample 1 is off by 0.00005 and does. The
    // search returns the first match, so the answer is 1 although sample 2 is exact.
    const float samples[3][2] = {{0.5002f, 0.25f}, {0.50005f, 0.25f}, {0.5f, 0.25f}};
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 2; ++c)
            array.Set<float>(c, i, samples[i][c]);
    const float wanted[] = {0.5f, 0.25f};
    EXPECT_EQ(FindArraySample(array.d, wanted), 1);
    // The start is included and the end is not: 2..3 looks at sample 2 alone, and 0..1 at sample 0
    // alone, which is too far off.
    EXPECT_EQ(FindArraySampleInRange(array.d, 2, 3, wanted), 2);
    EXPECT_EQ(FindArraySampleInRange(array.d, 0, 1, wanted), -1);
    // The first channel matches but the second does not, and a sample counts as found only when
    // every channel agrees.
    const float absent[] = {0.5f, 0.3f};
    EXPECT_EQ(FindArraySample(array.d, absent), -1);
}

TEST(ArraySearch, IntegersAndChainLinks) {
    auto context = MakeContext();
    OwnedArray bytes(2, 4, 2, kArrayUInt8, 8);
    bytes.Set<uint8_t>(0, 3, 9);
    bytes.Set<uint8_t>(1, 3, 4);
    const uint8_t wanted8[] = {9, 4};
    EXPECT_EQ(FindArraySample(bytes.d, wanted8), 3);

    OwnedArray words(1, 3, 1, kArrayUInt16, 16);
    ASSERT_EQ(RunEntry(context.get(), [&] { AppendArrayDescriptor(&words.d, context.get()); }), 0);
    // The head holds zeros, so the match comes from the second link. The result is an index
    // without its link: a 2 found here looks the same as a 2 found in the head.
    static_cast<uint16_t*>(words.d.next->channelPointers[0])[2] = 60000;
    const uint16_t wanted16[] = {60000};
    EXPECT_EQ(FindArraySample(words.d, wanted16), 2); // counted within the link
    FreeArrayChain(&words.d, context.get());

    OwnedArray longs(1, 2, 1, kArrayUInt32, 16);
    longs.Set<uint32_t>(0, 1, 0x12345678);
    const uint32_t wanted32[] = {0x12345678};
    EXPECT_EQ(FindArraySample(longs.d, wanted32), 1);
}

TEST(ArraySearch, RecordsCompareWholeTexts) {
    // Records are 8 bytes. "Magenta" fits with its terminator, while "Yellow12" fills the record
    // and leaves no room for one, so a comparison has to stop at the end of the record as well as
    // at a terminator.
    OwnedArray names(1, 3, 1, kArrayRecord, 8);
    std::memcpy(detail::ArraySampleAddress(names.d, 0, 0), "Cyan", 5);
    std::memcpy(detail::ArraySampleAddress(names.d, 0, 1), "Magenta", 8);
    std::memcpy(detail::ArraySampleAddress(names.d, 0, 2), "Yellow12", 8); // fills the record
    EXPECT_EQ(FindArraySample(names.d, "Magenta"), 1);
    EXPECT_EQ(FindArraySample(names.d, "Magen"), -1);
    EXPECT_EQ(FindArraySample(names.d, "Yellow12"), 2);
    // The first 8 characters agree with the stored record, but the wanted text goes on, so it must
    // not match. "Magen" above is the opposite case, a text that is shorter than the stored one.
    EXPECT_EQ(FindArraySample(names.d, "Yellow123"), -1);
}

TEST(ArrayRescale, MapsFloatChannelsAndStoresTheNewRanges) {
    OwnedArray array(2, 3, 1, kArrayFloat, 0);
    array.SetRange(0, 0.0f, 10.0f);
    // With no span there is nothing to scale by, so the samples stay at 7 while the range still
    // becomes 0..2. Afterwards such samples may lie outside their stated range, as they do here.
    array.SetRange(1, 5.0f, 5.0f); // flat: samples stay
    for (int i = 0; i < 3; ++i) {
        array.Set<float>(0, i, float(i) * 5.0f);
        array.Set<float>(1, i, 7.0f);
    }
    const float minima[] = {-1.0f, 0.0f};
    const float maxima[] = {1.0f, 2.0f};
    // Channel 0 goes from 0..10 to -1..1, so 5 is half-way and becomes 0. The new limits are read
    // by channel index and need one entry per channel.
    RescaleArrays(&array.d, minima, maxima);
    EXPECT_FLOAT_EQ(array.Get<float>(0, 0), -1.0f);
    EXPECT_FLOAT_EQ(array.Get<float>(0, 1), 0.0f);
    EXPECT_FLOAT_EQ(array.Get<float>(0, 2), 1.0f);
    EXPECT_EQ(array.Get<float>(1, 2), 7.0f);
    EXPECT_EQ(array.d.minima[1], 0.0f);
    EXPECT_EQ(array.d.maxima[1], 2.0f);

    OwnedArray bytes(1, 2, 1, kArrayUInt8, 8); // only the range changes
    bytes.SetRange(0, 0.0f, 1.0f);
    bytes.Set<uint8_t>(0, 1, 200);
    // Integer codes are relative to the range, so replacing the range changes what they mean: code
    // 200 stood for about 0.78 on 0..1 and stands for about 0.57 on -1..1.
    RescaleArrays(&bytes.d, minima, maxima);
    EXPECT_EQ(bytes.Get<uint8_t>(0, 1), 200);
    EXPECT_EQ(bytes.d.maxima[0], 1.0f);
}

TEST(ArrayCopy, CopiesRangesAndSamplesAcrossStridesAndLinks) {
    auto context = MakeContext();
    OwnedArray source(2, 3, 1, kArrayUInt16, 16);
    // Stride 2 against the source's 1: the copy has to step through each side by its own stride,
    // from planar to interleaved.
    OwnedArray destination(2, 3, 2, kArrayUInt16, 16);
    source.SetRange(1, -2.0f, 3.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3; ++i)
            source.Set<uint16_t>(c, i, uint16_t(1000 * c + i));
    ASSERT_EQ(RunEntry(context.get(),
                       [&] {
                           AppendArrayDescriptor(&source.d, context.get());
                           AppendArrayDescriptor(&destination.d, context.get());
                       }),
              0);
    static_cast<uint16_t*>(source.d.next->channelPointers[1])[2] = 4242;
    ASSERT_EQ(RunEntry(context.get(), [&] { CopyArrays(source.d, &destination.d, context.get()); }),
              0);
    EXPECT_EQ(destination.d.minima[1], -2.0f);
    EXPECT_EQ(destination.d.maxima[1], 3.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(destination.Get<uint16_t>(c, i), 1000 * c + i);
    EXPECT_EQ(detail::ArraySampleAddress(destination.d, 1, 0) + 4,
              detail::ArraySampleAddress(destination.d, 1, 1)); // interleaved: 2 channels apart
    // The channel pointer already starts at channel 1, so sample 2 lies 2 x 2 = 4 elements further
    // on.
    EXPECT_EQ(static_cast<uint16_t*>(destination.d.next->channelPointers[1])[2 * 2], 4242);
    FreeArrayChain(&source.d, context.get());
    FreeArrayChain(&destination.d, context.get());
}

TEST(ArrayCopy, SameDescriptorDoesNothingAndShortDestinationsAreRefused) {
    auto context = MakeContext();
    OwnedArray source(2, 4, 1, kArrayFloat, 0);
    source.Set<float>(0, 0, 1.5f);
    ASSERT_EQ(RunEntry(context.get(), [&] { CopyArrays(source.d, &source.d, context.get()); }), 0);
    EXPECT_EQ(source.Get<float>(0, 0), 1.5f);

    OwnedArray fewer(2, 3, 1, kArrayFloat, 0);
    EXPECT_EQ(RunEntry(context.get(), [&] { CopyArrays(source.d, &fewer.d, context.get()); }), 1);
    EXPECT_EQ(context->errorCode, kKroErrorBadArgument);
    EXPECT_EQ(fewer.Get<float>(0, 0), 0.0f);

    // A destination chain shorter than the source's: refused before anything is copied.
    OwnedArray equal(2, 4, 1, kArrayFloat, 0);
    // Gives the source a second link that the destination lacks. The first sample, 1.5 in the
    // source, must still be 0 in the destination afterwards, so the chain lengths are compared
    // before the head is copied.
    ASSERT_EQ(RunEntry(context.get(), [&] { AppendArrayDescriptor(&source.d, context.get()); }), 0);
    EXPECT_EQ(RunEntry(context.get(), [&] { CopyArrays(source.d, &equal.d, context.get()); }), 1);
    EXPECT_EQ(equal.Get<float>(0, 0), 0.0f);
    FreeArrayChain(&source.d, context.get());

    OwnedArray narrow(2, 4, 1, kArrayUInt8, 8); // floats do not fit in bytes
    // The source is back to a single link here, so the refusal comes from the sample size and not
    // from the chain length.
    EXPECT_EQ(RunEntry(context.get(), [&] { CopyArrays(source.d, &narrow.d, context.get()); }), 1);
}

// Each refusal of a copy names which descriptor, or which of its fields, was wrong: the source
// with one field spoiled (a copy of the descriptor, so that its owner still frees it whole).
TEST(ArrayCopy, EachRefusalNamesItsCause) {
    using Spoil = std::function<void(ArrayDescriptor&)>;
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    // Static, so that the lambda below can name it without a capture and still convert to Spoil.
    // Its two entries are null.
    static void* noChannels[2] = {};
    const struct {
        const char* name;
        Spoil spoil;
        Refusal cause;
    } cases[] = {
        {"negative channel count", [](ArrayDescriptor& d) { d.channels = -1; },
         Refusal::kArrayNegativeSize},
        {"negative stride", [](ArrayDescriptor& d) { d.stride = -1; }, Refusal::kArrayNegativeSize},
        {"sample type 5", [](ArrayDescriptor& d) { d.sampleType = 5; },
         Refusal::kArraySampleTypeUnknown},
        {"no maxima", [](ArrayDescriptor& d) { d.maxima = nullptr; }, Refusal::kArrayNoRange},
        {"no channel table", [](ArrayDescriptor& d) { d.channelPointers = nullptr; },
         Refusal::kArrayNoChannels},
        {"a channel without samples", [](ArrayDescriptor& d) { d.channelPointers = noChannels; },
         Refusal::kArrayNoChannels},
        {"samples past 2^63 bytes", [](ArrayDescriptor& d) { d.samples = d.stride = kMax; },
         Refusal::kArrayPastAddressRange},
        {"more samples than the destination", [](ArrayDescriptor& d) { d.samples = 5; },
         Refusal::kArrayDestinationSmaller},
        {"records into floats", [](ArrayDescriptor& d) { d.sampleType = kArrayRecord; },
         Refusal::kArrayRecordsIntoSamples},
    };
    auto context = MakeContext();
    OwnedArray source(2, 4, 1, kArrayFloat, 0), destination(2, 4, 1, kArrayFloat, 0);
    for (const auto& c : cases) {
        // A fresh copy per row keeps the spoiled fields from adding up. It shares the buffer with
        // source, which stays intact.
        ArrayDescriptor spoiled = source.d;
        c.spoil(spoiled);
        EXPECT_EQ(
            RunEntry(context.get(), [&] { CopyArrays(spoiled, &destination.d, context.get()); }), 1)
            << c.name;
        EXPECT_EQ(context->errorCode, kKroErrorBadArgument) << c.name;
        // The error code is the same for the whole table, so it is the refusal that separates the
        // causes. Their order matters too: the row with kMax samples also exceeds the
        // destination's 4, yet it must report the address range, which is therefore tested first.
        EXPECT_EQ(LastRefusal(context.get()), c.cause)
            << c.name << ": " << RefusalName(LastRefusal(context.get()));
    }
    // A source chain longer than the destination's.
    ArrayDescriptor longer = source.d;
    // The source itself serves as the second link, so nothing is allocated and nothing has to be
    // freed. That makes two links against the destination's one.
    longer.next = &source.d;
    EXPECT_EQ(RunEntry(context.get(), [&] { CopyArrays(longer, &destination.d, context.get()); }),
              1);
    EXPECT_EQ(LastRefusal(context.get()), Refusal::kArrayDestinationShorter);
}

} // namespace
} // namespace kro
