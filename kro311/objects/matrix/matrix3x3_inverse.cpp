// The determinant and inverse of a Matrix3x3 object.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/color_info.h"
#include "kro311/objects/matrix/matrix3x3.h"

namespace kro {

namespace {

// Below this the matrix counts as singular.
constexpr double kSingularDeterminant = 1e-24;

// Checks the type before the cast, so a handle of another class is never read as a matrix. The
// reference points into the object's block and lasts only as long as that block.
const Matrix3x3Data& MatrixDataOf(kroobject* matrix) {
    if (matrix->typeId != kMatrix3x3TypeId || matrix->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, matrix->context);
    return *Matrix3x3DataOf(matrix);
}

// Works in double because a product of three floats can leave the float range: 1e13 cubed is 1e39,
// past a float but easily held by a double.
double Determinant(const float* e) {
    const double m0 = e[0], m1 = e[1], m2 = e[2], m3 = e[3], m4 = e[4], m5 = e[5], m6 = e[6],
                 m7 = e[7], m8 = e[8];
    return m0 * m4 * m8 + m2 * m3 * m7 + m1 * m5 * m6 - m2 * m4 * m6 - m0 * m5 * m7 - m1 * m3 * m8;
}

} // namespace

// Each unknown is the determinant with column k replaced by rhs, divided by d. For the diagonal 2,
// 4, 5 and rhs 2, 8, 20, d is 40 and the replaced determinants are 40, 80 and 160, so x is 1, 2,
// 4. The arrays m and rhs are read again after x[0] is written, so x must not overlap them.
bool SolveLinear3x3(const double m[3][3], const double rhs[3], double x[3]) {
    auto determinant = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = determinant(m);
    if (d == 0) return false;
    for (int32_t k = 0; k < 3; ++k) {
        double column[3][3];
        // A fresh copy for each k, since the previous round overwrote a different column.
        std::memcpy(column, m, sizeof column);
        for (int32_t r = 0; r < 3; ++r)
            column[r][k] = rhs[r];
        x[k] = determinant(column) / d;
    }
    return true;
}

// The matrix is read into locals and the adjugate finished before the first write, so inverse may
// be the same array as matrix. The determinant is a float here: a diagonal of three 1e13 values
// overflows to infinity and is rejected, although DeterminantMatrix3x3 would give a finite result.
bool InvertMatrix3(const float matrix[9], float inverse[9]) {
    const float m0 = matrix[0], m1 = matrix[1], m2 = matrix[2], m3 = matrix[3], m4 = matrix[4],
                m5 = matrix[5], m6 = matrix[6], m7 = matrix[7], m8 = matrix[8];
    const float det =
        m0 * m4 * m8 + m1 * m5 * m6 + m2 * m3 * m7 - m2 * m4 * m6 - m0 * m5 * m7 - m1 * m3 * m8;
    if (det == 0.0f || !std::isfinite(det)) {
        std::fill_n(inverse, 9, std::numeric_limits<float>::quiet_NaN());
        return false;
    }
    // The adjugate is the transposed cofactor matrix, so entry 1 is built from m1, m2, m7 and m8,
    // the cofactor of element 3. Swapping rows and columns here would give the transpose of the
    // inverse.
    const float adjugate[9] = {m4 * m8 - m5 * m7, m2 * m7 - m1 * m8, m1 * m5 - m2 * m4,
                               m5 * m6 - m3 * m8, m0 * m8 - m2 * m6, m2 * m3 - m0 * m5,
                               m3 * m7 - m4 * m6, m1 * m6 - m0 * m7, m0 * m4 - m1 * m3};
    for (int32_t e = 0; e < 9; ++e)
        inverse[e] = adjugate[e] / det;
    return true;
}

double DeterminantMatrix3x3(kroobject* matrix) {
    return Determinant(MatrixDataOf(matrix).elements);
}

// Everything is computed into locals and a temporary handle before the destination is touched,
// which is what keeps it unchanged when an error is raised for the determinant or for an element.
void InvertMatrix3x3(kroobject* source, kroobject* destination) {
    LibraryContext* context = source->context;
    const Matrix3x3Data& s = MatrixDataOf(source);
    const double det = Determinant(s.elements);
    // The test is written as a negated >= so that a NaN determinant, for which every comparison is
    // false, is refused as well. A diagonal of three 1e-9 values gives 1e-27 and is refused too.
    if (!(std::fabs(det) >= kSingularDeterminant))
        RaiseError(kKroErrorSingularMatrix, context, Refusal::kMatrixSingular);
    const double m0 = s.elements[0], m1 = s.elements[1], m2 = s.elements[2], m3 = s.elements[3],
                 m4 = s.elements[4], m5 = s.elements[5], m6 = s.elements[6], m7 = s.elements[7],
                 m8 = s.elements[8];
    // Division stays in double and rounds to float once, in the loop below. For the diagonal 2, 4,
    // 5 the determinant is 40 and the diagonal entries are 20/40, 10/40 and 8/40, so 0.5, 0.25 and
    // 0.2.
    const double inverse[9] = {
        (m4 * m8 - m5 * m7) / det, (m2 * m7 - m1 * m8) / det, (m1 * m5 - m2 * m4) / det,
        (m5 * m6 - m3 * m8) / det, (m0 * m8 - m2 * m6) / det, (m2 * m3 - m0 * m5) / det,
        (m3 * m7 - m4 * m6) / det, (m1 * m6 - m0 * m7) / det, (m0 * m4 - m1 * m3) / det};
    float elements[9];
    for (int e = 0; e < 9; ++e) {
        elements[e] = static_cast<float>(inverse[e]);
        // An inverse past a float's range (a damaged matrix, elements of 1e-39 beside 1e30) is
        // singular as far as a float matrix can tell: infinite elements would convert nothing,
        // and no object file could keep them.
        if (!std::isfinite(elements[e]))
            RaiseError(kKroErrorSingularMatrix, context, Refusal::kMatrixInversePastFloat);
    }
    // The inverse runs the other way: stimulus and response exchanged, a fresh version, creator
    // and date.
    ColorInfo info{};
    CopyFieldText(info.stimulusName, kColorInfoTextSize, s.info.responseName);
    CopyFieldText(info.responseName, kColorInfoTextSize, s.info.stimulusName);
    for (int c = 0; c < kColorInfoCodeCount; ++c) {
        info.stimulusCodes[c] = s.info.responseCodes[c];
        info.responseCodes[c] = s.info.stimulusCodes[c];
    }
    CopyFieldText(info.objectVersion, kColorInfoVersionSize, kLibraryObjectVersion);
    CopyFieldText(info.creator, kColorInfoTextSize, context->identification);
    info.dateCode = ToDateCode(std::time(nullptr));
    // The copy into the destination at the end hands over the block this handle owns, so made must
    // not be released here.
    kroobject made{};
    InitObject(source, &made, kMatrix3x3TypeId);
    AllocateMatrix3x3Block(&made, elements, info, context);
    // Only a finished inverse reaches the destination.
    ReleaseObject(destination, context);
    *destination = made;
}

// If the inversion raises, the swap is not reached and the matrix keeps its block. After the swap
// the local handle holds the old matrix, so releasing it frees the old data and not the inverse.
void InvertMatrix3x3InPlace(kroobject* matrix) {
    kroobject inverse{};
    InvertMatrix3x3(matrix, &inverse);
    SwapBytes(matrix, &inverse, sizeof(kroobject));
    ReleaseObject(&inverse, inverse.context);
}

} // namespace kro
