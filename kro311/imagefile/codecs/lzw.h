// LZW as TIFF 6.0 codes it (compression 5): codes of 9 to 12 bits, most significant bit first,
// Clear 256, EndOfInformation 257, the code width raised one code early. Both sides work on one
// whole strip in memory with tables made once per file.
#ifndef KRO311_IMAGEFILE_CODECS_LZW_H
#define KRO311_IMAGEFILE_CODECS_LZW_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kro {

constexpr uint32_t kLzwClear = 256;
constexpr uint32_t kLzwEndOfInformation = 257;
constexpr uint32_t kLzwFirstEntry = 258;
constexpr uint32_t kLzwTableSize = 4096;

// The decoder's string table. An entry packs the first six bytes of its string (zero past its
// length) with the length in the top 16 bits, so that writing a short string is one store; a
// longer string is copied from where it was written in the strip being decoded, whose address
// the entry's offset keeps in its low 32 bits. Clear and EndOfInformation have length 0.
struct LzwDecoder {
    LzwDecoder();
    uint64_t heads[kLzwTableSize];
    uint32_t offsets[kLzwTableSize];
    // By string length: the factor that places a byte after the string in its head.
    uint64_t places[8];
};

// Allocates a decoder (std::bad_alloc when memory runs out).
std::unique_ptr<LzwDecoder> CreateLzwDecoder();

// Decodes the strip [data, data + length) into destination, which holds stripBytes bytes.
// Answers 0 when EndOfInformation ended the codes (or the data ended with the strip full), 3 for
// data that cannot be decoded: a first code that is not Clear, a code beyond the table, output
// beyond stripBytes, a full table, a code width above 12, data that ends too soon. Nothing is
// read or written outside the two buffers; bytes the codes did not reach are zero, and
// `produced` (when given) tells how many they reached.
int32_t DecodeLzwStrip(const uint8_t* data, size_t length, LzwDecoder& decoder,
                       uint8_t* destination, size_t stripBytes, size_t* produced = nullptr);

// Bytes the encoder may need for n input bytes, or -1 (status 3 at the caller) above 65535.
int64_t LzwWorstCaseSize(size_t n);

// The encoder's state: a hashed string table and the output buffer of one strip.
class LzwEncoder {
  public:
    // Status 3 when the worst case for stripBytes exceeds 65535 bytes.
    int32_t Create(size_t stripBytes);
    // Encodes byteCount bytes (at most the size given to Create) into Output(); answers the
    // status and sets *encodedLength.
    int32_t EncodeStrip(const uint8_t* data, size_t byteCount, size_t* encodedLength);
    const uint8_t* Output() const { return output_.data(); }

  private:
    template <bool kRepetitive>
    int32_t Encode(const uint8_t* data, size_t byteCount, size_t* encodedLength);
    size_t stripBytes_ = 0;
    size_t capacity_ = 0;
    std::vector<uint8_t> output_;
    // The hashed string table and the number of its current cycle (see lzw_encoder.cpp).
    std::vector<uint64_t> table_;
    uint16_t cycle_ = 0;
    // Whether the next strip tries each string's last child first (see lzw_encoder.cpp).
    bool followLast_ = true;
};

} // namespace kro

#endif
