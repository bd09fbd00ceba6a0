// The library's main job, end to end: a generated sRGB test image converted to a CMYK press
// profile through a cached colour link, written as a TIFF file with that profile embedded, read
// back (its embedded profile too) and converted to sRGB, the round trip written as a TIFF file
// with sRGB embedded and measured with Little CMS 2 (CIEDE2000), which shares no code with the
// library.
//
//   kro_convert_demo OUTPUT_FOLDER [WIDTH HEIGHT]
//
// The library's root is OUTPUT_FOLDER/root/; its links folder holds the link cache, so a second
// run loads both links from there instead of building them. When a call of the library answers
// 1 the program names the step and the error code and exits with 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <kro311/kro311.h>

#include "demo_color_difference.h"
#include "demo_image.h"
#include "program_usage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The installed profiles: sRGB (icc-profiles-free) and Ghostscript's default CMYK press.
constexpr const char* kSrgbProfile = "/usr/share/color/icc/sRGB.icc";
constexpr const char* kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

constexpr int kDefaultWidth = 512;
constexpr int kDefaultHeight = 384;
constexpr int kSmallestSide = 16;
constexpr int kLargestSide = 8192;

// A step of the library that answered 1, with its error code.
class CallFailed : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& step, int32_t code) {
    throw CallFailed(step + " failed: error " + std::to_string(code) + ", " +
                     kro311::ErrorName(code) + " (" + kro311::ErrorText(code) + ")");
}

void Check(KROInstance& kro, int32_t result, const std::string& step) {
    if (result != 0) Fail(step, kro.GetLastError());
}

struct InstanceCloser {
    void operator()(KROInstance* kro) const { FreeKROInstance(kro); }
};
using Instance = std::unique_ptr<KROInstance, InstanceCloser>;

// A handle the host owns; whatever the library put in it is destroyed with it.
class Object {
  public:
    explicit Object(KROInstance& kro) : kro_(kro) {}
    ~Object() {
        if (handle_.typeId != 0) kro_.DestroyObject(&handle_);
    }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    kroobject* get() { return &handle_; }

  private:
    KROInstance& kro_;
    kroobject handle_{};
};

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The whole image as one block of interleaved 8-bit lines.
ImageBufferDescriptor Describe(demo::Image& image, uint32_t space) {
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = image.width;
    d.fullHeight = d.regionHeight = image.height;
    d.channelCount = image.channels;
    d.colorSpace = space;
    d.subtractive = space == kKroSpaceCMYK ? 1 : 0; // ink amounts, 0 is paper white
    d.xResolution = d.yResolution = 72;
    d.channel[0].data = image.pixels.data();
    d.channel[0].bits = 8;
    d.channel[0].pixelStride = image.channels;
    d.channel[0].lineStride = image.RowBytes();
    for (int c = 0; c < image.channels; ++c)
        d.channelOffset[c] = c;
    return d;
}

// Writes a TIFF file with the tag's profile embedded; the profile goes in between the open and
// the first line. A failed file is closed, which removes it, and the first failure is reported.
void WriteTiff(KROInstance& kro, const fs::path& path, demo::Image& image, uint32_t space,
               kroobject* profileTag) {
    ImageBufferDescriptor d = Describe(image, space);
    ImageFile file{};
    Check(kro, kro.OpenImageWrite(path.c_str(), &d, kKroFormatTiff, &file),
          "opening " + path.string() + " for writing");
    std::string step = "embedding the profile in " + path.string();
    int32_t result = kro.EmbedProfile(0, &file, profileTag);
    if (result == 0) {
        step = "writing " + path.string();
        result = kro.WriteImageLines(&file, &d);
    }
    if (result != 0) {
        const int32_t code = kro.GetLastError();
        kro.CloseImageWrite(&file, &d);
        Fail(step, code);
    }
    Check(kro, kro.CloseImageWrite(&file, &d), "closing " + path.string());
}

// Reads an 8-bit TIFF file of the given colour space whole into a packed image.
demo::Image ReadTiff(KROInstance& kro, const fs::path& path, uint32_t space, int channels) {
    ImageFile file{};
    ImageBufferDescriptor opened{};
    Check(kro, kro.OpenImageRead(path.c_str(), &opened, kKroFormatTiff, &file),
          "opening " + path.string());
    const bool fits = opened.colorSpace == space && opened.channelCount == channels &&
                      opened.channel[0].bits == 8;
    demo::Image image(opened.fullWidth, opened.fullHeight, channels);
    ImageBufferDescriptor lines = Describe(image, space);
    const int32_t result = fits ? kro.ReadImageLines(&file, &lines) : 1;
    const int32_t code = kro.GetLastError();
    kro.CloseImageRead(&file, &opened);
    if (!fits) throw std::runtime_error(path.string() + " is not the 8-bit image it should be");
    if (result != 0) Fail("reading " + path.string(), code);
    return image;
}

