// PSD files against ImageMagick: what it writes (raw and RLE, 8 and 16 bits, RGB, CMYK, Gray,
// layers) reads to its own pixels, what we write it reads back unchanged, and a layered file
// copied PSD to PSD keeps its layers.
#include <random>
#include <sstream>

#include "../imagefile_support.h"
#include "../instance.h"
#include "kro311/core/image/color_space.h"
#include "tests/imagefile/jpeg/jpeg_support.h"

namespace kro::test {
namespace {

// Each test runs the external convert tool and the library on the same PSD and compares samples as
// flat lists, pixel after pixel with the channels of a pixel side by side. MagickSamples gives the
// tool's list through a raw dump on disk; ReadImage or the planes a test filled give the other. A
// SpaceRow ties the tool's names for a colour space to the descriptor values expected from the
// library, so both sides are decoded alike. The copy tests run CopyPsd first, then let the tool
// read source and copy. Cases reuse file names in one temporary folder, so each must finish with
// its files before the next overwrites them.
struct SpaceRow {
    const char* magick; // ImageMagick's colour space
    const char* raw;    // its raw pixel format
    int32_t channels;
    uint32_t colorSpace;
    int32_t subtractive; // how ImageMagick's raw samples read: ink for CMYK
};

// The RGB row has to stay first: the layered copy and ZIP tests take kSpaces[0] as plain RGB.
constexpr SpaceRow kSpaces[] = {
    {"sRGB", "rgb", 3, color_space::kRGB, 0},
    {"CMYK", "cmyk", 4, color_space::kCMYK, 1},
    {"Gray", "gray", 1, color_space::kGray, 0},
};

// ImageMagick's samples of a file as numbers (16-bit ones in host order).
std::vector<uint32_t> MagickSamples(const std::string& file, const SpaceRow& space, int depth,
                                    const std::string& folder) {
    // The name is appended with no separator, so the folder string must end in one for the dump to
    // land inside it.
    std::string raw = folder + "magick.raw";
    // The single quotes keep the shell from taking a frame index such as [0] for a file pattern.
    // The LSB option fixes the low byte first, which the 16-bit assembly below relies on.
    EXPECT_EQ(RunTool("convert '" + file + "' -depth " + std::to_string(depth) + " -endian LSB " +
                      space.raw + ":" + raw),
              0);
    std::vector<uint8_t> bytes = FileBytes(raw);
    std::vector<uint32_t> values;
    // Steps one sample at a time: 1 byte at depth 8, 2 at depth 16, where the bytes 34 12 (hex)
    // become 0x1234.
    for (size_t i = 0; i < bytes.size(); i += size_t(depth / 8))
        values.push_back(depth == 16 ? uint32_t(bytes[i] | bytes[i + 1] << 8) : bytes[i]);
    return values;
}

TEST(PsdImageMagick, FixturesReadToImageMagicksPixels) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    TempFolder folder;
    for (const SpaceRow& space : kSpaces) {
        for (const char* compress : {"RLE", "None"}) {
            for (int depth : {8, 16}) {
                SCOPED_TRACE(std::string(space.magick) + " " + compress + " " +
                             std::to_string(depth));
                std::string psd = folder / "fixture.psd";
                // The gradient alone gives each row a single colour; the noise makes pixels within
                // a row differ, so a sideways shift would show too.
                ASSERT_EQ(RunTool("convert -size 19x7 gradient:orange-navy -colorspace " +
                                  std::string(space.magick) + " +noise Gaussian -depth " +
                                  std::to_string(depth) + " -compress " + compress + " " + psd),
                          0);
                Samples ours;
                ImageBufferDescriptor d{};
                // The subtractive flag asks for CMYK as ink, the sense of the tool's raw samples;
                // otherwise equal pixels would compare as unequal.
                ASSERT_EQ(ReadImage(psd, 1, &ours, &d, space.subtractive), 0);
                EXPECT_EQ(d.channelCount, space.channels);
                EXPECT_EQ(d.colorSpace, space.colorSpace);
                EXPECT_EQ(d.channel[0].bits, depth);
                // Frame [0] of a PSD is the composite. Comparing whole vectors also catches a
                // wrong number of samples.
                EXPECT_EQ(ours.values, MagickSamples(psd + "[0]", space, depth, folder.Path()));
            }
        }
    }
}

// The descriptor only points into planes, which the caller owns: they must outlive it and must not
// be resized while it is in use.
ImageBufferDescriptor PlanarDescriptor(int32_t width, int32_t height, int32_t channels,
                                       int32_t bits, uint32_t colorSpace,
                                       std::vector<std::vector<uint8_t>>& planes) {
    ImageBufferDescriptor d{};
    // The region equals the full image, so a single WriteImageLines call carries all lines.
    d.fullWidth = d.regionWidth = width;
    d.fullHeight = d.regionHeight = height;
    d.planar = 1;
    d.channelCount = channels;
    d.colorSpace = colorSpace;
    d.xResolution = d.yResolution = 150;
    planes.resize(size_t(channels));
    for (int32_t c = 0; c < channels; ++c) {
        // Rows are packed without padding: 13 x 5 at 16 bits gives 130 bytes a plane, with a line
        // stride of 26 and a pixel stride of 2.
        planes[size_t(c)].resize(size_t(width * height * bits / 8));
        d.channel[c].bits = bits;
        d.channel[c].pixelStride = bits / 8;
        d.channel[c].lineStride = width * bits / 8;
        d.channel[c].data = planes[size_t(c)].data();
    }
    return d;
}

TEST(PsdImageMagick, ImageMagickReadsWhatWeWrite) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    TestInstance kro;
    ASSERT_TRUE(kro);
    for (const SpaceRow& space : kSpaces) {
        for (int bits : {8, 16}) {
            SCOPED_TRACE(std::string(space.magick) + " " + std::to_string(bits));
            const int32_t width = 13, height = 5;
            std::vector<std::vector<uint8_t>> planes;
            ImageBufferDescriptor d =
                PlanarDescriptor(width, height, space.channels, bits, space.colorSpace, planes);
            d.subtractive = space.subtractive;
            // A fixed seed, such as 11 for 8-bit RGB, repeats the same samples on every run, so a
            // failure can be reproduced.
            std::mt19937 random(uint32_t(bits + space.channels));
            for (auto& plane : planes)
                for (auto& b : plane)
                    b = uint8_t(random());
            // A deep copy to detect writing in place; the descriptor still points at the originals
            // in planes.
            std::vector<std::vector<uint8_t>> before = planes;
            std::string path = kro.Folder() / "ours.psd";
            ImageFile file{};
            ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, 1, &file), 0);
            ASSERT_EQ(kro->WriteImageLines(&file, &d), 0);
            // The file has to be closed before convert opens it further down.
            ASSERT_EQ(kro->CloseImageWrite(&file, &d), 0);
            EXPECT_EQ(planes, before); // the caller's buffers stay as they were
            EXPECT_EQ(d.subtractive, space.subtractive);
            std::vector<uint32_t> expected;
            // Interleaves the planes into the tool's order. Since rows have no padding, the pixel
            // number alone gives the byte offset: pixel 3 at 16 bits starts at byte 6.
            for (int32_t p = 0; p < width * height; ++p) {
                for (int32_t c = 0; c < space.channels; ++c) {
                    const uint8_t* at = planes[size_t(c)].data() + p * bits / 8;
                    expected.push_back(bits == 16 ? uint32_t(at[0] | at[1] << 8) : at[0]);
                }
            }
            EXPECT_EQ(MagickSamples(path, space, bits, kro.Folder().Path()), expected);
        }
    }
}

