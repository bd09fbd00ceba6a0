// Writing EPS and DCS files through the interface in tests: a small image in memory (samples in
// host order, pixel-interleaved), the options to set, the rows in blocks of a chosen height.
#ifndef KRO311_TESTS_IMAGEFILE_EPS_EPS_SUPPORT_H
#define KRO311_TESTS_IMAGEFILE_EPS_EPS_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "tests/imagefile/instance.h"

namespace kro::test {

struct EpsImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 1;
    int32_t bits = 8;
    uint32_t colorSpace = color_space::kGray;
    int32_t subtractive = 0;
    float resolution = 72.0f;
    std::vector<uint8_t> bytes; // rows of lineStride bytes
    int32_t PixelStride() const { return bits == 1 ? 0 : (bits + 7) / 8 * channels; }
    int32_t LineStride() const { return bits == 1 ? (width + 7) / 8 : width * PixelStride(); }

    // Samples from f(x, y, c) (16-bit values stored in host order).
    template <class F>
    static EpsImage Make(int32_t w, int32_t h, int32_t n, int32_t bits, uint32_t cs, F&& f) {
        EpsImage image;
        image.width = w;
        image.height = h;
        image.channels = n;
        image.bits = bits;
        image.colorSpace = cs;
        image.bytes.assign(size_t(image.LineStride()) * size_t(h), 0);
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = image.bytes.data() + size_t(y) * size_t(image.LineStride());
            for (int32_t x = 0; x < w; ++x) {
                for (int32_t c = 0; c < n; ++c) {
                    uint32_t v = f(x, y, c);
                    if (bits == 1) {
                        if (v != 0) row[x / 8] |= uint8_t(0x80 >> (x % 8));
                    } else if (bits == 16) {
                        uint16_t s = uint16_t(v);
                        std::memcpy(row + (size_t(x) * n + c) * 2, &s, 2);
                    } else {
                        row[size_t(x) * n + c] = uint8_t(v);
                    }
                }
            }
        }
        return image;
    }

    ImageBufferDescriptor Describe() const {
        ImageBufferDescriptor d{};
        d.fullWidth = width;
        d.fullHeight = height;
        d.regionWidth = width;
        d.regionHeight = height;
        d.channelCount = channels;
        d.channel[0].bits = bits;
        d.channel[0].pixelStride = PixelStride();
        d.channel[0].lineStride = LineStride();
        for (int32_t c = 0; c < channels; ++c)
            d.channelOffset[c] = c * ((bits + 7) / 8);
        d.xResolution = resolution;
        d.yResolution = resolution;
        d.colorSpace = colorSpace;
        d.subtractive = subtractive;
        return d;
    }
};

struct EpsWrite {
    int32_t format = 3;
    std::vector<std::pair<int32_t, intptr_t>> options;
    kroobject* embed = nullptr; // a ColorTag given to EmbedProfile after the options
    int32_t blockRows = 0;      // 0: all rows in one block
    int32_t rowsToWrite = -1;   // -1: all
    // Results of the steps.
    int32_t open = -1, set = 0, write = 0, close = -1, error = 0;
};

// Writes the image to path through the interface; the answers land in `how`.
inline void WriteEpsFile(TestInstance& kro, const std::string& path, const EpsImage& image,
                         EpsWrite& how, const char* name = nullptr) {
    ImageFile file{};
    ImageBufferDescriptor d = image.Describe();
    how.open = kro->OpenImageWrite(name != nullptr ? name : path.c_str(), &d, how.format, &file);
    if (how.open != 0) {
        how.error = kro->GetLastError();
        return;
    }
    for (auto [option, value] : how.options)
        how.set |= kro->SetEpsOption(&file, option, value);
    if (how.embed != nullptr) how.set |= kro->EmbedProfile(0, &file, how.embed);
    const int32_t rows = how.rowsToWrite < 0 ? image.height : how.rowsToWrite;
    const int32_t block = how.blockRows > 0 ? how.blockRows : std::max(rows, 1);
    for (int32_t y = 0; y < rows && how.write == 0; y += block) {
        ImageBufferDescriptor lines = d;
        lines.regionY = y;
        lines.regionHeight = std::min(block, rows - y);
        lines.channel[0].data =
            const_cast<uint8_t*>(image.bytes.data()) + size_t(y) * size_t(image.LineStride());
        how.write = kro->WriteImageLines(&file, &lines);
    }
    if (how.write != 0) how.error = kro->GetLastError();
    d.regionY = 0;
    d.regionHeight = rows;
    how.close = kro->CloseImageWrite(&file, &d);
    if (how.close != 0 && how.error == 0) how.error = kro->GetLastError();
}

// The profile bytes ConvertColorTagToIccBlock hands over for the tag.
inline std::vector<uint8_t> ProfileBytes(TestInstance& kro, kroobject* tag) {
    kroobject block{};
    if (kro->ConvertColorTagToIccBlock(tag, &block) != 0) return {};
    const auto* data = static_cast<const uint8_t*>(block.lockedData);
    std::vector<uint8_t> bytes;
    if (data != nullptr) bytes.assign(data, data + block.dataSize);
    kro->DestroyObject(&block);
    return bytes;
}

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The little-endian word at `at` of a file's text (the DOS header's numbers).
inline uint32_t Little32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(s[at + size_t(i)]);
    return v;
}

// The text between `from` and the next CR LF (or to the end).
inline std::string LineAfter(const std::string& text, const std::string& from) {
    size_t at = text.find(from);
    if (at == std::string::npos) return "<missing " + from + ">";
    size_t end = text.find("\r\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The data bytes of the stream starting at its "%%BeginBinary:" line, up to its trailer.
inline std::string DataOf(const std::string& text, size_t from = 0) {
    size_t start = text.find("beginimage\n", text.find("%%BeginBinary:", from));
    if (start == std::string::npos) return {};
    start += 11;
    size_t end = text.find("\r\n%%EndBinary", start);
    return text.substr(start, end - start);
}

} // namespace kro::test

#endif
