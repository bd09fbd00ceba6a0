// The root of framework objects that drivers create, with a run-time class record.
#ifndef NUV_OBJECT_H
#define NUV_OBJECT_H

#include <cstddef>

struct NUV_RuntimeClass {
    const char* className;
    size_t objectSize;
    // The base class's record; null at the root.
    const NUV_RuntimeClass* (*baseClass)();
};

class NUV_Object {
  public:
    virtual ~NUV_Object() = default;
    virtual const NUV_RuntimeClass* GetRuntimeClass() const;
    static const NUV_RuntimeClass* _GetBaseClass();
    // Whether the object's class is the named one or derives from it.
    bool IsKindOf(const char* className) const;
};

#endif
