// ICCProfile: the number conversions and table-value encoding, the header date, the class's
// keys and tag list through the interface, copying, and the element reader on profiles made by
// tests/profiles/icc/icc_test_profiles.h, damaged ones included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/stream.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/profiles/icc/icc_numbers.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/icc/icc_test_profiles.h"

namespace kro {
namespace {

using test::BigEndian;
using test::IccFileBuilder;
using test::Sig;

// ---- numbers ----

TEST(IccNumbers, FixedAndWordConversionsClampInsteadOfWrapping) {
    // n is the number of fraction bits: the value is scaled by a power of two and cut toward zero,
    // so 1.99 at 16 bits is 130416.64 and becomes 130416.
    struct Case {
        double x;
        int32_t n;
        int32_t fixed;
        uint16_t word;
    };
    // 40000 x 65536 is above INT32_MAX, so the signed result stops there, and a negative value
    // becomes 0 in the unsigned word. At n = 32 the fixed number scales by 2^31, so 0.25 gives
    // 536870912, while the word scales by 65535: 16383.75 is cut to 16383.
    const Case cases[] = {
        {1.0, 16, 65536, 65535},         {-1.5, 16, -98304, 0},        {0.5, 8, 128, 128},
        {40000.0, 16, INT32_MAX, 65535}, {-40000.0, 16, INT32_MIN, 0}, {1.99, 16, 130416, 65535},
        {0.25, 32, 536870912, 16383},    {2.0, 15, 65536, 65535},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FloatToFixed(c.x, c.n), c.fixed) << c.x << " n " << c.n;
        EXPECT_EQ(FloatToWord(c.x, c.n), c.word) << c.x << " n " << c.n;
    }
    EXPECT_DOUBLE_EQ(FixedToFloat(-98304, 16), -1.5);
    // At the full width of the type the divisor is the largest value (255 or 65535), so that a
    // full byte or word is exactly 1.0. Below the full width it is 2^n: 3 at two bits is 3/4, and
    // 256 in a word at eight bits is 256/256.
    EXPECT_DOUBLE_EQ(ByteToFloat(255, 8), 1.0);
    EXPECT_DOUBLE_EQ(ByteToFloat(3, 2), 0.75);
    EXPECT_DOUBLE_EQ(WordToFloat(65535, 16), 1.0);
    EXPECT_DOUBLE_EQ(WordToFloat(256, 8), 1.0);
    // An exponent of 0 gives 1, the empty product; 17 x 17 x 17 is 4913.
    EXPECT_EQ(IntegerPower(17, 0), 1);
    EXPECT_EQ(IntegerPower(17, 3), 4913);
}

// The colour space of a table's side chooses the scale and the channel chooses within it: Lab
// treats channel 0 (L) differently from channels 1 and 2 (a and b), while any signature that is
// neither Lab nor XYZ here, such as CMYK, counts as device values from 0 to 100.
TEST(IccNumbers, TableValuesEncodeByTheSideColourSpace) {
    using E = IccSideEncoding;
    EXPECT_EQ(IccSideEncodingOf(Sig("Lab ")), E::Lab);
    EXPECT_EQ(IccSideEncodingOf(Sig("XYZ ")), E::Xyz);
    EXPECT_EQ(IccSideEncodingOf(Sig("CMYK")), E::Device);
    struct Case {
        E encoding;
        int32_t channel;
        double value;
        uint16_t word;
    };
    // 16-bit Lab puts L 100 at 0xFF00, not at 0xFFFF, and a and b at v / 256 - 128, so 0x8000 is 0
    // and 0xFF00 is 127. XYZ has 1.0 at 0x8000, which leaves room for values up to just under 2.
    const Case fixed[] = {
        {E::Lab, 0, 100.0, 0xFF00}, {E::Lab, 0, 0.0, 0},        {E::Lab, 1, 0.0, 0x8000},
        {E::Lab, 2, -128.0, 0},     {E::Lab, 1, 127.0, 0xFF00}, {E::Device, 0, 100.0, 0xFFFF},
        {E::Device, 3, 0.0, 0},     {E::Xyz, 0, 1.0, 0x8000},   {E::Xyz, 1, 0.5, 0x4000},
    };
    // Both directions are held to the same pair, so a scale changed in the encoder alone or in the
    // decoder alone fails here.
    for (const Case& c : fixed) {
        EXPECT_EQ(EncodeIccTableValue16(c.encoding, c.channel, c.value), c.word) << c.value;
        EXPECT_DOUBLE_EQ(DecodeIccTableValue16(c.encoding, c.channel, c.word), c.value);
    }
    // Out of range clamps; every 16-bit value survives decode and encode.
    EXPECT_EQ(EncodeIccTableValue16(E::Device, 0, 150.0), 0xFFFF);
    // -300 lies below the lowest a value, -128, and so ends at 0; XYZ 5.0 would need 163840 and
    // ends at 0xFFFF.
    EXPECT_EQ(EncodeIccTableValue16(E::Lab, 1, -300.0), 0);
    EXPECT_EQ(EncodeIccTableValue16(E::Xyz, 0, 5.0), 0xFFFF);
    // A step of 7 shares no factor with 256, so the low byte still runs through its whole range
    // while the loop makes a seventh of the calls. ASSERT stops at the first mismatch instead of
    // printing thousands.
    for (E e : {E::Device, E::Lab, E::Xyz})
        for (int32_t channel = 0; channel < 3; ++channel)
            for (uint32_t v = 0; v <= 0xFFFF; v += 7)
                ASSERT_EQ(EncodeIccTableValue16(e, channel,
                                                DecodeIccTableValue16(e, channel, uint16_t(v))),
                          v);
    // 8-bit Lab: L = v/255 x 100, a = v - 128.
    EXPECT_DOUBLE_EQ(DecodeIccTableValue8(E::Lab, 0, 255), 100.0);
    EXPECT_DOUBLE_EQ(DecodeIccTableValue8(E::Lab, 1, 128), 0.0);
    EXPECT_DOUBLE_EQ(DecodeIccTableValue8(E::Lab, 2, 0), -128.0);
    EXPECT_DOUBLE_EQ(DecodeIccTableValue8(E::Device, 0, 255), 100.0);
    // Eight bits are few enough to try each value. Encoding has to round to the nearest step,
    // since a decoded value such as v / 255 x 100 is seldom exact in binary.
    for (E e : {E::Device, E::Lab, E::Xyz})
        for (uint32_t v = 0; v <= 255; ++v)
            ASSERT_EQ(EncodeIccTableValue8(e, 1, DecodeIccTableValue8(e, 1, uint8_t(v))), v);
}

// Runs the body with TZ set, then puts the zone back.
template <class Body> void InZone(const char* zone, Body&& body) {
    // The text is copied before setenv, which may overwrite or free what getenv returned.
    // Afterwards the old pointer is only compared with null, to tell an unset TZ from an empty
    // one: the first must be unset again, not set to "".
    const char* old = std::getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    setenv("TZ", zone, 1);
    // The C library keeps the zone it last parsed, so tzset has to follow each change of TZ, here
    // and after the restore.
    tzset();
    body();
    if (old != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// A conversion that went through local time would pass in UTC and fail elsewhere: midnight UTC at
// the start of 2000 is still 19:00 of the day before in New York. Kolkata adds an offset that is
// not a whole number of hours.
TEST(IccNumbers, DatesAreUniversalTimeBothWaysInEveryZone) {
    // The second and fourth times fall in July, when New York keeps daylight time, so an offset
    // fixed for the winter would show up as an hour's difference.
    const int64_t times[] = {946684800 /* 2000-01-01 */, 1215000000, 0, 1751328000};
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata"})
        InZone(zone, [&] {
            // The six words are year, month, day, hour, minute and second, with the year written
            // in full and the month counted from 1.
            const IccDate y2k = TimeToIccDate(946684800);
            const uint16_t expected[6] = {2000, 1, 1, 0, 0, 0};
            EXPECT_EQ(std::memcmp(y2k.words, expected, sizeof expected), 0) << zone;
            for (int64_t t : times)
                EXPECT_EQ(IccDateToTime(TimeToIccDate(t)), t) << zone << " " << t;
            // A time before 1970 is clamped to the epoch: -5 comes back as 0.
            EXPECT_EQ(IccDateToTime(TimeToIccDate(-5)), 0);
        });
}

// ---- the class ----

class IccProfileTest : public test::LibraryTest {
  protected:
    // The keys and their values are taken by value, so an array argument such as a uint32_t[3]
    // arrives as a pointer to its first element, and integers keep the type they are written with.
    template <class... K> int32_t Set(kroobject* p, K... keys) {
        return kro311::SetAttributes(*kro_, p, keys...);
    }
    template <class... K> int32_t Get(kroobject* p, K... keys) {
        return kro311::GetAttributes(*kro_, p, keys...);
    }
    // The handle must already hold a profile, since the data pointer is dereferenced without a
    // check.
    IccProfileData& Data(kroobject* p) { return *IccProfileDataOf(p); }

    // Reads the bytes through a buffer stream with the read slot, as the loader hands it.
    int32_t Read(const std::vector<uint8_t>& bytes, kroobject* profile, uint32_t selector = 0,
                 int32_t kind = 0) {
        // RunEntry turns a failure inside the body into the result 1, with the code left for
        // LastError; success is 0. The records must not point into the bytes, because many callers
        // pass a temporary vector that is gone when Read returns.
        return RunEntry(context(), [&] {
            StreamPtr stream(NewBufferStream(const_cast<uint8_t*>(bytes.data()),
                                             int64_t(bytes.size()), context()),
                             StreamCloser(context()));
            // The handle has to be initialised as an ICC profile first, because the read below
            // goes through the handle's own slot.
            InitObject(library_, profile, kIccProfileClassId);
            // A selector of 0 reads each tag of the file; the other values choose a direction and
            // an intent, as the selector cases further down show.
            ObjectIo io{stream.get(), nullptr, kFormClassBinary, kind, 0, 0, selector, 0, 0};
            // The cleanup runs when the read fails and empties the handle, which is why a damaged
            // profile leaves typeId 0 and the caller has nothing to destroy.
            RunWithCleanup(
                context(), [&] { profile->read(profile, &io); },
                [&] { DiscardFailedObject(profile); });
        });
    }
    // The signatures whose entries hold a record.
    std::vector<uint32_t> ReadTags(kroobject* p) {
        // The directory and the data array run in parallel, index for index. A tag the selector
        // passed over keeps its directory entry but has a null record, so counting the directory
        // would not show what was read.
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < Data(p).tagCount; ++i)
            if (Data(p).tagData[i].record != nullptr)
                out.push_back(Data(p).tagDirectory[i].signature);
        return out;
    }
    // Null when the signature is absent. The pointer leads into the tag block, so it must not be
    // kept across a Set that adds tags: the block moves when it grows.
    IccTagData* Entry(kroobject* p, uint32_t signature) {
        uint32_t index = 0;
        if (FindIccTagIndex(&index, Data(p).tagCount, signature, Data(p).tagDirectory) == 0)
            return nullptr;
        return &Data(p).tagData[index];
    }
    // An absent signature is not an error for this key: the call succeeds and the size is 0,
    // unlike kIccTagDataKey, which refuses it.
    uint32_t Size(kroobject* p, uint32_t signature) {
        uint32_t size = 0;
        EXPECT_EQ(Get(p, kIccTagSizeKey, signature, &size), 0) << LastError();
        return size;
    }
};

TEST_F(IccProfileTest, FreshProfileHoldsTheTemplateAndAnswersItsKeys) {
    kroobject p{};
    // The clock is read before the profile is made and again in the check below, so the header's
    // date is held between the two without assuming how long creation takes.
    const int64_t before = std::time(nullptr);
    ASSERT_EQ(kro311::Create(*kro_, kIccProfileClassId, &p), 0) << LastError();
    const uint32_t* h = Data(&p).header;
    // 132 is the 128-byte header and the 4-byte tag count, the smallest size a profile can have.
    EXPECT_EQ(h[kIccHeaderSize], 132u);
    EXPECT_EQ(h[kIccHeaderCmm], Sig("ZOVT"));
    EXPECT_EQ(h[kIccHeaderVersion], 0x02000000u);
    EXPECT_EQ(h[kIccHeaderDeviceClass], Sig("scnr"));
    EXPECT_EQ(h[kIccHeaderColorSpace], Sig("RGB "));
    EXPECT_EQ(h[kIccHeaderPcs], Sig("Lab "));
    EXPECT_EQ(h[kIccHeaderMagic], Sig("acsp"));
    EXPECT_EQ(h[kIccHeaderPlatform], Sig("MSFT"));
    EXPECT_EQ(h[kIccHeaderFlags], 0u); // not "use embedded only"
    EXPECT_EQ(h[kIccHeaderManufacturer], Sig("kelm"));
    EXPECT_EQ(h[kIccHeaderModel], Sig("none"));
    // ICC.1's PCS illuminant, to the bit (readers compare it exactly).
    EXPECT_EQ(h[kIccHeaderIlluminant], 0xf6d6u);
    EXPECT_EQ(h[kIccHeaderIlluminant + 1], 65536u);
    EXPECT_EQ(h[kIccHeaderIlluminant + 2], 0xd32du);
    EXPECT_EQ(h[kIccHeaderCreator], Sig("kelm"));
    // The date is six 16-bit words inside the header; they are copied out into an IccDate because
    // the conversion takes that type.
    IccDate date{};
    std::memcpy(date.words, IccHeaderDate(Data(&p).header), sizeof date.words);
    EXPECT_GE(IccDateToTime(date), before);
    EXPECT_LE(IccDateToTime(date), std::time(nullptr));
    int32_t info = 0;
    // Starts at 99 so that the 0 expected below must have been written by the call.
    uint32_t count = 99;
    ASSERT_EQ(Get(&p, kInfoCodeKey, &info, kIccTagCountKey, &count), 0);
    EXPECT_EQ(info, 8);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Size(&p, Sig("desc")), 0u);
    // The serialised size of a fresh profile: the header and the tag count.
    uint32_t size = 0;
    EXPECT_EQ(Get(&p, kIccProfileSizeKey, &size), 0);
    EXPECT_EQ(size, 132u);
    // A scanner profile without tags has nothing to convert through.
    kroobject tag{};
    // Asking a profile for the ColorTag class runs the import. The refusal must leave the target
    // handle empty, so there is nothing to release.
    EXPECT_EQ(Get(&p, kColorTagClassId, &tag), 1);
    EXPECT_EQ(LastError(), kKroErrorLayoutUnsupported);
    EXPECT_EQ(tag.typeId, 0u);
    EXPECT_EQ(kro_->DestroyObject(&p), 0);

    // Keys given to Create are applied to the template header. kIccSignalKey takes two values, the
    // signal space and then the PCS.
    ASSERT_EQ(kro311::Create(*kro_, kIccProfileClassId, &p, kIccDeviceKey, Sig("prtr"),
                             kIccSignalKey, Sig("CMYK"), Sig("XYZ ")),
              0)
        << LastError();
    EXPECT_EQ(Data(&p).header[kIccHeaderDeviceClass], Sig("prtr"));
    EXPECT_EQ(Data(&p).header[kIccHeaderColorSpace], Sig("CMYK"));
    EXPECT_EQ(Data(&p).header[kIccHeaderPcs], Sig("XYZ "));
    // The date key writes universal time; command 2 clears the built mark.
    ASSERT_EQ(Set(&p, kDateCodeKey, 946684800), 0) << LastError();
    EXPECT_EQ(IccHeaderDate(Data(&p).header)[0], 2000);
    EXPECT_EQ(IccHeaderDate(Data(&p).header)[1], 1);
    // Command 1 leaves the profile with the 'acsp' mark and command 2 sets that word to 0. The
    // order shows that it is command 2 that clears it.
    ASSERT_EQ(Set(&p, kColorTagCommandKey, 1), 0);
    EXPECT_EQ(Data(&p).header[kIccHeaderMagic], Sig("acsp"));
    ASSERT_EQ(Set(&p, kColorTagCommandKey, 2), 0);
    EXPECT_EQ(Data(&p).header[kIccHeaderMagic], 0u);
    EXPECT_EQ(kro_->DestroyObject(&p), 0);
}

TEST_F(IccProfileTest, PutTagDataAppendsReplacesRemovesAndSizesDesc) {
    kroobject p{};
    ASSERT_EQ(kro311::Create(*kro_, kIccProfileClassId, &p), 0);
    // The three words are the element's payload. Sizes given to Set leave out the 8 bytes of type
    // signature and reserved word, while the directory counts them: 12 + 8 = 20.
    const uint32_t xyz[3] = {1, 2, 3};
    ASSERT_EQ(Set(&p, kIccTagDataKey, Sig("wtpt"), Sig("XYZ "), 12u, xyz), 0) << LastError();
    EXPECT_EQ(Size(&p, Sig("wtpt")), 20u);
    uint32_t back[3] = {};
    // The answer is the payload alone, without those 8 bytes, so a buffer of three words is
    // enough.
    ASSERT_EQ(Get(&p, kIccTagDataKey, Sig("wtpt"), back), 0);
    EXPECT_EQ(std::memcmp(back, xyz, sizeof xyz), 0);
    // 'desc': the count holds the NUL, the directory 97 + L.
    const char text[] = "seven c";
    // The length passed is 7, without the NUL. The record stores 8, and the directory size becomes
    // 97 + 7 = 104.
    ASSERT_EQ(Set(&p, kIccTagDataKey, Sig("desc"), Sig("desc"), 7u, text), 0);
    EXPECT_EQ(Size(&p, Sig("desc")), 97u + 7u);
    // The buffer is larger than the answer and filled with 0xAA, so that a byte the call did not
    // write can be recognised. The answer is 104 - 8 = 96 bytes, and index 100 lies past it.
    std::vector<uint8_t> desc(200, 0xAA);
    ASSERT_EQ(Get(&p, kIccTagDataKey, Sig("desc"), desc.data()), 0);
    uint32_t count = 0;
    std::memcpy(&count, desc.data(), 4);
    EXPECT_EQ(count, 8u);
    EXPECT_STREQ(reinterpret_cast<const char*>(desc.data() + 4), "seven c");
    EXPECT_EQ(desc[4 + 96], 0xAA) << "the answer is directory size - 8 bytes";
    // Replace keeps the place; type 0 removes.
    const uint32_t other[3] = {7, 8, 9};
    ASSERT_EQ(Set(&p, kIccTagDataKey, Sig("wtpt"), Sig("XYZ "), 12u, other), 0);
    // Reading by index 0 shows that the replacement took the old entry's slot; had it been removed
    // and appended, 'desc' would be first.
    ASSERT_EQ(Get(&p, kIccTagDataByIndexKey, 0u, back), 0);
    EXPECT_EQ(back[2], 9u);
    ASSERT_EQ(Set(&p, kIccTagDataKey, Sig("wtpt"), 0u, 0u, nullptr), 0);
    // Removing a signature that is not there succeeds and changes nothing, so a caller need not
    // look first.
    ASSERT_EQ(Set(&p, kIccTagDataKey, Sig("zzzz"), 0u, 0u, nullptr), 0);
    uint32_t tags = 0;
    ASSERT_EQ(Get(&p, kIccTagCountKey, &tags), 0);
    EXPECT_EQ(tags, 1u);
    // The entries after a removed one move down: 'desc' went from index 1 to index 0, so an index
    // held across a removal names another tag.
    EXPECT_EQ(Data(&p).tagDirectory[0].signature, Sig("desc"));
    // An absent signature is refused; an index at the count copies nothing.
    EXPECT_EQ(Get(&p, kIccTagDataKey, Sig("wtpt"), back), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // The pattern 0x5A shows that an index equal to the count succeeds without writing, where an
    // absent signature above gave an error.
    uint8_t untouched[16];
    std::memset(untouched, 0x5A, sizeof untouched);
    ASSERT_EQ(Get(&p, kIccTagDataByIndexKey, 1u, untouched), 0);
    for (uint8_t b : untouched)
        EXPECT_EQ(b, 0x5A);
    // The header and the directory as whole blocks.
    uint32_t header[32] = {};
    // 'acsp' is no tag here but the name of the whole 128-byte header, as 'ttbl' is of the
    // directory.
    ASSERT_EQ(Get(&p, kIccTagDataKey, Sig("acsp"), header), 0);
    EXPECT_EQ(header[kIccHeaderMagic], Sig("acsp"));
    header[kIccHeaderModel] = Sig("abcd");
    // With these two signatures a type of 0 does not mean removal: the block is overwritten by the
    // bytes given.
    ASSERT_EQ(Set(&p, kIccTagDataKey, Sig("acsp"), 0u, 128u, header), 0);
    EXPECT_EQ(Data(&p).header[kIccHeaderModel], Sig("abcd"));
    // A directory entry is signature, offset and size, 12 bytes in all, so the count of 12 stands
    // for one entry.
    IccTagEntry directory[1] = {{Sig("desc"), 400, 104}};
    ASSERT_EQ(Set(&p, kIccTagDataKey, Sig("ttbl"), 0u, 12u, directory), 0);
    EXPECT_EQ(Data(&p).tagDirectory[0].offset, 400u);
    // A directory grown past its record never reads past it.
    directory[0].size = 100000;
    // The directory now claims 100000 bytes for a record made for 104. The target vector holds
    // 200, so a copy sized by the directory would overrun the record and the buffer alike.
    ASSERT_EQ(Set(&p, kIccTagDataKey, Sig("ttbl"), 0u, 12u, directory), 0);
    ASSERT_EQ(Get(&p, kIccTagDataKey, Sig("desc"), desc.data()), 0);
    EXPECT_EQ(kro_->DestroyObject(&p), 0);
}

// Directory and data share one block with room for 64 tags; the next one makes it grow, and the
// pointers into it have to be set anew while the records stay as they were.
TEST_F(IccProfileTest, TheSixtyFifthTagMovesTheBlockAndKeepsEveryRecord) {
    kroobject p{};
    ASSERT_EQ(kro311::Create(*kro_, kIccProfileClassId, &p), 0);
    const void* firstBlock = nullptr;
    // Adding k to the signature changes its last character only: '0' + 64 is 0x70, so there is no
    // carry and the 65 signatures are distinct.
    for (uint32_t k = 0; k < 65; ++k) {
        const uint32_t value[3] = {k, k * 2, k * 3};
        ASSERT_EQ(Set(&p, kIccTagDataKey, Sig("t000") + k, Sig("XYZ "), 12u, value), 0);
        // The address is noted after the first tag, when a block is sure to exist.
        if (k == 0) firstBlock = Data(&p).tagBlock;
        // k = 63 is the sixty-fourth tag, the last that fits without a move.
        if (k == 63) {
            EXPECT_EQ(Data(&p).tagBlock, firstBlock);
        }
    }
    EXPECT_NE(Data(&p).tagBlock, firstBlock);
    EXPECT_EQ(Data(&p).tagCount, 65u);
    // Within the block the directory comes first and the data array follows after the full
    // capacity, not after the tags in use. The distance of 128 entries therefore shows that the
    // capacity doubled from 64.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(Data(&p).tagData) -
                  reinterpret_cast<const uint8_t*>(Data(&p).tagDirectory),
              ptrdiff_t(128 * sizeof(IccTagEntry)));
    // Each payload is derived from its index, so a record attached to the wrong entry by the move
    // would show.
    for (uint32_t k = 0; k < 65; ++k) {
        uint32_t back[3] = {};
        ASSERT_EQ(Get(&p, kIccTagDataByIndexKey, k, back), 0);
        EXPECT_EQ(back[2], k * 3);
        EXPECT_EQ(Data(&p).tagDirectory[k].signature, Sig("t000") + k);
    }
    EXPECT_EQ(kro_->DestroyObject(&p), 0);
}

// A record may be held in three ways: owned through a handle, shared with another entry (null
// handle, same record), or lent by the caller (null handle, the caller's object). The copy has to
// treat each of them differently.
TEST_F(IccProfileTest, CopyOwnsItsRecordsAndSharedEntriesFollowThem) {
    kroobject source{};
    IccFileBuilder b = test::SharedCurveProfile();
    b.Table(Sig("ttbl"), {{Sig("kTRC"), test::CurveElement(test::Ramp(4))}});
    ASSERT_EQ(Read(b.Build(), &source), 0) << LastError();
    // The private element refers to a live tag.
    kroobject tag{};
    ASSERT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag), 0) << LastError();
    // For the private signature the value passed is the address of the tag's handle, and the entry
    // keeps that address instead of copying the object.
    ASSERT_EQ(Set(&source, kIccTagDataKey, Sig("kelm"), Sig("kelm"), 80u, &tag), 0);
    EXPECT_EQ(Entry(&source, Sig("kelm"))->record, &tag);
    // A null handle marks the record as not owned, so destroying the profile leaves the caller's
    // tag alone.
    EXPECT_EQ(Entry(&source, Sig("kelm"))->handle, nullptr);

    kroobject copy{};
    ASSERT_EQ(kro_->CopyObject(&source, &copy), 0) << LastError();
    // The source goes before the copy is looked at, so a pointer left into the source's records
    // would be seen by a memory checker.
    ASSERT_EQ(kro_->DestroyObject(&source), 0);
    // Sharing is rebuilt inside the copy: green and blue point to the copy's own red record, so
    // one curve is still stored once.
    IccTagData* red = Entry(&copy, Sig("rTRC"));
    for (uint32_t s : {Sig("gTRC"), Sig("bTRC")}) {
        EXPECT_EQ(Entry(&copy, s)->handle, nullptr);
        EXPECT_EQ(Entry(&copy, s)->record, red->record);
    }
    std::vector<uint8_t> curve(64);
    // The record is a 4-byte count and five 16-bit values, 14 bytes, well within the buffer of 64.
    ASSERT_EQ(Get(&copy, kIccTagDataKey, Sig("bTRC"), curve.data()), 0);
    uint32_t count = 0;
    std::memcpy(&count, curve.data(), 4);
    EXPECT_EQ(count, 5u);
    // The nested table was copied with its entries.
    auto* table = static_cast<IccTagTable*>(Entry(&copy, Sig("ttbl"))->record);
    ASSERT_EQ(table->count, 1u);
    // The first word of a curve record is its count, here the four values of the ramp.
    EXPECT_EQ(static_cast<const uint32_t*>(table->data[0].record)[0], 4u);
    // The copy's private entry is an empty handle of its own.
    IccTagData* own = Entry(&copy, Sig("kelm"));
    // The source only borrowed its tag, so the copy does not take the reference over. It gets a
    // handle of its own with typeId 0, which owns no tag until one is created in it.
    ASSERT_NE(own->handle, nullptr);
    EXPECT_EQ(static_cast<kroobject*>(own->record)->typeId, 0u);
    EXPECT_EQ(kro_->DestroyObject(&copy), 0);
    // The tag is still the test's to destroy, after both profiles are gone, which shows that
    // neither of them released it.
    EXPECT_EQ(kro_->DestroyObject(&tag), 0);
}

