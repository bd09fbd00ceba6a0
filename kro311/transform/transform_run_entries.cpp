// Entries that run transforms: over images, single pixels and Table4d targets, one transform or
// a chain, the flattening of a chain into one transform, and the creation of a parameter
// transform.
#include <algorithm>
#include <vector>

#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/finite_arguments.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/transform/correction_grid.h"
#include "kro311/transform/evaluator.h"
#include "kro311/transform/identity_link.h"
#include "kro311/transform/luts/lut_set.h"
#include "kro311/transform/transform.h"
#include "kro311/transform/transform_dispatch.h"

namespace kro::entry {

namespace {

// Raises a bad-argument error for a null handle, another object type or a transform without data.
// The null test comes first because the other two read through the pointer. Code that later
// dereferences TransformDataOf without a test of its own relies on this check.
void CheckTransform(kroobject* transform, LibraryContext* context) {
    if (transform == nullptr || transform->typeId != kTransformTypeId || transform->data == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kHandleNotTheClass);
}

// Runs work on each enabled item in order with the item locked; the first enabled item gets
// first = true.
template <class Work>
void ForEachEnabled(int32_t count, TransformChainItem* items, LibraryContext* context,
                    Work&& work) {
    // A null array is accepted with a count of zero, and the loop then does nothing; a negative
    // count raises.
    if (count < 0 || (count > 0 && items == nullptr)) RaiseError(kKroErrorBadArgument, context);
    // Cleared only after an item has run, so disabled items ahead do not use it up: with enabled
    // flags 0, 1, 1 the second item gets true and the third false.
    bool first = true;
    for (int32_t i = 0; i < count; ++i) {
        // Skipped before the check below, so a disabled item may hold an empty or foreign handle.
        if (items[i].enabled == 0) continue;
        kroobject* transform = &items[i].transform;
        // Items are checked as they are reached, so a bad third item raises after the first two
        // have already done their work.
        CheckTransform(transform, context);
        ScopedObjectLock lock(transform);
        work(transform, first);
        first = false;
    }
}

// The Table4d a transform is applied to: the target itself, the source of an evaluator, or the
// table of a flavour-36 transform; anything else cannot take it.
kroobject* TargetTable(kroobject* target, LibraryContext* context) {
    // Must come before the typeId reads below.
    if (target == nullptr) RaiseError(kKroErrorLayoutUnsupported, context, Refusal::kNoOutHandle);
    kroobject* table = target;
    if (target->typeId == kEvaluatorTypeId) {
        // An evaluator without a fast table gives null here and is refused by the check at the
        // end.
        table = FastTableOfEvaluator(target) != nullptr ? SourceOfEvaluator(target) : nullptr;
    } else if (target->typeId == kTransformTypeId) {
        TransformData* d = TransformDataOf(target);
        // Null unless the flavour test below succeeds, so a transform of another flavour or
        // without a table ends in the error.
        table = nullptr;
        // The table4d members are read only once the flavour matches. With an evaluator built, the
        // table is that evaluator's source, not the transform's own table field.
        if (d != nullptr && d->flavor == kFlavorTable4d && d->table4d.tablePresent != 0)
            table = d->table4d.evaluatorBuilt != 0 ? SourceOfEvaluator(&d->table4d.evaluator)
                                                   : &d->table4d.table;
    }
    // Also catches a target that is neither evaluator nor transform: it passed through as its own
    // table and must really be a Table4d.
    if (table == nullptr || table->typeId != kTable4dTypeId)
        RaiseError(kKroErrorLayoutUnsupported, context, Refusal::kHandleNotTheClass);
    return table;
}

// The evaluator that runs the target's table, when one is built: its fast table holds packed
// copies of the node data.
kroobject* EvaluatorOfTarget(kroobject* target) {
    if (target->typeId == kEvaluatorTypeId) return target;
    if (target->typeId != kTransformTypeId) return nullptr;
    // Neither the data pointer nor the flavour is tested here; TargetTable must have accepted the
    // target first.
    TransformData* d = TransformDataOf(target);
    return d->table4d.evaluatorBuilt != 0 ? &d->table4d.evaluator : nullptr;
}

// Changes the target's nodes in place, so repeated calls on one target accumulate a chain.
void ApplyToTable(kroobject* transform, kroobject* target, LibraryContext* context) {
    CheckTransform(transform, context);
    kroobject* table = TargetTable(target, context);
    {
        // The inner block ends the lock on the transform before the evaluator is refreshed.
        ScopedObjectLock lock(transform);
        ApplyTransformToTable4d(transform, table, nullptr);
    }
    // Has to follow the change of the nodes: the packed copies would otherwise still hold the
    // values from before the transform. A plain Table4d has no evaluator and needs no refresh.
    if (kroobject* evaluator = EvaluatorOfTarget(target)) RefreshEvaluatorFastTable(evaluator);
}

// The transforms of the enabled items, in order.
std::vector<kroobject*> EnabledItems(int32_t count, TransformChainItem* items,
                                     LibraryContext* context) {
    if (count < 0 || (count > 0 && items == nullptr)) RaiseError(kKroErrorBadArgument, context);
    std::vector<kroobject*> enabled;
    for (int32_t i = 0; i < count; ++i) {
        if (items[i].enabled == 0) continue;
        CheckTransform(&items[i].transform, context);
        // The pointers refer into the caller's array, so they are valid only as long as that
        // array; nothing is locked here.
        enabled.push_back(&items[i].transform);
    }
    return enabled;
}

// Runs every transform over an identity link of the colour space and holds the link in a
// flavour-36 transform.
void FlattenThroughLink(kroobject* library, const std::vector<kroobject*>& transforms,
                        uint32_t space, kroobject* result) {
    LibraryContext* context = library->context;
    kroobject link{};
    if (LoadOrCreateFlatLink(library, &link, space) != 0) RaiseError(kKroErrorLutSetLink, context);
    // Built in a local handle, so the caller's result is written only after every step has
    // succeeded.
    kroobject made{};
    RunWithCleanup(
        context,
        [&] {
            // Each transform works on the link as the one before left it, so the order of the list
            // is the order of the chain.
            for (kroobject* transform : transforms)
                ApplyToTable(transform, &link, context);
            AttributeArguments keys;
            keys.Word(kTransformFlavorKey).Int(kFlavorTable4d).Pointer(&link);
            AttributeList list = keys.List();
            CreateObject(library, kTransformTypeId, &made, &list);
        },
        [&] {
            ReleaseObject(&made, context);
            ReleaseObject(&link, context);
        });
    ReleaseObject(&link, context); // empty once the transform has taken it over
    *result = made;
}

} // namespace

int32_t ExecuteTransform(kroobject* transform, ImageBufferDescriptor* input,
                         ImageBufferDescriptor* output) {
    return RunEntryOn(transform, [&](LibraryContext* context) {
        CheckTransform(transform, context);
        ScopedObjectLock lock(transform);
        // The kro:: prefix is needed: the bare name would find this entry first.
        kro::ExecuteTransform(transform, input, output);
    });
}

int32_t ExecuteTransformList(kroobject* library, int32_t itemCount, TransformChainItem* items,
                             ImageBufferDescriptor* input, ImageBufferDescriptor* output) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        ForEachEnabled(itemCount, items, context, [&](kroobject* transform, bool first) {
            // The first enabled transform reads the input and each later one reads the output in
            // place. For A, B the steps are input to output by A, then output to output by B. With
            // no enabled item the output is not written.
            kro::ExecuteTransform(transform, first ? input : output, output);
        });
    });
}

