// Evaluator: the object a finished colour link runs through. It takes over one source object
// and answers for it with the fastest machinery the source allows: a Table4d gets a fast table,
// a NamedColors list is only held, and any other class that applies itself to images is held
// with its apply-to-image operation.
#ifndef KRO311_TRANSFORM_EVALUATOR_H
#define KRO311_TRANSFORM_EVALUATOR_H

#include <cstddef>
#include <cstdint>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"
#include "kro311/transform/fasttables/fast_table.h"

namespace kro {

constexpr uint32_t kEvaluatorTypeId = class_id::kEvaluator;
constexpr uint32_t kEvaluatorSourceKey = 0xd01141;
constexpr uint32_t kTransformInputBitsKey = 0x12030a1;
constexpr uint32_t kTransformOutputBitsKey = 0x12040a1;
// The one class besides Table4d that an evaluator holds without an apply-to-image operation.
constexpr uint32_t kNamedColorsTypeId = class_id::kNamedColors;

// The private data block. 1264 bytes in the 32-bit original, where the body was either the
// fast table or an 80-byte copy of the source handle. Here the source handle (152 bytes) is kept
// for every kind, beside the fast table: the fast table only views the Table4d, so the
// evaluator owns the table and keeps it locked while the fast table lives. Evaluators are never
// stored, so no file records this size.
struct EvaluatorData {
    uint32_t sourceClass; // the source's type id, fixed at create
    kroobject source;     // the source object taken over
    FastTable fastTable;  // Table4d sources only
};
constexpr int32_t kEvaluatorDataSize = 1336; // x86-64
static_assert(sizeof(EvaluatorData) == kEvaluatorDataSize, "Evaluator data layout changed");
static_assert(offsetof(EvaluatorData, fastTable) == 160);

void RegisterEvaluatorClass(kroobject* library);

// The evaluator's fast table when its source is a Table4d, else null (also for a handle of
// another class).
FastTable* FastTableOfEvaluator(kroobject* evaluator);
// Builds the fast table again from the source's node data (the table runs packed copies of
// them), for a source changed in place; nothing for an evaluator without one. Raises
// kKroErrorNoMemory and leaves the old table when the new one cannot be made.
void RefreshEvaluatorFastTable(kroobject* evaluator);
// The source object the evaluator holds, or null for a handle of another class.
kroobject* SourceOfEvaluator(kroobject* evaluator);

} // namespace kro

#endif
