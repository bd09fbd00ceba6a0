// Ghostscript draws the EPS and DCS files we write: the pixels of Gray, RGB and CMYK images in
// both encodings and layouts, 16-bit samples as their 8-bit image, neutral Lab, the grey band on
// a grey device, and every DCS plate as its channel. The preview TIFF passes `tiffinfo -D`.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "../imagefile_support.h"
#include "../pnm_file.h"
#include "kro311/imagefile/eps/eps_data.h"
#include "tests/imagefile/eps/eps_support.h"

namespace kro::test {
namespace {

namespace cs = color_space;

// A PGM or PPM file as Ghostscript writes it (a comment line after the magic).
Pnm ReadGsPnm(const std::string& path) {
    // Four header fields are gathered first (magic, width, height, greatest value), then the rest
    // is taken as pixels. A header that ends early gives an empty Pnm, which the callers' size or
    // sample checks then reject.
    std::string bytes = ReadWholeFile(path);
    Pnm pnm;
    size_t at = 0;
    std::vector<std::string> fields;
    while (fields.size() < 4 && at < bytes.size()) {
        // A comment is recognised only where a field could start, and it is skipped through its
        // line feed. The fields are then read as if it were not there.
        if (bytes[at] == '#') {
            at = bytes.find('\n', at);
            if (at == std::string::npos) return {};
            ++at;
        } else if (std::isspace(static_cast<unsigned char>(bytes[at]))) {
            ++at;
        } else {
            size_t end = at;
            while (end < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[end])))
                ++end;
            fields.push_back(bytes.substr(at, end - at));
            at = end;
        }
    }
    // The kind is taken from the second character of the magic, '5' for P5 or '6' for P6, so a
    // magic of another length is refused before it is indexed.
    if (fields.size() < 4 || fields[0].size() != 2) return {};
    pnm.kind = fields[0][1];
    pnm.width = std::stoi(fields[1]);
    pnm.height = std::stoi(fields[2]);
    // Exactly one whitespace byte separates the greatest value from the pixels. Skipping more
    // would eat samples that happen to be 10 or 32, and the first sample in SourcePixels is 10.
    pnm.data.assign(bytes.begin() + int64_t(at) + 1, bytes.end());
    return pnm;
}

// Fixture for the tests below: a test writes a file with kro_ into the instance's folder, lets
// Ghostscript draw it there and compares the samples. Names are reused within a test, so a result
// has to be read before the next file is drawn.
class EpsGhostscript : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HaveTool("gs")) GTEST_SKIP() << "Ghostscript not installed";
    }
    std::string Path(const std::string& name) const { return kro_.Folder() / name; }
    // Renders the file at 72 dpi on the device; false when gs fails.
    bool Render(const std::string& eps, const char* device, const std::string& out) {
        // One point is one pixel at 72 dpi, and -dEPSCrop makes the page the bounding box, so an
        // image written at 72 dpi comes out at its own pixel size. Success needs both a zero exit
        // status and an output file.
        return RunTool(std::string("gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r72 -sDEVICE=") +
                       device + " -sOutputFile=" + out + " " + eps) == 0 &&
               std::filesystem::exists(out);
    }
    // Ghostscript's grey devices draw some 8-bit grey samples one level off (its own plain
    // image operator does too): grey renderings are compared with its drawing of the expected
    // samples through a minimal PostScript image on the same device.
    std::vector<uint32_t> ReferenceGrey(const std::vector<uint32_t>& values, int32_t w, int32_t h) {
        // The scale makes the unit square fill the page. The image matrix [w 0 0 -h 0 h] flips the
        // rows, because samples come top row first while PostScript counts upwards: a 23 x 11
        // image gets [23 0 0 -11 0 11].
        std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 " + std::to_string(w) + " " +
                         std::to_string(h) + "\n" + std::to_string(w) + " " + std::to_string(h) +
                         " scale\n" + std::to_string(w) + " " + std::to_string(h) + " 8 [" +
                         std::to_string(w) + " 0 0 -" + std::to_string(h) + " 0 " +
                         std::to_string(h) + "] <";
        // Two hex digits per sample, with no separators. The leading zero matters: 10 must become
        // 0A, or all later digits would pair up wrongly.
        for (uint32_t v : values) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", v & 0xff);
            ps += two;
        }
        ps += "> image\nshowpage\n";
        std::string in = Path("reference.eps");
        std::ofstream(in, std::ios::binary) << ps;
        std::string out = Path("reference.pgm");
        // An empty result makes the caller's comparison with its drawn samples fail, so a failed
        // reference does not pass unnoticed.
        if (!Render(in, "pgmraw", out)) return {};
        std::vector<uint32_t> drawn = SamplesOf(ReadGsPnm(out)).values;
        // The reference itself may be at most one level off the wanted values. Without this check
        // a wrong reference could agree with an equally wrong drawing.
        for (size_t i = 0; i < drawn.size() && i < values.size(); ++i)
            EXPECT_LE(std::abs(int(drawn[i]) - int(values[i])), 1) << i;
        return drawn;
    }
    TestInstance kro_;
};

