// Why an operation refused: each distinct cause of a check is a named Refusal (the rows of
// refusals.def), raised together with its code.
#include "kro311/core/runtime/errors/refusal.h"

#include <array>
#include <atomic>
#include <charconv>
#include <string_view>

#include "kro311/core/runtime/context/library_context_record.h"
#include "kro311/core/runtime/errors/error_code_text.h"
#include "platform/diagnostic_trace.h"

namespace kro {

namespace {

struct RefusalRow {
    const char* name;
    const char* text;
};

constexpr RefusalRow kRefusalRows[] = {
#define KRO_REFUSAL(name, text) {#name, text},
#include "kro311/core/runtime/errors/refusals.def"
#undef KRO_REFUSAL
};

const RefusalRow* RowOf(Refusal cause) {
    const auto index = static_cast<size_t>(cause);
    return index < std::size(kRefusalRows) ? &kRefusalRows[index] : nullptr;
}

enum TraceState : int { kTraceUnread = -1, kTraceOff = 0, kTraceOn = 1 };
std::atomic<int> gTraceState{kTraceUnread};

} // namespace

const char* RefusalName(Refusal cause) {
    const RefusalRow* row = RowOf(cause);
    return row != nullptr ? row->name : nullptr;
}

const char* RefusalText(Refusal cause) {
    const RefusalRow* row = RowOf(cause);
    return row != nullptr ? row->text : nullptr;
}

Refusal LastRefusal(const LibraryContext* context) {
    return context != nullptr ? context->refusal : Refusal::kUnnamed;
}

bool RefusalTraceOn() {
    int state = gTraceState.load(std::memory_order_relaxed);
    if (state == kTraceUnread) {
        // Two threads reading the variable at once store the same answer.
        state = platform::TraceRequested("refusals") ? kTraceOn : kTraceOff;
        gTraceState.store(state, std::memory_order_relaxed);
    }
    return state == kTraceOn;
}

void SetRefusalTrace(bool on) {
    gTraceState.store(on ? kTraceOn : kTraceOff, std::memory_order_relaxed);
}

namespace detail {

void TraceRefusal(int32_t code, Refusal cause, const char* lastPath) {
    std::array<char, 12> number{};
    const auto written = std::to_chars(number.data(), number.data() + number.size(), code);
    const char* codeName = ErrorCodeName(code);
    const char* causeName = RefusalName(cause);
    const char* causeText = RefusalText(cause);
    const bool hasPath = lastPath != nullptr && lastPath[0] != '\0';
    const std::string_view parts[] = {
        "kro311 refusal: ",
        std::string_view(number.data(), size_t(written.ptr - number.data())),
        " ",
        codeName != nullptr ? codeName : "(no code of the library)",
        " ",
        causeName != nullptr ? causeName : "(no cause of the library)",
        ": ",
        causeText != nullptr ? causeText : "",
        hasPath ? " (last file: " : "",
        hasPath ? lastPath : "",
        hasPath ? ")" : "",
    };
    static_assert(sizeof parts / sizeof parts[0] <= platform::kTraceLineParts);
    platform::WriteTraceLine(parts);
}

} // namespace detail
} // namespace kro
