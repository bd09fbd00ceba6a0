// Files the TIFF writer makes, through libtiff's tools and ImageMagick: tiffinfo -D and tiffdump
// read each without a word on stderr, compare finds no pixel differing from libtiff's file of
// the same samples, an ICC profile comes out byte-identical, and neutral Lab reads grey.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/imagefile/tiff/tiff_writer_support.h"

namespace kro::test {
namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the command with stderr caught; answers its exit code and the text on stderr.
int RunCatching(const std::string& command, const std::string& errors) {
    return std::system(("(" + command + ") > /dev/null 2> '" + errors + "'").c_str());
}

TEST(TiffWriterOracle, LibtiffToolsReadEveryFileSilently) {
    if (!HaveTool("tiffinfo") || !HaveTool("tiffdump")) GTEST_SKIP() << "libtiff tools missing";
    TestInstance kro;
    ASSERT_TRUE(kro);
    std::string errors = kro.Folder() / "errors.txt";
    std::string reference = kro.Folder() / "reference.tif";
    for (const WriteCase& c : WriteCases()) {
        // Some libtiff releases count four colour channels in every separated file and warn
        // about the six inks of their own files too: ours may say no more than theirs.
        WriteLibtiffReference(reference, c, KnownRows(c));
        EXPECT_EQ(RunCatching("tiffinfo -D '" + reference + "'", errors), 0);
        std::string allowed = ReadText(errors);
        if (c.colorSpace != color_space::kHexaChrome) {
            EXPECT_EQ(allowed, "");
        }
        for (int32_t compression : kCompressions) {
            SCOPED_TRACE(std::string(c.name) + " compression " + std::to_string(compression));
            std::string path = kro.Folder() / "out.tif";
            ASSERT_EQ(WriteOurs(kro, path, c, KnownRows(c), compression), 0);
            EXPECT_EQ(RunCatching("tiffinfo -D '" + path + "'", errors), 0);
            EXPECT_EQ(ReadText(errors), allowed);
            EXPECT_EQ(RunCatching("tiffdump '" + path + "'", errors), 0);
            EXPECT_EQ(ReadText(errors), "");
        }
    }
}

// A text tag set by its strlen ("abcd", 4, no NUL) is written terminated: tiffinfo names the
// text and says nothing of a value that does not end in a NUL.
TEST(TiffWriterOracle, TextTagWithoutItsNulReadsSilently) {
    if (!HaveTool("tiffinfo")) GTEST_SKIP() << "libtiff tools missing";
    TestInstance kro;
    ASSERT_TRUE(kro);
    const WriteCase& c = WriteCases().front();
    ImageBufferDescriptor d = WriteDescriptor(c);
    std::vector<uint8_t> rows = KnownRows(c);
    const std::string path = kro.Folder() / "software.tif";
    const std::string errors = kro.Folder() / "errors.txt";
    const std::string listing = kro.Folder() / "listing.txt";
    ImageFile file{};
    ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, 0, &file), 0);
    ASSERT_EQ(kro->SetTiffTag(&file, 305, "abcd", 4), 0);
    ImageBufferDescriptor lines = d;
    lines.regionY = 0;
    lines.regionHeight = c.height;
    lines.channel[0].data = rows.data();
    ASSERT_EQ(kro->WriteImageLines(&file, &lines), 0);
    ASSERT_EQ(kro->CloseImageWrite(&file, &d), 0) << kro->GetLastError();
    EXPECT_EQ(
        std::system(("tiffinfo '" + path + "' > '" + listing + "' 2> '" + errors + "'").c_str()),
        0);
    EXPECT_EQ(ReadText(errors), "");
    EXPECT_NE(ReadText(listing).find("Software: abcd"), std::string::npos) << ReadText(listing);
}

TEST(TiffWriterOracle, ImageMagickFindsNoPixelDifferent) {
    if (!HaveTool("compare")) GTEST_SKIP() << "ImageMagick missing";
    TestInstance kro;
    std::string reference = kro.Folder() / "reference.tif";
    std::string metric = kro.Folder() / "metric.txt";
    for (const WriteCase& c : WriteCases()) {
        // ImageMagick has no six-ink model; tiffinfo and our reader cover those files.
        if (c.colorSpace == color_space::kHexaChrome) continue;
        std::vector<uint8_t> rows = KnownRows(c);
        WriteLibtiffReference(reference, c, rows);
        for (int32_t compression : kCompressions) {
            SCOPED_TRACE(std::string(c.name) + " compression " + std::to_string(compression));
            std::string path = kro.Folder() / "out.tif";
            ASSERT_EQ(WriteOurs(kro, path, c, rows, compression), 0);
            // compare prints the metric on stderr and exits 0 when the images are equal.
            EXPECT_EQ(std::system(("compare -metric AE '" + path + "' '" + reference +
                                   "' null: 2> '" + metric + "'")
                                      .c_str()),
                      0);
            EXPECT_EQ(ReadText(metric), "0");
        }
    }
}

