// PSD layers with transparency against ImageMagick: every sample of every layer, alpha
// included, reads as ImageMagick reads it, for raw, RLE, ZIP and ZIP with prediction, 8 and 16
// bits, RGB, CMYK and Gray; an opaque layer between two with alpha leaves the next its alpha.
#include <algorithm>
#include <string>

#include "../imagefile_support.h"
#include "../instance.h"
#include "kro311/core/image/color_space.h"
#include "tests/imagefile/byte_file.h"
#include "tests/imagefile/jpeg/jpeg_support.h"
#include "tests/imagefile/psd/psd_zip_support.h"

namespace kro::test {
namespace {

struct LayerSpace {
    const char* magick;   // ImageMagick's colour space
    const char* rawAlpha; // its raw pixel format with alpha
    int32_t colours;      // channels before the alpha
    int32_t subtractive;  // how ImageMagick's raw samples read: ink for CMYK
};

constexpr LayerSpace kLayerSpaces[] = {
    {"sRGB", "rgba", 3, 0},
    {"CMYK", "cmyka", 4, 1},
    {"Gray", "graya", 1, 0},
};

constexpr int32_t kLayerWidth = 61, kLayerHeight = 47;

// Reads a big-endian number of `bytes` bytes at `at`.
uint32_t Big(const std::vector<uint8_t>& file, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | file.at(at + size_t(i));
    return v;
}

// ImageMagick's layered file with raw layer channels, its layers stored with compression 3
// instead (ImageMagick writes ZIP without prediction only).
ByteFile WithPredictedLayers(const std::vector<uint8_t>& file, int depth) {
    size_t at = 26;
    at += 4 + Big(file, at, 4); // colour mode data
    at += 4 + Big(file, at, 4); // image resources
    const size_t sectionAt = at;
    const size_t sectionEnd = sectionAt + 4 + Big(file, sectionAt, 4);
    const size_t infoEnd = sectionAt + 8 + Big(file, sectionAt + 4, 4);
    at = sectionAt + 8;
    const auto layers = int32_t(std::abs(int16_t(Big(file, at, 2))));
    ByteFile info(true);
    info.Bytes({file.begin() + long(at), file.begin() + long(at + 2)});
    at += 2;
    struct Channel {
        size_t lengthAt; // in `info`
        size_t rowBytes, rows;
    };
    std::vector<Channel> channels;
    for (int32_t l = 0; l < layers; ++l) {
        const uint32_t top = Big(file, at, 4), left = Big(file, at + 4, 4);
        const uint32_t bottom = Big(file, at + 8, 4), right = Big(file, at + 12, 4);
        const uint32_t count = Big(file, at + 16, 2);
        info.Bytes({file.begin() + long(at), file.begin() + long(at + 18)});
        at += 18;
        for (uint32_t c = 0; c < count; ++c, at += 6) {
            info.U16(Big(file, at, 2));
            channels.push_back({info.Size(), (right - left) * size_t(depth / 8), bottom - top});
            info.U32(0);
        }
        const size_t extra = 16 + Big(file, at + 12, 4);
        info.Bytes({file.begin() + long(at), file.begin() + long(at + extra)});
        at += extra;
    }
    std::vector<uint8_t> bytes = info.Data();
    for (const Channel& channel : channels) {
        EXPECT_EQ(Big(file, at, 2), 0u) << "raw layer channels";
        const size_t length = channel.rowBytes * channel.rows;
        std::vector<uint8_t> packed =
            PsdZipRows({file.begin() + long(at + 2), file.begin() + long(at + 2 + length)},
                       channel.rowBytes, depth, true);
        at += 2 + length;
        const uint32_t stored = uint32_t(2 + packed.size());
        for (int i = 0; i < 4; ++i)
            bytes[channel.lengthAt + size_t(i)] = uint8_t(stored >> (24 - 8 * i));
        bytes.push_back(0);
        bytes.push_back(3);
        bytes.insert(bytes.end(), packed.begin(), packed.end());
    }
    if (bytes.size() % 2 != 0) bytes.push_back(0);
    ByteFile out(true);
    out.Bytes({file.begin(), file.begin() + long(sectionAt)});
    const std::vector<uint8_t> rest(file.begin() + long(infoEnd), file.begin() + long(sectionEnd));
    out.U32(uint32_t(4 + bytes.size() + rest.size())).U32(uint32_t(bytes.size()));
    out.Bytes(bytes).Bytes(rest);
    out.Bytes({file.begin() + long(sectionEnd), file.end()});
    return out;
}

// ImageMagick's samples of frames `first`..`last` with alpha, one vector a frame.
std::vector<std::vector<uint32_t>> MagickFrames(const std::string& file, const LayerSpace& space,
                                                int depth, int first, int last,
                                                const std::string& folder) {
    const std::string raw = folder + "frames.raw";
    EXPECT_EQ(RunTool("convert '" + file + "[" + std::to_string(first) + "-" +
                      std::to_string(last) + "]' -depth " + std::to_string(depth) +
                      " -endian LSB " + space.rawAlpha + ":" + raw),
              0);
    std::vector<uint8_t> bytes = FileBytes(raw);
    const size_t frameSamples = size_t(kLayerWidth * kLayerHeight * (space.colours + 1));
    std::vector<std::vector<uint32_t>> frames;
    for (size_t i = 0; i + 1 < bytes.size() || (depth == 8 && i < bytes.size());
         i += size_t(depth / 8)) {
        if (frames.empty() || frames.back().size() == frameSamples) frames.emplace_back();
        frames.back().push_back(depth == 16 ? uint32_t(bytes[i] | bytes[i + 1] << 8) : bytes[i]);
    }
    return frames;
}

// Our samples of every sub-image (pixel after pixel, each pixel's channels in order, 16-bit
// ones in host order) and the channels each was described with; the file is copied with its
// layers into `copy` on the way.
struct SubImages {
    std::vector<std::vector<uint32_t>> samples;
    std::vector<int32_t> channels;
};

SubImages ReadSubImages(KROInstance* kro, const std::string& path, const std::string& copy,
                        int32_t subtractive) {
    SubImages read;
    ImageFile in{}, out{};
    ImageBufferDescriptor d{};
    EXPECT_EQ(kro->OpenImageRead(path.c_str(), &d, 1, &in), 0);
    out.format = 1;
    EXPECT_EQ(kro->OpenSubImage(&in, &out, d.channelCount), 0);
    ImageBufferDescriptor w = d;
    EXPECT_EQ(kro->OpenImageWrite(copy.c_str(), &w, 1, &out), 0);
    ImageBufferDescriptor r = d;
    r.subtractive = w.subtractive = subtractive;
    for (int16_t stepped = 1; stepped != 0;) {
        // A layer may hold more channels than the composite: its transparency.
        const int32_t channels = std::max(d.channelCount, r.channelCount);
        std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(channels));
        for (int32_t c = 0; c < channels; ++c) {
            planes[size_t(c)].assign(size_t(r.channel[0].lineStride) * size_t(r.fullHeight), 0xA5);
            r.channel[c].data = w.channel[c].data = planes[size_t(c)].data();
        }
        r.regionY = 0;
        r.regionHeight = w.regionHeight = r.fullHeight;
        EXPECT_EQ(kro->ReadImageLines(&in, &r), 0);
        EXPECT_EQ(kro->WriteImageLines(&out, &w), 0);
        const int32_t bytes = (r.channel[0].bits + 7) / 8;
        read.channels.push_back(r.channelCount);
        read.samples.emplace_back();
        for (int32_t p = 0; p < r.fullWidth * r.fullHeight; ++p) {
            for (int32_t c = 0; c < r.channelCount; ++c) {
                const uint8_t* at = planes[size_t(c)].data() + p * bytes;
                read.samples.back().push_back(bytes == 2 ? uint32_t(at[0] | at[1] << 8) : at[0]);
            }
        }
        EXPECT_EQ(kro->NextSubImage(&in, &out, &r, &w, &stepped), 0);
    }
    EXPECT_EQ(kro->CloseImageWrite(&out, &w), 0);
    EXPECT_EQ(kro->CloseImageRead(&in, &d), 0);
    return read;
}

// ImageMagick's frame without its alpha, for a layer stored without transparency.
std::vector<uint32_t> Colours(const std::vector<uint32_t>& frame, int32_t colours) {
    std::vector<uint32_t> kept;
    for (size_t i = 0; i < frame.size(); ++i)
        if (int32_t(i % size_t(colours + 1)) < colours) kept.push_back(frame[i]);
    return kept;
}

class PsdLayerAlpha : public testing::TestWithParam<LayerSpace> {};

// A composite with alpha and three layers: one whose alpha runs through every level, an opaque
// one (no transparency channel) and the first again.
TEST_P(PsdLayerAlpha, EveryLayerSampleAsImageMagickReadsIt) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    const LayerSpace& space = GetParam();
    TestInstance kro;
    ASSERT_TRUE(kro);
    const std::string folder = kro.Folder().Path();
    for (int depth : {8, 16}) {
        for (const char* compress : {"None", "RLE", "Zip", "predicted"}) {
            SCOPED_TRACE(std::string(space.magick) + " " + std::to_string(depth) + " " + compress);
            const bool predicted = std::string(compress) == "predicted";
            const std::string path = folder + "layers.psd";
            ASSERT_EQ(RunTool("convert -size " + std::to_string(kLayerWidth) + "x" +
                              std::to_string(kLayerHeight) +
                              " gradient:red-blue +noise Uniform \\( -size " +
                              std::to_string(kLayerWidth) + "x" + std::to_string(kLayerHeight) +
                              " plasma:fractal -seed 3 -colorspace Gray \\) -alpha off -compose "
                              "CopyOpacity -composite -colorspace " +
                              space.magick + " -depth " + std::to_string(depth) +
                              " \\( -clone 0 \\) \\( -clone 0 -alpha off \\) \\( -clone 0 \\) "
                              "-compress " +
                              (predicted ? "None" : compress) + " " + path),
                      0);
            std::vector<std::vector<uint32_t>> magick =
                MagickFrames(path, space, depth, 1, 3, folder);
            if (predicted) {
                WithPredictedLayers(FileBytes(path), depth).Save(path);
                EXPECT_EQ(MagickFrames(path, space, depth, 1, 3, folder), magick);
            }
            ASSERT_EQ(magick.size(), 3u);
            const SubImages ours =
                ReadSubImages(kro.operator->(), path, folder + "copy.psd", space.subtractive);
            ASSERT_EQ(ours.samples.size(), 4u);
            const int32_t withAlpha = space.colours + 1;
            EXPECT_EQ(ours.channels,
                      (std::vector<int32_t>{withAlpha, withAlpha, space.colours, withAlpha}));
            EXPECT_EQ(ours.samples[2], Colours(magick[1], space.colours));
            for (const size_t layer : {size_t(1), size_t(3)}) {
                SCOPED_TRACE(layer);
                const std::vector<uint32_t>& want = magick[layer - 1];
                ASSERT_EQ(ours.samples[layer].size(), want.size());
                size_t wrong = 0, clear = 0;
                for (size_t i = 0; i < want.size(); ++i) {
                    wrong += ours.samples[layer][i] != want[i] ? 1 : 0;
                    if (int32_t(i % size_t(withAlpha)) == space.colours)
                        clear += want[i] < (depth == 8 ? 255u : 65535u) ? 1 : 0;
                }
                EXPECT_EQ(wrong, 0u) << "of " << want.size() << " samples";
                EXPECT_GT(clear, size_t(kLayerWidth * kLayerHeight / 2)) << "alpha in levels";
            }
            // The layered copy keeps what it read.
            EXPECT_EQ(MagickFrames(folder + "copy.psd", space, depth, 1, 3, folder), magick);
        }
    }
}

