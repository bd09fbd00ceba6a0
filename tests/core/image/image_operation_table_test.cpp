// Every operation that takes an image descriptor, walked with records that contradict their
// buffers or the work: a smaller destination, no width, no channels, negative sizes, a short
// line stride, a channel count the work cannot take and a zero-filled record. Each is refused with
// its code before anything is written: the buffers, and the guard bytes after them, stay as they
// were, and the instance answers the valid pair afterwards. The list of rows is tied to the
// operation table: an operation with a descriptor and no row fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kro311/analysis/histograms/histogram2.h"
#include "kro311/core/image/color_space.h"
#include "tests/core/image/operation_objects.h"
#include "tests/core/image_fixtures.h"
#include "tests/core/operation_rows.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/installed_profiles.h"

namespace kro {
namespace {

using Image = test::GuardedImage;

enum class Case {
    Smaller,
    ZeroWidth,
    ZeroChannels,
    Negative,
    ShortStride,
    Contradicting,
    ZeroFilled
};
const std::map<Case, const char*> kCaseNames = {
    {Case::Smaller, "smaller destination"},   {Case::ZeroWidth, "zero width"},
    {Case::ZeroChannels, "zero channels"},    {Case::Negative, "negative sizes"},
    {Case::ShortStride, "short line stride"}, {Case::Contradicting, "channels against the work"},
    {Case::ZeroFilled, "zero-filled record"},
};
const std::set<Case> kPairCases = {Case::Smaller,   Case::ZeroWidth,   Case::ZeroChannels,
                                   Case::Negative,  Case::ShortStride, Case::Contradicting,
                                   Case::ZeroFilled};
const std::set<Case> kSingleCases = {Case::ZeroChannels, Case::Negative, Case::ShortStride,
                                     Case::ZeroFilled};

// The objects the rows run: made on first use, one each per test.
class ImageOperationTable : public test::OperationObjects {
  public:
    kroobject* Box(ImageBufferDescriptor* image) {
        kroobject* box = BoxFilter();
        EXPECT_EQ(kro_->PrepareFilter(box, image), 0) << LastError();
        return box;
    }
    kroobject* Histogram(ImageBufferDescriptor* image) { return HistogramOf(image); }
    std::vector<float> Counts(kroobject* histogram) {
        float* counts = nullptr;
        EXPECT_EQ(kro311::GetAttributes(*kro_, histogram, kHistogramArrayKey, 1, &counts), 0);
        return counts != nullptr ? std::vector<float>(counts, counts + 256) : std::vector<float>{};
    }
    // A 16 x 16 RGB TIFF of the table's ramp, written on first use.
    const std::string& Tiff();

