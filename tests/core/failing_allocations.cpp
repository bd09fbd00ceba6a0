#include "tests/core/failing_allocations.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <new>

#include "kro311/core/runtime/memory.h"
#include "tests/malloc_delete.h"

namespace kro::test {
namespace {

std::atomic<int64_t> gCountdown{0}; // 0: disarmed
std::atomic<bool> gFailed{false};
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

// The blocks made while armed and not yet freed: an open-addressing set that takes no memory
// of its own (linear probing, deletion by shifting back).
constexpr size_t kSlots = size_t{1} << 18;
uintptr_t gMade[kSlots];
std::atomic<int64_t> gLive{0};

size_t SlotOf(uintptr_t block) {
    return (block >> 4) * 0x9E3779B97F4A7C15ull >> (64 - 18);
}

bool AllowBlock(size_t) {
    return Allow();
}

void MadeBlock(void* block) {
    if (gLive.load() >= int64_t(kSlots / 2)) return; // beyond what any test keeps alive
    size_t i = SlotOf(uintptr_t(block));
    while (gMade[i] != 0)
        i = (i + 1) % kSlots;
    gMade[i] = uintptr_t(block);
    gLive.fetch_add(1);
}

void FreedBlock(void* block) {
    size_t i = SlotOf(uintptr_t(block));
    while (gMade[i] != 0 && gMade[i] != uintptr_t(block))
        i = (i + 1) % kSlots;
    if (gMade[i] == 0) return; // made before the arming
    gMade[i] = 0;
    gLive.fetch_sub(1);
    // Entries after the hole that probed past it move back into it.
    for (size_t j = (i + 1) % kSlots; gMade[j] != 0; j = (j + 1) % kSlots) {
        const size_t home = SlotOf(gMade[j]);
        const bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (between) continue;
        gMade[i] = gMade[j];
        gMade[j] = 0;
        i = j;
    }
}

const AllocationWatch kWatch = {AllowBlock, MadeBlock, FreedBlock};

} // namespace

FailingAllocations::FailingAllocations(int64_t n) {
    gFailed.store(false);
    std::fill(std::begin(gMade), std::end(gMade), uintptr_t{0});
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
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop
