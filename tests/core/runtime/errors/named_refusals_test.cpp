// Refusals that answered 1 with no code, a stale code or a code of another cause: each now
// names its cause. Filter creators out of range answer 16, a non-finite number or a missing
// argument 13; a filter kind that cannot serve an image 17; a format that cannot do the work 31.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/imagefile/image_format.h"
#include "tests/core/file_contents.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/installed_profiles.h"

namespace kro::named_refusals {

// Left in the context before each call; no operation raises it.
constexpr int32_t kEarlierCode = 7777;
constexpr float kInf = std::numeric_limits<float>::infinity();

// Shared ground for the refusal tests: it reads back the code a call leaves, writes small images
// through the library and builds paths under the test's root folder.
class NamedRefusals : public test::LibraryTest {
  public:
    KROInstance& kro() { return *kro_; }
    // The code the call left, after an earlier code was put in the context; -1 when it
    // answered 0.
    int32_t CodeOf(const std::function<int32_t()>& call) {
        // The earlier code is planted so that a refusal that sets none is visible: the call
        // answers nonzero and 7777 comes back instead of a believable code. Success gives -1,
        // which keeps it apart from a refusal that left code 0.
        SetContextErrorCode(context(), kEarlierCode);
        if (call() == 0) return -1;
        return LastError();
    }
    // A 16 x 16 RGB image of the format, written by the library.
    std::string Written(int32_t format, const char* name) {
        const std::string path = (std::filesystem::path(root_.Path()) / name).string();
        // 16 x 16 pixels of 3 bytes make 768 bytes, all 90: a plain grey whose content does not
        // matter to the tests.
        std::vector<uint8_t> bytes(16 * 16 * 3, 90);
        ImageBufferDescriptor d{};
        d.fullWidth = d.regionWidth = d.fullHeight = d.regionHeight = 16;
        d.channelCount = 3;
        d.colorSpace = color_space::kRGB;
        // 8 bits per sample, 3 bytes from pixel to pixel and 48 from row to row (16 x 3). The
        // buffer belongs to this function and has to outlive the write and the close.
        d.channel[0] = {nullptr, bytes.data(), 8, 3, 48};
        for (int32_t c = 0; c < 3; ++c)
            d.channelOffset[c] = c;
        d.xResolution = d.yResolution = 72;
        ImageFile file{};
        // EXPECT is used because ASSERT cannot be used in a function that returns a value. A
        // failed step is reported and the path is returned all the same.
        EXPECT_EQ(kro_->OpenImageWrite(path.c_str(), &d, format, &file), 0) << LastError();
        EXPECT_EQ(kro_->WriteImageLines(&file, &d), 0) << LastError();
        EXPECT_EQ(kro_->CloseImageWrite(&file, &d), 0) << LastError();
        return path;
    }
    // Composes a name under the root and creates nothing, so it also serves for files that are
    // meant to be missing.
    std::string Path(const char* name) {
        return (std::filesystem::path(root_.Path()) / name).string();
    }

  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // The base set-up goes first, since this call already needs the library instance. A
        // failure here is fatal, and GoogleTest then skips the test body.
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
    }
};

// One creator call and the code it has to leave. The handle is passed in, so that the test can
// look at it after the refusal.
struct CodeCase {
    const char* name;
    int32_t code;
    std::function<int32_t(KROInstance&, kroobject*)> create;
};