  private:
    std::string tiff_;
};

using Fixture = ImageOperationTable;

// Rows of the image files open for writing or reading; closed again on every way out.
struct WrittenFile {
    Fixture& f;
    ImageFile file{};
    ImageBufferDescriptor opened;
    bool open = false;
    WrittenFile(Fixture& fixture, const ImageBufferDescriptor& image, const std::string& path)
        : f(fixture), opened(image) {
        open = f.kro().OpenImageWrite(path.c_str(), &opened, 0, &file) == 0;
        EXPECT_TRUE(open) << f.Error();
    }
    ~WrittenFile() {
        if (open) f.kro().CloseImageWrite(&file, &opened);
    }
};
struct ReadFile {
    Fixture& f;
    ImageFile file{};
    ImageBufferDescriptor opened{};
    bool open = false;
    ReadFile(Fixture& fixture, const std::string& path) : f(fixture) {
        open = f.kro().OpenImageRead(path.c_str(), &opened, 0, &file) == 0;
        EXPECT_TRUE(open) << f.Error();
    }
    ~ReadFile() {
        if (open) f.kro().CloseImageRead(&file, &opened);
    }
};
// The answer of the operation and the code it left.
struct Outcome {
    int32_t result;
    int32_t code;
};
// Runs the operation on the source and the image the cases change (for a single-image
// operation, the source is not used); extra outputs it checks itself.
using Run = std::function<Outcome(Fixture&, ImageBufferDescriptor*, ImageBufferDescriptor*)>;

struct Row {
    const char* name;
    Run run; // null: no case applies, `reason` says why
    std::set<Case> cases;
    Image (*source)(); // the valid pair
    Image (*target)();
    Image (*contradicting)(); // the target with channels the work cannot take
    int32_t contradictingCode;
    const char* reason;
    std::map<Case, int32_t> codes = {}; // where a case is refused with another code than 13
};

Image Rgb() {
    return Image(16, 16, 3, color_space::kRGB);
}
// The cases of an operation that reads the record alone, no pixel.
const std::set<Case> kRecordCases = {Case::ZeroChannels, Case::Negative, Case::ZeroFilled};
Image Cmyk() {
    return Image(16, 16, 4, color_space::kCMYK);
}
Image RgbOf3() {
    return Image(16, 16, 3, color_space::kRGB);
}
Image Gray() {
    return Image(16, 16, 1, color_space::kGray);
}
Image TwoChannels() {
    return Image(16, 16, 2, 0);
}
// Frames the sampling takes: at least 33 x 18.
Image RgbFrame() {
    return Image(40, 20, 3, color_space::kRGB);
}
Image TwoChannelFrame() {
    return Image(40, 20, 2, color_space::kRGB);
}

const std::string& ImageOperationTable::Tiff() {
    if (tiff_.empty()) {
        tiff_ = (std::filesystem::path(root_.Path()) / "rows.tif").string();
        Image image = Rgb();
        WrittenFile written(*this, image.record, tiff_);
        EXPECT_EQ(kro_->WriteImageLines(&written.file, &image.record), 0) << LastError();
    }
    return tiff_;
}

// A smaller destination is no case of a region read: the rectangle is read at the caller's size.
const std::set<Case> kRegionCases = {Case::ZeroWidth,   Case::ZeroChannels,  Case::Negative,
                                     Case::ShortStride, Case::Contradicting, Case::ZeroFilled};
const std::set<Case> kFrameCases = {Case::ZeroChannels, Case::Negative, Case::ShortStride,
                                    Case::Contradicting, Case::ZeroFilled};

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"AllocImageLines",
         [](Fixture& f, ImageBufferDescriptor*, ImageBufferDescriptor* image) {
             for (ImageChannel& record : image->channel)
                 record.data = nullptr;
             const Outcome result{f.kro().AllocImageLines(image), f.Error()};
             if (result.result == 0) f.kro().FreeImageLines(image);
             for (const ImageChannel& record : image->channel)
                 EXPECT_EQ(record.block, nullptr);
             return result;
         },
         kSingleCases, Rgb, Rgb, nullptr, 0, nullptr},
        {"FreeImageLines",
         nullptr,
         {},
         nullptr,
         nullptr,
         nullptr,
         0,
         "frees only the blocks AllocImageLines made; a record without them stays as it is"},
        {"CopyImageRegion",
         [](Fixture& f, ImageBufferDescriptor* source, ImageBufferDescriptor* target) {
             return Outcome{f.kro().CopyImageRegion(source, target), f.Error()};
         },
         // A copy takes the overlap of the two regions: a smaller destination is copied into.
         {Case::ZeroWidth, Case::ZeroChannels, Case::Negative, Case::ShortStride,
          Case::Contradicting, Case::ZeroFilled},
         Rgb,
         Rgb,
         Cmyk,
         kKroErrorBadArgument,
         nullptr},
        {"CopyImageChannel",
         [](Fixture& f, ImageBufferDescriptor* source, ImageBufferDescriptor* target) {
             return Outcome{f.kro().CopyImageChannel(source, 1, target, 1), f.Error()};
         },
         {Case::ZeroWidth, Case::ZeroChannels, Case::Negative, Case::ShortStride,
          Case::Contradicting, Case::ZeroFilled},
         Rgb,
         Rgb,
         Gray,
         kKroErrorBadArgument,
         nullptr},
        {"OpenImageRead",
         nullptr,
         {},
         nullptr,
         nullptr,
         nullptr,
         0,
         "fills the descriptor from the file; nothing of the caller's record is read"},
        {"OpenImageWrite",
         [](Fixture& f, ImageBufferDescriptor*, ImageBufferDescriptor* image) {
             const std::string path = f.NewFile();
             ImageFile file{};
             const Outcome result{f.kro().OpenImageWrite(path.c_str(), image, 0, &file), f.Error()};
             if (result.result == 0) f.kro().CloseImageWrite(&file, image);
             if (result.result != 0) {
                 EXPECT_FALSE(std::filesystem::exists(path));
             }
             return result;
         },
         // The record describes the lines to come: no pixel is read at the open.
         kRecordCases, Rgb, Rgb, nullptr, 0, nullptr},
        {"ReadImageLines",
         [](Fixture& f, ImageBufferDescriptor*, ImageBufferDescriptor* lines) {
             ReadFile read(f, f.Tiff());
             return Outcome{f.kro().ReadImageLines(&read.file, lines), f.Error()};
         },
         // Whole file rows are read whatever the request's region width (a record filled by the
         // open has none): only lines too short for them are refused.
         {Case::Smaller, Case::ZeroChannels, Case::Negative, Case::ShortStride, Case::Contradicting,
          Case::ZeroFilled},
         Rgb,
         Rgb,
         Cmyk,
         kKroErrorLayoutUnsupported,
         nullptr},
        {"WriteImageLines",
         [](Fixture& f, ImageBufferDescriptor* source, ImageBufferDescriptor* lines) {
             WrittenFile written(f, *source, f.NewFile());
             return Outcome{f.kro().WriteImageLines(&written.file, lines), f.Error()};
         },
         kSingleCases, Rgb, Rgb, nullptr, 0, nullptr},
        {"CloseImageRead",
         nullptr,
         {},
         nullptr,
         nullptr,
         nullptr,
         0,
         "the record given at open; not read"},
        {"CloseImageWrite",
         nullptr,
         {},
         nullptr,
         nullptr,
         nullptr,
         0,
         "the record given at open; not read"},
        {"AccumulateImageHistograms",
         [](Fixture& f, ImageBufferDescriptor* source, ImageBufferDescriptor* image) {
             kroobject* histogram = f.Histogram(source);
             const std::vector<float> before = f.Counts(histogram);
             const Outcome result{f.kro().AccumulateImageHistograms(histogram, image), f.Error()};
             if (result.result != 0) {
                 EXPECT_EQ(f.Counts(histogram), before);
             }
             return result;
         },
         kSingleCases,
         Rgb,
         Rgb,
         nullptr,
         0,
         nullptr,
         // The histogram was made for three channels: another count is another class of image.
         {{Case::ZeroChannels, kKroErrorWrongClass}, {Case::ZeroFilled, kKroErrorWrongClass}}},
        {"ApplyKernelToImage",
         [](Fixture& f, ImageBufferDescriptor* source, ImageBufferDescriptor* target) {
             return Outcome{f.kro().ApplyKernelToImage(f.RgbToCmyk(), source, target), f.Error()};
         },
         kPairCases, Rgb, Cmyk, RgbOf3, kKroErrorLayoutUnsupported, nullptr},
        {"DrawGamutWarning",
         [](Fixture& f, ImageBufferDescriptor* source, ImageBufferDescriptor* target) {
             const uint8_t color[3] = {255, 0, 255};
             return Outcome{f.kro().DrawGamutWarning(f.RgbToCmyk(), source, target, nullptr, 10,
                                                     0.5f, color, 0, 100, 0, 120),
                            f.Error()};
         },
         kPairCases, Rgb, Rgb, TwoChannels, kKroErrorLayoutUnsupported, nullptr},
        {"AnalyzeFrameExposure",
         [](Fixture& f, ImageBufferDescriptor*, ImageBufferDescriptor* image) {
             float results[3] = {-7, -7, -7};
             const Outcome result{
                 f.kro().AnalyzeFrameExposure(f.Analysis(), 1, &f.Sampling(), image, results),
                 f.Error()};
             if (result.result != 0) {
                 for (const float value : results)
                     EXPECT_EQ(value, -7);
             }
             return result;
         },
         kFrameCases, RgbFrame, RgbFrame, TwoChannelFrame, kKroErrorBadArgument, nullptr},
        {"PrepareFilter",
         [](Fixture& f, ImageBufferDescriptor*, ImageBufferDescriptor* image) {
             kroobject filter{};
             EXPECT_EQ(f.kro().CreateBoxFilter(&filter, 3), 0);
             const Outcome result{f.kro().PrepareFilter(&filter, image), f.Error()};
             f.kro().DestroyObject(&filter);
             return result;
         },
         kSingleCases, Rgb, Rgb, nullptr, 0, nullptr},
        {"ApplyFilter",
         [](Fixture& f, ImageBufferDescriptor* source, ImageBufferDescriptor* target) {
             return Outcome{f.kro().ApplyFilter(f.Box(source), source, target), f.Error()};
         },
         kPairCases, Rgb, Rgb, Cmyk, kKroErrorLayoutUnsupported, nullptr},
        {"AnalyzeImage",
         [](Fixture& f, ImageBufferDescriptor*, ImageBufferDescriptor* image) {
             auto parameters = std::make_unique<ImageAnalysisParameters>();
             std::memset(parameters.get(), 0, sizeof(ImageAnalysisParameters));
             const Outcome result{f.kro().AnalyzeImage(image, parameters.get()), f.Error()};
             if (result.result != 0) {
                 const ImageAnalysisParameters untouched{};
                 EXPECT_EQ(std::memcmp(parameters.get(), &untouched, sizeof untouched), 0);
             }
             return result;
         },
         kSingleCases, Rgb, Rgb, nullptr, 0, nullptr},
        {"ExecuteTransform",
         [](Fixture& f, ImageBufferDescriptor* source, ImageBufferDescriptor* target) {
             return Outcome{f.kro().ExecuteTransform(f.Adjustment(), source, target), f.Error()};
         },
         kPairCases, Rgb, Rgb, Cmyk, kKroErrorLayoutUnsupported, nullptr},
        {"ExecuteTransformList",
         [](Fixture& f, ImageBufferDescriptor* source, ImageBufferDescriptor* target) {
             TransformChainItem item{*f.Adjustment(), 1};
             return Outcome{f.kro().ExecuteTransformList(1, &item, source, target), f.Error()};
         },
         kPairCases, Rgb, Rgb, Cmyk, kKroErrorLayoutUnsupported, nullptr},
        {"ExportImageDescriptor",
         [](Fixture& f, ImageBufferDescriptor*, ImageBufferDescriptor* image) {
             CallerBitmap bitmap{nullptr, -1, -1, -1, -1, 0xffff};
             const Outcome result{f.kro().ExportImageDescriptor(image, &bitmap, 0), f.Error()};
             if (result.result != 0) {
                 EXPECT_EQ(bitmap.image, nullptr);
                 EXPECT_EQ(bitmap.width, -1);
                 EXPECT_EQ(bitmap.formatCode, 0xffffu);
             }
             return result;
         },
         kSingleCases, Rgb, Rgb, nullptr, 0, nullptr},
        {"ImportImageDescriptor",
         nullptr,
         {},
         nullptr,
         nullptr,
         nullptr,
         0,
         "fills the descriptor from the caller's bitmap"},
        {"ComputeFrameProfiles",
         [](Fixture& f, ImageBufferDescriptor*, ImageBufferDescriptor* image) {
             std::vector<int16_t> profiles(3 * 496, -7);
             const Outcome result{
                 f.kro().ComputeFrameProfiles(&f.Sampling(), image, profiles.data(),
                                              profiles.data() + 496, profiles.data() + 2 * 496),
                 f.Error()};
             if (result.result != 0) {
                 EXPECT_EQ(profiles, std::vector<int16_t>(3 * 496, -7));
             }
             return result;
         },
         kFrameCases, RgbFrame, RgbFrame, TwoChannelFrame, kKroErrorBadArgument, nullptr},
        {"ComputeImageSizes",
         [](Fixture& f, ImageBufferDescriptor*, ImageBufferDescriptor* image) {
             int32_t size = -7;
             const Outcome result{f.kro().ComputeImageSizes(image, &size), f.Error()};
             if (result.result != 0) {
                 EXPECT_EQ(size, -7);
             }
             return result;
         },
         kRecordCases, Rgb, Rgb, nullptr, 0, nullptr},
        {"NextSubImage",
         nullptr,
         {},
         nullptr,
         nullptr,
         nullptr,
         0,
         "steps a PSD layer; the records are those its open filled"},
        {"ResampleImageFile",
         nullptr,
         {},
         nullptr,
         nullptr,
         nullptr,
         0,
         "the output record is filled by the resampling, with lines the library allocates: "
         "nothing of the caller's record is read"},
        {"ProbeImageFile",
         nullptr,
         {},
         nullptr,
         nullptr,
         nullptr,
         0,
         "fills the descriptor from the file"},
        {"ReadImageRect",
         [](Fixture& f, ImageBufferDescriptor*, ImageBufferDescriptor* output) {
             int32_t left = 0, top = 0, right = 0, bottom = 0;
             const Outcome subsampled{
                 f.kro().ReadImageRect(f.Tiff().c_str(), &left, &top, &right, &bottom, output, 1),
                 f.Error()};
             const Outcome resampled{
                 f.kro().ReadImageRect(f.Tiff().c_str(), &left, &top, &right, &bottom, output, 0),
                 f.Error()};
             EXPECT_EQ(subsampled.result, resampled.result);
             EXPECT_EQ(subsampled.code, resampled.code);
             return resampled;
         },
         kRegionCases, Rgb, Rgb, Cmyk, kKroErrorLayoutUnsupported, nullptr},
        {"ReadImageRectScaled",
         [](Fixture& f, ImageBufferDescriptor*, ImageBufferDescriptor* output) {
             int32_t left = 0, top = 0, right = 0, bottom = 0;
             int32_t outLeft = 0, outTop = 0, outRight = 0, outBottom = 0;
             return Outcome{f.kro().ReadImageRectScaled(f.Tiff().c_str(), &left, &top, &right,
                                                        &bottom, output, &outLeft, &outTop,
                                                        &outRight, &outBottom, 0),
                            f.Error()};
         },
         kRegionCases, Rgb, Rgb, Cmyk, kKroErrorLayoutUnsupported, nullptr},
    };
    return rows;
}

