// The library context's operations: opening, re-opening in place, destroying, copying and the
// library class's set and get. The record itself is context/library_context_record.h; its block
// keeps its address for the life of the library handle: setting keys and re-opening change it in
// place, so every object's context pointer stays valid.
#ifndef KRO311_CORE_RUNTIME_LIBRARY_CONTEXT_H
#define KRO311_CORE_RUNTIME_LIBRARY_CONTEXT_H

#include "kro311/core/runtime/context/library_context_record.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/kro311.h"

namespace kro {

// The library class's operations (its method slots, filled by the open).
//
// Opens a library context on the handle from library keys (an empty list: every default). A
// handle that already holds a context is re-opened in place: the block keeps its address, what
// the old context held is released, and the frame chain carries over. False when the context
// cannot be built: no memory, or a given root that cannot be scanned or whose tag folder cannot be
// formed; a context the handle already had then stays as it was, with kKroErrorNoMemory or
// kKroErrorFolder.
bool OpenLibraryContext(kroobject* handle, AttributeList* list);
void DestroyLibraryContext(kroobject* handle);
void PrepareLibraryContext(kroobject* handle);
// A deep copy: folder records and texts are the target's own; searches, modules, the link cache
// and the IT8.7 keywords are not carried over.
void CopyLibraryContext(kroobject* source, kroobject* target);
void SetLibraryAttributes(kroobject* handle, AttributeList* list);
uint32_t GetLibraryAttributes(kroobject* handle, uint32_t* currentKey, AttributeList* list);

} // namespace kro

#endif
