// Object handles: creating objects into caller handles, locking and unlocking their data, copying
// and releasing them, and the calls into their method slots.
#include "kro311/core/runtime/object_handle.h"

#include <algorithm>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/memory.h"

namespace kro {

// Creates objects inside handle records that callers own, and runs their lock, copy, attribute and
// evaluation calls through function slots filled in from the class registry. CreateObjectFromList
// reads the head of a key list and either opens a library context or makes one object through
// CreateObject, which runs InitObject and then the create slot. AllocObjectData gives an object
// its block with one lock held, and LockObject and UnlockObject count on from there. ReleaseObject
// ends a finished object through its destroy slot, while DiscardFailedObject takes back a
// half-made one without it. Emptying a handle also drops its context, so code that still needs the
// context reads it first.
void InitObject(const kroobject* parent, kroobject* handle, uint32_t typeId) {
    if (handle == nullptr) return;
    // Read before the handle is cleared, so a call that passes the same record as parent and
    // handle still finds its context.
    LibraryContext* context = parent != nullptr ? parent->context : nullptr;
    std::memset(handle, 0, sizeof(kroobject));
    handle->context = context;
    if (typeId == 0 || parent == nullptr || context == nullptr) return;
    const ClassRegistryEntry* entry = FindRegisteredClass(context, typeId);
    if (entry == nullptr) return;
    entry->initialize(handle);
    // Set after the initialiser, so the id and the context stand whatever it wrote into the
    // handle. The early returns above leave the type id 0, which the rest of the code takes as an
    // empty handle.
    handle->typeId = typeId;
    handle->context = context;
}

void AllocObjectData(kroobject* handle, LibraryContext* context) {
    // The size is signed and AllocMemory takes size_t: without this check -1 would turn into the
    // largest possible request.
    if (handle->dataSize < 0) RaiseError(kKroErrorBadArgument, context);
    // The block goes into the handle before it is locked, so if the lock raises,
    // DiscardFailedObject still finds the block and can free it.
    handle->data = AllocMemory(static_cast<size_t>(handle->dataSize), context);
    handle->lockedData = LockMemory(handle->data, context);
    // The new object starts out locked without its prepare slot having run. A following LockObject
    // only counts up to 2, and the UnlockObject that reaches 0 runs unprepare.
    handle->lockCount = 1;
}

void ReleaseObject(kroobject* handle, LibraryContext* context) {
    if (handle == nullptr || handle->typeId == 0 || handle->dataSize == 0) return;
    // Every lock goes at once: the class releases what it owns exactly once, and the block is
    // never kept behind a destroyed object.
    if (handle->destroy != nullptr) handle->destroy(handle);
    // Read after the destroy slot has run, so a class that cleared the data pointer itself does
    // not have its block freed a second time.
    void* block = handle->data;
    if (block != nullptr) {
        UnlockMemory(block, context);
        FreeMemory(block, context);
    }
    InitObject(nullptr, handle, 0);
}

void CreateObject(const kroobject* parent, uint32_t typeId, kroobject* handle,
                  AttributeList* list) {
    // A list without a class of its own takes that of the object being made; a class already set
    // is kept.
    if (list != nullptr && list->typeId == 0) list->typeId = typeId;
    InitObject(parent, handle, typeId);
    // InitObject leaves the slot null when the class is not registered, so in that case nothing is
    // created and no code is raised here. CreateObjectFromList checks the registry beforehand for
    // that reason.
    if (handle != nullptr && handle->create != nullptr) handle->create(handle, list);
}

void DiscardFailedObject(kroobject* handle) {
    if (handle == nullptr) return;
    if (handle->data != nullptr) {
        UnlockMemory(handle->data, handle->context);
        FreeMemory(handle->data, handle->context);
    }
    InitObject(nullptr, handle, 0);
}

namespace {

// Library keys on a handle: only an empty handle or the library handle itself becomes a library.
void OpenLibraryOn(kroobject* handle, AttributeList* list) {
    if (handle->typeId != 0 && handle->typeId != kKroTypeId) {
        LibraryContext* context = handle->context;
        // With a frame the refusal unwinds to it. Without one there is nowhere to raise to, so the
        // code is only recorded in the context, where CreateOnLibraryHandle reads it.
        if (HasErrorFrame(context)) RaiseError(kKroErrorBadArgument, context);
        if (context != nullptr) SetContextErrorCode(context, kKroErrorBadArgument);
        return;
    }
    // An empty handle may still carry old slots or a context, and these are cleared before the
    // open. A handle that already is a library goes on to OpenLibraryContext unchanged.
    if (handle->typeId == 0) InitObject(nullptr, handle, 0);
    OpenLibraryContext(handle, list);
}

} // namespace

void CreateObjectFromList(kroobject* handle, AttributeList* list) {
    if (list->left == 0) {
        OpenLibraryOn(handle, list);
        return;
    }
    if (list->left < 0) return;
    // Only peeked at: a library key at the head must stay in the list, since it is the first
    // setting OpenLibraryContext has to read. The bare library type id carries no setting and is
    // taken off below.
    uint32_t word = list->PeekWord();
    if (KeyClass(word) == KeyClass(kKroTypeId)) {
        if (word == kKroTypeId) list->TakeWord();
        OpenLibraryOn(handle, list);
        return;
    }
    list->TakeWord();
    auto* target = static_cast<kroobject*>(list->TakePointer());
    LibraryContext* context = handle->context;
    if (context == nullptr) {
        InitObject(handle, target, word); // no context: the handle stays empty
        return;
    }
    // Sampled before RunInFrame puts up a frame of its own, after which the answer would no longer
    // tell whether the caller had one.
    bool hadFrame = HasErrorFrame(context);
    bool created = RunInFrame(context, [&] {
        // Clears the code of an earlier call, so what the context holds afterwards belongs to this
        // creation.
        SetContextErrorCode(context, 0);
        if (target == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kNoObjectHandle);
        // A class id no class has would leave the handle empty with no code, and the host would
        // learn it one call later under another cause.
        if (FindRegisteredClass(context, word) == nullptr) {
            InitObject(nullptr, target, 0); // whatever the caller's handle held, it is empty
            RaiseError(kKroErrorWrongClass, context, Refusal::kClassUnknown);
        }
        CreateObject(handle, word, target, list);
    });
    if (created) return;
    DiscardFailedObject(target);
    // The failure was caught by the frame above, so a caller with its own frame needs it raised
    // again. Without such a frame the code stays in the context and the function returns normally.
    if (hadFrame) RaiseError(ContextErrorCode(context), context);
}

namespace {

using ListWalk = void (*)(kroobject* handle, AttributeList* list);

// The variadic fronts: count includes the handle word. A creation list is for the class its
// head names; a set or get list for the handle's.
void WalkArguments(ListWalk walk, kroobject* handle, int32_t count, std::va_list* arguments,
                   ListKind kind, uint32_t listClass) {
    // The count covers the handle word, which is already a named parameter, so one less is read: a
    // count of 4 means 3 words after the handle.
    AttributeArguments read = ReadAttributeArguments(
        count - 1, arguments, kind, LeadingTypeId::OpensLibrary, listClass, handle->context);
    AttributeList list = read.List();
    walk(handle, &list);
}

} // namespace

void CreateObjectKeys(int32_t count, kroobject* parent, ...) {
    if (parent == nullptr) return;
    std::va_list arguments;
    va_start(arguments, parent);
    VaListEnd end(&arguments);
    WalkArguments(&CreateObjectFromList, parent, count, &arguments, ListKind::Values, 0);
}

int32_t CreateOnLibraryHandle(kroobject* library, AttributeList* list) {
    CreateObjectFromList(library, list);
    LibraryContext* context = library->context;
    // A failed creation without a frame returns normally, so success has to be read from the
    // context. The object classes are registered only once that code is 0.
    if (context == nullptr || context->errorCode != 0) return 1;
    RegisterObjectClasses(library);
    return 0;
}

void LockObject(kroobject* handle) {
    if (handle->lockCount <= 0) {
        handle->lockCount = 0;
        handle->lockedData = LockMemory(handle->data, handle->context);
        // Runs after the block is locked, so the slot can work through lockedData. The count goes
        // up last: if the lock raises, it is still 0 and a later call starts over.
        if (handle->prepare != nullptr) handle->prepare(handle);
    }
    ++handle->lockCount;
}

void UnlockObject(kroobject* handle) {
    if (handle->lockCount <= 0) return;
    if (--handle->lockCount == 0) {
        // The reverse order of LockObject: the class lets go of its prepared state while the block
        // is still locked.
        if (handle->unprepare != nullptr) handle->unprepare(handle);
        UnlockMemory(handle->data, handle->context);
    }
}

void SetObjectAttributes(kroobject* handle, AttributeList* list) {
    if (handle == nullptr) return;
    if (list->typeId == 0) list->typeId = handle->typeId;
    // The walk below uses up the list, so a copy from before the first key is kept for the set
    // slot. It still contains the lock keys, which have already taken effect by the time the slot
    // runs.
    AttributeList whole = *list;
    bool otherKeys = false;
    while (list->HasMore()) {
        uint32_t key = list->TakeWord();
        if (key == kObjectLockKey) {
            if (list->TakeInt() == 1)
                LockObject(handle);
            else
                UnlockObject(handle);
            continue;
        }
        otherKeys = true;
        // Steps over the value by the key's own layout; otherwise the next TakeWord would read
        // part of a value as a key.
        SkipKeyValue(key, list);
    }
    if (otherKeys && handle->set != nullptr) handle->set(handle, &whole);
}

void GetObjectAttributes(kroobject* handle, AttributeList* list) {
    if (handle == nullptr || list->left < 2) return;
    if (list->typeId == 0) list->typeId = handle->typeId;
    uint32_t key = list->TakeWord();
    while (true) {
        if (key == kObjectLockKey) {
            auto* out = static_cast<int32_t*>(list->TakePointer());
            if (out != nullptr) *out = handle->lockCount;
            if (!list->HasMore()) return;
            key = list->TakeWord();
            continue;
        }
        if (handle->get == nullptr) return;
        uint32_t current = key;
        uint32_t stopped = handle->get(handle, &current, list);
        // The get slot takes keys from the list until it meets one it does not answer, and hands
        // that one back in current. Getting back the key it was given means no progress, and
        // asking again would loop forever. A different key goes round again, since it may be the
        // lock key.
        if (stopped == 0 || current == key) return;
        key = current;
    }
}

void SetObjectAttributes(int32_t count, kroobject* handle, ...) {
    if (handle == nullptr) return;
    std::va_list arguments;
    va_start(arguments, handle);
    VaListEnd end(&arguments);
    WalkArguments(static_cast<ListWalk>(&SetObjectAttributes), handle, count, &arguments,
                  ListKind::Values, handle->typeId);
}

void GetObjectAttributes(int32_t count, kroobject* handle, ...) {
    if (handle == nullptr) return;
    std::va_list arguments;
    va_start(arguments, handle);
    VaListEnd end(&arguments);
    WalkArguments(static_cast<ListWalk>(&GetObjectAttributes), handle, count, &arguments,
                  ListKind::Queries, handle->typeId);
}

int64_t GetObjectDataSize(const kroobject* handle) {
    const ClassRegistryEntry* entry = FindRegisteredClass(handle->context, handle->typeId);
    if (entry != nullptr && entry->realDataSize != nullptr) return entry->realDataSize(handle);
    return handle->dataSize;
}

void CopyObject(kroobject* source, kroobject* target) {
    LibraryContext* context = source->context;
    if (target == nullptr || target == source || source->typeId == 0 || source->data == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kNoOutHandle);
    const ClassRegistryEntry* entry = FindRegisteredClass(context, source->typeId);
    bool flat = entry != nullptr && (entry->traits & kClassDataIsFlat) != 0;
    // Checked before the target is touched, so a class that cannot be copied is refused while the
    // target still holds its old object.
    if (!flat) RequireObjectSlot(source, ObjectSlot::Copy, context);

    if (target->typeId != 0) ReleaseObject(target, target->context);
    // ReleaseObject returns early for a handle with data size 0, so the target is emptied here in
    // any case.
    InitObject(nullptr, target, 0);
    target->typeId = source->typeId;
    target->dataSize = source->dataSize;
    target->context = source->context;
    target->flags = source->flags;
    target->create = source->create;
    target->destroy = source->destroy;
    target->prepare = source->prepare;
    target->unprepare = source->unprepare;
    target->copy = source->copy;
    target->clear = source->clear;
    target->set = source->set;
    target->get = source->get;
    target->read = source->read;
    target->write = source->write;
    target->evaluateColor = source->evaluateColor;
    target->evaluateBuffers = source->evaluateBuffers;
    target->applyToImage = source->applyToImage;

    RunWithCleanup(
        context,
        [&] {
            AllocObjectData(target, context);
            if (source->copy != nullptr) {
                source->copy(source, target);
                return;
            }
            // AllocObjectData has already refused a negative data size, so the clamp's bounds are
            // in order. With a data size of 100, a real size of 60 zeroes all 100 bytes and copies
            // 60, leaving 40 zero bytes at the end; a real size of 140 is cut to 100.
            int64_t n = std::clamp<int64_t>(GetObjectDataSize(source), 0, source->dataSize);
            if (target->dataSize > n) FillBytes(target->lockedData, 0, size_t(target->dataSize));
            n = std::min<int64_t>(n, target->dataSize);
            CopyBytes(target->lockedData, LockMemory(source->data, context), size_t(n));
            // The new block came locked but unprepared from AllocObjectData, so prepare is called
            // here as LockObject would on its first lock. A copy slot returns above and gets no
            // such call.
            if (target->prepare != nullptr) target->prepare(target);
        },
        [&] { DiscardFailedObject(target); });
}

namespace {

// The code a missing slot raises: evaluating an object whose class cannot evaluate is the
// "cannot be evaluated" failure, reading or writing one whose class has no file form the
// "wrong class" one, copying one that cannot copy itself "not supported".
int32_t MissingSlotCode(ObjectSlot slot) {
    switch (slot) {
    case ObjectSlot::EvaluateColor:
    case ObjectSlot::EvaluateBuffers:
    case ObjectSlot::ApplyToImage:
        return kKroErrorNotEvaluable;
    case ObjectSlot::Read:
    case ObjectSlot::Write:
        return kKroErrorWrongClass;
    case ObjectSlot::Copy:
        return kKroErrorNotSupported;
    }
    // Reached only by a value outside the enumeration; HasSlot answers false for the same values,
    // so the two agree.
    return kKroErrorNotSupported;
}

bool HasSlot(const kroobject* handle, ObjectSlot slot) {
    switch (slot) {
    case ObjectSlot::EvaluateColor:
        return handle->evaluateColor != nullptr;
    case ObjectSlot::EvaluateBuffers:
        return handle->evaluateBuffers != nullptr;
    case ObjectSlot::ApplyToImage:
        return handle->applyToImage != nullptr;
    case ObjectSlot::Read:
        return handle->read != nullptr;
    case ObjectSlot::Write:
        return handle->write != nullptr;
    case ObjectSlot::Copy:
        return handle->copy != nullptr;
    }
    return false;
}

} // namespace

void RequireObjectSlot(const kroobject* handle, ObjectSlot slot, LibraryContext* context) {
    if (handle == nullptr) RaiseError(kKroErrorBadArgument, context);
    // An empty handle is refused by its type id alone, whatever its slots hold, and with the same
    // code as a missing slot.
    if (handle->typeId == 0 || !HasSlot(handle, slot)) RaiseError(MissingSlotCode(slot), context);
}

int32_t EvaluateObjectColor(kroobject* handle, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                            intptr_t a5) {
    RequireObjectSlot(handle, ObjectSlot::EvaluateColor, handle->context);
    return handle->evaluateColor(handle, a1, a2, a3, a4, a5);
}

void EvaluateObjectBuffers(kroobject* handle, int32_t flags, ArrayDescriptor* input,
                           ArrayDescriptor* output) {
    RequireObjectSlot(handle, ObjectSlot::EvaluateBuffers, handle->context);
    handle->evaluateBuffers(handle, flags, input, output);
}

int32_t ApplyObjectToImage(kroobject* handle, intptr_t a1, intptr_t a2, intptr_t a3) {
    RequireObjectSlot(handle, ObjectSlot::ApplyToImage, handle->context);
    return handle->applyToImage(handle, a1, a2, a3);
}

void ClearObject(kroobject* handle) {
    if (handle->clear != nullptr) handle->clear(handle);
}

} // namespace kro
