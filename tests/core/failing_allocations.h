// Failed allocations injected one at a time: the n-th allocation from the arming on, of the
// library's blocks or of operator new alike, fails once; the library's blocks still alive are
// counted meanwhile.
#ifndef KRO311_TESTS_CORE_FAILING_ALLOCATIONS_H
#define KRO311_TESTS_CORE_FAILING_ALLOCATIONS_H

#include <cstdint>

namespace kro::test {

class FailingAllocations {
  public:
    // Fails the n-th allocation from now (n >= 1).
    explicit FailingAllocations(int64_t n);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // Whether the armed allocation was reached (and failed).
    bool Failed() const;
    // The library's blocks made since the arming less those freed.
    int64_t LiveBlocks() const;
};

} // namespace kro::test

#endif