TEST(PsdImageMagick, NeutralLabReadsGrey) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    TestInstance kro;
    ASSERT_TRUE(kro);
    std::vector<std::vector<uint8_t>> planes;
    ImageBufferDescriptor d = PlanarDescriptor(4, 3, 3, 8, color_space::kLab, planes);
    std::fill(planes[0].begin(), planes[0].end(), 128); // L about 50
    std::fill(planes[1].begin(), planes[1].end(), 0);   // signed a and b 0
    std::fill(planes[2].begin(), planes[2].end(), 0);
    std::string path = kro.Folder() / "lab.psd";
    ImageFile file{};
    ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, 1, &file), 0);
    ASSERT_EQ(kro->WriteImageLines(&file, &d), 0);
    ASSERT_EQ(kro->CloseImageWrite(&file, &d), 0);
    std::string raw = kro.Folder() / "lab.rgb";
    ASSERT_EQ(RunTool("convert " + path + " -colorspace sRGB -depth 8 rgb:" + raw), 0);
    std::vector<uint8_t> rgb = FileBytes(raw);
    // 4 x 3 pixels of 3 samples make 36 bytes; a fatal check, because the loop below indexes that
    // far.
    ASSERT_EQ(rgb.size(), 36u);
    for (size_t p = 0; p < 12; ++p) {
        // Grey means equal red, green and blue. Both are held against green within 2 levels to
        // allow for rounding in the conversion; the brightness itself is not checked.
        EXPECT_NEAR(rgb[3 * p], rgb[3 * p + 1], 2);
        EXPECT_NEAR(rgb[3 * p + 2], rgb[3 * p + 1], 2);
    }
    // And we read our own file back to the signed form.
    Samples back;
    ImageBufferDescriptor opened{};
    ASSERT_EQ(ReadImage(path, 1, &back, &opened, 0), 0);
    EXPECT_EQ(opened.colorSpace, color_space::kLab);
    // Values 0 and 1 are L and a of the first pixel. An a still carrying an offset of 128 would
    // read 128 here, not 0.
    EXPECT_EQ(back.values[1], 0u);
    EXPECT_EQ(back.values[0], 128u);
}

