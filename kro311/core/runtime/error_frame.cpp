#include "kro311/core/runtime/error_frame.h"

#include "kro311/core/runtime/library_context.h"
#include "platform/fatal_exit.h"

namespace kro {

namespace {
// The context whose frame this thread pushed last: frames are pushed and popped in nesting order
// on one thread, so each frame restores the one before it.
thread_local LibraryContext* tFrameContext = nullptr;
} // namespace

void PushErrorFrame(ErrorFrame* frame, LibraryContext* context) {
    frame->next = context->innermostFrame;
    frame->progress = context->progressStack;
    frame->outerContext = tFrameContext;
    context->innermostFrame = frame;
    ++context->frameDepth;
    tFrameContext = context;
}

void PopErrorFrame(LibraryContext* context) {
    ErrorFrame* innermost = context->innermostFrame;
    if (innermost == nullptr) return;
    context->innermostFrame = innermost->next;
    --context->frameDepth;
    tFrameContext = innermost->outerContext;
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

void SetContextErrorCode(LibraryContext* context, int32_t code) {
    context->errorCode = code;
}

void RaiseError(int32_t code, LibraryContext* context) {
    if (context == nullptr) context = tFrameContext;
    if (context == nullptr || context->frameDepth <= 0 || context->innermostFrame == nullptr)
        platform::FatalApplicationExit("Unhandled Exception");
    context->errorCode = code;
    const ErrorFrame* target = context->innermostFrame;
    PopErrorFrame(context);
    if (context->errorCallback != nullptr) context->errorCallback(context->callbackData, code);
    throw FrameUnwind{target};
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