// A tag and its profile can refer to each other: the tag holds the profile, and the profile's
// private entry points back at the tag. Copying the tag has to redirect that back reference, or
// the new profile would point at the old tag.
TEST_F(IccProfileTest, AColorTagCopyPointsItsProfileAtTheCopy) {
    kroobject tag{};
    ASSERT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag), 0) << LastError();
    // This points into the tag's own data, so it is valid only until the tag is destroyed below.
    kroobject* profile = &ColorTagDataOf(&tag)->profile;
    ASSERT_EQ(kro311::Create(*kro_, kIccProfileClassId, profile), 0) << LastError();
    ASSERT_EQ(Set(profile, kIccTagDataKey, Sig("kelm"), Sig("kelm"), 80u, &tag), 0);
    kroobject copy{};
    ASSERT_EQ(kro_->CopyObject(&tag, &copy), 0) << LastError();
    ASSERT_EQ(kro_->DestroyObject(&tag), 0);
    kroobject* copied = &ColorTagDataOf(&copy)->profile;
    IccTagData* carried = Entry(copied, Sig("kelm"));
    ASSERT_NE(carried, nullptr);
    EXPECT_EQ(carried->record, &copy);
    // The reference must stay unowned. The profile is part of the tag it points at, so an owning
    // entry would release the tag from within the tag's own release.
    EXPECT_EQ(carried->handle, nullptr);
    // The 80 bytes given above and the 8 of the element header.
    EXPECT_EQ(Size(copied, Sig("kelm")), 88u);
    EXPECT_EQ(kro_->DestroyObject(&copy), 0);
}