// The operations whose parameters hold an image descriptor, by the operation table.
std::set<std::string> OperationsWithDescriptors() {
    std::set<std::string> names;
    for (const test::OperationRow& row : test::OperationRows())
        if (row.parameters.find("ImageBufferDescriptor") != std::string::npos)
            names.insert(row.name);
    return names;
}

TEST(ImageOperationRows, EveryOperationWithADescriptorHasARow) {
    std::set<std::string> rows;
    for (const Row& row : Rows()) {
        EXPECT_TRUE(rows.insert(row.name).second) << row.name << " twice";
        EXPECT_TRUE(row.run != nullptr || row.reason != nullptr) << row.name;
    }
    EXPECT_EQ(rows, OperationsWithDescriptors());
}

// The target as the case makes it; the source stays valid.
Image Target(const Row& row, Case c) {
    Image image = row.target();
    ImageBufferDescriptor& d = image.record;
    switch (c) {
    case Case::Smaller:
        return Image(4, 16, d.channelCount, d.colorSpace);
    case Case::ZeroWidth:
        d.regionWidth = d.fullWidth = 0;
        break;
    case Case::ZeroChannels:
        d.channelCount = 0;
        break;
    case Case::Negative:
        d.regionWidth = d.fullWidth = -5;
        d.regionHeight = d.fullHeight = -3;
        break;
    case Case::ShortStride:
        d.channel[0].lineStride = d.regionWidth * d.channelCount - 1;
        break;
    case Case::Contradicting:
        return row.contradicting();
    case Case::ZeroFilled:
        d = ImageBufferDescriptor{};
        break;
    }
    return image;
}

