// The PSD driver on files built byte by byte and through the interface: byte orders, the
// refused headers and records, resolutions, rows out of range and extra channels, the writer's
// file layout, its packing, failed closes and the layer copy's added channels.
#include <gtest/gtest.h>

#include <filesystem>

#include "kro311/core/image/color_space.h"
#include "kro311/imagefile/psd/psd_state.h"
#include "kro311/imagefile/psd/psd_writer.h"
#include "tests/imagefile/byte_file.h"
#include "tests/imagefile/imagefile_support.h"
#include "tests/imagefile/instance.h"
#include "tests/imagefile/jpeg/jpeg_support.h"
#include "tests/imagefile/psd/psd_zip_support.h"

namespace kro::test {
namespace {

// Builds small PSD files in memory, saves them to temporary folders and checks what the reader and
// the writer make of them. A PsdSpec describes a file, BuildPsd turns it into bytes whose samples
// follow from channel, row and column, and ReadPsd saves and reads it in one step, so that results
// can be checked against ExpectedPsdSample. PreparedCopy goes on to prepare a writer from an
// opened one-layer file. It has no destructor of its own, so a test that uses it must close the
// reader and see to the writer's state itself.
struct PsdSpec {
    bool bigEndian = true;
    uint32_t version = 1;
    uint32_t channels = 3;
    uint32_t rows = 2;
    uint32_t columns = 3;
    uint32_t depth = 8;
    uint32_t mode = 3;
    std::vector<uint8_t> resources;
    std::vector<uint8_t> layerSection; // behind its length word
    uint32_t compression = 0;
};

// The stored samples of BuildPsd's files: channel after channel, row after row, big-endian.
std::vector<uint8_t> PsdSamples(const PsdSpec& s) {
    std::vector<uint8_t> rows;
    for (uint32_t c = 0; c < s.channels; ++c) {
        for (uint32_t y = 0; y < s.rows; ++y) {
            for (uint32_t x = 0; x < s.columns; ++x) {
                // The high byte goes first and is a constant 1, so a 16-bit sample read in the
                // wrong byte order shows at once.
                if (s.depth == 16) rows.push_back(0x01);
                // The low byte wraps at 256 without touching the high one: in row 0 of channel 0,
                // x = 255 gives 0x01FF at 16 bits and x = 256 gives 0x0100.
                rows.push_back(uint8_t(10 * c + 3 * y + x));
            }
        }
    }
    return rows;
}

// The samples as one zlib stream (ZIP, 2), each row's samples first turned into differences to
// the sample before them (3).
std::vector<uint8_t> ZipPsdSamples(const PsdSpec& s) {
    // The row length is in bytes, so 3 columns at 16 bits make rows of 6.
    return PsdZipRows(PsdSamples(s), s.columns * s.depth / 8, int(s.depth), s.compression == 3);
}

// A file whose sample at (channel c, row y, column x) is 10c + 3y + x: raw, the same rows
// packed as literals (RLE), or deflated (ZIP, with or without prediction).
ByteFile BuildPsd(const PsdSpec& s) {
    ByteFile f(s.bigEndian);
    f.Text("8BPS");
    // The version word is written as its two bytes, whatever the order of the rest.
    f.U8(s.version >> 8).U8(s.version & 0xFF);
    // The fixed header ends here at 26 bytes: 4 + 2 + 6 + 2 + 4 + 4 + 2 + 2. Tests that patch or
    // measure the file count from this.
    f.Zeros(6).U16(s.channels).U32(s.rows).U32(s.columns).U16(s.depth).U16(s.mode);
    f.U32(0);
    f.U32(uint32_t(s.resources.size())).Bytes(s.resources);
    f.U32(uint32_t(s.layerSection.size())).Bytes(s.layerSection);
    f.U16(s.compression);
    // ZIP data has no table of row counts, so the stream follows the compression word directly and
    // is the last thing in the file. The tests that cut a stream short rely on that.
    if (s.compression == 2 || s.compression == 3) return f.Bytes(ZipPsdSamples(s)), f;
    const std::vector<uint8_t> samples = PsdSamples(s);
    const uint32_t rowBytes = s.columns * s.depth / 8;
    // The RLE counts of all rows of all channels come ahead of the first row. Each packed row is
    // one header byte and its literals, so 3 samples at 8 bits count 4.
    if (s.compression == 1) {
        for (uint32_t i = 0; i < s.channels * s.rows; ++i)
            f.U16(rowBytes + 1);
    }
    // A byte a sample below 16 bits, also for the depths the reader refuses.
    const size_t storedRow = s.columns * (s.depth == 16 ? 2 : 1);
    for (size_t start = 0; start < samples.size(); start += storedRow) {
        // A literal packet's header is its length less one, 2 for 3 bytes. One packet holds at
        // most 128 bytes, so RLE specs must keep their rows within that.
        if (s.compression == 1) f.U8(rowBytes - 1);
        f.Bytes({samples.begin() + long(start), samples.begin() + long(start + storedRow)});
    }
    return f;
}

uint32_t ExpectedPsdSample(uint32_t c, uint32_t y, uint32_t x) {
    // This is the value before BuildPsd cuts it to a byte, so tests with wide rows must cast it to
    // uint8_t before they compare.
    return 10 * c + 3 * y + x;
}

int32_t ReadPsd(const std::string& path, const PsdSpec& spec, Samples* out,
                ImageBufferDescriptor* d, int32_t subtractive = 0) {
    // A file already at this path is replaced, which lets the loops below reuse one name.
    BuildPsd(spec).Save(path);
    return ReadImage(path, 1, out, d, subtractive);
}

TEST(Psd, BothByteOrdersAndEveryCompressionReadTheSameRows) {
    TempFolder folder;
    for (bool big : {true, false}) {
        for (uint32_t compression : {0u, 1u, 2u, 3u}) {
            PsdSpec spec;
            spec.bigEndian = big;
            spec.version = big ? 1 : 256; // little-endian files store the bytes 1 0
            spec.compression = compression;
            Samples s;
            ImageBufferDescriptor d{};
            ASSERT_EQ(ReadPsd(folder / "a.psd", spec, &s, &d), 0) << big << compression;
            EXPECT_EQ(d.channelCount, 3);
            EXPECT_EQ(d.subtractive, 0);
            // The spec has no resources, so 72 is what the reader reports when the file states no
            // resolution.
            EXPECT_FLOAT_EQ(d.xResolution, 72.0f);
            // The file holds channel after channel, the result pixel after pixel. Channel 1 of the
            // pixel at x = 2, y = 1 is value (1 * 3 + 2) * 3 + 1 = 16 and must be 10 + 3 + 2 = 15.
            for (uint32_t y = 0; y < 2; ++y)
                for (uint32_t x = 0; x < 3; ++x)
                    for (uint32_t c = 0; c < 3; ++c)
                        EXPECT_EQ(s.values[(y * 3 + x) * 3 + c], ExpectedPsdSample(c, y, x));
        }
    }
}

TEST(Psd, SixteenBitSamplesInHostOrderAndInkOnRequest) {
    TempFolder folder;
    PsdSpec spec;
    spec.depth = 16;
    Samples s;
    ImageBufferDescriptor d{};
    ASSERT_EQ(ReadPsd(folder / "w.psd", spec, &s, &d), 0);
    // The stored bytes are 01 00; left unswapped on a little-endian host they would read as
    // 0x0001.
    EXPECT_EQ(s.values[0], 0x0100u);
    // Value 4 is channel 1 of the second pixel: 0x0100 + 11 = 0x010B.
    EXPECT_EQ(s.values[4], 0x0100u + ExpectedPsdSample(1, 0, 1));
    // Six channels of CMYK are six inks, not CMYK and two alpha channels.
    PsdSpec six;
    six.mode = 4;
    six.channels = 6;
    ASSERT_EQ(ReadPsd(folder / "h.psd", six, &s, &d, 0), 0);
    EXPECT_EQ(d.colorSpace, color_space::kHexaChrome);
    EXPECT_EQ(d.channelCount, 6);
    // The sixth value of the first pixel comes from the sixth channel, so it must be 50.
    EXPECT_EQ(s.values[5], ExpectedPsdSample(5, 0, 0));
    // Grey and CMYK invert for a caller that asks for ink; RGB does not.
    for (uint32_t mode : {1u, 4u}) {
        PsdSpec ink;
        ink.mode = mode;
        ink.channels = mode == 1 ? 1 : 4;
        // The last argument asks for ink. The first stored sample is 0, so it must come back as
        // 255 for both modes.
        ASSERT_EQ(ReadPsd(folder / "i.psd", ink, &s, &d, 1), 0);
        EXPECT_EQ(d.subtractive, 1);
        EXPECT_EQ(s.values[0], 255u - ExpectedPsdSample(0, 0, 0));
    }
}

// ZIP rows at 16 bits (differences of big-endian samples, carried across the byte), rows read
// out of order, and what cannot be decoded: refused at open or at the read, never read as zeros.
TEST(Psd, ZipRowsAtSixteenBitsAndUndecodableData) {
    TempFolder folder;
    const std::string path = folder / "z.psd";
    for (uint32_t compression : {2u, 3u}) {
        PsdSpec spec;
        spec.depth = 16;
        spec.rows = 3;
        spec.columns = 300; // samples past 0x01FF: differences that carry into the high byte
        spec.compression = compression;
        Samples s;
        ImageBufferDescriptor d{};
        BuildPsd(spec).Save(path);
        // Row 2 is asked for first and then rows 0 and 1, so a reader that could only move forward
        // through the stream would fail here.
        ASSERT_EQ(ReadImage(path, 1, &s, &d, 0, {2, 0, 1}), 0) << compression;
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 300; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    ASSERT_EQ(s.values[(y * 300 + x) * 3 + c],
                              0x0100u + uint8_t(ExpectedPsdSample(c, y, x)))
                        << compression << " " << c << " " << y << " " << x;
    }
    struct Case {
        const char* name;
        uint32_t compression;
        size_t keep; // bytes of the stream kept (0: all), the rest cut off
        int32_t code;
    };
    // For compression 4 BuildPsd falls through to plain rows behind the word, as the word itself
    // is what this case is about. The other two keep the start of a valid stream and lose its end.
    const Case cases[] = {
        {"compression 4", 4, 0, kKroErrorLayoutUnsupported},
        {"a stream cut short", 2, 12, kKroErrorReadPastEnd},
        {"one byte for 18 samples' worth and more", 2, 1, kKroErrorReadPastEnd},
    };
    for (const Case& c : cases) {
        PsdSpec spec;
        spec.compression = c.compression;
        ByteFile f = BuildPsd(spec);
        // The file's size less the stream's is the length of all that stands before it, here 40
        // bytes, so keeping 12 bytes of the stream leaves a file of 52.
        if (c.keep != 0) f.Data().resize(f.Size() - ZipPsdSamples(spec).size() + c.keep);
        f.Save(path);
        Samples s;
        ImageBufferDescriptor d{};
        EXPECT_EQ(ReadImage(path, 1, &s, &d, 0), c.code) << c.name;
    }
    // A stream far too short for the rows it stands for is refused before anything is
    // allocated for them.
    PsdSpec wide;
    wide.compression = 2;
    // Two rows of three channels now stand for 600000 bytes. Deflate expands by about 1032 times
    // at most, so the 10 bytes kept below cannot hold them, while even the single byte in the case
    // above could by that measure cover its 18.
    wide.columns = 100000;
    ByteFile f = BuildPsd(wide);
    f.Data().resize(f.Size() - ZipPsdSamples(wide).size() + 10);
    f.Save(path);
    Samples s;
    ImageBufferDescriptor d{};
    // The code differs from the one for the short streams above, which are reported as reads past
    // the end.
    EXPECT_EQ(ReadImage(path, 1, &s, &d, 0), kKroErrorLayoutUnsupported);
}

TEST(Psd, RefusedHeaders) {
    TempFolder folder;
    struct Case {
        const char* name;
        PsdSpec spec;
    };
    std::vector<Case> cases;
    // Each case starts from a valid default spec and changes one thing, so a refusal can be put
    // down to that change.
    auto add = [&](const char* name, auto change) {
        PsdSpec spec;
        change(spec);
        cases.push_back({name, spec});
    };
    add("version 2", [](PsdSpec& s) { s.version = 2; });
    add("depth 1", [](PsdSpec& s) { s.depth = 1; });
    add("depth 32", [](PsdSpec& s) { s.depth = 32; });
    add("two channels of RGB", [](PsdSpec& s) { s.channels = 2; });
    add("indexed mode", [](PsdSpec& s) { s.mode = 2; });
    add("six channels of RGB", [](PsdSpec& s) { s.channels = 6; });
    // This case must stay the last one: its spec is valid, and the loop picks the file to damage,
    // and the code to expect, by position.
    add("resources past the end", [](PsdSpec&) {});
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string path = folder / "bad.psd";
        ByteFile f = BuildPsd(cases[i].spec);
        // A resources length of 3.5 GB: refused before anything is allocated for it, as
        // damage.
        const bool last = i + 1 == cases.size();
        if (last) f.Data()[33] = 0xD5;
        f.Save(path);
        Samples s;
        ImageBufferDescriptor d{};
        EXPECT_EQ(ReadImage(path, 1, &s, &d, 0),
                  last ? kKroErrorReadPastEnd : kKroErrorLayoutUnsupported)
            << cases[i].name;
    }
}

// A layer section with one layer of the given rectangle and channels, raw rows of `fill`.
std::vector<uint8_t> LayerSection(int32_t top, int32_t left, int32_t bottom, int32_t right,
                                  uint32_t channels, const std::string& name, uint8_t fill,
                                  uint32_t extraFudge = 0) {
    ByteFile record;
    int32_t w = right - left, h = bottom - top;
    // The 2 is the compression word. Rectangles turned inside out give a negative area, which
    // counts as no samples: top 2 and bottom 1 at a width of 3 make -3, and a length of 2.
    uint32_t length = 2 + uint32_t(std::max(0, w * h));
    record.U32(uint32_t(top)).U32(uint32_t(left)).U32(uint32_t(bottom)).U32(uint32_t(right));
    record.U16(channels);
    for (uint32_t c = 0; c < channels; ++c)
        record.U16(c).U32(length);
    record.Text("8BIMnorm").U8(255).U8(0).U8(0).U8(0);
    // The name and its length byte are padded together to a multiple of 4: \"x\" takes 4 bytes,
    // \"abcd\" takes 8.
    size_t nameBytes = (name.size() + 1 + 3) / 4 * 4;
    // The extra data's length covers the two empty length words written next, the padded name and
    // the surplus zeros. For \"abcd\" without surplus that is 16.
    record.U32(uint32_t(8 + nameBytes + extraFudge)).U32(0).U32(0);
    record.U8(uint32_t(name.size())).Text(name).Zeros(nameBytes - name.size() - 1);
    record.Zeros(extraFudge);
    ByteFile data;
    // The channel data follows the whole record, in the order in which the record lists the
    // channels, each with its own compression word. With no area the inner loop does not run and
    // the word stands alone.
    for (uint32_t c = 0; c < channels; ++c) {
        data.U16(0);
        for (int32_t i = 0; i < w * h; ++i)
            data.U8(fill);
    }
    ByteFile info;
    info.U16(1).Bytes(record.Data()).Bytes(data.Data());
    // The pad byte has to go in before the size is taken below, so that the stated length is even
    // and covers it.
    if (info.Size() % 2 != 0) info.U8(0);
    ByteFile section;
    // This length is that of the layer info alone; BuildPsd puts the length of the whole section
    // in front of it.
    section.U32(uint32_t(info.Size())).Bytes(info.Data());
    return section.Data();
}

TEST(Psd, LayersCountAndRefusedRecords) {
    TempFolder folder;
    PsdSpec spec;
    spec.layerSection = LayerSection(0, 1, 2, 3, 3, "abcd", 7);
    TestInstance kro;
    ASSERT_TRUE(kro);
    std::string path = kro.Folder() / "l.psd";
    BuildPsd(spec).Save(path);
    ImageFile file{};
    ImageBufferDescriptor d{};
    ASSERT_EQ(kro->OpenImageRead(path.c_str(), &d, 1, &file), 0);
    int16_t count = 0;
    ASSERT_EQ(kro->CountSubImages(&file, &count), 0);
    // The composite counts as an image too, so one layer makes two.
    EXPECT_EQ(count, 2);
    // The layer is looked at through the open file's state, so this must come before the close.
    const PsdState& state = *static_cast<PsdState*>(file.state);
    // A name of 4 characters takes 8 bytes with its length byte.
    EXPECT_EQ(state.layers[0].name.size(), 8u);
    EXPECT_EQ(kro->CloseImageRead(&file, &d), 0);

    // The rectangles are given as top, left, bottom, right. The one of 300001 columns has no
    // channels, so the file stays small although its width is out of range. The last has a sound
    // rectangle and 4 bytes left over behind the name.
    const std::vector<uint8_t> bad[] = {
        LayerSection(2, 0, 1, 3, 3, "x", 7),      // bottom above top
        LayerSection(0, 3, 2, 1, 3, "x", 7),      // right left of left
        LayerSection(0, 0, 2, 3, 17, "x", 7),     // 17 channels
        LayerSection(0, 0, 1, 300001, 0, "x", 7), // wider than any document
        LayerSection(0, 0, 2, 3, 3, "x", 7, 4),   // further extra data
    };
    for (const auto& section : bad) {
        spec.layerSection = section;
        Samples s;
        EXPECT_EQ(ReadPsd(folder / "b.psd", spec, &s, &d), kKroErrorLayoutUnsupported);
    }
}

TEST(Psd, ResolutionRowsBelowTheImageAndAlphaChannels) {
    TempFolder folder;
    PsdSpec spec;
    spec.channels = 4; // RGB and one alpha channel
    spec.compression = 1;
    // 300.5 dots per inch in 16.16 fixed point.
    ByteFile resource;
    // Resource 1005 holds the resolution. An empty name takes two bytes, and the 16 that follow
    // are the length of the data written on the next line.
    resource.Text("8BIM").U16(1005).U16(0).U32(16);
    resource.U32(300u << 16 | 0x8000).U16(1).U16(2).U32(300u << 16 | 0x8000).U16(1).U16(2);
    spec.resources = resource.Data();
    std::string path = folder / "r.psd";
    BuildPsd(spec).Save(path);
    LibraryContext context{};
    ImageFile file{};
    ImageBufferDescriptor d{};
    ASSERT_TRUE(RunInFrame(&context,
                           [&] { OpenImageFileForReading(path.c_str(), &d, &file, 1, &context); }));
    // The alpha channel is described after the colours, as the document holds it.
    EXPECT_EQ(d.channelCount, 4);
    EXPECT_EQ(d.colorSpace, color_space::kRGB);
    // The half dot is dropped: 300.5 in the file is described as 300.
    EXPECT_FLOAT_EQ(d.xResolution, 300.0f);
    std::vector<uint8_t> planes[4];
    ImageBufferDescriptor lines = d;
    for (int c = 0; c < 4; ++c) {
        // The filler 0xEE is none of the file's samples, so a plane that was written to can be
        // told from one left alone.
        planes[c].assign(3, 0xEE);
        lines.channel[c].data = planes[c].data();
    }
    // The image has rows 0 and 1, so row 2 lies below it. Reading it succeeds and leaves the
    // caller's buffer as it was.
    lines.regionY = 2;
    lines.regionHeight = 1;
    EXPECT_EQ(ReadImageFileLines(&file, &lines, &context), 0);
    EXPECT_EQ(planes[1], std::vector<uint8_t>(3, 0xEE));
    // Row 1 is inside the image and fills the same planes: the first samples are 23 in channel 2
    // and 33 in the alpha channel.
    lines.regionY = 1;
    EXPECT_EQ(ReadImageFileLines(&file, &lines, &context), 0);
    EXPECT_EQ(planes[2][0], ExpectedPsdSample(2, 1, 0));
    EXPECT_EQ(planes[3][0], ExpectedPsdSample(3, 1, 0));
    EXPECT_EQ(CloseImageFileAfterReading(&file, &d, &context), 0);
}

// A document of more channels than a descriptor holds: the first sixteen are described and
// read, the rest skipped (raw and packed alike).
TEST(Psd, ChannelsPastSixteenAreSkipped) {
    for (uint32_t compression : {0u, 1u}) {
        TempFolder folder;
        PsdSpec spec;
        spec.channels = 20;
        spec.compression = compression;
        std::string path = folder / "many.psd";
        BuildPsd(spec).Save(path);
        Samples s;
        ImageBufferDescriptor d{};
        ASSERT_EQ(ReadImage(path, 1, &s, &d, 0), 0) << compression;
        ASSERT_EQ(d.channelCount, 16);
        // This is value 95, the last of 2 * 3 * 16, and must be 150 + 3 + 2 = 155. In the packed
        // file the rows start behind 20 * 2 = 40 counts, not behind the 32 of the described
        // channels, so a wrong table size shows here.
        EXPECT_EQ(s.values[(1 * 3 + 2) * 16 + 15], ExpectedPsdSample(15, 1, 2)) << compression;
    }
}

TEST(Psd, PackPsdRowGoldenBytes) {
    struct Case {
        std::vector<uint8_t> row;
        std::vector<uint8_t> packed;
    };
    std::vector<uint8_t> long200(200, 0x41);
    std::vector<uint8_t> literal130(130);
    for (size_t i = 0; i < 130; ++i)
        literal130[i] = uint8_t(i);
    // 130 distinct bytes: a literal packet of 128 and one of 2.
    std::vector<uint8_t> literalPacked;
    // The packed form has 132 bytes: header 127 at index 0, samples 0 to 127 at 1 to 128, header 1
    // at index 129, then samples 128 and 129. The value written is the index less the headers
    // passed so far.
    for (size_t i = 0; i < 128 + 3 + 1; ++i) {
        if (i == 0)
            literalPacked.push_back(127);
        else if (i == 129)
            literalPacked.push_back(1);
        else
            literalPacked.push_back(uint8_t(i < 129 ? i - 1 : i - 2));
    }
    // A pair at the start of a row becomes a run, a pair behind a literal stays in the literal,
    // and three alike end the literal. A run's header is 257 less its length, so 200 equal bytes
    // split into 0x81 for 128 and 0xB9 for 72.
    const Case cases[] = {
        {{0x41, 0x41}, {0xFF, 0x41}},
        {{0x41, 0x42, 0x42}, {0x02, 0x41, 0x42, 0x42}},
        {{0x41, 0x42, 0x42, 0x42}, {0x00, 0x41, 0xFE, 0x42}},
        {{0x41}, {0x00, 0x41}},
        {long200, {0x81, 0x41, 0xB9, 0x41}},
        {literal130, literalPacked},
    };
    for (const Case& c : cases) {
        // The buffer must have room for the worst case before packing; the returned length then
        // cuts it to the bytes in use.
        std::vector<uint8_t> out(PsdPackedWorstCase(c.row.size()));
        out.resize(PackPsdRow(c.row, out.data()));
        EXPECT_EQ(out, c.packed);
    }
}

TEST(Psd, NewFileLayoutAndInkStoredAsLight) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    struct Case {
        BufferSpace buffer;
        uint32_t mode;
        bool inverted;
    };
    // Each case pairs a buffer's colour space, channel count and ink flag with the mode word
    // expected in the file and whether samples are inverted on the way there.
    for (Case c :
         {Case{{color_space::kRGB, 3, 0}, 3, false}, Case{{color_space::kCMYK, 4, 1}, 4, true},
          Case{{color_space::kGray, 1, 1}, 1, true},
          Case{{color_space::kRGBGray, 3, 0}, 3, false}}) {
        const int32_t channels = c.buffer.channels;
        JpegWriteCase w = WriteCaseOf(c.buffer, 3, 2);
        w.dpi = 300;
        std::vector<uint8_t> pixels(size_t(6 * channels));
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i + 1);
        ImageBufferDescriptor d = JpegDescriptor(w, pixels.data());
        std::string path = kro.Folder() / "n.psd";
        ImageFile file{};
        ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, 1, &file), 0);
        ASSERT_EQ(kro->WriteImageLines(&file, &d), 0);
        ASSERT_EQ(kro->CloseImageWrite(&file, &d), 0);
        EXPECT_EQ(d.subtractive, c.buffer.subtractive); // the caller's descriptor is left alone
        std::vector<uint8_t> bytes = FileBytes(path);
        ByteFile header;
        header.Text("8BPS")
            .U16(1)
            .Zeros(6)
            .U16(uint32_t(channels))
            .U32(2)
            .U32(3)
            .U16(8)
            .U16(c.mode);
        // The colour mode data is empty. The resources take 28 bytes, a 12-byte resource header
        // and 16 bytes of resolution.
        header.U32(0).U32(28).Text("8BIM").U16(1005).U16(0).U32(16);
        header.U32(300u << 16).U16(1).U16(2).U32(300u << 16).U16(1).U16(2);
        header.U32(0).U16(0);
        for (int32_t ch = 0; ch < channels; ++ch)
            for (size_t p = 0; p < 6; ++p) {
                // The buffer is interleaved and the file planar. For CMYK, channel 2 of pixel 1 is
                // byte 1 * 4 + 2 = 6 with value 7, stored as 248.
                uint8_t v = pixels[p * size_t(channels) + size_t(ch)];
                header.U8(c.inverted ? 255u - v : v);
            }
        // The whole file is compared, so a stray byte or a changed length anywhere fails the test.
        EXPECT_EQ(bytes, header.Data());
    }
}

