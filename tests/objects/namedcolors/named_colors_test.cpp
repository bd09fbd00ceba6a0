// NamedColors: keys, sizes, the change of sample type, both file forms, corrupt files, and the
// lookups by name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/arrays/object_arrays.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/tables/table_utilities.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using NamedColorsTest = test::LibraryTest;

// Lays the names out in fixed slots of kNamedColorNameSize bytes, the form the names key takes.
// The block starts zeroed, so a short name is padded with zeros, while one that fills its slot has
// no terminator and a longer one is cut. With 64-byte slots, name 3 starts at byte 192.
std::vector<char> Names(const std::vector<std::string>& names) {
    std::vector<char> block(names.size() * kNamedColorNameSize, 0);
    for (size_t i = 0; i < names.size(); ++i)
        std::memcpy(&block[i * kNamedColorNameSize], names[i].data(),
                    std::min<size_t>(names[i].size(), kNamedColorNameSize));
    return block;
}

// The length is bounded by the slot, because a name that fills it has no zero and a plain string
// read would run into the next name.
std::string NameAt(const NamedColorsData& d, int32_t i) {
    return std::string(d.names + i * kNamedColorNameSize,
                       strnlen(d.names + i * kNamedColorNameSize, kNamedColorNameSize));
}

// Reads channel c of colour i as a float whatever the stored type, so that one comparison serves
// float, 8-bit and 16-bit books. The stored number comes back unscaled: an 8-bit 128 reads as
// 128.0, whatever the channel's minima and maxima are.
float ValueAt(const ArrayDescriptor& a, int32_t c, int32_t i) {
    const uint8_t* at = detail::ArraySampleAddress(a, c, i);
    switch (a.sampleType) {
    case kArrayFloat:
        return *reinterpret_cast<const float*>(at);
    case kArrayUInt8:
        return *at;
    case kArrayUInt16:
        return *reinterpret_cast<const uint16_t*>(at);
    default:
        return float(*reinterpret_cast<const uint32_t*>(at));
    }
}

// Settings for a four-colour test book. In flags, 0 gives float samples, 1 gives 8-bit and 2 gives
// 16-bit. With value maxima of 255, one 8-bit step equals 1.0, which keeps the expected roundings
// easy to work out.
struct Book {
    std::vector<std::string> names = {"Warm Red", "Process Blue", "Yellow 012", "Black 6"};
    std::string prefix = "PX";
    std::string suffix = "CV";
    int32_t stimulusChannels = 0;
    int32_t flags = 0;
    float maxima[3] = {255, 255, 255};
    float stimulusMaxima[2] = {1, 2};
};

// Builds the object from one list of keys, each followed by its own arguments. The names go in as
// a byte count and a block, and the two numeric keys take an element count and a float array. The
// stimulus maxima are passed even when the book has no stimulus channels. The result is the code
// from Create, for the caller to check.
int32_t CreateBook(KROInstance* kro, kroobject* object, const Book& b) {
    const std::vector<char> names = Names(b.names);
    return kro311::Create(*kro, kNamedColorsClassId, object, kNamedColorCountKey,
                          int32_t(b.names.size()), kNamedColorStimulusChannelsKey,
                          b.stimulusChannels, kByteEntriesKey, b.flags, kNamedColorNamesKey,
                          int32_t(names.size()), names.data(), kNamedColorPrefixKey,
                          b.prefix.c_str(), kNamedColorSuffixKey, b.suffix.c_str(), 0x5080f1, 3,
                          b.maxima, 0x5060f1, 2, b.stimulusMaxima, kInfoKey, "a book");
}

