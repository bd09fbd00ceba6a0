// A source EPS or DCS file's Photoshop section, clipping path and DOS header pass through
// OpenSubImage into a copy of its lines, in any mix of EPS and DCS, with the DOS header's
// PostScript start and length set for the new file; a file we write and save again keeps the
// clipping path it was given, whatever its prolog and its image data hold.
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "eps_fixtures.h"
#include "eps_support.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/imagefile/eps/eps_format.h"
#include "kro311/imagefile/eps/eps_reader.h"
#include "tests/imagefile/imagefile_support.h"

namespace kro::test {
namespace {

void PutLittle32(std::string* s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        (*s)[at + size_t(i)] = char(uint8_t(v >> (8 * i)));
}

struct Sections {
    std::string photoshop, clippingPath, leadingHeader;
    bool saved = false;
};

// The sections our reader saves from the file.
Sections SavedOf(const std::string& path, int32_t format) {
    LibraryContext context{};
    ImageBufferDescriptor d{};
    ImageFile file{};
    Sections out;
    if (!RunInFrame(&context,
                    [&] { OpenImageFileForReading(path.c_str(), &d, &file, format, &context); })) {
        ADD_FAILURE() << path << " does not open: " << ContextErrorCode(&context);
        return out;
    }
    SavedSectionsView view;
    out.saved = ViewSavedSections(SavedSectionsOfReader(&file, &context), &view);
    auto text = [](std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); };
    out.photoshop = text(view.photoshop);
    out.clippingPath = text(view.clippingPath);
    out.leadingHeader = text(view.leadingHeader);
    CloseImageFileAfterReading(&file, &d, &context);
    return out;
}

// Copies the source's lines into a new file of `format` through the sub-image preparation.
void CopyThroughSubImage(TestInstance& kro, const std::string& from, int32_t fromFormat,
                         const std::string& to, int32_t format,
                         const std::vector<std::pair<int32_t, intptr_t>>& options = {}) {
    ImageFile input{};
    ImageBufferDescriptor d{};
    ASSERT_EQ(kro->OpenImageRead(from.c_str(), &d, fromFormat, &input), 0) << kro->GetLastError();
    ImageFile output{};
    output.format = format;
    ASSERT_EQ(kro->OpenSubImage(&input, &output, d.channelCount), 0) << kro->GetLastError();
    ASSERT_EQ(kro->OpenImageWrite(to.c_str(), &d, format, &output), 0) << kro->GetLastError();
    for (auto [option, value] : options)
        ASSERT_EQ(kro->SetEpsOption(&output, option, value), 0);
    std::vector<uint8_t> rows(size_t(d.channel[0].lineStride) * size_t(d.fullHeight));
    ImageBufferDescriptor lines = d;
    lines.regionY = 0;
    lines.regionHeight = d.fullHeight;
    lines.channel[0].data = rows.data();
    ASSERT_EQ(kro->ReadImageLines(&input, &lines), 0) << kro->GetLastError();
    ASSERT_EQ(kro->WriteImageLines(&output, &lines), 0) << kro->GetLastError();
    EXPECT_EQ(kro->CloseImageWrite(&output, &d), 0) << kro->GetLastError();
    EXPECT_EQ(kro->CloseImageRead(&input, &d), 0);
}

// A CMYK source with a DOS header (PostScript start and length its own, no preview), a
// Photoshop section and a clipping path.
EpsRasterSpec SourceSpec(const std::string& clip) {
    EpsRasterSpec spec;
    spec.width = 7;
    spec.height = 5;
    spec.mode = 4;
    spec.channels = 4;
    spec.byPixel = true;
    spec.extraComments =
        "%BeginPhotoshop: 28\r\n% 3842494D03ED\r\n%EndPhotoshop\r\n" + clip + "\r\n";
    return spec;
}

std::string WithDosHeader(std::string postscript) {
    std::string header(32, '\0');
    PutLittle32(&header, 0, 0xc6d3d0c5);
    PutLittle32(&header, 4, 32);
    PutLittle32(&header, 8, uint32_t(postscript.size()));
    header[28] = char(0xff);
    header[29] = char(0xff);
    return header + postscript;
}

TEST(EpsSections, PassThroughOpenSubImageInEveryMixOfEpsAndDcs) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    const std::string clip = "gsave newpath 0 0 /m 7 0 /l 7 5 /l newpath clip";
    EpsRasterSpec spec = SourceSpec(clip);
    const std::string source = kro.Folder() / "source.eps";
    SaveText(source, WithDosHeader(MakeEpsFile(spec)));
    const Sections first = SavedOf(source, 3);
    ASSERT_TRUE(first.saved);
    ASSERT_EQ(first.clippingPath, "/m 7 0 /l 7 5 /l newpath");
    ASSERT_EQ(first.leadingHeader.size(), 32u);
    Samples expected;
    ImageBufferDescriptor d{};
    ASSERT_EQ(ReadImage(source, 3, &expected, &d, 1), 0);

