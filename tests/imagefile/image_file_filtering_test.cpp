// Files resampled and filtered into files through the interface: the output has the input's
// format and the pixels of one run of the same Filter over the whole image; extra channels
// (alpha) are resampled with the colours and carried past the sharpening unchanged; a cancel or a
// failing read leaves no output behind. A file resampled into a pixel cache answers region and
// pixel queries with the same pixels, and its temporary file goes with the handle.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "filter_run.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/interface.h"
#include "tests/imagefile/tiff/tiff_writer_support.h"

namespace kro::test {
namespace {

// The leading `n` channels of the known rows, interleaved.
std::vector<uint8_t> Leading(const WriteCase& c, const std::vector<uint8_t>& rows, int32_t n) {
    // A sample takes its bits rounded up to bytes: 8 bits give 1, 16 give 2. Pixel p starts at p *
    // channels * bytes and its first n * bytes are kept. With four 8-bit channels and n = 3, pixel
    // 1 gives bytes 4, 5 and 6, and byte 7 is dropped.
    std::vector<uint8_t> out;
    int32_t bytes = (c.bits + 7) / 8;
    for (int64_t p = 0; p < int64_t(c.width) * c.height; ++p)
        for (int32_t i = 0; i < n * bytes; ++i)
            out.push_back(rows[size_t(p * c.channels * bytes + i)]);
    return out;
}

// The run's rows without their padding.
std::vector<uint8_t> Packed(const FilterRun& run, int32_t pixelBytes) {
    // A run's lineStride may be longer than its pixels need, while the rows it is compared with
    // are tight. Each row is therefore copied from y * lineStride, but only for width * pixelBytes
    // bytes.
    std::vector<uint8_t> packed;
    size_t row = size_t(run.width) * size_t(pixelBytes);
    for (int32_t y = 0; y < run.height; ++y) {
        auto first = run.bytes.begin() + int64_t(y) * run.lineStride;
        packed.insert(packed.end(), first, first + int64_t(row));
    }
    return packed;
}

// Describes `data` as one interleaved plane of n channels. The descriptor points into the vector,
// so the vector must outlive it and must not be resized before the filter has run.
ImageBufferDescriptor Interleaved(const WriteCase& c, std::vector<uint8_t>& data, int32_t n) {
    ImageBufferDescriptor d = WriteDescriptor(c);
    int32_t bytes = (c.bits + 7) / 8;
    d.channelCount = n;
    // A pixel spans n samples and a line has no padding: three 8-bit channels at width 150 give
    // strides of 3 and 450.
    d.channel[0].pixelStride = bytes * n;
    d.channel[0].lineStride = bytes * n * c.width;
    d.channel[0].data = data.data();
    // The same 300 dpi as the file from WriteInput, so that the reference run and the library
    // start from equal resolutions.
    d.xResolution = d.yResolution = 300;
    return d;
}

// Reads the file in two ways: ReadImage must succeed and fills the descriptor, while the bytes
// returned come from LibtiffRows. d->subtractive is an input, so the caller sets it before the
// call.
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
    // The region covers the full height, so one WriteImageLines call delivers the whole image.
    lines.regionHeight = c.height;
    // The descriptor's data pointer is not const, so the writer gets a copy and the caller's rows
    // stay usable as the reference.
    std::vector<uint8_t> copy = rows;
    lines.channel[0].data = copy.data();
    EXPECT_EQ(kro->WriteImageLines(&file, &lines), 0);
    EXPECT_EQ(kro->CloseImageWrite(&file, &d), 0);
    return path;
}

// One whole-image run of the kind-6 filter from 300 dpi to the given resolution; the file
// driver scales the whole image, sized to the nearest pixel (`wholeSize`), the cache does not.
FilterRun Resampled(TestInstance& kro, const WriteCase& c, const std::vector<uint8_t>& rows,
                    int32_t n, float resolution, bool wholeSize) {
    // Has to live until RunWholeImage returns, because the input descriptor points into it.
    std::vector<uint8_t> leading = Leading(c, rows, n);
    // The source resolution in both directions, then the one to reach.
    float res[4] = {300, 300, resolution, resolution};
    kroobject filter{};
    EXPECT_EQ(kro311::Create(*kro, kFilterTypeId, &filter, kFilterTypeKey, kKroFilterResample,
                             kFilterSampleTypeKey, 1, kFilterSampleResolutionsKey, 4, res),
              0);
    if (wholeSize) {
        EXPECT_EQ(kro311::SetAttributes(*kro, &filter, kFilterWholeSizeKey, 1), 0);
    }
    ImageBufferDescriptor in = Interleaved(c, leading, n);
    FilterRun want = RunWholeImage(&filter, in);
    // RunWholeImage has released the filter's working state, but the object itself is still the
    // caller's to destroy.
    kro->DestroyObject(&filter);
    return want;
}

TEST(ImageFileFiltering, BilevelFilesAreRefusedByEveryFilteringEntry) {
    // Rows of a bit a pixel: the filters read bytes, so they would read past each row.
    TestInstance kro;
    // At one bit a pixel these widths need 1, 2 and 10 bytes a row: part of a single byte, one bit
    // over a byte, and a longer row with unused bits at its end.
    for (int32_t width : {2, 9, 75}) {
        SCOPED_TRACE(width);
        const WriteCase c = {"bw", color_space::kBW, 1, 1, 1, 0, width, 3};
        const std::string input = WriteInput(kro, c, KnownRows(c));
        const std::string output = kro.Folder() / "out.tif";
        kroobject cache{};
        ImageFile file{};
        ImageBufferDescriptor out{};
        // The calls are wrapped so that each runs inside the loop below, under its own trace, and
        // its error code is read before the next call can replace it.
        const struct {
            const char* entry;
            std::function<int32_t()> call;
        } entries[] = {
            {"ResampleImageFileToFile",
             [&] { return kro->ResampleImageFileToFile(input.c_str(), output.c_str(), 150.0f); }},
            {"FilterImageFile",
             [&] { return kro->FilterImageFile(input.c_str(), output.c_str(), 3, 10, 2, 0.5f); }},
            {"ResampleImageFile",
             [&] { return kro->ResampleImageFile(&cache, input.c_str(), &file, &out, 0); }},
        };
        for (const auto& e : entries) {
            SCOPED_TRACE(e.entry);
            // The return value only says that the call failed; the cause is read from
            // GetLastError.
            EXPECT_EQ(e.call(), 1);
            EXPECT_EQ(kro->GetLastError(), kKroErrorLayoutUnsupported);
        }
        // A typeId of 0 marks an empty handle, so there is nothing to destroy after the refusals.
        EXPECT_EQ(cache.typeId, 0u);
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

TEST(ImageFileFiltering, ResampleHalvesAndMatchesOneRun) {
    TestInstance kro;
    // The sizes are even, so going from 300 to 150 dpi halves them without a remainder: 120x700
    // becomes 60x350, 62x300 becomes 31x150 and 90x800 becomes 45x400. The size checks can
    // therefore use a plain division by two.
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
        // Every channel, alpha included, moves as the colours move.
        const int32_t n = c.channels;
        FilterRun want = Resampled(kro, c, rows, n, 150.0f, true);
        EXPECT_EQ(want.width, c.width / 2);
        EXPECT_EQ(want.height, c.height / 2);

        int32_t format = -1;
        ASSERT_EQ(kro->IdentifyImageFile(output.c_str(), &format), 0);
        // Format 0 is TIFF, the format of the input.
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
        // Only the colours are sharpened. An RGBA file has 4 channels but n is 3, which leaves the
        // alpha out of the reference run; for CMYK all 4 channels are colours.
        int32_t n = c.colorSpace == color_space::kRGB ? 3 : c.channels;
        std::vector<uint8_t> leading = Leading(c, rows, n);
        float tones[5] = {255, 255, 255, 255, 255};
        kroobject filter{};
        // The reference filter must carry the same settings as the FilterImageFile call above: 5
        // is both width and height, 120 is the strength, and 40 and 60 go to the two numeric keys
        // after it. A value changed in one place has to be changed in the other.
        ASSERT_EQ(kro311::Create(*kro, kFilterTypeId, &filter, kFilterTypeKey,
                                 kKroFilterUsmDescreen, kFilterWidthKey, 5, kFilterHeightKey, 5,
                                 kFilterStrengthKey, 120.0, 0xf1c0a1, 40, 0xf1b0a1, 60, 0xf1d0a1, 0,
                                 kFilterUsmComponentKey, 4, 0xf1e0a1, 0, kFilterUsmTonesKey, tones),
                  0);
        ImageBufferDescriptor in = Interleaved(c, leading, n);
        in.subtractive = c.subtractive;
        FilterRun want = RunWholeImage(&filter, in);
        kro->DestroyObject(&filter);
        ImageBufferDescriptor d{};
        // Set before OurRows, which hands this flag to ReadImage.
        d.subtractive = c.subtractive;
        std::vector<uint8_t> got = OurRows(output, &d);
        // These two stop the test on a mismatch because the loop below walks c.width * c.height
        // pixels of the run; a smaller result would be read past its end.
        ASSERT_EQ(want.width, c.width);
        ASSERT_EQ(want.height, c.height);
        EXPECT_EQ(d.channelCount, c.channels);
        // The colours as one run sharpens them, the channels after them as they were.
        const int32_t bytes = (c.bits + 7) / 8;
        const std::vector<uint8_t> colours = Packed(want, n * bytes);
        std::vector<uint8_t> expected;
        // Rebuilds each pixel from two sources. For RGBA, pixel p takes bytes 3p to 3p + 2 of the
        // sharpened colours and then byte 4p + 3 of the input rows. Where n equals the channel
        // count, the second range is empty.
        for (int64_t p = 0; p < int64_t(c.width) * c.height; ++p) {
            expected.insert(expected.end(), colours.begin() + p * n * bytes,
                            colours.begin() + (p + 1) * n * bytes);
            expected.insert(expected.end(), rows.begin() + (p * c.channels + n) * bytes,
                            rows.begin() + (p + 1) * c.channels * bytes);
        }
        EXPECT_TRUE(got == expected);
        // Without this check, a filter that merely copied its input would pass the comparison
        // above.
        EXPECT_FALSE(colours == leading) << "the filter changed nothing";
    }
}

// Asks for a cancel each time it is called, so an operation ends the first time it consults the
// callback.
int32_t Cancel(void*) {
    return 1;
}

TEST(ImageFileFiltering, FailuresLeaveNoOutput) {
    TestInstance kro;
    const WriteCase c = {"rgb8", color_space::kRGB, 3, 8, 0, 2, 120, 700};
    std::vector<uint8_t> rows = KnownRows(c);
    std::string input = WriteInput(kro, c, rows);
    std::string output = kro.Folder() / "out.tif";
    // Set with no object, the callback applies to the instance and stays in force for both calls
    // below, until it is replaced by null.
    kro311::SetAttributes(*kro, nullptr, kKroKeyCancelCallback, &Cancel);
    EXPECT_EQ(kro->ResampleImageFileToFile(input.c_str(), output.c_str(), 150.0f), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorCancelled);
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(kro->FilterImageFile(input.c_str(), output.c_str(), 5, 40, 60, 120.0f), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorCancelled);
    EXPECT_FALSE(std::filesystem::exists(output));
    // A variable of the callback's type, so that the attribute call receives a null of that
    // pointer type. The callback has to go before the next cases, or they would end as cancelled
    // rather than with their own errors.
    KROCancelCallback none = nullptr;
    kro311::SetAttributes(*kro, nullptr, kKroKeyCancelCallback, none);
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

// A resolution no resample can reach is refused with a code and its cause, never with 0.
TEST(ImageFileFiltering, UnreachableResolutionsAnswerACodeOfTheirOwn) {
    TestInstance kro;
    const WriteCase c = {"rgb8", color_space::kRGB, 3, 8, 0, 2, 120, 700};
    std::vector<uint8_t> rows = KnownRows(c);
    std::string input = WriteInput(kro, c, rows);
    std::string output = kro.Folder() / "out.tif";
    // LastRefusal reads the cause from the library's context, which the public interface used
    // above does not hand out, so it is fetched from the instance.
    LibraryContext* context = InstanceLibraryHandle(&*kro)->context;
    // The values fail in different ways. At 1e12 dpi a width of 120 would grow to 120 * 1e12 / 300
    // = 4e11, more than 32 bits hold, and at 1e30 even 64 bits are too few. NaN answers false to
    // every ordered comparison, so a test for "zero or less" alone would let it through.
    for (const float resolution : {1e30f, 1e12f, -1.0f, 0.0f, NAN, INFINITY}) {
        EXPECT_EQ(kro->ResampleImageFileToFile(input.c_str(), output.c_str(), resolution), 1)
            << resolution;
        EXPECT_NE(kro->GetLastError(), 0) << resolution;
        EXPECT_NE(LastRefusal(context), Refusal::kUnnamed) << resolution;
        EXPECT_FALSE(std::filesystem::exists(output)) << resolution;
    }
}

// Temporary files go to a folder of the test's own while it lives.
class OwnTemporaryFolder {
  public:
    // folder_ is built before this body runs, so the path exists when TMPDIR is set. At the end
    // the variable is cleared before folder_ is destroyed, so it does not go on naming a folder
    // that is gone.
    OwnTemporaryFolder() { setenv("TMPDIR", folder_.Path().c_str(), 1); }
    ~OwnTemporaryFolder() { unsetenv("TMPDIR"); }
    // The library's temporary files in it (the test's own folders are there too).
    int32_t Files() const {
        // The iterator does not descend into subfolders, so only entries directly in the folder
        // are counted.
        int32_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
            n += entry.path().filename().string().starts_with("krotemp") ? 1 : 0;
        return n;
    }

  private:
    TempFolder folder_;
};

// Position and size are counted in pixels of the reduced image, where `shift` halves the image
// that many times: x = 1 at shift 2 is column 4 of the full one.
struct RegionCase {
    int16_t x, y, w, h, shift;
};

// A test's own temporary folder and instance, and a cache's handle, record and descriptor.
class PixelCache : public testing::Test {
  protected:
    // Also fills `rows`, from which the reference run is made, so it must be called before
    // Resampled.
    std::string Input(const WriteCase& c) {
        rows = KnownRows(c);
        return WriteInput(kro, c, rows);
    }
    // Declared before the instance, so TMPDIR already points here when the instance is created,
    // and still does while the instance is destroyed, since members go in reverse order.
    OwnTemporaryFolder temporary;
    TestInstance kro;
    std::vector<uint8_t> rows;
    kroobject cache{};
    ImageFile file{};
    ImageBufferDescriptor out{};
};

TEST_F(PixelCache, RegionAndPixelQueriesGiveTheResampledImage) {
    // At 72 dpi the first case comes out even, 250x700 to 60x168. The others do not (130 * 72 /
    // 300 is 31.2), so the expected sizes are taken from the reference run and not computed here.
    const WriteCase cases[] = {
        {"rgb8", color_space::kRGB, 3, 8, 0, 2, 250, 700},
        {"rgba8", color_space::kRGB, 4, 8, 0, 2, 130, 90},
        {"gray16", color_space::kGray, 1, 16, 1, 0, 170, 300},
    };
    for (const WriteCase& c : cases) {
        std::string input = Input(c);
        // Every channel is cached: the alpha of an RGBA file is resampled with its colours.
        const int32_t n = c.channels;
        int32_t p = n * ((c.bits + 7) / 8);
        FilterRun want = Resampled(kro, c, rows, n, 72.0f, false);
        // Points at a pixel of the full-size reference, stepping by the run's own lineStride,
        // which may include padding.
        auto pixel = [&](int64_t x, int64_t y) {
            return want.bytes.begin() + y * want.lineStride + x * p;
        };
        const int16_t w = int16_t(want.width), h = int16_t(want.height);
        // Widths at a shift are rounded up, as the first pixel of an incomplete group still
        // counts: a width of 31 at shift 2 gives (31 + 3) / 4 = 8 columns, the last one taken from
        // column 28. The second and third regions end exactly at the right edge for an even width.
        const RegionCase regions[] = {
            {0, 0, w, h, 0},
            {3, 5, int16_t(w - 3), 1, 0},
            {2, 1, int16_t(w / 2 - 2), int16_t(h / 2 - 1), 1},
            {0, 0, int16_t((w + 3) / 4), int16_t((h + 3) / 4), 2},
            {1, 2, 3, int16_t(h / 4 - 2), 2},
            {3, 4, 7, 9, 0}, // a size again: the buffer of the same size is refilled
        };
        for (uint8_t bottomUp : {uint8_t(0), uint8_t(1)}) {
            SCOPED_TRACE(std::string(c.name) + (bottomUp != 0 ? " bottom-up" : " top-down"));
            file = {};
            out = {};
            ASSERT_EQ(kro->ResampleImageFile(&cache, input.c_str(), &file, &out, bottomUp), 0)
                << kro->GetLastError();
            EXPECT_EQ(cache.typeId, 0x200000u);
            EXPECT_EQ(file.callerStream, nullptr) << "a stream closed with the input";
            EXPECT_EQ(out.fullWidth, want.width);
            EXPECT_EQ(out.fullHeight, want.height);
            EXPECT_EQ(out.channelCount, n);
            EXPECT_EQ(temporary.Files(), 1);
            for (const RegionCase& r : regions) {
                SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h
                                                << " shift " << r.shift);
                // The query rewrites the descriptor with the region's size and data. Working on a
                // copy keeps `out` describing the whole image for the next region.
                ImageBufferDescriptor d = out;
                // Through the typed front: the descriptor's address arrives whole.
                ASSERT_EQ(kro311::SetAttributes(*kro.operator->(), &cache, &d, r.x, r.y, r.w, r.h,
                                                r.shift),
                          0)
                    << kro->GetLastError();
                ASSERT_EQ(d.fullWidth, r.w);
                ASSERT_EQ(d.regionHeight, r.h);
                // A region's rows come without padding, whatever stride the reference run has.
                ASSERT_EQ(d.channel[0].lineStride, r.w * p);
                int64_t step = int64_t(1) << r.shift;
                bool same = true;
                for (int32_t y = 0; y < r.h; ++y) {
                    int32_t row = bottomUp != 0 ? r.h - 1 - y : y;
                    for (int32_t x = 0; x < r.w; ++x) {
                        const uint8_t* got =
                            d.channel[0].data + int64_t(row) * d.channel[0].lineStride + x * p;
                        // A reduced region is picked from the full image, not averaged: each
                        // step-th pixel is taken, and the origin is scaled too. For x = 1 at shift
                        // 2, the region's third column is (1 + 2) * 4 = 12.
                        auto at = pixel((r.x + x) * step, (r.y + y) * step);
                        same = same && std::equal(at, at + p, got);
                    }
                }
                EXPECT_TRUE(same);
            }
            // Pixel queries count y from the top in both orientations, so the same reference pixel
            // is expected whether or not the cache is bottom-up.
            const int32_t points[][2] = {{0, 0}, {w - 1, h - 1}, {w / 2, 3}, {1, h - 2}};
            for (const auto& point : points) {
                uint8_t got[8] = {};
                ASSERT_EQ(kro311::GetAttributes(*kro, &cache, point[0], point[1], got), 0);
                EXPECT_TRUE(
                    std::equal(pixel(point[0], point[1]), pixel(point[0], point[1]) + p, got))
                    << point[0] << "," << point[1];
            }
            // Destroyed within the loop because the next round reuses the handle and expects to
            // find exactly one temporary file.
            EXPECT_EQ(kro->DestroyObject(&cache), 0);
            EXPECT_EQ(cache.typeId, 0u);
            EXPECT_EQ(temporary.Files(), 0);
        }
    }
}

TEST_F(PixelCache, QueriesOutsideTheImageAreRefused) {
    const WriteCase c = {"rgb8", color_space::kRGB, 3, 8, 0, 2, 250, 300};
    std::string input = Input(c);
    ASSERT_EQ(kro->ResampleImageFile(&cache, input.c_str(), &file, &out, 0), 0);
    const int16_t w = int16_t(out.fullWidth), h = int16_t(out.fullHeight);
    // The image is 60x72 here, and several cases lie one step past a limit. At shift 1 there are
    // 30 columns, so a width of 31 is too much; at shift 2 there are (72 + 3) / 4 = 18 rows, 0 to
    // 17, so y = 18 is outside. Empty and negative sizes are refused, and so are shifts of -1 and
    // 16, even for a single pixel at the origin.
    const RegionCase outside[] = {
        {0, 0, int16_t(w + 1), 1, 0},
        {0, 0, 1, int16_t(h + 1), 0},
        {w, 0, 1, 1, 0},
        {0, h, 1, 1, 0},
        {-1, 0, 1, 1, 0},
        {0, -2, 1, 1, 0},
        {0, 0, 0, 1, 0},
        {0, 0, 1, -1, 0},
        {0, 0, int16_t(w / 2 + 1), 1, 1},
        {0, int16_t((h + 3) / 4), 1, 1, 2},
        {0, 0, 1, 1, -1},
        {0, 0, 1, 1, 16},
    };
    for (const RegionCase& r : outside) {
        ImageBufferDescriptor d = out;
        EXPECT_EQ(kro311::SetAttributes(*kro.operator->(), &cache, &d, r.x, r.y, r.w, r.h, r.shift),
                  1)
            << r.x << "," << r.y << " " << r.w << "x" << r.h << " shift " << r.shift;
        EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    }
    // A typed null, so that the call still takes the form of a region query with a descriptor
    // argument.
    ImageBufferDescriptor* none = nullptr;
    EXPECT_EQ(kro311::SetAttributes(*kro, &cache, none, 0, 0, 1, 1, 0), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    // A descriptor of another pixel size cannot be filled from the cached rows.
    ImageBufferDescriptor gray = out;
    gray.channelCount = 1;
    EXPECT_EQ(kro311::SetAttributes(*kro, &cache, &gray, 0, 0, 1, 1, 0), 1);
    uint8_t got[4] = {};
    // The first column and row past each edge: w and h are already outside, as counting starts at
    // 0.
    const int32_t points[][2] = {{w, 0}, {0, h}, {-1, 0}, {0, -1}};
    for (const auto& point : points) {
        EXPECT_EQ(kro311::GetAttributes(*kro, &cache, point[0], point[1], got), 1);
        EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    }
    uint8_t* nowhere = nullptr;
    EXPECT_EQ(kro311::GetAttributes(*kro, &cache, 0, 0, nowhere), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    // The cache still answers after the refusals.
    EXPECT_EQ(kro311::GetAttributes(*kro, &cache, w - 1, h - 1, got), 0);
    EXPECT_EQ(kro->DestroyObject(&cache), 0);
    EXPECT_EQ(temporary.Files(), 0);
}

// The failures share one input file and one handle, so their order matters: the cases that need a
// whole file come before the one that truncates it.
TEST_F(PixelCache, FailuresLeaveTheHandleEmptyAndNoFile) {
    const WriteCase c = {"rgb8", color_space::kRGB, 3, 8, 0, 2, 120, 700};
    std::string input = Input(c);
    EXPECT_EQ(kro->ResampleImageFile(&cache, input.c_str(), &file, nullptr, 0), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    // No name and no stream of the caller's.
    EXPECT_EQ(kro->ResampleImageFile(&cache, nullptr, &file, &out, 0), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(cache.typeId, 0u);
    std::string missing = kro.Folder() / "missing.tif";
    EXPECT_EQ(kro->ResampleImageFile(&cache, missing.c_str(), &file, &out, 0), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorFileOpen);
    EXPECT_EQ(cache.typeId, 0u);
    std::string text = kro.Folder() / "text.tif";
    {
        // The name ends in .tif but the content is plain text, so the call has to fail on what it
        // reads. The file is closed at once, which puts the text on disk before the library opens
        // it.
        std::FILE* f = std::fopen(text.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not an image at all", f);
        std::fclose(f);
    }
    // Cleared before each later attempt, so that nothing an earlier failure left in the record can
    // be taken for a stream of the caller's.
    file = {};
    EXPECT_EQ(kro->ResampleImageFile(&cache, text.c_str(), &file, &out, 0), 1);
    EXPECT_EQ(cache.typeId, 0u);
    kro311::SetAttributes(*kro, nullptr, kKroKeyCancelCallback, &Cancel);
    file = {};
    EXPECT_EQ(kro->ResampleImageFile(&cache, input.c_str(), &file, &out, 0), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorCancelled);
    EXPECT_EQ(cache.typeId, 0u);
    KROCancelCallback none = nullptr;
    kro311::SetAttributes(*kro, nullptr, kKroKeyCancelCallback, none);
    std::filesystem::resize_file(input, std::filesystem::file_size(input) / 2);
    file = {};
    EXPECT_EQ(kro->ResampleImageFile(&cache, input.c_str(), &file, &out, 0), 1);
    EXPECT_NE(kro->GetLastError(), 0);
    EXPECT_EQ(cache.typeId, 0u);
    // Counted once after all the failures: a temporary file left by any of them would still be
    // here.
    EXPECT_EQ(temporary.Files(), 0);
}

} // namespace
} // namespace kro::test
