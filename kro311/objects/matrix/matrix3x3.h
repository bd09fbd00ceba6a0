// Matrix3x3: a 3 x 3 colour matrix with float and 8-bit paths. The 8-bit path adds three
// products taken from nine precomputed integer tables (one per element).
#ifndef KRO311_OBJECTS_MATRIX_MATRIX3X3_H
#define KRO311_OBJECTS_MATRIX_MATRIX3X3_H

#include <cstddef>
#include <cstdint>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kMatrix3x3TypeId = class_id::kMatrix3x3;
constexpr uint32_t kMatrixElementsKey = 0x4020e9;
constexpr uint32_t kMatrixRow1Key = 0x4030e3;
constexpr uint32_t kMatrixRow2Key = 0x4040e3;
constexpr uint32_t kMatrixRow3Key = 0x4050e3;

constexpr int kMatrixTableLength = 256;

// Table entries are 32-bit: 16-bit entries and sums wrap once an element passes about 42.
// Entries saturate at a third of the 32-bit range so that a sum of three never overflows.
constexpr int32_t kMatrixTableLimit = 715827882;

// The private data block. 5972 bytes in the 32-bit original (16-bit tables, 4-byte pointers);
// here 32-bit tables and 8-byte pointers. Files record the original size.
struct Matrix3x3Data {
    ColorInfo info;
    float elements[9]; // row by row
    int32_t* tableArea;
    int32_t* tables[9];
    int32_t tableEntries[9][kMatrixTableLength];
};
constexpr int32_t kMatrix3x3DataSize = 10624;
constexpr int32_t kMatrix3x3StoredDataSize = 5972;
static_assert(sizeof(Matrix3x3Data) == kMatrix3x3DataSize, "Matrix3x3 data layout changed");
static_assert(offsetof(Matrix3x3Data, elements) == kColorInfoSize);

inline Matrix3x3Data* Matrix3x3DataOf(kroobject* object) {
    return static_cast<Matrix3x3Data*>(object->lockedData);
}

// Points the table area and the nine table pointers at the tables inside the block.
void PrepareMatrix3x3Data(Matrix3x3Data* data);
// te[i] = me x i truncated toward zero, saturated at kMatrixTableLimit; a NaN element gives 0.
void BuildMatrix3x3Tables(Matrix3x3Data* data);
// Multiplies the nine elements by the factor (as floats) and builds the tables anew.
void ScaleMatrix3x3(kroobject* matrix, float factor);
// The element table entry, exposed for tests of the saturation rule.
int32_t MatrixTableEntry(float element, int index);

// Allocates the block, stores header and elements, builds the tables; the old block is freed.
void AllocateMatrix3x3Block(kroobject* matrix, const float* elements, const ColorInfo& info,
                            LibraryContext* context);

void MultiplyMatrix3x3(kroobject* matrix, float x, float y, float z, float* out0, float* out1,
                       float* out2);
void ApplyMatrix3x3ToColor8(kroobject* matrix, uint8_t in0, uint8_t in1, uint8_t in2, uint8_t* out0,
                            uint8_t* out1, uint8_t* out2);
// 0 on success; -1 when either image is not a three-channel image of 8-bit samples, a sample
// pointer is missing, or the destination region is smaller than the source's.
int32_t ApplyMatrix3x3ToImage8(kroobject* matrix, const ImageBufferDescriptor* source,
                               ImageBufferDescriptor* destination);

// Solves m x = rhs for a 3 x 3 system (rows of m) by Cramer's rule, in double. False, with x
// untouched, when the determinant is 0.
bool SolveLinear3x3(const double m[3][3], const double rhs[3], double x[3]);

// The inverse of a 3 x 3 float matrix (both row by row) in single precision: the adjugate over
// the determinant by the rule of Sarrus. A matrix whose determinant is 0 or not finite gets NaN
// in every element, on purpose, so that a solver using the inverse rejects it; false then.
bool InvertMatrix3(const float matrix[9], float inverse[9]);

// The determinant of the nine elements (read as floats, computed in double). Raises
// kKroErrorBadArgument for a handle that is no locked Matrix3x3.
double DeterminantMatrix3x3(kroobject* matrix);
// Creates the destination as the inverse (elements rounded to float), with stimulus and response
// names and codes exchanged, ObjectVersion "2.0.1R", the library's Identification as Creator
// and the current date. What the destination held is released once the inverse is made. A
// determinant below 1e-24 in magnitude raises kKroErrorSingularMatrix and leaves the
// destination as it was; so does an inverse with an element past a float's range.
void InvertMatrix3x3(kroobject* source, kroobject* destination);
// Replaces the object by its inverse: the two handles are exchanged whole and the old matrix
// released. A singular matrix stays as it was.
void InvertMatrix3x3InPlace(kroobject* matrix);

} // namespace kro

#endif