// The library polls the host's cancel callback while it samples a link, and not while it loads
// one from the cache: no polls during GetCachedLink means the link came from the cache.
int32_t CountPoll(void* polls) {
    ++*static_cast<int*>(polls);
    return 0; // go on
}

struct Conversion {
    double linkMilliseconds = 0;
    double applyMilliseconds = 0;
    bool fromCache = false;
};

// One image through the cached link of two profiles. Given by their file names, a chain's cache
// file is named after fields of the profiles' headers (the date among them), so each direction
// keeps a file of its own; colour tags loaded from the same profiles and given as handles carry
// none of those fields, and every such chain would share (and overwrite) one file.
Conversion Convert(KROInstance& kro, int& polls, const char* fromProfile, const char* toProfile,
                   demo::Image& in, uint32_t inSpace, demo::Image& out, uint32_t outSpace,
                   const std::string& what) {
    const char* sources[2] = {fromProfile, toProfile};
    const int32_t kinds[2] = {kKroKindProfiles, kKroKindProfiles};
    Object evaluator(kro);
    Conversion conversion;
    polls = 0;
    Clock::time_point start = Clock::now();
    Check(kro, kro.GetCachedLink(2, sources, kinds, evaluator.get()), "linking " + what);
    conversion.linkMilliseconds = MillisecondsSince(start);
    conversion.fromCache = polls == 0;

    ImageBufferDescriptor source = Describe(in, inSpace);
    ImageBufferDescriptor destination = Describe(out, outSpace);
    start = Clock::now();
    Check(kro, kro.ApplyKernelToImage(evaluator.get(), &source, &destination),
          "converting the image " + what);
    conversion.applyMilliseconds = MillisecondsSince(start);
    return conversion;
}

void PrintConversion(const char* what, const Conversion& c) {
    std::printf("%s: link %s in %.1f ms, image converted in %.1f ms\n", what,
                c.fromCache ? "loaded from the cache" : "built (sampled) and stored in the cache",
                c.linkMilliseconds, c.applyMilliseconds);
}

void PrintFile(const fs::path& path, const char* what) {
    std::printf("  %-40s %9ju bytes  %s\n", path.c_str(), uintmax_t(fs::file_size(path)), what);
}

// The check: Little CMS takes both sRGB images to Lab, band by band of the test image; its own
// round trip through the same profiles gives the scale.
void PrintRoundTrip(const demo::Image& original, const demo::Image& back) {
    const std::vector<double> ours = demo::PixelDifferences(kSrgbProfile, original, back);
    const std::vector<double> peer = demo::PixelDifferences(
        kSrgbProfile, original, demo::LittleCmsRoundTrip(kSrgbProfile, kCmykProfile, original));
    std::printf("round trip sRGB -> CMYK -> sRGB, CIEDE2000 by Little CMS 2 (mean / largest):\n");
    auto row = [&](const std::string& name, int firstRow, int endRow) {
        const demo::ColorDifference a = demo::Summarize(ours, original.width, firstRow, endRow);
        const demo::ColorDifference b = demo::Summarize(peer, original.width, firstRow, endRow);
        std::printf("  %-24s kro311 %6.2f / %6.2f   Little CMS 2 %6.2f / %6.2f\n", name.c_str(),
                    a.mean, a.max, b.mean, b.max);
    };
    row("whole image", 0, original.height);
    for (const demo::Band& band : demo::TestImageBands(original.height))
        row(band.name, band.firstRow, band.endRow);
    std::printf("  (saturated sRGB colours lie outside what the press prints: large there)\n");
}