// Samples of the image as 8-bit values (16-bit ones by their high byte).
std::vector<uint32_t> EightBit(const EpsImage& image) {
    std::vector<uint32_t> v;
    for (int32_t y = 0; y < image.height; ++y) {
        // Rows are found by the line stride and not by width times channels, so bytes between the
        // end of one row and the start of the next are not taken as samples.
        const uint8_t* row = image.bytes.data() + size_t(y) * size_t(image.LineStride());
        for (int32_t x = 0; x < image.width * image.channels; ++x) {
            if (image.bits == 16) {
                // Copied in the machine's own byte order, and by memcpy so that the row needs no
                // alignment. The value 0x12FF gives 0x12. Depths other than 16 are read as one
                // byte per sample, so a 1-bit image must not be passed in.
                uint16_t s;
                std::memcpy(&s, row + 2 * x, 2);
                v.push_back(s >> 8);
            } else {
                v.push_back(row[x]);
            }
        }
    }
    return v;
}

// One written variant of the same picture. The encoding, layout and preview are passed on as the
// values of write options 1, 7 and 3.
struct DrawCase {
    const char* name;
    uint32_t colorSpace;
    int32_t channels;
    intptr_t encoding;
    intptr_t layout;
    intptr_t preview;
    uint32_t first = 10;
};

class EpsGhostscriptDraws : public EpsGhostscript,
                            public ::testing::WithParamInterface<DrawCase> {};

