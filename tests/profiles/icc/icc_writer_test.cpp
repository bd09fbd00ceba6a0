// The ICC profile writer: the byte layout of the header, the tag table and the elements (four-
// byte boundaries and padding, shared elements written once, description sizes, raw and 'data'
// elements byte for byte, the private element), the counting-stream size, and the write of
// profiles read from bytes the tests made.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/stream.h"
#include "kro311/profiles/icc/icc_build.h"
#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "kro311/profiles/icc/icc_writer.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/icc/icc_test_profiles.h"

namespace kro {
namespace {

using test::IccFileBuilder;
using test::Sig;

uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 |
           uint32_t(b[at + 3]);
}

struct Entry {
    uint32_t signature, offset, size;
};

std::vector<Entry> Directory(const std::vector<uint8_t>& b) {
    std::vector<Entry> out;
    const uint32_t count = Be32(b, 128);
    for (uint32_t i = 0; i < count; ++i)
        out.push_back({Be32(b, 132 + 12 * i), Be32(b, 136 + 12 * i), Be32(b, 140 + 12 * i)});
    return out;
}

class IccWriterTest : public test::LibraryTest {
  protected:
    void TearDown() override {
        ReleaseObject(&profile_, context());
        test::LibraryTest::TearDown();
    }
    void Fresh() {
        ASSERT_EQ(RunEntry(context(),
                           [&] { CreateObject(library_, kIccProfileClassId, &profile_, nullptr); }),
                  0);
    }
    void Read(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(RunEntry(context(),
                           [&] {
                               InitObject(library_, &profile_, kIccProfileClassId);
                               StreamPtr s(NewBufferStream(const_cast<uint8_t*>(bytes.data()),
                                                           int64_t(bytes.size()), context()),
                                           StreamCloser(context()));
                               ObjectIo io{s.get(), nullptr, kFormBinary, 0, 0, 0, 0, 0, 0};
                               profile_.read(&profile_, &io);
                           }),
                  0)
            << LastError();
    }
    // The profile written into a buffer, as long as the writer says.
    std::vector<uint8_t> Write(int32_t form = kFormBinary) {
        std::vector<uint8_t> bytes(1 << 20, 0xEE);
        int64_t end = -1;
        EXPECT_EQ(RunEntry(context(),
                           [&] {
                               StreamPtr s(
                                   NewBufferStream(bytes.data(), int64_t(bytes.size()), context()),
                                   StreamCloser(context()));
                               ObjectIo io{s.get(), nullptr, form, 7, 0, 0, 0, 0, 0};
                               WriteIccProfile(&profile_, &io);
                               end = io.position;
                           }),
                  0)
            << LastError();
        bytes.resize(size_t(std::max<int64_t>(end, 0)));
        return bytes;
    }
    uint32_t SizeKey() {
        uint32_t size = 0;
        EXPECT_EQ(kro311::GetAttributes(*kro_, &profile_, kIccProfileSizeKey, &size), 0);
        return size;
    }
    IccProfileData* D() { return IccProfileDataOf(&profile_); }
    kroobject profile_{};
};

TEST_F(IccWriterTest, AFreshProfileIsTheHeaderAndATagCount) {
    Fresh();
    EXPECT_EQ(SizeKey(), 132u);
    const std::vector<uint8_t> b = Write();
    ASSERT_EQ(b.size(), 132u);
    EXPECT_EQ(Be32(b, 0), 132u);
    EXPECT_EQ(Be32(b, 36), Sig("acsp"));
    EXPECT_EQ(Be32(b, 8), 0x02000000u);
    EXPECT_EQ(Be32(b, 128), 0u);
    // The illuminant as s15Fixed16 at 68.
    EXPECT_EQ(Be32(b, 72), 0x10000u);
    // A form the writer does not know writes nothing.
    EXPECT_TRUE(Write(kFormText).empty());
}

// Elements start at multiples of 4 after odd-sized ones, with zero padding between.
TEST_F(IccWriterTest, ElementsStartOnFourByteBoundariesWithZeroPadding) {
    Fresh();
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           for (const char* text : {"a", "abcd", "xy"}) {
                               const uint32_t sig = Sig("tx00") + uint32_t(std::strlen(text));
                               uint8_t* r =
                                   static_cast<uint8_t*>(PutIccTag(&profile_, sig, Sig("text"),
                                                                   uint32_t(std::strlen(text)))
                                                             ->record);
                               std::memcpy(r, text, std::strlen(text) + 1);
                           }
                       }),
              0);
    const std::vector<uint8_t> b = Write();
    const std::vector<Entry> dir = Directory(b);
    ASSERT_EQ(dir.size(), 3u);
    const uint32_t sizes[3] = {10, 13, 11};
    uint32_t expect = 132 + 36;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(dir[i].offset, expect) << i;
        EXPECT_EQ(dir[i].offset % 4, 0u);
        EXPECT_EQ(dir[i].size, sizes[i]);
        EXPECT_EQ(Be32(b, dir[i].offset), Sig("text"));
        for (uint32_t at = dir[i].offset + dir[i].size;
             at < (dir[i].offset + dir[i].size + 3) / 4 * 4 && at < b.size(); ++at)
            EXPECT_EQ(b[at], 0) << at;
        expect = (dir[i].offset + dir[i].size + 3) / 4 * 4;
    }
    EXPECT_EQ(b.size(), size_t(dir[2].offset + dir[2].size));
    EXPECT_EQ(Be32(b, 0), b.size());
    EXPECT_EQ(SizeKey(), b.size());
}

