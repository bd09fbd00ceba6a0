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

// The source file from its tree's folder on ("kro311/filters/filter_class.cpp"): the folder the
// library was built in says nothing to its reader.
std::string_view SourceInTree(const char* file) {
    const std::string_view path(file);
    for (const std::string_view tree : {"/kro311/", "/tests/", "/platform/"})
        if (const size_t at = path.rfind(tree); at != std::string_view::npos)
            return path.substr(at + 1);
    return path;
}

void TraceRefusal(int32_t code, Refusal cause, const char* lastPath, const char* raisedIn,
                  int32_t raisedAt) {
    std::array<char, 12> number{};
    const auto written = std::to_chars(number.data(), number.data() + number.size(), code);
    std::array<char, 12> line{};
    const auto lineWritten = std::to_chars(line.data(), line.data() + line.size(), raisedAt);
    const char* codeName = ErrorCodeName(code);
    const char* causeName = RefusalName(cause);
    const char* causeText = RefusalText(cause);
    const bool hasPath = lastPath != nullptr && lastPath[0] != '\0';
    const bool hasPlace = cause == Refusal::kUnnamed && raisedIn != nullptr;
    const std::string_view parts[] = {
        "kro311 refusal: ",
        std::string_view(number.data(), size_t(written.ptr - number.data())),
        " ",
        codeName != nullptr ? codeName : "(no code of the library)",
        " ",
        causeName != nullptr ? causeName : "(no cause of the library)",
        ": ",
        causeText != nullptr ? causeText : "",
        hasPlace ? " (at " : "",
        hasPlace ? SourceInTree(raisedIn) : "",
        hasPlace ? ":" : "",
        hasPlace ? std::string_view(line.data(), size_t(lineWritten.ptr - line.data())) : "",
        hasPlace ? ")" : "",
        hasPath ? " (last file: " : "",
        hasPath ? lastPath : "",
        hasPath ? ")" : "",
    };
    static_assert(sizeof parts / sizeof parts[0] <= platform::kTraceLineParts);
    platform::WriteTraceLine(parts);
}

} // namespace detail
} // namespace kro
