// Error frames: every failure is a numbered code raised through the chain of frames kept in the
// library context.
#include "kro311/core/runtime/errors/error_frame.h"

#include "kro311/core/runtime/context/library_context_record.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "platform/fatal_exit.h"

namespace kro {

namespace {

// Every frame this thread has pushed and not yet popped, innermost first, whatever its context.
// A raise that unwinds to an outer context's frame pops that frame before the inner ones of
// another context, so a frame is unlinked wherever it stands.
thread_local ErrorFrame* tInnermostFrame = nullptr;

void UnlinkFromThread(ErrorFrame* frame) {
    if (tInnermostFrame == frame) {
        tInnermostFrame = frame->threadOuter;
        return;
    }
    for (ErrorFrame* inner = tInnermostFrame; inner != nullptr; inner = inner->threadOuter)
        if (inner->threadOuter == frame) {
            inner->threadOuter = frame->threadOuter;
            return;
        }
}

} // namespace

void PushErrorFrame(ErrorFrame* frame, LibraryContext* context) {
    frame->next = context->innermostFrame;
    frame->progress = context->progressStack;
    frame->context = context;
    frame->threadOuter = tInnermostFrame;
    context->innermostFrame = frame;
    ++context->frameDepth;
    tInnermostFrame = frame;
}

void PopErrorFrame(LibraryContext* context) {
    ErrorFrame* innermost = context->innermostFrame;
    if (innermost == nullptr) return;
    context->innermostFrame = innermost->next;
    --context->frameDepth;
    UnlinkFromThread(innermost);
}

int32_t ErrorFrameDepth(const LibraryContext* context) {
    return context->frameDepth;
}

bool HasErrorFrame(const LibraryContext* context) {
    return context != nullptr && context->frameDepth > 0;
}

int32_t ContextErrorCode(const LibraryContext* context) {
    return context->errorCode;
}

void ClearContextLastPath(LibraryContext* context) {
    if (context != nullptr) context->lastPath[0] = '\0';
}

void SetContextErrorCode(LibraryContext* context, int32_t code) {
    context->errorCode = code;
    context->refusal = Refusal::kUnnamed;
}

namespace {

// A raise with no cause of a code the context already holds passes an earlier raise on.
constexpr bool kPassedOn = true;

[[noreturn]] void Raise(int32_t code, LibraryContext* context, Refusal cause, bool passedOn,
                        const char* raisedIn, int32_t raisedAt) {
    if (context == nullptr && tInnermostFrame != nullptr) context = tInnermostFrame->context;
    if (context == nullptr || context->frameDepth <= 0 || context->innermostFrame == nullptr)
        platform::FatalApplicationExit("Unhandled Exception");
    // A raise of no code after a call below failed with one (a filter that was not made, a
    // mapping that refused) passes that call's code and cause on instead of hiding them.
    if (code == kKroErrorUnspecified && context->errorCode != kKroErrorUnspecified &&
        cause == Refusal::kUnnamed) {
        code = context->errorCode;
        passedOn = true;
    }
    if (!(passedOn && code == context->errorCode)) {
        context->refusal = cause;
        if (RefusalTraceOn())
            detail::TraceRefusal(code, cause, context->lastPath, raisedIn, raisedAt);
    }
    context->errorCode = code;
    const ErrorFrame* target = context->innermostFrame;
    PopErrorFrame(context);
    if (context->errorCallback != nullptr) context->errorCallback(context->callbackData, code);
    throw FrameUnwind{target};
}

} // namespace

void RaiseError(int32_t code, LibraryContext* context, const char* raisedIn, int32_t raisedAt) {
    Raise(code, context, Refusal::kUnnamed, kPassedOn, raisedIn, raisedAt);
}

void RaiseError(int32_t code, LibraryContext* context, Refusal cause) {
    Raise(code, context, cause, !kPassedOn, nullptr, 0);
}

namespace detail {

void PopIfInnermost(ErrorFrame* frame, LibraryContext* context) {
    if (context->innermostFrame == frame) PopErrorFrame(context);
}

void DropProgressOpenedIn(const ErrorFrame* frame, LibraryContext* context) {
    context->progressStack = frame->progress;
}

void StoreOutOfMemory(ErrorFrame* frame, LibraryContext* context) {
    // Raise from inside the frame so the code, the pop and the callback follow the one path.
    if (context->innermostFrame != frame) return;
    try {
        RaiseError(kKroErrorNoMemory, context);
    } catch (const FrameUnwind&) {
    }
}

} // namespace detail
} // namespace kro
