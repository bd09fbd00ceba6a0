// The strip codecs: any bytes decode inside their buffers, and what the encoders make of them
// decodes back to them.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kro311/imagefile/codecs/lzw.h"
#include "kro311/imagefile/codecs/packbits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the decoded size.
    size_t stripBytes = (size_t(data[0]) << 8 | data[1]) % 20000 + 1;
    data += 2;
    size -= 2;
    static auto decoder = kro::CreateLzwDecoder();
    std::vector<uint8_t> out(stripBytes);
    kro::DecodeLzwStrip(data, size, *decoder, out.data(), stripBytes);
    const uint8_t* in = data;
    uint8_t* row = out.data();
    size_t rowBytes = stripBytes % 300 + 1;
    while (size_t(row - out.data()) + rowBytes <= stripBytes) {
        if (kro::DecodePackBitsRow(in, data + size, row, rowBytes) != 0) break;
    }

    if (size == 0 || size > 8192) return 0;
    // One encoder for the whole run, as a writer keeps one per file: a new one per input would
    // allocate and wipe its half-megabyte table every time.
    static kro::LzwEncoder encoder;
    if (encoder.Create(size) != 0) std::abort();
    size_t length = 0;
    if (encoder.EncodeStrip(data, size, &length) != 0) std::abort();
    std::vector<uint8_t> back(size);
    if (kro::DecodeLzwStrip(encoder.Output(), length, *decoder, back.data(), size) != 0 ||
        std::memcmp(back.data(), data, size) != 0)
        std::abort();
    std::vector<uint8_t> packed(kro::PackBitsWorstCaseSize(size));
    const uint8_t* source = data;
    uint8_t* target = packed.data();
    kro::EncodePackBitsRow(source, target, size);
    const uint8_t* coded = packed.data();
    uint8_t* decoded = back.data();
    if (kro::DecodePackBitsRow(coded, target, decoded, size) != 0 ||
        std::memcmp(back.data(), data, size) != 0)
        std::abort();
    return 0;
}
