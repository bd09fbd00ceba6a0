// Ghostscript runs the PostScript resources the library writes: every file runs to its end, a
// small driver finds each resource by name and checks the sizes its tables announce, and
// patches painted in each ColorSpace come out in the sRGB colours the tag itself gives.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>

#include "kro311/profiles/exports/color_tag_export.h"
#include "tests/profiles/exports/export_test_support.h"

namespace kro {
namespace {

using test::Sig;

// Each test writes its resources as files into the written folder, then hands them to gs in an
// order where every file finds what it looks up already defined: resource category, resource,
// driver. The fixture's helpers share that one route. ExpectRuns looks only for a run without
// errors, ExpectSizes adds a driver that inspects the tables from inside PostScript, and
// ExpectPatches renders a small page and reads its pixels back. A test first asks whether gs can
// be found and skips itself if not.
bool HaveGhostscript() {
    if (std::system("command -v gs > /dev/null 2>&1") == 0) return true;
    // With CI set to "true" a missing gs also counts as a failure, so the caller's skip cannot
    // hide that nothing was checked.
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") ADD_FAILURE() << "gs is missing";
    return false;
}

// Runs gs on the files in order; answers the exit status and stdout.
std::pair<int, std::string> RunGhostscript(const std::string& device,
                                           const std::vector<std::string>& files,
                                           const std::string& extra = "") {
    // Without -dBATCH and -dNOPAUSE gs would wait for input after the last file or at each
    // showpage, and the read loop below would not end. The extra switches stand before the files
    // because they must be in force when those are run.
    std::string command = "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=" + device + " " + extra;
    // The quotes keep a path with spaces in one argument; a path must not hold a single quote
    // itself.
    for (const std::string& f : files)
        command += " '" + f + "'";
    command += " 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, ""};
    char buffer[512];
    // Reads to the end of the output before pclose, so gs is not cut off while still writing.
    // Lines longer than the buffer arrive in pieces and are joined again here.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    // pclose answers a wait status, not an exit code. A gs ended by a signal gives -1, which fails
    // the callers' comparison with 0.
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string WriteText(const std::string& name, const std::string& text) {
    const std::string path = (test::WrittenFolder() / name).string();
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before gs opens the path.
    std::ofstream(path) << text;
    return path;
}

// The interpreter's own resource category for presses: a RIP that takes Press resources
// provides it; Ghostscript has none.
std::string PressCategory() {
    // A category has to be defined in global VM. The allocation mode in force before stays on the
    // stack until the last setglobal restores it, and Generic is copied so that its own dictionary
    // is not changed.
    return WriteText("press_category.ps",
                     "currentglobal true setglobal\n"
                     "/Press /Generic /Category findresource dup length dict copy\n"
                     "/Category defineresource pop setglobal\n");
}

// Three bytes per pixel, rows from the top down. The default 0 x 0 image also stands for a file
// that could not be read.
struct PpmImage {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Takes binary PPM (P6) with 8-bit samples only. A missing file yields an empty first field, fails
// the magic test and gives the empty image.
PpmImage ReadPpm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    PpmImage image;
    // The header's fields, past any comment lines.
    auto field = [&in]() {
        std::string token;
        while (in >> token && token[0] == '#')
            in.ignore(1 << 16, '\n');
        return token;
    };
    const std::string magic = field();
    image.width = std::atoi(field().c_str());
    image.height = std::atoi(field().c_str());
    const int maximum = std::atoi(field().c_str());
    // Exactly one whitespace byte separates the header from the pixels. Skipping whitespace in
    // general would swallow pixels whose values look like it.
    in.get();
    if (magic != "P6" || maximum != 255) return {};
    image.rgb.resize(size_t(image.width) * size_t(image.height) * 3);
    in.read(reinterpret_cast<char*>(image.rgb.data()), std::streamsize(image.rgb.size()));
    return image;
}

// Both colours must be on the same scale, here 0..255 as the page's bytes are. Each goes to D50
// Lab first, and the three weights of 1 leave the CIEDE2000 terms unscaled.
double DeltaE00(const std::vector<double>& srgbA, const std::vector<double>& srgbB) {
    double a[3], b[3];
    test::SrgbToLabD50(srgbA.data(), a);
    test::SrgbToLabD50(srgbB.data(), b);
    const cmsCIELab la{a[0], a[1], a[2]};
    const cmsCIELab lb{b[0], b[1], b[2]};
    return cmsCIE2000DeltaE(&la, &lb, 1, 1, 1);
}

class PostScriptGhostscriptTest : public test::ExportTestBase {
  protected:
    // Uses EXPECT because ASSERT needs a function returning void. The path therefore comes back
    // after a failed export too.
    std::string Export(kroobject* tag, int32_t mode, const std::string& name) {
        const std::string path = Out(name);
        EXPECT_EQ(RunEntry(context(), [&] { SaveColorTagByExportMode(tag, mode, path.c_str()); }),
                  0)
            << name << " " << LastError();
        return path;
    }
    // Paints each device colour (percent) as a 10 x 10 patch in the resource's space and
    // compares the page's sRGB with the tag's own device-to-sRGB colour.
    void ExpectPatches(kroobject* tag, const std::string& file, const std::string& resource,
                       const std::vector<std::vector<float>>& patches) {
        std::ostringstream driver;
        driver << "/" << resource << " /ColorSpace findresource setcolorspace\n";
        for (size_t k = 0; k < patches.size(); ++k) {
            // PostScript wants 0..1, so 50 percent is written as 0.5. The values go on the stack
            // in channel order ahead of setcolor.
            for (float v : patches[k])
                driver << v / 100.0f << " ";
            // At 72 dpi one PostScript unit is one pixel, so patch k covers columns 10k to 10k +
            // 9, and eight patches fill a page of 80 x 10.
            driver << "setcolor " << 10 * k << " 0 10 10 rectfill\n";
        }
        driver << "showpage\n";
        const std::string driverPath = WriteText(resource + "_patches.ps", driver.str());
        const std::string page = (test::WrittenFolder() / (resource + "_patches.ppm")).string();
        // The resource file comes first, since the driver's findresource needs it defined.
        const auto [status, out] = RunGhostscript("ppmraw", {file, driverPath},
                                                  "-r72 -g" + std::to_string(10 * patches.size()) +
                                                      "x10 -sOutputFile='" + page + "'");
        ASSERT_EQ(status, 0) << out;
        const PpmImage image = ReadPpm(page);
        // Also stops the empty image of a failed read before the pixels are indexed. An ASSERT
        // here leaves this helper only, not the calling test.
        ASSERT_EQ(image.width, int32_t(10 * patches.size()));
        double worst = 0;
        for (size_t k = 0; k < patches.size(); ++k) {
            // The pixel in the middle of the patch, away from its neighbours: for patch 2 of 8
            // that is row 5, column 25, byte (5 * 80 + 25) * 3 = 1275.
            const uint8_t* px = &image.rgb[(5 * size_t(image.width) + 10 * k + 5) * 3];
            const std::vector<double> got = {double(px[0]), double(px[1]), double(px[2])};
            const std::vector<double> want = test::TagDeviceToSrgb(tag, patches[k]);
            const double e = DeltaE00(got, want);
            worst = std::max(worst, e);
            EXPECT_LT(e, 3.0) << resource << " patch " << k << ": gs " << got[0] << " " << got[1]
                              << " " << got[2] << ", tag " << want[0] << " " << want[1] << " "
                              << want[2];
        }
        // Kept in the test report even when every patch passes, so a drift towards the limit of 3
        // can be seen.
        RecordProperty(resource + "_worst_dE00", std::to_string(worst));
    }
    // Runs the driver after the files and expects it to print "sizes ok".
    void ExpectSizes(const std::vector<std::string>& files, const std::string& check,
                     const std::string& name) {
        // A check leaves its message on the stack and calls fail, which prints for example "sizes
        // wrong: DEF count" and quits. Since quit ends gs with status 0, only the absence of
        // "sizes ok" tells that a size was wrong.
        const std::string driver =
            WriteText(name + "_sizes.ps", "/fail { (sizes wrong: ) print = quit } def\n" + check +
                                              "(sizes ok) = flush\n");
        std::vector<std::string> all = files;
        all.push_back(driver);
        const auto [status, out] = RunGhostscript("nullpage", all);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("sizes ok"), std::string::npos) << name << ": " << out;
    }
    // Searches the text as well as the status, so a file run through here must not print the word
    // "Error" itself.
    void ExpectRuns(const std::vector<std::string>& files) {
        const auto [status, out] = RunGhostscript("nullpage", files);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    }
};

// A DEF table of NH strings of NI x NJ x 3 bytes (DEFG: NH arrays of NI strings of NJ x NK x 3).
constexpr const char* kTableCheck = R"(
/t exch /ColorSpace findresource 1 get /Table get def
t length 4 eq {
  t 3 get length t 0 get ne {(DEF count) fail} if
  t 3 get { length t 1 get t 2 get mul 3 mul ne {(DEF string) fail} if } forall
} {
  t 4 get length t 0 get ne {(DEFG count) fail} if
  t 4 get { dup length t 1 get ne {(DEFG inner) fail} if
    { length t 2 get t 3 get mul 3 mul ne {(DEFG string) fail} if } forall } forall
} ifelse
)";

TEST_F(PostScriptGhostscriptTest, ColorSpacesRunAndPaintTheTagsColours) {
    if (!HaveGhostscript()) GTEST_SKIP() << "Ghostscript is missing";
    RecordProperty("ghostscript", RunGhostscript("nullpage", {}, "--version").second);
    test::SaveSetupFile(library_);
    kroobject* scanner = Tag(test::MatrixProfile(Sig("scnr"), false));
    kroobject* printer = Tag(test::PrinterProfile());
    const std::string rgb = Export(scanner, kSaveAsColorSpace, "gs_scanner.ps");
    const std::string cmyk = Export(printer, kSaveAsColorSpace, "gs_printer.ps");
    ExpectRuns({rgb});
    ExpectRuns({cmyk});
    // The name is pushed ahead of the shared check, whose "/t exch" slips the key beneath it. The
    // check leaves the table in t for the length test added here: three grid sizes and the data
    // make 4.
    ExpectSizes({rgb}, std::string("/DefaultRGB") + kTableCheck + "t length 4 ne {(rgb) fail} if\n",
                "gs_scanner");
    // Four inputs make a DEFG table, with one more grid size than DEF and so 5 entries.
    ExpectSizes({cmyk},
                std::string("/DefaultCMYK") + kTableCheck + "t length 5 ne {(cmyk) fail} if\n",
                "gs_printer");
    // Device values on the setup grids' nodes (steps of 15 and 17 on 0..255).
    auto node = [](int32_t i, int32_t step) { return float(i * step) / 2.55f; };
    std::vector<std::vector<float>> rgbPatches, cmykPatches;
    for (const auto [r, g, b] :
         {std::array{0, 0, 0}, std::array{17, 17, 17}, std::array{17, 0, 0}, std::array{0, 17, 0},
          std::array{0, 0, 17}, std::array{10, 5, 14}, std::array{4, 12, 8}, std::array{9, 9, 9}})
        rgbPatches.push_back({node(r, 15), node(g, 15), node(b, 15)});
    // No ink, each ink alone at full strength, then mixtures with and without black.
    for (const auto [c, m, y, k] :
         {std::array{0, 0, 0, 0}, std::array{15, 0, 0, 0}, std::array{0, 15, 0, 0},
          std::array{0, 0, 15, 0}, std::array{0, 0, 0, 15}, std::array{5, 10, 3, 2},
          std::array{8, 8, 8, 0}, std::array{2, 6, 12, 4}})
        cmykPatches.push_back({node(c, 17), node(m, 17), node(y, 17), node(k, 17)});
    ExpectPatches(scanner, rgb, "DefaultRGB", rgbPatches);
    ExpectPatches(printer, cmyk, "DefaultCMYK", cmykPatches);
}

TEST_F(PostScriptGhostscriptTest, MonitorSpacesPaintTheTagsColours) {
    if (!HaveGhostscript()) GTEST_SKIP() << "Ghostscript is missing";
    for (bool tableCurves : {false, true}) {
        kroobject* monitor = Tag(test::MatrixProfile(Sig("mntr"), tableCurves));
        const std::string name = tableCurves ? "gs_monitor_table.ps" : "gs_monitor_gamma.ps";
        const std::string file = Export(monitor, kSaveAsColorSpace, name);
        ExpectRuns({file});
        const std::string resource = PostScriptResourceName(name);
        // This family carries a matrix instead of a grid, so the table check does not apply. The
        // dup keeps the array for the second lookup, once element 0 has given the family name and
        // before element 1 gives the dictionary.
        ExpectSizes({file},
                    "/" + resource +
                        " /ColorSpace findresource dup 0 get /CIEBasedABC ne {(family) fail} if\n"
                        "1 get /MatrixABC get length 9 ne {(matrix) fail} if\n",
                    resource);
        std::vector<std::vector<float>> patches;
        for (const auto [r, g, b] : {std::array{0.f, 0.f, 0.f}, std::array{100.f, 100.f, 100.f},
                                     std::array{100.f, 0.f, 0.f}, std::array{0.f, 100.f, 0.f},
                                     std::array{0.f, 0.f, 100.f}, std::array{50.f, 50.f, 50.f},
                                     std::array{80.f, 30.f, 60.f}, std::array{20.f, 70.f, 40.f}})
            patches.push_back({r, g, b});
        ExpectPatches(monitor, file, resource, patches);
    }
}

TEST_F(PostScriptGhostscriptTest, RenderingDictionaryRunsAndAnnouncesItsTable) {
    if (!HaveGhostscript()) GTEST_SKIP() << "Ghostscript is missing";
    kroobject* printer = Tag(test::PrinterProfile());
    const std::string file = Export(printer, kSaveAsColorRendering, "gs_printer.crd");
    ExpectRuns({file});
    // A RenderTable holds three grid sizes, the array of strings, the channel count and one
    // procedure per channel: 3 + 1 + 1 + 4 = 9 for CMYK. Each string covers the two inner axes at
    // four bytes a node.
    ExpectSizes({file}, R"(
/r /gs_printer_crd /ColorRendering findresource /RenderTable get def
r length 9 ne {(render table) fail} if
r 4 get 4 ne {(channels) fail} if
r 3 get length r 0 get ne {(count) fail} if
r 3 get { length r 1 get r 2 get mul 4 mul ne {(string) fail} if } forall
)",
                "gs_printer_crd");
    // The dictionary is one Ghostscript can render through.
    const std::string use =
        WriteText("gs_printer_crd_use.ps", "/gs_printer_crd /ColorRendering findresource "
                                           "setcolorrendering\n(used) = flush\n");
    const auto [status, out] = RunGhostscript("nullpage", {file, use});
    EXPECT_EQ(status, 0) << out;
    // The word is printed only once setcolorrendering has accepted the dictionary. Nothing is
    // painted, so this says nothing about colours.
    EXPECT_NE(out.find("used"), std::string::npos) << out;
}

