// Progress phases and cancelling. Work is divided into nested phases: the outermost spans the
// positions 0 to 1000, each phase is divided into steps, and a phase opened inside another spans
// exactly one step of its parent. Every step polls the host's cancel callback.
#ifndef KRO311_CORE_RUNTIME_PROGRESS_H
#define KRO311_CORE_RUNTIME_PROGRESS_H

#include <cstdint>

struct LibraryContext;

// One open phase, owned by the function that opens it (normally on its stack). A raise that
// leaves the function drops its phase with the frame it unwinds to, so no phase record outlives
// its owner on the context's stack.
struct ProgressPhase {
    int16_t start;
    int16_t end;
    int16_t last; // position last reported
    int32_t steps;
    int32_t step;
    ProgressPhase* outer;
};

namespace kro {

constexpr int32_t kProgressTotal = 1000;

// Opens a phase of steps steps (at least 1; kKroErrorBadArgument otherwise). Without a progress
// callback nothing is opened and the context's phases are dropped; later steps only poll the cancel
// callback.
void BeginProgress(ProgressPhase* phase, int32_t steps, LibraryContext* context);
// Polls the cancel callback (kKroErrorCancelled when it answers non-zero, after reporting 1000 and
// dropping every phase), then counts one step of the innermost phase and reports its position when
// it moved.
void StepProgress(LibraryContext* context);
// Closes the phase and every phase opened inside it; reports the phase's end position.
void EndProgress(ProgressPhase* phase, LibraryContext* context);
// The cancel poll alone, for operations that check once before they start.
void PollCancel(LibraryContext* context);

} // namespace kro

#endif
