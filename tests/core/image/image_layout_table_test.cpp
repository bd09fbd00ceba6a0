// Record fields the work does not honour, on either side of every image operation: a depth the
// operation does not take, pixel strides of 0, 1 and one byte short of a pixel (pixels that share
// bytes), a channel count other than the link's or the file's, and regions without columns.
// Each is refused with the code and the named cause of its field, and neither the source's nor
// the destination's buffer (guard bytes after each included) changes. Then overlap, a family at a
// time: what is correct in place equals the separate result, other overlaps are refused or, for
// the copies, copy what the source held.
#include <gtest/gtest.h>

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
#include "kro311/core/image/image_buffer.h"
#include "tests/core/image/operation_objects.h"
#include "tests/core/image_fixtures.h"
#include "tests/core/operation_rows.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/installed_profiles.h"

namespace kro {
namespace layout_table {
namespace {

// Sixteen columns of three bytes make an RGB row of 48 bytes and an image of 768 bytes; the
// overlap tests use 48 as the shift of one whole row.
constexpr int32_t kSize = 16;
constexpr size_t kGuardBytes = test::GuardedImage::kGuardBytes;

using Image = test::GuardedImage;

// An interleaved image of `bits` a sample (16 x 16 unless told) at 300 dpi, guarded.
Image Made(int32_t channels, uint32_t space, int32_t bits = 8, int32_t width = kSize,
           int32_t height = kSize) {
    // The resolution matches the 300 that the resample and rotate filters of the fixture are
    // created with, so change them together.
    return Image(width, height, channels, space, bits, 300.0f);
}

// The default argument keeps Rgb and Cmyk from converting to the plain `Image (*)()` of a Row, so
// the table wraps them in lambdas, while Rgb40, Cmyk40, Frame and Rgb8x8 go in by name.
Image Rgb(int32_t bits = 8) {
    return Made(3, color_space::kRGB, bits);
}
Image Cmyk(int32_t bits = 8) {
    return Made(4, color_space::kCMYK, bits);
}

// Each value is one way to spoil a valid record. Name, Spoiled and ExpectedOf each switch over it,
// and a new value needs a case in all three: without one in Spoiled the valid image would go to
// the call unchanged.
enum class Field {
    Depth7,
    Depth32,
    Depth16,
    Stride0,
    Stride1,
    StrideShort,
    Channels,
    NoColumns,
    Narrow
};
const char* Name(Field f) {
    switch (f) {
    case Field::Depth7:
        return "7 bits";
    case Field::Depth32:
        return "32 bits";
    case Field::Depth16:
        return "16 bits from bytes";
    case Field::Stride0:
        return "pixel stride 0";
    case Field::Stride1:
        return "pixel stride 1";
    case Field::StrideShort:
        return "pixel stride a byte short";
    case Field::Channels:
        return "channels of another work";
    case Field::NoColumns:
        return "no columns";
    case Field::Narrow:
        return "narrower than the file";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new Field is missing from it.
    return "";
}
// Operations that take a single image get it as Destination, even where they only read it, as the
// histogram and analysis rows do; their calls ignore the source.
enum class Side { Source, Destination };

class ImageLayoutTable : public test::OperationObjects {
  protected:
    // A typeId of 0 means the test never asked for that filter, so there is nothing to destroy.
    // The loop runs before the base's teardown, while kro_ can still be called.
    void TearDown() override {
        for (kroobject* made : {&resample_, &rotate_, &chain_})
            if (made->typeId != 0) kro_->DestroyObject(made);
        OperationObjects::TearDown();
    }

  public:
    // Filters prepared for the valid 16 x 16 RGB source.
    kroobject* Box() { return Prepared(BoxFilter()); }
    // 300 to 150 dpi: 16 x 16 into 8 x 8.
    kroobject* Resample() {
        // The filter is created at most once for each test and kept for TearDown, but it is
        // prepared again on every request, so each call starts from the same prepared state.
        if (resample_.typeId == 0) {
            // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot
            // stand in a function that returns one. After a failure the code runs on and later
            // checks fail too.
            EXPECT_EQ(kro_->CreateResampleFilter(&resample_, 1, 300, 300, 150, 150), 0)
                << LastError();
        }
        return Prepared(&resample_);
    }
    kroobject* Rotate() {
        // The output does not fit the 16 x 16 of the source, so the rows that use this filter give
        // it a 40 x 40 destination.
        if (rotate_.typeId == 0) {
            EXPECT_EQ(kro_->CreateRotateFilter(&rotate_, 10, 1, 300, 300, 300, 300, 0, 0, 16, 16),
                      0)
                << LastError();
        }
        return Prepared(&rotate_);
    }
    // A box filter, then the resample.
    kroobject* Chain() {
        if (chain_.typeId == 0) {
            kroobject members[2] = {};
            EXPECT_EQ(kro_->CreateBoxFilter(&members[0], 3), 0);
            EXPECT_EQ(kro_->CreateResampleFilter(&members[1], 1, 300, 300, 150, 150), 0);
            kroobject* const list[2] = {&members[0], &members[1]};
            EXPECT_EQ(kro_->CreateFilterChain(&chain_, 2, list), 0) << LastError();
        }
        return Prepared(&chain_);
    }
    // Of the valid 16 x 16 RGB source.
    kroobject* Histogram() {
        Image valid = Made(3, color_space::kRGB);
        return HistogramOf(&valid.record);
    }
    // Shared last step of Box, Resample, Rotate and Chain: prepares the filter and hands the same
    // pointer back, so the result can go straight into ApplyFilter as an argument.
    kroobject* Prepared(kroobject* filter);
    // A 16 x 16 RGB 8-bit TIFF, written on first use.
    const std::string& Tiff() {
        // The path doubles as the mark that the file exists. It is set before the write, so a
        // failed write is reported once and not tried again by later calls in the same test.
        if (tiff_.empty()) {
            tiff_ = NewFile();
            Image image = Rgb();
            ImageFile file{};
            EXPECT_EQ(kro_->OpenImageWrite(tiff_.c_str(), &image.record, 0, &file), 0);
            EXPECT_EQ(kro_->WriteImageLines(&file, &image.record), 0) << LastError();
            EXPECT_EQ(kro_->CloseImageWrite(&file, &image.record), 0);
        }
        return tiff_;
    }

  private:
    // The zero initialisation matters: typeId 0 is what the getters and TearDown read as "not
    // created yet".
    kroobject resample_{}, rotate_{}, chain_{};
    std::string tiff_;
};
using Fixture = ImageLayoutTable;

kroobject* ImageLayoutTable::Prepared(kroobject* filter) {
    // The record is a fresh valid image and not the one under test. A spoiled record therefore
    // reaches ApplyFilter alone, and the refusal that is read comes from there and not from
    // PrepareFilter.
    Image valid = Rgb();
    EXPECT_EQ(kro_->PrepareFilter(filter, &valid.record), 0) << LastError();
    return filter;
}

// The answer of a call and what it left, read at once.
struct Outcome {
    int32_t result;
    int32_t code;
    Refusal cause;
};
// The library call is written as the argument `result`, so it has finished before the body reads
// the error and the cause. No other library call may come between them, or its answer could be
// read instead.
Outcome Answer(Fixture& f, int32_t result) {
    return {result, f.Error(), f.Cause()};
}
using Call = std::function<Outcome(Fixture&, ImageBufferDescriptor*, ImageBufferDescriptor*)>;

struct Refused {
    Field field;
    Side side;
};
// One operation with its valid images and the spoiled forms it must refuse. The main test runs
// every entry of `cases` and then the valid images once.
struct Row {
    // The text up to the first space must be the operation's exact name, since the coverage test
    // compares it with the operation rows; what follows only tells variants apart, as in
    // "ApplyFilter box".
    const char* name;
    Call call;
    // Null for operations with one image. The test then passes an RGB image that the call ignores,
    // so such a row must not list a case on Side::Source.
    Image (*source)();
    Image (*destination)();
    std::vector<Refused> cases;
    // The image of another work's channels for Field::Channels, by side.
    Image (*otherSource)() = nullptr;
    // Spoiled calls these pointers without a check, so a row that lists Field::Channels for a side
    // must set the pointer of that side.
    Image (*otherDestination)() = nullptr;
};

Image TwoChannels() {
    return Made(2, 0);
}
// Room for a rotation's output in its top left corner.
Image Rgb40() {
    return Made(3, color_space::kRGB, 8, 40, 40);
}
Image Cmyk40() {
    return Made(4, color_space::kCMYK, 8, 40, 40);
}
// 40 x 20 leaves room above the 33 x 18 that the frame sampling needs, so the valid run is not
// turned down for its size.
Image Frame() {
    return Made(3, color_space::kRGB, 8, 40, 20);
}
// The output size of the resample: going from 300 to 150 dpi halves 16 to 8 on each side.
Image Rgb8x8() {
    return Made(3, color_space::kRGB, 8, 8, 8);
}

// The refusals every pair operation gives on both sides.
std::vector<Refused> BothSides(std::vector<Field> fields) {
    // Four fields give eight cases, source and destination for each field in turn.
    std::vector<Refused> cases;
    for (Field f : fields)
        for (Side s : {Side::Source, Side::Destination})
            cases.push_back({f, s});
    return cases;
}
std::vector<Refused> Plus(std::vector<Refused> cases, std::vector<Refused> more) {
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}
// Holds the empty region as well as the three strides. These lists are built in the order they are
// written, so this one and the next must stay above the case lists made from them. A filter row
// gets 4 x 2 + 3 = 11 cases.
const std::vector<Field> kStrides = {Field::Stride0, Field::Stride1, Field::StrideShort,
                                     Field::NoColumns};
// Depth16 is left out because it is refused on one side only: rows add it for the destination,
// where 16 bits would have to come from an 8-bit source. ExecuteTransform thus has 6 x 2 + 1 = 13
// cases.
const std::vector<Field> kDepthsAndStrides = {Field::Depth7,  Field::Depth32,     Field::Stride0,
                                              Field::Stride1, Field::StrideShort, Field::NoColumns};

// A filter's: the strides of both sides, the depth and channels of its output.
const std::vector<Refused> kFilterCases =
    Plus(BothSides(kStrides), {{Field::Depth7, Side::Destination},
                               {Field::Depth32, Side::Destination},
                               {Field::Channels, Side::Destination}});

// The lines of a file call, against a 16 x 16 RGB 8-bit TIFF.
const std::vector<Refused> kFileLineCases = {
    {Field::Depth7, Side::Destination},      {Field::Depth32, Side::Destination},
    {Field::Stride0, Side::Destination},     {Field::Stride1, Side::Destination},
    {Field::StrideShort, Side::Destination}, {Field::Channels, Side::Destination},
    {Field::Narrow, Side::Destination}};

// The output of a region read, 8 bits a sample at its own full size.
const std::vector<Refused> kRegionReadCases = {
    {Field::Depth7, Side::Destination},      {Field::Depth32, Side::Destination},
    {Field::Stride0, Side::Destination},     {Field::Stride1, Side::Destination},
    {Field::StrideShort, Side::Destination}, {Field::Channels, Side::Destination}};
// NoColumns has no place here, because the frame operations sample the whole frame and do not go
// by the region's width.
const std::vector<Refused> kFrameCases = {{Field::Stride0, Side::Destination},
                                          {Field::Stride1, Side::Destination},
                                          {Field::StrideShort, Side::Destination}};

const std::vector<Row>& Rows() {
    // A static inside the function is built on the first call, when the case lists above it are
    // already initialised, and both the coverage test and the refusal test then share it.
    static const std::vector<Row> rows = {
        {"ApplyKernelToImage",
         [](Fixture& f, ImageBufferDescriptor* s, ImageBufferDescriptor* d) {
             // The link takes three channels and gives four, so the wrong images of this row are
             // the valid ones swapped: a CMYK source and an RGB destination.
             return Answer(f, f.kro().ApplyKernelToImage(f.RgbToCmyk(), s, d));
         },
         [] { return Rgb(); }, [] { return Cmyk(); },
         Plus(BothSides(kDepthsAndStrides), {{Field::Channels, Side::Source},
                                             {Field::Channels, Side::Destination},
                                             {Field::Depth16, Side::Destination}}),
         [] { return Cmyk(); }, [] { return Rgb(); }},
        {"ExecuteTransform",
         [](Fixture& f, ImageBufferDescriptor* s, ImageBufferDescriptor* d) {
             return Answer(f, f.kro().ExecuteTransform(f.Adjustment(), s, d));
         },
         [] { return Rgb(); }, [] { return Rgb(); },
         Plus(BothSides(kDepthsAndStrides), {{Field::Depth16, Side::Destination}})},
        {"ExecuteTransformList",
         [](Fixture& f, ImageBufferDescriptor* s, ImageBufferDescriptor* d) {
             TransformChainItem item{*f.Adjustment(), 1};
             return Answer(f, f.kro().ExecuteTransformList(1, &item, s, d));
         },
         [] { return Rgb(); }, [] { return Rgb(); },
         Plus(BothSides(kDepthsAndStrides), {{Field::Depth16, Side::Destination}})},
        {"DrawGamutWarning",
         [](Fixture& f, ImageBufferDescriptor* s, ImageBufferDescriptor* d) {
             const uint8_t color[3] = {255, 0, 255};
             // The link leads to CMYK, but the output stays an RGB picture, which is why the
             // warning colour has three bytes and the valid destination three channels.
             return Answer(f, f.kro().DrawGamutWarning(f.RgbToCmyk(), s, d, nullptr, 10, 0.5f,
                                                       color, 0, 100, 0, 120));
         },
         [] { return Rgb(); }, [] { return Rgb(); }, kFilterCases, nullptr,
         [] { return TwoChannels(); }},
        {"ApplyFilter box",
         [](Fixture& f, ImageBufferDescriptor* s, ImageBufferDescriptor* d) {
             return Answer(f, f.kro().ApplyFilter(f.Box(), s, d));
         },
         [] { return Rgb(); }, [] { return Rgb(); }, kFilterCases, nullptr, [] { return Cmyk(); }},
        {"ApplyFilter resample",
         [](Fixture& f, ImageBufferDescriptor* s, ImageBufferDescriptor* d) {
             return Answer(f, f.kro().ApplyFilter(f.Resample(), s, d));
         },
         [] { return Rgb(); }, Rgb8x8, kFilterCases, nullptr, [] { return Cmyk(); }},
        {"ApplyFilter rotate",
         [](Fixture& f, ImageBufferDescriptor* s, ImageBufferDescriptor* d) {
             return Answer(f, f.kro().ApplyFilter(f.Rotate(), s, d));
         },
         [] { return Rgb(); }, Rgb40, kFilterCases, nullptr, Cmyk40},
        {"ApplyFilter chain",
         [](Fixture& f, ImageBufferDescriptor* s, ImageBufferDescriptor* d) {
             return Answer(f, f.kro().ApplyFilter(f.Chain(), s, d));
         },
         [] { return Rgb(); }, Rgb8x8, kFilterCases, nullptr, [] { return Cmyk(); }},
        {"CopyImageRegion",
         [](Fixture& f, ImageBufferDescriptor* s, ImageBufferDescriptor* d) {
             return Answer(f, f.kro().CopyImageRegion(s, d));
         },
         [] { return Rgb(); }, [] { return Rgb(); }, BothSides(kStrides)},
        {"CopyImageChannel",
         [](Fixture& f, ImageBufferDescriptor* s, ImageBufferDescriptor* d) {
             // Channel 1 of an interleaved pixel is its second byte, so the copy steps through
             // both images by pixel stride and depends on the strides of both.
             return Answer(f, f.kro().CopyImageChannel(s, 1, d, 1));
         },
         [] { return Rgb(); }, [] { return Rgb(); }, BothSides(kStrides)},
        // The file's side is a 16 x 16 RGB 8-bit TIFF: lines of no width are of its width.
        {"WriteImageLines",
         [](Fixture& f, ImageBufferDescriptor*, ImageBufferDescriptor* lines) {
             // A new file for every call, so that what a refused write leaves behind cannot affect
             // the next case.
             const std::string path = f.NewFile();
             // The file is opened and closed with a valid record of its own. Only the lines carry
             // the spoiled field, so the refusal comes from WriteImageLines.
             Image opened = Rgb();
             ImageFile file{};
             EXPECT_EQ(f.kro().OpenImageWrite(path.c_str(), &opened.record, 0, &file), 0);
             // The answer is taken before the file is closed, because the close is a library call
             // too and could replace the error and cause.
             const Outcome outcome = Answer(f, f.kro().WriteImageLines(&file, lines));
             f.kro().CloseImageWrite(&file, &opened.record);
             return outcome;
         },
         nullptr, [] { return Rgb(); }, kFileLineCases, nullptr, [] { return Cmyk(); }},
        {"ReadImageLines",
         [](Fixture& f, ImageBufferDescriptor*, ImageBufferDescriptor* lines) {
             ImageFile file{};
             // Filled by the open and handed back to the close; the lines under test are a
             // separate record. As with the write, the answer is read before the close.
             ImageBufferDescriptor opened{};
             EXPECT_EQ(f.kro().OpenImageRead(f.Tiff().c_str(), &opened, 0, &file), 0);
             const Outcome outcome = Answer(f, f.kro().ReadImageLines(&file, lines));
             f.kro().CloseImageRead(&file, &opened);
             return outcome;
         },
         nullptr, [] { return Rgb(); }, kFileLineCases, nullptr, [] { return Cmyk(); }},
        {"AccumulateImageHistograms",
         [](Fixture& f, ImageBufferDescriptor*, ImageBufferDescriptor* image) {
             // The histogram is built from a valid image while the arguments are evaluated, before
             // the accumulation starts, so the spoiled image meets only AccumulateImageHistograms.
             return Answer(f, f.kro().AccumulateImageHistograms(f.Histogram(), image));
         },
         nullptr,
         [] { return Rgb(); },
         {{Field::Stride0, Side::Destination},
          {Field::Stride1, Side::Destination},
          {Field::StrideShort, Side::Destination},
          {Field::NoColumns, Side::Destination}}},
        // The rectangle is read at the output's own full size, 8 bits a sample.
        {"ReadImageRect",
         [](Fixture& f, ImageBufferDescriptor*, ImageBufferDescriptor* output) {
             // Passed by address, so they are set anew for each call and no case can inherit
             // values from the one before.
             int32_t left = 0, top = 0, right = 0, bottom = 0;
             return Answer(f, f.kro().ReadImageRect(f.Tiff().c_str(), &left, &top, &right, &bottom,
                                                    output, 0));
         },
         nullptr, [] { return Rgb(); }, kRegionReadCases, nullptr, [] { return Cmyk(); }},
        {"ReadImageRectScaled",
         [](Fixture& f, ImageBufferDescriptor*, ImageBufferDescriptor* output) {
             int32_t left = 0, top = 0, right = 0, bottom = 0;
             int32_t outLeft = 0, outTop = 0, outRight = 0, outBottom = 0;
             return Answer(f, f.kro().ReadImageRectScaled(f.Tiff().c_str(), &left, &top, &right,
                                                          &bottom, output, &outLeft, &outTop,
                                                          &outRight, &outBottom, 0));
         },
         nullptr, [] { return Rgb(); }, kRegionReadCases, nullptr, [] { return Cmyk(); }},
        // The sampling reads whole frames of at least 33 x 18, whatever region the record names.
        {"AnalyzeFrameExposure",
         [](Fixture& f, ImageBufferDescriptor*, ImageBufferDescriptor* frame) {
             float results[3] = {};
             return Answer(
                 f, f.kro().AnalyzeFrameExposure(f.Analysis(), 1, &f.Sampling(), frame, results));
         },
         nullptr, Frame, kFrameCases},
        {"ComputeFrameProfiles",
         [](Fixture& f, ImageBufferDescriptor*, ImageBufferDescriptor* frame) {
             // One block holds three profiles of 496 values, starting at 0, 496 and 992; the call
             // gets a pointer to each start.
             std::vector<int16_t> profiles(3 * 496);
             return Answer(f, f.kro().ComputeFrameProfiles(&f.Sampling(), frame, profiles.data(),
                                                           profiles.data() + 496,
                                                           profiles.data() + 2 * 496));
         },
         nullptr, Frame, kFrameCases},
        {"AnalyzeImage",
         [](Fixture& f, ImageBufferDescriptor*, ImageBufferDescriptor* image) {
             auto parameters = std::make_unique<ImageAnalysisParameters>();
             std::memset(parameters.get(), 0, sizeof(ImageAnalysisParameters));
             return Answer(f, f.kro().AnalyzeImage(image, parameters.get()));
         },
         nullptr,
         [] { return Rgb(); },
         {{Field::Stride0, Side::Destination},
          {Field::Stride1, Side::Destination},
          {Field::StrideShort, Side::Destination},
          {Field::NoColumns, Side::Destination}}},
    };
    return rows;
}

// Operations with a descriptor that the table leaves out, and why.
const std::map<std::string, const char*> kLeftOut = {
    {"AllocImageLines", "describes lines still to come: no pixel is read or written"},
    {"FreeImageLines", "frees the blocks AllocImageLines made"},
    {"OpenImageRead", "fills the descriptor from the file"},
    {"OpenImageWrite", "describes the lines to come; WriteImageLines holds them to the file"},
    {"CloseImageRead", "the record given at open; not read"},
    {"CloseImageWrite", "the record given at open; not read"},
    {"PrepareFilter", "sizes the filter's window from the record; ApplyFilter checks the lines"},
    {"ExportImageDescriptor", "names a bitmap by its pixel stride: packed pixels are shorter"},
    {"ImportImageDescriptor", "fills the descriptor from the caller's bitmap"},
    {"ComputeImageSizes", "answers a size from the record's line stride"},
    {"NextSubImage", "steps a PSD layer; the records are those its open filled"},
    {"ResampleImageFile", "the output is the library's own lines"},
    {"ProbeImageFile", "fills the descriptor from the file"},
};

TEST(ImageLayoutRows, EveryOperationWithADescriptorHasARowOrAReason) {
    std::set<std::string> covered;
    for (const Row& row : Rows()) {
        const std::string name = row.name;
        // "ApplyFilter box" and the three other filter rows all become "ApplyFilter" and count
        // once in the set. A name without a space is kept whole, since find then gives npos.
        covered.insert(name.substr(0, name.find(' ')));
    }
    // The insert reports false when the name is already in the set, so an operation cannot have
    // both a row and a reason to be left out.
    for (const auto& [name, reason] : kLeftOut)
        EXPECT_TRUE(covered.insert(name).second) << name << " has a row and a reason";
    std::set<std::string> operations;
    // An operation counts as taking a descriptor when the text of its parameters contains the
    // type's name.
    for (const test::OperationRow& row : test::OperationRows())
        if (row.parameters.find("ImageBufferDescriptor") != std::string::npos)
            operations.insert(row.name);
    // Equality works both ways: an operation added without a row or a reason fails, and so does a
    // row or reason whose operation no longer exists.
    EXPECT_EQ(covered, operations);
}

// The image the case makes of the side's valid one.
Image Spoiled(const Row& row, Refused c) {
    const bool source = c.side == Side::Source;
    // Two switches, because depth and channel cases need a different image altogether, while the
    // cases after them change one field of the valid image.
    switch (c.field) {
    case Field::Depth7:
    case Field::Depth32:
    case Field::Depth16: {
        const int32_t bits = c.field == Field::Depth7 ? 7 : c.field == Field::Depth32 ? 32 : 16;
        Image valid = source ? row.source() : row.destination();
        // The image is built anew at the other depth and not relabelled, so size, channels and
        // colour space stay as the row gave them and the depth is what the operation has to
        // refuse. An 8 x 8 destination stays 8 x 8.
        return Made(valid.record.channelCount, valid.record.colorSpace, bits,
                    valid.record.regionWidth, valid.record.regionHeight);
    }
    case Field::Channels:
        return source ? row.otherSource() : row.otherDestination();
    default:
        break;
    }
    Image image = source ? row.source() : row.destination();
    // Changing channel[0] is enough, as these interleaved images keep the data pointer and strides
    // of the whole pixel there.
    ImageChannel& record = image.record.channel[0];
    switch (c.field) {
    case Field::Stride0:
        record.pixelStride = 0;
        break;
    case Field::Stride1:
        record.pixelStride = 1;
        break;
    case Field::StrideShort:
        // Gives 2 for RGB and 3 for CMYK, so the last byte of each pixel is also the first byte of
        // the next.
        record.pixelStride = image.record.channelCount - 1;
        break;
    case Field::NoColumns:
        image.record.regionWidth = 0;
        break;
    case Field::Narrow:
        // Four columns against the sixteen of the file. Zero would not do for this case, because
        // lines without width are taken as the file's whole rows.
        image.record.regionWidth = 4;
        break;
    default:
        break;
    }
    return image;
}

struct Expected {
    int32_t code;
    Refusal cause;
};
// Fixed for each field whatever the operation or side, so a row cannot ask for an answer of its
// own. Only a wrong channel count has a code other than a bad argument.
Expected ExpectedOf(Field f) {
    switch (f) {
    case Field::Depth7:
    case Field::Depth32:
    case Field::Depth16:
        return {kKroErrorBadArgument, Refusal::kImageDepthNotTaken};
    case Field::Stride0:
    case Field::Stride1:
    case Field::StrideShort:
        return {kKroErrorBadArgument, Refusal::kImagePixelsOverlap};
    case Field::Channels:
        return {kKroErrorLayoutUnsupported, Refusal::kImageChannelsOfWork};
    case Field::NoColumns:
        return {kKroErrorBadArgument, Refusal::kImageEmptyRegion};
    case Field::Narrow:
        return {kKroErrorBadArgument, Refusal::kImageNotFileLayout};
    }
    return {};
}

TEST_F(ImageLayoutTable, EveryFieldTheWorkDoesNotHonourIsRefusedByName) {
    for (const Row& row : Rows()) {
        for (const Refused& c : row.cases) {
            SCOPED_TRACE(std::string(row.name) + ", " +
                         (c.side == Side::Source ? "source" : "destination") + ", " +
                         Name(c.field));
            const bool onSource = c.side == Side::Source;
            // The side that is not under test gets its valid image, so the refusal can only be due
            // to the one spoiled field.
            Image source = onSource ? Spoiled(row, c) : (row.source ? row.source() : Rgb());
            Image destination = onSource ? row.destination() : Spoiled(row, c);
            // Copies of the whole buffers, guard included, taken just before the call. Comparing
            // them afterwards shows both a partial write before the refusal and a write past the
            // end.
            const std::vector<uint8_t> sourceBytes = source.bytes;
            const std::vector<uint8_t> destinationBytes = destination.bytes;
            const Outcome outcome = row.call(*this, &source.record, &destination.record);
            const Expected expected = ExpectedOf(c.field);
            EXPECT_EQ(outcome.result, 1);
            EXPECT_EQ(outcome.code, expected.code);
            EXPECT_EQ(outcome.cause, expected.cause) << RefusalName(outcome.cause);
            EXPECT_EQ(source.bytes, sourceBytes);
            EXPECT_EQ(destination.bytes, destinationBytes);
        }
        // The valid records do the work, and the guard stays.
        SCOPED_TRACE(std::string(row.name) + ", the valid records");
        // Runs on the same fixture after the row's refusals, so it also shows that the shared
        // objects still work after them, and that the cases were not refused for some reason of
        // the row itself.
        Image source = row.source ? row.source() : Rgb();
        Image destination = row.destination();
        // Only the guard is compared here, because a successful call is free to change the pixels.
        const std::vector<uint8_t> guard = destination.Guard();
        const Outcome outcome = row.call(*this, &source.record, &destination.record);
        EXPECT_EQ(outcome.result, 0) << outcome.code << " " << RefusalName(outcome.cause);
        EXPECT_EQ(destination.Guard(), guard);
    }
}

// Lines of no width are the file's rows (the record the open fills has none): they read and
// write whole rows, as they always did.
TEST_F(ImageLayoutTable, FileLinesWithoutWidthAreTheFilesRows) {
    Image written = Rgb();
    // A second image with the same pixels as `written`. The final comparison is against `written`,
    // so the test relies on Rgb() giving the same bytes each time.
    Image lines = Rgb();
    lines.record.regionWidth = 0;
    const std::string path = NewFile();
    ImageFile file{};
    ASSERT_EQ(kro_->OpenImageWrite(path.c_str(), &written.record, 0, &file), 0);
    EXPECT_EQ(kro_->WriteImageLines(&file, &lines.record), 0) << LastError();
    ASSERT_EQ(kro_->CloseImageWrite(&file, &written.record), 0);
    ImageBufferDescriptor opened{};
    ASSERT_EQ(kro_->OpenImageRead(path.c_str(), &opened, 0, &file), 0);
    Image read = Rgb();
    // The pixels are cleared so that they can match only if the read filled them. The guard is
    // left alone, because the last comparison covers it too.
    std::fill(read.bytes.begin(), read.bytes.end() - kGuardBytes, 0);
    read.record.regionWidth = 0;
    EXPECT_EQ(kro_->ReadImageLines(&file, &read.record), 0) << LastError();
    kro_->CloseImageRead(&file, &opened);
    EXPECT_EQ(read.bytes, written.bytes);
}

// ---- overlap, a family at a time ----------------------------------------------------------

// The source's image and a destination `shift` bytes after its first byte, in one buffer of
// both and a guard; shift 0 is the same record.
struct SharedBuffer {
    std::vector<uint8_t> bytes;
    // Both records point into `bytes` of this very object, so a copied SharedBuffer would still
    // refer to the buffer of the first one.
    ImageBufferDescriptor source, destination;
    SharedBuffer(const Image& image, int32_t shift) {
        // The size without the image's own guard. For the 768 bytes of an RGB image and a shift of
        // 48 the buffer has 816 bytes and then the guard; all that the source does not cover holds
        // 0x5a.
        const size_t size = image.bytes.size() - kGuardBytes;
        bytes.assign(size + size_t(shift) + kGuardBytes, 0x5a);
        std::copy(image.bytes.begin(), image.bytes.begin() + long(size), bytes.begin());
        // The copied records still point at the image's buffer, so both data pointers must be set
        // again or the calls would not touch the shared bytes.
        source = destination = image.record;
        source.channel[0].data = bytes.data();
        destination.channel[0].data = bytes.data() + shift;
    }
};
// One byte starts inside a pixel, three bytes are one whole pixel and 48 bytes one whole row, so
// both misaligned and aligned overlaps are tried.
constexpr int32_t kShifts[] = {1, 3, 48};

// Conversions and transforms read each pixel before writing it: in place equals the separate
// result; any other overlap is refused with nothing written.
TEST_F(ImageLayoutTable, ConversionsInPlaceEqualTheSeparateResultAndOtherOverlapIsRefused) {
    const uint8_t color[3] = {255, 0, 255};
    const std::vector<std::pair<const char*, Call>> runs = {
        {"ApplyKernelToImage",
         [](Fixture& f, ImageBufferDescriptor* s, ImageBufferDescriptor* d) {
             // An RGB to RGB link, unlike the table's row, because only a result with the same
             // pixel layout can be written in place.
             return Answer(f, f.kro().ApplyKernelToImage(f.RgbToRgb(), s, d));
         }},
        {"ExecuteTransform",
         [](Fixture& f, ImageBufferDescriptor* s, ImageBufferDescriptor* d) {
             return Answer(f, f.kro().ExecuteTransform(f.Adjustment(), s, d));
         }},
        {"ExecuteTransformList",
         [](Fixture& f, ImageBufferDescriptor* s, ImageBufferDescriptor* d) {
             // Two steps, so the in-place run also has to carry the result of the first into the
             // second.
             TransformChainItem items[2] = {{*f.Adjustment(), 1}, {*f.Adjustment(), 1}};
             return Answer(f, f.kro().ExecuteTransformList(2, items, s, d));
         }},
        {"DrawGamutWarning",
         [&color](Fixture& f, ImageBufferDescriptor* s, ImageBufferDescriptor* d) {
             return Answer(f, f.kro().DrawGamutWarning(f.RgbToCmyk(), s, d, nullptr, 10, 0.5f,
                                                       color, 0, 100, 0, 120));
         }},
    };
    for (const auto& [name, run] : runs) {
        SCOPED_TRACE(name);
        Image source = Rgb(), separate = Rgb();
        ASSERT_EQ(run(*this, &source.record, &separate.record).result, 0);
        SharedBuffer same(source, 0);
        ASSERT_EQ(run(*this, &same.source, &same.destination).result, 0) << LastError();
        // The guards are left out, as the one in the shared buffer is filled with 0x5a by
        // SharedBuffer and need not match that of the image.
        EXPECT_TRUE(std::equal(separate.bytes.begin(), separate.bytes.end() - kGuardBytes,
                               same.bytes.begin()));
        for (const int32_t shift : kShifts) {
            SCOPED_TRACE("destination " + std::to_string(shift) + " bytes after the source");
            SharedBuffer shared(source, shift);
            const std::vector<uint8_t> before = shared.bytes;
            const Outcome outcome = run(*this, &shared.source, &shared.destination);
            EXPECT_EQ(outcome.result, 1);
            EXPECT_EQ(outcome.code, kKroErrorBadArgument);
            EXPECT_EQ(outcome.cause, Refusal::kImageOverlap) << RefusalName(outcome.cause);
            EXPECT_EQ(shared.bytes, before);
        }
    }
    // Another layout over the same bytes is no conversion in place: RGB pixels into CMYK ones.
    Image rgb = Made(3, color_space::kRGB);
    // Three-channel pixels set four bytes apart, 16 x 4 = 64 bytes a row, take the same steps as
    // CMYK pixels. The two records then share their start and strides and differ in channels and
    // colour space.
    rgb.record.channel[0].pixelStride = 4;
    rgb.record.channel[0].lineStride = 64;
    rgb.bytes.resize(64 * kSize + kGuardBytes);
    // The resize to 64 x 16 = 1024 bytes and the guard can move the buffer, so the pointer is
    // taken again.
    rgb.record.channel[0].data = rgb.bytes.data();
    // The image is a temporary and its buffer goes with it at the end of this statement; the
    // copied record must be pointed at the live bytes before it is used.
    ImageBufferDescriptor cmyk = Cmyk().record;
    cmyk.channel[0].data = rgb.bytes.data();
    const std::vector<uint8_t> before = rgb.bytes;
    EXPECT_EQ(kro_->ApplyKernelToImage(RgbToCmyk(), &rgb.record, &cmyk), 1);
    EXPECT_EQ(LastCause(), Refusal::kImageOverlap);
    EXPECT_EQ(rgb.bytes, before);
}

// Filters read neighbouring pixels and rows after writing their own: no overlap is taken, in
// place included (the box filter in place differed from its separate result by a row).
TEST_F(ImageLayoutTable, FiltersRefuseEveryOverlap) {
    // Zero is in the list, unlike in kShifts, because for filters the same record on both sides is
    // refused as well.
    for (const int32_t shift : {0, 1, 3, 48}) {
        SCOPED_TRACE(shift);
        Image source = Rgb();
        SharedBuffer shared(source, shift);
        // Made and prepared before the call, so that LastError and LastCause below speak of
        // ApplyFilter.
        kroobject* box = Box();
        const std::vector<uint8_t> before = shared.bytes;
        EXPECT_EQ(kro_->ApplyFilter(box, &shared.source, &shared.destination), 1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        EXPECT_EQ(LastCause(), Refusal::kImageOverlap);
        EXPECT_EQ(shared.bytes, before);
    }
}

// Copies take any overlap: the destination receives what the source held before the copy, as
// a copy through a separate buffer gives it.
TEST_F(ImageLayoutTable, CopiesOfOverlappingRecordsCopyWhatTheSourceHeld) {
    for (const int32_t shift : {0, 1, 3, 48}) {
        SCOPED_TRACE(shift);
        const Image source = Rgb();
        // A buffer for each of the two copies, since the first would change the bytes the second
        // reads.
        SharedBuffer region(source, shift), channel(source, shift);
        std::vector<uint8_t> expectedRegion = region.bytes, expectedChannel = channel.bytes;
        const size_t size = source.bytes.size() - kGuardBytes;
        // The expectation is taken from the untouched image and not from the shared buffer. With
        // shift 3, bytes 3 to 770 become the source's bytes 0 to 767, and bytes 0 to 2 stay as
        // they were.
        std::copy(source.bytes.begin(), source.bytes.begin() + long(size),
                  expectedRegion.begin() + shift);
        // Channel 1 lies at bytes 1, 4, 7 and so on. With shift 1 they land at 2, 5 and 8 of the
        // buffer, where the source keeps its channel 2; everything else must stay.
        for (size_t at = 1; at < size; at += 3)
            expectedChannel[at + size_t(shift)] = source.bytes[at];
        EXPECT_EQ(kro_->CopyImageRegion(&region.source, &region.destination), 0) << LastError();
        EXPECT_EQ(region.bytes, expectedRegion);
        EXPECT_EQ(kro_->CopyImageChannel(&channel.source, 1, &channel.destination, 1), 0);
        EXPECT_EQ(channel.bytes, expectedChannel);
    }
    // One channel into another of the same pixels.
    Image image = Rgb();
    std::vector<uint8_t> expected = image.bytes;
    // Stops at the guard: the last pixel starts at byte 765, and its byte 767 receives byte 765.
    // The guard's size is added on the left, which avoids an unsigned subtraction.
    for (size_t at = 0; at + kGuardBytes < expected.size(); at += 3)
        expected[at + 2] = expected[at];
    EXPECT_EQ(kro_->CopyImageChannel(&image.record, 0, &image.record, 2), 0) << LastError();
    EXPECT_EQ(image.bytes, expected);
}

} // namespace
} // namespace layout_table
} // namespace kro