TEST_P(EpsGhostscriptDraws, SourcePixels) {
    const DrawCase& c = GetParam();
    // The first sample is a line feed: binary data right after the start word's CR keep it.
    EpsImage image =
        EpsImage::Make(23, 11, c.channels, 8, c.colorSpace, [](int32_t x, int32_t y, int32_t k) {
            // Factors that differ for x, y and channel make swapped rows, columns or channels show
            // up. At x = 22, y = 10, k = 2 the sum is 242 + 230 + 142 = 614, which wraps to 102.
            return x == 0 && y == 0 ? 10u : uint32_t((x * 11 + y * 23 + k * 71) % 256);
        });
    EpsWrite how;
    how.options = {{1, c.encoding}, {7, c.layout}, {3, c.preview}};
    // Eleven rows are no multiple of 4, so blocks of this height leave a short last one of 3 rows.
    how.blockRows = 4;
    std::string eps = Path("draw.eps");
    WriteEpsFile(kro_, eps, image, how);
    ASSERT_EQ(how.close, 0) << how.error;
    std::string out = Path("draw.pnm");
    // The device has as many channels as the image, one or three, so the drawn samples line up one
    // to one with the source samples.
    ASSERT_TRUE(Render(eps, c.channels == 1 ? "pgmraw" : "ppmraw", out));
    Pnm pnm = ReadGsPnm(out);
    // The size is settled first: with another width, each sample after the first row would be
    // compared with the wrong one.
    ASSERT_EQ(pnm.width, image.width);
    ASSERT_EQ(pnm.height, image.height);
    std::vector<uint32_t> expect = EightBit(image);
    // RGB must match the source exactly. Only grey goes through the reference drawing, which
    // carries the device's own rounding.
    if (c.channels == 1) expect = ReferenceGrey(expect, image.width, image.height);
    EXPECT_EQ(SamplesOf(pnm).values, expect);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EpsGhostscriptDraws,
                         ::testing::Values(DrawCase{"GrayBinary", cs::kGray, 1, 2, 1, 1},
                                           DrawCase{"GrayHex", cs::kGray, 1, 1, 1, 1},
                                           DrawCase{"GrayPixelLayout", cs::kGray, 1, 2, 0, 2},
                                           DrawCase{"RgbBinary", cs::kRGB, 3, 2, 1, 1},
                                           DrawCase{"RgbHex", cs::kRGB, 3, 1, 1, 1},
                                           DrawCase{"RgbBinaryPixelLayout", cs::kRGB, 3, 2, 0, 1},
                                           DrawCase{"RgbHexPixelLayout", cs::kRGB, 3, 1, 0, 1},
                                           DrawCase{"RgbWithPreview", cs::kRGB, 3, 2, 1, 2},
                                           DrawCase{"GrayFirstByteCr", cs::kGray, 1, 2, 1, 1, 13},
                                           DrawCase{"RgbFirstByteCr", cs::kRGB, 3, 2, 1, 1, 13}),
                         [](const auto& info) { return std::string(info.param.name); });

// The size in points is pixels * 72 / resolution: 61 x 47 at 300 dpi is 14.64 x 11.28 points.
// Rounded to the nearest point, the height would be 11, room for only 45.8 of the 47 rows.
struct ScaleRow {
    const char* name;
    int32_t width, height;
    float resolution;
};

// At the file's own resolution Ghostscript draws every pixel of the image once, also when it
// has only the integer bounding box to crop to (the box with fractions renamed away): that box
// holds the whole image however its size rounds (rounded to the nearest point it cut the top
// row of the first), and our reader gives the written resolution back.
TEST_F(EpsGhostscript, ImagesDrawWholeAtTheirResolutionAndReadItBack) {
    const ScaleRow rows[] = {
        {"300 dpi, box 14.64 x 11.28", 61, 47, 300.0f},
        {"150 dpi, box 11.04 x 5.28", 23, 11, 150.0f},
        {"72 dpi, whole points", 13, 7, 72.0f},
    };
    for (const ScaleRow& row : rows) {
        SCOPED_TRACE(row.name);
        EpsImage image = EpsImage::Make(row.width, row.height, 3, 8, cs::kRGB,
                                        [](int32_t x, int32_t y, int32_t k) {
                                            return uint32_t((x * 37 + y * 91 + k * 85) % 256);
                                        });
        image.resolution = row.resolution;
        EpsWrite how;
        how.options = {{3, 1}};
        std::string eps = Path("scale.eps");
        WriteEpsFile(kro_, eps, image, how);
        ASSERT_EQ(how.close, 0) << how.error;
        std::string text = ReadWholeFile(eps);
        size_t hiRes = text.find("%%HiResBoundingBox:");
        ASSERT_NE(hiRes, std::string::npos);
        // Four characters replace four, so everything behind the comment keeps its place in the
        // file. Ghostscript does not know the new name and falls back to the integer box.
        text.replace(hiRes, 4, "%%Lo");
        std::string integerBox = Path("integer_box.eps");
        std::ofstream(integerBox, std::ios::binary) << text;
        std::string out = Path("scale.ppm");
        std::string resolution = std::to_string(int(row.resolution));
        // Render is not used here because it draws at a fixed 72 dpi, where an image of higher
        // resolution would lose pixels.
        ASSERT_EQ(RunTool("gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r" + resolution +
                          " -sDEVICE=ppmraw -sOutputFile=" + out + " " + integerBox),
                  0);
        Pnm page = ReadGsPnm(out);
        // The page may be larger than the image, since the integer box reaches beyond a fractional
        // size. It must not be smaller, or the corner loop below would start at a negative row.
        ASSERT_GE(page.width, row.width);
        ASSERT_GE(page.height, row.height);
        // The image stands at the box's lower left corner.
        Samples drawn = SamplesOf(page);
        std::vector<uint32_t> corner;
        // The lower left corner is the page's last rows, as a PNM runs from top to bottom. A page
        // of 50 rows with a 47-row image starts at row 3, and extra columns on the right are left
        // out.
        for (int32_t y = page.height - row.height; y < page.height; ++y) {
            for (int32_t x = 0; x < row.width * 3; ++x)
                corner.push_back(drawn.values[size_t(y) * size_t(page.width) * 3 + size_t(x)]);
        }
        EXPECT_EQ(corner, EightBit(image));
        Samples back;
        ImageBufferDescriptor d{};
        // The file as written is read here, with its fractional box still in place, not the
        // changed copy.
        ASSERT_EQ(ReadImage(eps, 3, &back, &d, 0), 0);
        EXPECT_FLOAT_EQ(d.xResolution, row.resolution);
        EXPECT_FLOAT_EQ(d.yResolution, row.resolution);
    }
}

