// The JPEG driver through the interface: marker layout of profiles, options and their timing,
// early closes, damaged input, the Photoshop resolution walk and the writer's row forms; the
// decoder's memory bound, progressive files read upwards decoded once, and steps back past the
// bound refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "jpeg_support.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/storage/stream.h"
#include "tests/imagefile/imagefile_support.h"
#include "tests/imagefile/instance.h"

namespace kro::test {
namespace {

std::vector<uint8_t> PatternBytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 5 + i / 7);
    return bytes;
}

JpegWriteCase SmallRgb() {
    JpegWriteCase w;
    w.width = 8;
    w.height = 8;
    return w;
}

void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(JpegDriver, ProfileMarkersSplitAt65519Bytes) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    struct Case {
        size_t size;
        std::vector<size_t> lengths; // segment lengths, the length word included
    };
    const Case cases[] = {{3000, {3016}}, {65519, {65535}}, {65520, {65535, 17}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> profile = PatternBytes(c.size);
        JpegWriteCase w = SmallRgb();
        w.profile = &profile;
        std::string path = kro.Folder() / "p.jpg";
        ASSERT_EQ(WriteJpegFile(kro.operator->(), path, w, PatternBytes(192)), 0);
        std::vector<size_t> lengths;
        std::vector<uint8_t> joined;
        size_t index = 0;
        for (const JpegSegment& s : JpegSegments(FileBytes(path))) {
            if (s.marker != 0xE2) continue;
            lengths.push_back(s.data.size() + 2);
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(s.data.data()), 12),
                      std::string("ICC_PROFILE\0", 12));
            EXPECT_EQ(s.data[12], ++index);
            EXPECT_EQ(s.data[13], c.lengths.size());
            joined.insert(joined.end(), s.data.begin() + 14, s.data.end());
        }
        EXPECT_EQ(lengths, c.lengths);
        EXPECT_EQ(joined, profile);
    }
}

// Records of formats without writer options answer 1 with kKroErrorNotSupported; a missing
// record is a missing block.
TEST(JpegDriver, OptionsOnOtherFormatsAreNotSupported) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    uint32_t quality = 50;
    for (int32_t format : {0, 1, 2, 3, 4, 6}) {
        ImageFile file{};
        file.format = format;
        EXPECT_EQ(kro->SetJpegOption(&file, 1, intptr_t(&quality)), 1) << format;
        EXPECT_EQ(kro->GetLastError(), kKroErrorNotSupported) << format;
    }
    EXPECT_EQ(kro->SetJpegOption(nullptr, 1, intptr_t(&quality)), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorNoDataBlock);
}

TEST(JpegDriver, OptionsAreCheckedAndComeBeforeTheFirstRow) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    JpegWriteCase w = SmallRgb();
    std::vector<uint8_t> pixels = PatternBytes(192);
    ImageBufferDescriptor d = JpegDescriptor(w, pixels.data());
    ImageFile file{};
    std::string path = kro.Folder() / "o.jpg";
    ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, 5, &file), 0);
    // Too many markers for the one-byte count.
    uint32_t huge = kJpegIccChunkBytes * kJpegIccMaxChunks + 1;
    uint8_t byte = 0;
    JpegProfileArgument profile{&byte, &huge};
    EXPECT_EQ(kro->SetJpegOption(&file, 2, intptr_t(&profile)), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorLayoutUnsupported);
    const auto cause = [&] { return LastRefusal(InstanceLibraryHandle(&*kro)->context); };
    EXPECT_EQ(kro->SetJpegOption(&file, 1, 0), 1);
    EXPECT_EQ(cause(), Refusal::kJpegOptionNoValue);
    JpegProfileArgument noLength{&byte, nullptr};
    EXPECT_EQ(kro->SetJpegOption(&file, 2, intptr_t(&noLength)), 1);
    EXPECT_EQ(cause(), Refusal::kJpegProfileNoLength);
    uint32_t one = 1;
    JpegProfileArgument noBytes{nullptr, &one};
    EXPECT_EQ(kro->SetJpegOption(&file, 2, intptr_t(&noBytes)), 1);
    EXPECT_EQ(cause(), Refusal::kJpegProfileNoBytes);
    EXPECT_EQ(kro->SetJpegOption(&file, 7, 0), 0); // other options do nothing
    d.regionHeight = 1;
    ASSERT_EQ(kro->WriteImageLines(&file, &d), 0);
    uint32_t quality = 50;
    EXPECT_EQ(kro->SetJpegOption(&file, 1, intptr_t(&quality)), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorLayoutUnsupported);
    // Closing with rows missing fails and takes the file away.
    EXPECT_EQ(kro->CloseImageWrite(&file, &d), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorLayoutUnsupported);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(JpegDriver, QualityAbove100IsWrittenAs100) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    JpegWriteCase w = SmallRgb();
    std::string a = kro.Folder() / "a.jpg";
    std::string b = kro.Folder() / "b.jpg";
    w.quality = 150;
    ASSERT_EQ(WriteJpegFile(kro.operator->(), a, w, PatternBytes(192)), 0);
    w.quality = 100;
    ASSERT_EQ(WriteJpegFile(kro.operator->(), b, w, PatternBytes(192)), 0);
    EXPECT_EQ(FileBytes(a), FileBytes(b));
}