// Writes through float pointers, so it must run while the book still has float samples, before any
// change of kByteEntriesKey. The values stay inside the ranges of Book: the largest is 3*40 + 2*7
// + 0.25 = 134.25 and the largest stimulus is 0.5. The added 0.25 is a fraction that 8-bit samples
// cannot hold, so rounding shows up in the comparisons.
void FillFloats(NamedColorsData* d) {
    for (int32_t i = 0; i < d->values.samples; ++i) {
        for (int32_t c = 0; c < d->values.channels; ++c)
            *reinterpret_cast<float*>(detail::ArraySampleAddress(d->values, c, i)) =
                float(i * 40 + c * 7) + 0.25f;
        for (int32_t c = 0; c < d->stimulus.channels; ++c)
            *reinterpret_cast<float*>(detail::ArraySampleAddress(d->stimulus, c, i)) =
                0.125f * float(i + c);
    }
}

// Compares affixes, names, ranges, sample types and samples, but not the info text, which the
// caller checks itself.
void ExpectEqualBooks(const NamedColorsData& a, const NamedColorsData& b) {
    EXPECT_EQ(std::memcmp(a.prefix, b.prefix, kNamedColorAffixSize), 0);
    EXPECT_EQ(std::memcmp(a.suffix, b.suffix, kNamedColorAffixSize), 0);
    // Must hold before the names are compared, since the length of that comparison is taken from a
    // alone.
    ASSERT_EQ(a.values.samples, b.values.samples);
    EXPECT_EQ(std::memcmp(a.names, b.names, size_t(kNamedColorNameSize) * a.values.samples), 0);
    for (const auto& [x, y] :
         {std::pair{&a.values, &b.values}, std::pair{&a.stimulus, &b.stimulus}}) {
        // Stops here on a mismatch, as the loops below use the channel count of x to index y as
        // well.
        ASSERT_EQ(x->channels, y->channels);
        EXPECT_EQ(x->sampleType, y->sampleType);
        for (int32_t c = 0; c < x->channels; ++c) {
            EXPECT_EQ(x->minima[c], y->minima[c]);
            EXPECT_EQ(x->maxima[c], y->maxima[c]);
            for (int32_t i = 0; i < x->samples; ++i)
                EXPECT_EQ(ValueAt(*x, c, i), ValueAt(*y, c, i)) << c << " " << i;
        }
    }
}

TEST_F(NamedColorsTest, CountAloneGivesThreeZeroFloatChannelsAndTheStoredSize) {
    test::Handle h(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kNamedColorsClassId, &h.object, kNamedColorCountKey, 10), 0)
        << LastError();
    const NamedColorsData& d = *NamedColorsDataOf(&h.object);
    // Ten names of 64 bytes make 640, and each of the three channels adds ten 4-byte floats and 12
    // bytes more: 1452 + 640 + 156 = 2248.
    EXPECT_EQ(StoredDataClassSize(&h.object), 1452 + 640 + 3 * (40 + 12));
    EXPECT_EQ(StoredDataClassSize(&h.object), 2248);
    EXPECT_EQ(d.values.channels, 3);
    // The stride counts samples, not bytes: the three floats of one colour lie side by side.
    EXPECT_EQ(d.values.stride, 3);
    EXPECT_EQ(d.values.sampleType, kArrayFloat);
    EXPECT_EQ(d.stimulus.channels, 0);
    for (int32_t i = 0; i < 10; ++i)
        EXPECT_EQ(NameAt(d, i), "");
    for (int32_t c = 0; c < 3; ++c)
        EXPECT_EQ(d.values.maxima[c], 0.0f);
    int32_t count = 0;
    ASSERT_EQ(kro311::GetAttributes(*kro_, &h.object, kNamedColorCountKey, &count), 0);
    EXPECT_EQ(count, 10);
}

