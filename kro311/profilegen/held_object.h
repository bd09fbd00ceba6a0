// A temporary object of a profile builder: its handle is released on every way out, raises
// included.
#ifndef KRO311_PROFILEGEN_HELD_OBJECT_H
#define KRO311_PROFILEGEN_HELD_OBJECT_H

#include "kro311/core/runtime/object_handle.h"
#include "kro311/kro311.h"

namespace kro {

struct HeldObject {
    kroobject object{};
    LibraryContext* context;
    explicit HeldObject(LibraryContext* c) : context(c) {}
    ~HeldObject() { ReleaseObject(&object, context); }
    HeldObject(const HeldObject&) = delete;
    HeldObject& operator=(const HeldObject&) = delete;
};

} // namespace kro

#endif