TEST_F(IccProfileTest, APrivateEntryThatOwnsItsTagReleasesItWithTheProfile) {
    kroobject p{};
    IccFileBuilder b;
    b.Tag(Sig("kelm"), test::RawElement(Sig("data"), 8));
    ASSERT_EQ(Read(b.Build(), &p), 0) << LastError();
    // A plain read gives the private element a ColorTag handle of its own, not yet read.
    IccTagData* carried = Entry(&p, Sig("kelm"));
    ASSERT_EQ(carried->type, kIccPrivateSignature);
    // The record is itself a handle, so the tag can be created in place and then belongs to the
    // profile.
    auto* held = static_cast<kroobject*>(carried->record);
    ASSERT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, held), 0) << LastError();
    kroobject copy{};
    ASSERT_EQ(kro_->CopyObject(&p, &copy), 0) << LastError();
    // The copy owns a copy of the tag.
    auto* copied = static_cast<kroobject*>(Entry(&copy, Sig("kelm"))->record);
    EXPECT_EQ(copied->typeId, kColorTagClassId);
    // Different data pointers mean two separate tags. With one shared between the profiles, the
    // second destroy below would release it again.
    EXPECT_NE(copied->data, held->data);
    // Leak checking sees each tag go with its profile.
    EXPECT_EQ(kro_->DestroyObject(&p), 0);
    EXPECT_EQ(kro_->DestroyObject(&copy), 0);
}

