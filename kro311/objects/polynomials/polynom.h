// Polynom: a tensor-product polynomial of up to four inputs with one to four outputs that share
// the same terms. Each input has its own degree; the basis is powers of the input or Chebyshev
// polynomials of 2x - 1. Fitted to samples by least squares, evaluated, scaled and sampled into
// Table4d grids.
#ifndef KRO311_OBJECTS_POLYNOMIALS_POLYNOM_H
#define KRO311_OBJECTS_POLYNOMIALS_POLYNOM_H

#include <cstddef>
#include <cstdint>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kPolynomTypeId = class_id::kPolynom;
constexpr int kPolynomMaxInputs = 4;
constexpr int kPolynomMaxOutputs = 4;

constexpr uint32_t kPolynomDegreesKey = 0x802084;
constexpr uint32_t kPolynomDegree1Key = 0x803081; // ... 0x806081
constexpr uint32_t kPolynomDimensionKey = 0x80a081;
constexpr uint32_t kPolynomTermFunctionKey = 0x809081;
constexpr uint32_t kPolynomCoefficientsKey = 0x8080f1;
constexpr uint32_t kPolynomCoefficients2Key = 0x80e0f2; // 0x80f0f3, 0x8100f4
constexpr uint32_t kPolynomCoefficients4Key = 0x8100f4;
constexpr uint32_t kPolynomCoefficientKey = 0x8070e1;
constexpr uint32_t kPolynomCoefficient2Key = 0x80b0e2; // 0x80c0e3, 0x80d0e4
constexpr uint32_t kPolynomFitSamplesKey = 0x811143;
constexpr uint32_t kPolynomAt4Key = 0x20d084;

// TermFunction 1: Chebyshev polynomials of 2x - 1; any other value: powers of x.
constexpr int32_t kPolynomChebyshev = 1;

// The private data block: this record, then Dimension arrays of `terms` floats. The 32-bit
// original holds the header, twelve record words and five pointers before the arrays; files
// record that size.
struct PolynomData {
    ColorInfo info;
    int32_t dimension;
    int32_t terms; // termCounts[0] x .. x termCounts[3]
    int32_t termFunction;
    int32_t termCounts[kPolynomMaxInputs]; // degree + 1 per input
    float* coefficients[5];                // outputs 1 .. Dimension; the rest null
};
constexpr int64_t kPolynomStoredRecordSize = kColorInfoSize + 12 * 4 + 5 * 4;

inline PolynomData* PolynomDataOf(kroobject* object) {
    return static_cast<PolynomData*>(object->lockedData);
}

// The number of terms of the degrees, or -1 for a negative degree or a product past 32 bits.
int64_t PolynomTermCount(const int32_t degrees[kPolynomMaxInputs]);
// Bytes of the block in memory and as files record it.
int64_t PolynomBlockSize(int32_t dimension, int64_t terms);
int64_t PolynomStoredDataSize(const kroobject* polynom);

// Points the first Dimension coefficient pointers at consecutive arrays after the record.
void LayoutPolynomData(kroobject* polynom);

// Allocates the block for the degrees and outputs (kKroErrorBadArgument for a Dimension outside
// 1..4, a negative degree or too many terms; kKroErrorNoMemory), stores the shape and the header,
// zero coefficients; the handle's old block is freed.
void AllocatePolynomBlock(kroobject* polynom, const int32_t degrees[kPolynomMaxInputs],
                          int32_t dimension, int32_t termFunction, const ColorInfo& info);

// Writes outputs 1 .. Dimension (as floats) through `outputs`; the others are not touched.
void EvaluatePolynom(const PolynomData& data, double x1, double x2, double x3, double x4,
                     float* const outputs[kPolynomMaxOutputs]);
// The evaluate-one-colour slot: inputs beyond the count (and beyond 4) are 0; writes the smaller
// of the output count and Dimension.
int32_t EvaluatePolynomColor(kroobject* polynom, intptr_t mode, intptr_t inputCount,
                             intptr_t inputs, intptr_t outputCount, intptr_t outputs);
// Every coefficient of every output times the factor.
void ScalePolynom(kroobject* polynom, float factor);
// Fills the node data of a float Table4d with the polynomial at every node, each input the
// node's index value over the axis's last index value (0 for a one-node axis). Progress per node,
// polling the cancel callback (kKroErrorCancelled; nodes written so far stay). kKroErrorBadArgument
// for a packed grid or another class.
void SamplePolynomToGrid(kroobject* polynom, kroobject* grid);

// The basis values of the terms in term order (input 1 fastest) whose coefficient is not 0 in
// some output, into row[1] .. row[m]: m is the count written. `fitted` marks the terms to take.
int32_t EvaluatePolynomTerms(const PolynomData& data, const double x[kPolynomMaxInputs],
                             const bool* fitted, double* row);

// Fits the coefficients marked 1.0 to the samples (stimulus channel k gives input k + 1,
// response channel o the targets of output o) by least squares through a singular value
// decomposition; every other coefficient keeps its value and is subtracted from the targets.
// Float descriptors only, with at least Dimension response channels and as many samples as the
// stimulus has (kKroErrorBadArgument). On any raise (cancel, memory, no convergence) the
// coefficients stay as they were.
void FitPolynom(kroobject* polynom, const ArrayDescriptor* stimuli,
                const ArrayDescriptor* responses, const void* unused);

void ReadPolynom(kroobject* polynom, ObjectIo* io);
void WritePolynom(kroobject* polynom, ObjectIo* io);

void InitPolynomClass(kroobject* polynom);
void RegisterPolynomClass(kroobject* library);

} // namespace kro

#endif
