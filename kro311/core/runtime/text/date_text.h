// Creation dates of objects as text. Times are seconds since 1970 in universal time, both
// ways, so a date written and read back never drifts with the machine's time zone.
#ifndef KRO311_CORE_RUNTIME_TEXT_DATE_TEXT_H
#define KRO311_CORE_RUNTIME_TEXT_DATE_TEXT_H

#include <cstddef>
#include <cstdint>

namespace kro {

// Copies format into buffer (at most size bytes with the NUL) with "%Y" replaced by the year,
// "%m" by the month 01-12 and "%d" by the day 01-31; '%' with any other letter writes nothing.
// A time that has no calendar form gives an empty text. Answers the length written.
size_t FormatDate(char* buffer, size_t size, int64_t time, const char* format);

// Reads a date from text by format ("%Y", "%m", "%d", "%e", "%H", "%I", "%k", "%l", "%M", "%D";
// any other format character skips one text character) and answers it as seconds since 1970,
// universal time. Fields that are absent stay at their zero (January 1900 for the year).
int64_t ParseDate(const char* text, const char* format);

// A time as the 32-bit DateCode of a ColorInfo: times beyond its range are clamped.
int32_t ToDateCode(int64_t time);

} // namespace kro

#endif
