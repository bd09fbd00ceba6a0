// The Evaluator class: its attribute table and the create, destroy, prepare, unprepare, get and
// apply-to-image slots.
#include <cstddef>
#include <new>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/transform/evaluator.h"

namespace kro {

namespace {

// Locking answers the block's own address, so the block is reached the same way whether or
// not the evaluator is locked at the moment (destroy may come at any lock count).
EvaluatorData* DataOf(kroobject* evaluator) {
    return static_cast<EvaluatorData*>(evaluator->data);
}

bool HoldsTable(const EvaluatorData& data) {
    return data.sourceClass == kTable4dTypeId;
}

// The header the get slot answers from: a Table4d's block begins with its own; any other
// source is asked for it.
void* SourceInfo(kroobject* evaluator) {
    EvaluatorData* data = DataOf(evaluator);
    if (data == nullptr) return nullptr;
    if (HoldsTable(*data)) return data->source.lockedData;
    ColorInfo* info = nullptr;
    GetObjectAttributes(3, &data->source, kKroKeyColorInfo, &info);
    return info;
}

// The sample depths the prepared image tables serve: the wide tables' when built, else 8 once
// the node tables are built; 0 until the index tables are built.
uint32_t PreparedBits(const FastTable& table, bool input) {
    struct Built {
        bool index;
        bool nodes;
        int32_t wideBits;
        int32_t outputBits;
    };
    Built built{};
    if (table.kind == 3)
        built = {table.indexTablesBuilt != 0, table.nodeTablesBuilt != 0, table.wideTablesBuiltBits,
                 table.outputBits};
    else if (table.kind == 4 || table.kind == 5)
        built = {table.four.indexTablesBuilt, table.four.nodeTablesBuilt, table.four.wideBits,
                 table.four.outputBits};
    if (!built.index) return 0;
    if (built.wideBits != 0)
        return static_cast<uint32_t>(input ? built.wideBits : built.outputBits);
    return built.nodes ? 8 : 0;
}

bool EvaluatorBitsHook(KeyCall& call) {
    const EvaluatorData* data = DataOf(call.object);
    const uint32_t bits =
        data != nullptr && HoldsTable(*data) ? PreparedBits(data->fastTable, call.k == 1) : 0;
    AnswerValue(call.list, bits);
    return true;
}

struct EvaluatorCreation {
    kroobject* source = nullptr;
};

// Create takes the source and nothing else; get answers the prepared depths, and the header
// keys through the ColorInfo group from the source's header.
constexpr KeyRow kEvaluatorRows[] = {
    {.key = kEvaluatorSourceKey,
     .value = KeyValue::Pointer,
     .places = kOnCreate,
     .made = offsetof(EvaluatorCreation, source)},
    {.key = kTransformInputBitsKey,
     .value = KeyValue::Word,
     .places = kOnGet,
     .keys = 2,
     .step = kFamilyEach,
     .hook = EvaluatorBitsHook},
};

constexpr KeyTable kEvaluatorKeys{.rows = kEvaluatorRows,
                                  .unknownOnCreate = UnknownKeys::Refuse,
                                  .group = &kColorInfoKeyGroup,
                                  .groupHeld = 0,
                                  .data = SourceInfo};

// Builds the fast table over the source, which stays locked for as long as the fast table
// views it. Float node data, or a grid no kind serves, raise kKroErrorNoMemory as the class
// always has; the source is then left as it was.
void BuildFastTable(kroobject* source, FastTable* table, LibraryContext* context) {
    LockObject(source);
    FastTableSource view{};
    if (!FillFastTableSource(source, &view) || CreateFastTable(view, 0, table) < 0) {
        FreeFastTable(table, context);
        UnlockObject(source);
        RaiseError(kKroErrorNoMemory, context);
    }
}

// The third kind of source applies itself to images: with its own handle, never with the
// evaluator's, whose data it would read as its own.
int32_t EvaluatorApplySlot(kroobject* evaluator, intptr_t a1, intptr_t a2, intptr_t a3) {
    kroobject& source = DataOf(evaluator)->source;
    return source.applyToImage(&source, a1, a2, a3);
}

// Every check comes before the take-over, so a refused create leaves the source with the
// caller. Once taken over, the caller's handle is emptied: releasing it later does nothing.
int32_t EvaluatorCreateSlot(kroobject* evaluator, AttributeList* list) {
    LibraryContext* context = evaluator->context;
    EvaluatorCreation creation;
    CreateWithKeys(kEvaluatorKeys, evaluator, &creation, list);
    kroobject* source = creation.source;
    if (source == nullptr || source == evaluator || source->typeId == 0 || source->data == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    const uint32_t sourceClass = source->typeId;
    const bool table = sourceClass == kTable4dTypeId;
    const bool named = sourceClass == kNamedColorsTypeId;
    if (!table && !named && source->applyToImage == nullptr)
        RaiseError(kKroErrorNotEvaluable, context);

    evaluator->dataSize = kEvaluatorDataSize;
    AllocObjectData(evaluator, context);
    auto* data = new (evaluator->lockedData) EvaluatorData{};
    data->sourceClass = sourceClass;
    if (table) BuildFastTable(source, &data->fastTable, context);
    if (!table && !named) evaluator->applyToImage = EvaluatorApplySlot;
    data->source = *source;
    InitObject(evaluator, source, 0);
    return 0;
}

void EvaluatorDestroySlot(kroobject* evaluator) {
    EvaluatorData* data = DataOf(evaluator);
    LibraryContext* context = evaluator->context;
    if (HoldsTable(*data)) {
        FreeFastTable(&data->fastTable, context);
        UnlockObject(&data->source);
    }
    ReleaseObject(&data->source, context);
}

void EvaluatorPrepareSlot(kroobject* evaluator) {
    EvaluatorData* data = DataOf(evaluator);
    if (HoldsTable(*data))
        LockFastTable(&data->fastTable, evaluator->context);
    else
        LockObject(&data->source);
}

void EvaluatorUnprepareSlot(kroobject* evaluator) {
    EvaluatorData* data = DataOf(evaluator);
    if (HoldsTable(*data))
        UnlockFastTable(&data->fastTable, evaluator->context);
    else
        UnlockObject(&data->source);
}

void InitEvaluatorClass(kroobject* evaluator) {
    evaluator->create = EvaluatorCreateSlot;
    evaluator->destroy = EvaluatorDestroySlot;
    evaluator->prepare = EvaluatorPrepareSlot;
    evaluator->unprepare = EvaluatorUnprepareSlot;
    evaluator->get = GetWithKeysSlot<kEvaluatorKeys>;
}

} // namespace

void RegisterEvaluatorClass(kroobject* library) {
    RegisterObjectClass(library, kEvaluatorTypeId, InitEvaluatorClass);
}

FastTable* FastTableOfEvaluator(kroobject* evaluator) {
    if (evaluator == nullptr || evaluator->typeId != kEvaluatorTypeId) return nullptr;
    EvaluatorData* data = DataOf(evaluator);
    return data != nullptr && HoldsTable(*data) ? &data->fastTable : nullptr;
}

void RefreshEvaluatorFastTable(kroobject* evaluator) {
    FastTable* current = FastTableOfEvaluator(evaluator);
    if (current == nullptr) return;
    LibraryContext* context = evaluator->context;
    // The new table is made before the old one goes, so a failure leaves the evaluator whole.
    FastTable fresh{};
    FastTableSource view{};
    if (!FillFastTableSource(&DataOf(evaluator)->source, &view) ||
        CreateFastTable(view, 0, &fresh) < 0) {
        FreeFastTable(&fresh, context);
        RaiseError(kKroErrorNoMemory, context);
    }
    if (evaluator->lockCount > 0) {
        LockFastTable(&fresh, context);
        UnlockFastTable(current, context);
    }
    FreeFastTable(current, context);
    *current = fresh;
}

kroobject* SourceOfEvaluator(kroobject* evaluator) {
    if (evaluator == nullptr || evaluator->typeId != kEvaluatorTypeId) return nullptr;
    EvaluatorData* data = DataOf(evaluator);
    return data != nullptr ? &data->source : nullptr;
}

} // namespace kro