// Label and page geometry of every frame, as ImageMagick lists them.
std::string Frames(const std::string& path) {
    // Named after the image, so the listings of a source and its copy do not overwrite each other.
    std::string list = path + ".txt";
    // The quotes keep the shell from taking the bars as pipes, and the doubled backslash hands
    // identify a literal \n, which it prints as a line break after each frame.
    RunTool("identify -format '%l|%g|%w x %h\\n' " + path + " > " + list);
    std::vector<uint8_t> bytes = FileBytes(list);
    return {bytes.begin(), bytes.end()};
}

// Copies every sub-image of a PSD file into a new one through the interface.
void CopyPsd(KROInstance* kro, const std::string& from, const std::string& to,
             int32_t outputChannels, int16_t subImages = 3) {
    ImageFile in{}, out{};
    ImageBufferDescriptor d{};
    // A failed ASSERT returns from this function only, which is why it is void; the calling test
    // carries on.
    ASSERT_EQ(kro->OpenImageRead(from.c_str(), &d, 1, &in), 0);
    int16_t count = 0;
    ASSERT_EQ(kro->CountSubImages(&in, &count), 0);
    // The composite counts as a sub-image: a composite with two layers gives 3.
    EXPECT_EQ(count, subImages);
    out.format = 1;
    // Takes both files and comes before OpenImageWrite, which then receives the same out.
    ASSERT_EQ(kro->OpenSubImage(&in, &out, outputChannels), 0);
    // Reading and writing each get their own descriptor, as NextSubImage takes both; d stays as
    // opened for the closing call.
    ImageBufferDescriptor w = d;
    ASSERT_EQ(kro->OpenImageWrite(to.c_str(), &w, 1, &out), 0);
    ImageBufferDescriptor r = d;
    // Starts non-zero so that the first pass copies the composite before any step is made.
    int16_t stepped = 1;
    int32_t images = 0;
    while (stepped != 0) {
        // Allocated anew for each sub-image, because sizes differ: a 12 x 8 layer may be followed
        // by a 5 x 3 one.
        std::vector<std::vector<uint8_t>> planes(size_t(r.channelCount));
        for (int32_t c = 0; c < r.channelCount; ++c) {
            planes[size_t(c)].resize(size_t(r.channel[c].lineStride) * size_t(r.fullHeight));
            // Both descriptors share one buffer, so the lines read are written without a copy
            // between.
            r.channel[c].data = w.channel[c].data = planes[size_t(c)].data();
        }
        // The region is set again on each pass to span the current sub-image, whose height may
        // differ from the last.
        r.regionY = 0;
        r.regionHeight = w.regionHeight = r.fullHeight;
        ASSERT_EQ(kro->ReadImageLines(&in, &r), 0);
        ASSERT_EQ(kro->WriteImageLines(&out, &w), 0);
        ++images;
        // Moves both files on together and sets stepped to 0 after the last sub-image, which ends
        // the loop.
        ASSERT_EQ(kro->NextSubImage(&in, &out, &r, &w, &stepped), 0);
    }
    EXPECT_EQ(images, subImages);
    EXPECT_EQ(kro->CloseImageWrite(&out, &w), 0);
    EXPECT_EQ(kro->CloseImageRead(&in, &d), 0);
}

