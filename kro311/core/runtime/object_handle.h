// Object handles: creating objects into caller handles through the class registry
// (class_registry.h), locking and
// unlocking their data, copying and releasing them, and the calls into their method slots.
#ifndef KRO311_CORE_RUNTIME_OBJECT_HANDLE_H
#define KRO311_CORE_RUNTIME_OBJECT_HANDLE_H

#include <cstdarg>
#include <cstdint>

#include "kro311/core/runtime/class_registry.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/kro311.h"

namespace kro {

// The lock key: value 1 locks, any other value unlocks; a get answers the lock count.
constexpr uint32_t kObjectLockKey = kKroKeyObjectLock;

// ---- handles ----

// Empties the handle and takes the parent's context; with a type id, a parent and a context,
// the registered class's initialiser fills the slots and the type id is set. An unregistered
// type id leaves the handle empty. A null handle does nothing.
void InitObject(const kroobject* parent, kroobject* handle, uint32_t typeId);
// Allocates the handle's data block (kKroErrorNoMemory), locks it (kKroErrorNoDataBlock) and sets
// the lock count to 1. A negative data size raises kKroErrorBadArgument.
void AllocObjectData(kroobject* handle, LibraryContext* context);
// Runs the destroy slot once, frees the data block whatever the lock count and empties the
// handle. A handle with type id 0 or data size 0 is left as it is.
void ReleaseObject(kroobject* handle, LibraryContext* context);
// An object whose making failed half-way: its block, if it has one, goes back without the
// destroy slot, and the handle is left empty.
void DiscardFailedObject(kroobject* handle);
// InitObject, then the create slot with the list.
void CreateObject(const kroobject* parent, uint32_t typeId, kroobject* handle, AttributeList* list);

// The creation dispatch: an empty list opens a library context on the handle with every default;
// a list that starts with a library key (or the library type id) opens one from the list; a list
// that starts with a type id creates one object into the handle in the next word. A failed
// object creation leaves that handle empty and raises the code again when the context had a
// frame before.
void CreateObjectFromList(kroobject* handle, AttributeList* list);
// The variadic front: count includes the parent word.
void CreateObjectKeys(int32_t count, kroobject* parent, ...);
// The body of the Create operation: the dispatch on the library handle, then the object classes
// once the library is open. 1 when the handle has no context afterwards or its error code is not
// 0.
int32_t CreateOnLibraryHandle(kroobject* library, AttributeList* list);

// Lock: on 0 -> 1 the block is locked (kKroErrorNoDataBlock for a missing block) and prepared.
// Unlock: on 1 -> 0 the object is unprepared and its block unlocked; at 0 nothing happens.
void LockObject(kroobject* handle);
void UnlockObject(kroobject* handle);

// Handles ObjectLock keys itself; when the list holds any other key, the whole list goes to the
// class set slot as well.
void SetObjectAttributes(kroobject* handle, AttributeList* list);
void SetObjectAttributes(int32_t count, kroobject* handle, ...);
// Answers ObjectLock itself and every other key through the class get slot, until a key stays
// unanswered.
void GetObjectAttributes(kroobject* handle, AttributeList* list);
void GetObjectAttributes(int32_t count, kroobject* handle, ...);

// Copies the source object into the target, releasing what the target held. A class with a
// copy slot copies itself; a class that declared flat data is copied byte for byte and
// prepared; any other class is refused with kKroErrorNotSupported. The target is left empty when
// the copy fails.
void CopyObject(kroobject* source, kroobject* target);
// The bytes of the object's real data: the class's own count when it registered one, else the
// handle's data size.
int64_t GetObjectDataSize(const kroobject* handle);

// The slots an operation dispatches through. One rule for all of them: an operation that reaches
// a handle without the slot it needs raises the code that says so (RequireObjectSlot), it never
// answers success without having done its work: kKroErrorNotEvaluable for the three evaluation
// slots, kKroErrorWrongClass for read and write, kKroErrorNotSupported for copy. An empty
// handle has none of them; a null handle raises kKroErrorBadArgument.
enum class ObjectSlot { EvaluateColor, EvaluateBuffers, ApplyToImage, Read, Write, Copy };
void RequireObjectSlot(const kroobject* handle, ObjectSlot slot, LibraryContext* context);

// The evaluation slots through that rule.
int32_t EvaluateObjectColor(kroobject* handle, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                            intptr_t a5);
void EvaluateObjectBuffers(kroobject* handle, int32_t flags, ArrayDescriptor* input,
                           ArrayDescriptor* output);
int32_t ApplyObjectToImage(kroobject* handle, intptr_t a1, intptr_t a2, intptr_t a3);
// The clear slot when the class has one; an object without data to empty has nothing to clear.
void ClearObject(kroobject* handle);

} // namespace kro

#endif
