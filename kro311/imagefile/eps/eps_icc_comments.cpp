// The ICC profile an EPS or DCS file carries as hex comments.
#include "kro311/imagefile/eps/eps_icc_comments.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/imagefile/eps/eps_format.h"
#include "kro311/imagefile/keyword_search.h"

namespace kro {
namespace {

// Finds the begin keyword, checks the rest of its line, then finds the end keyword and decodes
// what lies between them in chunks. The steps share the stream position: each search leaves it
// just behind its keyword, and the begin line check moves it to the first hex line. The result
// starts as damaged and changes only once the whole section has decoded.
constexpr char kBeginKeyword[] = "%%BeginICCProfile:";
constexpr char kEndKeyword[] = "%%EndICCProfile";
constexpr size_t kMaxBeginLine = 255;
constexpr int64_t kChunkBytes = 65536;
// ICC profiles state their size in 32 bits; the colour tag import takes no more than this.
constexpr size_t kMaxProfileBytes = size_t(INT32_MAX);

int HexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The rest of the begin line names the encoding last: only hex comments are decoded.
bool ReadBeginLine(Stream* stream, LibraryContext* context) {
    std::string line;
    for (;;) {
        uint8_t c = 0;
        if (TellStream(stream) >= StreamLength(stream)) return false;
        ReadStreamBytes(stream, &c, 1, context);
        if (IsEpsLineEnd(c)) {
            // CR LF ends one line.
            if (c == '\r' && TellStream(stream) < StreamLength(stream)) {
                uint8_t next = 0;
                ReadStreamBytes(stream, &next, 1, context);
                // A lone CR already ended the line, so the byte after it goes back: it may be the
                // "%" that the first hex line must start with.
                if (next != '\n') SeekStreamOrRaise(stream, -1, kSeekFromCurrent, context);
            }
            break;
        }
        if (line.size() == kMaxBeginLine) return false;
        line.push_back(char(c));
    }
    while (!line.empty() && IsEpsBlank(line.back()))
        line.pop_back();
    // The encoding must be a word of its own: "1000 Hex" passes, "1000 NotHex" does not.
    return line.size() >= 3 && line.compare(line.size() - 3, 3, "Hex") == 0 &&
           (line.size() == 3 || IsEpsBlank(line[line.size() - 4]));
}

// Lines of "%", blanks and hex digits between begin and end; digits pair across lines.
bool DecodeHexLines(Stream* stream, int64_t begin, int64_t end, std::vector<uint8_t>* bytes,
                    LibraryContext* context) {
    std::vector<uint8_t> chunk(static_cast<size_t>(kChunkBytes));
    bool lineStart = true;
    // The pending high digit and the line start flag live outside the chunk loop, so a pair or a
    // line split at a chunk border carries on.
    int high = -1;
    SeekStreamOrRaise(stream, begin, kSeekFromStart, context);
    for (int64_t at = begin; at < end;) {
        const int64_t count = std::min(kChunkBytes, end - at);
        ReadStreamBytes(stream, chunk.data(), count, context);
        at += count;
        for (int64_t i = 0; i < count; ++i) {
            const int c = chunk[size_t(i)];
            // CR and LF each set the flag again, so CR LF and empty lines pass without a "%".
            if (IsEpsLineEnd(c)) {
                lineStart = true;
                continue;
            }
            if (lineStart) {
                if (c != '%') return false;
                lineStart = false;
                continue;
            }
            if (IsEpsBlank(c)) continue;
            const int value = HexValue(c);
            if (value < 0) return false;
            if (high < 0) {
                high = value;
                continue;
            }
            if (bytes->size() == kMaxProfileBytes) return false;
            // "4" ending one line and "F" after the next line's "%" give 4 << 4 | 15 = 79.
            bytes->push_back(uint8_t(high << 4 | value));
            high = -1;
        }
    }
    // A high digit still waiting means an odd number of digits.
    return high < 0;
}

} // namespace

void ReadEpsIccProfileComments(Stream* stream, int64_t limit, EpsIccProfile* profile,
                               LibraryContext* context) {
    *profile = {};
    const int64_t remembered = TellStream(stream);
    const auto endLength = int64_t(std::strlen(kEndKeyword));
    if (FindKeywordInRange(kBeginKeyword, stream, 0, limit, context) != 0 &&
        TellStream(stream) <= limit) {
        profile->found = EpsIccProfile::Found::Damaged;
        if (ReadBeginLine(stream, context)) {
            const int64_t begin = TellStream(stream);
            if (FindKeywordInRange(kEndKeyword, stream, begin, limit, context) != 0 &&
                TellStream(stream) <= limit) {
                // The search stops behind the end keyword, so its 15 characters are taken off;
                // otherwise its "%%" and letters would be decoded as hex.
                const int64_t end = TellStream(stream) - endLength;
                // A section without digits decodes well but counts as no profile.
                if (end >= begin && DecodeHexLines(stream, begin, end, &profile->bytes, context))
                    profile->found = profile->bytes.empty() ? EpsIccProfile::Found::None
                                                            : EpsIccProfile::Found::Read;
            }
        }
        // Drops bytes decoded before a bad character, so only a complete profile is handed out.
        if (profile->found != EpsIccProfile::Found::Read) profile->bytes.clear();
    }
    SeekStreamOrRaise(stream, remembered, kSeekFromStart, context);
}

} // namespace kro