// Each creator refusal with its cause's code; the out handle stays empty.
TEST_F(NamedRefusals, FilterCreatorsNameWhyTheyRefuse) {
    // Two points of two numbers each; the third number, 1.5, is the one above the limit of 1.001.
    // The arrays are static so that the lambdas can use them without capturing.
    static const float kPoints[4] = {0.2f, 0.2f, 1.5f, 0.8f};
    // Nine elements serve the 3 x 3 size. The 16 x 3 case would need 48, so its size has to be
    // refused before the elements are read.
    static const float kElements[9] = {};
    const std::vector<CodeCase> cases = {
        {"box of 17", kKroErrorOutOfRange,
         [](KROInstance& k, kroobject* f) { return k.CreateBoxFilter(f, 17); }},
        {"unsharp mask of width 17", kKroErrorOutOfRange,
         [](KROInstance& k, kroobject* f) {
             // No points are announced, so the null pointer is in order and the width of 17 is the
             // one thing wrong.
             return k.CreateUnsharpMaskFilter(f, 17, 1, 0, 0, nullptr, 0, 0);
         }},
        {"unsharp mask point above 1.001", kKroErrorOutOfRange,
         [](KROInstance& k, kroobject* f) {
             return k.CreateUnsharpMaskFilter(f, 3, 1, 0, 2, kPoints, 0, 0);
         }},
        {"unsharp mask points missing", kKroErrorBadArgument,
         [](KROInstance& k, kroobject* f) {
             // The same null pointer, but now with a count of 2: what is missing is an argument,
             // hence 13 and not 16.
             return k.CreateUnsharpMaskFilter(f, 3, 1, 0, 2, nullptr, 0, 0);
         }},
        // A radius whose size code would not fit 32 bits: converted, it was undefined.
        {"radius 1e30", kKroErrorOutOfRange,
         [](KROInstance& k, kroobject* f) {
             return k.CreateUnsharpMaskFilterRadius(f, 5, 1, 0, 1e30f, 0, nullptr, 0, 0);
         }},
        {"radius -inf", kKroErrorBadArgument,
         [](KROInstance& k, kroobject* f) {
             // An infinite radius is no number to compare with a range, so it answers 13, while
             // the finite 1e30 above answers 16.
             return k.CreateUnsharpMaskFilterRadius(f, 5, 1, 0, -kInf, 0, nullptr, 0, 0);
         }},
        {"radius 0 and width 2^31 - 1", kKroErrorOutOfRange,
         [](KROInstance& k, kroobject* f) {
             // With a radius of 0 the width is what is left to refuse, here the largest value an
             // int32_t holds.
             return k.CreateUnsharpMaskFilterRadius(f, INT32_MAX, 1, 0, 0, 0, nullptr, 0, 0);
         }},
        {"average of width 1", kKroErrorOutOfRange,
         [](KROInstance& k, kroobject* f) {
             return k.CreateAverageFilter(f, 1, 0, 1, 1, 1, 1, 1, 1);
         }},
        {"convolution of 16 x 3", kKroErrorOutOfRange,
         [](KROInstance& k, kroobject* f) {
             return k.CreateConvolutionFilter(f, 16, 3, kElements, 1);
         }},
        {"convolution without elements", kKroErrorBadArgument,
         [](KROInstance& k, kroobject* f) {
             return k.CreateConvolutionFilter(f, 3, 3, nullptr, 1);
         }},
        {"one-line convolution of 16", kKroErrorOutOfRange,
         [](KROInstance& k, kroobject* f) { return k.CreateConvolutionFilter1D(f, 16, 1); }},
        {"rotation by 46 degrees", kKroErrorOutOfRange,
         [](KROInstance& k, kroobject* f) {
             // Type 2 is a rotation that exists, so the angle of 46 is what is refused. The next
             // case turns this round, with an angle of 10 and a type that does not exist.
             return k.CreateRotateFilter(f, 46, 2, 300, 300, 300, 300, 0, 0, 16, 16);
         }},
        // Only nearest (1) and bilinear (2) rotations exist: no image would take type 3.
        {"rotation type 3", kKroErrorOutOfRange,
         [](KROInstance& k, kroobject* f) {
             return k.CreateRotateFilter(f, 10, 3, 300, 300, 300, 300, 0, 0, 16, 16);
         }},
        {"Gaussian resample of width 1", kKroErrorOutOfRange,
         [](KROInstance& k, kroobject* f) {
             return k.CreateGaussianResampleFilter(f, 1, 1, 300, 150);
         }},
        {"smooth resample to a finer grid", kKroErrorOutOfRange,
         [](KROInstance& k, kroobject* f) {
             return k.CreateSmoothResampleFilter(f, 100, 300, 300);
         }},
        // A sigma of a / (2 b) that no kernel has: converted, it was undefined.
        {"smooth resample through 0", kKroErrorOutOfRange,
         [](KROInstance& k, kroobject* f) { return k.CreateSmoothResampleFilter(f, 300, 0, 150); }},
        {"smooth resample of 3e38 through 1e-38", kKroErrorOutOfRange,
         [](KROInstance& k, kroobject* f) {
             // Both inputs are finite, yet 3e38 / (2 x 1e-38) is 1.5e76, far above the largest
             // float of about 3.4e38. Checking the arguments one by one would not catch it; the
             // quotient has to be checked.
             return k.CreateSmoothResampleFilter(f, 3e38f, 1e-38f, 150);
         }},
        {"orientation mode 3", kKroErrorOutOfRange,
         [](KROInstance& k, kroobject* f) { return k.CreateOrientationFilter(f, 3, 0, 0, 0, 0); }},
        {"dither subtype 6", kKroErrorOutOfRange,
         [](KROInstance& k, kroobject* f) { return kro311::CreateQuantizationFilter(k, f, 1, 6); }},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new zeroed handle for each case, so that a type id other than 0 afterwards can only
        // come from this call.
        kroobject filter{};
        EXPECT_EQ(CodeOf([&] { return c.create(kro(), &filter); }), c.code);
        EXPECT_EQ(filter.typeId, 0u);
    }
}