int32_t TransformPixels8(kroobject* transform, const uint8_t* source, uint8_t* destination) {
    return RunEntryOn(transform, [&](LibraryContext* context) {
        CheckTransform(transform, context);
        ScopedObjectLock lock(transform);
        TransformPixel8(transform, source, destination);
    });
}

int32_t TransformPixelsBits(kroobject* transform, const uint16_t* source, uint16_t* destination,
                            int32_t bits) {
    return RunEntryOn(transform, [&](LibraryContext* context) {
        CheckTransform(transform, context);
        ScopedObjectLock lock(transform);
        TransformPixelBits(transform, source, destination, bits);
    });
}

int32_t TransformPixels8List(kroobject* handle, int32_t itemCount, TransformChainItem* items,
                             const uint8_t* source, uint8_t* destination) {
    return RunEntryOn(handle, [&](LibraryContext* context) {
        ForEachEnabled(itemCount, items, context, [&](kroobject* transform, bool first) {
            TransformPixel8(transform, first ? source : destination, destination);
        });
    });
}

int32_t TransformPixelsBitsList(kroobject* handle, int32_t itemCount, TransformChainItem* items,
                                const uint16_t* source, uint16_t* destination, int32_t bits) {
    return RunEntryOn(handle, [&](LibraryContext* context) {
        ForEachEnabled(itemCount, items, context, [&](kroobject* transform, bool first) {
            // Every step uses the same bit count, so intermediate values stay in the destination
            // at that depth.
            TransformPixelBits(transform, first ? source : destination, destination, bits);
        });
    });
}