TEST(Psd, RefusedWritesAndFailedClosesLeaveNothing) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    std::vector<uint8_t> pixels(64 * 3 * 2);
    JpegWriteCase w;
    w.width = 8;
    w.height = 8;
    w.channels = 3;
    w.colorSpace = color_space::kLab;
    ImageBufferDescriptor d = JpegDescriptor(w, pixels.data());
    // The samples become 16-bit and interleaved: 3 channels of 2 bytes make 6 bytes a pixel, and 8
    // pixels make 48 a line.
    d.channel[0].bits = 16;
    d.channel[0].pixelStride = 6;
    d.channel[0].lineStride = 48;
    std::string path = kro.Folder() / "f.psd";
    ImageFile file{};
    EXPECT_EQ(kro->OpenImageWrite(path.c_str(), &d, 1, &file), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorLayoutUnsupported);
    d.colorSpace = color_space::kRGB;
    ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, 1, &file), 0);
    const PsdState& state = *static_cast<PsdState*>(file.state);
    // The paths are copied because they are needed again after the close, to check that the files
    // are gone.
    std::vector<std::string> temporaries = state.compositePaths;
    ASSERT_EQ(temporaries.size(), 3u);
    for (const auto& t : temporaries)
        EXPECT_TRUE(std::filesystem::exists(t));
    // Three of the eight rows are written, so the close has to fail and take away both the target
    // and the temporaries.
    d.regionHeight = 3;
    ASSERT_EQ(kro->WriteImageLines(&file, &d), 0);
    EXPECT_EQ(kro->CloseImageWrite(&file, &d), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorReadPastEnd);
    EXPECT_FALSE(std::filesystem::exists(path));
    for (const auto& t : temporaries)
        EXPECT_FALSE(std::filesystem::exists(t));
}