// A call and the refusal cause it has to leave. The call makes its own handles and descriptors,
// since the tests look only at the code, the cause and the trace.
struct CauseCase {
    const char* name;
    Refusal cause;
    std::function<int32_t(KROInstance&)> call;
};

// Through the interface, each refusal with 13 names which input was wrong.
TEST_F(NamedRefusals, RefusalsWithBadArgumentNameTheirCause) {
    static const float kKernel[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    // The NaN sits in the second of four elements, so a check of the first element alone would
    // miss it.
    static const float kNanKernel[4] = {0.25f, NAN, 0.25f, 0.25f};
    // Static because the rgb lambda captures nothing. Its descriptors all point at this one block,
    // so a copy from one to another reads and writes the same pixels.
    static std::vector<uint8_t> bytes(16 * 16 * 3, 90);
    // Returns a fresh valid descriptor each time; a case then spoils one field, and that field
    // alone can be the reason for the refusal.
    const auto rgb = [] {
        ImageBufferDescriptor d{};
        d.fullWidth = d.regionWidth = d.fullHeight = d.regionHeight = 16;
        d.channelCount = 3;
        d.colorSpace = color_space::kRGB;
        d.channel[0] = {nullptr, bytes.data(), 8, 3, 48};
        for (int32_t c = 0; c < 3; ++c)
            d.channelOffset[c] = c;
        return d;
    };
    // Passes a varying list of arguments on to the creator, since how many are given is itself
    // under test: kind 2 with just a width and a height lacks its elements. Should a case succeed
    // by mistake, the object is destroyed and the 0 returned, which CodeOf turns into -1 and the
    // comparison reports.
    const auto filter = [](KROInstance& k, auto... arguments) {
        kroobject made{};
        const int32_t answer = kro311::CreateQuantizationFilter(k, &made, arguments...);
        if (answer == 0) k.DestroyObject(&made);
        return answer;
    };
    // One byte per channel is enough, because the cases below give a sample count of 0 or -1. Each
    // case leaves the other arguments filled in, so that a single one is wrong.
    static const uint8_t kFitSamples[1] = {0};
    static const uint8_t* const fitSamples[3] = {kFitSamples, kFitSamples, kFitSamples};
    static float fitMeans[4] = {}, fitBound[4] = {};
    static float* const fitBounds[3] = {fitBound, fitBound, fitBound};
    const std::vector<CauseCase> cases = {
        {"quantization kind 7", Refusal::kQuantizationKindUnknown,
         [&](KROInstance& k) { return filter(k, 7); }},
        {"kernel without its elements", Refusal::kQuantizationTooFewArguments,
         [&](KROInstance& k) { return filter(k, 2, 2, 2); }},
        {"kernel of width 0", Refusal::kQuantizationKernelSize,
         [&](KROInstance& k) { return filter(k, 2, 0, 2, kKernel); }},
        {"kernel elements null", Refusal::kQuantizationNoKernel,
         [&](KROInstance& k) { return filter(k, 2, 2, 2, static_cast<const float*>(nullptr)); }},
        {"kernel element NaN", Refusal::kQuantizationKernelNotFinite,
         [&](KROInstance& k) { return filter(k, 2, 2, 2, kNanKernel); }},
        {"kernel name null", Refusal::kQuantizationNoKernelName,
         [&](KROInstance& k) { return filter(k, 3, static_cast<const char*>(nullptr)); }},
        {"copy from 17 channels", Refusal::kImageChannelCount,
         [&](KROInstance& k) {
             ImageBufferDescriptor source = rgb(), target = rgb();
             // One more than the 16 channels a descriptor may have; the pixels and the target stay
             // valid.
             source.channelCount = 17;
             return k.CopyImageRegion(&source, &target);
         }},
        {"copy into no pixels", Refusal::kImageNoPixels,
         [&](KROInstance& k) {
             ImageBufferDescriptor source = rgb(), target = rgb();
             // Only the target loses its pixels, so the refusal cannot come from the source.
             target.channel[0].data = nullptr;
             return k.CopyImageRegion(&source, &target);
         }},
        {"analysis without parameters", Refusal::kAnalysisNoParametersOrImage,
         [&](KROInstance& k) {
             ImageBufferDescriptor image = rgb();
             return k.AnalyzeImage(&image, nullptr);
         }},
        {"hue fit without samples", Refusal::kSelectiveFitNoSamples,
         [&](KROInstance& k) {
             return k.AnalyzeHueMinima(nullptr, 0, fitMeans, fitBounds, fitBounds, 0,
                                       color_space::kRGB, 0, 0, 1, 0);
         }},
        {"hue fit without bounds", Refusal::kSelectiveFitNoBounds,
         [&](KROInstance& k) {
             return k.AnalyzeHueMinima(fitSamples, 0, fitMeans, nullptr, fitBounds, 0,
                                       color_space::kRGB, 0, 0, 1, 0);
         }},
        {"hue fit of -1 samples", Refusal::kSelectiveFitNegativeCount,
         [&](KROInstance& k) {
             return k.AnalyzeHueMinima(fitSamples, -1, fitMeans, fitBounds, fitBounds, 0,
                                       color_space::kRGB, 0, 0, 1, 0);
         }},
        {"hue fit widened by 100 percent", Refusal::kSelectiveFitPercentage,
         [&](KROInstance& k) {
             return k.AnalyzeHueMinima(fitSamples, 0, fitMeans, fitBounds, fitBounds, 1,
                                       color_space::kRGB, 0, 0, 1, 100);
         }},
        {"export without a bitmap", Refusal::kBitmapNoRecord,
         [&](KROInstance& k) {
             ImageBufferDescriptor image = rgb();
             return k.ExportImageDescriptor(&image, nullptr, 0);
         }},
    };
    for (const CauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The code is 13 in all these cases, so it cannot tell them apart; the cause compared next
        // does.
        EXPECT_EQ(CodeOf([&] { return c.call(kro()); }), kKroErrorBadArgument);
        EXPECT_EQ(LastCause(), c.cause) << RefusalName(LastCause());
    }
    // The next call that succeeds leaves no cause behind.
    ImageBufferDescriptor source = rgb(), target = rgb();
    // The last case of the loop left a cause in the context. A copy between two valid descriptors
    // has to clear it.
    ASSERT_EQ(kro_->CopyImageRegion(&source, &target), 0) << LastError();
    EXPECT_EQ(LastCause(), Refusal::kUnnamed);
}

// A kind that cannot serve the image refuses with 17 through prepare, not with no code.
TEST_F(NamedRefusals, AFilterThatCannotServeTheImageAnswersLayoutUnsupported) {
    std::vector<uint16_t> samples(16 * 16 * 3);
    ImageBufferDescriptor image{};
    image.fullWidth = image.regionWidth = image.fullHeight = image.regionHeight = 16;
    image.channelCount = 3;
    image.colorSpace = color_space::kRGB;
    // 16-bit samples: 6 bytes from pixel to pixel, 96 from row to row (16 x 6), and the channels
    // at byte offsets 0, 2 and 4.
    image.channel[0] = {nullptr, reinterpret_cast<uint8_t*>(samples.data()), 16, 6, 96};
    for (int32_t c = 0; c < 3; ++c)
        image.channelOffset[c] = 2 * c;
    kroobject deblocking{};
    // Creating the filter has to succeed, because no image is known yet. The 16-bit layout is met,
    // and refused, when the filter is prepared.
    ASSERT_EQ(kro_->CreateDeblockingFilter(&deblocking), 0);
    EXPECT_EQ(CodeOf([&] { return kro_->PrepareFilter(&deblocking, &image); }),
              kKroErrorLayoutUnsupported);
    kro_->DestroyObject(&deblocking);
    // A filter applied before it was prepared for any image.
    kroobject box{};
    ASSERT_EQ(kro_->CreateBoxFilter(&box, 3), 0);
    std::vector<uint8_t> bytes(16 * 16 * 3), out(16 * 16 * 3);
    // Both start as copies of the 16-bit image to take over its size and colour space; the channel
    // and the offsets are then replaced to describe 8-bit pixels.
    ImageBufferDescriptor input = image, output = image;
    input.channel[0] = {nullptr, bytes.data(), 8, 3, 48};
    output.channel[0] = {nullptr, out.data(), 8, 3, 48};
    for (int32_t c = 0; c < 3; ++c)
        input.channelOffset[c] = output.channelOffset[c] = c;
    const int32_t code = CodeOf([&] { return kro_->ApplyFilter(&box, &input, &output); });
    EXPECT_NE(code, 0);
    // Getting the planted code back would mean that the refusal set none of its own.
    EXPECT_NE(code, kEarlierCode);
    kro_->DestroyObject(&box);
}

// A gamut warning its byte kernels cannot draw: 16-bit input answered 1 with no code.
TEST_F(NamedRefusals, AGamutWarningTheKernelsCannotDrawAnswersLayoutUnsupported) {
    kroobject link{};
    const char* sources[2] = {test::kSrgbProfile, test::kDefaultCmykProfile};
    const int32_t kinds[2] = {7, 7};
    // A valid link from RGB to CMYK, so that the later refusal is due to the image layout and not
    // to the link.
    ASSERT_EQ(kro_->GetCachedLink(2, sources, kinds, &link), 0) << LastError();
    // The input has room for 16-bit samples (16 x 16 x 6 = 1536 bytes), the output for 8-bit ones
    // (768 bytes).
    std::vector<uint8_t> bytes(16 * 16 * 6), out(16 * 16 * 3);
    ImageBufferDescriptor input{};
    input.fullWidth = input.regionWidth = input.fullHeight = input.regionHeight = 16;
    input.channelCount = 3;
    input.colorSpace = color_space::kRGB;
    for (int32_t c = 0; c < 3; ++c)
        input.channelOffset[c] = c;
    // The copy is taken while the offsets are still 0, 1 and 2. The output keeps these 8-bit
    // offsets when the input's are changed below.
    ImageBufferDescriptor output = input;
    output.channel[0] = {nullptr, out.data(), 8, 3, 48};
    const uint8_t color[3] = {255, 0, 255};
    // Captures by reference, so the call sees the input as it stands when draw runs, with the
    // 16-bit channel set after this line.
    const auto draw = [&] {
        return kro_->DrawGamutWarning(&link, &input, &output, nullptr, 10, 0.5f, color, 0, 100, 0,
                                      120);
    };
    input.channel[0] = {nullptr, bytes.data(), 16, 6, 96};
    for (int32_t c = 0; c < 3; ++c)
        input.channelOffset[c] = 2 * c;
    EXPECT_EQ(CodeOf(draw), kKroErrorLayoutUnsupported);
    kro_->DestroyObject(&link);
}

TEST_F(NamedRefusals, FormatsThatCannotDoTheWorkAnswerNotSupported) {
    // The library writes each file itself, so the refusals below concern valid files whose format
    // lacks the wanted ability, not damaged ones.
    const std::string psd = Written(kImageFormatPsd, "a.psd");
    const std::string sun = Written(kImageFormatSunRaster, "a.ras");
    const std::string jpeg = Written(kImageFormatJpeg, "a.jpg");
    const std::string tiff = Written(kImageFormatTiff, "a.tif");
    kroobject tag{};
    ASSERT_EQ(kro_->LoadColorTag(3, test::kSrgbProfile, &tag), 0) << LastError();
    kroobject read{};
    // PSD and JPEG files carry profiles that are read (these have none, as a TIFF without one);
    // Sun rasters carry none at all.
    EXPECT_EQ(
        CodeOf([&] { return kro_->ReadEmbeddedProfile(psd.c_str(), kImageFormatPsd, &read); }),
        kKroErrorTiffTagNoValue);
    EXPECT_EQ(
        CodeOf([&] { return kro_->ReadEmbeddedProfile(jpeg.c_str(), kImageFormatJpeg, &read); }),
        kKroErrorTiffTagNoValue);
    EXPECT_EQ(CodeOf([&] {
                  return kro_->ReadEmbeddedProfile(sun.c_str(), kImageFormatSunRaster, &read);
              }),
              kKroErrorNotSupported);
    // An unknown format number is a wrong argument and answers 13. The Sun raster format above is
    // known but cannot do the work, which is 31.
    EXPECT_EQ(CodeOf([&] { return kro_->ReadEmbeddedProfile(psd.c_str(), 4711, &read); }),
              kKroErrorBadArgument);
    kroobject table{};
    // A valid object of the wrong class, used below where a transform expects a colour tag.
    ASSERT_EQ(kro_->CreateTable(&table, 256, 1, 1, nullptr, nullptr), 0);
    // One file transform and its expected result, in CodeOf's terms: -1 stands for success. The
    // source is held by reference, so the path strings above must outlive the table.
    struct Copy {
        const char* name;
        const std::string& source;
        int32_t sourceFormat, destinationFormat;
        kroobject* tag;
        int32_t code;
    };
    // The JPEG passed as TIFF is refused for its content (8), although TIFF itself is supported.
    // The last row is the control: the same TIFF source and tag go through, so the refusals before
    // it are not caused by either.
    const Copy copies[] = {
        {"from PSD", psd, kImageFormatPsd, kImageFormatTiff, &tag, kKroErrorNotSupported},
        {"from Sun raster", sun, kImageFormatSunRaster, kImageFormatTiff, &tag,
         kKroErrorNotSupported},
        {"into PSD", tiff, kImageFormatTiff, kImageFormatPsd, &tag, kKroErrorNotSupported},
        {"a JPEG named TIFF", jpeg, kImageFormatTiff, kImageFormatTiff, &tag, kKroErrorNotSuitable},
        {"with a Table", tiff, kImageFormatTiff, kImageFormatTiff, &table, kKroErrorWrongClass},
        {"TIFF to TIFF", tiff, kImageFormatTiff, kImageFormatTiff, &tag, -1},
    };
    const std::string out = Path("out.tif");
    for (const Copy& copy : copies) {
        SCOPED_TRACE(copy.name);
        EXPECT_EQ(CodeOf([&] {
                      return kro_->TransformImageFile(copy.source.c_str(), copy.sourceFormat,
                                                      out.c_str(), copy.destinationFormat,
                                                      copy.tag);
                  }),
                  copy.code);
    }
    // Starts at 1 so that a refusal that cleared or filled the value would show.
    uint32_t info = 1;
    EXPECT_EQ(CodeOf([&] { return kro_->GetFormatInfo(4711, &info); }), kKroErrorBadArgument);
    EXPECT_EQ(info, 1u); // a refusal writes nothing
    ImageFile file{};
    ImageBufferDescriptor d{};
    ASSERT_EQ(kro_->OpenImageRead(tiff.c_str(), &d, kImageFormatTiff, &file), 0);
    int32_t quality = 80;
    // A writer option on a file open for reading: the record is refused before its format.
    EXPECT_EQ(CodeOf([&] { return kro_->SetJpegOption(&file, 1, intptr_t(&quality)); }),
              kKroErrorBadArgument);
    // The refused option leaves the file open, and closing it remains the caller's task.
    kro_->CloseImageRead(&file, &d);
    kro_->DestroyObject(&table);
    kro_->DestroyObject(&tag);
}

TEST_F(NamedRefusals, CurveFileTypesOutsideOneToThreeAnswerBadArgument) {
    kroobject target{};
    // The values just outside 1 to 3 on both sides, and a negative one.
    for (const int32_t type : {0, 4, -1}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(CodeOf([&] {
                      // The test never creates x.acv, so the type has to be refused before the
                      // missing file is noticed.
                      return kro_->ImportPhotoshopCurves(Path("x.acv").c_str(), &target, type, 0,
                                                         color_space::kRGB);
                  }),
                  kKroErrorBadArgument);
    }
}

// A colour-space resource is a device's default space: a Lab identity has none. It answered 6
// (the search for a Lab grid ran off the setup file's end), or 18 without a setup file.
TEST_F(NamedRefusals, AColourSpaceResourceOfALabIdentityIsNotSupported) {
    kroobject tag{};
    // The tag itself loads without error; the refusal belongs to the save that follows.
    ASSERT_EQ(kro_->LoadColorTag(3, test::kLabIdentityProfile, &tag), 0) << LastError();
    const std::string resource = Path("lab.csa");
    EXPECT_EQ(CodeOf([&] { return kro_->SaveObjectAs(&tag, 2, resource.c_str()); }),
              kKroErrorNotSupported);
    // A refused save must not leave an empty or partial file behind.
    EXPECT_FALSE(std::filesystem::exists(resource));
    kro_->DestroyObject(&tag);
}

// What a new user gets wrong first: a file that is not there or of another format, keys out of
// their order, a root that cannot serve. Each answer of 1 leaves one trace line (the last one
// before the answer) that names its cause, and the context holds the same cause.
TEST_F(NamedRefusals, CommonMistakesNameTheirCauseInTheTrace) {
    const std::string text = Path("notes.txt");
    // Thirteen bytes of plain text: the file exists and can be read, so the cases that use it fail
    // on its content, or on its not being a folder, and not on a missing file.
    test::WriteFileBytes(text, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', '\n'});
    const std::string missing = Path("missing.tif");
    // 5000 characters are more than the 4096 that Linux allows for a path.
    const std::string longRoot(5000, 'r');
    // In this table kUnnamed does not mean that no cause is expected. It marks cases where the
    // test accepts whichever cause is named, while the others have to match exactly.
    const std::vector<CauseCase> cases = {
        {"tag from a missing file", Refusal::kFileMissing,
         [&](KROInstance& k) {
             kroobject tag{};
             return k.LoadColorTag(3, missing.c_str(), &tag);
         }},
        {"image from a missing file", Refusal::kFileMissing,
         [&](KROInstance& k) {
             ImageFile file{};
             ImageBufferDescriptor d{};
             return k.OpenImageRead(missing.c_str(), &d, 0, &file);
         }},
        {"image from a text file", Refusal::kUnnamed,
         [&](KROInstance& k) {
             ImageFile file{};
             ImageBufferDescriptor d{};
             return k.OpenImageRead(text.c_str(), &d, 0, &file);
         }},
        {"object from a missing file", Refusal::kFileMissing,
         [&](KROInstance& k) {
             kroobject object{};
             return kro311::LoadObject(k, &object, kKroKeyFileName, missing.c_str(),
                                       kKroKeyFileForm, int32_t{kKroFormBinary});
         }},
        {"object from a text file", Refusal::kUnnamed,
         [&](KROInstance& k) {
             kroobject object{};
             return kro311::LoadObject(k, &object, kKroKeyFileName, text.c_str(), kKroKeyFileForm,
                                       int32_t{kKroFormBinary});
         }},
        {"filter of no file", Refusal::kUnnamed,
         [&](KROInstance& k) {
             kroobject filter{};
             return k.LoadFilter("missing", &filter);
         }},
        {"transform of no file", Refusal::kUnnamed,
         [&](KROInstance& k) {
             kroobject transform{};
             return k.LoadTransform("missing", &transform);
         }},
        {"profile of a text file", Refusal::kUnnamed,
         [&](KROInstance& k) {
             kroobject tag{};
             return k.LoadColorTag(3, text.c_str(), &tag);
         }},
        {"class without its handle", Refusal::kNoObjectHandle,
         [&](KROInstance& k) { return kro311::Create(k, kKroClassTable); }},
        {"class no class has", Refusal::kClassUnknown,
         [&](KROInstance& k) {
             kroobject object{};
             return kro311::Create(k, 0x7f00000u, &object);
         }},
        {"a value before its key", Refusal::kUnnamed,
         [&](KROInstance& k) {
             kroobject filter{};
             // The value 2 stands where a key is expected and the key follows it, so the list is
             // in the wrong order although both parts are there.
             return kro311::Create(k, kKroClassFilter, &filter, 2, kKroKeyFilterType);
         }},
        {"empty root", Refusal::kRootEmpty,
         [&](KROInstance& k) { return kro311::Create(k, kKroKeyRootPath, ""); }},
        {"root that is a file", Refusal::kRootIsAFile,
         [&](KROInstance& k) { return kro311::Create(k, kKroKeyRootPath, text.c_str()); }},
        {"root that is not there", Refusal::kRootNotScannable,
         [&](KROInstance& k) { return kro311::Create(k, kKroKeyRootPath, missing.c_str()); }},
        {"root past the system's length", Refusal::kRootNameTooLong,
         [&](KROInstance& k) { return kro311::Create(k, kKroKeyRootPath, longRoot.c_str()); }},
    };
    // The trace goes to the error stream, which each case below captures. It is switched off again
    // after the loop.
    SetRefusalTrace(true);
    int32_t named = 0;
    for (const CauseCase& c : cases) {
        ::testing::internal::CaptureStderr();
        // Capturing starts anew for each case, so the trace holds the lines of this call alone and
        // its last line can be tied to this answer.
        const int32_t code = CodeOf([&] { return c.call(kro()); });
        const std::string trace = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(code, -1) << c.name;
        // Three ways to fail are kept apart: -1 is a call that succeeded, 7777 a refusal that set
        // no code, and 0 a refusal that wiped it.
        EXPECT_NE(code, kEarlierCode) << c.name;
        EXPECT_NE(code, 0) << c.name;
        const Refusal cause = LastCause();
        // An exact match is asked only where the table names a cause; the check after it, that
        // some cause is named, applies to each case.
        if (c.cause != Refusal::kUnnamed) {
            EXPECT_EQ(cause, c.cause) << c.name;
        }
        EXPECT_NE(cause, Refusal::kUnnamed) << c.name << ":\n" << trace;
        // The last line is the answer's, and names the cause the context holds.
        const size_t last =
            trace.rfind("kro311 refusal: ", trace.size() > 1 ? trace.size() - 2 : 0);
        // The backward search starts two characters before the end, ahead of the final newline,
        // and finds the last line's opening words. For a trace of one character or none it starts
        // at 0, so that size - 2 cannot wrap around.
        ASSERT_NE(last, std::string::npos) << c.name;
        const std::string line = trace.substr(last);
        // The space before and the colon after the name make it match as a whole word, so a cause
        // whose name is part of a longer one is not taken for it.
        EXPECT_NE(line.find(std::string(" ") + RefusalName(cause) + ":"), std::string::npos)
            << c.name << ": " << line;
        named += cause != Refusal::kUnnamed ? 1 : 0;
    }
    SetRefusalTrace(false);
    // The two counts go into the test report as properties and decide nothing; the expectations in
    // the loop do that.
    RecordProperty("named", named);
    RecordProperty("cases", int32_t(cases.size()));
}

} // namespace kro::named_refusals
