// Binary PGM and PPM files for the oracle tests: 8-bit, or 16-bit big-endian as the format has
// them.
#ifndef KRO311_TESTS_FILTERS_ORACLE_PNM_FILES_H
#define KRO311_TESTS_FILTERS_ORACLE_PNM_FILES_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/filters/filter_streaming.h"

namespace kro::test {

inline void WritePnm(const Raster& image, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << (image.channels == 1 ? "P5\n" : "P6\n") << image.width << " " << image.height << "\n"
        << image.Maximum() << "\n";
    for (const uint16_t s : image.samples) {
        if (image.bits > 8) out.put(char(s >> 8));
        out.put(char(s & 0xff));
    }
}

// The samples, one pixel after another, 16-bit ones in the machine's order; empty when the
// file is no binary PGM or PPM.
inline std::vector<uint8_t> ReadPnm(const std::string& path, int32_t* width, int32_t* height) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int32_t maximum = 0;
    in >> magic >> *width >> *height >> maximum;
    in.get();
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if ((magic != "P5" && magic != "P6") || maximum < 1 || maximum > 65535) bytes.clear();
    if (maximum > 255)
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

} // namespace kro::test

#endif