TEST_F(NamedColorsTest, NameIndexAndRangeKeys) {
    test::Handle h(kro_.get());
    Book b;
    ASSERT_EQ(CreateBook(kro_.get(), &h.object, b), 0) << LastError();
    const char* name = nullptr;
    int32_t index = -7;
    // The two keys work in opposite directions: the name key takes an index and fills in a name,
    // while the index key takes the address to fill and then the name to look for. Indexes start
    // at 0, so 2 is "Yellow 012".
    ASSERT_EQ(kro311::GetAttributes(*kro_, &h.object, kNamedColorNameKey, 2, &name,
                                    kNamedColorIndexKey, &index, "Black 6"),
              0);
    EXPECT_STREQ(name, "Yellow 012");
    EXPECT_EQ(index, 3);
    // An absent name leaves the caller's word as it was.
    index = -7;
    ASSERT_EQ(kro311::GetAttributes(*kro_, &h.object, kNamedColorIndexKey, &index, "Green"), 0);
    EXPECT_EQ(index, -7);
    // Index 4 is one past the last of the four colours.
    EXPECT_EQ(kro311::GetAttributes(*kro_, &h.object, kNamedColorNameKey, 4, &name), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // Five values on three channels: three are taken.
    const float minima[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(kro311::SetAttributes(*kro_, &h.object, 0x7120f1, 5, minima), 0);
    const NamedColorsData& d = *NamedColorsDataOf(&h.object);
    EXPECT_EQ(std::vector<float>(d.values.minima, d.values.minima + 3),
              (std::vector<float>{1, 2, 3}));
}

TEST_F(NamedColorsTest, ByteEntriesRebuildsInTheSameHandleAndKeepsTheStimulus) {
    test::Handle h(kro_.get());
    Book b;
    b.stimulusChannels = 2;
    ASSERT_EQ(CreateBook(kro_.get(), &h.object, b), 0) << LastError();
    NamedColorsData* d = NamedColorsDataOf(&h.object);
    FillFloats(d);
    *reinterpret_cast<float*>(detail::ArraySampleAddress(d->values, 1, 2)) = 127.6f;
    ASSERT_EQ(kro311::SetAttributes(*kro_, &h.object, kByteEntriesKey, 1), 0) << LastError();
    EXPECT_EQ(h.object.flags, 1);
    // Fetched again because the change of sample type gives the data a new size, so the earlier
    // pointer can no longer be relied on.
    d = NamedColorsDataOf(&h.object);
    EXPECT_EQ(d->values.sampleType, kArrayUInt8);
    // 127.6 on a 0 to 255 range is rounded to the nearest step, 128; truncation would give 127.
    EXPECT_EQ(ValueAt(d->values, 1, 2), 128.0f);
    EXPECT_EQ(NameAt(*d, 1), "Process Blue");
    ASSERT_EQ(d->stimulus.channels, 2);
    EXPECT_EQ(d->stimulus.sampleType, kArrayUInt8);
    // Four samples now take 4 bytes a channel. The values need 3 * 12 + 12 bytes and the stimulus
    // 2 * 12 + 8, so the total is 1452 + 256 + 48 + 32 = 1788.
    EXPECT_EQ(StoredDataClassSize(&h.object), 1452 + 4 * 64 + (36 + 12) + (24 + 8));
}

TEST_F(NamedColorsTest, FloatToEightToSixteenBitsAndBackWithinHalfAStep) {
    test::Handle h(kro_.get());
    Book b;
    b.stimulusChannels = 2;
    ASSERT_EQ(CreateBook(kro_.get(), &h.object, b), 0) << LastError();
    FillFloats(NamedColorsDataOf(&h.object));
    std::vector<float> before;
    {
        // The reference is confined to this block, since the conversions below replace the samples
        // it reads.
        const NamedColorsData& d = *NamedColorsDataOf(&h.object);
        for (int32_t i = 0; i < 4; ++i)
            for (int32_t c = 0; c < 3; ++c)
                before.push_back(ValueAt(d.values, c, i));
    }
    // Goes from float to 8-bit, then 16-bit, then back to float. The first step loses the most:
    // 47.25 becomes 47, within half a step of 1.0. An 8-bit step spans exactly 257 steps of 16
    // bits (65535 = 255 * 257), so widening has no need to lose more.
    for (int32_t flags : {1, 2, 0}) {
        ASSERT_EQ(kro311::SetAttributes(*kro_, &h.object, kByteEntriesKey, flags), 0)
            << LastError();
    }
    const NamedColorsData& d = *NamedColorsDataOf(&h.object);
    ASSERT_EQ(d.values.sampleType, kArrayFloat);
    // Colours are the outer loop, as when before was filled, so colour i, channel c is found at i
    // * 3 + c.
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(ValueAt(d.values, c, i), before[size_t(i * 3 + c)], 0.5 + 1e-3);
    // The stimulus (range 0..1, 0..2) came along too.
    EXPECT_NEAR(ValueAt(d.stimulus, 1, 3), 0.5, 2.0 / 255 / 2 + 1e-4);
}

TEST_F(NamedColorsTest, APrefixOfThirtyTwoCharactersIsKeptWithoutItsEndAndStillFound) {
    test::Handle h(kro_.get());
    Book b;
    b.prefix = std::string(32, 'P') + "overflow";
    b.suffix = "";
    ASSERT_EQ(CreateBook(kro_.get(), &h.object, b), 0) << LastError();
    const NamedColorsData& d = *NamedColorsDataOf(&h.object);
    // The length is given explicitly because the 32 characters fill the field and leave no room
    // for a terminator.
    EXPECT_EQ(std::string(d.prefix, 32), std::string(32, 'P'));
    int32_t index = -1;
    // RunEntry returns the error code, so the lambda has to carry the index out through a captured
    // variable. With an empty suffix the colour name simply ends the string.
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           index = FindNamedColor(&h.object,
                                                  (std::string(32, 'P') + " Yellow 012").c_str());
                       }),
              0);
    EXPECT_EQ(index, 2);
}