TEST(PsdImageMagick, LayeredFileCopiedKeepsItsLayers) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    TestInstance kro;
    ASSERT_TRUE(kro);
    for (const char* compress : {"RLE", "None"}) {
        SCOPED_TRACE(compress);
        std::string from = kro.Folder() / "layers.psd";
        std::string to = kro.Folder() / "copy.psd";
        // The first image becomes the composite, the two in parentheses the layers, the second
        // placed at +3+2. The noise need not be repeatable, since the expected samples are read
        // from this same file.
        ASSERT_EQ(RunTool("convert -size 12x8 gradient:red-blue +noise Uniform "
                          "\\( -size 12x8 plasma:fractal -seed 4 -label first \\) "
                          "\\( -size 5x3 gradient:green-yellow -label second -repage +3+2 \\) "
                          "-compress " +
                          std::string(compress) + " " + from),
                  0);
        CopyPsd(kro.operator->(), from, to, 3);
        // Labels and offsets are compared here because the raw samples below do not show them.
        EXPECT_EQ(Frames(to), Frames(from));
        for (int frame = 0; frame < 3; ++frame) {
            std::string index = '[' + std::to_string(frame) + "]";
            // Both calls dump to the same raw file; that works because each returns its samples by
            // value before the other begins.
            EXPECT_EQ(MagickSamples(to + index, kSpaces[0], 8, kro.Folder().Path()),
                      MagickSamples(from + index, kSpaces[0], 8, kro.Folder().Path()))
                << "frame " << frame;
        }
    }
}

struct AlphaRow {
    const char* name;
    std::string shapes; // ImageMagick's options for the document, before its file name
    SpaceRow space;     // the colours and alpha as ImageMagick's raw samples hold them
    // Includes the composite, so the cmyka document made from a single image still has 2.
    int16_t subImages;
};

