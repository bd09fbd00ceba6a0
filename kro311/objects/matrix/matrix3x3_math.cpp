// Matrix3x3 arithmetic: the float product, the integer tables and the 8-bit paths.
#include <cmath>
#include <cstring>

#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/arrays/image8_pixels.h"
#include "kro311/objects/data_block.h"
#include "kro311/objects/matrix/matrix3x3.h"

namespace kro {

// Computes colours in two ways from one block: floats are multiplied by the elements directly,
// while 8-bit samples are looked up in nine tables and the entries added. The tables derive from
// the elements, so whatever changes an element must rebuild them, as scaling and allocation do.
// The table pointers lead into the block itself and must be set again whenever the block has been
// copied to another address.
void PrepareMatrix3x3Data(Matrix3x3Data* data) {
    data->tableArea = &data->tableEntries[0][0];
    for (int e = 0; e < 9; ++e)
        data->tables[e] = data->tableEntries[e];
}

// Element 0.5 at index 3 gives 1.5 and so 1; -0.5 gives -1. The NaN test comes first because no
// comparison would catch it before the cast; an infinite element at index 0 also lands there.
// Three saturated entries add up to 2147483646, one below the largest int32_t.
int32_t MatrixTableEntry(float element, int index) {
    double product = static_cast<double>(element) * index;
    if (std::isnan(product)) return 0;
    if (product >= kMatrixTableLimit) return kMatrixTableLimit;
    if (product <= -kMatrixTableLimit) return -kMatrixTableLimit;
    return static_cast<int32_t>(product); // truncation toward zero
}

void BuildMatrix3x3Tables(Matrix3x3Data* data) {
    PrepareMatrix3x3Data(data);
    for (int e = 0; e < 9; ++e)
        for (int i = 0; i < kMatrixTableLength; ++i)
            data->tableEntries[e][i] = MatrixTableEntry(data->elements[e], i);
}

void ScaleMatrix3x3(kroobject* matrix, float factor) {
    LockObject(matrix);
    Matrix3x3Data* data = Matrix3x3DataOf(matrix);
    for (float& element : data->elements)
        element *= factor;
    BuildMatrix3x3Tables(data);
    UnlockObject(matrix);
}

// The new block is complete before TakeOverBlock gives it to the matrix, so elements and info may
// point into the block being replaced.
void AllocateMatrix3x3Block(kroobject* matrix, const float* elements, const ColorInfo& info,
                            LibraryContext* context) {
    auto* data = static_cast<Matrix3x3Data*>(AllocZeroedBlock(kMatrix3x3DataSize, context));
    data->info = info;
    std::memcpy(data->elements, elements, sizeof data->elements);
    BuildMatrix3x3Tables(data);
    TakeOverBlock(matrix, data, kMatrix3x3DataSize, context);
}

// The inputs are passed by value, so the outputs may be the same variables. Results are not
// clamped.
void MultiplyMatrix3x3(kroobject* matrix, float x, float y, float z, float* out0, float* out1,
                       float* out2) {
    const float* m = Matrix3x3DataOf(matrix)->elements;
    *out0 = m[0] * x + m[1] * y + m[2] * z;
    *out1 = m[3] * x + m[4] * y + m[5] * z;
    *out2 = m[6] * x + m[7] * y + m[8] * z;
}

namespace {

// The limits are tested before narrowing; a plain cast would turn 300 into 44.
uint8_t ClampToByte(int32_t sum) {
    return sum < 0 ? 0 : sum > 255 ? 255 : static_cast<uint8_t>(sum);
}

// Each product was truncated on its own: elements 0.5 and 0.5 with samples 3 and 3 give 1 + 1 = 2,
// not 3. The samples are read again after out[0] is written, so in and out must be separate.
void ConvertColor8(const Matrix3x3Data& data, const uint8_t* in, uint8_t* out) {
    const int32_t* const* t = data.tables;
    out[0] = ClampToByte(t[0][in[0]] + t[1][in[1]] + t[2][in[2]]);
    out[1] = ClampToByte(t[3][in[0]] + t[4][in[1]] + t[5][in[2]]);
    out[2] = ClampToByte(t[6][in[0]] + t[7][in[1]] + t[8][in[2]]);
}

} // namespace

void ApplyMatrix3x3ToColor8(kroobject* matrix, uint8_t in0, uint8_t in1, uint8_t in2, uint8_t* out0,
                            uint8_t* out1, uint8_t* out2) {
    const uint8_t in[3] = {in0, in1, in2};
    uint8_t out[3];
    ConvertColor8(*Matrix3x3DataOf(matrix), in, out);
    *out0 = out[0];
    *out1 = out[1];
    *out2 = out[2];
}

int32_t ApplyMatrix3x3ToImage8(kroobject* matrix, const ImageBufferDescriptor* source,
                               ImageBufferDescriptor* destination) {
    Image8Channels in;
    Image8Channels out;
    if (source == nullptr || destination == nullptr ||
        !ViewImage8Pair(*source, *destination, 3, &in, &out))
        return -1;
    // Read only after both images are accepted, so a refused pair returns before the matrix is
    // used.
    const Matrix3x3Data& data = *Matrix3x3DataOf(matrix);
    ForEachPixel8(in, out, 3, source->regionWidth, source->regionHeight,
                  [&data](const uint8_t* samplesIn, uint8_t* samplesOut) {
                      ConvertColor8(data, samplesIn, samplesOut);
                  });
    return 0;
}

} // namespace kro