TEST_F(PostScriptGhostscriptTest, PressResourcesRunAndAnnounceTheirTables) {
    if (!HaveGhostscript()) GTEST_SKIP() << "Ghostscript is missing";
    // A CMYK-to-CMYK link of two nodes per axis: every output is its own input.
    kroobject link{};
    ASSERT_EQ(kro311::Create(*kro_, 0x700000, &link, 0x702081, 4, 0x703081, 4, 0x704084, 2, 2, 2, 2,
                             0x709081, -1),
              0)
        << LastError();
    {
        Table4dData* d = Table4dDataOf(&link);
        d->info.stimulusCodes[4] = color_space::kCMYK;
        d->info.responseCodes[4] = color_space::kCMYK;
        // Bit c of the node number is the position on axis c, so node 5 (binary 0101) holds 100 in
        // channels 0 and 2 and 0 in the others.
        for (int32_t n = 0; n < 16; ++n)
            for (int32_t c = 0; c < 4; ++c)
                d->dataArrays[c][n] = ((n >> c) & 1) != 0 ? 100.0f : 0.0f;
        // Puts the second node of each axis at 255, the upper end of the byte range.
        for (int32_t a = 0; a < 4; ++a)
            d->indexArrays[a][1] = 255;
    }
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           // The leading 7 matches the arguments after it: the link and three
                           // pairs of key and value.
                           SaveObjectKeys(7, &link, kObjectNameKey, "gs.lnk", kFileFormKey,
                                          int32_t{kFormBinary}, kObjectKindKey,
                                          int32_t{kKindLinks});
                       }),
              0);
    ReleaseObject(&link, context());
    const std::string category = PressCategory();
    // The two flag values must give opposite ends of the black curve: the last entry of the first
    // black string is 0 for flags 0 and 255 for flags 3.
    for (int16_t flags : {int16_t{0}, int16_t{3}}) {
        const std::string name = flags == 0 ? "gs_press_0.ps" : "gs_press_3.ps";
        const std::string path = (test::WrittenFolder() / name).string();
        ASSERT_EQ(kro_->WritePressResourceFromFile("gs.lnk", path.c_str(), flags), 0)
            << LastError();
        // The category file has to run first, or gs knows no Press resources when the second file
        // is run.
        ExpectRuns({category, path});
        const std::string resource = PostScriptResourceName(name);
        // Expects four black strings of 256 bytes and a CMY grid of 41 strings, each 41 * 41 * 3 =
        // 5043 bytes. Each dup keeps the array on the stack for the forall after its count was
        // tested.
        ExpectSizes({category, path},
                    "/p /" + resource + R"( /Press findresource def
p /BlackTable get dup length 4 ne {(black count) fail} if
{ length 256 ne {(black string) fail} if } forall
p /CMYTable get dup length 41 ne {(cmy count) fail} if
{ length 41 41 mul 3 mul ne {(cmy string) fail} if } forall
p /BlackTable get 0 get 255 get )" +
                        std::string(flags == 0 ? "0" : "255") + " ne {(black end) fail} if\n",
                    resource);
    }
}

} // namespace
} // namespace kro