int32_t ApplyTransformToTable(kroobject* transform, kroobject* target) {
    return RunEntryOn(transform,
                      [&](LibraryContext* context) { ApplyToTable(transform, target, context); });
}

// Does not go through ForEachEnabled, because ApplyToTable already checks and locks each
// transform. An error at a later item leaves the changes of the earlier ones in the target.
int32_t ApplyTransformToTableList(kroobject* library, int32_t itemCount, TransformChainItem* items,
                                  kroobject* target) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        if (itemCount < 0 || (itemCount > 0 && items == nullptr))
            RaiseError(kKroErrorBadArgument, context);
        for (int32_t i = 0; i < itemCount; ++i)
            if (items[i].enabled != 0) ApplyToTable(&items[i].transform, target, context);
    });
}

int32_t FlattenLutSet(kroobject* library, int32_t itemCount, TransformChainItem* items,
                      kroobject* result) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        if (result == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kNoOutHandle);
        // The whole list is checked before anything is built, so a bad item costs no partial work.
        const std::vector<kroobject*> transforms = EnabledItems(itemCount, items, context);
        // An empty chain is refused, not turned into an identity; front() below also needs at
        // least one element.
        if (transforms.empty()) RaiseError(kKroErrorBadArgument, context);
        const ColorInfo* info = MainColorInfo(*TransformDataOf(transforms.front()));
        // The first enabled transform decides the colour space of the link; 0 is passed when it
        // has no colour info. The value matters only on the link route.
        const uint32_t space = info != nullptr ? info->stimulusCodes[kColorInfoSpaceCode] : 0;
        // A single transform of another flavour sends the whole chain through the link.
        const bool allLutSets = std::all_of(transforms.begin(), transforms.end(), [](kroobject* t) {
            return TransformDataOf(t)->flavor == kFlavorLut;
        });
        if (allLutSets)
            FlattenLutSets(library, transforms, result);
        else
            FlattenThroughLink(library, transforms, space, result);
    });
}

int32_t CreateParameterTransform(kroobject* library, kroobject* transform, float* parameters) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        if (transform == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kNoOutHandle);
        // Checks the one float before the object is created from it.
        RequireFiniteArray(parameters, 1, context);
        AttributeArguments keys;
        keys.Word(kTransformFlavorKey).Int(kFlavorAdjustment);
        keys.Word(kAdjustSaturationKey).Pointer(parameters);
        AttributeList list = keys.List();
        // Creates straight into the caller's handle, with no local copy in between.
        CreateObject(library, kTransformTypeId, transform, &list);
    });
}

} // namespace kro::entry
