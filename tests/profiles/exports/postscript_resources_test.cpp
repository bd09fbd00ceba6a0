// PostScript colour resources: resource names, the header and hexadecimal line layout, the
// ColorSpace, ColorRendering and Press resources of small tags and tables against the tags'
// own evaluation, and failures that leave no file.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstring>
#include <deque>
#include <regex>
#include <sstream>

#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/stream.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profiles/exports/color_tag_export.h"
#include "tests/profiles/exports/export_test_support.h"

namespace kro {
namespace {

using test::Sig;
namespace cs = color_space;

// Checks how PostScript resources are named, laid out and filled. The writer tests print into a
// memory buffer and compare the text. The export tests turn a small profile into a colour tag,
// write a resource file, read it back, decode its hexadecimal strings with HexStrings and compare
// sampled nodes with EvaluateColorTag for the same colour, within one byte step. The press test
// takes its expected nodes from the formulas of the link it saved. Scanner and printer colour
// spaces need SaveSetupFile to run first; rendering tables and monitor spaces do not.
TEST(PostScriptResourceName, KeepsLettersDigitsAndUnderscore) {
    // The name is what follows the last slash or backslash, with each other character replaced by
    // one underscore. In My[Printer].ps the closing bracket and the dot are neighbours, so two
    // underscores stand before ps. An empty destination gives an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\out\\My Printer.crd", "My_Printer_crd"},
        {"/tmp/out/My[Printer].ps", "My_Printer__ps"},
        {"a\\b/c^d`e\\f.g", "f_g"},
        {"dir/x^y`z\\w", "w"},
        {"p^q`r]s[t", "p_q_r_s_t"},
        {"Plain_09", "Plain_09"},
        {"", ""},
    };
    for (const auto& [destination, name] : cases)
        EXPECT_EQ(PostScriptResourceName(destination), name) << destination;
}

// Text written through a PostScriptWriter into a memory stream.
class WriterTest : public test::LibraryTest {
  protected:
    // Runs f on a writer over a 64 KB buffer and returns exactly the text it wrote. The buffer
    // does not grow, so f must stay below that size.
    template <class F> std::string Written(F&& f) {
        std::vector<char> buffer(1 << 16);
        // Stays -1 if the body fails before the position is read; the result is then an empty
        // string, beside the failed expectation.
        int64_t length = -1;
        EXPECT_EQ(RunEntry(context(),
                           [&] {
                               StreamPtr stream(NewBufferStream(buffer.data(),
                                                                int64_t(buffer.size()), context()),
                                                StreamCloser(context()));
                               PostScriptWriter out(stream.get(), context());
                               f(out);
                               // The position is the number of characters written, and it has to
                               // be read while the stream is open, before the lambda ends and its
                               // StreamPtr goes.
                               length = TellStream(stream.get());
                           }),
                  0);
        return std::string(buffer.data(), size_t(std::max<int64_t>(length, 0)));
    }
};

TEST_F(WriterTest, HeaderLinesInOrder) {
    const std::string text = Written([](PostScriptWriter& out) {
        // The date is passed in as a fixed text, so the whole header can be compared character for
        // character.
        WriteResourceHeader(out, "DefaultCMYK", kColorSpaceResource4, "05/03/2026");
    });
    const PostScriptTexts texts = PostScriptTextsOf(context());
    const std::string expected = "%!PS-Adobe-3.0 Resource-ColorSpace\n"
                                 "%%BeginResource: ColorSpace DefaultCMYK\n\n"
                                 "[/CIEBasedDEFG <<\n" +
                                 texts.banner +
                                 "\n"
                                 "%%ColorSpace version Release Version 3.11, %E%, Photographic "
                                 "Colormatching.\n"
                                 "\n/ResourceInfo <<\n"
                                 "\t/Name\t\t(DefaultCMYK)\n\t/Version\t(3.9)\n"
                                 "\t/Date\t\t(05/03/2026)\n"
                                 "\t/Creator\t(" +
                                 texts.creator + ")\n\t/Copyright\t(" + texts.copyright +
                                 ")\n"
                                 ">>\n"
                                 "\n/ColorRenderingType 1\n";
    EXPECT_EQ(text, expected);
    const std::string rendering = Written([](PostScriptWriter& out) {
        WriteResourceHeader(out, "My_Printer_crd", kColorRenderingResource, "05/03/2026");
    });
    // Searching backwards from position 0 can match just at the start, so this is a test for a
    // prefix. A rendering resource opens a plain dictionary, without the array and family name
    // that the colour spaces have.
    EXPECT_EQ(rendering.rfind("%!PS-Adobe-3.0 Resource-ColorRendering\n"
                              "%%BeginResource: ColorRendering My_Printer_crd\n\n<<\n",
                              0),
              0u)
        << rendering;
    EXPECT_NE(rendering.find("%%ColorRendering version Release"), std::string::npos);
    const std::string three = Written([](PostScriptWriter& out) {
        WriteResourceHeader(out, "DefaultRGB", kColorSpaceResource3, "05/03/2026");
    });
    // The three-channel kind differs from the four-channel one in its family name, CIEBasedDEF
    // against CIEBasedDEFG.
    EXPECT_NE(three.find("\n\n[/CIEBasedDEF <<\n"), std::string::npos);
}

TEST_F(WriterTest, DateIsTodayInUniversalTimeAsDayMonthYear) {
    const std::string date = PostScriptDate();
    EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d\d/\d\d/\d{4})"))) << date;
    char expected[32];
    // The pattern above fixes just the shape, and 05/03 would fit it in either order. Formatting
    // the current time settles that the day comes first.
    FormatDate(expected, sizeof expected, int64_t(std::time(nullptr)), "%d/%m/%Y");
    EXPECT_EQ(date, expected);
}

