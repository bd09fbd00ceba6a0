// Files that are no profile, given where one is expected, through the interface a host uses:
// an image or a short text answers "not an object file" (neither a profile nor an object file
// of the library), a damaged profile keeps the reader's syntax error, a measurement file of
// another program given to the printer builder answers the IT8.7 reader's syntax error, and
// a relative profile name is reported joined to the profile folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kro311/kro311.h"
#include "tests/core/owned_instance.h"
#include "tests/core/temp_folder.h"

namespace {

using kro::test::OwnedInstance;
using kro::test::TempFolder;

enum class FileKind { Jpeg, Tiff, ShortText, DamagedProfile, Ti3 };
enum class Call { LoadColorTag, GetCachedLink, CreatePrinterTag };

struct NotAProfileCase {
    const char* name;
    FileKind file;
    Call call;
    int32_t expected;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const NotAProfileCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr int kSide = 16;

// An 8-bit RGB image file of the format, written by the library.
void WriteImage(KROInstance& kro, const std::string& path, int32_t format) {
    std::vector<uint8_t> pixels(kSide * kSide * 3, 128);
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = kSide;
    d.fullHeight = d.regionHeight = kSide;
    d.channelCount = 3;
    d.colorSpace = kKroSpaceRGB;
    d.xResolution = d.yResolution = 72;
    d.channel[0].data = pixels.data();
    d.channel[0].bits = 8;
    d.channel[0].pixelStride = 3;
    d.channel[0].lineStride = 3 * kSide;
    d.channelOffset[1] = 1;
    d.channelOffset[2] = 2;
    ImageFile file{};
    ASSERT_EQ(kro.OpenImageWrite(path.c_str(), &d, format, &file), 0);
    ASSERT_EQ(kro.WriteImageLines(&file, &d), 0);
    ASSERT_EQ(kro.CloseImageWrite(&file, &d), 0);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A profile header that claims 400 bytes and a tag table of a million entries.
std::string DamagedProfile() {
    std::string bytes(132, '\0');
    bytes[2] = 0x01;
    bytes[3] = char(0x90);
    bytes.replace(36, 4, "acsp");
    bytes[128] = 0x00;
    bytes[129] = 0x0f;
    bytes[130] = 0x42;
    bytes[131] = 0x40;
    return bytes;
}

// A CGATS measurement file as measuring programs write them (".ti3"), not IT8.7.
constexpr char kTi3[] = "CTI3\n\nDESCRIPTOR \"printer chart\"\nNUMBER_OF_FIELDS 8\n"
                        "BEGIN_DATA_FORMAT\nSAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K XYZ_X XYZ_Y "
                        "XYZ_Z\nEND_DATA_FORMAT\nNUMBER_OF_SETS 1\nBEGIN_DATA\n"
                        "1 0 0 0 0 90.1 93.2 77.5\nEND_DATA\n";

class NotAProfile : public testing::TestWithParam<NotAProfileCase> {
  protected:
    void SetUp() override {
        kro_.reset(GetKROInstance(root_.Path().c_str()));
        ASSERT_NE(kro_, nullptr);
    }
    // The case's file in the root (a measurement file in the reference folder), by full path.
    std::string MakeFile(FileKind kind) {
        switch (kind) {
        case FileKind::Jpeg:
            WriteImage(*kro_, root_ / "image.jpg", kKroFormatJpeg);
            return root_ / "image.jpg";
        case FileKind::Tiff:
            WriteImage(*kro_, root_ / "image.tif", kKroFormatTiff);
            return root_ / "image.tif";
        case FileKind::ShortText:
            WriteBytes(root_ / "note.txt", "no profile\n");
            return root_ / "note.txt";
        case FileKind::DamagedProfile:
            WriteBytes(root_ / "damaged.icc", DamagedProfile());
            return root_ / "damaged.icc";
        case FileKind::Ti3:
            std::filesystem::create_directories(root_ / "crefs");
            WriteBytes(root_ / "crefs/chart.ti3", kTi3);
            return root_ / "crefs/chart.ti3";
        }
        return "";
    }

    TempFolder root_;
    OwnedInstance kro_;
};

TEST_P(NotAProfile, AnswersTheCodeOfWhatTheFileIs) {
    const NotAProfileCase& c = GetParam();
    const std::string path = MakeFile(c.file);
    kroobject object{};
    int32_t result = 0;
    switch (c.call) {
    case Call::LoadColorTag:
        result = kro_->LoadColorTag(kKroLoadIccFile, path.c_str(), &object);
        break;
    case Call::GetCachedLink: {
        const char* sources[2] = {path.c_str(), path.c_str()};
        const int32_t kinds[2] = {kKroKindProfiles, kKroKindProfiles};
        result = kro_->GetCachedLink(2, sources, kinds, &object);
        break;
    }
    case Call::CreatePrinterTag:
        result =
            kro311::CreateColorTag(*kro_, kKroClassColorTag, &object, kKroKeyTagDeviceClass,
                                   kKroDevicePrinter, kKroKeyPrinterMeasurementFile, "chart.ti3");
        break;
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(kro_->GetLastError(), c.expected) << kro311::ErrorName(kro_->GetLastError()) << ": "
                                                << kro311::ErrorText(kro_->GetLastError());
    EXPECT_STREQ(kro_->GetLastFileName(), path.c_str());
    EXPECT_EQ(object.typeId, 0u); // nothing left in the handle
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotAProfile,
    testing::Values(
        NotAProfileCase{"jpeg_loaded", FileKind::Jpeg, Call::LoadColorTag, kKroErrorNotObjectFile},
        NotAProfileCase{"tiff_loaded", FileKind::Tiff, Call::LoadColorTag, kKroErrorNotObjectFile},
        NotAProfileCase{"jpeg_linked", FileKind::Jpeg, Call::GetCachedLink, kKroErrorNotObjectFile},
        NotAProfileCase{"tiff_linked", FileKind::Tiff, Call::GetCachedLink, kKroErrorNotObjectFile},
        // Shorter than a profile header: no magic to find.
        NotAProfileCase{"short_text_loaded", FileKind::ShortText, Call::LoadColorTag,
                        kKroErrorNotObjectFile},
        NotAProfileCase{"short_text_linked", FileKind::ShortText, Call::GetCachedLink,
                        kKroErrorNotObjectFile},
        // A profile, though a damaged one: the reader's own code stays.
        NotAProfileCase{"damaged_profile_loaded", FileKind::DamagedProfile, Call::LoadColorTag,
                        kKroErrorSyntax},
        NotAProfileCase{"damaged_profile_linked", FileKind::DamagedProfile, Call::GetCachedLink,
                        kKroErrorSyntax},
        // The builder reads IT8.7 files only; make_target_layouts turns a .ti3 into one.
        NotAProfileCase{"ti3_to_printer_builder", FileKind::Ti3, Call::CreatePrinterTag,
                        kKroErrorSyntax}),
    [](const testing::TestParamInfo<NotAProfileCase>& info) { return info.param.name; });

// A relative name is looked for in the profile folder, and the error names the joined path.
TEST(NotAProfileName, RelativeProfileNameIsReportedJoinedToTheProfileFolder) {
    TempFolder root;
    OwnedInstance kro(GetKROInstance(root.Path().c_str()));
    ASSERT_NE(kro, nullptr);
    const char* folder = nullptr;
    ASSERT_EQ(kro311::GetAttributes(*kro, nullptr, kKroKeyProfilePath, &folder), 0);
    ASSERT_NE(folder, nullptr);
    const std::string expected = std::string(folder) + "missing-kro311.icc";
    kroobject tag{};
    EXPECT_EQ(kro->LoadColorTag(kKroLoadIccFile, "missing-kro311.icc", &tag), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorFileOpen);
    EXPECT_EQ(kro->GetLastFileName(), expected);
}

} // namespace
