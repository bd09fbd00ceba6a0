// The class registry of a library context: registering a class, finding a type id's entry, a
// class's stored data size, and the registration of the library's own classes and hooks at open.
#ifndef KRO311_CORE_RUNTIME_CLASS_REGISTRY_H
#define KRO311_CORE_RUNTIME_CLASS_REGISTRY_H

#include <cstdint>

#include "kro311/core/runtime/context/library_context_record.h"
#include "kro311/kro311.h"

namespace kro {

// Appends a class to the registry of the handle's context. Nothing happens without a context,
// for a type id already registered, or when the registry is full.
void RegisterObjectClass(kroobject* library, uint32_t typeId, ClassInitializer initialize,
                         uint32_t traits = kClassTraitsNone,
                         ObjectDataSizeFunction realDataSize = nullptr,
                         ObjectDataSizeFunction storedDataSize = nullptr);
// The private data size the object's record carries in object files: the class's stored-size
// slot when it registered one, else the handle's data size.
int64_t StoredDataClassSize(const kroobject* object);
// The first entry of the type id, or null.
const ClassRegistryEntry* FindRegisteredClass(const LibraryContext* context, uint32_t typeId);
// Registers the library's object classes once per opened context (the library handle only).
void RegisterObjectClasses(kroobject* library);
// Registers the classes the library itself needs at open.
void RegisterInternalClasses(kroobject* library);

} // namespace kro

#endif
