// Counts read from a file size memory only once the file can hold what they declare.
#include "kro311/core/storage/declared_values.h"

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/storage/stream_arrays.h"

namespace kro {

// Works out the fewest bytes that declared values can take and raises when the stream cannot hold
// them. RequireValuesInFile calls LeastFileBytes first, then compares its sum with the stream's
// length or remainder, so it belongs before the allocation it guards.
int64_t LeastFileBytes(int32_t form, std::initializer_list<DeclaredValues> values) {
    int64_t total = 0;
    for (const DeclaredValues& v : values) {
        if (v.count < 0) return -1;
        int64_t each = 1;
        if (form != kFormText) {
            each = StoredValueSize(KeyValueTypeOf(v.key));
            // A type without a stored size still counts one byte per value, so a huge count cannot
            // pass as zero bytes.
            if (each < 1) each = 1;
        }
        int64_t bytes = 0;
        if (__builtin_mul_overflow(v.count, each, &bytes) ||
            __builtin_add_overflow(total, bytes, &total))
            return -1;
    }
    return total;
}

void RequireValuesInFile(const ObjectIo* io, std::initializer_list<DeclaredValues> values,
                         LibraryContext* context) {
    const int64_t least = LeastFileBytes(io->form, values);
    // Comes before the length is asked, so an impossible count is refused even on a stream of
    // unknown length.
    if (least < 0) RaiseError(kKroErrorReadPastEnd, context);
    const int64_t length = StreamLength(io->stream);
    if (length < 0) return;
    int64_t held = length;
    if (io->form == kFormText) {
        const int64_t position = TellStream(io->stream);
        // With length 100 and position 90, ten bytes are left, so eleven text values raise. A
        // position past the end leaves none; an unknown one leaves the whole length as the bound.
        if (position >= 0) held = position <= length ? length - position : 0;
    }
    if (least > held) RaiseError(kKroErrorReadPastEnd, context, Refusal::kDeclaredPastTheFile);
}

} // namespace kro
