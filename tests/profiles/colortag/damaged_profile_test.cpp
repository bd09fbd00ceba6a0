// Damaged profiles are refused where they come in, and nothing writes an empty profile: a
// colour-space profile whose tables and white are of types no reader knows, the tag file of a
// display whose carried profile lost its elements or their types, and a tag with nothing to
// convert saved as a profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/stream_object.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "tests/profiles/colortag/color_tag_fixture.h"
#include "tests/test_paths.h"

namespace kro {
namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
uint32_t Big32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void PutBig32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (size_t k = 0; k < 4; ++k)
        b[at + k] = uint8_t(v >> (24 - 8 * k));
}
// Where a profile starts in a file: 36 bytes before its magic.
size_t ProfileStart(const std::vector<uint8_t>& bytes) {
    for (size_t at = 36; at + 4 <= bytes.size(); ++at)
        if (std::memcmp(&bytes[at], "acsp", 4) == 0) return at - 36;
    return 0;
}
// Every element of the profile at `start` given an unknown type, or those of the signatures.
void UnknownTypes(std::vector<uint8_t>& bytes, size_t start,
                  const std::vector<std::string>& signatures = {}) {
    const uint32_t count = Big32(bytes, start + 128);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = start + 132 + 12 * size_t(i);
        const std::string signature(reinterpret_cast<const char*>(&bytes[entry]), 4);
        if (!signatures.empty() &&
            std::find(signatures.begin(), signatures.end(), signature) == signatures.end())
            continue;
        std::memcpy(&bytes[start + Big32(bytes, entry + 4)], "zzzz", 4);
    }
}

class DamagedProfileTest : public ColorTagTest {
  protected:
    int32_t Code(int32_t answer) { return answer == 0 ? 0 : kro_->GetLastError(); }
    std::string Path(const char* name) { return root_.Path() + name; }
    // A save refused for having nothing to write: no direction to convert (12), or none the
    // class builds a profile element from (17).
    static bool RefusedAsEmpty(int32_t code) {
        return code == kKroErrorNotEvaluable || code == kKroErrorLayoutUnsupported;
    }
};

// Ghostscript's Lab space profile with its white and both tables of an unknown type: no reader
// can convert through it, so it is refused, and so is the profile of no elements at all.
TEST_F(DamagedProfileTest, AColourSpaceProfileWithNothingKnownIsRefusedAtImport) {
    const char* installed = "/usr/share/color/icc/ghostscript/lab.icc";
    if (!std::filesystem::exists(installed)) GTEST_SKIP() << installed << " is not installed";
    std::vector<uint8_t> lab = ReadBytes(installed);
    test::Handle whole(kro_.get());
    ASSERT_EQ(kro_->LoadColorTag(3, installed, &whole.object), 0) << LastError();
    UnknownTypes(lab, 0, {"wtpt", "A2B0", "B2A0"});
    WriteBytes(Path("mutant.icc"), lab);
    // The 132-byte header of a Lab colour-space profile, its element count 0.
    std::vector<uint8_t> empty(lab.begin(), lab.begin() + 132);
    PutBig32(empty, 0, 132);
    PutBig32(empty, 128, 0);
    empty.resize(132);
    WriteBytes(Path("empty.icc"), empty);
    for (const char* name : {"mutant.icc", "empty.icc"}) {
        test::Handle tag(kro_.get());
        EXPECT_EQ(Code(kro_->LoadColorTag(3, Path(name).c_str(), &tag.object)),
                  kKroErrorProfileReader)
            << name;
        EXPECT_EQ(tag.object.typeId, 0u) << name;
    }
}

// The tag file of the display seed: whole, it loads and writes its profile again; with its
// carried profile's elements gone or of unknown types, the file is refused with the profile
// reader's code rather than loading a tag that writes an empty profile.
TEST_F(DamagedProfileTest, ATagFileWhoseCarriedProfileIsDamagedIsRefused) {
    const std::string seed =
        std::string(KRO_TEST_SOURCE_DIR) + "/tests/fuzz/corpus/icc_profile/matrix_trc.icc";
    test::Handle display(kro_.get());
    ASSERT_EQ(kro_->LoadColorTag(3, seed.c_str(), &display.object), 0) << LastError();
    ASSERT_EQ(kro_->SaveObjectAs(&display.object, 0, Path("display.tag").c_str()), 0)
        << LastError();
    const std::vector<uint8_t> file = ReadBytes(Path("display.tag"));
    const size_t start = ProfileStart(file);
    ASSERT_GT(start, 0u);
    {
        test::Handle back(kro_.get());
        ASSERT_EQ(kro_->LoadColorTag(0, Path("display.tag").c_str(), &back.object), 0)
            << LastError();
        ASSERT_EQ(kro_->SaveObjectAs(&back.object, 3, Path("back.icc").c_str()), 0) << LastError();
        EXPECT_GE(ReadBytes(Path("back.icc")).size(), ReadBytes(seed).size());
    }
    std::vector<uint8_t> none = file;
    PutBig32(none, start + 128, 0);
    std::vector<uint8_t> unknown = file;
    UnknownTypes(unknown, start);
    for (const auto& [name, bytes] : {std::pair{"no elements", none}, {"unknown types", unknown}}) {
        WriteBytes(Path("damaged.tag"), bytes);
        test::Handle back(kro_.get());
        EXPECT_EQ(Code(kro_->LoadColorTag(0, Path("damaged.tag").c_str(), &back.object)),
                  kKroErrorProfileReader)
            << name;
        EXPECT_EQ(back.object.typeId, 0u) << name;
    }
}

