// The operator delete of a test executable that replaces operator new with malloc: include it
// in exactly one source of the executable, the one that defines the operator new. An executable
// that also replaces operator new[] defines its operator delete[] beside it: replaced alone, the
// array delete would free what the runtime's own new[] made (AddressSanitizer's among them).
#ifndef KRO311_TESTS_MALLOC_DELETE_H
#define KRO311_TESTS_MALLOC_DELETE_H

#include <cstddef>
#include <cstdlib>

// The replacement pair is malloc and free; GCC sees only the free half once it inlines.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop

#endif