TEST(JpegDriver, CmykInkAndFourChannelRgbRoundTrip) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    struct Case {
        BufferSpace buffer;
        int32_t fileChannels;
    };
    for (Case c : {Case{{color_space::kCMYK, 4, 1}, 4}, Case{{color_space::kRGB, 4, 0}, 3},
                   Case{{color_space::kGray, 1, 1}, 1}}) {
        const int32_t channels = c.buffer.channels;
        JpegWriteCase w = WriteCaseOf(c.buffer, 16, 8);
        w.quality = 100;
        // Flat blocks of one value per channel survive coding within a step or two.
        std::vector<uint8_t> pixels(size_t(16 * 8 * channels));
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(40 + 50 * (i % size_t(channels)));
        std::string path = kro.Folder() / "r.jpg";
        ASSERT_EQ(WriteJpegFile(kro.operator->(), path, w, pixels), 0);
        Samples back;
        ImageBufferDescriptor d{};
        ASSERT_EQ(ReadImage(path, 5, &back, &d, c.buffer.subtractive), 0);
        ASSERT_EQ(back.channels, c.fileChannels);
        for (size_t p = 0; p < 16 * 8; ++p) {
            for (int32_t k = 0; k < c.fileChannels; ++k) {
                int want = pixels[p * size_t(channels) + size_t(k)];
                int got = int(back.values[p * size_t(c.fileChannels) + size_t(k)]);
                ASSERT_NEAR(got, want, 2) << "pixel " << p << " channel " << k;
            }
        }
    }
}

TEST(JpegDriver, SixteenBitPlanarRowsUseHighBytesAndLeaveTheBufferAlone) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    const int32_t width = 8, height = 8;
    std::vector<uint16_t> planes[3];
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = width;
    d.fullHeight = d.regionHeight = height;
    d.planar = 1;
    d.channelCount = 3;
    d.colorSpace = color_space::kRGB;
    for (int32_t c = 0; c < 3; ++c) {
        planes[c].assign(size_t(width * height), uint16_t((60 + 70 * c) << 8 | 0xFF));
        d.channel[c].bits = 16;
        d.channel[c].pixelStride = 2;
        d.channel[c].lineStride = 2 * width;
        d.channel[c].data = reinterpret_cast<uint8_t*>(planes[c].data());
    }
    std::vector<uint16_t> before = planes[1];
    std::string path = kro.Folder() / "w.jpg";
    ImageFile file{};
    ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, 5, &file), 0);
    uint32_t quality = 100;
    ASSERT_EQ(kro->SetJpegOption(&file, 1, intptr_t(&quality)), 0);
    ASSERT_EQ(kro->WriteImageLines(&file, &d), 0);
    ASSERT_EQ(kro->CloseImageWrite(&file, &d), 0);
    EXPECT_EQ(planes[1], before);
    Samples back;
    ImageBufferDescriptor opened{};
    ASSERT_EQ(ReadImage(path, 5, &back, &opened, 0), 0);
    for (size_t i = 0; i < back.values.size(); ++i)
        ASSERT_NEAR(int(back.values[i]), 60 + 70 * int(i % 3), 2) << i;
}