// A 20-character description is 117 bytes; its directory size is what was written even when
// the record's count says otherwise.
TEST_F(IccWriterTest, DescriptionsAreSizedByWhatIsWritten) {
    Fresh();
    const std::string text = "twenty characters ok";
    ASSERT_EQ(text.size(), 20u);
    ASSERT_EQ(
        RunEntry(context(),
                 [&] {
                     PutTagData(&profile_, Sig("desc"), Sig("desc"), 20, text.data(), context());
                     PutTagData(&profile_, Sig("dmnd"), Sig("desc"), 20, text.data(), context());
                 }),
        0);
    EXPECT_EQ(D()->tagDirectory[0].size, 117u);
    // A record whose count and text disagree (a text cut short by a NUL).
    auto* r = static_cast<uint8_t*>(D()->tagData[1].record);
    r[4 + 5] = 0;
    std::vector<uint8_t> b = Write();
    std::vector<Entry> dir = Directory(b);
    EXPECT_EQ(dir[0].size, 117u);
    EXPECT_EQ(Be32(b, dir[0].offset + 8), 21u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[dir[0].offset + 12])), text);
    EXPECT_EQ(dir[1].size, 8u + 4 + 6 + 84);
    EXPECT_EQ(Be32(b, dir[1].offset + 8), 6u);
    // Read again, the element is whole.
    ReleaseObject(&profile_, context());
    Read(b);
    EXPECT_STREQ(static_cast<const char*>(FindIccTagData(D(), Sig("dmnd"))->record) + 4, "twent");
}

// The builder's alias and a read profile's shared curves keep one element for all.
TEST_F(IccWriterTest, SharedEntriesWriteOneElement) {
    Fresh();
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           PutIccTag(&profile_, Sig("A2B0"), Sig("mft2"), 3, 3, 2, 256, 2);
                           AliasIccTag(&profile_, Sig("A2B0"), Sig("A2B2"));
                           PutIccTag(&profile_, Sig("A2B1"), Sig("mft2"), 3, 3, 2, 256, 2);
                       }),
              0);
    std::vector<uint8_t> b = Write();
    std::vector<Entry> dir = Directory(b);
    ASSERT_EQ(dir.size(), 3u);
    EXPECT_EQ(dir[0].offset, dir[1].offset);
    EXPECT_EQ(dir[0].size, dir[1].size);
    EXPECT_EQ(dir[0].size, 52u + 2 * ((8 + 2) * 3 + 256 * 3));
    EXPECT_EQ(dir[2].offset, dir[0].offset + dir[0].size);
    EXPECT_EQ(b.size(), size_t(dir[2].offset + dir[2].size));

    ReleaseObject(&profile_, context());
    IccFileBuilder builder;
    builder.Tag(Sig("rTRC"), test::CurveElement({0, 0x4000, 0xFFFF}))
        .Share(Sig("gTRC"), Sig("rTRC"))
        .Share(Sig("bTRC"), Sig("rTRC"))
        .Tag(Sig("wtpt"), test::XyzElement(0.9642, 1, 0.8249));
    const std::vector<uint8_t> made = builder.Build();
    Read(made);
    b = Write();
    dir = Directory(b);
    ASSERT_EQ(dir.size(), 4u);
    EXPECT_EQ(dir[1].offset, dir[0].offset);
    EXPECT_EQ(dir[2].offset, dir[0].offset);
    EXPECT_EQ(dir[0].size, 18u);
    EXPECT_EQ(dir[3].offset, 132u + 48 + 20);
    // The elements come out as the file had them.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 128, b.end()),
              std::vector<uint8_t>(made.begin() + 128, made.end()));
}