// ---- the reader ----

TEST_F(IccProfileTest, ReadsEveryElementKindOfTheTestProfiles) {
    kroobject p{};
    ASSERT_EQ(Read(test::MatrixTrcProfile().Build(), &p), 0) << LastError();
    EXPECT_EQ(Data(&p).header[kIccHeaderDeviceClass], Sig("mntr"));
    EXPECT_EQ(IccHeaderDate(Data(&p).header)[0], 2000);
    EXPECT_EQ(Data(&p).tagCount, 9u);
    const auto* red = static_cast<const uint32_t*>(Entry(&p, Sig("rXYZ"))->record);
    // XYZ values are kept as 16.16 fixed numbers in the machine's byte order: 0.4361 x 65536
    // rounds to 28580.
    EXPECT_EQ(red[0], uint32_t(std::lround(0.4361 * 65536)));
    EXPECT_EQ(Entry(&p, Sig("rXYZ"))->type, Sig("XYZ "));
    // A curve record drops the element's type and reserved word and starts at the count, with the
    // 16-bit values from byte 4. A count of 1 means a gamma in 1/256 steps: 0x0233 is 563 / 256,
    // about 2.2.
    const auto* gamma = static_cast<const uint8_t*>(Entry(&p, Sig("rTRC"))->record);
    uint32_t count = 0;
    uint16_t first = 0;
    std::memcpy(&count, gamma, 4);
    std::memcpy(&first, gamma + 4, 2);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(first, 0x0233);
    const auto* ramp = static_cast<const uint8_t*>(Entry(&p, Sig("gTRC"))->record);
    uint16_t last = 0;
    std::memcpy(&count, ramp, 4);
    // The seventeenth value has index 16, so it begins at byte 4 + 32 = 36.
    std::memcpy(&last, ramp + 4 + 2 * 16, 2);
    EXPECT_EQ(count, 17u);
    EXPECT_EQ(last, 65535);
    // A text record is the string itself, while a 'desc' record begins with its 4-byte count,
    // hence the + 4 on the next check.
    EXPECT_STREQ(static_cast<const char*>(Entry(&p, Sig("cprt"))->record), "no copyright");
    EXPECT_STREQ(static_cast<const char*>(Entry(&p, Sig("desc"))->record) + 4, "matrix and curves");
    ASSERT_EQ(kro_->DestroyObject(&p), 0);

    ASSERT_EQ(Read(test::Lut16Profile().Build(), &p), 0) << LastError();
    // In a lut record byte 0 is the number of inputs and byte 2 the grid points per axis. The
    // matrix ends at byte 40, where a 16-bit lut has its two table lengths; the values follow from
    // byte 44.
    const auto* lut = static_cast<const uint8_t*>(Entry(&p, Sig("A2B0"))->record);
    EXPECT_EQ(lut[0], 3);
    EXPECT_EQ(lut[2], 3);
    uint16_t entries[2];
    std::memcpy(entries, lut + 40, 4);
    EXPECT_EQ(entries[0], 4);
    EXPECT_EQ(entries[1], 5);
    // Three input tables of 4, a grid of 3 x 3 x 3 nodes with 3 outputs, and three output tables
    // of 5 make 12 + 81 + 15 = 108 values. Checking the last, 107 x 257, shows that the whole run
    // was read and byte-swapped in step.
    const size_t values = 3 * 4 + 27 * 3 + 3 * 5;
    uint16_t tail = 0;
    std::memcpy(&tail, lut + 44 + 2 * (values - 1), 2);
    EXPECT_EQ(tail, uint16_t((values - 1) * 257));
    const auto* date = static_cast<const uint16_t*>(Entry(&p, Sig("calt"))->record);
    EXPECT_EQ(date[0], 2001);
    EXPECT_EQ(date[5], 6);
    EXPECT_EQ(*static_cast<const uint32_t*>(Entry(&p, Sig("tech"))->record), Sig("dcam"));
    ASSERT_EQ(kro_->DestroyObject(&p), 0);

    ASSERT_EQ(Read(test::Lut8Profile().Build(), &p), 0) << LastError();
    const auto* lut8 = static_cast<const uint8_t*>(Entry(&p, Sig("B2A0"))->record);
    // An 8-bit lut has tables of a fixed 256 entries and no length words, so its values start at
    // byte 40: 768 + 108 + 1024 = 1900 bytes, the last holding 1899 x 7 modulo 256.
    const size_t bytes = 3 * 256 + 27 * 4 + 4 * 256;
    EXPECT_EQ(lut8[40 + bytes - 1], uint8_t((bytes - 1) * 7));
    ASSERT_EQ(kro_->DestroyObject(&p), 0);

    ASSERT_EQ(Read(test::NamedColorProfile().Build(), &p), 0) << LastError();
    // The count of colours is at byte 4, the prefix at 12 and the suffix 32 bytes later; the
    // colours start at 76.
    const auto* named = static_cast<const uint8_t*>(Entry(&p, Sig("ncl2"))->record);
    uint32_t colours = 0;
    std::memcpy(&colours, named + 4, 4);
    EXPECT_EQ(colours, 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(named + 12), "pre");
    // One colour is a 32-byte name, three PCS values and four device values, 46 bytes. The third
    // colour is therefore at 76 + 92 = 168, and its last device value is number 6 of the seven.
    const size_t each = 32 + 2 * (3 + 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(named + 76 + 2 * each), "blue");
    uint16_t lastValue = 0;
    std::memcpy(&lastValue, named + 76 + 2 * each + 32 + 2 * 6, 2);
    EXPECT_EQ(lastValue, 2006);
    ASSERT_EQ(kro_->DestroyObject(&p), 0);

    ASSERT_EQ(Read(test::NestedTableProfile().Build(), &p), 0) << LastError();
    IccTagData* nested = Entry(&p, Sig("ttbl"));
    ASSERT_EQ(nested->type, Sig("ttbl"));
    auto* table = static_cast<IccTagTable*>(nested->record);
    ASSERT_EQ(table->count, 2u);
    EXPECT_EQ(table->entries[1].signature, Sig("wtpt"));
    EXPECT_EQ(table->data[1].type, Sig("XYZ "));
    EXPECT_EQ(table->data[0].type, Sig("curv"));
    // By index a nested table answers its count and entries; by 'ttbl' the profile's directory.
    std::vector<uint8_t> flat(4 + 24);
    // Index 1 is the nested table, answered as a count and two 12-byte entries, 28 bytes. The
    // signature 'ttbl' would not reach it, because there it names the profile's own directory.
    // flat[0] is the low byte of the count on a little-endian machine.
    ASSERT_EQ(Get(&p, kIccTagDataByIndexKey, 1u, flat.data()), 0);
    EXPECT_EQ(flat[0], 2);
    ASSERT_EQ(Get(&p, kIccTagDataKey, Sig("ttbl"), flat.data()), 0);
    EXPECT_EQ(std::memcmp(flat.data(), Data(&p).tagDirectory, 24), 0);
    ASSERT_EQ(kro_->DestroyObject(&p), 0);
}