TEST(JpegDriver, DamagedAndPartReadFiles) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    std::string good = kro.Folder() / "g.jpg";
    JpegWriteCase w = SmallRgb();
    w.width = 64;
    w.height = 64;
    ASSERT_EQ(WriteJpegFile(kro.operator->(), good, w, PatternBytes(64 * 64 * 3)), 0);
    std::vector<uint8_t> bytes = FileBytes(good);

    // Read in part: the close abandons the file without a failure.
    ImageFile file{};
    ImageBufferDescriptor d{};
    ASSERT_EQ(kro->OpenImageRead(good.c_str(), &d, 5, &file), 0);
    std::vector<uint8_t> row(size_t(d.channel[0].lineStride));
    ImageBufferDescriptor lines = d;
    lines.channel[0].data = row.data();
    lines.regionHeight = 1;
    ASSERT_EQ(kro->ReadImageLines(&file, &lines), 0);
    EXPECT_EQ(kro->CloseImageRead(&file, &d), 0);

    // A file cut inside its scan fails at the rows it no longer holds, as djpeg does.
    std::string cut = kro.Folder() / "cut.jpg";
    Save(cut, {bytes.begin(), bytes.begin() + long(bytes.size() * 2 / 3)});
    Samples samples;
    EXPECT_EQ(ReadImage(cut, 5, &samples, &d, 0), kKroErrorReadPastEnd);
    // A file of SOI only is a file cut short too.
    std::string empty = kro.Folder() / "soi.jpg";
    Save(empty, {0xFF, 0xD8});
    EXPECT_EQ(ReadImage(empty, 5, &samples, &d, 0), kKroErrorReadPastEnd);
    // No byte at all: libjpeg's empty input, 17.
    Save(empty, {});
    EXPECT_EQ(ReadImage(empty, 5, &samples, &d, 0), kKroErrorLayoutUnsupported);
    // Garbage after SOI.
    std::string junk = kro.Folder() / "junk.jpg";
    Save(junk, {0xFF, 0xD8, 0x12, 0x34, 0x56, 0x78, 0xFF, 0xD9});
    EXPECT_EQ(ReadImage(junk, 5, &samples, &d, 0), kKroErrorLayoutUnsupported);
}

// A few hundred bytes that declare a progressive image whose coefficients pass the decoder's
// bound are refused at the open with the memory code; a real progressive photograph's worth
// opens and reads.
TEST(JpegDriver, ProgressiveHeadersPastTheMemoryBoundAreRefused) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    const std::vector<uint8_t> small = ProgressiveJpeg(16, 16, PatternBytes(16 * 16 * 3));
    const struct {
        uint16_t width, height;
        int32_t code;
    } cases[] = {{10752, 18761, kKroErrorNoMemory},
                 {65500, 65500, kKroErrorNoMemory}, // libjpeg's largest side
                 {16, 16, 0},
                 // 24 megapixels fit the bound: the open succeeds, and the rows the file's
                 // scans do not hold are refused as damage, not for memory.
                 {4000, 6000, kKroErrorReadPastEnd}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const std::string path = kro.Folder() / "declared.jpg";
        Save(path, WithDeclaredSize(small, c.width, c.height));
        ImageFile file{};
        ImageBufferDescriptor d{};
        int32_t code =
            kro->OpenImageRead(path.c_str(), &d, 5, &file) == 0 ? 0 : kro->GetLastError();
        if (code == 0) {
            EXPECT_EQ(d.fullWidth, c.width);
            std::vector<uint8_t> row(size_t(d.channel[0].lineStride));
            ImageBufferDescriptor lines = d;
            lines.channel[0].data = row.data();
            lines.regionY = c.height - 1;
            lines.regionHeight = 1;
            if (kro->ReadImageLines(&file, &lines) != 0) code = kro->GetLastError();
            kro->CloseImageRead(&file, &d);
        }
        EXPECT_EQ(code, c.code);
    }
}

