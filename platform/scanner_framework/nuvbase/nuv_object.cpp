// The root of framework objects that drivers create, with a run-time class record.
#include "platform/scanner_framework/nuvbase/nuv_object.h"

#include <cstring>

namespace {
const NUV_RuntimeClass kObjectClass{"NUV_Object", sizeof(NUV_Object), nullptr};
}

const NUV_RuntimeClass* NUV_Object::GetRuntimeClass() const {
    return &kObjectClass;
}
const NUV_RuntimeClass* NUV_Object::_GetBaseClass() {
    return &kObjectClass;
}

bool NUV_Object::IsKindOf(const char* className) const {
    for (const NUV_RuntimeClass* c = GetRuntimeClass(); c != nullptr;
         c = c->baseClass != nullptr ? c->baseClass() : nullptr)
        if (std::strcmp(c->className, className) == 0) return true;
    return false;
}
