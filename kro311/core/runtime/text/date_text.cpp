// Creation dates of objects as text.
#include "kro311/core/runtime/text/date_text.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <limits>

namespace kro {

// Turns times into date text and date text back into times, both through the calendar record
// std::tm in universal time. FormatDate fills the record with gmtime_r and walks the format once,
// appending to the buffer as far as it fits. ParseDate walks format and text side by side, lets
// the digit helpers move the text pointer on, and has timegm turn the record into seconds.
// ToDateCode narrows such a time to 32 bits. They share no state.
size_t FormatDate(char* buffer, size_t size, int64_t time, const char* format) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    std::time_t seconds = static_cast<std::time_t>(time);
    std::tm calendar{};
    if (gmtime_r(&seconds, &calendar) == nullptr) return 0;

    size_t length = 0;
    auto append = [&](const char* piece) {
        // Keeps one byte free for the NUL: with size 5, "%Y-%m" gives "2024" and the rest is
        // dropped.
        for (; *piece != '\0' && length + 1 < size; ++piece)
            buffer[length++] = *piece;
    };
    char number[32];
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f != '%') {
            const char single[2] = {*f, '\0'};
            append(single);
            continue;
        }
        char letter = f[1];
        // A '%' at the very end stops here; stepping over it would put f on the NUL, and the
        // loop's own step would run past it.
        if (letter == '\0') break;
        ++f;
        if (letter == 'Y') {
            std::snprintf(number, sizeof number, "%d", calendar.tm_year + 1900);
            append(number);
        } else if (letter == 'm') {
            std::snprintf(number, sizeof number, "%02d", calendar.tm_mon + 1);
            append(number);
        } else if (letter == 'd') {
            std::snprintf(number, sizeof number, "%02d", calendar.tm_mday);
            append(number);
        }
    }
    buffer[length] = '\0';
    return length;
}

namespace {

// Reads at most `digits` decimal digits; false when there is none.
bool ReadNumber(const char*& text, int digits, int& value) {
    value = 0;
    int read = 0;
    // The limit splits fields written without separators: "%Y%m%d" on "20240315" reads 2024, 03
    // and 15.
    while (read < digits && std::isdigit(static_cast<unsigned char>(*text))) {
        value = value * 10 + (*text - '0');
        ++text;
        ++read;
    }
    return read > 0;
}

void SkipOneBlank(const char*& text) {
    if (*text == ' ') ++text;
}

// Years given with fewer than four digits count from 1900, as the calendar record does; two
// digits below 70 are taken as the 2000s.
int YearSince1900(int value, int digits) {
    // "2024" gives 124, "99" gives 99 and "05" gives 105, that is 2005.
    if (digits >= 4) return value - 1900;
    if (digits <= 2 && value < 70) return value + 100;
    return value;
}

int CountDigits(const char* text, int limit) {
    int n = 0;
    while (n < limit && std::isdigit(static_cast<unsigned char>(text[n])))
        ++n;
    return n;
}

} // namespace

int64_t ParseDate(const char* text, const char* format) {
    std::tm calendar{};
    // tm_mday counts from 1, and a 0 left here would mean the last day of the month before.
    calendar.tm_mday = 1;
    int value = 0;
    for (const char* f = format; *f != '\0' && *text != '\0'; ++f) {
        if (*f != '%') {
            ++text;
            continue;
        }
        char letter = f[1];
        if (letter == '\0') break;
        ++f;
        switch (letter) {
        case 'Y': {
            // Counted before ReadNumber moves text on, since the value alone cannot tell "05" from
            // "0005".
            int digits = CountDigits(text, 4);
            if (ReadNumber(text, 4, value)) calendar.tm_year = YearSince1900(value, digits);
            break;
        }
        case 'm':
            if (ReadNumber(text, 2, value)) calendar.tm_mon = value - 1;
            break;
        case 'e':
            SkipOneBlank(text);
            [[fallthrough]];
        case 'd':
            if (ReadNumber(text, 2, value)) calendar.tm_mday = value;
            break;
        case 'k':
        case 'l':
            SkipOneBlank(text);
            [[fallthrough]];
        case 'H':
        case 'I':
            if (ReadNumber(text, 2, value)) calendar.tm_hour += value;
            break;
        case 'M':
            if (ReadNumber(text, 2, value)) calendar.tm_min += value;
            break;
        case 'D': {
            if (ReadNumber(text, 2, value)) calendar.tm_mon = value - 1;
            if (*text == '/') ++text;
            if (ReadNumber(text, 2, value)) calendar.tm_mday = value;
            if (*text == '/') ++text;
            int digits = CountDigits(text, 2);
            if (ReadNumber(text, 2, value)) calendar.tm_year = YearSince1900(value, digits);
            break;
        }
        default:
            ++text;
            break;
        }
    }
    // timegm carries fields past their range into the next one, so 31 February 2024 comes out as 2
    // March.
    return static_cast<int64_t>(timegm(&calendar));
}

int32_t ToDateCode(int64_t time) {
    if (time > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (time < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(time);
}

} // namespace kro