// EPS files the peers write hold vector or filtered PostScript, no raster comment this reader
// takes: refused as not supported, not as damaged.
TEST_F(EpsGhostscript, PeerFilesWithoutARasterCommentAreNotSupported) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    std::string pnm = Path("base.ppm");
    ASSERT_EQ(RunTool("convert -size 9x5 gradient:red-blue " + pnm), 0);
    const std::pair<const char*, std::string> rows[] = {
        {"ImageMagick, filtered image data", "convert " + pnm + " eps2:" + Path("peer.eps")},
        {"Ghostscript, drawn anew", "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=eps2write "
                                    "-sOutputFile=" +
                                        Path("peer.eps") + " " + Path("scale.ps")},
    };
    // The second command reads this file, so it has to be written before the loop runs the
    // commands; the table above only builds their text.
    std::ofstream(Path("scale.ps")) << "%!PS\n0 0 moveto 20 20 lineto stroke showpage\n";
    for (const auto& [name, command] : rows) {
        SCOPED_TRACE(name);
        // Both commands write to the same name. Removing the file first keeps the second row from
        // being judged by the first row's output.
        std::filesystem::remove(Path("peer.eps"));
        ASSERT_EQ(RunTool(command), 0);
        Samples read;
        ImageBufferDescriptor d{};
        EXPECT_EQ(ReadImage(Path("peer.eps"), 3, &read, &d, 0), kKroErrorLayoutUnsupported);
    }
}

// CMYK through a CMYK device, read back with our TIFF reader.
TEST_F(EpsGhostscript, CmykInksComeBack) {
    for (intptr_t encoding : {1, 2}) {
        EpsImage image =
            EpsImage::Make(13, 7, 4, 8, cs::kCMYK, [](int32_t x, int32_t y, int32_t k) {
                return uint32_t((x * 19 + y * 5 + k * 60) % 256);
            });
        EpsWrite how;
        how.options = {{1, encoding}, {3, 1}};
        std::string eps = Path("cmyk.eps");
        WriteEpsFile(kro_, eps, image, how);
        ASSERT_EQ(how.close, 0) << how.error;
        std::string out = Path("cmyk.tif");
        // The tiff32nc device stores four 8-bit inks per pixel, so no conversion to RGB comes
        // between and the inks can be compared exactly.
        ASSERT_TRUE(Render(eps, "tiff32nc", out));
        Samples samples;
        ImageBufferDescriptor d{};
        ASSERT_EQ(ReadImage(out, 0, &samples, &d, 1), 0);
        ASSERT_EQ(samples.width, 13);
        ASSERT_EQ(samples.channels, 4);
        EXPECT_EQ(samples.values, EightBit(image)) << encoding;
    }
}

