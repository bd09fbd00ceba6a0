// The simulated scanner's line encoders for both compressed formats, and the plain decoders
// (one nibble or one bit at a time) that the driver's table decoders are held against. For
// tests and benchmarks only.
//
// The delta code's lines end with zero bits to the byte boundary, then 0, 0 and the byte 255:
// wherever a decoder's refill left its cursor inside that tail, its resync lands after the 255.
#ifndef TESTS_NUVDROM_SIMULATOR_DROM_LINE_CODES_H
#define TESTS_NUVDROM_SIMULATOR_DROM_LINE_CODES_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dromsim {

// Nibble code of one channel line: small differences as codes, others through the escape (all
// through it with escapeAll).
std::vector<uint8_t> EncodeNibbleLine(std::span<const uint8_t> samples, bool escapeAll = false);

// Delta code of one channel line, each difference the shorter way round modulo 256.
std::vector<uint8_t> EncodeDeltaLine(std::span<const uint8_t> samples);
// Delta code of a first sample and differences (-255..255 each, any category); with endCode
// the line closes with the end code after them.
std::vector<uint8_t> EncodeDeltaDifferences(uint8_t first, std::span<const int> differences,
                                            bool endCode = false);

// The plain decoders: the bytes one channel line of that many samples took, 0 when it does not
// end before the end. oddFlag as the driver's line format has it.
size_t ReferenceNibbleDecodeLine(const uint8_t* begin, const uint8_t* end, uint8_t* samples,
                                 size_t count, bool oddFlag);
size_t ReferenceDeltaDecodeLine(const uint8_t* begin, const uint8_t* end, uint8_t* samples,
                                size_t count);

} // namespace dromsim

#endif
