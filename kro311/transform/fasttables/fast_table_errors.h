// The fast tables' error rule. Inside, code raises (RaiseError) and frees through RAII
// (OwnedBlock); a routine whose contract answers 0 or -1 produces that answer at its boundary
// with MinusOneOnRaise, so no body sets a code by hand before answering -1.
#ifndef KRO311_TRANSFORM_FASTTABLES_FAST_TABLE_ERRORS_H
#define KRO311_TRANSFORM_FASTTABLES_FAST_TABLE_ERRORS_H

#include <cstdint>

#include "kro311/core/runtime/errors/error_frame.h"

namespace kro {

// Runs body (answering the routine's result, -1 for a refusal that sets no code) in a frame of
// its own: a raise inside it answers -1 with the raised code left in the context.
template <class Body> int32_t MinusOneOnRaise(LibraryContext* context, Body&& body) {
    int32_t answer = -1;
    if (!RunInFrame(context, [&] { answer = body(); })) return -1;
    return answer;
}

} // namespace kro

#endif
