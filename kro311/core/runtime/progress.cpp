// Progress phases and cancelling.
#include "kro311/core/runtime/progress.h"

#include <algorithm>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"

namespace kro {
namespace {

// Maps nested work onto one scale and tells the host when the position moves. BeginProgress pushes
// a caller-owned phase onto the context's stack, StepProgress advances the innermost one, and
// EndProgress pops back to the phase that encloses the one it closes.
void Report(LibraryContext* context, int32_t position) {
    if (context->progressCallback != nullptr)
        context->progressCallback(context->callbackData, position, kProgressTotal);
}

// start + (end - start) x step / steps, in 64 bits so that long phases cannot overflow, and never
// outside the phase.
int16_t PositionAt(int32_t start, int32_t end, int64_t step, int64_t steps) {
    // BeginProgress admits no steps below 1, so the division is sound. Step 1 of 4 in a phase from
    // 200 to 400 gives 250.
    step = std::clamp<int64_t>(step, 0, steps);
    return static_cast<int16_t>(start + (int64_t{end} - start) * step / steps);
}

} // namespace

void PollCancel(LibraryContext* context) {
    if (context->cancelCallback == nullptr || context->cancelCallback(context->callbackData) == 0)
        return;
    if (context->progressStack != nullptr) {
        Report(context, kProgressTotal);
        // Cleared before the raise, since unwinding ends the lifetime of the phases the stack
        // points to.
        context->progressStack = nullptr;
    }
    RaiseError(kKroErrorCancelled, context);
}

void BeginProgress(ProgressPhase* phase, int32_t steps, LibraryContext* context) {
    if (context->progressCallback == nullptr) {
        context->progressStack = nullptr;
        return;
    }
    if (phase == nullptr || steps < 1) RaiseError(kKroErrorBadArgument, context);
    phase->steps = steps;
    phase->step = 0;
    if (ProgressPhase* parent = context->progressStack) {
        // With a parent over 0 to 1000 in 4 steps and one step done, the child runs from 250 to
        // 500.
        phase->start = parent->last;
        phase->end =
            PositionAt(parent->start, parent->end, int64_t{parent->step} + 1, parent->steps);
        phase->end = std::max(phase->end, phase->start);
    } else {
        Report(context, 0);
        phase->start = 0;
        phase->end = kProgressTotal;
    }
    phase->last = phase->start;
    phase->outer = context->progressStack;
    context->progressStack = phase;
}

void StepProgress(LibraryContext* context) {
    PollCancel(context);
    ProgressPhase* phase = context->progressStack;
    if (phase == nullptr) return;
    if (phase->step < phase->steps) ++phase->step;
    int16_t position = PositionAt(phase->start, phase->end, phase->step, phase->steps);
    // Many small steps can share a position, so the host is called only on a change.
    if (position != phase->last) {
        phase->last = position;
        Report(context, position);
    }
}

void EndProgress(ProgressPhase* phase, LibraryContext* context) {
    // Inner phases left open are dropped unreported; if the phase is not on the stack, this
    // empties it.
    while (context->progressStack != nullptr && context->progressStack != phase)
        context->progressStack = context->progressStack->outer;
    ProgressPhase* open = context->progressStack;
    if (open == nullptr) return;
    // The step that follows then lands exactly on the phase's end, however many were counted
    // before. It also polls for cancelling, so closing a phase can raise.
    open->step = open->steps - 1;
    StepProgress(context);
    context->progressStack = open->outer;
}

} // namespace kro