TEST_F(WriterTest, HostTextsCannotEndTheirStrings) {
    char* saved = const_cast<char*>(context()->vendor);
    // The context is shared with the fixture, so its vendor text is swapped just while the texts
    // are built and put back before anything is checked.
    context()->vendor = "A(b)\\c";
    const PostScriptTexts texts = PostScriptTextsOf(context());
    context()->vendor = saved;
    // PostScript strings are delimited by parentheses and use the backslash as escape, so each of
    // the three gets a backslash in front: A(b)\c becomes A\(b\)\\c.
    EXPECT_EQ(texts.copyright, "Copyright A\\(b\\)\\\\c");
}

TEST_F(WriterTest, HexStringsTakeFortyBytesALine) {
    struct Case {
        int32_t bytes;
        std::vector<size_t> lines; // characters of each line
    };
    // A line break follows every fortieth byte, even when no byte comes after it. So 80 bytes give
    // two full lines and a third that holds just the closing bracket, while 0 bytes give that
    // bracket alone.
    const Case cases[] = {{100, {80, 80, 40}}, {80, {80, 80, 0}}, {1, {2}}, {0, {0}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> data(size_t(c.bytes));
        // Neighbouring bytes differ (11, 48, 85 and so on), so a byte that is lost, doubled or
        // moved at the seam or at a line break shows in the final comparison.
        for (size_t k = 0; k < data.size(); ++k)
            data[k] = uint8_t(k * 37 + 11);
        const std::string text = Written([&](PostScriptWriter& out) {
            out.Text("<\n");
            out.BeginHex();
            // Two pieces: the line count runs across them.
            out.Hex(std::span<const uint8_t>(data).first(data.size() / 3));
            // With 100 bytes the first piece has 33, so the first line must take 7 more from this
            // one before it breaks.
            out.Hex(std::span<const uint8_t>(data).subspan(data.size() / 3));
            out.Text(">\n");
        });
        std::istringstream in(text);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "<");
        std::string hex;
        for (size_t n = 0; n < c.lines.size(); ++n) {
            const size_t expected = c.lines[n];
            ASSERT_TRUE(std::getline(in, line));
            const bool last = n + 1 == c.lines.size();
            // The closing bracket shares the last line with the digits and is taken off before
            // they are counted and collected.
            const std::string body = last ? line.substr(0, line.size() - 1) : line;
            EXPECT_EQ(body.size(), expected) << c.bytes;
            if (last) {
                EXPECT_EQ(line.back(), '>') << c.bytes;
            }
            hex += body;
        }
        std::string want;
        char pair[3];
        for (uint8_t v : data) {
            // Two upper-case digits for each byte, with a leading zero: 11 must be written as 0B.
            std::snprintf(pair, sizeof pair, "%02X", v);
            want += pair;
        }
        EXPECT_EQ(hex, want);
    }
}

// Tags made from small profiles, and the files the exports write.
class ExportTest : public test::ExportTestBase {
  protected:
    // Gives 0 on success and 1 on failure, when LastError holds the code. The existence of the
    // file is left to the caller to check.
    int32_t Export(kroobject* tag, int32_t mode, const std::string& path) {
        return RunEntry(context(), [&] { SaveColorTagByExportMode(tag, mode, path.c_str()); });
    }
};

