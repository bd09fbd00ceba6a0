// Files filtered and resampled into files keep their metadata as exiftool reads it back: the
// embedded profile's bytes, the orientation (Exif, XMP, the TIFF tag), the description; a
// resampled copy restates its pixel counts (Exif PixelXDimension and PixelYDimension, XMP) and
// its resolutions (Exif, XMP, JFIF, Photoshop) for its new size, and that size is the one
// libvips's `vips resize` gives the same file at the same scale.
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/imagefile/oracle/file_inputs.h"
#include "tests/imagefile/oracle/vips_size.h"

namespace kro::test {
namespace {

// What a field of exiftool's report is to a resampled copy.
enum class Rule {
    Kept,       // the input's value
    Width,      // the copy's pixel counts, where the input states them
    Height,     //
    Resolution, // the copy's resolution, where the input states one
    VipsWidth,  // the copy's own size: `vips resize`'s
    VipsHeight, //
};

struct ExiftoolField {
    const char* name;
    const char* expression; // in exiftool's -p language, with -n (numbers) and -b (bytes)
    Rule rule;
};

const ExiftoolField kFields[] = {
    {"ICC profile", "${ICC_Profile;require Digest::MD5;$_=Digest::MD5::md5_hex($_)}", Rule::Kept},
    {"Exif orientation", "$IFD0:Orientation", Rule::Kept},
    {"XMP orientation", "$XMP-tiff:Orientation", Rule::Kept},
    {"Exif description", "$IFD0:ImageDescription", Rule::Kept},
    {"XMP description", "$XMP-dc:Description", Rule::Kept},
    {"Exif PixelXDimension", "$ExifIFD:ExifImageWidth", Rule::Width},
    {"Exif PixelYDimension", "$ExifIFD:ExifImageHeight", Rule::Height},
    {"XMP PixelXDimension", "$XMP-exif:ExifImageWidth", Rule::Width},
    {"XMP PixelYDimension", "$XMP-exif:ExifImageHeight", Rule::Height},
    {"Exif XResolution", "$IFD0:XResolution", Rule::Resolution},
    {"Exif YResolution", "$IFD0:YResolution", Rule::Resolution},
    {"XMP XResolution", "$XMP-tiff:XResolution", Rule::Resolution},
    {"JFIF XResolution", "$JFIF:XResolution", Rule::Resolution},
    {"Photoshop XResolution", "$Photoshop:XResolution", Rule::Resolution},
    {"width", "$ImageWidth", Rule::VipsWidth},
    {"height", "$ImageHeight", Rule::VipsHeight},
};
constexpr size_t kFieldCount = std::size(kFields);

// exiftool's fields of every file, read in one run ("-" for a tag a file lacks).
std::map<std::string, std::vector<std::string>> ExiftoolFacts(const std::vector<std::string>& paths,
                                                              const std::string& scratch) {
    std::string format = "$Directory/$FileName";
    for (const ExiftoolField& field : kFields)
        format += std::string("|") + field.expression;
    std::string command = "exiftool -q -b -n -f -p '" + format + "$/'";
    for (const std::string& path : paths)
        command += " " + path;
    std::map<std::string, std::vector<std::string>> facts;
    std::istringstream lines(ToolOutput(command, scratch));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string part; std::getline(parts, part, '|');)
            fields.push_back(part);
        if (fields.size() != kFieldCount + 1) continue;
        const std::string path = fields.front();
        fields.erase(fields.begin());
        facts[path] = fields;
    }
    return facts;
}

// A number as exiftool prints it with -n: 144, 100, 85.5.
std::string Number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

struct Input {
    std::string name, command, metadata; // ImageMagick's command, exiftool's additions
    bool vips;                           // libvips reads it (not EPS)
    // Its TIFF directory is an EPS preview's, drawn at the preview's own 72 dpi whatever the
    // image's resolution.
    bool previewDirectory = false;
};