TEST_F(IccProfileTest, ElementsWithoutARuleStayRaw) {
    // A v4 'para' curve, an unknown tag, 'ui08' and 'uf32', an A2B0 of an unknown type.
    const std::vector<uint8_t> para = BigEndian().Type(Sig("para")).U16(0).U16(0).S15(2.2).bytes;
    IccFileBuilder b;
    b.Tag(Sig("rTRC"), para)
        .Tag(Sig("abcd"), test::RawElement(Sig("zzzz"), 12))
        .Tag(Sig("A2B0"), test::RawElement(Sig("mAB "), 32))
        .Tag(Sig("desc"), test::RawElement(Sig("ui08"), 4))
        .Tag(Sig("cprt"), test::RawElement(Sig("uf32"), 4));
    kroobject p{};
    const std::vector<uint8_t> file = b.Build();
    ASSERT_EQ(Read(file, &p), 0) << LastError();
    // A raw record keeps the element byte for byte, its 8-byte type header included, and is marked
    // 'none'. The comparison therefore starts at the element's offset in the file and runs for the
    // full directory size.
    for (uint32_t s : {Sig("rTRC"), Sig("abcd"), Sig("A2B0"), Sig("desc"), Sig("cprt")}) {
        IccTagData* e = Entry(&p, s);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->type, Sig("none"));
        uint32_t index = 0;
        FindIccTagIndex(&index, Data(&p).tagCount, s, Data(&p).tagDirectory);
        const IccTagEntry& d = Data(&p).tagDirectory[index];
        EXPECT_EQ(std::memcmp(e->record, file.data() + d.offset, d.size), 0);
    }
    // The 12 bytes of payload and the 8 of the header, which a raw element still carries.
    EXPECT_EQ(Size(&p, Sig("abcd")), 20u);
    ASSERT_EQ(kro_->DestroyObject(&p), 0);
}

