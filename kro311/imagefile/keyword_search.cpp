// Forward search for a keyword in a stream, window by window, as the PostScript readers and the
// format identification use it.
#include "kro311/imagefile/keyword_search.h"

#include <cstring>
#include <limits>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/kro311.h"

namespace kro {
namespace {

// Takes its starting point from the stream's current position and seeks before each read, so the
// caller's position matters only on entry.
int32_t SearchWindows(const char* keyword, Stream* stream, int64_t limit, LibraryContext* context) {
    if (keyword == nullptr || stream == nullptr) RaiseError(kKroErrorBadArgument, context);
    auto length = int64_t(std::strlen(keyword));
    // Keeping the keyword shorter than the window makes the step between windows, 8192 minus its
    // length, at least 1, so the loop moves on.
    if (length < 1 || length >= kKeywordWindow) RaiseError(kKroErrorBadArgument, context);
    int64_t end = StreamLength(stream);
    int64_t start = TellStream(stream);
    if (end < 0 || start < 0) RaiseError(kKroErrorReadPastEnd, context);
    if (start >= end) return 0;
    std::vector<uint8_t> window(static_cast<size_t>(kKeywordWindow));
    const auto* key = reinterpret_cast<const uint8_t*>(keyword);
    while (start < limit) {
        int64_t remaining = end - start;
        bool full = remaining >= kKeywordWindow;
        int64_t bytes = full ? kKeywordWindow : remaining;
        SeekStreamOrRaise(stream, start, kSeekFromStart, context);
        // Near the end only the remaining bytes are read. After a full window at least the
        // keyword's length remains, so this count stays above zero.
        ReadStreamBytes(stream, window.data(), bytes, context);
        // A full window is compared up to 8192 - L - 1; the next one starts at 8192 - L.
        int64_t last = full ? kKeywordWindow - length - 1 : bytes - length;
        // A tail shorter than the keyword makes last negative, and nothing is compared.
        for (int64_t offset = 0; offset <= last;) {
            const void* hit =
                std::memchr(window.data() + offset, key[0], size_t(last - offset + 1));
            if (hit == nullptr) break;
            offset = static_cast<const uint8_t*>(hit) - window.data();
            if (std::memcmp(window.data() + offset, key, size_t(length)) == 0) {
                SeekStreamOrRaise(stream, start + offset + length, kSeekFromStart, context);
                return 1;
            }
            // Moves on one byte, not a whole keyword, so overlapping starts count: "aab" in "aaab"
            // fails at 0 and matches at 1.
            ++offset;
        }
        if (!full) break;
        start += kKeywordWindow - length;
    }
    // Reached also when limit ends the search, so the position then depends on the stream's end,
    // not on limit.
    SeekStreamOrRaise(stream, end >= length ? end - length : 0, kSeekFromStart, context);
    return 0;
}

} // namespace

int32_t FindKeywordInStream(const char* keyword, Stream* stream, LibraryContext* context) {
    // With the largest limit, only a hit, a failure or the last short window ends the search.
    return SearchWindows(keyword, stream, std::numeric_limits<int64_t>::max(), context);
}

int32_t FindKeywordInRange(const char* keyword, Stream* stream, int64_t start, int64_t limit,
                           LibraryContext* context) {
    SeekStreamOrRaise(stream, start, kSeekFromStart, context);
    return SearchWindows(keyword, stream, limit, context);
}

} // namespace kro