// A display tag file whose members build a profile that converts nothing (a changed header
// word of the earlier display fixture): it loads, its profile save is refused, and its tag
// file, saved both ways, loads again. The save once carried the empty profile that the refused
// profile save had built, and the reload refused it.
TEST_F(DamagedProfileTest, AProfileThatConvertsNothingIsNotCarriedIntoTheTagFile) {
    const std::string fixture =
        std::string(KRO_TEST_SOURCE_DIR) + "/tests/profiles/colortag/fixtures/matrix_display.tag";
    std::vector<uint8_t> bytes = ReadBytes(fixture);
    ASSERT_GT(bytes.size(), 77u);
    bytes[77] = 1;
    WriteBytes(Path("changed.tag"), bytes);
    test::Handle tag(kro_.get());
    ASSERT_EQ(kro_->LoadColorTag(0, Path("changed.tag").c_str(), &tag.object), 0) << LastError();
    // The profile save builds the profile and refuses to write it; the tag keeps it built.
    EXPECT_TRUE(RefusedAsEmpty(Code(kro_->SaveObjectAs(&tag.object, 3, Path("x.icc").c_str()))));
    ASSERT_EQ(kro_->SaveObjectAs(&tag.object, 0, Path("by_mode.tag").c_str()), 0) << LastError();
    ASSERT_EQ(kro311::SaveObject(*kro_, &tag.object, kFileNameKey, Path("whole.tag").c_str(),
                                 kFileFormKey, int32_t{kFormBinary}, kWholeFileKey, 1),
              0)
        << LastError();
    for (const char* name : {"by_mode.tag", "whole.tag"}) {
        test::Handle back(kro_.get());
        EXPECT_EQ(Code(kro_->LoadColorTag(0, Path(name).c_str(), &back.object)), 0) << name;
    }
}

// A tag with nothing to convert, of each class and of the spaces that build no table: every
// profile save refuses it, and no file is left (the reload of an empty colour-space tag's file
// once wrote a 400-byte 'scnr' profile of a description and the carried tag only).
TEST_F(DamagedProfileTest, ATagThatConvertsNothingWritesNoProfile) {
    namespace cs = color_space;
    const uint32_t classes[] = {0,
                                device_class::kSystem,
                                device_class::kScanner,
                                device_class::kMonitor,
                                device_class::kAbstract,
                                device_class::kLink,
                                device_class::kCamera};
    for (uint32_t deviceClass : classes)
        for (uint32_t space : {cs::kRGB, cs::kLab}) {
            const std::string at = std::to_string(deviceClass) + " " + std::to_string(space);
            test::Handle tag(kro_.get());
            ASSERT_EQ(MakeTag(&tag.object), 0) << LastError();
            Data(&tag.object).deviceClass = deviceClass;
            Data(&tag.object).signalSpace = space;
            ASSERT_EQ(SetUpModel(&tag.object), 0) << LastError();
            const std::string path = Path("nothing.icc");
            EXPECT_TRUE(RefusedAsEmpty(Code(kro_->SaveObjectAs(&tag.object, 3, path.c_str()))))
                << at;
            EXPECT_FALSE(std::filesystem::exists(path)) << at;
            std::filesystem::remove(path);
            std::vector<uint8_t> buffer(4096);
            test::Handle stream(kro_.get());
            ASSERT_EQ(kro311::Create(*kro_, kStreamObjectTypeId, &stream.object, kBufferStreamKey,
                                     buffer.data(), int32_t(buffer.size())),
                      0)
                << LastError();
            EXPECT_TRUE(RefusedAsEmpty(
                Code(kro_->SaveObjectAs(&tag.object, 7, reinterpret_cast<char*>(&stream.object)))))
                << at;
        }
}

} // namespace
} // namespace kro
