// The library context's record, which stands below the rest of the runtime and names the
// refusal cause only by declaration: a fresh record starts with no cause named, and its sizes are
// the record's stated ones.
#include "kro311/core/runtime/context/library_context_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <vector>

#include "kro311/core/runtime/errors/refusal.h"

namespace kro {
namespace {

TEST(LibraryContextRecord, AFreshRecordNamesNoCause) {
    // Built over a block full of ones, as the open builds it in a block it allocated: what the
    // record starts with comes from its own initialisers, not from a cleared block.
    std::vector<unsigned char> block(sizeof(LibraryContext) + alignof(LibraryContext), 0xff);
    void* place = block.data();
    size_t room = block.size();
    LibraryContext* record =
        new (std::align(alignof(LibraryContext), sizeof(LibraryContext), place, room))
            LibraryContext;
    EXPECT_EQ(record->refusal, Refusal::kUnnamed);
    EXPECT_EQ(std::size(record->classes), size_t(kClassRegistryCapacity));
    EXPECT_EQ(std::size(record->folders), size_t(kFolderCount));
    EXPECT_EQ(std::size(record->modules), size_t(kModuleTableSize));
    EXPECT_EQ(sizeof record->scratchBuffer, size_t(kScratchBufferSize));
    for (const FormatModuleSlot& slot : record->modules)
        EXPECT_EQ(slot.format, -1) << "a module slot starts free";
    record->~LibraryContext();
}

} // namespace
} // namespace kro