TEST_F(ImageOperationTable, EveryCaseIsRefusedWithNothingWritten) {
    for (const Row& row : Rows()) {
        if (row.run == nullptr) continue;
        for (Case c : row.cases) {
            SCOPED_TRACE(std::string(row.name) + ", " + kCaseNames.at(c));
            Image source = row.source();
            Image target = Target(row, c);
            const std::vector<uint8_t> sourceBytes = source.bytes, targetBytes = target.bytes;
            const Outcome outcome = row.run(*this, &source.record, &target.record);
            int32_t code = c == Case::Contradicting ? row.contradictingCode : kKroErrorBadArgument;
            if (row.codes.contains(c)) code = row.codes.at(c);
            EXPECT_EQ(outcome.result, 1);
            EXPECT_EQ(outcome.code, code);
            EXPECT_EQ(source.bytes, sourceBytes);
            EXPECT_EQ(target.bytes, targetBytes);
        }
        // The instance still does the work of a valid pair.
        SCOPED_TRACE(std::string(row.name) + ", the valid pair");
        Image source = row.source();
        Image target = row.target();
        const std::vector<uint8_t> guard = target.Guard();
        const Outcome outcome = row.run(*this, &source.record, &target.record);
        EXPECT_EQ(outcome.result, 0) << outcome.code;
        EXPECT_EQ(target.Guard(), guard);
    }
}

