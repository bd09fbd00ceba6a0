// The class registry of a library context and the registration of the library's own classes.
#include "kro311/core/runtime/class_registry.h"

#include <algorithm>

#include "kro311/core/runtime/library_keys.h"

namespace kro {

// The register functions of the classes that are in the library.
#define KRO_CLASS_DECLARE_Built(function) void function(kroobject* library);
// A Pending row expands to nothing here and in the call macros below, so its function needs no
// definition for the library to link.
#define KRO_CLASS_DECLARE_Pending(function)
// The status word is pasted onto the prefix: a row marked Built becomes
// KRO_CLASS_DECLARE_Built(function).
#define KRO_INTERNAL_CLASS(order, typeId, name, function, status)                                  \
    KRO_CLASS_DECLARE_##status(function)
#define KRO_OBJECT_CLASS KRO_INTERNAL_CLASS
#include "kro311/core/runtime/object_classes.h"
#undef KRO_OBJECT_CLASS
#undef KRO_INTERNAL_CLASS
#define KRO_HOOK_PROVIDER(function, status, slots) KRO_CLASS_DECLARE_##status(function)
#include "kro311/core/runtime/hook_providers.h"
#undef KRO_HOOK_PROVIDER

void RegisterObjectClass(kroobject* library, uint32_t typeId, ClassInitializer initialize,
                         uint32_t traits, ObjectDataSizeFunction realDataSize,
                         ObjectDataSizeFunction storedDataSize) {
    LibraryContext* context = library != nullptr ? library->context : nullptr;
    if (context == nullptr || initialize == nullptr || typeId == 0) return;
    // At a count of 32 the table is full; stopping here keeps the write below within indexes 0 to
    // 31.
    if (context->classCount >= kClassRegistryCapacity) return;
    // The first registration of a type id wins; a later one changes neither its initializer nor
    // its sizes.
    if (FindRegisteredClass(context, typeId) != nullptr) return;
    context->classes[context->classCount++] = {typeId, initialize, traits, realDataSize,
                                               storedDataSize};
}

// The object must not be null, but its context may be: the lookup then finds no entry and the
// handle's data size is the answer.
int64_t StoredDataClassSize(const kroobject* object) {
    const ClassRegistryEntry* entry = FindRegisteredClass(object->context, object->typeId);
    if (entry != nullptr && entry->storedDataSize != nullptr) return entry->storedDataSize(object);
    return object->dataSize;
}

const ClassRegistryEntry* FindRegisteredClass(const LibraryContext* context, uint32_t typeId) {
    if (context == nullptr) return nullptr;
    // The clamp keeps the scan inside the array whatever classCount holds.
    int32_t count = std::min<int32_t>(context->classCount, kClassRegistryCapacity);
    for (int32_t i = 0; i < count; ++i)
        if (context->classes[i].typeId == typeId) return &context->classes[i];
    return nullptr;
}

// The expansion names `library`, so it works only inside a function with a parameter of that name.
#define KRO_CLASS_CALL_Built(function) function(library);
#define KRO_CLASS_CALL_Pending(function)

void RegisterInternalClasses([[maybe_unused]] kroobject* library) {
#define KRO_INTERNAL_CLASS(order, typeId, name, function, status) KRO_CLASS_CALL_##status(function)
// Blanked so that the shared list yields calls for the internal rows alone; RegisterObjectClasses
// blanks the other kind.
#define KRO_OBJECT_CLASS(order, typeId, name, function, status)
#include "kro311/core/runtime/object_classes.h"
#undef KRO_OBJECT_CLASS
#undef KRO_INTERNAL_CLASS
}

void RegisterObjectClasses(kroobject* library) {
    if (library == nullptr || library->typeId != kKroTypeId) return;
    LibraryContext* context = library->context;
    if (context == nullptr || context->objectClassesRegistered) return;
    // Set before the calls, so a nested call made during registration returns at once.
    context->objectClassesRegistered = true;
#define KRO_INTERNAL_CLASS(order, typeId, name, function, status)
#define KRO_OBJECT_CLASS(order, typeId, name, function, status) KRO_CLASS_CALL_##status(function)
#include "kro311/core/runtime/object_classes.h"
#undef KRO_OBJECT_CLASS
#undef KRO_INTERNAL_CLASS
    RegisterLibraryHooks(library);
}

// Has no guard of its own: the flag in RegisterObjectClasses is what limits that path to one run
// per context.
void RegisterLibraryHooks([[maybe_unused]] kroobject* library) {
#define KRO_HOOK_PROVIDER(function, status, slots) KRO_CLASS_CALL_##status(function)
#include "kro311/core/runtime/hook_providers.h"
#undef KRO_HOOK_PROVIDER
}

} // namespace kro