// PostScript reads 16-bit samples high byte first: the 16-bit file draws as the 8-bit one.
TEST_F(EpsGhostscript, SixteenBitSamplesDrawAsTheirEightBitImage) {
    for (int32_t n : {1, 3}) {
        EpsImage wide = EpsImage::Make(
            17, 9, n, 16, n == 1 ? cs::kGray : cs::kRGB, [](int32_t x, int32_t y, int32_t k) {
                // The values use both bytes, so a swapped order shows: x = 1, y = 1, k = 0 gives
                // 10012, which is 0x271C. Its high byte is 39, while the low one read in its place
                // would be 28.
                return uint32_t((x * 3011 + y * 7001 + k * 13007) % 65536);
            });
        EpsImage narrow =
            EpsImage::Make(17, 9, n, 8, wide.colorSpace, [&](int32_t x, int32_t y, int32_t k) {
                // The same formula shifted down, so each narrow sample is the high byte of the
                // wide one.
                return uint32_t((x * 3011 + y * 7001 + k * 13007) % 65536) >> 8;
            });
        std::vector<Samples> drawn;
        for (const EpsImage* image : {&wide, &narrow}) {
            EpsWrite how;
            how.options = {{3, 1}};
            std::string eps = Path("depth.eps");
            WriteEpsFile(kro_, eps, *image, how);
            ASSERT_EQ(how.close, 0) << how.error;
            std::string out = Path("depth.pnm");
            ASSERT_TRUE(Render(eps, n == 1 ? "pgmraw" : "ppmraw", out));
            drawn.push_back(SamplesOf(ReadGsPnm(out)));
        }
        ASSERT_EQ(drawn[0].values.size(), drawn[1].values.size());
        // One level of difference is allowed, because scaling 16 bits to 8 may round up where the
        // high byte cuts off: 0x27FF scales to 39.84, while its high byte is 39.
        for (size_t i = 0; i < drawn[0].values.size(); ++i)
            ASSERT_LE(std::abs(int(drawn[0].values[i]) - int(drawn[1].values[i])), 1) << i;
    }
}

TEST_F(EpsGhostscript, NeutralLabDrawsNeutral) {
    for (uint32_t space : {cs::kLab, cs::kLabPercent}) {
        // The value of a colourless a or b sample depends on the space: 0 in kLab, 128 in
        // kLabPercent.
        const uint32_t neutral = space == cs::kLab ? 0u : 128u;
        EpsImage image = EpsImage::Make(16, 4, 3, 8, space, [&](int32_t x, int32_t, int32_t k) {
            // Lightness runs from 0 to 15 * 17 = 255 along the row and does not depend on y, which
            // is why checking the first row of the drawing is enough.
            return k == 0 ? uint32_t(x * 17) : neutral;
        });
        EpsWrite how;
        std::string eps = Path("lab.eps");
        WriteEpsFile(kro_, eps, image, how);
        ASSERT_EQ(how.close, 0) << how.error;
        std::string out = Path("lab.ppm");
        ASSERT_TRUE(Render(eps, "ppmraw", out));
        Samples s = SamplesOf(ReadGsPnm(out));
        ASSERT_EQ(s.width, 16);
        // Below any sample, so the first pixel passes the rising check even when it is 0.
        int last = -1;
        for (int32_t x = 0; x < 16; ++x) {
            const uint32_t* p = &s.values[size_t(x) * 3];
            // The three channels may differ by two levels, which leaves room for rounding in the
            // conversion from Lab to RGB.
            EXPECT_LE(std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}), 2u) << x;
            EXPECT_GE(int(p[1]), last) << x; // lightness rises along the row
            last = int(p[1]);
        }
        // The ends are checked too, since a flat grey row would pass both checks in the loop: the
        // first pixel must be nearly black, the last one nearly white.
        EXPECT_LE(s.values[0], 2u);
        EXPECT_GE(s.values[15 * 3 + 1], 250u);
    }
}

