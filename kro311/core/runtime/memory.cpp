// Memory blocks and the byte operations the whole library uses.
#include "kro311/core/runtime/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/kro311.h"

namespace kro {

namespace {
// Heap blocks come straight from malloc and go back through free, with an optional process-wide
// watch that can refuse a request and is told of blocks made and freed. Array requests pass an
// overflow check and then take the same path as plain ones. Failures come back as null, and an
// error is raised as well when the caller passes a context. The remaining helpers work in place on
// raw bytes and text and allocate nothing.
std::atomic<const AllocationWatch*> gWatch{nullptr};
} // namespace

// The watch is kept by pointer, so it must outlive its use here; null turns watching off. A new
// watch may be told of freed blocks it never saw made.
void SetAllocationWatch(const AllocationWatch* watch) {
    gWatch.store(watch);
}

void* AllocMemory(size_t size, LibraryContext* context) {
    const AllocationWatch* watch = gWatch.load(std::memory_order_relaxed);
    // malloc(0) may answer null; a block of zero bytes is still a valid block.
    void* block =
        watch != nullptr && !watch->allow(size) ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (block == nullptr && context != nullptr) RaiseError(kKroErrorNoMemory, context);
    if (watch != nullptr && block != nullptr) watch->made(block);
    return block;
}

void FreeMemory(void* block, LibraryContext*) {
    const AllocationWatch* watch = gWatch.load(std::memory_order_relaxed);
    // Reported before the free, while the address still belongs to this block.
    if (watch != nullptr && block != nullptr) watch->freed(block);
    std::free(block);
}

// Blocks never move, so locking is only a null check and needs no matching unlock.
void* LockMemory(void* block, LibraryContext* context) {
    if (block == nullptr && context != nullptr) RaiseError(kKroErrorNoDataBlock, context);
    return block;
}

void UnlockMemory(void*, LibraryContext*) {}

void* AllocArray(size_t count, size_t elementSize, LibraryContext* context) {
    size_t bytes = 0;
    // Four extra bytes follow the elements: 3 elements of 8 bytes request 28, and a count of zero
    // still requests 4.
    if (__builtin_mul_overflow(count, elementSize, &bytes) ||
        __builtin_add_overflow(bytes, size_t{4}, &bytes)) {
        if (context != nullptr) RaiseError(kKroErrorNoMemory, context);
        return nullptr;
    }
    return AllocMemory(bytes, context);
}

void CopyBytes(void* destination, const void* source, size_t count) {
    auto* to = static_cast<uint8_t*>(destination);
    const auto* from = static_cast<const uint8_t*>(source);
    if (to == from || count == 0) return;
    // Forward order is what callers rely on; memmove gives it for the allowed overlap and is
    // exact for disjoint ranges.
    if (to < from || to >= from + count) {
        std::memmove(to, from, count);
        return;
    }
    // Here the destination starts inside the source, so bytes already written are read again:
    // copying 3 bytes of "abcd" one place up gives "aaaa", where memmove would give "aabc".
    for (size_t i = 0; i < count; ++i)
        to[i] = from[i];
}

void FillBytes(void* destination, uint8_t value, size_t count) {
    std::memset(destination, value, count);
}

void SwapBytes(void* a, void* b, size_t count) {
    auto* x = static_cast<uint8_t*>(a);
    auto* y = static_cast<uint8_t*>(b);
    for (size_t i = 0; i < count; ++i) {
        uint8_t t = x[i];
        x[i] = y[i];
        y[i] = t;
    }
}

// Rewrites the line as the text after its keyword, tabs turned to blanks, leading blanks dropped
// and runs reduced to one: with keyword "KEY", "KEY\t a  b \r\n" becomes "a b ", one trailing
// blank staying. On false the line is untouched.
bool ExtractKeywordValue(char* line, const char* keyword) {
    size_t keywordLength = std::strlen(keyword);
    if (keywordLength == 0 || std::strncmp(line, keyword, keywordLength) != 0) return false;
    const char* from = line + keywordLength;
    char* to = line;
    for (; *from != '\0' && *from != '\r' && *from != '\n'; ++from) {
        char c = *from == '\t' ? ' ' : *from;
        if (c == ' ' && (to == line || to[-1] == ' ')) continue;
        *to++ = c;
    }
    *to = '\0';
    return true;
}

} // namespace kro
