// Error frames: every failure is a numbered code raised through the chain of frames kept in the
// library context. Raising stores the code, pops the innermost frame, calls the host's error
// callback and unwinds to the code that pushed that frame. The unwinding is an internal C++
// exception that is caught at its frame and never leaves the library.
#ifndef KRO311_CORE_RUNTIME_ERRORS_ERROR_FRAME_H
#define KRO311_CORE_RUNTIME_ERRORS_ERROR_FRAME_H

#include <cstdint>
#include <new>
#include <utility>

struct LibraryContext;
struct ProgressPhase;

namespace kro {

enum class Refusal : uint16_t; // refusal.h

// One frame of the chain. Lives on the stack of the function that pushed it. It notes the
// innermost progress phase at the time it was pushed: phases opened inside the frame belong to
// functions that a raise to this frame leaves, so they are dropped there.
struct ErrorFrame {
    ErrorFrame* next = nullptr;
    ProgressPhase* progress = nullptr;
    LibraryContext* context = nullptr; // the context it was pushed on
    ErrorFrame* threadOuter = nullptr; // the frame this thread pushed before it, on any context
};

// Thrown by RaiseError towards one frame; carries the frame it unwinds to. The code itself is
// read from the context by whoever catches it.
struct FrameUnwind {
    const ErrorFrame* frame;
};

void PushErrorFrame(ErrorFrame* frame, LibraryContext* context);
void PopErrorFrame(LibraryContext* context);
// Ends the process with "Unhandled Exception" when the context has no frame. A null context (a
// raise through an empty handle, which has none) raises through the context of this thread's
// innermost frame: the entry that called the work catches it.
// A raise that names no cause keeps where it was raised: the refusal trace prints the place, so
// that the check still to be given a cause can be found.
[[noreturn]] void RaiseError(int32_t code, LibraryContext* context,
                             const char* raisedIn = __builtin_FILE(),
                             int32_t raisedAt = __builtin_LINE());
// The same, naming why (refusal.h): a check with several causes raises each with its own.
// RaiseError without a cause names none, unless it raises the code the context already holds:
// that is a clean-up frame passing the raise on, and the first raise's cause stays. A raise of
// kKroErrorUnspecified (0) while the context holds a code passes that code on the same way.
[[noreturn]] void RaiseError(int32_t code, LibraryContext* context, Refusal cause);
// Number of frames on the context's chain.
int32_t ErrorFrameDepth(const LibraryContext* context);
bool HasErrorFrame(const LibraryContext* context);
int32_t ContextErrorCode(const LibraryContext* context);
// Stores a code that no raise carried (an entry's start clears it to 0); it names no cause.
void SetContextErrorCode(LibraryContext* context, int32_t code);
// Empties the last path an entry built: each entry starts without one, so that a call naming no
// file never points the host at an earlier call's.
void ClearContextLastPath(LibraryContext* context);

namespace detail {
// A std::bad_alloc reached a frame that is still on the chain: pop it and raise kKroErrorNoMemory
// from there, as AllocMemory would have, so the error callback sees it too.
void StoreOutOfMemory(ErrorFrame* frame, LibraryContext* context);
void PopIfInnermost(ErrorFrame* frame, LibraryContext* context);
// A raise reached the frame: the progress phases opened inside it are gone.
void DropProgressOpenedIn(const ErrorFrame* frame, LibraryContext* context);
} // namespace detail

// Runs work inside a frame and answers true when it completed, false when a raise unwound to
// this frame (the code stays in the context). The frame is pushed onto `context` and popped on
// every way out.
template <class Work> bool RunInFrame(LibraryContext* context, Work&& work) {
    ErrorFrame frame;
    PushErrorFrame(&frame, context);
    try {
        std::forward<Work>(work)();
    } catch (const FrameUnwind& unwind) {
        if (unwind.frame != &frame) {
            detail::PopIfInnermost(&frame, context);
            throw;
        }
        detail::DropProgressOpenedIn(&frame, context);
        return false;
    } catch (const std::bad_alloc&) {
        detail::StoreOutOfMemory(&frame, context);
        detail::DropProgressOpenedIn(&frame, context);
        return false;
    }
    detail::PopIfInnermost(&frame, context);
    return true;
}

// The entry pattern: push a frame, clear the code, work, pop; 0 on success, 1 after a raise.
template <class Work> int32_t RunEntry(LibraryContext* context, Work&& work) {
    return RunInFrame(context,
                      [&] {
                          SetContextErrorCode(context, 0);
                          ClearContextLastPath(context);
                          std::forward<Work>(work)();
                      })
               ? 0
               : 1;
}

// The clean-up pattern: when work raises, release what it held and raise the context's code
// again towards the next outer frame (the error callback fires once more).
template <class Work, class Release>
void RunWithCleanup(LibraryContext* context, Work&& work, Release&& release) {
    if (!RunInFrame(context, std::forward<Work>(work))) {
        std::forward<Release>(release)();
        RaiseError(ContextErrorCode(context), context);
    }
}

} // namespace kro

#endif
