// Build-time generator of the splash picture: a 496 x 375 setup screen (the product's name and
// "Setup" lettered on a colour ramp) as a BMP with an 8-bit colour table, written as a BMP file
// (for tests to compare against) and as a C++ source that holds its bytes.
// Usage: make_splash_picture <out.bmp> <out.cpp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "examples/program_usage.h"

namespace {

constexpr int kWidth = 496;
constexpr int kHeight = 375;
constexpr int kColours = 256;

void PutLittle(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The colour table: a background ramp from deep blue to teal, then the few colours of the
// lettering and the frame.
constexpr int kBackgroundColours = 192;
constexpr uint8_t kLetterIndex = 250;
constexpr uint8_t kShadowIndex = 251;
constexpr uint8_t kAccentIndex = 252;
constexpr uint8_t kFrameIndex = 255;

struct Colour {
    uint8_t red, green, blue;
};

Colour PaletteColour(int index) {
    if (index < kBackgroundColours) {
        auto ramp = [&](int from, int to) {
            return static_cast<uint8_t>(from + (to - from) * index / (kBackgroundColours - 1));
        };
        return {ramp(12, 20), ramp(28, 104), ramp(72, 142)};
    }
    switch (index) {
    case kLetterIndex:
        return {255, 255, 255};
    case kShadowIndex:
        return {6, 14, 36};
    case kAccentIndex:
        return {240, 150, 40};
    case kFrameIndex:
        return {200, 210, 225};
    default:
        return {0, 0, 0};
    }
}

// Letters of 5 x 7 cells, top row first, '#' inked.
struct Glyph {
    char letter;
    const char* rows[7];
};

constexpr Glyph kGlyphs[] = {
    {'k', {"#....", "#....", "#..#.", "#.#..", "##...", "#.#..", "#..#."}},
    {'r', {".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."}},
    {'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."}},
    {'3', {"#####", "....#", "....#", ".####", "....#", "....#", "#####"}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".####"}},
    {'t', {".#...", ".#...", "####.", ".#...", ".#...", ".#..#", "..##."}},
    {'u', {".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"}},
    {'p', {".....", ".....", "####.", "#...#", "####.", "#....", "#...."}},
};

constexpr int kGlyphColumns = 5;
constexpr int kGlyphRows = 7;
constexpr int kGlyphAdvance = kGlyphColumns + 1;

const Glyph* GlyphOf(char letter) {
    for (const Glyph& glyph : kGlyphs)
        if (glyph.letter == letter) return &glyph;
    return nullptr;
}

using Picture = std::vector<uint8_t>; // kWidth x kHeight indices, rows top down

// A word centred across the picture, its top at y, each cell scale x scale pixels, with a
// shadow down and to the right.
void DrawWord(Picture& picture, const std::string& word, int y, int scale) {
    int width = (static_cast<int>(word.size()) * kGlyphAdvance - 1) * scale;
    int left = (kWidth - width) / 2;
    int shadow = scale / 3 + 1;
    for (auto [offset, index] : {std::pair{shadow, kShadowIndex}, std::pair{0, kLetterIndex}})
        for (size_t n = 0; n < word.size(); ++n) {
            const Glyph* glyph = GlyphOf(word[n]);
            if (glyph == nullptr) continue;
            int x0 = left + static_cast<int>(n) * kGlyphAdvance * scale + offset;
            for (int row = 0; row < kGlyphRows; ++row)
                for (int column = 0; column < kGlyphColumns; ++column) {
                    if (glyph->rows[row][column] != '#') continue;
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            picture[static_cast<size_t>(y + offset + row * scale + dy) * kWidth +
                                    x0 + column * scale + dx] = index;
                }
        }
}

// The setup screen: the product's name large, "Setup" below it under an accent line, on a
// ramp that changes along both axes (no two rows or columns of the background alike, so a
// misplaced copy shows), inside a light frame.
Picture SetupScreen() {
    Picture picture(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            bool frame = x < 4 || y < 4 || x >= kWidth - 4 || y >= kHeight - 4;
            int ramp = y * 150 / kHeight + x * 40 / kWidth;
            picture[static_cast<size_t>(y) * kWidth + x] =
                frame ? kFrameIndex : static_cast<uint8_t>(ramp);
        }
    DrawWord(picture, "kro311", 84, 9);
    for (int y = 182; y < 186; ++y)
        for (int x = 96; x < kWidth - 96; ++x)
            picture[static_cast<size_t>(y) * kWidth + x] = kAccentIndex;
    DrawWord(picture, "Setup", 214, 6);
    return picture;
}

std::vector<uint8_t> Bitmap() {
    const uint32_t rowBytes = (kWidth + 3) / 4 * 4;
    const uint32_t dataOffset = 14 + 40 + 4 * kColours;
    const uint32_t fileSize = dataOffset + rowBytes * kHeight;
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    PutLittle(out, fileSize, 4);
    PutLittle(out, 0, 4);
    PutLittle(out, dataOffset, 4);
    PutLittle(out, 40, 4); // BITMAPINFOHEADER
    PutLittle(out, kWidth, 4);
    PutLittle(out, kHeight, 4); // positive: rows bottom up
    PutLittle(out, 1, 2);
    PutLittle(out, 8, 2);
    PutLittle(out, 0, 4); // BI_RGB
    PutLittle(out, rowBytes * kHeight, 4);
    PutLittle(out, 2835, 4);
    PutLittle(out, 2835, 4);
    PutLittle(out, kColours, 4);
    PutLittle(out, 0, 4);
    for (int i = 0; i < kColours; ++i) {
        Colour colour = PaletteColour(i);
        out.push_back(colour.blue);
        out.push_back(colour.green);
        out.push_back(colour.red);
        out.push_back(0);
    }
    Picture picture = SetupScreen();
    for (int row = kHeight - 1; row >= 0; --row) {
        for (int x = 0; x < kWidth; ++x)
            out.push_back(picture[static_cast<size_t>(row) * kWidth + x]);
        for (uint32_t pad = kWidth; pad < rowBytes; ++pad)
            out.push_back(0);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const int options = program::CheckOptions(
        argc, argv, 2, 2, "OUT.bmp OUT.cpp",
        "Draws the autorun stub's splash picture (bitmap 135) into OUT.bmp and writes it as a C++\n"
        "array into OUT.cpp; the build runs it.\n");
    if (options != program::kRun) return options;
    std::vector<uint8_t> bitmap = Bitmap();
    std::ofstream bmp(argv[1], std::ios::binary | std::ios::trunc);
    bmp.write(reinterpret_cast<const char*>(bitmap.data()),
              static_cast<std::streamsize>(bitmap.size()));
    std::ofstream source(argv[2], std::ios::trunc);
    source << "// Generated by make_splash_picture; do not edit.\n"
              "#include \"setup/splash_bitmap.h\"\n\nnamespace setup {\n\n"
              "const uint8_t kSplashBitmap135[] = {\n";
    for (size_t i = 0; i < bitmap.size(); ++i)
        source << static_cast<int>(bitmap[i]) << (i % 24 == 23 ? ",\n" : ",");
    source << "};\nconst size_t kSplashBitmap135Size = sizeof kSplashBitmap135;\n\n"
              "} // namespace setup\n";
    bmp.close();
    source.close();
    return bmp && source ? 0 : 1;
}
