// The developer's trace: which kinds of line $KRO311_TRACE asks for, and writing one line to
// standard error without allocating, so a trace on a failing allocation still reaches the
// developer.
#include "platform/diagnostic_trace.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace platform {

bool TraceRequested(std::string_view word) {
    const char* value = std::getenv("KRO311_TRACE");
    if (value == nullptr || word.empty()) return false;
    std::string_view rest(value);
    while (!rest.empty()) {
        const size_t end = rest.find_first_of(", ");
        if (rest.substr(0, end) == word) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

void WriteTraceLine(std::span<const std::string_view> parts) {
    iovec pieces[kTraceLineParts + 1];
    int count = 0;
    for (const std::string_view part : parts.first(std::min(parts.size(), kTraceLineParts)))
        pieces[count++] = {const_cast<char*>(part.data()), part.size()};
    static const char kLineBreak = '\n';
    pieces[count++] = {const_cast<char*>(&kLineBreak), 1};
    [[maybe_unused]] const ssize_t written = ::writev(STDERR_FILENO, pieces, count);
}

} // namespace platform