int Run(const fs::path& folder, int width, int height) {
    fs::create_directories(folder / "root");
    // The root ends with a separator: the library joins its folder names to it.
    const std::string root = fs::absolute(folder / "root").string() + "/";
    Instance kro(GetKROInstance(root.c_str()));
    if (!kro) throw std::runtime_error("the library could not be opened on " + root);
    std::printf("kro311 %d (%s), root %s\n", kro->GetVersion(), kro->GetVersionText(),
                root.c_str());

    int polls = 0;
    Check(*kro,
          kro311::SetAttributes(*kro, nullptr, kKroKeyCancelCallback, &CountPoll,
                                kKroKeyCallbackData, &polls),
          "installing the cancel callback");
    const char* linksFolder = nullptr;
    Check(*kro, kro311::GetAttributes(*kro, nullptr, kKroKeyTransformPath, &linksFolder),
          "asking for the links folder");
    std::printf("link cache: %stlinks/\n", linksFolder != nullptr ? linksFolder : "?/");

    Object srgb(*kro), cmyk(*kro);
    Clock::time_point start = Clock::now();
    Check(*kro, kro->LoadColorTag(kKroLoadIccFile, kSrgbProfile, srgb.get()),
          std::string("loading ") + kSrgbProfile);
    Check(*kro, kro->LoadColorTag(kKroLoadIccFile, kCmykProfile, cmyk.get()),
          std::string("loading ") + kCmykProfile);
    std::printf("profiles %s and %s loaded in %.1f ms\n", kSrgbProfile, kCmykProfile,
                MillisecondsSince(start));

    demo::Image original = demo::MakeTestImage(width, height);
    std::printf("test image: %d x %d sRGB, 8 bits per channel\n", width, height);
    const fs::path originalFile = folder / "original_srgb.tif";
    WriteTiff(*kro, originalFile, original, kKroSpaceRGB, srgb.get());

    demo::Image press(width, height, 4);
    const Conversion forward = Convert(*kro, polls, kSrgbProfile, kCmykProfile, original,
                                       kKroSpaceRGB, press, kKroSpaceCMYK, "sRGB -> CMYK");
    PrintConversion("sRGB -> CMYK", forward);
    const fs::path pressFile = folder / "press_cmyk.tif";
    WriteTiff(*kro, pressFile, press, kKroSpaceCMYK, cmyk.get());

    // The file as a reader finds it: a profile to read back, and pixels that go back to sRGB.
    Object carried(*kro);
    Check(*kro, kro->ReadEmbeddedProfile(pressFile.c_str(), kKroFormatTiff, carried.get()),
          "reading the profile embedded in " + pressFile.string());
    std::printf("%s: its embedded profile reads back into a colour tag\n", pressFile.c_str());
    demo::Image pressRead = ReadTiff(*kro, pressFile, kKroSpaceCMYK, 4);
    demo::Image back(width, height, 3);
    const Conversion backward = Convert(*kro, polls, kCmykProfile, kSrgbProfile, pressRead,
                                        kKroSpaceCMYK, back, kKroSpaceRGB, "CMYK -> sRGB");
    PrintConversion("CMYK -> sRGB", backward);
    const fs::path backFile = folder / "roundtrip_srgb.tif";
    WriteTiff(*kro, backFile, back, kKroSpaceRGB, srgb.get());

    std::printf("files:\n");
    PrintFile(originalFile, "the test image, sRGB profile embedded");
    PrintFile(pressFile, "CMYK, the CMYK profile embedded");
    PrintFile(backFile, "back to sRGB, sRGB profile embedded");
    PrintRoundTrip(original, back);
    std::printf("open them with:\n  tiffinfo %s\n  identify -verbose %s | grep -i -A3 icc\n"
                "  display %s %s\n",
                pressFile.c_str(), pressFile.c_str(), originalFile.c_str(), backFile.c_str());
    return 0;
}

bool ParseSide(const char* text, int* side) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < kSmallestSide || value > kLargestSide) return false;
    *side = int(value);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int options = program::CheckOptions(
        argc, argv, 1, 3, "OUTPUT_FOLDER [WIDTH HEIGHT]",
        "Converts a generated sRGB test image to CMYK and back through cached links, writes the\n"
        "three TIFF files into OUTPUT_FOLDER and measures the round trip with Little CMS 2.\n");
    if (options != program::kRun) return options;
    int width = kDefaultWidth, height = kDefaultHeight;
    if (argc == 3 || (argc == 4 && !(ParseSide(argv[2], &width) && ParseSide(argv[3], &height)))) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [WIDTH HEIGHT]  (sides %d to %d)\n", argv[0],
                     kSmallestSide, kLargestSide);
        return 2;
    }
    try {
        return Run(argv[1], width, height);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "kro_convert_demo: %s\n", failure.what());
        return 1;
    }
}
