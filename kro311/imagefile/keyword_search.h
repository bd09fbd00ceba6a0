// Forward search for a keyword in a stream, window by window, as the PostScript readers and the
// format identification use it.
#ifndef KRO311_IMAGEFILE_KEYWORD_SEARCH_H
#define KRO311_IMAGEFILE_KEYWORD_SEARCH_H

#include <cstdint>

#include "kro311/core/storage/stream.h"

struct LibraryContext;

namespace kro {

constexpr int64_t kKeywordWindow = 8192;

// Searches from the stream's position; 1 found (the stream just after the keyword), 0 not found
// (the stream at its end minus the keyword's length). Case-sensitive, byte for byte. Keywords
// are 1 .. 8191 bytes long.
int32_t FindKeywordInStream(const char* keyword, Stream* stream, LibraryContext* context);
// The same from start, reading no window that would begin at or after limit (a window begun
// before it is examined whole).
int32_t FindKeywordInRange(const char* keyword, Stream* stream, int64_t start, int64_t limit,
                           LibraryContext* context);

} // namespace kro

#endif