// The hexadecimal strings of a resource: the text between each '<' and '>', without newlines.
std::vector<std::vector<uint8_t>> HexStrings(const std::string& text, size_t from) {
    std::vector<std::vector<uint8_t>> strings;
    for (size_t open = text.find('<', from); open != std::string::npos;
         open = text.find('<', open + 1)) {
        // A doubled bracket opens a dictionary, not a string. Both characters are skipped, or the
        // second would be taken for the start of a string.
        if (open + 1 < text.size() && text[open + 1] == '<') {
            ++open;
            continue;
        }
        const size_t close = text.find('>', open);
        // A string without its closing bracket ends the search and is not returned, so callers
        // notice it by the number of strings.
        if (close == std::string::npos) break;
        std::vector<uint8_t> bytes;
        std::string hex;
        // Line breaks fall out here, so a byte pair is found even across two lines. The cast is
        // needed because isxdigit is undefined for negative char values.
        for (size_t k = open + 1; k < close; ++k)
            if (std::isxdigit(static_cast<unsigned char>(text[k]))) hex += text[k];
        for (size_t k = 0; k + 1 < hex.size(); k += 2)
            bytes.push_back(uint8_t(std::stoi(hex.substr(k, 2), nullptr, 16)));
        strings.push_back(bytes);
        open = close;
    }
    return strings;
}

// Every line inside a string is 80 characters, except the last, which ends in '>'.
void ExpectHexLineLayout(const std::string& text, size_t from) {
    std::istringstream in(text.substr(from));
    std::string line;
    bool inside = false;
    int32_t checked = 0;
    while (std::getline(in, line)) {
        // A string counts as started just when its opening bracket stands alone on a line, as in
        // the Table and RenderTable layouts.
        if (line == "<") {
            inside = true;
            continue;
        }
        if (!inside) continue;
        if (line.back() == '>') {
            // At most 80 digits plus the closing bracket. The last line may also be the bracket
            // alone.
            EXPECT_LE(line.size(), 81u);
            inside = false;
        } else {
            EXPECT_EQ(line.size(), 80u) << line;
        }
        ++checked;
    }
    // Without this, a text in which no string was recognised would pass.
    EXPECT_GT(checked, 0);
}

// Turns an evaluated value into the byte expected in a table over lo..hi. It is clamped first, so
// a colour outside the range meets the byte at that end of it.
uint8_t Encode8(float v, float lo, float hi) {
    return uint8_t(EncodeTable4dValue(std::clamp(v, lo, hi), lo, hi, kTable4dBytes));
}

TEST_F(ExportTest, ScannerColorSpaceIsAnRgbTableOfItsOwnLabValues) {
    // The table is sampled on the grid of the setup file, so this comes before the export; without
    // it the export ends with kKroErrorSetupFile.
    test::SaveSetupFile(library_);
    kroobject* scanner = Tag(test::MatrixProfile(Sig("scnr"), false));
    const std::string path = Out("scanner_rgb.ps");
    ASSERT_EQ(Export(scanner, kSaveAsColorSpace, path), 0) << LastError();
    const std::string text = test::ReadFileText(path);
    EXPECT_NE(text.find("%%BeginResource: ColorSpace DefaultRGB\n"), std::string::npos);
    EXPECT_NE(text.find("[/CIEBasedDEF <<"), std::string::npos);
    EXPECT_NE(text.find("\n/RangeDEF\n[0 1 0 1 0 1]\n"), std::string::npos);
    EXPECT_NE(text.find(">> ]\n/DefaultRGB exch /ColorSpace defineresource pop\n\n%%EndResource\n"),
              std::string::npos);
    // The RGB grid has the values 0, 15, ..., 255, which makes 255 / 15 + 1 = 18 nodes on each
    // axis.
    const size_t table = text.find("\n/Table\n[18 18 18 [\n");
    ASSERT_NE(table, std::string::npos);
    ExpectHexLineLayout(text, table);
    const std::vector<std::vector<uint8_t>> strings = HexStrings(text, table);
    ASSERT_EQ(strings.size(), 18u);
    const std::vector<int32_t> axis = test::UniformAxis(15);
    int32_t mismatches = 0;
    // A sample is enough here: 4 values of h, 6 of i and 5 of j, with three bytes each, make 360
    // comparisons.
    for (int32_t h = 0; h < 18; h += 5) {
        // One string holds all nodes of one first-channel value, 18 * 18 * 3 = 972 bytes. The size
        // must be right before the indexing below.
        ASSERT_EQ(strings[size_t(h)].size(), 18u * 18u * 3u);
        for (int32_t i = 0; i < 18; i += 3)
            for (int32_t j = 0; j < 18; j += 4) {
                // Grid values run to 255 and the evaluation takes percent, so 255 / 2.55 gives
                // 100.
                float in[kColorTagResultFloats] = {axis[size_t(h)] / 2.55f, axis[size_t(i)] / 2.55f,
                                                   axis[size_t(j)] / 2.55f};
                float lab[kColorTagResultFloats] = {};
                ASSERT_EQ(RunEntry(context(),
                                   [&] {
                                       EvaluateColorTag(scanner, 0x1002, cs::kRGB, in, cs::kLab,
                                                        lab);
                                   }),
                          0);
                const uint8_t want[3] = {Encode8(lab[0], 0, 100), Encode8(lab[1], -128, 127),
                                         Encode8(lab[2], -128, 127)};
                for (int32_t v = 0; v < 3; ++v) {
                    // The third channel runs fastest: i = 3, j = 4 starts at byte 3 * (3 * 18 + 4)
                    // = 174.
                    const int got = strings[size_t(h)][size_t(3 * (i * 18 + j) + v)];
                    EXPECT_NEAR(got, want[v], 1) << h << " " << i << " " << j << " " << v;
                    mismatches += got != want[v];
                }
            }
    }
    // Fewer than 10 of the 360 bytes may be off by one. A steady rounding difference would pass
    // the tolerance above but not this limit.
    EXPECT_LT(mismatches, 10);
}

