// Pages that the outside tools draw for the document oracle tests: ImageMagick's raw grey files
// and Ghostscript's renderings of a PostScript page (without anti-aliasing) as 8-bit rows.
#ifndef KRO311_TESTS_ANALYSIS_ORACLE_DRAWN_PAGES_H
#define KRO311_TESTS_ANALYSIS_ORACLE_DRAWN_PAGES_H

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kro311/kro311.h"
#include "tests/analysis/oracle/outside_tools.h"
#include "tests/core/file_contents.h"

namespace kro::test {

// A one-channel 8-bit view of rows of `width` bytes.
inline ImageBufferDescriptor GrayView(std::vector<uint8_t>& rows, int32_t width, int32_t height) {
    ImageBufferDescriptor page{};
    page.fullWidth = page.regionWidth = width;
    page.fullHeight = page.regionHeight = height;
    page.channelCount = 1;
    page.colorSpace = 0xc02003; // Gray
    page.channel[0] = {nullptr, rows.data(), 8, 1, width};
    return page;
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// The samples of a binary PGM or PPM file of width x height pixels with maximum 255; empty when
// the file is not that.
inline std::vector<uint8_t> NetpbmSamples(const std::vector<uint8_t>& file, int32_t width,
                                          int32_t height, int32_t channels) {
    size_t at = 2;
    int32_t fields[3] = {};
    for (int32_t& field : fields) {
        while (at < file.size() && (file[at] == '#' || std::isspace(file[at]) != 0)) {
            if (file[at] == '#')
                while (at < file.size() && file[at] != '\n')
                    ++at;
            else
                ++at;
        }
        while (at < file.size() && std::isdigit(file[at]) != 0)
            field = field * 10 + (file[at++] - '0');
    }
    ++at; // the one white-space byte before the samples
    const size_t bytes = size_t(width) * size_t(height) * size_t(channels);
    if (file.size() < 2 || file[0] != 'P' || file[1] != (channels == 1 ? '5' : '6') ||
        fields[0] != width || fields[1] != height || fields[2] != 255 || file.size() < at + bytes)
        return {};
    return std::vector<uint8_t>(file.begin() + long(at), file.begin() + long(at + bytes));
}

// A bounding box of ImageMagick's connected-components analysis.
struct ConnectedComponent {
    int32_t x, y, w, h;
};
// The components of one colour ("gray(0)") in its verbose listing, lines of
// "id: WxH+X+Y centroid area colour".
inline std::vector<ConnectedComponent> ComponentsOfColour(const std::string& listing,
                                                          const std::string& colour) {
    std::vector<ConnectedComponent> out;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        ConnectedComponent c{};
        char found[32] = {};
        if (std::sscanf(line.c_str(), " %*d: %dx%d+%d+%d %*s %*s %31s", &c.w, &c.h, &c.x, &c.y,
                        found) == 5 &&
            colour == found)
            out.push_back(c);
    }
    return out;
}

// A page for Ghostscript: PostScript drawn on white, at 72 dpi (one point a pixel, y upwards
// from the bottom row).
struct PostScriptPage {
    std::string body;
    int32_t width = 0, height = 0;
};

// Ghostscript's renderings of the pages in one run (each run costs a start-up): 8-bit grey rows,
// or interleaved RGB for three channels; a page that failed is empty.
inline std::vector<std::vector<uint8_t>>
RenderPostScriptPages(const std::string& folder, const std::vector<PostScriptPage>& pages,
                      int32_t channels = 1) {
    const std::string ps = folder + "pages.ps";
    {
        std::ofstream file(ps);
        file << "%!\n";
        for (const PostScriptPage& page : pages)
            file << "<< /PageSize [" << page.width << " " << page.height << "] >> setpagedevice\n"
                 << page.body << "\nshowpage\n";
    }
    RunTool(std::string("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=") +
            (channels == 1 ? "pgmraw" : "ppmraw") +
            " -r72 -dTextAlphaBits=1 -dGraphicsAlphaBits=1 -sOutputFile=" + folder +
            "page%03d.pnm " + ps);
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < pages.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "page%03zu.pnm", i + 1);
        out.push_back(
            NetpbmSamples(FileBytes(folder + name), pages[i].width, pages[i].height, channels));
    }
    return out;
}

inline std::vector<uint8_t> RenderPostScript(const std::string& folder, const std::string& body,
                                             int32_t width, int32_t height, int32_t channels = 1) {
    return RenderPostScriptPages(folder, {{body, width, height}}, channels)[0];
}

// PostScript for `lines` lines of Times-Roman text of the given size from (x, top) downwards
// (top in pixels from the top of a page `height` high), each `width` points wide at most.
inline std::string TextBlock(double x, double top, double width, int32_t lines, double size,
                             int32_t pageHeight) {
    const double pitch = size * 1.25;
    std::string ps = "/Times-Roman findfont " + std::to_string(size) + " scalefont setfont\n";
    ps += "0 1 " + std::to_string(lines - 1) + " { " + std::to_string(pitch) + " mul " +
          std::to_string(pageHeight - top - size) + " exch sub " + std::to_string(x) +
          " exch moveto (Photographs and documents lie on the bed of the scanner, line by line, "
          "page by page.) dup length 1 sub 0 exch 1 exch { 1 index exch 1 getinterval dup "
          "stringwidth pop currentpoint pop add " +
          std::to_string(x + width) + " lt { show } { pop } ifelse } for pop } for\n";
    return ps;
}

} // namespace kro::test

#endif
