// A ColorTag carried in a profile's private element: the element reads through the tag's own
// reader, a copy of the profile owns a copy of the tag that outlives the source, and importing
// the profile gives back the carried tag in the caller's handle, with the profile it came in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/stream.h"
#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "kro311/profiles/icc/icc_writer.h"
#include "tests/profiles/colortag/color_tag_fixture.h"
#include "tests/profiles/icc/icc_test_profiles.h"

namespace kro {
namespace {

using test::Sig;
namespace cs = color_space;

class IccCarriedTagTest : public ColorTagTest {
  protected:
    // A scanner tag of two members: its description (a table of 14 entries) and a second
    // measurement table of 15.
    void MakeScannerTag(kroobject* tag) {
        ASSERT_EQ(MakeTag(tag), 0);
        ColorTagData& d = Data(tag);
        MakeTable(&d.measurements[0], 14);
        ColorInfo& info = Info(&d.measurements[0]);
        info.infoCode = 1;
        info.responseCodes[0] = device_class::kScanner;
        info.responseCodes[4] = cs::kRGB;
        std::strcpy(info.responseName, "carried scanner");
        MakeTable(&d.measurements[1], 15);
        Info(&d.measurements[1]).infoCode = 1;
        ASSERT_EQ(SetUpModel(tag), 0) << LastError();
    }
    // What MakeScannerTag built, as a tag read back holds it.
    void ExpectScannerMembers(ColorTagData& d) {
        EXPECT_EQ(d.deviceClass, device_class::kScanner);
        EXPECT_EQ(Length(&d.measurements[0]), 14);
        EXPECT_EQ(Length(&d.measurements[1]), 15);
    }
    // A profile whose last tag is the private element, carrying the tag as this library laid
    // it out before the element had a valid 'data' flag (stored profiles hold it so): type,
    // reserved word, the position of the body, the position of the tag's record count, then
    // the members' data and the tag's block.
    std::vector<uint8_t> CarryingProfile(kroobject* tag) {
        test::IccFileBuilder b(Sig("scnr"), Sig("RGB "), Sig("Lab "));
        b.Tag(Sig("desc"), test::DescElement("carrier")).Entry(Sig("kelm"), 0, 0);
        std::vector<uint8_t> head = b.Build();
        while (head.size() % 4 != 0)
            head.push_back(0);
        const auto start = uint32_t(head.size());
        std::vector<uint8_t> file(1 << 20, 0);
        std::memcpy(file.data(), head.data(), head.size());
        int64_t block = 0, end = 0;
        EXPECT_EQ(
            RunEntry(
                context(),
                [&] {
                    StreamPtr stream(NewBufferStream(file.data(), int64_t(file.size()), context()),
                                     StreamCloser(context()));
                    SeekStreamOrRaise(stream.get(), start + 16, kSeekFromStart, context());
                    ObjectIo io{
                        stream.get(), nullptr, kFormBinary, kKindProfiles, start + 16, 0, 0, 0, 0};
                    tag->write(tag, &io);
                    block = io.blockPosition;
                    end = io.position;
                }),
            0)
            << LastError();
        file.resize(size_t(end));
        auto put = [&](size_t at, uint32_t v) {
            file[at] = uint8_t(v >> 24);
            file[at + 1] = uint8_t(v >> 16);
            file[at + 2] = uint8_t(v >> 8);
            file[at + 3] = uint8_t(v);
        };
        put(0, uint32_t(end));
        const size_t entry = 132 + 12 * 1; // the second directory entry
        put(entry + 4, start);
        put(entry + 8, uint32_t(end) - start);
        put(start, Sig("kelm"));
        put(start + 4, 0);
        put(start + 8, start + 8);
        put(start + 12, uint32_t(block));
        return file;
    }
    int32_t ReadProfile(const std::vector<uint8_t>& bytes, kroobject* profile) {
        return RunEntry(context(), [&] {
            StreamPtr stream(NewBufferStream(const_cast<uint8_t*>(bytes.data()),
                                             int64_t(bytes.size()), context()),
                             StreamCloser(context()));
            InitObject(library_, profile, kIccProfileClassId);
            ObjectIo io{stream.get(), nullptr, kFormClassBinary, kIccCarriedTagKind, 0, 0, 0, 0, 0};
            RunWithCleanup(
                context(), [&] { profile->read(profile, &io); },
                [&] { DiscardFailedObject(profile); });
        });
    }
    IccTagData* PrivateEntry(kroobject* profile) {
        IccProfileData* p = IccProfileDataOf(profile);
        for (uint32_t i = 0; i < p->tagCount; ++i)
            if (p->tagDirectory[i].signature == kIccPrivateSignature) return &p->tagData[i];
        return nullptr;
    }
};

// A stored profile of the earlier layout, read and written again: the private element is now a
// 'data' element with a valid flag (binary, as Argyll's iccdump reads it), B and then A, and the
// profile reads back into the tag it carries.
TEST_F(IccCarriedTagTest, AWrittenProfileCarriesItsTagInAValidDataElement) {
    test::Handle tag(kro_.get());
    MakeScannerTag(&tag.object);
    kroobject profile{};
    ASSERT_EQ(ReadProfile(CarryingProfile(&tag.object), &profile), 0) << LastError();
    std::vector<uint8_t> bytes(1 << 20, 0xEE);
    int64_t end = -1;
    ASSERT_EQ(
        RunEntry(context(),
                 [&] {
                     StreamPtr s(NewBufferStream(bytes.data(), int64_t(bytes.size()), context()),
                                 StreamCloser(context()));
                     ObjectIo io{s.get(), nullptr, kFormBinary, kIccCarriedTagKind, 0, 0, 0, 0, 0};
                     WriteIccProfile(&profile, &io);
                     end = io.position;
                 }),
        0)
        << LastError();
    ASSERT_EQ(kro_->DestroyObject(&profile), 0);
    bytes.resize(size_t(std::max<int64_t>(end, 0)));
    auto be32 = [&](size_t at) {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
               uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    ASSERT_GT(bytes.size(), 132u);
    const uint32_t count = be32(128);
    uint32_t offset = 0, size = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (be32(132 + 12 * i) == Sig("kelm")) {
            offset = be32(132 + 12 * i + 4);
            size = be32(132 + 12 * i + 8);
        }
    ASSERT_GT(size, 20u);
    ASSERT_LE(uint64_t(offset) + size, bytes.size());
    EXPECT_EQ(be32(offset), Sig("data"));
    EXPECT_EQ(be32(offset + 4), 0u);
    EXPECT_EQ(be32(offset + 8), kIccDataBinaryFlag);
    const uint32_t b = be32(offset + 12);
    EXPECT_GE(b, offset + 20);
    EXPECT_LT(b, offset + size);
    EXPECT_EQ(be32(offset + 16), offset + 8); // A, where the flag word was written
    test::Handle back(kro_.get());
    ASSERT_EQ(kro_->ConvertIccBlockToColorTag(bytes.data(), int32_t(bytes.size()), &back.object), 0)
        << LastError();
    ColorTagData& d = Data(&back.object);
    ExpectScannerMembers(d);
    EXPECT_STREQ(Info(&d.measurements[0]).responseName, "carried scanner");
}

TEST_F(IccCarriedTagTest, ACopiedProfilesTagReadsAfterItsSourceIsGone) {
    test::Handle tag(kro_.get());
    MakeScannerTag(&tag.object);
    const std::vector<uint8_t> bytes = CarryingProfile(&tag.object);
    kroobject profile{};
    ASSERT_EQ(ReadProfile(bytes, &profile), 0) << LastError();
    IccTagData* entry = PrivateEntry(&profile);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->type, kIccPrivateSignature);
    auto* carried = static_cast<kroobject*>(entry->record);
    ASSERT_EQ(carried->typeId, kColorTagClassId);
    EXPECT_EQ(Length(&Data(carried).measurements[0]), 14);
    kroobject copy{};
    ASSERT_EQ(kro_->CopyObject(&profile, &copy), 0) << LastError();
    ASSERT_EQ(kro_->DestroyObject(&profile), 0);
    auto* kept = static_cast<kroobject*>(PrivateEntry(&copy)->record);
    ASSERT_EQ(kept->typeId, kColorTagClassId);
    ColorTagData& k = Data(kept);
    ExpectScannerMembers(k);
    EXPECT_STREQ(Info(&k.measurements[0]).responseName, "carried scanner");
    EXPECT_EQ(kro_->DestroyObject(&copy), 0);
}

TEST_F(IccCarriedTagTest, ImportGivesBackTheCarriedTagInTheCallersHandle) {
    test::Handle tag(kro_.get());
    MakeScannerTag(&tag.object);
    const std::vector<uint8_t> bytes = CarryingProfile(&tag.object);
    test::Handle back(kro_.get());
    ASSERT_EQ(kro_->ConvertIccBlockToColorTag(bytes.data(), int32_t(bytes.size()), &back.object), 0)
        << LastError();
    ColorTagData& d = Data(&back.object);
    ExpectScannerMembers(d);
    // The tag names the caller's handle, and so does the profile's private element.
    EXPECT_EQ(d.owner, &back.object);
    ASSERT_EQ(d.profile.typeId, kIccProfileClassId);
    IccTagData* entry = PrivateEntry(&d.profile);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->record, &back.object);
    EXPECT_EQ(entry->handle, nullptr);
    // The rendering style of the profile's intent is the tag's.
    ASSERT_NE(d.tagInfo, nullptr);
    EXPECT_EQ(d.tagInfo->generalCodes[4], kPhotoGraphicStyle);
    // A copy of the imported tag is whole on its own.
    kroobject copy{};
    ASSERT_EQ(kro_->CopyObject(&back.object, &copy), 0) << LastError();
    ASSERT_EQ(kro_->DestroyObject(&back.object), 0);
    EXPECT_EQ(Length(&Data(&copy).measurements[1]), 15);
    EXPECT_EQ(PrivateEntry(&Data(&copy).profile)->record, &copy);
    EXPECT_EQ(kro_->DestroyObject(&copy), 0);
}

} // namespace
} // namespace kro