// A one-layer RGB file opened for reading, with a writer prepared from it for `channels`.
struct PreparedCopy {
    TempFolder folder;
    PsdSpec spec;
    LibraryContext context{};
    ImageFile in{}, out{};
    ImageBufferDescriptor d{};

    // Returns false if the file does not open or the writer cannot be prepared. On success the
    // reader is open and out holds a prepared state, but no output file has been opened yet.
    bool Open(int32_t channels) {
        spec.layerSection = LayerSection(0, 0, 2, 3, 3, "rgb", 9);
        std::string path = folder / "p.psd";
        BuildPsd(spec).Save(path);
        if (!RunInFrame(&context,
                        [&] { OpenImageFileForReading(path.c_str(), &d, &in, 1, &context); }))
            return false;
        out.format = 1;
        return PrepareSubImageWriter(&in, &out, channels, &context) == 0;
    }
};

TEST(Psd, RgbLayersPreparedForFourChannelsGainChannelThree) {
    PreparedCopy copy;
    ASSERT_TRUE(copy.Open(4));
    LibraryContext& context = copy.context;
    ImageFile& out = copy.out;
    const PsdState& prepared = *static_cast<PsdState*>(out.state);
    ASSERT_EQ(prepared.layers.size(), 1u);
    const auto& channels = prepared.layers[0].channels;
    ASSERT_EQ(channels.size(), 4u);
    EXPECT_EQ(channels[3].id, 3);
    EXPECT_EQ(channels[3].compression, channels[0].compression);
    // The writer was never opened on a path, so there is no close to make and its state is freed
    // directly.
    FreePsdState(static_cast<PsdState*>(out.state), false, &context);
    EXPECT_EQ(CloseImageFileAfterReading(&copy.in, &copy.d, &context), 0);
}

} // namespace
} // namespace kro::test