TEST(TiffWriterOracle, ProfileSetOrCopiedComesOutByteIdentical) {
    constexpr const char* kProfile = "/usr/share/color/icc/sRGB.icc";
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    if (!std::filesystem::exists(kProfile)) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") ADD_FAILURE() << kProfile << " missing";
        GTEST_SKIP() << "no profile";
    }
    std::vector<uint8_t> profile = ReadBytes(kProfile);
    TestInstance kro;
    const WriteCase c = {"rgb8", color_space::kRGB, 3, 8, 0, 2, 20, 10};
    std::vector<uint8_t> rows = KnownRows(c);
    ImageBufferDescriptor d = WriteDescriptor(c);
    ImageBufferDescriptor lines = d;
    lines.regionHeight = c.height;
    lines.channel[0].data = rows.data();

    std::string set = kro.Folder() / "set.tif";
    ImageFile file{};
    ASSERT_EQ(kro->OpenImageWrite(set.c_str(), &d, 0, &file), 0);
    ASSERT_EQ(kro->SetTiffTag(&file, 34675, profile.data(), int32_t(profile.size())), 0);
    ASSERT_EQ(kro->WriteImageLines(&file, &lines), 0);
    ASSERT_EQ(kro->CloseImageWrite(&file, &d), 0);

    // Carried from ImageMagick's own file of that profile.
    std::string source = kro.Folder() / "source.tif";
    ASSERT_EQ(RunTool("convert -size 8x5 gradient:red-blue -profile " + std::string(kProfile) +
                      " " + source),
              0);
    ImageFile in{};
    ImageBufferDescriptor inDescriptor{};
    ASSERT_EQ(kro->OpenImageRead(source.c_str(), &inDescriptor, 0, &in), 0);
    std::string copied = kro.Folder() / "copied.tif";
    ImageFile out{};
    ASSERT_EQ(kro->OpenImageWrite(copied.c_str(), &d, 0, &out), 0);
    ASSERT_EQ(kro->CopyTiffTag(&in, &out, 34675), 0);
    ASSERT_EQ(kro->WriteImageLines(&out, &lines), 0);
    ASSERT_EQ(kro->CloseImageWrite(&out, &d), 0);
    EXPECT_EQ(kro->CloseImageRead(&in, &inDescriptor), 0);

    for (const std::string& tif : {set, copied}) {
        std::string icc = tif + ".icc";
        ASSERT_EQ(RunTool("convert '" + tif + "' '" + icc + "'"), 0);
        EXPECT_EQ(ReadBytes(icc), profile) << tif;
    }
}

TEST(TiffWriterOracle, NeutralLabReadsGrey) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    TestInstance kro;
    for (uint32_t space : {color_space::kLab, color_space::kLabPercent}) {
        const WriteCase c = {"lab", space, 3, 8, 0, 8, 16, 4};
        std::vector<uint8_t> rows(size_t(RowBytesOf(c) * c.height));
        uint8_t neutral = space == color_space::kLab ? 0 : 128;
        for (size_t p = 0; p < rows.size(); p += 3) {
            rows[p] = uint8_t(p * 5);
            rows[p + 1] = neutral;
            rows[p + 2] = neutral;
        }
        std::string path = kro.Folder() / "lab.tif";
        ASSERT_EQ(WriteOurs(kro, path, c, rows, 1), 0);
        // Grey: the red, green and blue of every pixel agree (within rounding).
        std::string raw = kro.Folder() / "lab.rgb";
        ASSERT_EQ(RunTool("convert '" + path + "' -colorspace sRGB -depth 8 rgb:" + raw), 0);
        std::vector<uint8_t> rgb = ReadBytes(raw);
        ASSERT_EQ(rgb.size(), size_t(c.width * c.height * 3));
        for (size_t p = 0; p < rgb.size(); p += 3) {
            EXPECT_LE(std::abs(rgb[p] - rgb[p + 1]), 1) << space << " pixel " << p / 3;
            EXPECT_LE(std::abs(rgb[p] - rgb[p + 2]), 1) << space << " pixel " << p / 3;
        }
        // Lightness climbs with L.
        EXPECT_LT(rgb[3 * 1], rgb[3 * 40]);
    }
}

} // namespace
} // namespace kro::test