// The bytes read through a stream, counted.
struct CountedReads {
    StreamReadFunction read = nullptr;
    int64_t bytes = 0;
};
CountedReads gCounted;

int64_t CountingRead(void* buffer, int64_t byteCount, void* handle, void* contextWord) {
    const int64_t got = gCounted.read(buffer, byteCount, handle, contextWord);
    gCounted.bytes += std::max<int64_t>(got, 0);
    return got;
}

// A file to open over the bytes, through a stream whose reads are counted from 0.
ImageFile CountedFile(std::vector<uint8_t>& bytes, LibraryContext* context) {
    Stream* stream = NewBufferStream(bytes.data(), int64_t(bytes.size()), context);
    gCounted = CountedReads{stream->read, 0};
    stream->read = CountingRead;
    ImageFile file{};
    file.callerStream = stream;
    return file;
}

// Bands of a progressive file read from the bottom up give the rows a read from the top gives,
// and the file is decoded once more at most, not once per band.
TEST(JpegDriver, ProgressiveRowsReadUpwardsDecodeTheFileOnce) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    constexpr int32_t kWidth = 16, kHeight = 2048, kBand = 16;
    std::vector<uint8_t> bytes =
        ProgressiveJpeg(kWidth, kHeight, PatternBytes(kWidth * kHeight * 3));
    const std::string path = kro.Folder() / "tall.jpg";
    Save(path, bytes);
    Samples top;
    ImageBufferDescriptor d{};
    ASSERT_EQ(ReadImage(path, 5, &top, &d, 0), 0);

    LibraryContext context{};
    ImageFile file = CountedFile(bytes, &context);
    ASSERT_EQ(kro->OpenImageRead(nullptr, &d, 5, &file), 0);
    const size_t rowBytes = size_t(d.channel[0].lineStride);
    std::vector<uint8_t> band(rowBytes * kBand);
    ImageBufferDescriptor lines = d;
    lines.channel[0].data = band.data();
    lines.regionHeight = kBand;
    for (int32_t y = kHeight - kBand; y >= 0; y -= kBand) {
        lines.regionY = y;
        ASSERT_EQ(kro->ReadImageLines(&file, &lines), 0) << y;
        for (size_t i = 0; i < band.size(); ++i)
            ASSERT_EQ(band[i], top.values[size_t(y) * rowBytes + i]) << y << " " << i;
    }
    EXPECT_EQ(kro->CloseImageRead(&file, &d), 0);
    EXPECT_LE(gCounted.bytes, int64_t(3 * bytes.size()));
}