struct FindCase {
    const char* name;
    int32_t index; // -1: refused with kKroErrorBadArgument
    // Read for refused names only; the rows that succeed keep the default.
    Refusal cause = Refusal::kUnnamed;
};

TEST_F(NamedColorsTest, FindNamedColorByPrefixAndSuffix) {
    test::Handle h(kro_.get());
    ASSERT_EQ(CreateBook(kro_.get(), &h.object, Book{}), 0) << LastError();
    // Has the right prefix and suffix, so its 146 characters are the reason for the refusal. It is
    // a named string because the table below keeps only a pointer to its characters.
    const std::string tooLong = "PX " + std::string(140, 'a') + " CV";
    // The expected cause tells which part of a name failed. An empty string lacks both affixes and
    // is reported for the prefix. "PX" alone also fails on the prefix, while "PX CV" and "PXCV"
    // get past it and fail on the suffix. "PX Green CV" has both affixes right and is refused
    // because the book has no such colour.
    const FindCase cases[] = {
        {"PX Warm Red CV", 0},
        {"PX Black 6 CV", 3},
        {"QX Warm Red CV", -1, Refusal::kNamedColorNotThePrefix},
        {"PX Warm Red CW", -1, Refusal::kNamedColorNotTheSuffix},
        {"PX Green CV", -1, Refusal::kNamedColorUnknown},
        {"PX", -1, Refusal::kNamedColorNotThePrefix},
        {"PX CV", -1, Refusal::kNamedColorNotTheSuffix},
        {"PXCV", -1, Refusal::kNamedColorNotTheSuffix},
        {"", -1, Refusal::kNamedColorNotThePrefix},
        {tooLong.c_str(), -1, Refusal::kNamedColorNameTooLong},
        {nullptr, -1, Refusal::kNamedColorNoName},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        // Neither an index nor the table's mark for a refusal, so a call that set nothing cannot
        // pass for a success.
        int32_t index = -2;
        const int32_t failed =
            RunEntry(context(), [&] { index = FindNamedColor(&h.object, c.name); });
        if (c.index >= 0) {
            EXPECT_EQ(failed, 0);
            EXPECT_EQ(index, c.index);
        } else {
            // These refusals share one error code, so the cause is needed to tell them apart.
            EXPECT_NE(failed, 0);
            EXPECT_EQ(LastErrorOfContext(), kKroErrorBadArgument);
            EXPECT_EQ(LastCause(), c.cause) << RefusalName(LastCause());
        }
    }
}