namespace kro::test {
namespace {

TEST(Psd, PreparedLayersNeverSteppedToLeaveAnEmptySectionAndNoTemporaries) {
    PreparedCopy prepared;
    ASSERT_TRUE(prepared.Open(3));
    TempFolder& folder = prepared.folder;
    PsdSpec& spec = prepared.spec;
    LibraryContext& context = prepared.context;
    ImageFile& in = prepared.in;
    ImageFile& out = prepared.out;
    ImageBufferDescriptor& d = prepared.d;
    std::string copy = folder / "c.psd";
    ASSERT_EQ(OpenImageFileForWriting(copy.c_str(), &d, &out, 1, &context), 0);
    std::vector<std::string> temporaries;
    // The paths are gathered before the close for the check afterwards that no temporary is left.
    for (const auto& channel : static_cast<PsdState*>(out.state)->layers[0].channels)
        temporaries.push_back(channel.tempPath);
    ASSERT_EQ(temporaries.size(), 3u);
    std::vector<uint8_t> planes[3];
    for (int c = 0; c < 3; ++c) {
        // One byte for each of the 3 * 2 samples of a channel. The same descriptor serves the read
        // and the write, so the rows read are the rows written.
        planes[c].resize(6);
        d.channel[c].data = planes[c].data();
    }
    ASSERT_EQ(ReadImageFileLines(&in, &d, &context), 0);
    ASSERT_TRUE(RunInFrame(&context, [&] { WritePsdLines(out.state, &d, &context); }));
    // The layer was never stepped to and got no rows, yet the close succeeds.
    EXPECT_EQ(CloseImageFileAfterWriting(&out, &d, &context), 0);
    EXPECT_EQ(CloseImageFileAfterReading(&in, &d, &context), 0);
    for (const auto& t : temporaries)
        EXPECT_FALSE(std::filesystem::exists(t)) << t;
    // The copy is the composite alone: an empty layer section, and the same rows.
    Samples original, copied;
    ImageBufferDescriptor a{}, b{};
    // Without its layer section the spec gives the file the copy should match: 26 + 4 + 4 + 4 + 2
    // + 18 = 58 bytes. Equal sizes then show that nothing of the layer was left in the copy.
    spec.layerSection.clear();
    ASSERT_EQ(ReadPsd(folder / "plain.psd", spec, &original, &a), 0);
    ASSERT_EQ(ReadImage(copy, 1, &copied, &b, 0), 0);
    EXPECT_EQ(copied, original);
    EXPECT_EQ(FileBytes(copy).size(), FileBytes(folder / "plain.psd").size());
}

TEST(Psd, PackedRowsPastTheirCountAreRefused) {
    // An RLE file prepared from a reader packs rows; one whose packed form needs more than a
    // 16-bit count is refused.
    TempFolder folder;
    std::string path = folder / "wide.psd";
    ByteFile f(true);
    // The document is one grey row of 70000 samples at 8 bits, without colour data, resources or
    // layers.
    f.Text("8BPS").U16(1).Zeros(6).U16(1).U32(1).U32(70000).U16(8).U16(1).U32(0).U32(0).U32(0);
    f.U16(1).U16(4).U8(0x81).U8(0).U8(0x81).U8(0); // a short packed row: enough to open
    f.Save(path);
    LibraryContext context{};
    ImageFile in{}, out{};
    ImageBufferDescriptor d{};
    ASSERT_TRUE(
        RunInFrame(&context, [&] { OpenImageFileForReading(path.c_str(), &d, &in, 1, &context); }));
    out.format = 1;
    ASSERT_EQ(PrepareSubImageWriter(&in, &out, 1, &context), 0);
    std::string copy = folder / "copy.psd";
    ASSERT_EQ(OpenImageFileForWriting(copy.c_str(), &d, &out, 1, &context), 0);
    // Neighbouring samples differ by 7 or 8, so there are no runs to shorten. Literals of 128 need
    // 547 header bytes, which makes 70547 in all, more than the 65535 a count can hold.
    std::vector<uint8_t> row(70000);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = uint8_t(i * 7 + (i >> 3)); // no two neighbours alike
    d.channel[0].data = row.data();
    d.regionHeight = 1;
    EXPECT_FALSE(RunInFrame(&context, [&] { WritePsdLines(out.state, &d, &context); }));
    EXPECT_EQ(ContextErrorCode(&context), kKroErrorLayoutUnsupported);
    // After the refused row the close reports failure too and leaves no copy, while the reader
    // beside it still closes normally.
    EXPECT_EQ(CloseImageFileAfterWriting(&out, &d, &context), -1);
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_EQ(CloseImageFileAfterReading(&in, &d, &context), 0);
}

} // namespace
} // namespace kro::test

