// The numbers of ICC profiles: fixed-point and table-value conversions, the encoding of table
// values by the colour space of their side, and the header's creation date. The reader, the
// importer, the builder and the writer all convert through these.
#ifndef KRO311_PROFILES_ICC_ICC_NUMBERS_H
#define KRO311_PROFILES_ICC_ICC_NUMBERS_H

#include <cstdint>

namespace kro {

// A four-character signature as the big-endian word a profile stores.
constexpr uint32_t IccSignature(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

namespace icc_tables {
// IccSignature's short name, for the sources that list many signatures in tables.
constexpr uint32_t S(const char (&s)[5]) {
    return IccSignature(s);
}
} // namespace icc_tables

// The ColorTag modes of a profile's device: film (transparent) or paper (reflective).
constexpr uint32_t kTransparentMode = 0xc01004;
constexpr uint32_t kReflectiveMode = 0xc02004;

// v / 2^n (s15Fixed16 with n = 16).
double FixedToFloat(int32_t v, int32_t n);
// x x 2^n (x x 2^(n-1) for n >= 32), truncated toward zero and clamped to the 32-bit range.
int32_t FloatToFixed(double x, int32_t n);
// v / 2^n for n < 8, v / 255 from 8 on.
double ByteToFloat(uint32_t v, int32_t n);
// v / 2^n for n < 16, v / 65535 from 16 on.
double WordToFloat(uint32_t v, int32_t n);
// x x 2^n for n < 16, x x 65535 from 16 on, truncated toward zero and clamped to 0 .. 65535.
uint16_t FloatToWord(double x, int32_t n);
// b multiplied e times (1 for e = 0).
int64_t IntegerPower(int64_t b, int32_t e);

// How the table values of one side of a lut element encode their colours.
enum class IccSideEncoding : uint8_t {
    Device, // 0 .. full scale, decoded to percent 0 .. 100
    Lab, // legacy 16-bit: L 100 = 0xFF00, a and b 0 = 0x8000; 8-bit: L = v/255 x 100, a = v - 128
    Xyz, // 0x8000 = 1.0 (an 8-bit value stands for v x 257)
};

// The encoding of a side by its ICC colour-space signature ('Lab ', 'XYZ ', any device space).
IccSideEncoding IccSideEncodingOf(uint32_t colorSpaceSignature);

// A table value to the library's units (percent, L 0..100 with a and b, XYZ with white Y 1.0)
// and back; the encoders round to the nearest value and clamp to the encoding's range.
// channel is the value's place in the colour (0 is L of a Lab colour).
double DecodeIccTableValue16(IccSideEncoding encoding, int32_t channel, uint16_t value);
uint16_t EncodeIccTableValue16(IccSideEncoding encoding, int32_t channel, double value);
double DecodeIccTableValue8(IccSideEncoding encoding, int32_t channel, uint8_t value);
uint8_t EncodeIccTableValue8(IccSideEncoding encoding, int32_t channel, double value);

// The header's creation date: year, month 1..12, day, hour, minute, second. Both ways in
// universal time, so a date written and read back is the same instant on every machine.
struct IccDate {
    uint16_t words[6];
};
// A negative time counts as 0.
IccDate TimeToIccDate(int64_t time);
int64_t IccDateToTime(const IccDate& date);

} // namespace kro

#endif