// A source in a space the link does not start from is refused as the destination is.
TEST_F(ImageOperationTable, SourceOfAnotherSpaceIsRefused) {
    Image cmyk = Cmyk(), out = Cmyk();
    const std::vector<uint8_t> before = out.bytes;
    EXPECT_EQ(kro_->ApplyKernelToImage(RgbToCmyk(), &cmyk.record, &out.record), 1);
    EXPECT_EQ(LastError(), kKroErrorLayoutUnsupported);
    Image rgb = Rgb(), gray = Gray();
    EXPECT_EQ(kro_->ApplyKernelToImage(RgbToCmyk(), &rgb.record, &gray.record), 1);
    EXPECT_EQ(LastError(), kKroErrorLayoutUnsupported);
    EXPECT_EQ(out.bytes, before);
}

// The overflows found: a 16 x 16 source into destinations declared and allocated smaller,
// through the three-input link, the four-input one and a parameter transform. Each wrote past
// its buffer (the sanitizer build saw it; Release aborted on the 1 x 1 one).
TEST_F(ImageOperationTable, SmallerDestinationsAreRefusedBeforeTheKernelsRun) {
    struct Shape {
        int32_t width, height;
    };
    for (const Shape shape : {Shape{4, 16}, Shape{16, 4}, Shape{1, 1}, Shape{15, 16}}) {
        SCOPED_TRACE(std::to_string(shape.width) + " x " + std::to_string(shape.height));
        Image rgb = Rgb(), cmyk = Cmyk();
        Image smallCmyk(shape.width, shape.height, 4, color_space::kCMYK);
        Image smallRgb(shape.width, shape.height, 3, color_space::kRGB);
        const std::vector<uint8_t> cmykBytes = smallCmyk.bytes, rgbBytes = smallRgb.bytes;
        EXPECT_EQ(kro_->ApplyKernelToImage(RgbToCmyk(), &rgb.record, &smallCmyk.record), 1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        EXPECT_EQ(kro_->ApplyKernelToImage(CmykToRgb(), &cmyk.record, &smallRgb.record), 1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        EXPECT_EQ(kro_->ExecuteTransform(Adjustment(), &rgb.record, &smallRgb.record), 1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        const uint8_t color[3] = {255, 0, 255};
        EXPECT_EQ(kro_->DrawGamutWarning(RgbToCmyk(), &rgb.record, &smallRgb.record, nullptr, 10,
                                         0.5f, color, 0, 100, 0, 120),
                  1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        EXPECT_EQ(smallCmyk.bytes, cmykBytes);
        EXPECT_EQ(smallRgb.bytes, rgbBytes);
    }
    // A 32 x 8 destination holds as many bytes as 16 x 16 but not its rows.
    Image wide = Rgb(), cmyk(32, 8, 4, color_space::kCMYK);
    EXPECT_EQ(kro_->ApplyKernelToImage(RgbToCmyk(), &wide.record, &cmyk.record), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

// Found by the image pair fuzz target: a planar output of three channels, whose channel offsets
// the warning kernels took as an interleaved pixel's, was written past its planes.
TEST_F(ImageOperationTable, GamutWarningIntoPlanesIsRefused) {
    Image rgb = Rgb(), planes(16, 48, 1, color_space::kRGB);
    ImageBufferDescriptor& d = planes.record;
    d.planar = 1;
    d.channelCount = 3;
    d.regionHeight = d.fullHeight = 16;
    d.channel[0].pixelStride = 1;
    d.channel[0].lineStride = 16;
    for (int32_t c = 0; c < 3; ++c) {
        d.channel[c] = d.channel[0];
        d.channel[c].data = planes.bytes.data() + 256 * c;
        d.channelOffset[c] = -2;
    }
    const std::vector<uint8_t> before = planes.bytes;
    const uint8_t color[3] = {255, 0, 255};
    EXPECT_EQ(kro_->DrawGamutWarning(RgbToCmyk(), &rgb.record, &d, nullptr, 10, 0.5f, color, 0, 100,
                                     0, 120),
              1);
    EXPECT_EQ(LastError(), kKroErrorLayoutUnsupported);
    EXPECT_EQ(planes.bytes, before);
}

// A larger destination is written in its top left corner, the rest left as it was.
TEST_F(ImageOperationTable, LargerDestinationTakesTheSourceRegion) {
    Image rgb = Rgb(), big(20, 18, 4, color_space::kCMYK), exact = Cmyk();
    const std::vector<uint8_t> before = big.bytes;
    ASSERT_EQ(kro_->ApplyKernelToImage(RgbToCmyk(), &rgb.record, &exact.record), 0) << LastError();
    ASSERT_EQ(kro_->ApplyKernelToImage(RgbToCmyk(), &rgb.record, &big.record), 0) << LastError();
    for (int32_t y = 0; y < 18; ++y)
        for (int32_t x = 0; x < 20 * 4; ++x) {
            const size_t at = size_t(y) * 80 + size_t(x);
            const uint8_t expected =
                y < 16 && x < 64 ? exact.bytes[size_t(y) * 64 + size_t(x)] : before[at];
            ASSERT_EQ(big.bytes[at], expected) << y << " " << x;
        }
}

// The same into planes: the strips are unpacked over the source's width only, so the columns
// past it keep what they held (they took the strip buffer's unwritten bytes before).
TEST_F(ImageOperationTable, LargerPlanarDestinationTakesTheSourceRegion) {
    constexpr int32_t kWidth = 20, kHeight = 18;
    Image rgb = Rgb(), exact = Cmyk(), planes(kWidth, kHeight * 4, 1, color_space::kCMYK);
    ImageBufferDescriptor& d = planes.record;
    d.planar = 1;
    d.channelCount = 4;
    d.regionHeight = d.fullHeight = kHeight;
    for (int32_t c = 0; c < 4; ++c)
        d.channel[c] = {nullptr, planes.bytes.data() + c * kWidth * kHeight, 8, 1, kWidth};
    const std::vector<uint8_t> before = planes.bytes;
    ASSERT_EQ(kro_->ApplyKernelToImage(RgbToCmyk(), &rgb.record, &exact.record), 0) << LastError();
    ASSERT_EQ(kro_->ApplyKernelToImage(RgbToCmyk(), &rgb.record, &d), 0) << LastError();
    for (int32_t c = 0; c < 4; ++c)
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const size_t at = size_t(c * kWidth * kHeight + y * kWidth + x);
                const uint8_t expected =
                    y < 16 && x < 16 ? exact.bytes[size_t(y * 64 + x * 4 + c)] : before[at];
                ASSERT_EQ(planes.bytes[at], expected) << c << " " << y << " " << x;
            }
}

// A source without columns converts nothing: a destination with fewer rows than it is still
// refused, since the rows are walked by the source's height.
TEST_F(ImageOperationTable, EmptySourceStillNeedsTheDestinationRows) {
    Image source = Rgb(), target(16, 8, 4, color_space::kCMYK);
    source.record.regionWidth = 0;
    const std::vector<uint8_t> before = target.bytes;
    EXPECT_EQ(kro_->ApplyKernelToImage(RgbToCmyk(), &source.record, &target.record), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(target.bytes, before);
}

// Found by the fuzz target: an empty planar source may have no planes at all; nothing is packed
// from it (the packing stepped from null pointers): it is refused as every empty region is, and
// the destination keeps its bytes.
TEST_F(ImageOperationTable, EmptyPlanarSourceWithoutPlanesIsRefused) {
    Image target = Cmyk();
    ImageBufferDescriptor source = Rgb().record;
    source.planar = 1;
    source.regionWidth = 0;
    source.regionHeight = 6;
    for (ImageChannel& record : source.channel)
        record = {nullptr, nullptr, 8, 1, 38};
    const std::vector<uint8_t> before = target.bytes;
    EXPECT_EQ(kro_->ApplyKernelToImage(RgbToCmyk(), &source, &target.record), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(LastCause(), Refusal::kImageEmptyRegion);
    EXPECT_EQ(target.bytes, before);
}

} // namespace
} // namespace kro