namespace kro::test {
namespace {

TEST(Psd, RefusedOpenFreesThePreparedState) {
    PreparedCopy prepared;
    ASSERT_TRUE(prepared.Open(3));
    // The change is made on a copy, because the untouched descriptor is needed to close the reader
    // at the end.
    ImageBufferDescriptor lab = prepared.d;
    lab.colorSpace = color_space::kLab;
    for (int32_t c = 0; c < 3; ++c)
        lab.channel[c].bits = 16;
    std::string path = prepared.folder / "refused.psd";
    // A failed open also disposes of the state prepared earlier and clears the pointer, so the
    // caller must not free it again.
    EXPECT_EQ(OpenImageFileForWriting(path.c_str(), &lab, &prepared.out, 1, &prepared.context), -1);
    EXPECT_EQ(ContextErrorCode(&prepared.context), kKroErrorLayoutUnsupported);
    EXPECT_EQ(prepared.out.state, nullptr); // freed, as ASan checks
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(CloseImageFileAfterReading(&prepared.in, &prepared.d, &prepared.context), 0);
}

} // namespace
} // namespace kro::test

namespace kro::test {
namespace {

TEST(Psd, BitmapRowsHoldEightPixelsAByte) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    // Two rows of 10 pixels, each padded to 2 bytes: 0xA5 0xC0 holds the bits 1010010111 and six
    // zeros of padding.
    std::vector<uint8_t> bits = {0xA5, 0xC0, 0x3C, 0x40};
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = 10;
    d.fullHeight = d.regionHeight = 2;
    d.planar = 1;
    d.channelCount = 1;
    d.channel[0] = {nullptr, bits.data(), 1, 1, 2};
    d.colorSpace = color_space::kBW;
    std::string path = kro.Folder() / "bw.psd";
    ImageFile file{};
    ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, 1, &file), 0);
    ASSERT_EQ(kro->WriteImageLines(&file, &d), 0);
    ASSERT_EQ(kro->CloseImageWrite(&file, &d), 0);
    std::vector<uint8_t> bytes = FileBytes(path);
    // Header, empty colour data, resources length, resolution resource, empty layer section,
    // compression word and 4 bytes of rows: 72 in all.
    ASSERT_EQ(bytes.size(), 26u + 4 + 4 + 28 + 4 + 2 + 4);
    EXPECT_EQ(bytes[25], 0); // bitmap mode
    // The rows arrive bit for bit as given, neither inverted nor widened to a byte a pixel.
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), bits);
}

} // namespace
} // namespace kro::test