TEST(FileFactsExiftool, CopiesKeepAndRestateTheMetadataExiftoolReads) {
    if (!HaveTools({"exiftool", "vips", "vipsheader", "convert"}))
        GTEST_SKIP() << "exiftool, libvips or ImageMagick tools missing";
    if (!std::filesystem::exists(kSrgbProfile)) GTEST_SKIP() << "no sRGB profile";
    OracleFolder at;
    ASSERT_TRUE(at.kro);
    TestInstance& kro = at.kro;
    const std::string &folder = at.path, &scratch = at.scratch;
    const std::string exif = " -IFD0:Orientation#=6 -IFD0:ImageDescription='a description'"
                             " -IFD0:XResolution=72 -IFD0:YResolution=72 -IFD0:ResolutionUnit#=2"
                             " -XMP-tiff:Orientation#=6 -XMP-dc:Description='a description'"
                             " -XMP-tiff:XResolution=72 -XMP-tiff:YResolution=72";
    const auto sizes = [](int32_t w, int32_t h) {
        return " -ExifIFD:ExifImageWidth=" + std::to_string(w) +
               " -ExifIFD:ExifImageHeight=" + std::to_string(h) +
               " -XMP-exif:ExifImageWidth=" + std::to_string(w) +
               " -XMP-exif:ExifImageHeight=" + std::to_string(h);
    };
    const Input inputs[] = {
        {"o.jpg", RgbJpegCommand(), exif + sizes(61, 47), true},
        {"rgba.tif", RgbaTiffCommand(), "", true},
        {"mix.psd", LayeredPsdCommand(), exif + sizes(40, 30), true},
        {"p.eps", "", "", false, true},
    };
    std::vector<std::string> paths;
    for (const Input& input : inputs) {
        const std::string path = folder + input.name;
        ASSERT_NO_FATAL_FAILURE(MakeInput(kro, path, input.command));
        if (!input.metadata.empty()) {
            ASSERT_EQ(RunTool("exiftool -q -overwrite_original" + input.metadata + " " + path), 0)
                << input.name;
        }
        paths.push_back(path);
        // Filtered, and resampled to a whole and to a fractional scale.
        const std::string filtered = folder + "filtered_" + input.name;
        ASSERT_EQ(kro->FilterImageFile(path.c_str(), filtered.c_str(), 5, 40, 60, 120.0f), 0)
            << input.name << " " << kro->GetLastError();
        paths.push_back(filtered);
        for (const int32_t dpi : {144, 100}) {
            const std::string resampled = folder + std::to_string(dpi) + "_" + input.name;
            ASSERT_EQ(kro->ResampleImageFileToFile(path.c_str(), resampled.c_str(), float(dpi)), 0)
                << input.name << " " << kro->GetLastError();
            paths.push_back(resampled);
        }
    }

    const auto facts = ExiftoolFacts(paths, scratch);
    ASSERT_EQ(facts.size(), paths.size());
    for (const Input& input : inputs) {
        const std::vector<std::string>& in = facts.at(folder + input.name);
        // Each input holds the facts it was made with: a profile, and the tags exiftool wrote.
        EXPECT_NE(in[0], "-") << input.name;
        for (size_t f = 1; f <= 10 && !input.metadata.empty(); ++f)
            EXPECT_NE(in[f], "-") << input.name << " " << kFields[f].name;
        {
            SCOPED_TRACE(input.name + std::string(" filtered"));
            const std::vector<std::string>& out = facts.at(folder + "filtered_" + input.name);
            for (size_t f = 0; f < kFieldCount; ++f) {
                // JFIF states only the density it writes.
                if (std::string(kFields[f].name) == "JFIF XResolution") continue;
                EXPECT_EQ(out[f], in[f]) << kFields[f].name;
            }
        }
        for (const int32_t dpi : {144, 100}) {
            SCOPED_TRACE(input.name + std::string(" resampled to ") + std::to_string(dpi));
            const std::vector<std::string>& out =
                facts.at(folder + std::to_string(dpi) + "_" + input.name);
            std::pair<std::string, std::string> vips;
            if (input.vips) {
                vips = VipsResizedSize(folder + input.name, dpi / 72.0, folder);
                ASSERT_FALSE(vips.first.empty());
            }
            const std::string width = out[kFieldCount - 2], height = out[kFieldCount - 1];
            const auto previewField = [&](size_t f) {
                return input.previewDirectory && std::string(kFields[f].name).starts_with("Exif");
            };
            for (size_t f = 0; f < kFieldCount; ++f) {
                const bool stated = in[f] != "-";
                std::string want;
                switch (kFields[f].rule) {
                case Rule::Kept:
                    want = in[f];
                    break;
                case Rule::Width:
                    want = stated ? width : "-";
                    break;
                case Rule::Height:
                    want = stated ? height : "-";
                    break;
                case Rule::Resolution:
                    want = !stated ? "-" : previewField(f) ? in[f] : Number(dpi);
                    break;
                case Rule::VipsWidth:
                    want = input.vips ? vips.first : out[f];
                    break;
                case Rule::VipsHeight:
                    want = input.vips ? vips.second : out[f];
                    break;
                }
                EXPECT_EQ(out[f], want) << kFields[f].name;
            }
        }
    }
}

} // namespace
} // namespace kro::test
