// Why an operation refused: each distinct cause of a check is a named Refusal (the rows of
// refusals.def), raised together with its code. The context keeps the cause of its last raise
// beside the code, for tests to assert and for the trace a developer switches on with
// KRO311_TRACE=refusals: one line per raise on standard error, code and cause. Hosts read the
// code only. Recording a cause is one store; the trace, when off, is one load.
#ifndef KRO311_CORE_RUNTIME_REFUSAL_H
#define KRO311_CORE_RUNTIME_REFUSAL_H

#include <cstdint>

struct LibraryContext;

namespace kro {

enum class Refusal : uint16_t {
#define KRO_REFUSAL(name, text) name,
#include "kro311/core/runtime/errors/refusals.def"
#undef KRO_REFUSAL
};

// The row's name ("kDeviceValuesNoTarget") and text; null for a value that is no row.
const char* RefusalName(Refusal cause);
const char* RefusalText(Refusal cause);

// The cause of the context's last raise since its entry began: kUnnamed when that raise named
// none, or nothing was raised.
Refusal LastRefusal(const LibraryContext* context);

// The trace's state: read from KRO311_TRACE at the first raise, unless set here first (tests).
bool RefusalTraceOn();
void SetRefusalTrace(bool on);

namespace detail {
// One trace line for a raise, naming the call's last file when it built one (what
// GetLastFileName answers) and, for a raise that names no cause, the source file and line of
// the raise (from the library's own folder on); allocates nothing.
void TraceRefusal(int32_t code, Refusal cause, const char* lastPath, const char* raisedIn = nullptr,
                  int32_t raisedAt = 0);
} // namespace detail

} // namespace kro

#endif
