// Entries that create, set, get, lock, copy and release objects.
#include <cstdarg>

#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/catalogue.h"

namespace kro::entry {

// Carries out the library's object calls: it reads the caller's variable arguments into an
// attribute list, then hands that to the class slots of the handle, or passes the handle to the
// runtime's object functions. Most entries do their work inside RunEntryOn, which supplies the
// context. Create and the release of the library handle itself run outside it. Here unreadable or
// non-finite arguments are refused before any object is made.
int32_t Create(kroobject* library, int32_t count, std::va_list* arguments) {
    AttributeArguments read(ListKind::Values);
    if (!ReadAttributeArguments(count, arguments, ListKind::Values, &read))
        return FailEntry(library, kKroErrorBadArgument, Refusal::kArgumentsUnreadable);
    if (read.HoldsNonFinite()) return FailEntry(library, kKroErrorBadArgument, Refusal::kNotFinite);
    AttributeList list = read.List();
    return CreateOnLibraryHandle(library, &list);
}

int32_t SetAttributes(kroobject* handle, int32_t count, std::va_list* arguments) {
    return RunEntryOn(handle, [&](LibraryContext* context) {
        AttributeArguments read =
            ReadHandleArguments(handle->typeId, count, arguments, ListKind::Values, context);
        AttributeList list = read.List();
        // A class without a set slot accepts the call and ignores the attributes.
        if (handle->set != nullptr) handle->set(handle, &list);
    });
}

int32_t GetAttributes(kroobject* handle, int32_t count, std::va_list* arguments) {
    return RunEntryOn(handle, [&](LibraryContext* context) {
        AttributeArguments read =
            ReadHandleArguments(handle->typeId, count, arguments, ListKind::Queries, context);
        AttributeList list = read.List();
        // An empty query, or a class without a get slot, succeeds and leaves the caller's out
        // pointers unwritten.
        if (!list.HasMore() || handle->get == nullptr) return;
        // A positional list's first word is no key: the slot reads the list whole.
        if (HasPositionalLists(handle->typeId)) {
            uint32_t none = 0;
            handle->get(handle, &none, &list);
            return;
        }
        // The get slot expects its first key already taken and draws the following keys from the
        // list itself, as GetObjectFile does.
        uint32_t key = list.TakeWord();
        handle->get(handle, &key, &list);
    });
}

int32_t DestroyObject(kroobject* object) {
    // A null or empty handle counts as already released and succeeds.
    if (object == nullptr || object->typeId == 0) return 0;
    if (object->typeId == kKroTypeId) {
        // The library goes without a frame: its context is the frame's home. Its search goes
        // first.
        if (object->context != nullptr) EndCatalogueSearch(object->context);
        ReleaseObject(object, object->context);
        return 0;
    }
    return RunEntryOn(object,
                      [object](LibraryContext* context) { ReleaseObject(object, context); });
}

int32_t PrepareObject(kroobject* object) {
    return RunEntryOn(object, [object](LibraryContext*) { LockObject(object); });
}

// Undoes the lock taken by PrepareObject.
int32_t UnprepareObject(kroobject* object) {
    return RunEntryOn(object, [object](LibraryContext*) { UnlockObject(object); });
}

int32_t CopyObject(kroobject* source, kroobject* target) {
    // The kro:: prefix is needed: the bare name would find this entry again and recurse. The frame
    // belongs to the source's context; the target is passed on unchecked.
    return RunEntryOn(source, [&](LibraryContext*) { kro::CopyObject(source, target); });
}

} // namespace kro::entry
