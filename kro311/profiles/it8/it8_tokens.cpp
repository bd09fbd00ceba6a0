// The tokenizer of IT8.7 text: a character window over a stream, raw tokens (plain or quoted) and
// their classification into keywords, sample ids, numbers and strings.
#include "kro311/profiles/it8/it8_tokens.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/profiles/it8/it8_keywords.h"

namespace kro {
namespace {

bool IsBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The row letters of scanner targets, A to L.
int32_t RowOf(char c) {
    return c >= 'A' && c <= 'L' ? c - 'A' : -1;
}

// The sample number a raw text names, or -1.
int32_t SampleIdOf(const char* text) {
    if (std::strcmp(text, "Dmin") == 0 || std::strcmp(text, "D-min") == 0) return 265;
    if (std::strcmp(text, "Dmax") == 0 || std::strcmp(text, "D-max") == 0) return 288;
    const size_t length = std::strlen(text);
    const int32_t row = RowOf(text[0]);
    if (length == 2 && row >= 0 && IsDigit(text[1])) return 22 * row + (text[1] - '0');
    if (length == 3 && row >= 0 && IsDigit(text[1]) && IsDigit(text[2]))
        return 22 * row + 10 * (text[1] - '0') + (text[2] - '0');
    if (text[0] == 'G' && text[1] == 'S') {
        if (length == 3 && IsDigit(text[2])) return 265 + (text[2] - '0');
        if (length == 4 && IsDigit(text[2]) && IsDigit(text[3]))
            return 265 + 10 * (text[2] - '0') + (text[3] - '0');
    }
    return -1;
}

// The end of the longest leading numeric part (sign, digits, point, exponent).
const char* NumericPartEnd(const char* text) {
    const char* at = text;
    if (*at == '-' || *at == '+') ++at;
    while (IsDigit(*at))
        ++at;
    if (*at == '.') {
        ++at;
        while (IsDigit(*at))
            ++at;
    }
    if (*at == 'e' || *at == 'E') {
        const char* exponent = at + 1;
        if (*exponent == '-' || *exponent == '+') ++exponent;
        if (IsDigit(*exponent)) {
            at = exponent;
            while (IsDigit(*at))
                ++at;
        }
    }
    return at;
}

// Whether a numeric part too large or too small for a double is large: its first non-zero digit
// stands at or above the units (after its exponent).
bool IsLargeMagnitude(const char* first, const char* end) {
    constexpr int64_t kExponentCap = int64_t{1} << 40; // far beyond any double, no overflow
    const char* at = first;
    if (*at == '-' || *at == '+') ++at;
    int64_t place = 0; // of the first non-zero digit; 1 for the units
    bool seen = false, afterPoint = false;
    for (; at < end && *at != 'e' && *at != 'E'; ++at) {
        if (*at == '.') {
            afterPoint = true;
            continue;
        }
        if (!seen && *at != '0') {
            seen = true;
            if (afterPoint) break;
        }
        if (afterPoint)
            --place;
        else if (seen)
            ++place;
    }
    int64_t exponent = 0;
    const char* e = std::find_if(first, end, [](char c) { return c == 'e' || c == 'E'; });
    if (e != end) {
        const char* digit = e + 1;
        const bool negative = *digit == '-';
        if (*digit == '-' || *digit == '+') ++digit;
        for (; digit < end; ++digit)
            exponent = std::min(kExponentCap, exponent * 10 + (*digit - '0'));
        if (negative) exponent = -exponent;
    }
    return place + exponent > 0;
}

// The decimal value of the longest leading numeric part, as a float: 0 without digits, a value
// too small for a float its rounding (0 or a denormal); one beyond float's range (what would
// round to infinity) raises kKroErrorSyntax, since it is no measurement.
float LeadingNumber(const char* text, LibraryContext* context) {
    const char* end = NumericPartEnd(text);
    const char* first = *text == '+' ? text + 1 : text;
    double value = 0.0;
    const std::from_chars_result parsed = std::from_chars(first, end, value);
    if (parsed.ec == std::errc::result_out_of_range) {
        if (IsLargeMagnitude(first, end)) RaiseError(kKroErrorSyntax, context);
        return *first == '-' ? -0.0f : 0.0f;
    }
    if (parsed.ec != std::errc{}) return 0.0f;
    // Above this a double rounds to infinity as a float; below it, to at most FLT_MAX.
    constexpr double kFloatRoundsFinite =
        double(std::numeric_limits<float>::max()) + 0x1p103; // half a unit in the last place
    if (!(std::fabs(value) < kFloatRoundsFinite)) RaiseError(kKroErrorSyntax, context);
    if (std::fabs(value) > double(std::numeric_limits<float>::max()))
        return value < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
    return static_cast<float>(value);
}

} // namespace

It8TokenReader::It8TokenReader(Stream* stream, LibraryContext* context)
    : stream_(stream), context_(context) {
    if (IsFileStream(stream)) {
        savedRead_ = stream->read;
        savedWrite_ = stream->write;
        savedContextWord_ = stream->contextWord;
        SetStreamPlainReadWrite(stream, &moved_);
        plain_ = true;
    }
}

It8TokenReader::~It8TokenReader() {
    if (plain_) {
        stream_->read = savedRead_;
        stream_->write = savedWrite_;
        stream_->contextWord = savedContextWord_;
    }
}

int64_t It8TokenReader::Transfer(uint8_t* into, int64_t want) {
    if (plain_) {
        moved_ = 0;
        stream_->read(into, want, stream_->handle, stream_->contextWord);
        return std::clamp<int64_t>(moved_, 0, want);
    }
    // Other streams raise on a short read: ask for no more than they hold when they can say.
    const int64_t length = StreamLength(stream_);
    const int64_t at = TellStream(stream_);
    if (length >= 0 && at >= 0) want = std::min(want, std::max<int64_t>(length - at, 0));
    if (want == 0) return 0;
    return std::clamp<int64_t>(stream_->read(into, want, stream_->handle, stream_->contextWord), 0,
                               want);
}

int It8TokenReader::GetChar() {
    if (position_ == count_) {
        if (IsStreamAtEnd(stream_)) RaiseError(kKroErrorReadPastEnd, context_);
        if (count_ > kIt8WindowKeep) {
            std::memmove(window_.data(), window_.data() + count_ - kIt8WindowKeep, kIt8WindowKeep);
            position_ = kIt8WindowKeep;
        }
        const int64_t came = Transfer(window_.data() + position_, kIt8WindowSize - position_);
        count_ = position_ + static_cast<uint32_t>(came);
        if (came == 0) RaiseError(kKroErrorReadPastEnd, context_);
    }
    return window_[position_++];
}

void It8TokenReader::UngetChar() {
    if (position_ > 0) --position_;
}

int It8TokenReader::SkipBlanks() {
    for (;;) {
        int c = GetChar();
        if (c == '#') {
            while (c != '\n' && c != '\r')
                c = GetChar();
            continue;
        }
        if (!IsBlank(c)) return c;
    }
}

char* ReadRawIt8Token(It8TokenReader* reader, char* buffer, int32_t maximum) {
    LibraryContext* context = reader->context();
    int32_t length = 0;
    const bool read = RunInFrame(context, [&] {
        int c = reader->SkipBlanks();
        buffer[length++] = static_cast<char>(c);
        if (c == '"') {
            for (;;) {
                c = reader->GetChar();
                if (length >= maximum) break;
                buffer[length++] = static_cast<char>(c);
                if (c != '"') continue;
                // A doubled quote stands for one; any other character after a quote ends the
                // token and is dropped.
                if (reader->GetChar() != '"') break;
            }
        } else {
            for (;;) {
                c = reader->GetChar();
                if (IsBlank(c)) break;
                if (c == '"') {
                    reader->UngetChar();
                    break;
                }
                if (length >= maximum) break;
                buffer[length++] = static_cast<char>(c);
            }
        }
    });
    buffer[length] = 0;
    if (!read) RaiseError(kKroErrorSyntax, context);
    return buffer;
}

void ClassifyIt8Token(const char* const* keywords, const char* raw, It8Token* token,
                      LibraryContext* context) {
    if (raw == nullptr) RaiseError(kKroErrorSyntax, context);
    *token = It8Token{};
    const size_t length = std::strlen(raw);
    if (raw[0] == '"') {
        const size_t inner = length >= 2 ? length - 2 : 0;
        std::memcpy(token->text, raw + 1, std::min(inner, sizeof token->text - 1));
        token->kind = kIt8TokenString;
        token->keyword = kIt8String;
        return;
    }
    std::memcpy(token->text, raw, std::min(length, sizeof token->text - 1));
    // The maker's own targets are introduced like printer targets.
    if (std::strncmp(raw, "Kelm", 4) == 0) {
        token->kind = kIt8TokenKeyword;
        token->keyword = kIt8Printer;
        return;
    }
    for (int32_t i = 0; keywords[i] != nullptr; ++i) {
        if (CompareTextNoCase(raw, keywords[i]) == 0) {
            token->kind = kIt8TokenKeyword;
            token->keyword = i;
            return;
        }
    }
    const int32_t sample = SampleIdOf(raw);
    if (sample >= 0) {
        token->kind = kIt8TokenSampleId;
        token->sampleId = sample;
        return;
    }
    if (IsDigit(raw[0]) || raw[0] == '-') {
        token->kind = kIt8TokenNumber;
        token->number = LeadingNumber(raw, context);
        return;
    }
    token->kind = kIt8TokenString;
    token->keyword = kIt8String;
}

void ReadIt8Token(It8TokenReader* reader, It8Token* token) {
    char raw[kIt8TokenLength + 1];
    ReadRawIt8Token(reader, raw, kIt8TokenLength);
    ClassifyIt8Token(It8KeywordsOf(reader->context()), raw, token, reader->context());
}

} // namespace kro