// A grey device draws the grey band, which is ComputeGreyBand of each pixel.
TEST_F(EpsGhostscript, GreyDeviceDrawsTheGreyBand) {
    for (int32_t n : {3, 4}) {
        const uint32_t space = n == 3 ? cs::kRGB : cs::kCMYK;
        EpsImage image = EpsImage::Make(12, 5, n, 8, space, [](int32_t x, int32_t y, int32_t k) {
            return uint32_t((x * 29 + y * 41 + k * 50) % 200);
        });
        EpsWrite how;
        how.options = {{3, 1}};
        std::string eps = Path("band.eps");
        WriteEpsFile(kro_, eps, image, how);
        ASSERT_EQ(how.close, 0) << how.error;
        std::string out = Path("band.pgm");
        ASSERT_TRUE(Render(eps, "pgmraw", out));
        Samples s = SamplesOf(ReadGsPnm(out));
        ASSERT_EQ(s.values.size(), size_t(12 * 5));
        std::vector<uint32_t> pixels = EightBit(image);
        std::vector<uint32_t> grey;
        // Pixels are interleaved, so the channels of pixel i start at i * n. The size check above
        // keeps this within the 60 pixels of the image.
        for (size_t i = 0; i < s.values.size(); ++i)
            grey.push_back(ComputeGreyBand(space, &pixels[i * size_t(n)], 8));
        EXPECT_EQ(s.values, ReferenceGrey(grey, 12, 5)) << n;
    }
}

// Every plate, in a file of its own or cut out of the main file, draws as its channel.
TEST_F(EpsGhostscript, DcsPlatesDrawAsTheirChannels) {
    EpsImage image = EpsImage::Make(10, 6, 4, 8, cs::kCMYK, [](int32_t x, int32_t y, int32_t k) {
        return uint32_t((x * 13 + y * 31 + k * 57) % 256);
    });
    image.subtractive = 1;
    std::vector<uint32_t> inks = EightBit(image);
    // A failed ASSERT in here leaves only the lambda, so the remaining plates are still drawn and
    // reported.
    auto expectPlate = [&](const std::string& plate, int32_t p) {
        std::string out = Path("plate.pgm");
        ASSERT_TRUE(Render(plate, "pgmraw", out));
        Samples s = SamplesOf(ReadGsPnm(out));
        ASSERT_EQ(s.values.size(), size_t(60));
        std::vector<uint32_t> grey;
        // A plate is a grey image in which full ink is black, so the wanted sample is the
        // complement: at x = 1, y = 0 the second ink is 13 + 57 = 70 and its plate shows 185.
        for (size_t i = 0; i < 60; ++i)
            grey.push_back(255 - inks[i * 4 + size_t(p)]);
        EXPECT_EQ(s.values, ReferenceGrey(grey, 10, 6)) << p;
    };
    for (intptr_t encoding : {1, 2}) {
        EpsWrite separate;
        separate.format = 4;
        // With option 5 set to 2 each plate goes to its own file, named after the main file with
        // the extension replaced: sep.eps gives sep.C, sep.M, sep.Y and sep.K.
        separate.options = {{5, 2}, {1, encoding}};
        WriteEpsFile(kro_, Path("sep.eps"), image, separate);
        ASSERT_EQ(separate.close, 0) << separate.error;
        const char* suffix[] = {".C", ".M", ".Y", ".K"};
        for (int32_t p = 0; p < 4; ++p)
            expectPlate(Path(std::string("sep") + suffix[p]), p);

        EpsWrite inside;
        inside.format = 4;
        // Option 5 is left unset here, and the plates are then found within the main file.
        inside.options = {{1, encoding}};
        std::string main = Path("inside.eps");
        WriteEpsFile(kro_, main, image, inside);
        ASSERT_EQ(inside.close, 0) << inside.error;
        std::string text = ReadWholeFile(main);
        size_t at = text.find("%%PlateFile: (Cyan)");
        ASSERT_NE(at, std::string::npos);
        for (int32_t p = 0; p < 4; ++p) {
            // The four plate comments follow each other in lines of exactly 80 bytes, counted with
            // their line ending. The third plate's line thus starts 160 bytes after the first.
            std::string line = text.substr(at + size_t(p) * 80, 80);
            long long offset = 0, size = 0;
            // The two numbers after the '#' are the plate's offset from the start of the file and
            // its length in bytes. Both must be read before the plate can be cut out.
            ASSERT_EQ(std::sscanf(line.c_str() + line.find('#'), "#%lld %lld", &offset, &size), 2);
            std::string cut = Path("cut.eps");
            std::ofstream(cut, std::ios::binary).write(text.data() + offset, std::streamsize(size));
            expectPlate(cut, p);
        }
        // The main file with its preview and plates is still an EPS gs can draw.
        std::string out = Path("main.pgm");
        // Only a successful drawing is asked for here; its pixels are not compared.
        EXPECT_TRUE(Render(main, "pgmraw", out));
    }
}

