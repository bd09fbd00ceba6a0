// Memory blocks and the byte operations the whole library uses. Blocks come from the process
// heap; locking answers the block's own address, so a relocatable heap could be put in place
// without touching callers.
#ifndef KRO311_CORE_RUNTIME_MEMORY_H
#define KRO311_CORE_RUNTIME_MEMORY_H

#include <cstddef>
#include <cstdint>

struct LibraryContext;

namespace kro {

// With a context a failure raises kKroErrorNoMemory; without one it answers null.
void* AllocMemory(size_t size, LibraryContext* context);
// Tests watch the library's blocks: `allow` may refuse an allocation, which then fails as the
// heap's would; `made` and `freed` see each block made and given back. None is installed unless
// a test sets one.
struct AllocationWatch {
    bool (*allow)(size_t size);
    void (*made)(void* block);
    void (*freed)(void* block);
};
void SetAllocationWatch(const AllocationWatch* watch);
void FreeMemory(void* block, LibraryContext* context);
// A null block raises kKroErrorNoDataBlock with a context, and answers null without one.
void* LockMemory(void* block, LibraryContext* context);
void UnlockMemory(void* block, LibraryContext* context);
// count x elementSize + 4 bytes; a product that does not fit raises kKroErrorNoMemory like any
// failed allocation.
void* AllocArray(size_t count, size_t elementSize, LibraryContext* context);

// A memory block owned until it is handed to a record: a raise between allocating and handing
// over frees it on the way out.
class OwnedBlock {
  public:
    OwnedBlock(size_t size, LibraryContext* context)
        : context_(context), block_(AllocMemory(size, context)) {}
    ~OwnedBlock() {
        if (block_ != nullptr) FreeMemory(block_, context_);
    }
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;

    template <class T> T* As() const { return static_cast<T*>(block_); }
    void* Release() {
        void* block = block_;
        block_ = nullptr;
        return block;
    }

  private:
    LibraryContext* context_;
    void* block_;
};

// Frees a block that is not locked and clears the handle.
inline void FreeBlock(void*& handle, LibraryContext* context) {
    if (handle != nullptr) FreeMemory(handle, context);
    handle = nullptr;
}

// Unlocks and frees a record's block and clears the handle.
inline void FreeRecordBlock(void*& handle, LibraryContext* context) {
    if (handle == nullptr) return;
    UnlockMemory(handle, context);
    FreeMemory(handle, context);
    handle = nullptr;
}

// Bytes rounded up to a multiple of 16, so that blocks carved one after another from one
// allocation each start aligned for vector loads.
inline size_t AlignBlockBytes(size_t bytes) {
    return (bytes + 15) & ~size_t{15};
}

// Copies forwards byte by byte, so overlapping ranges are safe when the destination lies before
// the source.
void CopyBytes(void* destination, const void* source, size_t count);
void FillBytes(void* destination, uint8_t value, size_t count);
void SwapBytes(void* a, void* b, size_t count);

// When `line` starts with `keyword`, replaces it in place with the text after the keyword up to
// the first CR, LF or end, tabs turned into blanks and runs of blanks (and leading blanks)
// folded. An empty keyword never matches. Answers whether it matched.
bool ExtractKeywordValue(char* line, const char* keyword);

} // namespace kro

#endif
