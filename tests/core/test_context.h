// A bare library context for tests of the runtime layers.
#ifndef KRO311_TESTS_CORE_TEST_CONTEXT_H
#define KRO311_TESTS_CORE_TEST_CONTEXT_H

#include <memory>

#include "kro311/core/runtime/library_context.h"

namespace kro::test {

inline std::unique_ptr<LibraryContext> MakeBareContext() {
    return std::make_unique<LibraryContext>(); // value-initialised: all zero
}

} // namespace kro::test

#endif
