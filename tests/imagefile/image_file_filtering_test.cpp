// Files resampled and filtered into files through the interface: the output has the input's
// format and the pixels of one run of the same Filter over the whole image; extra channels are
// trimmed; a cancel or a failing read leaves no output behind.
#include <filesystem>

#include "filter_run.h"
#include "tiff_writer_support.h"

namespace kro::test {
namespace {

// The leading `n` channels of the known rows, interleaved.
std::vector<uint8_t> Leading(const WriteCase& c, const std::vector<uint8_t>& rows, int32_t n) {
    std::vector<uint8_t> out;
    int32_t bytes = (c.bits + 7) / 8;
    for (int64_t p = 0; p < int64_t(c.width) * c.height; ++p)
        for (int32_t i = 0; i < n * bytes; ++i)
            out.push_back(rows[size_t(p * c.channels * bytes + i)]);
    return out;
}

// The run's rows without their padding.
std::vector<uint8_t> Packed(const FilterRun& run, int32_t pixelBytes) {
    std::vector<uint8_t> packed;
    size_t row = size_t(run.width) * size_t(pixelBytes);
    for (int32_t y = 0; y < run.height; ++y) {
        auto first = run.bytes.begin() + int64_t(y) * run.lineStride;
        packed.insert(packed.end(), first, first + int64_t(row));
    }
    return packed;
}

ImageBufferDescriptor Interleaved(const WriteCase& c, std::vector<uint8_t>& data, int32_t n) {
    ImageBufferDescriptor d = WriteDescriptor(c);
    int32_t bytes = (c.bits + 7) / 8;
    d.channelCount = n;
    d.channel[0].pixelStride = bytes * n;
    d.channel[0].lineStride = bytes * n * c.width;
    d.channel[0].data = data.data();
    d.xResolution = d.yResolution = 300;
    return d;
}

std::vector<uint8_t> OurRows(const std::string& path, ImageBufferDescriptor* d) {
    Samples s;
    EXPECT_EQ(ReadImage(path, 0, &s, d, d->subtractive), 0);
    return LibtiffRows(path);
}

// The file the writer makes of the case at 300 dpi (both directions).
std::string WriteInput(TestInstance& kro, const WriteCase& c, const std::vector<uint8_t>& rows) {
    std::string path = kro.Folder() / (std::string(c.name) + ".tif");
    ImageBufferDescriptor d = WriteDescriptor(c);
    d.yResolution = 300;
    ImageFile file{};
    EXPECT_EQ(kro->OpenImageWrite(path.c_str(), &d, 0, &file), 0);
    ImageBufferDescriptor lines = d;
    lines.regionHeight = c.height;
    std::vector<uint8_t> copy = rows;
    lines.channel[0].data = copy.data();
    EXPECT_EQ(kro->WriteImageLines(&file, &lines), 0);
    EXPECT_EQ(kro->CloseImageWrite(&file, &d), 0);
    return path;
}

TEST(ImageFileFiltering, ResampleHalvesAndMatchesOneRun) {
    TestInstance kro;
    const WriteCase cases[] = {
        {"rgb8", color_space::kRGB, 3, 8, 0, 2, 120, 700},
        {"rgba8", color_space::kRGB, 4, 8, 0, 2, 62, 300},
        {"gray16", color_space::kGray, 1, 16, 1, 0, 90, 800},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rows = KnownRows(c);
        std::string input = WriteInput(kro, c, rows);
        std::string output = kro.Folder() / "half.tif";
        ASSERT_EQ(kro->ResampleImageFileToFile(input.c_str(), output.c_str(), 150.0f), 0);
        int32_t n = c.colorSpace == color_space::kRGB ? 3 : c.channels;
        std::vector<uint8_t> leading = Leading(c, rows, n);
        float res[4] = {300, 300, 150, 150};
        kroobject filter{};
        ASSERT_EQ(kro->Create(9, kFilterTypeId, &filter, kFilterTypeKey, 6, kFilterSampleTypeKey, 1,
                              kFilterSampleResolutionsKey, 4, res),
                  0);
        ImageBufferDescriptor in = Interleaved(c, leading, n);
        FilterRun want = RunWholeImage(&filter, in);
        kro->DestroyObject(&filter);
        EXPECT_EQ(want.width, c.width / 2);
        EXPECT_EQ(want.height, c.height / 2);

        int32_t format = -1;
        ASSERT_EQ(kro->IdentifyImageFile(output.c_str(), &format), 0);
        EXPECT_EQ(format, 0);
        ImageBufferDescriptor d{};
        std::vector<uint8_t> got = OurRows(output, &d);
        EXPECT_EQ(d.fullWidth, c.width / 2);
        EXPECT_EQ(d.fullHeight, c.height / 2);
        EXPECT_EQ(d.channelCount, n);
        EXPECT_EQ(d.xResolution, 150.0f);
        EXPECT_TRUE(got == Packed(want, n * ((c.bits + 7) / 8)));
    }
}

TEST(ImageFileFiltering, SharpenMatchesOneRunOfKind14) {
    TestInstance kro;
    const WriteCase cases[] = {
        {"rgb8", color_space::kRGB, 3, 8, 0, 2, 150, 500},
        {"rgba8", color_space::kRGB, 4, 8, 0, 2, 80, 120},
        {"cmyk16", color_space::kCMYK, 4, 16, 1, 5, 70, 200},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rows = KnownRows(c);
        std::string input = WriteInput(kro, c, rows);
        std::string output = kro.Folder() / "sharp.tif";
        ASSERT_EQ(kro->FilterImageFile(input.c_str(), output.c_str(), 5, 40, 60, 120.0f), 0)
            << kro->GetLastError();
        int32_t n = c.colorSpace == color_space::kRGB ? 3 : c.channels;
        std::vector<uint8_t> leading = Leading(c, rows, n);
        float tones[5] = {255, 255, 255, 255, 255};
        kroobject filter{};
        ASSERT_EQ(kro->Create(22, kFilterTypeId, &filter, kFilterTypeKey, 14, kFilterWidthKey, 5,
                              kFilterHeightKey, 5, kFilterStrengthKey, 120.0, 0xf1c0a1, 40,
                              0xf1b0a1, 60, 0xf1d0a1, 0, kFilterUsmComponentKey, 4, 0xf1e0a1, 0,
                              kFilterUsmTonesKey, tones),
                  0);
        ImageBufferDescriptor in = Interleaved(c, leading, n);
        in.subtractive = c.subtractive;
        FilterRun want = RunWholeImage(&filter, in);
        kro->DestroyObject(&filter);
        ImageBufferDescriptor d{};
        d.subtractive = c.subtractive;
        std::vector<uint8_t> got = OurRows(output, &d);
        ASSERT_EQ(want.width, c.width);
        ASSERT_EQ(want.height, c.height);
        EXPECT_TRUE(got == Packed(want, n * ((c.bits + 7) / 8)));
        EXPECT_FALSE(got == leading) << "the filter changed nothing";
    }
}

int32_t Cancel(void*) {
    return 1;
}

TEST(ImageFileFiltering, FailuresLeaveNoOutput) {
    TestInstance kro;
    const WriteCase c = {"rgb8", color_space::kRGB, 3, 8, 0, 2, 120, 700};
    std::vector<uint8_t> rows = KnownRows(c);
    std::string input = WriteInput(kro, c, rows);
    std::string output = kro.Folder() / "out.tif";
    kro->SetAttributes(3, nullptr, kKroKeyCancelCallback, &Cancel);
    EXPECT_EQ(kro->ResampleImageFileToFile(input.c_str(), output.c_str(), 150.0f), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorCancelled);
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(kro->FilterImageFile(input.c_str(), output.c_str(), 5, 40, 60, 120.0f), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorCancelled);
    EXPECT_FALSE(std::filesystem::exists(output));
    KROCancelCallback none = nullptr;
    kro->SetAttributes(3, nullptr, kKroKeyCancelCallback, none);
    // The last strips cut off: the read fails midway.
    std::filesystem::resize_file(input, std::filesystem::file_size(input) / 2);
    EXPECT_EQ(kro->ResampleImageFileToFile(input.c_str(), output.c_str(), 150.0f), 1);
    EXPECT_NE(kro->GetLastError(), 0);
    EXPECT_FALSE(std::filesystem::exists(output));
    std::string missing = kro.Folder() / "missing.tif";
    EXPECT_EQ(kro->FilterImageFile(missing.c_str(), output.c_str(), 5, 40, 60, 120.0f), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorFileOpen);
    EXPECT_FALSE(std::filesystem::exists(output));
}

} // namespace
} // namespace kro::test