// A step back in a file whose rows, with the coefficients a progressive decoder holds, pass the
// bound is refused with the memory code, and the file is not decoded again (a read upwards used
// to start the decoding over for every band); one that fits keeps its rows and serves them.
TEST(JpegDriver, StepsBackPastTheBoundAreRefusedWithoutDecodingAgain) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    JpegWriteCase grey;
    grey.colorSpace = color_space::kGray;
    grey.channels = 1;
    grey.subtractive = 1;
    // Sixteen whole rows at the declared width: rows 8 and 9 decode, the rest is missing.
    grey.width = 8200;
    grey.height = 16;
    const std::string greyPath = kro.Folder() / "grey.jpg";
    ASSERT_EQ(WriteJpegFile(kro.operator->(), greyPath, grey, PatternBytes(8200 * 16)), 0);
    const std::vector<uint8_t> baseline = FileBytes(greyPath);
    const std::vector<uint8_t> progressive = ProgressiveJpeg(16, 16, PatternBytes(16 * 16 * 3));
    const std::vector<uint8_t> whole = ProgressiveJpeg(600, 400, PatternBytes(600 * 400 * 3));
    // The declared sizes are more than the files' scans hold. A step back that would keep more
    // than the bound is refused for memory before anything is decoded again; the rows the
    // scans do not hold are refused as damage (6): every row of a progressive file, whose scans
    // are decoded whole at the start, so that it never steps back.
    const struct {
        const char* name;
        const std::vector<uint8_t>* file;
        uint16_t width, height;
        int32_t rowCode, code;
    } cases[] = {
        // 537 MB of rows, just past the 512 MiB bound, from a baseline file of sixteen.
        {"baseline 8200 x 65500", &baseline, 8200, 65500, 0, kKroErrorNoMemory},
        {"progressive 9600 x 9600", &progressive, 9600, 9600, kKroErrorReadPastEnd,
         kKroErrorReadPastEnd},
        {"progressive 600 x 400", &whole, 600, 400, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = WithDeclaredSize(*c.file, c.width, c.height);
        LibraryContext context{};
        ImageFile file = CountedFile(bytes, &context);
        ImageBufferDescriptor d{};
        ASSERT_EQ(kro->OpenImageRead(nullptr, &d, 5, &file), 0) << kro->GetLastError();
        std::vector<uint8_t> row(size_t(d.channel[0].lineStride));
        ImageBufferDescriptor lines = d;
        lines.channel[0].data = row.data();
        lines.regionHeight = 1;
        auto read = [&](int32_t y) {
            lines.regionY = y;
            return kro->ReadImageLines(&file, &lines) == 0 ? 0 : kro->GetLastError();
        };
        ASSERT_EQ(read(8), c.rowCode);
        const int64_t before = gCounted.bytes;
        const int32_t code = read(3);
        EXPECT_EQ(code, c.code);
        if (code == kKroErrorNoMemory) {
            EXPECT_EQ(gCounted.bytes, before) << "decoded again";
            // Rows below the last one read are still served as before the refusal.
            EXPECT_EQ(read(9), c.rowCode);
        }
        kro->CloseImageRead(&file, &d);
    }
}

TEST(JpegDriver, PhotoshopTextOutsideAnApp13SegmentIsNoResolution) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    std::string path = kro.Folder() / "x.jpg";
    JpegWriteCase w = SmallRgb();
    w.dpi = 1; // below 5: the JFIF density is no resolution
    ASSERT_EQ(WriteJpegFile(kro.operator->(), path, w, PatternBytes(192)), 0);
    // An APP1 segment whose text says "Photoshop" and holds what looks like a resource 1005.
    std::vector<uint8_t> decoy = PhotoshopResolutionSegment(150);
    std::vector<uint8_t> bytes = InsertJpegSegment(FileBytes(path), 0xE1, decoy);
    Save(path, bytes);
    Samples samples;
    ImageBufferDescriptor d{};
    ASSERT_EQ(ReadImage(path, 5, &samples, &d, 0), 0);
    EXPECT_FLOAT_EQ(d.xResolution, 72.0f);
    // The same payload in APP13 counts; a resource that claims more bytes than its segment
    // holds ends the walk.
    Save(path, InsertJpegSegment(FileBytes(path), 0xED, decoy));
    ASSERT_EQ(ReadImage(path, 5, &samples, &d, 0), 0);
    EXPECT_FLOAT_EQ(d.xResolution, 150.0f);
    std::vector<uint8_t> lying = decoy;
    lying[14 + 11] = 40; // size 40 in a segment that holds 16
    std::string other = kro.Folder() / "lying.jpg";
    std::vector<uint8_t> base = FileBytes(path);
    Save(other, InsertJpegSegment(bytes, 0xED, lying));
    ASSERT_EQ(ReadImage(other, 5, &samples, &d, 0), 0);
    EXPECT_FLOAT_EQ(d.xResolution, 72.0f);
}

TEST(JpegDriver, RefusedSpacesAndOtherFormatsOption) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    JpegWriteCase w = SmallRgb();
    w.colorSpace = color_space::kLab;
    std::vector<uint8_t> pixels = PatternBytes(192);
    ImageBufferDescriptor d = JpegDescriptor(w, pixels.data());
    ImageFile file{};
    std::string path = kro.Folder() / "lab.jpg";
    EXPECT_EQ(kro->OpenImageWrite(path.c_str(), &d, 5, &file), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorLayoutUnsupported);
    ImageFile sun{};
    sun.format = 2;
    EXPECT_EQ(kro->SetJpegOption(&sun, 1, 0), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorNotSupported);
}

} // namespace
} // namespace kro::test