// One row describes a two-colour book and the lookup of its second colour. The space is stored as
// the fifth response code, flags selects the sample type, and value is written into the samples as
// it stands, without scaling.
struct LookupCase {
    uint32_t space;
    int32_t flags;
    int32_t channels;
    std::vector<uint32_t> value; // channel values of colour 1
    std::vector<uint8_t> bytes;  // empty: refused
    Refusal cause = Refusal::kUnnamed;
};

TEST_F(NamedColorsTest, LookupNamedColorByResponseSpace) {
    using namespace color_space;
    // In the kHexaChrome row, 0x1ff has bit 8 set, so its pair of inks gets 255 and 0; 0x040 has
    // it clear, so its pair gets 0 and 255 - 64 = 191. The other two channels are brought from
    // nine bits down to a byte: 200 becomes 100 and 511 becomes 255.
    const LookupCase cases[] = {
        {kRGB, 1, 3, {10, 20, 30}, {10, 20, 30}},
        {kLab, 1, 3, {100, 128, 127}, {100, 128, 127}},
        {kCMYK, 1, 4, {1, 2, 3, 4}, {1, 2, 3, 4}},
        // Bit 8 set: the low byte goes to the first ink of the pair; clear: 255 - low byte to
        // the second.
        {kHexaChrome, 2, 4, {0x1ff, 0x040, 200, 511}, {0xff, 0, 100, 255, 0, 255 - 0x40}},
        {kCMYK, 1, 3, {1, 2, 3}, {}, Refusal::kNamedColorValuesNotTheSpace}, // too few channels
        {kRGB, 0, 3, {1, 2, 3}, {}, Refusal::kNamedColorValuesNotTheSpace},  // float samples
        {kHexaChrome, 1, 4, {1, 2, 3, 4}, {}, Refusal::kNamedColorValuesNotTheSpace}, // 8-bit
        {kXYZ, 1, 3, {1, 2, 3}, {}, Refusal::kNamedColorSpaceUnknown},                // no form
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.space);
        test::Handle h(kro_.get());
        const std::vector<char> names = Names({"a", "b"});
        // The key takes all five codes, and only the last one selects the form of the output.
        const uint32_t codes[5] = {0, 0, 0, 0, c.space};
        ASSERT_EQ(kro311::Create(*kro_, kNamedColorsClassId, &h.object, kNamedColorCountKey, 2,
                                 kNamedColorChannelsKey, c.channels, kByteEntriesKey, c.flags,
                                 kNamedColorNamesKey, int32_t(names.size()), names.data(),
                                 kResponseCodesKey, codes[0], codes[1], codes[2], codes[3],
                                 codes[4]),
                  0)
            << LastError();
        NamedColorsData* d = NamedColorsDataOf(&h.object);
        ASSERT_EQ(d->info.responseCodes[4], c.space);
        // Fills colour 1 only, so a lookup that landed on colour 0 would return other bytes. A
        // float book matches neither branch and keeps its initial samples, which does not matter
        // because its row expects a refusal.
        for (int32_t ch = 0; ch < c.channels; ++ch) {
            uint8_t* at = detail::ArraySampleAddress(d->values, ch, 1);
            if (d->values.sampleType == kArrayUInt8) *at = uint8_t(c.value[size_t(ch)]);
            if (d->values.sampleType == kArrayUInt16)
                *reinterpret_cast<uint16_t*>(at) = uint16_t(c.value[size_t(ch)]);
        }
        // Six bytes hold the widest result, that of kHexaChrome; shorter results are compared over
        // their own length only.
        uint8_t out[6] = {};
        const int32_t failed = RunEntry(context(), [&] { LookupNamedColor(&h.object, "b", out); });
        if (c.bytes.empty()) {
            EXPECT_NE(failed, 0);
            EXPECT_EQ(LastErrorOfContext(), kKroErrorBadArgument);
            EXPECT_EQ(LastCause(), c.cause) << RefusalName(LastCause());
            continue;
        }
        ASSERT_EQ(failed, 0);
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes.size()), c.bytes);
    }
}

