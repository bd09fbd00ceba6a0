// Typed array transfers between memory order and file order (big-endian), in chunks through the
// context's scratch buffer.
#include "kro311/core/storage/stream_arrays.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/runtime/library_context.h"

namespace kro {
namespace {

// Moves arrays of typed values between host memory and big-endian storage, which is either a
// stream or a plain memory block. Each transfer settles the element size first, then loops over
// chunks that fit the context's scratch buffer and converts them on their way through it. Both
// directions share one conversion, since reversing the bytes of a value twice restores it. The
// scratch buffer belongs to the context, so a transfer overwrites whatever it held before.
template <size_t Width>
void ReverseEach(const uint8_t* source, uint8_t* destination, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        uint8_t value[Width];
        // The whole value is copied out before any byte is stored, which lets source and
        // destination be the same array and puts no alignment demand on either. With Width 4,
        // bytes 01 00 00 00 become 00 00 00 01.
        std::memcpy(value, source + i * Width, Width);
        for (size_t b = 0; b < Width; ++b)
            destination[i * Width + b] = value[Width - 1 - b];
    }
}

// Big-endian file order is the reverse of the memory order on every target we build for.
static_assert(std::endian::native == std::endian::little, "file order conversion assumes a "
                                                          "little-endian host");

void ConvertOrder(const void* source, void* destination, uint32_t type, int64_t count) {
    if (count <= 0) return;
    auto* from = static_cast<const uint8_t*>(source);
    auto* to = static_cast<uint8_t*>(destination);
    switch (type) {
    case kValueInt16:
        ReverseEach<2>(from, to, count);
        break;
    case kValueInt32:
    case kValueCode:
    case kValueFloat:
        ReverseEach<4>(from, to, count);
        break;
    case kValuePair:
        // A pair is two separate 4-byte integers, so 3 pairs are 6 reversals. Reversing all 8
        // bytes at once would also exchange the two halves.
        ReverseEach<4>(from, to, 2 * count);
        break;
    case kValueDouble:
        ReverseEach<8>(from, to, count);
        break;
    case kValueByte:
    case kValueText:
        if (from != to) std::memmove(to, from, static_cast<size_t>(count));
        break;
    default:
        break;
    }
}

// Elements per chunk of the scratch buffer.
int64_t ChunkElements(uint32_t type) {
    // Rounds down to whole elements, so no value is split between chunks. The size must not be 0
    // here, which is why the transfers pass the type through TransferElementSize before their
    // loops.
    return kScratchBufferSize / StoredValueSize(type);
}

// The element size of a transfer; a type that cannot be stored is refused rather than copied
// as bytes it does not describe.
int64_t TransferElementSize(uint32_t type, LibraryContext* context) {
    const int64_t size = StoredValueSize(type);
    if (size == 0) RaiseError(kKroErrorBadArgument, context);
    return size;
}

} // namespace

int64_t StoredValueSize(uint32_t type) {
    switch (type) {
    case kValueByte:
    case kValueText:
        return 1;
    case kValueInt16:
        return 2;
    case kValueInt32:
    case kValueCode:
    case kValueFloat:
        return 4;
    case kValuePair:
    case kValueDouble:
        return 8;
    default:
        return 0;
    }
}

void SwapToFileOrder(const void* source, void* destination, uint32_t type, int64_t count) {
    ConvertOrder(source, destination, type, count);
}

void SwapFromFileOrder(const void* source, void* destination, uint32_t type, int64_t count) {
    ConvertOrder(source, destination, type, count);
}

void ReadArray(Stream* stream, void* destination, uint32_t type, int64_t count,
               LibraryContext* context) {
    // These checks come before the type check, so an empty transfer of a type that cannot be
    // stored returns quietly instead of raising.
    if (count < 1 || destination == nullptr || stream == nullptr || stream->read == nullptr) return;
    const int64_t size = TransferElementSize(type, context);
    auto* out = static_cast<uint8_t*>(destination);
    for (int64_t done = 0; done < count;) {
        // The last chunk is whatever remains: if the buffer held 1000 elements, 2500 would go as
        // 1000, 1000 and 500.
        int64_t chunk = std::min(ChunkElements(type), count - done);
        ReadStreamBytes(stream, context->scratchBuffer, chunk * size, context);
        SwapFromFileOrder(context->scratchBuffer, out + done * size, type, chunk);
        done += chunk;
    }
}

void WriteArray(Stream* stream, const void* source, uint32_t type, int64_t count,
                LibraryContext* context) {
    if (source == nullptr || stream == nullptr || stream->write == nullptr) return;
    // The length of a text comes from its terminator, so the source must end in NUL: "abc" gives 4
    // and an empty text gives 1. This precedes the count test, so a text is written even when the
    // caller passes 0.
    if (type == kValueText)
        count = static_cast<int64_t>(std::strlen(static_cast<const char*>(source))) + 1;
    if (count < 1) return;
    const int64_t size = TransferElementSize(type, context);
    auto* in = static_cast<const uint8_t*>(source);
    for (int64_t done = 0; done < count;) {
        int64_t chunk = std::min(ChunkElements(type), count - done);
        // Converting into the scratch buffer, not in place, keeps the caller's array in memory
        // order.
        SwapToFileOrder(in + done * size, context->scratchBuffer, type, chunk);
        WriteStreamBytes(stream, context->scratchBuffer, chunk * size, context);
        done += chunk;
    }
}

void ReadArrayFromMemory(const void* memory, void* destination, uint32_t type, int64_t count,
                         LibraryContext* context) {
    if (count < 1 || destination == nullptr || memory == nullptr) return;
    const int64_t size = TransferElementSize(type, context);
    auto* in = static_cast<const uint8_t*>(memory);
    auto* out = static_cast<uint8_t*>(destination);
    for (int64_t done = 0; done < count;) {
        int64_t chunk = std::min(ChunkElements(type), count - done);
        // The chunk is copied out before its destination is written, so the block may be converted
        // onto itself.
        std::memcpy(context->scratchBuffer, in + done * size, static_cast<size_t>(chunk * size));
        SwapFromFileOrder(context->scratchBuffer, out + done * size, type, chunk);
        done += chunk;
    }
}

void WriteArrayToMemory(void* memory, const void* source, uint32_t type, int64_t count,
                        LibraryContext* context) {
    if (source == nullptr || memory == nullptr) return;
    // As in WriteArray, count is replaced for a text, so the memory block needs room for the
    // string and its NUL even if count is smaller.
    if (type == kValueText)
        count = static_cast<int64_t>(std::strlen(static_cast<const char*>(source))) + 1;
    if (count < 1) return;
    const int64_t size = TransferElementSize(type, context);
    auto* in = static_cast<const uint8_t*>(source);
    auto* out = static_cast<uint8_t*>(memory);
    for (int64_t done = 0; done < count;) {
        int64_t chunk = std::min(ChunkElements(type), count - done);
        SwapToFileOrder(in + done * size, context->scratchBuffer, type, chunk);
        std::memcpy(out + done * size, context->scratchBuffer, static_cast<size_t>(chunk * size));
        done += chunk;
    }
}

} // namespace kro
