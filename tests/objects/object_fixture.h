// Handles of the data classes for tests that run below the class registry: a bare context and
// helpers that run work inside an error frame.
#ifndef KRO311_TESTS_OBJECTS_OBJECT_FIXTURE_H
#define KRO311_TESTS_OBJECTS_OBJECT_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/memory.h"

namespace kro::test {

class ObjectTest : public ::testing::Test {
  protected:
    // Runs work inside a frame; answers the raised code, or 0.
    template <class Work> int32_t Run(Work&& work) {
        return RunEntry(context_.get(), std::forward<Work>(work)) == 0
                   ? 0
                   : ContextErrorCode(context_.get());
    }

    // Frees the block of a handle made by the tests.
    static void FreeHandle(kroobject* object) {
        if (object->data != nullptr) FreeMemory(object->data, nullptr);
        *object = kroobject{};
    }

    LibraryContext* context() { return context_.get(); }

  private:
    std::unique_ptr<LibraryContext> context_ = std::make_unique<LibraryContext>();
};

} // namespace kro::test

#endif
