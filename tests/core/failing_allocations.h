// Failed allocations injected one at a time: the n-th allocation from the arming on, of the
// library's blocks or of operator new alike, fails once; the library's blocks still alive are
// counted meanwhile.
#ifndef KRO311_TESTS_CORE_FAILING_ALLOCATIONS_H
#define KRO311_TESTS_CORE_FAILING_ALLOCATIONS_H

#include <cstdint>
#include <vector>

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
    // The library's blocks made since the arming and not freed.
    int64_t LiveBlocks() const;
    // The allocations asked for since the arming, the failed one included.
    int64_t Allocations() const;
};

// The n to fail in work of `total` allocations: every one up to `budget`, else the first half
// of the budget (where set-up paths lie) and the other half spread evenly over the rest.
inline std::vector<int64_t> AllocationsToFail(int64_t total, int64_t budget) {
    std::vector<int64_t> chosen;
    const int64_t head = total <= budget ? total : budget / 2;
    for (int64_t n = 1; n <= head; ++n)
        chosen.push_back(n);
    const int64_t spread = total <= budget ? 0 : budget - head;
    for (int64_t i = 1; i <= spread; ++i)
        chosen.push_back(head + i * (total - head) / spread);
    return chosen;
}

} // namespace kro::test

#endif
