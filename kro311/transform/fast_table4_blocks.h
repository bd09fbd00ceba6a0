// A memory block owned until it is handed to a record: a raise between allocating and handing
// over frees it on the way out.
#ifndef KRO311_TRANSFORM_FAST_TABLE4_BLOCKS_H
#define KRO311_TRANSFORM_FAST_TABLE4_BLOCKS_H

#include <cstddef>

#include "kro311/core/runtime/memory.h"

namespace kro {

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

// Unlocks and frees a record's block and clears the handle.
inline void FreeRecordBlock(void*& handle, LibraryContext* context) {
    if (handle == nullptr) return;
    UnlockMemory(handle, context);
    FreeMemory(handle, context);
    handle = nullptr;
}

} // namespace kro

#endif
