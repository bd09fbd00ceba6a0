// Netpbm files (PBM, PGM, PPM of maxval 255) for the oracle tests.
#ifndef KRO311_TESTS_IMAGEFILE_PNM_FILE_H
#define KRO311_TESTS_IMAGEFILE_PNM_FILE_H

#include <fstream>
#include <string>
#include <vector>

#include "imagefile_support.h"

namespace kro::test {

// Loads binary Netpbm files, writes them back, and unpacks their rows into single sample values
// for comparison. ReadPnm keeps the rows packed exactly as they stand behind the header, and
// WritePnm puts them out again under a fresh header. SamplesOf does the unpacking, with the row
// length from RowBytesOf and the channel count from ChannelsOf.
struct Pnm {
    char kind = 0; // '4' PBM, '5' PGM, '6' PPM
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> data; // packed rows as the file holds them
};

inline Pnm ReadPnm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Pnm pnm;
    in >> magic >> pnm.width >> pnm.height;
    pnm.kind = magic[1];
    if (pnm.kind != '4') {
        int maxval;
        in >> maxval;
    }
    // Takes the single whitespace byte that ends the header; skipping more would swallow first
    // samples that happen to be whitespace codes.
    in.get();
    pnm.data.assign(std::istreambuf_iterator<char>(in), {});
    return pnm;
}

inline void WritePnm(const std::string& path, const Pnm& pnm) {
    std::ofstream out(path, std::ios::binary);
    out << 'P' << pnm.kind << '\n' << pnm.width << ' ' << pnm.height << '\n';
    if (pnm.kind != '4') out << "255\n";
    out.write(reinterpret_cast<const char*>(pnm.data.data()), std::streamsize(pnm.data.size()));
}

inline int32_t ChannelsOf(char kind) {
    return kind == '6' ? 3 : 1;
}

inline int64_t RowBytesOf(const Pnm& pnm) {
    // PBM rows are padded to a whole byte, so 10 pixels take 2 bytes.
    return pnm.kind == '4' ? (pnm.width + 7) / 8 : int64_t(pnm.width) * ChannelsOf(pnm.kind);
}

inline Samples SamplesOf(const Pnm& pnm) {
    Samples s{pnm.width, pnm.height, ChannelsOf(pnm.kind), {}};
    int64_t rowBytes = RowBytesOf(pnm);
    for (int32_t y = 0; y < pnm.height; ++y) {
        const uint8_t* row = pnm.data.data() + y * rowBytes;
        for (int32_t x = 0; x < pnm.width; ++x) {
            for (int32_t c = 0; c < s.channels; ++c) {
                s.values.push_back(pnm.kind == '4' ? (row[x / 8] >> (7 - x % 8)) & 1
                                                   : row[x * s.channels + c]);
            }
        }
    }
    return s;
}

} // namespace kro::test

#endif
