// Small raster EPS and DCS files made by the tests: the comments an image editor writes, the
// data binary or hex, by pixel or channel rows, with pad channels, 16-bit samples high byte
// first; DCS main files with their plates inside or beside them.
#ifndef KRO311_TESTS_IMAGEFILE_EPS_EPS_FIXTURES_H
#define KRO311_TESTS_IMAGEFILE_EPS_EPS_FIXTURES_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace kro::test {

struct EpsRasterSpec {
    int32_t width = 4;
    int32_t height = 3;
    int32_t bits = 8;
    int32_t mode = 1;     // 1 grey, 2 Lab, 3 RGB, 4 CMYK
    int32_t channels = 1; // colour channels of the mode
    int32_t pad = 0;
    bool byPixel = false;
    bool hex = false;
    int32_t hexLine = 64;            // characters of a hex line
    std::string hexLineEnd = "\r\n"; // after every hex line
    bool lowerCase = false;
    std::string wordLineEnd = "\r"; // after the start word
    std::string lineEnd = "\r\n";   // of the comment lines
    int32_t boxWidth = 0;           // bounding box urx and ury; 0 gives width and height
    int32_t boxHeight = 0;
    std::string extraComments; // lines inserted before "%ImageData:"
    std::string leading;       // bytes before "%!PS"
    int32_t dropRows = 0;      // rows left out of the data
    int32_t seed = 0;          // varies the samples, so plates differ
    bool drawable = false;     // a prolog that draws the data (no pad channels, by pixel)
};

// The stored value of sample c of pixel (x, y), channel counted over colour and pad channels.
inline uint32_t EpsTestSample(const EpsRasterSpec& spec, int32_t x, int32_t y, int32_t c) {
    uint32_t v = uint32_t(x * 37 + y * 91 + c * 53 + 11 + spec.seed * 29);
    if (spec.bits == 1) return (v >> 2) & 1;
    if (spec.bits == 16) return (v * 2477u + uint32_t(c) * 13u) & 0xFFFF;
    return v & 0xFF;
}

// The data bytes as stored (before hex encoding).
inline std::vector<uint8_t> EpsTestData(const EpsRasterSpec& spec) {
    std::vector<uint8_t> out;
    int32_t stored = spec.channels + spec.pad;
    int32_t rows = spec.height - spec.dropRows;
    for (int32_t y = 0; y < rows; ++y) {
        auto put = [&](int32_t x, int32_t c) {
            uint32_t v = EpsTestSample(spec, x, y, c);
            if (spec.bits == 16) {
                out.push_back(uint8_t(v >> 8));
                out.push_back(uint8_t(v));
            } else {
                out.push_back(uint8_t(v));
            }
        };
        if (spec.bits == 1) {
            for (int32_t c = 0; c < stored; ++c) {
                for (int32_t x = 0; x < spec.width; x += 8) {
                    uint32_t byte = 0;
                    for (int32_t b = 0; b < 8; ++b) {
                        uint32_t bit = x + b < spec.width ? EpsTestSample(spec, x + b, y, c) : 0;
                        byte |= bit << (7 - b);
                    }
                    out.push_back(uint8_t(byte));
                }
            }
        } else if (spec.byPixel) {
            for (int32_t x = 0; x < spec.width; ++x)
                for (int32_t c = 0; c < stored; ++c)
                    put(x, c);
        } else {
            for (int32_t c = 0; c < stored; ++c)
                for (int32_t x = 0; x < spec.width; ++x)
                    put(x, c);
        }
    }
    return out;
}

inline std::string HexText(const EpsRasterSpec& spec, const std::vector<uint8_t>& data) {
    const char* digits = spec.lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string text;
    int32_t column = 0;
    for (uint8_t b : data) {
        for (int nibble : {b >> 4, b & 15}) {
            if (column == spec.hexLine) {
                text += spec.hexLineEnd;
                column = 0;
            }
            text.push_back(digits[nibble]);
            ++column;
        }
    }
    return text;
}

// A whole EPS file of the raster.
inline std::string MakeEpsFile(const EpsRasterSpec& spec) {
    const std::string& e = spec.lineEnd;
    std::vector<uint8_t> data = EpsTestData(spec);
    std::string body = spec.hex ? HexText(spec, data) : std::string(data.begin(), data.end());
    int32_t block = spec.byPixel ? 1 : spec.width;
    std::string text = spec.leading + "%!PS-Adobe-3.0 EPSF-3.0" + e;
    text += "%%Creator: test" + e;
    text += "%%BoundingBox: 0 0 " +
            std::to_string(spec.boxWidth != 0 ? spec.boxWidth : spec.width) + " " +
            std::to_string(spec.boxHeight != 0 ? spec.boxHeight : spec.height) + e;
    text += "%%EndComments" + e + spec.extraComments;
    if (spec.drawable) {
        int64_t rowBytes = spec.bits == 1 ? (spec.width + 7) / 8
                                          : int64_t(spec.width) * spec.channels * (spec.bits / 8);
        std::string w = std::to_string(spec.width), h = std::to_string(spec.height);
        std::string read = spec.hex ? "readhexstring" : "readstring";
        std::string draw = spec.channels == 1 ? " image" : " false 3 colorimage";
        text += "/picstr " + std::to_string(rowBytes) + " string def" + e;
        text += "/beginimage { " + w + " " + h + " " + std::to_string(spec.bits) + " [" + w +
                " 0 0 -" + h + " 0 " + h + "] {currentfile picstr " + read + " pop}" + draw +
                " } def" + e + w + " " + h + " scale" + e;
    }
    text += "%ImageData: " + std::to_string(spec.width) + " " + std::to_string(spec.height) + " " +
            std::to_string(spec.bits) + " " + std::to_string(spec.mode) + " " +
            std::to_string(spec.pad) + " " + std::to_string(block) + " " +
            std::to_string(spec.hex ? 2 : 1) + " \"beginimage\"" + e;
    std::string start = "beginimage" + spec.wordLineEnd;
    text += "%%BeginBinary: " + std::to_string(start.size() + body.size()) + e;
    text += start + body;
    text += e + "%%EndBinary" + e + (spec.drawable ? "showpage" : "grestore") + e + "%%EOF" + e;
    return text;
}

inline void SaveText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), std::streamsize(text.size()));
}

// A DCS 2.0 main file whose plates follow its header, one 80-byte "%%PlateFile:" line each.
inline std::string MakeDcsWithPlates(const std::vector<std::string>& plates,
                                     const std::vector<std::string>& names, int32_t width,
                                     int32_t height) {
    std::string head = "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 " + std::to_string(width) +
                       " " + std::to_string(height) + "\r\n%%DocumentProcessColors: Cyan\r\n";
    std::string tail = "%%EndComments\r\n%%BeginSetup\r\n%%EndSetup\r\n";
    size_t offset = head.size() + 80 * plates.size() + tail.size();
    std::string lines;
    for (size_t p = 0; p < plates.size(); ++p) {
        std::string line = "%%PlateFile: (" + names[p] + ") EPS #" + std::to_string(offset) + " " +
                           std::to_string(plates[p].size());
        line.resize(78, ' ');
        lines += line + "\r\n";
        offset += plates[p].size();
    }
    std::string file = head + lines + tail;
    for (const std::string& plate : plates)
        file += plate;
    return file;
}

} // namespace kro::test

#endif