// The flags serve twice: they convert the book before saving and are passed to Load, so that both
// sides end with the same sample type.
struct FormCase {
    int32_t form;
    int32_t stimulusChannels;
    int32_t flags;
};

class NamedColorsFileTest : public NamedColorsTest,
                            public ::testing::WithParamInterface<FormCase> {};

// Fills a book while it is still float, converts it if the case asks for it, saves it, loads it
// into a second handle and compares the two.
TEST_P(NamedColorsFileTest, RoundTripKeepsNamesAffixesRangesAndValues) {
    const FormCase& f = GetParam();
    test::Handle h(kro_.get());
    Book b;
    b.stimulusChannels = f.stimulusChannels;
    ASSERT_EQ(CreateBook(kro_.get(), &h.object, b), 0) << LastError();
    FillFloats(NamedColorsDataOf(&h.object));
    if (f.flags != 0) {
        ASSERT_EQ(kro311::SetAttributes(*kro_, &h.object, kByteEntriesKey, f.flags), 0);
    }
    std::vector<uint8_t> file;
    // Save returns the position of the object's block in the file, and Load needs that number to
    // find it again.
    const int64_t block = Save(&h.object, &file, f.form);
    test::Handle loaded(kro_.get());
    ASSERT_EQ(Load(kNamedColorsClassId, f.flags, file, block, &loaded.object, f.form), 0);
    ExpectEqualBooks(*NamedColorsDataOf(&h.object), *NamedColorsDataOf(&loaded.object));
    // The info text is compared here because ExpectEqualBooks leaves it out.
    ColorInfo a = NamedColorsDataOf(&h.object)->info, c = NamedColorsDataOf(&loaded.object)->info;
    EXPECT_STREQ(a.info, c.info);
}

INSTANTIATE_TEST_SUITE_P(Forms, NamedColorsFileTest,
                         ::testing::Values(FormCase{kFormBinary, 0, 0}, FormCase{kFormBinary, 2, 0},
                                           FormCase{kFormBinary, 2, 1}, FormCase{kFormBinary, 2, 2},
                                           FormCase{kFormText, 0, 0}, FormCase{kFormText, 2, 0},
                                           FormCase{kFormText, 2, 2}));

TEST_F(NamedColorsTest, EmptyPrefixReadsBackEmpty) {
    test::Handle h(kro_.get());
    Book b;
    b.prefix = "";
    ASSERT_EQ(CreateBook(kro_.get(), &h.object, b), 0);
    std::vector<uint8_t> file;
    const int64_t block = Save(&h.object, &file);
    test::Handle loaded(kro_.get());
    ASSERT_EQ(Load(kNamedColorsClassId, 0, file, block, &loaded.object), 0);
    // If an empty prefix were dropped in the file rather than kept as an empty field, "CV" could
    // be read back in its place.
    EXPECT_EQ(NamedColorsDataOf(&loaded.object)->prefix[0], 0);
    EXPECT_STREQ(NamedColorsDataOf(&loaded.object)->suffix, "CV");
}

// Opening lines shared by the two handwritten text files below.
const char kHeader[] = "*CMD-Kelm:\t1.1\n*FormatVersion:\t1.1\n*FileVersion:\t1.0\n\n";