TEST_F(ExportTest, FourInkPrinterGivesDefaultCmykWithDefgTable) {
    test::SaveSetupFile(library_);
    kroobject* printer = Tag(test::PrinterProfile());
    const std::string path = Out("printer_cmyk.ps");
    ASSERT_EQ(Export(printer, kSaveAsColorSpace, path), 0) << LastError();
    const std::string text = test::ReadFileText(path);
    EXPECT_NE(text.find("%%BeginResource: ColorSpace DefaultCMYK\n"), std::string::npos);
    EXPECT_NE(text.find("[/CIEBasedDEFG <<"), std::string::npos);
    EXPECT_NE(text.find("/DefaultCMYK exch /ColorSpace defineresource pop"), std::string::npos);
    // The CMYK grid steps by 17, so each axis has 16 nodes. The extra bracket opens the group of
    // strings for the first cyan node.
    const size_t table = text.find("\n/Table\n[16 16 16 16 [\n[\n<\n");
    ASSERT_NE(table, std::string::npos);
    ExpectHexLineLayout(text, table);
    const std::vector<std::vector<uint8_t>> strings = HexStrings(text, table);
    // The first two channels choose the string and the last two the place in it: 256 strings of
    // 256 nodes with three bytes each.
    ASSERT_EQ(strings.size(), 16u * 16u);
    for (const auto& s : strings)
        EXPECT_EQ(s.size(), 16u * 16u * 3u);
    // Node (h, i, j, k) lies in string h * 16 + i at 3 (j * 16 + k).
    const std::vector<int32_t> axis = test::UniformAxis(17);
    for (int32_t n : {0, 5, 15}) {
        // Cyan rises while black falls, magenta stays 0 and yellow is full, so exchanged channels
        // would give other colours. For n = 5 the node is in string 80 at byte 3 * (15 * 16 + 10)
        // = 750.
        float in[kColorTagResultFloats] = {axis[size_t(n)] / 2.55f, 0, axis[15] / 2.55f,
                                           axis[size_t(15 - n)] / 2.55f};
        float lab[kColorTagResultFloats] = {};
        ASSERT_EQ(
            RunEntry(context(),
                     [&] { EvaluateColorTag(printer, 0x1002, cs::kCMYK, in, cs::kLab, lab); }),
            0);
        const auto& s = strings[size_t(n * 16)];
        const size_t at = size_t(3 * (15 * 16 + (15 - n)));
        EXPECT_NEAR(s[at], Encode8(lab[0], 0, 100), 1) << n;
        EXPECT_NEAR(s[at + 1], Encode8(lab[1], -128, 127), 1) << n;
        EXPECT_NEAR(s[at + 2], Encode8(lab[2], -128, 127), 1) << n;
    }
}