// The preview's bytes are a TIFF that tiffinfo reads without a warning.
TEST_F(EpsGhostscript, PreviewPassesTiffinfo) {
    if (!HaveTool("tiffinfo")) GTEST_SKIP() << "libtiff tools not installed";
    struct Case {
        uint32_t space;
        int32_t channels;
        int32_t bits;
        float resolution;
    };
    // The cases cover one, three and four channels, depths of 1, 8 and 16 bits, and several
    // resolutions.
    const Case cases[] = {{cs::kGray, 1, 8, 72},
                          {cs::kRGB, 3, 8, 150},
                          {cs::kCMYK, 4, 8, 300},
                          {cs::kBW, 1, 1, 72},
                          {cs::kGray, 1, 16, 96}};
    for (const Case& c : cases) {
        EpsImage image =
            EpsImage::Make(40, 30, c.channels, c.bits, c.space,
                           [](int32_t x, int32_t y, int32_t k) { return uint32_t(x * y + k); });
        image.resolution = c.resolution;
        EpsWrite how;
        how.blockRows = 9;
        std::string eps = Path("preview.eps");
        WriteEpsFile(kro_, eps, image, how);
        ASSERT_EQ(how.close, 0) << how.error;
        std::string text = ReadWholeFile(eps);
        // The first four bytes are C5 D0 D3 C6, which mark an EPS file with a binary header in
        // front of its PostScript. No write option is set, so the preview comes from the defaults.
        ASSERT_EQ(Little32(text, 0), 0xc6d3d0c5u);
        // The header's little-endian field at byte 24 holds the length of the TIFF preview. Zero
        // would mean that there is none.
        const uint32_t length = Little32(text, 24);
        ASSERT_GT(length, 0u);
        std::string tiff = Path("preview.tif");
        // The preview is taken from byte 32, directly behind the padded 30-byte header, so this
        // test also depends on the writer placing it ahead of the PostScript.
        std::ofstream(tiff, std::ios::binary).write(text.data() + 32, length);
        std::string log = Path("tiffinfo.txt");
        // Standard error goes into the log as well, because libtiff reports its warnings there and
        // they need not change the exit status.
        EXPECT_EQ(std::system(("tiffinfo -D " + tiff + " > " + log + " 2>&1").c_str()), 0);
        std::string report = ReadWholeFile(log);
        EXPECT_EQ(report.find("Warning"), std::string::npos) << report;
        // Without its first letter the word matches both "Error" and "error".
        EXPECT_EQ(report.find("rror"), std::string::npos) << report;
        std::string out = Path("preview.pgm");
        // Ghostscript must also find its way past the binary header and the preview to the
        // PostScript.
        EXPECT_TRUE(Render(eps, "pgmraw", out));
    }
}

} // namespace
} // namespace kro::test