// A document's alpha channel is one of its channels: read with the colours, and kept when the
// document is copied with its layers.
TEST(PsdImageMagick, AlphaChannelsAreReadAndCopied) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    TestInstance kro;
    ASSERT_TRUE(kro);
    // Alpha 0 or 1: ImageMagick takes the composite's colours matted against white out of
    // those it partly covers, which only 0 and 1 leave as stored.
    const std::string alpha = " -alpha set -channel A -fx \"(i+j)%2\" +channel -depth 8";
    // The alpha expression makes a chequerboard: pixel (0,0) gets 0 and (1,0) gets 1, so
    // neighbours differ along both axes.
    const AlphaRow rows[] = {
        {"rgba with two layers",
         "-size 12x8 gradient:red-blue +noise Uniform" + alpha +
             " \\( -size 12x8 plasma:fractal -seed 4 -label first -alpha set \\)"
             " \\( -size 5x3 gradient:green-yellow -label second -repage +3+2 \\) -depth 8",
         {"sRGB", "rgba", 4, color_space::kRGB, 0},
         3},
        {"cmyka",
         "-size 11x6 gradient:red-blue" + alpha + " -colorspace CMYK",
         {"CMYK", "cmyka", 5, color_space::kCMYK, 1},
         2},
    };
    for (const AlphaRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::string from = kro.Folder() / "alpha.psd";
        std::string to = kro.Folder() / "alpha_copy.psd";
        ASSERT_EQ(RunTool("convert " + row.shapes + " -compress RLE " + from), 0);
        Samples ours;
        ImageBufferDescriptor d{};
        ASSERT_EQ(ReadImage(from, 1, &ours, &d, row.space.subtractive), 0);
        // The count includes alpha: 3 + 1 for rgba, 4 + 1 for cmyka.
        EXPECT_EQ(d.channelCount, row.space.channels);
        EXPECT_EQ(d.colorSpace, row.space.colorSpace);
        // Kept for two comparisons: our reading of the source and the tool's reading of the copy.
        std::vector<uint32_t> magick =
            MagickSamples(from + "[0]", row.space, 8, kro.Folder().Path());
        EXPECT_EQ(ours.values, magick);
        // The output channel count includes alpha too, so the copy is asked for 4 or 5 channels
        // rather than the colours alone.
        CopyPsd(kro.operator->(), from, to, row.space.channels, row.subImages);
        EXPECT_EQ(MagickSamples(to + "[0]", row.space, 8, kro.Folder().Path()), magick);
    }
}

// ImageMagick codes the layers of its PSD files with ZIP (compression 2) when asked: every layer
// reads to its pixels, and the layered copy keeps them, at both depths, with and without alpha.
TEST(PsdImageMagick, ZipLayersReadAndCopied) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    TestInstance kro;
    ASSERT_TRUE(kro);
    const std::string alpha = " -alpha set -channel A -fx \"(i+j)%2\" +channel";
    const SpaceRow rgba = {"sRGB", "rgba", 4, color_space::kRGB, 0};
    // Loops over pointers because the address tells the alpha case apart below; a copied row would
    // never equal &rgba.
    for (const SpaceRow* space : {&kSpaces[0], &rgba}) {
        for (int depth : {8, 16}) {
            SCOPED_TRACE(std::string(space->raw) + " " + std::to_string(depth));
            // Gives the two layers an alpha channel of their own in the rgba run, fully opaque;
            // only the composite gets the chequerboard.
            const std::string opaque = space == &rgba ? " -alpha set" : "";
            std::string from = kro.Folder() / "zip.psd";
            std::string to = kro.Folder() / "zip_copy.psd";
            ASSERT_EQ(RunTool("convert -size 12x8 gradient:red-blue +noise Uniform" +
                              (space == &rgba ? alpha : "") +
                              " \\( -size 12x8 plasma:fractal -seed 4 -label first" + opaque +
                              " \\) \\( -size 5x3 gradient:green-yellow -label second" + opaque +
                              " -repage +3+2 \\) -depth " + std::to_string(depth) +
                              " -compress Zip " + from),
                      0);
            CopyPsd(kro.operator->(), from, to, space->channels);
            for (int frame = 0; frame < 3; ++frame) {
                std::string index = '[' + std::to_string(frame) + "]";
                std::vector<uint32_t> magick =
                    MagickSamples(from + index, *space, depth, kro.Folder().Path());
                // Two empty lists would compare equal, so a dump without samples has to fail here.
                ASSERT_FALSE(magick.empty());
                EXPECT_EQ(MagickSamples(to + index, *space, depth, kro.Folder().Path()), magick)
                    << "frame " << frame;
            }
        }
    }
}

} // namespace
} // namespace kro::test
