// The numbers of ICC profiles: fixed-point and table-value conversions, the encoding of table
// values by the colour space of their side, and the header's creation date.
#include "kro311/profiles/icc/icc_numbers.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace kro {

namespace {

// Truncates toward zero into [low, high]; NaN gives low.
double TruncateInto(double x, double low, double high) {
    if (!(x >= low)) return low;
    if (x > high) return high;
    return std::trunc(x);
}

double RoundInto(double x, double high) {
    // The negated test also catches NaN, which becomes 0 like a negative value. Halves round up,
    // and the limit is applied after rounding, so the result always fits the caller's integer
    // type.
    if (!(x >= 0.0)) return 0.0;
    return std::min(std::floor(x + 0.5), high);
}

constexpr double kLabL16 = 65280.0 / 100.0; // L 100 = 0xFF00
constexpr double kLabAb16 = 256.0;          // a, b: one unit = 0x100, 0 = 0x8000
constexpr double kXyz16 = 32768.0;          // 1.0 = 0x8000

} // namespace

double FixedToFloat(int32_t v, int32_t n) {
    // Exact, as a double holds any 32-bit integer: 0x00018000 with n = 16 is 1.5.
    return std::ldexp(double(v), -n);
}

int32_t FloatToFixed(double x, int32_t n) {
    const double scaled = std::ldexp(x, n < 32 ? n : n - 1);
    // The clamp comes before the cast, because converting a double outside the int32_t range is
    // undefined.
    return int32_t(TruncateInto(scaled, double(INT32_MIN), double(INT32_MAX)));
}

double ByteToFloat(uint32_t v, int32_t n) {
    return n < 8 ? std::ldexp(double(v), -n) : double(v) / 255.0;
}

double WordToFloat(uint32_t v, int32_t n) {
    return n < 16 ? std::ldexp(double(v), -n) : double(v) / 65535.0;
}

uint16_t FloatToWord(double x, int32_t n) {
    // This truncates where the table encoders round: 0.5 with n = 16 scales to 32767.5 and gives
    // 32767, while EncodeIccTableValue16 turns 50 percent into 32768.
    const double scaled = n < 16 ? std::ldexp(x, n) : x * 65535.0;
    return uint16_t(TruncateInto(scaled, 0.0, 65535.0));
}

// Overflow is not checked, so the caller keeps the result within 64 bits. A negative exponent
// gives 1, like 0.
int64_t IntegerPower(int64_t b, int32_t e) {
    int64_t result = 1;
    for (int32_t i = 0; i < e; ++i)
        result *= b;
    return result;
}

IccSideEncoding IccSideEncodingOf(uint32_t colorSpaceSignature) {
    if (colorSpaceSignature == IccSignature("Lab ")) return IccSideEncoding::Lab;
    if (colorSpaceSignature == IccSignature("XYZ ")) return IccSideEncoding::Xyz;
    return IccSideEncoding::Device;
}

double DecodeIccTableValue16(IccSideEncoding encoding, int32_t channel, uint16_t value) {
    switch (encoding) {
    case IccSideEncoding::Lab:
        // 0xFF00 gives L 100, so the codes above it reach 100.39; 0x8000 gives a or b 0.
        return channel == 0 ? double(value) / kLabL16 : double(value) / kLabAb16 - 128.0;
    case IccSideEncoding::Xyz:
        return double(value) / kXyz16;
    case IccSideEncoding::Device:
        break;
    }
    return double(value) / 65535.0 * 100.0;
}

uint16_t EncodeIccTableValue16(IccSideEncoding encoding, int32_t channel, double value) {
    switch (encoding) {
    case IccSideEncoding::Lab:
        return uint16_t(channel == 0 ? RoundInto(value * kLabL16, 65535.0)
                                     : RoundInto((value + 128.0) * kLabAb16, 65535.0));
    case IccSideEncoding::Xyz:
        // XYZ 2.0 would be 65536, one past the range, and is held at 65535.
        return uint16_t(RoundInto(value * kXyz16, 65535.0));
    case IccSideEncoding::Device:
        break;
    }
    return uint16_t(RoundInto(value / 100.0 * 65535.0, 65535.0));
}

double DecodeIccTableValue8(IccSideEncoding encoding, int32_t channel, uint8_t value) {
    // Byte Lab has a formula of its own because widening by 257 would miss its fixed points: 255
    // would become 0xFFFF, L 100.39 instead of 100, and 128 would become 0x8080, a 0.5 instead of
    // 0.
    if (encoding == IccSideEncoding::Lab)
        return channel == 0 ? double(value) / 255.0 * 100.0 : double(value) - 128.0;
    return DecodeIccTableValue16(encoding, channel, uint16_t(value * 257));
}

uint8_t EncodeIccTableValue8(IccSideEncoding encoding, int32_t channel, double value) {
    if (encoding == IccSideEncoding::Lab)
        return uint8_t(channel == 0 ? RoundInto(value / 100.0 * 255.0, 255.0)
                                    : RoundInto(value + 128.0, 255.0));
    // Goes through the 16-bit code, the reverse of the widening by 257: 50 percent becomes 32768,
    // then 127.5 and a little more, which rounds to 128.
    return uint8_t(RoundInto(EncodeIccTableValue16(encoding, channel, value) / 257.0, 255.0));
}

IccDate TimeToIccDate(int64_t time) {
    std::time_t seconds = std::time_t(std::max<int64_t>(time, 0));
    std::tm calendar{};
    IccDate date{};
    // A time the calendar cannot express gives a date of six zeros.
    if (gmtime_r(&seconds, &calendar) == nullptr) return date;
    // The C calendar counts years from 1900 and months from 0; the header stores the full year and
    // months from 1.
    date.words[0] = uint16_t(calendar.tm_year + 1900);
    date.words[1] = uint16_t(calendar.tm_mon + 1);
    date.words[2] = uint16_t(calendar.tm_mday);
    date.words[3] = uint16_t(calendar.tm_hour);
    date.words[4] = uint16_t(calendar.tm_min);
    date.words[5] = uint16_t(calendar.tm_sec);
    return date;
}

int64_t IccDateToTime(const IccDate& date) {
    std::tm calendar{};
    calendar.tm_year = int(date.words[0]) - 1900;
    calendar.tm_mon = int(date.words[1]) - 1;
    calendar.tm_mday = int(date.words[2]);
    calendar.tm_hour = int(date.words[3]);
    calendar.tm_min = int(date.words[4]);
    calendar.tm_sec = int(date.words[5]);
    calendar.tm_isdst = 0;
    // timegm reads the fields as universal time and carries those out of range over instead of
    // failing: month 13 becomes January of the next year.
    return int64_t(timegm(&calendar));
}

} // namespace kro
