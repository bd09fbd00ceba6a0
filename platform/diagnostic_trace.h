// The developer's trace: which kinds of line $KRO311_TRACE asks for, and writing one line to
// standard error without allocating, so a trace on a failing allocation still reaches the
// developer.
#ifndef KRO311_PLATFORM_DIAGNOSTIC_TRACE_H
#define KRO311_PLATFORM_DIAGNOSTIC_TRACE_H

#include <span>
#include <string_view>

namespace platform {

// Whether $KRO311_TRACE names the word, among words parted by commas or spaces
// ("refusals", "refusals,other"). Unset or empty: nothing is traced.
bool TraceRequested(std::string_view word);

// Writes the parts and a line break to standard error in one write, so the lines of two threads
// never interleave. At most kTraceLineParts parts are written; a failed write is ignored.
constexpr size_t kTraceLineParts = 16;
void WriteTraceLine(std::span<const std::string_view> parts);

} // namespace platform

#endif