namespace kro {
namespace {

TEST_F(IccCarriedTagTest, ACarriedTagCutShortIsSamplingDataThatCannotBeRead) {
    test::Handle tag(kro_.get());
    MakeScannerTag(&tag.object);
    std::vector<uint8_t> bytes = CarryingProfile(&tag.object);
    // The header, directory and description stay whole, so the chain's key reads; the carried
    // tag's own records run past the end of the file.
    bytes.resize(bytes.size() - 6);
    const auto size = uint32_t(bytes.size());
    for (int k = 0; k < 4; ++k)
        bytes[size_t(k)] = uint8_t(size >> (24 - 8 * k));
    const size_t entry = 132 + 12 * 1;
    uint32_t start = 0;
    for (int k = 0; k < 4; ++k)
        start = start << 8 | bytes[entry + 4 + size_t(k)];
    for (int k = 0; k < 4; ++k)
        bytes[entry + 8 + size_t(k)] = uint8_t((size - start) >> (24 - 8 * k));
    const std::string path = root_.Path() + "cut.icc";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const char* names[2] = {path.c_str(), path.c_str()};
    const int32_t kinds[2] = {7, 7};
    test::Handle evaluator(kro_.get());
    EXPECT_EQ(kro_->GetCachedLink(2, names, kinds, &evaluator.object), 1);
    EXPECT_EQ(LastError(), kKroErrorSamplingData);
    EXPECT_EQ(evaluator.object.typeId, 0u);
}

} // namespace
} // namespace kro
