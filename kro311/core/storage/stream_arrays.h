// Typed array transfers between memory order and file order (big-endian), in chunks through the
// context's scratch buffer. Types are the value types of attribute keys.
#ifndef KRO311_CORE_STORAGE_STREAM_ARRAYS_H
#define KRO311_CORE_STORAGE_STREAM_ARRAYS_H

#include <cstdint>

#include "kro311/core/storage/stream.h"

struct LibraryContext;

namespace kro {

// Bytes per element: 2 for 16-bit values; 4 for 32-bit integers, codes and floats; 8 for
// doubles; 1 for every other type (texts, bytes, pairs).
int32_t GetElementSize(uint32_t type);
// Converts count elements between memory order and file order. Bytes and texts are copied;
// types without a conversion are left alone. Source and destination may be the same.
void SwapToFileOrder(const void* source, void* destination, uint32_t type, int64_t count);
void SwapFromFileOrder(const void* source, void* destination, uint32_t type, int64_t count);

// Nothing happens when count < 1 or a pointer is null or the stream cannot read (write). A text
// (type 64) is written with its NUL whatever count says.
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