// A composite without alpha over layers with transparency: each such layer is described with
// its colours and its alpha, as ImageMagick reads it, and a layered copy keeps them.
TEST(PsdLayerAlphaOverOpaqueComposite, LayersKeepTheirTransparency) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    TestInstance kro;
    ASSERT_TRUE(kro);
    const std::string folder = kro.Folder().Path();
    const std::string path = folder + "mix.psd";
    const std::string size = std::to_string(kLayerWidth) + "x" + std::to_string(kLayerHeight);
    ASSERT_EQ(RunTool("convert -size " + size +
                      " gradient:red-blue +noise Uniform -depth 8 -alpha off \\( -clone 0 -alpha "
                      "set -channel A -fx 'i/w' +channel \\) \\( -clone 0 \\) \\( -clone 1 \\) "
                      "-compress RLE " +
                      path),
              0);
    const LayerSpace& rgb = kLayerSpaces[0];
    const auto magick = MagickFrames(path, rgb, 8, 1, 3, folder);
    ASSERT_EQ(magick.size(), 3u);
    const SubImages ours = ReadSubImages(kro.operator->(), path, folder + "copy.psd", 0);
    ASSERT_EQ(ours.samples.size(), 4u);
    EXPECT_EQ(ours.channels, (std::vector<int32_t>{3, 4, 3, 4}));
    EXPECT_EQ(ours.samples[1], magick[0]);
    EXPECT_EQ(ours.samples[2], Colours(magick[1], 3));
    EXPECT_EQ(ours.samples[3], magick[2]);
    EXPECT_EQ(MagickFrames(folder + "copy.psd", rgb, 8, 1, 3, folder), magick);
}

INSTANTIATE_TEST_SUITE_P(Spaces, PsdLayerAlpha, testing::ValuesIn(kLayerSpaces),
                         [](const testing::TestParamInfo<LayerSpace>& info) {
                             return std::string(info.param.rawAlpha);
                         });

} // namespace
} // namespace kro::test
