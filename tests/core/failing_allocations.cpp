#include "tests/core/failing_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "kro311/core/runtime/memory.h"
#include "tests/malloc_delete.h"

namespace kro::test {
namespace {

std::atomic<int64_t> gCountdown{0}; // 0: disarmed
std::atomic<bool> gFailed{false};
std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gAllocations{0};

// Where an armed allocation fails (a place for a debugger's breakpoint).
[[gnu::noinline]] void FailHere() {
    gFailed.store(true);
}

// One step of the countdown: false for the allocation that is to fail.
bool Allow() {
    gAllocations.fetch_add(1);
    int64_t left = gCountdown.load();
    if (left <= 0) return true;
    gCountdown.store(left - 1);
    if (left > 1) return true;
    FailHere();
    return false;
}

bool AllowBlock(size_t) {
    if (!Allow()) return false;
    gLive.fetch_add(1);
    return true;
}

void FreedBlock(void*) {
    gLive.fetch_sub(1);
}

const AllocationWatch kWatch = {AllowBlock, FreedBlock};

} // namespace

FailingAllocations::FailingAllocations(int64_t n) {
    gFailed.store(false);
    gLive.store(0);
    gAllocations.store(0);
    gCountdown.store(n);
    SetAllocationWatch(&kWatch);
}

FailingAllocations::~FailingAllocations() {
    gCountdown.store(0);
    SetAllocationWatch(nullptr);
}

bool FailingAllocations::Failed() const {
    return gFailed.load();
}

int64_t FailingAllocations::LiveBlocks() const {
    return gLive.load();
}

int64_t FailingAllocations::Allocations() const {
    return gAllocations.load();
}

} // namespace kro::test

void* operator new(std::size_t size) {
    if (!kro::test::Allow()) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (!kro::test::Allow()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