TEST_F(NamedColorsTest, TextRowsMayCarryTheValuesAndTooManyRowsAreRefused) {
    // Each row holds a quoted name and then one value per channel, two here because of the
    // dimension. Row "two" therefore sets colour 1 to 3 and 4. The first *End closes the data
    // array and the second closes the object.
    const std::string rows = std::string(kHeader) +
                             "*NamedColors\n*Dimension:\t2\n*ArrayLength:\t2\n"
                             "*ResponseMaxima:\t10\t20\n*DataArray\n"
                             "*Row:\t\"one\"\t1.5\t2\n*Row:\t\"two\"\t3\t4\n*End\n*End\n";
    std::vector<uint8_t> file(rows.begin(), rows.end());
    test::Handle h(kro_.get());
    ASSERT_EQ(Load(kNamedColorsClassId, 0, file, 0, &h.object, kFormText), 0);
    const NamedColorsData& d = *NamedColorsDataOf(&h.object);
    EXPECT_EQ(NameAt(d, 1), "two");
    EXPECT_EQ(ValueAt(d.values, 0, 0), 1.5f);
    EXPECT_EQ(ValueAt(d.values, 1, 1), 4.0f);
    EXPECT_EQ(d.values.maxima[1], 20.0f);

    // The length announces one colour but two rows follow, and the second has no place in the
    // arrays.
    const std::string extra = std::string(kHeader) +
                              "*NamedColors\n*Dimension:\t2\n*ArrayLength:\t1\n*DataArray\n"
                              "*Row:\t\"one\"\n*Row:\t\"two\"\n*End\n*End\n";
    std::vector<uint8_t> bad(extra.begin(), extra.end());
    test::Handle refused(kro_.get());
    EXPECT_EQ(Load(kNamedColorsClassId, 0, bad, 0, &refused.object, kFormText), kKroErrorSyntax);
    // A failed load may leave a partly built object in the handle, so it is discarded before the
    // Handle goes out of scope.
    DiscardFailedObject(&refused.object);
}

TEST_F(NamedColorsTest, CorruptBinaryFilesGiveCodes) {
    test::Handle h(kro_.get());
    Book b;
    b.stimulusChannels = 1;
    ASSERT_EQ(CreateBook(kro_.get(), &h.object, b), 0);
    std::vector<uint8_t> file;
    const int64_t block = Save(&h.object, &file);
    // Every cut of the file and a flipped byte at every position end with a code or an object.
    for (size_t cut = 0; cut < file.size(); cut += 7) {
        // Cuts are seven bytes apart. The block position is lowered along with the length, so that
        // it does not point past the end of the shortened file.
        std::vector<uint8_t> shorter(file.begin(), file.begin() + long(cut));
        test::Handle loaded(kro_.get());
        const int32_t code = Load(kNamedColorsClassId, 0, shorter,
                                  std::min<int64_t>(block, int64_t(cut)), &loaded.object);
        // Either outcome is accepted; the point is that Load returns and that a failed object can
        // be discarded.
        if (code != 0) DiscardFailedObject(&loaded.object);
    }
    // Starts at the block, leaving the bytes in front of it intact. XOR with a nonzero value is
    // sure to change the byte.
    for (size_t at = size_t(block); at < file.size(); ++at) {
        std::vector<uint8_t> flipped = file;
        flipped[at] ^= 0x5a;
        test::Handle loaded(kro_.get());
        if (Load(kNamedColorsClassId, 0, flipped, block, &loaded.object) != 0)
            DiscardFailedObject(&loaded.object);
    }
}

TEST_F(NamedColorsTest, PointOpsAndDefaultRangesServeTheValueArray) {
    test::Handle h(kro_.get());
    Book b;
    ASSERT_EQ(CreateBook(kro_.get(), &h.object, b), 0);
    NamedColorsData* d = NamedColorsDataOf(&h.object);
    // Sets the space directly in the object's data, where SetDefaultRanges picks it up. For Lab,
    // channel 0 then ends at 100 and channel 1 starts at -128.
    d->info.responseCodes[4] = color_space::kLab;
    ASSERT_EQ(RunEntry(context(), [&] { SetDefaultRanges(&h.object); }), 0);
    EXPECT_EQ(d->values.minima[1], -128.0f);
    EXPECT_EQ(d->values.maxima[0], 100.0f);
    ObjectArrays arrays;
    ASSERT_EQ(RunEntry(context(), [&] { GetNamedColorsArrays(&h.object, &arrays); }), 0);
    // The descriptor shares the object's own channel pointers rather than a copy of the samples,
    // so it is usable only while the object lives.
    EXPECT_EQ(arrays.descriptor.channelPointers, d->values.channelPointers);
    EXPECT_EQ(arrays.descriptor.stride, 3);
}

} // namespace
} // namespace kro