// Elements without a rule and 'data' elements go back byte for byte; counting stream, buffer
// and header agree on the size.
TEST_F(IccWriterTest, RawAndDataElementsAreWrittenBackUnchanged) {
    IccFileBuilder builder;
    std::vector<uint8_t> data = test::RawElement(Sig("data"), 13);
    data[8] = data[9] = data[10] = 0;
    data[11] = 1; // binary
    builder.Tag(Sig("ps2s"), data)
        .Tag(Sig("zzzz"), test::RawElement(Sig("abcd"), 7))
        .Tag(Sig("tech"), test::SignatureElement(Sig("dcam")))
        .Tag(Sig("calt"), test::DateElement())
        .Tag(Sig("ncl2"), test::NamedColorElement({"one", "two"}, 2))
        .Tag(Sig("A2B0"), test::Lut16Element(3, 3, 2, 4, 2))
        .Tag(Sig("B2A0"), test::Lut8Element(3, 4, 2))
        .Tag(Sig("cprt"), test::TextElement("odd"));
    const std::vector<uint8_t> made = builder.Build();
    Read(made);
    EXPECT_EQ(FindIccTagData(D(), Sig("ps2s"))->type, Sig("none"));
    const std::vector<uint8_t> b = Write();
    EXPECT_EQ(b, made);
    EXPECT_EQ(SizeKey(), made.size());
}

// Nested tag tables are written with their children and a size that covers them.
TEST_F(IccWriterTest, NestedTablesAreWrittenWithTheirChildren) {
    IccFileBuilder builder;
    builder.Table(Sig("ttb1"), {{Sig("wtpt"), test::XyzElement(0.5, 0.25, 0.125)},
                                {Sig("cprt"), test::TextElement("in a table")}});
    Read(builder.Build());
    const std::vector<uint8_t> b = Write();
    std::vector<Entry> dir = Directory(b);
    ASSERT_EQ(dir.size(), 1u);
    EXPECT_EQ(Be32(b, dir[0].offset), Sig("ttbl"));
    EXPECT_EQ(dir[0].size, 8u + 4 + 24 + 20 + 8 + 11);
    ReleaseObject(&profile_, context());
    Read(b);
    const auto* table = static_cast<IccTagTable*>(D()->tagData[0].record);
    ASSERT_EQ(table->count, 2u);
    EXPECT_STREQ(static_cast<const char*>(table->data[1].record), "in a table");
}

// The private element: its type word 'data', a valid 'data' flag (binary), without a carried
// tag a zero B, then the position of its flag word.
TEST_F(IccWriterTest, ThePrivateElementIsABinaryDataElementThatKeepsItsPosition) {
    Fresh();
    kroobject empty{};
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           PutTagData(&profile_, Sig("cprt"), Sig("text"), 3, "ab", context());
                           PutTagData(&profile_, kIccPrivateSignature, kIccPrivateSignature, 0,
                                      &empty, context());
                       }),
              0);
    const std::vector<uint8_t> b = Write();
    std::vector<Entry> dir = Directory(b);
    ASSERT_EQ(dir.size(), 2u);
    EXPECT_EQ(Be32(b, dir[1].offset), Sig("data"));
    EXPECT_EQ(Be32(b, dir[1].offset + 4), 0u);
    EXPECT_EQ(Be32(b, dir[1].offset + 8), kIccDataBinaryFlag);
    EXPECT_EQ(Be32(b, dir[1].offset + 12), 0u);
    EXPECT_EQ(Be32(b, dir[1].offset + 16), dir[1].offset + 8);
    EXPECT_EQ(dir[1].size, 20u);
}

// Counts and directory sizes that claim more than a record holds are refused.
// Elements whose directory sizes count padding past their content (as in some installed
// profiles) are written at the size of what they hold: each starts where the one before ends,
// rounded to four bytes, and the last ends the file.
TEST_F(IccWriterTest, PaddedElementsAreWrittenAtTheirContentSize) {
    struct Case {
        uint32_t signature;
        std::vector<uint8_t> element;
        uint32_t pad;
    };
    const Case cases[] = {
        {Sig("A2B0"), test::Lut16Element(4, 3, 2, 4, 2), 10},
        {Sig("B2A0"), test::Lut8Element(3, 4, 2), 8},
        {Sig("rTRC"), test::CurveElement({0, 0x8000, 0xFFFF}), 6},
        {Sig("wtpt"), test::XyzElement(0.9642, 1, 0.8249), 4},
        {Sig("ncl2"), test::NamedColorElement({"one", "two"}, 2), 12},
        {Sig("cprt"), test::TextElement("text"), 7},
    };
    IccFileBuilder builder(Sig("prtr"), Sig("CMYK"), Sig("Lab "));
    for (const Case& c : cases) {
        std::vector<uint8_t> padded = c.element;
        padded.resize(padded.size() + c.pad, 0);
        builder.Tag(c.signature, padded);
    }
    const std::vector<uint8_t> made = builder.Build();
    Read(made);
    const std::vector<uint8_t> b = Write();
    const std::vector<Entry> dir = Directory(b);
    ASSERT_EQ(dir.size(), std::size(cases));
    uint32_t next = 132 + 12 * uint32_t(dir.size());
    for (size_t i = 0; i < dir.size(); ++i) {
        EXPECT_EQ(dir[i].size, cases[i].element.size()) << i;
        EXPECT_EQ(dir[i].offset, (next + 3) / 4 * 4) << i;
        EXPECT_TRUE(
            std::equal(cases[i].element.begin(), cases[i].element.end(), b.begin() + dir[i].offset))
            << i;
        next = dir[i].offset + dir[i].size;
    }
    EXPECT_EQ(b.size(), next);
    EXPECT_EQ(Be32(b, 0), b.size());
    // Written again, the profile is the same.
    EXPECT_EQ(Write(), b);
}