namespace kro::test {
namespace {

// A layer without pixels has no rows to write: a copy that skips it closes whole, and the file
// filters and resamples into files with the layer kept.
TEST(Psd, LayersWithoutPixelsNeedNoRows) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    PsdSpec spec;
    // The rectangle is 2 rows high and 0 columns wide, so each channel's data is its compression
    // word alone.
    spec.layerSection = LayerSection(0, 0, 2, 0, 3, "empty", 9);
    const std::string path = kro.Folder() / "empty.psd";
    BuildPsd(spec).Save(path);

    ImageFile in{}, out{};
    ImageBufferDescriptor d{};
    ASSERT_EQ(kro->OpenImageRead(path.c_str(), &d, 1, &in), 0);
    out.format = 1;
    ASSERT_EQ(kro->OpenSubImage(&in, &out, d.channelCount), 0);
    const std::string copy = kro.Folder() / "copy.psd";
    ImageBufferDescriptor w = d;
    ASSERT_EQ(kro->OpenImageWrite(copy.c_str(), &w, 1, &out), 0);
    std::vector<std::vector<uint8_t>> planes(
        3, std::vector<uint8_t>(size_t(d.fullWidth * d.fullHeight)));
    ImageBufferDescriptor r = d;
    // Both descriptors point at the same planes, so what the read puts there is what the write
    // takes.
    for (int32_t c = 0; c < 3; ++c)
        r.channel[c].data = w.channel[c].data = planes[size_t(c)].data();
    r.regionHeight = w.regionHeight = d.fullHeight;
    ASSERT_EQ(kro->ReadImageLines(&in, &r), 0);
    ASSERT_EQ(kro->WriteImageLines(&out, &w), 0);
    int16_t stepped = 0;
    // One call moves reader and writer on to the layer together and updates both descriptors; the
    // width of 0 shows that the layer was reached.
    ASSERT_EQ(kro->NextSubImage(&in, &out, &r, &w, &stepped), 0);
    EXPECT_EQ(stepped, 1);
    EXPECT_EQ(r.fullWidth, 0);
    // No rows were passed for the layer. The close accepts that because the layer has none, unlike
    // the composite cut short in an earlier test.
    EXPECT_EQ(kro->CloseImageWrite(&out, &w), 0) << kro->GetLastError();
    EXPECT_EQ(kro->CloseImageRead(&in, &d), 0);

    for (const bool resampled : {false, true}) {
        SCOPED_TRACE(resampled ? "resampled" : "filtered");
        const std::string file = kro.Folder() / "out.psd";
        ASSERT_EQ(resampled ? kro->ResampleImageFileToFile(path.c_str(), file.c_str(), 144.0f)
                            : kro->FilterImageFile(path.c_str(), file.c_str(), 5, 40, 60, 120.0f),
                  0)
            << kro->GetLastError();
        ImageFile back{};
        ImageBufferDescriptor b{};
        ASSERT_EQ(kro->OpenImageRead(file.c_str(), &b, 1, &back), 0);
        int16_t count = 0;
        EXPECT_EQ(kro->CountSubImages(&back, &count), 0);
        EXPECT_EQ(count, 2);
        // The file states no resolution and so counts as 72 dots per inch; resampling to 144
        // doubles its 3 columns to 6, and filtering keeps them.
        EXPECT_EQ(b.fullWidth, resampled ? 6 : 3);
        EXPECT_EQ(kro->CloseImageRead(&back, &b), 0);
    }
}

} // namespace
} // namespace kro::test
