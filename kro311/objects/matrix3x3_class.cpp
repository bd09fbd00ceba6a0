// The Matrix3x3 class: create, prepare, copy, set, get, evaluate-one-colour and apply-to-image
// slots.
#include <cstring>

#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/list_values.h"
#include "kro311/objects/matrix3x3.h"
#include "kro311/objects/table_class.h"

namespace kro {

namespace {

// Fills the slots of a matrix object with functions that walk the attribute lists by hand. Create
// starts from this identity, lets the list overwrite elements and header fields, and allocates the
// block once at the end. Set and get work on the header inside the finished block, and the two
// colour slots cast their arguments and call the shared matrix arithmetic.
constexpr float kIdentityElements[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Keys apply in list order, so a row given after the full element array replaces that row, and the
// array given last replaces all three.
int32_t CreateMatrix3x3(kroobject* matrix, AttributeList* list) {
    float elements[9];
    std::memcpy(elements, kIdentityElements, sizeof elements);
    ColorInfo info{};
    while (list->HasMore()) {
        const uint32_t key = list->TakeWord();
        // Stays -1 for a key that names no part of the matrix.
        int32_t first = -1;
        int32_t count = 3;
        if (key == kMatrixElementsKey) {
            first = 0;
            count = 9;
        } else if (key == kMatrixRow1Key || key == kMatrixRow2Key || key == kMatrixRow3Key) {
            // Row keys lie 0x1000 apart, so the shifted difference is the row index: the third row
            // gives 0x2000 >> 12 = 2 and starts at element 6.
            first = 3 * static_cast<int32_t>((key - kMatrixRow1Key) >> 12);
        }
        if (first >= 0) {
            for (int32_t i = 0; i < count; ++i)
                elements[first + i] = static_cast<float>(list->TakeDouble());
        } else if (!SetColorInfoAttribute(&info, key, list)) {
            // The value of an unused key must still be taken off the list, or the next TakeWord
            // would read it as a key.
            SkipKeyValue(key, list);
        }
    }
    AllocateMatrix3x3Block(matrix, elements, info, matrix->context);
    return 0;
}

void PrepareMatrix3x3(kroobject* matrix) {
    PrepareMatrix3x3Data(Matrix3x3DataOf(matrix));
}

// The integer tables depend on the elements alone, so a header change needs no rebuild.
void SetMatrix3x3(kroobject* matrix, AttributeList* list) {
    // The matrix itself is fixed once made; only its header changes.
    while (list->HasMore()) {
        const uint32_t key = list->TakeWord();
        if (!SetColorInfoAttribute(&Matrix3x3DataOf(matrix)->info, key, list))
            SkipKeyValue(key, list);
    }
}

uint32_t GetMatrix3x3(kroobject* matrix, uint32_t* currentKey, AttributeList* list) {
    return AnswerKeys(currentKey, list, [&](uint32_t key) {
        return GetColorInfoAttribute(&Matrix3x3DataOf(matrix)->info, key, list);
    });
}

// Short channel counts and null addresses return 0 without writing. Only the first three inputs
// and outputs are used.
int32_t EvaluateMatrix3x3Color(kroobject* matrix, intptr_t, intptr_t inputCount, intptr_t inputs,
                               intptr_t outputCount, intptr_t outputs) {
    if (inputCount < 3 || outputCount < 3 || inputs == 0 || outputs == 0) return 0;
    const auto* in = reinterpret_cast<const float*>(inputs);
    auto* out = reinterpret_cast<float*>(outputs);
    MultiplyMatrix3x3(matrix, in[0], in[1], in[2], &out[0], &out[1], &out[2]);
    return 0;
}

// The last argument is ignored; the -1 for unsuitable images is passed on to the caller.
int32_t ApplyMatrix3x3ToImage(kroobject* matrix, intptr_t source, intptr_t destination, intptr_t) {
    return ApplyMatrix3x3ToImage8(matrix, reinterpret_cast<const ImageBufferDescriptor*>(source),
                                  reinterpret_cast<ImageBufferDescriptor*>(destination));
}

} // namespace

void InitMatrix3x3Class(kroobject* matrix) {
    matrix->create = CreateMatrix3x3;
    matrix->prepare = PrepareMatrix3x3;
    matrix->set = SetMatrix3x3;
    matrix->get = GetMatrix3x3;
    matrix->read = ReadMatrix3x3File;
    matrix->write = WriteMatrix3x3File;
    matrix->evaluateColor = EvaluateMatrix3x3Color;
    matrix->applyToImage = ApplyMatrix3x3ToImage;
}

} // namespace kro