    // EPS to DCS (plates inside, then beside), DCS to EPS, EPS to EPS.
    struct Hop {
        const char* name;
        int32_t format;
        std::vector<std::pair<int32_t, intptr_t>> options;
    };
    const Hop hops[] = {
        {"a.dcs", 4, {}}, {"b.eps", 3, {{1, 1}}}, {"c.dcs", 4, {{5, 2}}}, {"d.eps", 3, {}}};
    std::string from = source;
    int32_t fromFormat = 3;
    for (const Hop& hop : hops) {
        SCOPED_TRACE(hop.name);
        const std::string to = kro.Folder() / hop.name;
        CopyThroughSubImage(kro, from, fromFormat, to, hop.format, hop.options);
        const std::string text = ReadWholeFile(to);
        // The source's DOS header starts the file, its PostScript words set for this file.
        ASSERT_GT(text.size(), 40u);
        EXPECT_EQ(text.substr(0, 4), first.leadingHeader.substr(0, 4));
        EXPECT_EQ(text.substr(12, 20), first.leadingHeader.substr(12, 20));
        EXPECT_EQ(Little32(text, 4), 32u);
        EXPECT_EQ(Little32(text, 8), text.size() - 32);
        EXPECT_EQ(text.substr(32, 4), "%!PS");
        // The path is drawn in every prolog: a DCS file with plates beside it has none of its
        // own, its Cyan plate does.
        const bool beside = hop.format == 4 && !hop.options.empty();
        const std::string prolog =
            beside ? ReadWholeFile(to.substr(0, to.size() - 4) + ".C") : text;
        EXPECT_NE(prolog.find("rows mul scale\r\n" + first.clippingPath + "\r\n"),
                  std::string::npos);

        const Sections again = SavedOf(to, hop.format);
        ASSERT_TRUE(again.saved);
        EXPECT_EQ(again.clippingPath, first.clippingPath);
        EXPECT_EQ(again.leadingHeader.substr(12), first.leadingHeader.substr(12));
        // The saved Photoshop text keeps the "%" that opened its end comment: each hop adds
        // that one comment line.
        EXPECT_EQ(again.photoshop.rfind(first.photoshop, 0), 0u) << again.photoshop;
        Samples got;
        ASSERT_EQ(ReadImage(to, hop.format, &got, &d, 1), 0);
        EXPECT_EQ(got, expected);
        from = to;
        fromFormat = hop.format;
    }
}

// Without a source (or from another format) nothing is prepared: the file gets a new
// resolution resource and no clipping path.
TEST(EpsSections, OtherPairsStayCleared) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    EpsRasterSpec spec = SourceSpec("newpath 0 0 /m newpath");
    spec.mode = 1;
    spec.channels = 1;
    const std::string source = kro.Folder() / "grey.eps";
    SaveText(source, MakeEpsFile(spec));
    ImageFile input{};
    ImageBufferDescriptor d{};
    ASSERT_EQ(kro->OpenImageRead(source.c_str(), &d, 3, &input), 0);
    ImageFile output{};
    output.format = 0;
    output.state = &output; // cleared by the preparation
    EXPECT_EQ(kro->OpenSubImage(&input, &output, 1), 0);
    EXPECT_EQ(output.state, nullptr);
    EXPECT_EQ(output.stateHandle, nullptr);
    EXPECT_EQ(kro->CloseImageRead(&input, &d), 0);
}

// Clipping paths as a source gives them, saved again and again by us: what the first read
// saved is what every later read saves. Our prolog holds names that begin as path operators do
// (/negative, /cols), and binary image data may hold any bytes.
TEST(EpsSections, ClippingPathSurvivesSavingAgain) {
    struct Case {
        const char* name;
        std::string clip;
        std::string saved; // what the first read saves
        bool dataWithOperators;
    };
    const Case cases[] = {
        {"plain path", "newpath 0 0 moveto 7 0 lineto closepath clip newpath",
         "newpath 0 0 moveto 7 0 lineto closepath clip newpath", false},
        {"abbreviations", "/m {moveto} def /l {lineto} def newpath 0 0 m 7 5 l clip newpath",
         "/m {moveto} def /l {lineto} def newpath 0 0 m 7 5 l clip newpath", false},
        {"curve abbreviation only", "/c {curveto} def newpath 0 0 1 1 2 2 c clip newpath",
         "/c {curveto} def newpath 0 0 1 1 2 2 c clip newpath", false},
        {"plain path, data with operator bytes",
         "newpath 0 0 moveto 7 0 lineto closepath clip newpath",
         "newpath 0 0 moveto 7 0 lineto closepath clip newpath", true},
        {"abbreviations, data with operator bytes", "/m {moveto} def newpath 0 0 m clip newpath",
         "/m {moveto} def newpath 0 0 m clip newpath", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestInstance kro;
        ASSERT_TRUE(kro);
        EpsRasterSpec spec = SourceSpec(c.clip);
        spec.mode = 1;
        spec.channels = 1;
        spec.width = 64;
        spec.height = 4;
        std::string text = MakeEpsFile(spec);
        if (c.dataWithOperators) {
            // Grey data bytes that spell path operators and "newpath".
            const std::string bytes = "/m/c/n/N newpath /moveto";
            const size_t data = text.find("beginimage\r", text.find("%%BeginBinary:")) + 11;
            text.replace(data, bytes.size(), bytes);
        }
        const std::string source = kro.Folder() / "source.eps";
        SaveText(source, text);
        const Sections first = SavedOf(source, 3);
        ASSERT_TRUE(first.saved);
        EXPECT_EQ(first.clippingPath, c.saved);
        std::string from = source;
        for (const char* name : {"once.eps", "twice.eps"}) {
            const std::string to = kro.Folder() / name;
            CopyThroughSubImage(kro, from, 3, to, 3, {{3, 1}});
            EXPECT_EQ(SavedOf(to, 3).clippingPath, first.clippingPath) << name;
            from = to;
        }
    }
}

} // namespace
} // namespace kro::test