TEST_F(IccProfileTest, SharingNeedsTheSameOffsetAndSize) {
    kroobject p{};
    ASSERT_EQ(Read(test::SharedCurveProfile().Build(), &p), 0) << LastError();
    IccTagData* red = Entry(&p, Sig("rTRC"));
    // The first entry at an offset owns the record; later entries with the same offset and size
    // take its pointer and a null handle, so it is released once.
    EXPECT_NE(red->handle, nullptr);
    for (uint32_t s : {Sig("gTRC"), Sig("bTRC")}) {
        EXPECT_EQ(Entry(&p, s)->handle, nullptr);
        EXPECT_EQ(Entry(&p, s)->record, red->record);
        EXPECT_EQ(Entry(&p, s)->type, Sig("curv"));
    }
    ASSERT_EQ(kro_->DestroyObject(&p), 0);
    // The same offset with another size is an element of its own.
    std::vector<uint8_t> file = test::SharedCurveProfile().Build();
    // The green curve is the fourth directory entry. Byte 11 of an entry is the low byte of its
    // big-endian size, so adding 2 takes this element from 22 bytes to 24 and leaves the offset
    // alone.
    const size_t gEntry = 132 + 12 * 3;
    file[gEntry + 11] = uint8_t(file[gEntry + 11] + 2);
    ASSERT_EQ(Read(file, &p), 0) << LastError();
    EXPECT_NE(Entry(&p, Sig("gTRC"))->handle, nullptr);
    // Blue still matches red in offset and size, so it shares red's record although the entry
    // between them no longer does.
    EXPECT_EQ(Entry(&p, Sig("bTRC"))->record, Entry(&p, Sig("rTRC"))->record);
    ASSERT_EQ(kro_->DestroyObject(&p), 0);
}

TEST_F(IccProfileTest, ShortDescIsReadWholeAndResized) {
    // A textDescription of directory size 90 without its Unicode part.
    const std::string text(77, 'x');
    IccFileBuilder b;
    b.Tag(Sig("desc"), test::DescElement(text, false)); // 12 + 78 = 90 bytes
    kroobject p{};
    ASSERT_EQ(Read(b.Build(), &p), 0) << LastError();
    // The text begins after the 4-byte count. Comparing the whole string shows that the missing
    // tail of the element did not shorten it.
    EXPECT_EQ(std::string(static_cast<const char*>(Entry(&p, Sig("desc"))->record) + 4), text);
    // 77 characters and the NUL are 78, and the directory size is that plus 96, the same rule as
    // 97 + L when a description is set.
    EXPECT_EQ(Size(&p, Sig("desc")), 78u + 96u);
    ASSERT_EQ(kro_->DestroyObject(&p), 0);
    // A long element: the count grows to the element's size - 96 and the text reads whole.
    std::vector<uint8_t> longer = test::DescElement("abc");
    // Two hundred zero bytes after the text make the element longer than its count calls for.
    longer.resize(longer.size() + 200, 0);
    IccFileBuilder c;
    c.Tag(Sig("desc"), longer);
    ASSERT_EQ(Read(c.Build(), &p), 0) << LastError();
    EXPECT_STREQ(static_cast<const char*>(Entry(&p, Sig("desc"))->record) + 4, "abc");
    EXPECT_EQ(Size(&p, Sig("desc")), uint32_t(longer.size()));
    ASSERT_EQ(kro_->DestroyObject(&p), 0);
}

// One file and one way of reading it: the tags put into the file, the selector, and the tags whose
// records must be there afterwards.
struct SelectorCase {
    const char* name;
    std::vector<uint32_t> present;
    // The low digit is the direction: 2 reads device to PCS (A2B), 3 PCS to device (B2A), 4 device
    // to device. The top digit is the rendering intent plus one, so 0x3002 asks for A2B2 and
    // 0x4003 for the absolute intent from PCS to device.
    uint32_t selector;
    std::vector<uint32_t> read;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const SelectorCase& c, std::ostream* os) {
    *os << c.name;
}

class IccSelectorTest : public IccProfileTest,
                        public ::testing::WithParamInterface<SelectorCase> {};

TEST_P(IccSelectorTest, ReadsOnlyTheTagsOfTheDirection) {
    const SelectorCase& c = GetParam();
    IccFileBuilder b;
    for (uint32_t s : c.present) {
        // The element is chosen by the first letter, in upper case for the luts: 'B' catches B2A0
        // but not bTRC, bXYZ or bkpt. The curves are matched with that first letter masked off, so
        // one test serves red, green and blue.
        const uint32_t first = s >> 24;
        if (s == Sig("kelm"))
            b.Tag(s, test::RawElement(Sig("data"), 8));
        else if (first == 'A' || first == 'B' || first == 'p' || s == Sig("gamt"))
            b.Tag(s, test::Lut16Element(1, 1, 2, 2, 2));
        else if (s == Sig("desc"))
            b.Tag(s, test::DescElement("d"));
        else if ((s & 0xffffff) == (Sig("xTRC") & 0xffffff))
            b.Tag(s, test::CurveElement({256}));
        else
            b.Tag(s, test::XyzElement(0.1, 0.2, 0.3));
    }
    kroobject p{};
    ASSERT_EQ(Read(b.Build(), &p, c.selector), 0) << LastError();
    // Both lists are sorted before they are compared, because a case states which tags are read
    // and not in what order.
    std::vector<uint32_t> read = ReadTags(&p);
    std::sort(read.begin(), read.end());
    std::vector<uint32_t> want = c.read;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(read, want) << c.name;
    ASSERT_EQ(kro_->DestroyObject(&p), 0);
}

