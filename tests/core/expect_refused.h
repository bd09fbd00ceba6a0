// The one expectation of the refusal tables: a check run on a bare context answers 1 with
// kKroErrorBadArgument and names its cause, the case's name and the cause given on failure.
#ifndef KRO311_TESTS_CORE_EXPECT_REFUSED_H
#define KRO311_TESTS_CORE_EXPECT_REFUSED_H

#include <gtest/gtest.h>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_context.h"
#include "tests/core/test_context.h"

namespace kro::test {

// `check` takes the context to raise into.
template <class Check> void ExpectRefused(const char* name, Refusal cause, Check&& check) {
    auto context = MakeBareContext();
    EXPECT_EQ(RunEntry(context.get(), [&] { check(context.get()); }), 1) << name;
    EXPECT_EQ(context->errorCode, kKroErrorBadArgument) << name;
    EXPECT_EQ(LastRefusal(context.get()), cause)
        << name << ": " << RefusalName(LastRefusal(context.get()));
}

} // namespace kro::test

#endif
