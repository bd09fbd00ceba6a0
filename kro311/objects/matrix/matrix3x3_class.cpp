// The Matrix3x3 class: its attribute table, and the create, prepare, evaluate-one-colour and
// apply-to-image slots.
#include <cstddef>

#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/arrays/array_appliers.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/table_class.h"

namespace kro {

namespace {

// Connects the matrix arithmetic to an object's slots. Creation gathers the key values in a
// temporary record that starts as the identity matrix, then builds the data block from it in one
// step. The key table drives create, set and get, and its two matrix rows are open on create only,
// so the integer tables never fall behind the elements. The evaluate and apply slots cast their
// integer arguments to pointers and pass them to the shared matrix functions.
struct Matrix3x3Creation {
    float elements[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; // row by row
    ColorInfo info{};
};

// The matrix itself is fixed once made: set and get reach only its header.
constexpr KeyRow kMatrix3x3Rows[] = {
    {.key = kMatrixElementsKey,
     .value = KeyValue::Float,
     .places = kOnCreate,
     .made = offsetof(Matrix3x3Creation, elements)},
    {.key = kMatrixRow1Key,
     .value = KeyValue::Float,
     .places = kOnCreate,
     .keys = 3,
     .step = kFamilyEach,
     .made = offsetof(Matrix3x3Creation, elements)},
};

// The two offsets place the same header in two structures: groupMade in the creation record,
// groupHeld in the finished block. Moving either info field is covered by offsetof.
constexpr KeyTable kMatrix3x3Keys{.rows = kMatrix3x3Rows,
                                  .group = &kColorInfoKeyGroup,
                                  .groupMade = offsetof(Matrix3x3Creation, info),
                                  .groupHeld = offsetof(Matrix3x3Data, info)};

// A list that names only the second row leaves the first and third as identity rows.
int32_t Matrix3x3CreateSlot(kroobject* matrix, AttributeList* list) {
    Matrix3x3Creation creation;
    CreateWithKeys(kMatrix3x3Keys, matrix, &creation, list);
    AllocateMatrix3x3Block(matrix, creation.elements, creation.info, matrix->context);
    return 0;
}

void Matrix3x3PrepareSlot(kroobject* matrix) {
    PrepareMatrix3x3Data(Matrix3x3DataOf(matrix));
}

// Fewer than three channels on either side, or a null address, returns 0 with the outputs
// untouched. Channels past the third are neither read nor written.
int32_t Matrix3x3EvaluateSlot(kroobject* matrix, intptr_t, intptr_t inputCount, intptr_t inputs,
                              intptr_t outputCount, intptr_t outputs) {
    if (inputCount < 3 || outputCount < 3 || inputs == 0 || outputs == 0) return 0;
    const auto* in = reinterpret_cast<const float*>(inputs);
    auto* out = reinterpret_cast<float*>(outputs);
    MultiplyMatrix3x3(matrix, in[0], in[1], in[2], &out[0], &out[1], &out[2]);
    return 0;
}

int32_t Matrix3x3ApplySlot(kroobject* matrix, intptr_t source, intptr_t destination, intptr_t) {
    return ApplyMatrix3x3ToImage8(matrix, reinterpret_cast<const ImageBufferDescriptor*>(source),
                                  reinterpret_cast<ImageBufferDescriptor*>(destination));
}

} // namespace

void InitMatrix3x3Class(kroobject* matrix) {
    matrix->create = Matrix3x3CreateSlot;
    matrix->prepare = Matrix3x3PrepareSlot;
    matrix->set = SetWithKeysSlot<kMatrix3x3Keys>;
    matrix->get = GetWithKeysSlot<kMatrix3x3Keys>;
    matrix->read = ReadMatrix3x3File;
    matrix->write = WriteMatrix3x3File;
    matrix->evaluateColor = Matrix3x3EvaluateSlot;
    matrix->evaluateBuffers = ApplyMatrix3x3ToArrays;
    matrix->applyToImage = Matrix3x3ApplySlot;
}

} // namespace kro