TEST_F(ExportTest, PrinterRenderingTableHoldsItsInksOverLab) {
    kroobject* printer = Tag(test::PrinterProfile());
    const std::string path = Out("My Printer.crd");
    ASSERT_EQ(Export(printer, kSaveAsColorRendering, path), 0) << LastError();
    const std::string text = test::ReadFileText(path);
    EXPECT_EQ(text.rfind("%!PS-Adobe-3.0 Resource-ColorRendering\n"
                         "%%BeginResource: ColorRendering My_Printer_crd\n\n<<\n",
                         0),
              0u);
    EXPECT_NE(text.find("\n/RangeABC\n[-127.5 127.5 -127.5 127.5 0.0 1.0]\n"), std::string::npos);
    const size_t table = text.find("\n/RenderTable\n[33 33 33 [\n");
    ASSERT_NE(table, std::string::npos);
    // The table ends with the number of output channels and one empty procedure for each of the
    // four inks, so the stored values are used as they are.
    EXPECT_NE(text.find("]\n4\n{}{}{}{}]\n>>\n/My_Printer_crd exch /ColorRendering "
                        "defineresource pop\n%%EndResource\n"),
              std::string::npos);
    ExpectHexLineLayout(text, table);
    const std::vector<std::vector<uint8_t>> strings = HexStrings(text, table);
    ASSERT_EQ(strings.size(), 33u);
    for (const auto& s : strings)
        ASSERT_EQ(s.size(), 33u * 33u * 4u);
    // String b (b* node), then a* node, then L node fastest: four ink bytes each.
    auto position = [](int32_t i) { return float(std::min(8 * i, 255)); };
    // The first node is L 100 with a = b = 0. The second has b = -48, a = 32 and L about 78.4,
    // three different values that show up exchanged axes. The third is the corner with L 0 and
    // both others at -128.
    for (const auto [b, a, l] :
         {std::array{16, 16, 32}, std::array{10, 20, 25}, std::array{0, 0, 0}}) {
        // The evaluation takes L, a, b, while the table is ordered b, a, L, so the indices are
        // used here in reverse.
        float in[kColorTagResultFloats] = {position(l) / 2.55f, position(a) - 128,
                                           position(b) - 128};
        float inks[kColorTagResultFloats] = {};
        ASSERT_EQ(
            RunEntry(context(),
                     [&] { EvaluateColorTag(printer, 0x1003, cs::kLab, in, cs::kCMYK, inks); }),
            0);
        // For the first node this is 4 * (16 * 33 + 32) = 2240 in string 16.
        const size_t at = size_t(4 * (a * 33 + l));
        for (int32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(strings[size_t(b)][at + size_t(k)], Encode8(inks[k], 0, 100), 1)
                << b << " " << a << " " << l << " " << k;
    }
}

TEST_F(ExportTest, MonitorIsACieBasedAbcSpaceOfItsCurvesAndMatrix) {
    struct Case {
        bool tableCurves;
        const char* file;
    };
    // No setup file is saved here, as this kind of space is written from the profile's curves and
    // matrix and not from a sampled grid.
    for (const Case c : {Case{false, "monitor_gamma.ps"}, Case{true, "monitor_table.ps"}}) {
        kroobject* monitor = Tag(test::MatrixProfile(Sig("mntr"), c.tableCurves));
        const std::string path = Out(c.file);
        ASSERT_EQ(Export(monitor, kSaveAsColorSpace, path), 0) << LastError();
        const std::string text = test::ReadFileText(path);
        // A monitor's space is named after its file, monitor_gamma_ps for the first case, and not
        // DefaultRGB as for the scanner.
        const std::string name = PostScriptResourceName(c.file);
        EXPECT_NE(text.find("%%BeginResource: ColorSpace " + name + "\n\n[/CIEBasedABC <<\n"),
                  std::string::npos);
        EXPECT_NE(text.find("\n/RangeABC\n[0 1 0 1 0 1]\n\n/DecodeABC[\n"), std::string::npos);
        if (!c.tableCurves) {
            // The profile stores its gamma as 0x233 in steps of 1/256, so 563 / 256 = 2.19921875
            // is printed as 2.19922 and not as 2.2.
            EXPECT_NE(text.find("{2.19922 exp} bind\n{2.19922 exp} bind\n{2.19922 exp} bind\n]"),
                      std::string::npos);
        }
        EXPECT_NE(text.find("/WhitePoint\n[0.96402 1.0 0.82436]\n>> ]\n/" + name +
                            " exch /ColorSpace defineresource pop\n\n%%EndResource\n"),
                  std::string::npos);
        // The matrix by columns, times 100: each column is a colorant's share of the white.
        const size_t m = text.find("\n/MatrixABC[\n");
        ASSERT_NE(m, std::string::npos);
        // 13 is the length of the marker just found, line breaks included, so reading starts at
        // the first number.
        std::istringstream in(text.substr(m + 13));
        double v[9];
        for (double& x : v)
            in >> x;
        const double white[3] = {0.96402, 1.0, 0.82436};
        // The values come as three triples of X, Y and Z, for red, green and blue. Full signal on
        // all three must give the white point, so for row 0 the sum v[0] + v[3] + v[6] is the
        // white's X.
        for (int32_t row = 0; row < 3; ++row)
            EXPECT_NEAR(v[row] + v[3 + row] + v[6 + row], white[row], 2e-4) << row;
        EXPECT_NEAR(v[1], 0.2225, 2e-4); // red's Y
    }
}

// A gray printer: one channel, neither RGB, CMY nor CMYK.
std::vector<uint8_t> GrayPrinterProfile() {
    auto toLab = [](const double* in, double* out) {
        // In this 16-bit Lab encoding L 100 is 65280, not 65535, so no ink gives 65280 / 65535 and
        // full ink gives 0. For a and b, 128 * 256 stands for 0.
        out[0] = (1 - in[0]) * 65280.0 / 65535.0;
        out[1] = out[2] = 128 * 256 / 65535.0;
    };
    // The inverse of the L formula. At the grid's top input of 1 it falls slightly below 0, and
    // Lut16FromFunction clamps that to 0.
    auto toInk = [](const double* in, double* out) { out[0] = 1 - in[0] * 65535.0 / 65280.0; };
    test::IccFileBuilder b(Sig("prtr"), Sig("GRAY"), Sig("Lab "));
    b.Tag(Sig("A2B0"), test::Lut16FromFunction(1, 3, 17, toLab))
        .Tag(Sig("B2A0"), test::Lut16FromFunction(3, 1, 9, toInk));
    return b.Build();
}

TEST_F(ExportTest, FailuresLeaveNoFile) {
    kroobject* bare = BareTag();
    kroobject* gray = Tag(GrayPrinterProfile());
    kroobject* scanner = Tag(test::MatrixProfile(Sig("scnr"), false));
    kroobject* printer = Tag(test::PrinterProfile());
    struct Case {
        const char* what;
        kroobject* tag;
        int32_t mode;
        int32_t code;
    };
    // The last two cases depend on no setup file having been saved in this test yet, so the table
    // has to run before SaveSetupGrid below.
    const Case cases[] = {
        {"class without a resource", bare, kSaveAsColorSpace, kKroErrorBadArgument},
        {"rendering for a scanner", scanner, kSaveAsColorRendering, kKroErrorBadArgument},
        {"rendering for a gray printer", gray, kSaveAsColorRendering, kKroErrorLayoutUnsupported},
        // A one-channel colour space is no resource of the design.
        {"colour space for a gray printer", gray, kSaveAsColorSpace, kKroErrorLayoutUnsupported},
        // The setup file's own code names what is missing, for three and four channels.
        {"colour space without the setup file", scanner, kSaveAsColorSpace, kKroErrorSetupFile},
        {"CMYK colour space without the setup file", printer, kSaveAsColorSpace,
         kKroErrorSetupFile},
    };
    for (const Case& c : cases) {
        // Out removes an earlier file of this name, so a file found after the export can come just
        // from the case at hand.
        const std::string path = Out("failed.ps");
        EXPECT_EQ(Export(c.tag, c.mode, path), 1) << c.what;
        EXPECT_EQ(LastError(), c.code) << c.what;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
    }
    // A setup file without the space's grid: the loader's code, and no file.
    test::SaveSetupGrid(library_, cs::kCMYK, 4, 51, false);
    const std::string path = Out("failed.ps");
    // The setup file now exists but holds the CMYK grid alone, while the scanner needs RGB. The
    // test asks for some error code without fixing which.
    EXPECT_EQ(Export(scanner, kSaveAsColorSpace, path), 1);
    EXPECT_NE(LastError(), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ExportTest, WriteErrorOnAFullDiskDeletesThePartialFile) {
    // The setup file and the tag are made in the parent, before the size limit of 512 bytes
    // applies. In the child, writing the setup file would meet the limit as well.
    test::SaveSetupFile(library_);
    kroobject* scanner = Tag(test::MatrixProfile(Sig("scnr"), false));
    const std::string path = Out("full_disk.ps");
    const auto [result, left] = test::ExportIntoFullDisk(
        [&] {
            const int32_t failed = Export(scanner, kSaveAsColorSpace, path);
            // The code is checked inside the child, whose memory the parent does not share.
            // Another error returns 0, so the child would not exit with 7.
            return failed == 1 && LastError() == kKroErrorWriteFailed ? 1 : 0;
        },
        path);
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(left);
}

// A CMYK-to-CMYK link Table4d: cyan and magenta pass, yellow is halved, black adds to all.
void SaveCmykLink(kroobject* library, const char* name, uint32_t response) {
    // The axis is 0, 85, 170, 255, which gives 4 nodes for each ink and 256 in the whole table.
    // The key list holds pointers to it, so it has to live until the object has been created.
    const std::vector<int32_t> axis = test::UniformAxis(85);
    kroobject link{};
    AttributeArguments keys;
    keys.Word(kTable4dTypeId).Pointer(&link);
    keys.Word(kTable4dStimulusDimensionKey).Int(4);
    keys.Word(kTable4dResponseDimensionKey).Int(4);
    keys.Word(kTable4dStimuliNumbersKey).Int(4).Int(4).Int(4).Int(4);
    keys.Word(kTable4dIndexArrays1Key + 3 * 0x1001);
    for (int32_t k = 0; k < 4; ++k)
        keys.Int(4).Pointer(axis.data());
    keys.Word(kTable4dArrayLengthKey).Int(-1);
    keys.Word(kStimulusCodesKey).Word(0).Word(0).Word(0).Word(0).Word(cs::kCMYK);
    // The response space is the caller's choice and the table keeps four outputs either way, so a
    // link can be made that differs from a CMYK one just in this code.
    keys.Word(kResponseCodesKey).Word(0).Word(0).Word(0).Word(0).Word(response);
    AttributeList list = keys.List();
    ASSERT_EQ(RunEntry(library->context,
                       [&] {
                           CreateObjectFromList(library, &list);
                           Table4dData* d = Table4dDataOf(&link);
                           for (int32_t n = 0; n < 256; ++n) {
                               // Splits n into four base-4 digits, the first ink fastest: n = 27
                               // gives nodes 3, 2, 1, 0.
                               const int32_t p[4] = {n % 4, n / 4 % 4, n / 16 % 4, n / 64};
                               const float k = axis[size_t(p[3])] / 2.55f;
                               // Table4dNodeIndex gives the place in the table's own storage
                               // order, so the order of this loop does not matter.
                               const int64_t at = Table4dNodeIndex(*d, p);
                               d->dataArrays[0][at] = axis[size_t(p[0])] / 2.55f + k;
                               d->dataArrays[1][at] = axis[size_t(p[1])] / 2.55f;
                               // Dividing by 5.1 instead of 2.55 halves the percentage, so full
                               // yellow comes out as 50.
                               d->dataArrays[2][at] = axis[size_t(p[2])] / 5.1f;
                               d->dataArrays[3][at] = k;
                           }
                           SaveObjectKeys(7, &link, kObjectNameKey, name, kFileFormKey,
                                          int32_t{kFormBinary}, kObjectKindKey,
                                          int32_t{kKindLinks});
                       }),
              0);
    // The press export reads the link by its file name, so the object in memory is no longer
    // needed after the save.
    ReleaseObject(&link, library->context);
}

TEST_F(ExportTest, PressResourceFromALinkFile) {
    SaveCmykLink(library_, "press.lnk", cs::kCMYK);
    // The expected fourth string of BlackTable, first for flags 0 and then for flags 3. Its lines
    // break after 39 bytes, so six full lines and one of 22 make 256. The opening bracket stands
    // before the first digits and not on its own line, so ExpectHexLineLayout does not fit this
    // resource.
    const std::string fourth[2] = {
        "<000103040607090A0B0D0E10111214151718191B1C1D1F202223242627282A2B2C2E2F30323334\n"
        "363738393B3C3D3F40414244454647494A4B4C4E4F50515354555657595A5B5C5D5F6061626364\n"
        "666768696A6B6C6E6F7071727374757678797A7B7C7D7E7F8081828384858687888A8B8C8D8E8F\n"
        "90919293949595969798999A9B9C9D9E9FA0A1A2A3A4A4A5A6A7A8A9AAABABACADAEAFB0B1B1B2\n"
        "B3B4B5B5B6B7B8B9B9BABBBCBCBDBEBFBFC0C1C2C2C3C4C4C5C6C6C7C8C8C9CACACBCCCCCDCECE\n"
        "CFCFD0D0D1D1D2D3D3D4D5D6D7D7D8D9DADBDCDDDEDFE0E1E1E2E3E4E5E6E6E7E8E9EAEAEBECED\n"
        "EEEFF0F0F1F2F3F4F4F5F6F7F8F8F9FAFAFBFCFDFEFF>\n",
        "<000306090C0F1215181B1E2124272A2D303336393C3F4245484B4D4E4F51525354555758595A5B\n"
        "5D5E5F60616364656667696A6B6C6D6F7071727375767778797B7C7D7E7F81828384858788898A\n"
        "8B8D8E8F90919394959697999A9B9C9D9FA0A1A2A3A5A6A7A8AAABACAEAFB1B2B3B5B6B8B9BABC\n"
        "BDBFC0C1C3C4C6C7C8CACBCCCDCDCECECFCFD0D0D1D1D2D2D3D3D4D4D5D5D6D6D7D7D8D8D9D9DA\n"
        "DADBDBDCDCDDDDDEDEDFDFE0E0E1E1E2E2E3E3E4E4E5E5E6E6E7E7E8E8E9E9EAEAEBEBECECEDED\n"
        "EEEEEFEFF0F0F1F1F2F2F3F3F3F3F4F4F4F5F5F5F6F6F6F6F7F7F7F8F8F8F9F9F9F9FAFAFAFAFB\n"
        "FBFBFBFBFCFCFCFCFCFDFDFDFDFDFEFEFEFEFEFFFFFF>\n"};
    for (int16_t flags : {int16_t{0}, int16_t{3}}) {
        const std::string path = Out(flags == 0 ? "press_0.ps" : "press_3.ps");
        ASSERT_EQ(kro_->WritePressResourceFromFile("press.lnk", path.c_str(), flags), 0)
            << LastError();
        const std::string text = test::ReadFileText(path);
        const std::string name = flags == 0 ? "press_0_ps" : "press_3_ps";
        EXPECT_EQ(text.rfind("%!PS-Adobe-3.0 Resource-Press\n%%Copyright: ", 0), 0u);
        EXPECT_NE(text.find("\n%%LanguageLevel: 2\n%%EndComments\n%%BeginResource: Press " + name +
                            "\n/" + name + "\n<<\t/Name (" + name +
                            ")\n\t/Version (2.0)\n\t/BlackTable [\n<"),
                  std::string::npos);
        EXPECT_TRUE(
            std::regex_search(text, std::regex("\n%%CreationDate: \\d\\d/\\d\\d/\\d{4}\n")));
        // The text that follows the curve is part of the search, which proves that this string is
        // the last one of BlackTable.
        EXPECT_NE(text.find(fourth[flags == 0 ? 0 : 1] + "]\n\t/CMYTable [\n<"), std::string::npos);
        EXPECT_NE(text.find("]\n>> /Press defineresource pop\n%%EndResource\n"), std::string::npos);
        const size_t black = text.find("/BlackTable");
        const std::vector<std::vector<uint8_t>> strings = HexStrings(text, black);
        // Four black strings come first, then one string for each of the 41 cyan nodes. The offset
        // of 4 further down relies on this order.
        ASSERT_EQ(strings.size(), 4u + 41u);
        for (int32_t t = 0; t < 3; ++t) {
            ASSERT_EQ(strings[size_t(t)].size(), 256u);
            // Bit 0 of the flags sets the last entry of the first three strings to 0xff; their
            // other entries are 0 for both flag values.
            for (size_t k = 0; k < 256; ++k)
                EXPECT_EQ(strings[size_t(t)][k], (flags & 1) != 0 && k == 255 ? 0xff : 0) << k;
        }
        EXPECT_EQ(strings[3].size(), 256u);
        // Cyan node c, magenta m, yellow y (fastest): the link's outputs at black 0.
        auto input = [](int32_t i) { return i < 40 ? float(i) * 256.0f / 40.0f : 255.0f; };
        // Nodes lie 6.4 apart, so node 17 is 108.8, and node 40 is held at 255 where the step
        // would give 256. At black 0 the link is linear in each ink, so its formulas also give the
        // expected values between its own four nodes.
        for (int32_t c = 0; c < 41; ++c) {
            const auto& s = strings[size_t(4 + c)];
            ASSERT_EQ(s.size(), 41u * 41u * 3u);
            for (int32_t m : {0, 17, 40})
                for (int32_t y : {0, 9, 40}) {
                    // Yellow runs fastest: m = 17, y = 9 starts at byte 3 * (17 * 41 + 9) = 2118
                    // of the cyan node's string.
                    const size_t at = size_t(3 * (m * 41 + y));
                    EXPECT_NEAR(s[at], Encode8(input(c) / 2.55f, 0, 100), 1) << c << m << y;
                    EXPECT_NEAR(s[at + 1], Encode8(input(m) / 2.55f, 0, 100), 1);
                    EXPECT_NEAR(s[at + 2], Encode8(input(y) / 5.1f, 0, 100), 1);
                }
        }
    }
    // Not CMYK to CMYK: refused before any file is made.
    SaveCmykLink(library_, "lab.lnk", cs::kLab);
    const std::string path = Out("press_lab.ps");
    // This link also has four inputs and four outputs, so the refusal depends on its response code
    // and not on the shape of the table.
    EXPECT_EQ(kro_->WritePressResourceFromFile("lab.lnk", path.c_str(), 0), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_FALSE(std::filesystem::exists(path));
    // A link file that does not exist fails in the same way, and the output path is still free of
    // any file. The error code is left open here.
    EXPECT_EQ(kro_->WritePressResourceFromFile("missing.lnk", path.c_str(), 0), 1);
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace kro
