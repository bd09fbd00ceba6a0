// Small object classes for tests of the runtime: they count what the core asks of them.
#ifndef KRO311_TESTS_CORE_PROBE_CLASSES_H
#define KRO311_TESTS_CORE_PROBE_CLASSES_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"

namespace kro::test {

struct ProbeCounts {
    int creates = 0;
    int destroys = 0;
    int prepares = 0;
    int unprepares = 0;
    int copies = 0;
};
inline ProbeCounts probeCounts;

// Probe: a class with every slot; its data owns a heap buffer, its copy slot duplicates it.
constexpr uint32_t kProbeTypeId = 0x1e00000;
constexpr uint32_t kProbeLevelKey = 0x1e01081; // one 32-bit value
constexpr uint32_t kProbeStepsKey = 0x1e02081; // create runs a progress phase of that many steps
constexpr uint32_t kProbeFailKey = 0x1e03081;  // create raises the given code after allocating

struct ProbeData {
    int32_t level;
    int32_t* owned; // a sub-resource the object owns
};

inline ProbeData* Probe(kroobject* object) {
    return static_cast<ProbeData*>(object->lockedData);
}

inline int32_t CreateProbe(kroobject* object, AttributeList* list) {
    ++probeCounts.creates;
    object->dataSize = sizeof(ProbeData);
    AllocObjectData(object, object->context);
    ProbeData* data = Probe(object);
    data->level = 0;
    data->owned = nullptr;
    while (list->HasMore()) {
        uint32_t key = list->TakeWord();
        if (key == kProbeLevelKey) {
            data->level = list->TakeInt();
        } else if (key == kProbeStepsKey) {
            int32_t steps = list->TakeInt();
            ProgressPhase phase;
            BeginProgress(&phase, steps, object->context);
            for (int32_t i = 0; i < steps; ++i)
                StepProgress(object->context);
            EndProgress(&phase, object->context);
        } else if (key == kProbeFailKey) {
            RaiseError(list->TakeInt(), object->context);
        } else {
            RaiseError(13, object->context);
        }
    }
    // Owned resources come last, so a raise above leaves nothing behind.
    data->owned = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
    *data->owned = 7;
    return 0;
}

inline void DestroyProbe(kroobject* object) {
    ++probeCounts.destroys;
    std::free(Probe(object)->owned);
    Probe(object)->owned = nullptr;
}
inline void PrepareProbe(kroobject*) {
    ++probeCounts.prepares;
}
inline void UnprepareProbe(kroobject*) {
    ++probeCounts.unprepares;
}
inline void CopyProbe(kroobject* source, kroobject* target) {
    ++probeCounts.copies;
    Probe(target)->level = Probe(source)->level;
    Probe(target)->owned = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
    *Probe(target)->owned = *Probe(source)->owned;
}
inline void SetProbe(kroobject* object, AttributeList* list) {
    while (list->HasMore()) {
        uint32_t key = list->TakeWord();
        if (key == kProbeLevelKey)
            Probe(object)->level = list->TakeInt();
        else
            SkipKeyValue(key, list);
    }
}
inline uint32_t GetProbe(kroobject* object, uint32_t* currentKey, AttributeList* list) {
    uint32_t key = *currentKey;
    while (key == kProbeLevelKey) {
        if (auto* out = static_cast<int32_t*>(list->TakePointer())) *out = Probe(object)->level;
        if (!list->HasMore()) {
            *currentKey = 0;
            return 0;
        }
        key = list->TakeWord();
    }
    *currentKey = key;
    return key;
}

inline void InitProbe(kroobject* object) {
    object->create = &CreateProbe;
    object->destroy = &DestroyProbe;
    object->prepare = &PrepareProbe;
    object->unprepare = &UnprepareProbe;
    object->copy = &CopyProbe;
    object->set = &SetProbe;
    object->get = &GetProbe;
}

// Owner: like Probe but without a copy slot; its data is not flat, so it cannot be copied.
constexpr uint32_t kOwnerTypeId = 0x1f00000;
inline void InitOwner(kroobject* object) {
    InitProbe(object);
    object->copy = nullptr;
}

// Flat: a block of 64 bytes whose first 8 are its real data; copied byte for byte.
constexpr uint32_t kFlatTypeId = 0x2000000;
constexpr int32_t kFlatBlockSize = 64;
constexpr int64_t kFlatRealSize = 8;
inline int32_t CreateFlat(kroobject* object, AttributeList*) {
    object->dataSize = kFlatBlockSize;
    AllocObjectData(object, object->context);
    std::memset(object->lockedData, 0x5a, kFlatBlockSize);
    return 0;
}
inline int64_t FlatRealSize(const kroobject*) {
    return kFlatRealSize;
}
inline void InitFlat(kroobject* object) {
    object->create = &CreateFlat;
    object->prepare = &PrepareProbe;
}

inline void RegisterProbeClasses(kroobject* library) {
    RegisterObjectClass(library, kProbeTypeId, &InitProbe);
    RegisterObjectClass(library, kOwnerTypeId, &InitOwner);
    RegisterObjectClass(library, kFlatTypeId, &InitFlat, kClassDataIsFlat, &FlatRealSize);
}

} // namespace kro::test

#endif