TEST_F(IccWriterTest, RecordsThatClaimMoreThanTheyHoldAreRefused) {
    Fresh();
    ASSERT_EQ(RunEntry(context(), [&] { PutIccTag(&profile_, Sig("rTRC"), Sig("curv"), 2); }), 0);
    uint32_t count = 1000;
    std::memcpy(D()->tagData[0].record, &count, 4);
    EXPECT_NE(RunEntry(context(), [&] { SerializeIccProfile(&profile_); }), 0);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

// A profile whose tags belong to another colour space than its header's is no profile a reader
// can use: colorants or RGB curves in a grey profile, a grey curve in an RGB one. The writer
// refuses it before it writes a byte; tags of the header's own space are written.
struct SpaceTagsCase {
    const char* space;
    const char* tag;
    uint32_t type;
    bool written;
};
// GoogleTest prints a case by its fields; its fallback prints the bytes, padding never written.
void PrintTo(const SpaceTagsCase& c, std::ostream* os) {
    *os << c.space << " " << c.tag;
}

class IccWriterSpaceTags : public IccWriterTest,
                           public ::testing::WithParamInterface<SpaceTagsCase> {};

TEST_P(IccWriterSpaceTags, TagsOfAnotherSpaceAreRefused) {
    const SpaceTagsCase& c = GetParam();
    Fresh();
    D()->header[kIccHeaderColorSpace] = test::SignatureOf(c.space);
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           PutIccTag(&profile_, Sig("wtpt"), Sig("XYZ "), 1);
                           PutIccTag(&profile_, test::SignatureOf(c.tag), c.type, 2);
                       }),
              0);
    std::vector<uint8_t> bytes(4096, 0xEE);
    int64_t end = -1;
    const int32_t failed = RunEntry(context(), [&] {
        StreamPtr s(NewBufferStream(bytes.data(), int64_t(bytes.size()), context()),
                    StreamCloser(context()));
        ObjectIo io{s.get(), nullptr, kFormBinary, 7, 0, 0, 0, 0, 0};
        WriteIccProfile(&profile_, &io);
        end = io.position;
    });
    if (c.written) {
        EXPECT_EQ(failed, 0) << LastError();
        EXPECT_GT(end, 132);
        return;
    }
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(LastError(), kIccTagsOfOtherSpace);
    EXPECT_EQ(bytes[0], 0xEE) << "nothing is written";
    EXPECT_NE(RunEntry(context(), [&] { SerializeIccProfile(&profile_); }), 0);
    EXPECT_EQ(LastError(), kIccTagsOfOtherSpace);
}

INSTANTIATE_TEST_SUITE_P(
    Spaces, IccWriterSpaceTags,
    ::testing::Values(SpaceTagsCase{"GRAY", "rXYZ", Sig("XYZ "), false},
                      SpaceTagsCase{"GRAY", "bXYZ", Sig("XYZ "), false},
                      SpaceTagsCase{"GRAY", "rTRC", Sig("curv"), false},
                      SpaceTagsCase{"GRAY", "gTRC", Sig("curv"), false},
                      SpaceTagsCase{"RGB ", "kTRC", Sig("curv"), false},
                      SpaceTagsCase{"GRAY", "kTRC", Sig("curv"), true},
                      SpaceTagsCase{"RGB ", "rTRC", Sig("curv"), true},
                      SpaceTagsCase{"RGB ", "gXYZ", Sig("XYZ "), true},
                      // Other spaces carry their own tags; the rule names grey and RGB only.
                      SpaceTagsCase{"Lab ", "rTRC", Sig("curv"), true}),
    [](const auto& info) {
        std::string n = std::string(info.param.space) + "_" + info.param.tag;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

} // namespace
} // namespace kro