// The six tags of a matrix profile; they are used together as the fallback when a direction has no
// lut.
const std::vector<uint32_t> kMatrixTrc = {Sig("rTRC"), Sig("gTRC"), Sig("bTRC"),
                                          Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ")};

// Takes the list by value, so the shared constant is not changed.
std::vector<uint32_t> Appended(std::vector<uint32_t> a, std::initializer_list<uint32_t> more) {
    a.insert(a.end(), more);
    return a;
}

// The cases follow the fallbacks: the lut of the intent asked for, then the relative one (number
// 1), then the matrix and curves. Device to device takes the preview tag if present, else each
// direction finds its own tags, so 0x1004 with A2B0 and B2A1 reads both. A private tag replaces
// the conversion tags, and a selector outside the known ones reads like 0.
INSTANTIATE_TEST_SUITE_P(
    Selectors, IccSelectorTest,
    ::testing::Values(
        SelectorCase{"all", Appended(kMatrixTrc, {Sig("desc"), Sig("A2B1")}), 0,
                     Appended(kMatrixTrc, {Sig("desc"), Sig("A2B1")})},
        SelectorCase{
            "A2B0 missing falls to A2B1",
            Appended(kMatrixTrc, {Sig("A2B1"), Sig("wtpt"), Sig("bkpt"), Sig("gamt"), Sig("desc")}),
            0x1002,
            {Sig("A2B1"), Sig("wtpt"), Sig("bkpt"), Sig("gamt")}},
        SelectorCase{
            "A2B2 before A2B1", {Sig("A2B2"), Sig("A2B1"), Sig("desc")}, 0x3002, {Sig("A2B2")}},
        SelectorCase{"no B2A lut: matrix and curves", Appended(kMatrixTrc, {Sig("desc")}), 0x1003,
                     kMatrixTrc},
        SelectorCase{"no pre0: both luts",
                     {Sig("A2B0"), Sig("B2A0"), Sig("A2B1")},
                     0x1004,
                     {Sig("A2B0"), Sig("B2A0")}},
        SelectorCase{"no luts: the matrix and curves there and back",
                     Appended(kMatrixTrc, {Sig("desc")}), 0x1004, kMatrixTrc},
        SelectorCase{"half a lut pair: what each device direction reads",
                     {Sig("A2B0"), Sig("B2A1"), Sig("desc")},
                     0x1004,
                     {Sig("A2B0"), Sig("B2A1")}},
        SelectorCase{
            "pre1 present", {Sig("pre1"), Sig("A2B1"), Sig("B2A1")}, 0x4004, {Sig("pre1")}},
        SelectorCase{"pre2 missing",
                     {Sig("A2B2"), Sig("B2A2"), Sig("A2B0")},
                     0x3004,
                     {Sig("A2B2"), Sig("B2A2")}},
        SelectorCase{
            "absolute falls to relative", {Sig("B2A1"), Sig("B2A0")}, 0x4003, {Sig("B2A1")}},
        SelectorCase{
            "private tag",
            Appended(kMatrixTrc, {Sig("kelm"), Sig("wtpt"), Sig("bkpt"), Sig("gamt"), Sig("A2B0")}),
            0x2003,
            {Sig("kelm"), Sig("wtpt"), Sig("bkpt")}},
        SelectorCase{"unknown selector reads all",
                     {Sig("A2B0"), Sig("desc")},
                     0x7777,
                     {Sig("A2B0"), Sig("desc")}}),
    [](const ::testing::TestParamInfo<SelectorCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a case name, so spaces and
        // punctuation are replaced; the names must still differ after that. The cast keeps isalnum
        // within the range it is defined for.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Overwrites 4 bytes big-endian.
void Poke32(std::vector<uint8_t>& file, size_t at, uint32_t v) {
    // The top byte goes first: k = 0 shifts by 24. The caller must leave four bytes from `at`,
    // since nothing is checked.
    for (int k = 0; k < 4; ++k)
        file[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
}
// The file offset of a tag's element, from the built file.
size_t ElementAt(const std::vector<uint8_t>& file, uint32_t index) {
    // Entries start at byte 132 and the offset field follows the 4-byte signature, so entry 7 has
    // its offset at 132 + 84 + 4 = 220. It is given the undamaged file, since a poked directory
    // would lead elsewhere.
    size_t at = 132 + 12 * index + 4;
    return size_t(file[at]) << 24 | size_t(file[at + 1]) << 16 | size_t(file[at + 2]) << 8 |
           size_t(file[at + 3]);
}

// The code tells two kinds of damage apart: kKroErrorSyntax for contents that contradict
// themselves, kKroErrorReadPastEnd for a stream that ends before what it promises.
struct DamageCase {
    const char* name;
    std::vector<uint8_t> file;
    int32_t code;
};

std::vector<DamageCase> DamageCases() {
    std::vector<DamageCase> cases;
    // The file is taken by value, so g can be reset from the good file and damaged afresh for the
    // next case.
    auto add = [&](const char* name, std::vector<uint8_t> file, int32_t code) {
        cases.push_back({name, std::move(file), code});
    };
    std::vector<uint8_t> f = test::MatrixTrcProfile().Build();
    std::vector<uint8_t> g = f;
    // Byte 36 is the first of the 'acsp' signature.
    g[36] = 'x';
    add("magic", g, kKroErrorSyntax);
    add("short header", std::vector<uint8_t>(f.begin(), f.begin() + 60), kKroErrorReadPastEnd);
    // Forty bytes end just after the signature, so the mark is right and the failure has to come
    // from the rest of the header.
    add("forty bytes", std::vector<uint8_t>(f.begin(), f.begin() + 40), kKroErrorReadPastEnd);
    g = f;
    Poke32(g, 0, 100);
    add("size below 132", g, kKroErrorSyntax);
    g = f;
    // 0x40000000 entries of 12 bytes come to exactly 0 in 32 bits, so a check on the product alone
    // would let the count through.
    Poke32(g, 128, 0x40000000);
    add("tag count", g, kKroErrorSyntax);
    g = f;
    Poke32(g, 132 + 4, uint32_t(f.size()));
    add("offset beyond the file", g, kKroErrorSyntax);
    g = f;
    // Added to the offset in 32 bits, this size gives a sum 16 below the offset, which looks as if
    // it were inside the file.
    Poke32(g, 132 + 8, 0xFFFFFFF0u);
    add("size wraps", g, kKroErrorSyntax);
    g = f;
    // An element needs at least 8 bytes for its type and reserved word.
    Poke32(g, 132 + 8, 5);
    add("element below its header", g, kKroErrorSyntax);
    g = f;
    // Byte 8 of a curve element is its count. Twice 0x7FFFFFFF plus the 12 bytes before the values
    // wraps to 10 in 32 bits, less than the element's size.
    Poke32(g, ElementAt(f, 7) + 8, 0x7FFFFFFF);
    add("curv count", g, kKroErrorSyntax);
    g = f;
    Poke32(g, ElementAt(f, 0) + 8, 5000);
    add("desc count", g, kKroErrorSyntax);
    g = f;
    Poke32(g, 0, uint32_t(f.size() + 4000));
    // The header claims 4000 bytes too many and the last 8 are missing, so the directory is
    // consistent with the header and only the stream can show the fault.
    add("truncated", std::vector<uint8_t>(g.begin(), g.end() - 8), kKroErrorReadPastEnd);
    // A header that claims more than the stream holds sizes nothing from the claim.
    g = f;
    Poke32(g, 0, 0xFFFFFFF0u);
    // 0x10000000 entries take 0xC0000000 bytes, which is within the size claimed just above. The
    // test against the declared size passes, unlike in the "tag count" case, so the code is that
    // of a read past the end.
    Poke32(g, 128, 0x10000000);
    add("tag count beyond the stream", g, kKroErrorReadPastEnd);
    g = f;
    Poke32(g, 0, 0xFFFFFFF0u);
    Poke32(g, 132 + 8, 0xC0000000u);
    add("element beyond the stream", g, kKroErrorReadPastEnd);

    const std::vector<uint8_t> lut = test::Lut16Profile().Build();
    const size_t a2b0 = ElementAt(lut, 1);
    // Offsets 8, 9 and 10 of a lut element are its inputs, outputs and grid points. A grid of 1
    // has no interval to interpolate in, and 255 points on three axes with three 16-bit outputs
    // would need about 99 million bytes from a small element.
    for (auto [name, offset, value] :
         {std::tuple{"mft2 no inputs", 8, 0}, std::tuple{"mft2 16 inputs", 8, 16},
          std::tuple{"mft2 no outputs", 9, 0}, std::tuple{"mft2 grid of 1", 10, 1},
          std::tuple{"mft2 grid beyond", 10, 255}}) {
        g = lut;
        g[a2b0 + size_t(offset)] = uint8_t(value);
        add(name, g, kKroErrorSyntax);
    }
    g = lut;
    // This is the high byte of the 16-bit input length, so 4 becomes 0xFF04 and the tables run far
    // past the element.
    g[a2b0 + 8 + 40] = 0xFF; // input entries
    add("mft2 input entries", g, kKroErrorSyntax);
    const std::vector<uint8_t> lut8 = test::Lut8Profile().Build();
    g = lut8;
    // 200 points on three axes with four outputs are 32 million bytes.
    g[ElementAt(lut8, 1) + 10] = 200;
    add("mft1 grid beyond", g, kKroErrorSyntax);
    const std::vector<uint8_t> named = test::NamedColorProfile().Build();
    g = named;
    Poke32(g, ElementAt(named, 1) + 12, 0x10000000);
    add("ncl2 count", g, kKroErrorSyntax);
    g = named;
    // In 32 bits 3 + 0xFFFFFFFF is 2, so a colour would seem to take 32 + 4 = 36 bytes and three
    // of them would fit.
    Poke32(g, ElementAt(named, 1) + 16, 0xFFFFFFFF);
    add("ncl2 device coordinates", g, kKroErrorSyntax);

    const std::vector<uint8_t> screen =
        IccFileBuilder()
            .Tag(Sig("scrn"), BigEndian().Type(Sig("scrn")).U32(0).U32(0x20000000).bytes)
            .Build();
    add("scrn count", screen, kKroErrorSyntax);
    // The element is four bytes long, a type signature without its reserved word.
    add("text below 8",
        IccFileBuilder().Tag(Sig("cprt"), BigEndian().U32(Sig("text")).bytes).Build(),
        kKroErrorSyntax);
    // An XYZ element needs 8 bytes of header and 12 of numbers; this one has 12 in all.
    add("xyz below 20",
        IccFileBuilder().Tag(Sig("wtpt"), BigEndian().Type(Sig("XYZ ")).U32(0).bytes).Build(),
        kKroErrorSyntax);

    // A table inside a table, and a table that counts past its element.
    const std::vector<uint8_t> inner =
        BigEndian().Type(Sig("ttbl")).U32(1).U32(Sig("wtpt")).U32(132).U32(20).bytes;
    add("ttbl in ttbl", IccFileBuilder().Table(Sig("ttbl"), {{Sig("abcd"), inner}}).Build(),
        kKroErrorSyntax);
    add("ttbl count",
        IccFileBuilder()
            .Tag(Sig("ttbl"), BigEndian().Type(Sig("ttbl")).U32(0x10000000).bytes)
            .Build(),
        kKroErrorSyntax);
    // The nested entry's offset and size add up without wrapping, so the refusal rests on the
    // offset being beyond the element.
    const std::vector<uint8_t> outside =
        BigEndian().Type(Sig("ttbl")).U32(1).U32(Sig("wtpt")).U32(0xFFFFFF00).U32(20).bytes;
    add("ttbl entry outside", IccFileBuilder().Tag(Sig("ttbl"), outside).Build(), kKroErrorSyntax);
    return cases;
}

TEST_F(IccProfileTest, DamagedProfilesFailWithTheirCodeAndLeakNothing) {
    // EXPECT is used throughout, so one failing case does not hide the others. The handle needs no
    // destroy, as the failed read has emptied it.
    for (const DamageCase& c : DamageCases()) {
        kroobject p{};
        EXPECT_EQ(Read(c.file, &p), 1) << c.name;
        EXPECT_EQ(LastError(), c.code) << c.name;
        EXPECT_EQ(p.typeId, 0u) << c.name;
    }
}

TEST_F(IccProfileTest, EveryTruncationOfEveryTestProfileFailsCleanly) {
    for (const IccFileBuilder& b :
         {test::MatrixTrcProfile(), test::SharedCurveProfile(), test::Lut8Profile(),
          test::Lut16Profile(), test::NamedColorProfile(), test::NestedTableProfile()}) {
        const std::vector<uint8_t> whole = b.Build();
        // The first 200 lengths are tried one by one, from the empty file through the header, the
        // count and the start of the directory. Beyond that a step of 13, which shares no factor
        // with 2, 4 or 12, puts the cuts at varying places within the fields.
        for (size_t n = 0; n < whole.size(); n += (n < 200 ? 1 : 13)) {
            const std::vector<uint8_t> part(whole.begin(), whole.begin() + ptrdiff_t(n));
            kroobject p{};
            ASSERT_EQ(Read(part, &p), 1) << n;
            // Which of the two codes comes depends on where the cut falls, so either is accepted;
            // a third would mean that a damaged value had got further into the reader.
            EXPECT_TRUE(LastError() == kKroErrorReadPastEnd || LastError() == kKroErrorSyntax)
                << n << " " << LastError();
        }
        // The uncut file must read, or the failures above would prove nothing about the cuts.
        kroobject p{};
        ASSERT_EQ(Read(whole, &p), 0) << LastError();
        ASSERT_EQ(kro_->DestroyObject(&p), 0);
    }
}

TEST_F(IccProfileTest, LoadsThroughTheInterfaceAndRefusesOtherFiles) {
    const std::string path = root_.Path() + "/lut16.icc";
    const std::vector<uint8_t> bytes = test::Lut16Profile().Build();
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before it is loaded.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    kroobject p{};
    // The handle's typeId tells the loader which class to read, so it has to be set before the
    // call.
    p.typeId = kIccProfileClassId;
    ASSERT_EQ(kro311::LoadObject(*kro_, &p, kKroKeyFileName, path.c_str(), kKroKeyFileForm,
                                 kKroFormClassBinary, kKroKeyReadCode, 0x1002u),
              0)
        << LastError();
    // 0x1002 asks for device to PCS at intent 0. The list is compared unsorted, since ReadTags
    // follows the directory's order.
    EXPECT_EQ(ReadTags(&p), (std::vector<uint32_t>{Sig("A2B0"), Sig("gamt")}));
    ASSERT_EQ(kro_->DestroyObject(&p), 0);
    // 300 bytes are more than a header, so the refusal comes from the contents and not from the
    // end of the file.
    std::ofstream(path, std::ios::binary) << std::string(300, 'k');
    // Starts again from an empty handle with only the class named, as for the first load.
    p = kroobject{};
    p.typeId = kIccProfileClassId;
    EXPECT_EQ(kro311::LoadObject(*kro_, &p, kKroKeyFileName, path.c_str(), kKroKeyFileForm,
                                 kKroFormClassBinary),
              1);
    EXPECT_EQ(LastError(), kKroErrorSyntax);
    // A whole-file save writes the profile: a fresh one is its 132-byte header and count.
    ASSERT_EQ(kro311::Create(*kro_, kIccProfileClassId, &p), 0);
    EXPECT_EQ(kro311::SaveObject(*kro_, &p, kKroKeyFileName, path.c_str(), kKroKeyFileForm,
                                 kKroFormClassBinary),
              0)
        << LastError();
    EXPECT_EQ(std::filesystem::file_size(path), 132u);
    ASSERT_EQ(kro_->DestroyObject(&p), 0);
}

TEST_F(IccProfileTest, SummaryReadFillsNameAndCameraCode) {
    const std::string path = root_.Path() + "/summary.icc";
    const std::vector<uint8_t> bytes = test::Lut16Profile().Build();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Plain structures on the stack: the summary fills them without creating a profile object, so
    // there is nothing to destroy.
    IccProfileData header{};
    ColorInfo info{};
    ASSERT_EQ(
        RunEntry(context(), [&] { ReadIccSummaryTags(path.c_str(), &header, &info, context()); }),
        0)
        << LastError();
    EXPECT_STREQ(info.responseName, "lut16");
    EXPECT_EQ(info.responseCodes[0], device_class::kCamera);
    EXPECT_EQ(header.tagCount, 6u);
    EXPECT_EQ(header.header[kIccHeaderDeviceClass], Sig("scnr"));
    // The tags are counted but no block is kept, which is what allows the structure to be dropped
    // without a release.
    EXPECT_EQ(header.tagBlock, nullptr);
    // The same path is overwritten with 200 bytes that lack the signature; the structures are
    // reused, since only the result and the code are looked at.
    std::ofstream(path, std::ios::binary) << std::string(200, 'k');
    EXPECT_EQ(
        RunEntry(context(), [&] { ReadIccSummaryTags(path.c_str(), &header, &info, context()); }),
        1);
    EXPECT_EQ(LastError(), kKroErrorSyntax);
}

} // namespace
} // namespace kro
