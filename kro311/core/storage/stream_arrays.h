// Typed array transfers between memory order and file order (big-endian), in chunks through the
// context's scratch buffer. Types are the value types of attribute keys.
#ifndef KRO311_CORE_STORAGE_STREAM_ARRAYS_H
#define KRO311_CORE_STORAGE_STREAM_ARRAYS_H

#include <cstdint>

#include "kro311/core/storage/stream.h"

struct LibraryContext;

namespace kro {

// Bytes of one value of a stored type, in memory, in binary files and in array transfers alike:
// 1 for bytes and text characters, 2 for 16-bit values, 4 for 32-bit integers, codes and floats,
// 8 for pairs (two 32-bit integers) and doubles; 0 for a type that cannot be stored.
int64_t StoredValueSize(uint32_t type);
// Converts count elements between memory order and file order (a pair as its two 32-bit
// halves). Bytes and texts are copied; types that cannot be stored are left alone. Source and
// destination may be the same.
void SwapToFileOrder(const void* source, void* destination, uint32_t type, int64_t count);
void SwapFromFileOrder(const void* source, void* destination, uint32_t type, int64_t count);

// Nothing happens when count < 1 or a pointer is null or the stream cannot read (write). A text
// (type 64) is written with its NUL whatever count says. A type that cannot be stored raises
// kKroErrorBadArgument.
void ReadArray(Stream* stream, void* destination, uint32_t type, int64_t count,
               LibraryContext* context);
void WriteArray(Stream* stream, const void* source, uint32_t type, int64_t count,
                LibraryContext* context);
// The same transfers with a memory block in place of the stream.
void ReadArrayFromMemory(const void* memory, void* destination, uint32_t type, int64_t count,
                         LibraryContext* context);
void WriteArrayToMemory(void* memory, const void* source, uint32_t type, int64_t count,
                        LibraryContext* context);

} // namespace kro

#endif
