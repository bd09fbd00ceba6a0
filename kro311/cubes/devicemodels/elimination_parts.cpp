// The elimination parts of a three-axis box polynomial. Written as F(u, v, w) = A + B v + C w +
// D v w with vectors A..D of polynomials of degree 1 in u, F = t is dotted with B x C, B x D and
// D x C; that eliminates v and w and leaves Delta ((A - t).G) + ((A - t).U) ((A - t).V) = 0 in u
// alone, with v = ((A - t).U) / Delta and w = ((A - t).V) / Delta at a root. The parts are split
// by their dependence on t so that an inversion forms one target's polynomial with a few
// multiply-adds.
#include <algorithm>

#include "kro311/cubes/devicemodels/cell_records.h"

namespace kro {

namespace {

// A polynomial in u of degree below 7, constant coefficient first, in single precision.
struct UPolynomial {
    float c[7] = {};
    int32_t terms = 1;
};

UPolynomial ULine(float constant, float slope) {
    UPolynomial p;
    p.c[0] = constant;
    p.c[1] = slope;
    p.terms = 2;
    return p;
}

UPolynomial UTimes(const UPolynomial& x, const UPolynomial& y) {
    UPolynomial p;
    p.terms = x.terms + y.terms - 1;
    for (int32_t i = 0; i < x.terms; ++i)
        for (int32_t k = 0; k < y.terms; ++k)
            p.c[i + k] += x.c[i] * y.c[k];
    return p;
}

UPolynomial UPlus(const UPolynomial& x, const UPolynomial& y) {
    UPolynomial p;
    p.terms = std::max(x.terms, y.terms);
    for (int32_t i = 0; i < p.terms; ++i)
        p.c[i] = (i < x.terms ? x.c[i] : 0.0f) + (i < y.terms ? y.c[i] : 0.0f);
    return p;
}

UPolynomial UMinus(const UPolynomial& x, const UPolynomial& y) {
    UPolynomial negated = y;
    for (float& c : negated.c)
        c = -c;
    return UPlus(x, negated);
}

UPolynomial UNegated(const UPolynomial& x) {
    return UMinus(UPolynomial{}, x);
}

// A colour vector (L, a, b) of polynomials in u.
struct UVector {
    UPolynomial j[3];
};

UVector UCross(const UVector& x, const UVector& y) {
    UVector r;
    for (int32_t k = 0; k < 3; ++k) {
        const int32_t p = (k + 1) % 3, q = (k + 2) % 3;
        r.j[k] = UMinus(UTimes(x.j[p], y.j[q]), UTimes(x.j[q], y.j[p]));
    }
    return r;
}

UPolynomial UDot(const UVector& x, const UVector& y) {
    return UPlus(UPlus(UTimes(x.j[0], y.j[0]), UTimes(x.j[1], y.j[1])), UTimes(x.j[2], y.j[2]));
}

// The vector of the monomials 1 + u (k) and u times it (k + 1) of the three channels.
UVector UPart(const float (&coefficients)[3][8], int32_t k) {
    UVector r;
    for (int32_t j = 0; j < 3; ++j)
        r.j[j] = ULine(coefficients[j][k], coefficients[j][k + 1]);
    return r;
}

// Stores the first `terms` coefficients of p and moves the cursor on.
void StoreU(const UPolynomial& p, int32_t terms, float*& at) {
    for (int32_t i = 0; i < terms; ++i)
        *at++ = i < p.terms ? p.c[i] : 0.0f;
}

} // namespace

// Every cut of a model's cells computes these parts for each cell it crosses (a printer build
// some 600 cuts of hundreds of cells): the polynomial helpers are inlined into one body, where
// their term counts are constants, in the same operations and order.
[[gnu::flatten]] void ComputeEliminationParts(const float (&coefficients)[3][8],
                                              float (&parts)[kEliminationParts]) {
    const UVector A = UPart(coefficients, 0), B = UPart(coefficients, 2),
                  C = UPart(coefficients, 4), D = UPart(coefficients, 6);
    const UVector G = UCross(B, C), V = UCross(B, D), U = UCross(D, C);
    const UPolynomial delta = UDot(G, D);
    const UPolynomial AU = UDot(A, U), AV = UDot(A, V);
    float* at = parts;
    StoreU(UPlus(UTimes(delta, UDot(A, G)), UTimes(AU, AV)), 7, at);
    for (int32_t j = 0; j < 3; ++j)
        StoreU(
            UMinus(UMinus(UNegated(UTimes(delta, G.j[j])), UTimes(U.j[j], AV)), UTimes(V.j[j], AU)),
            6, at);
    // Mixed products in the order ab, Lb, La, then the squares LL, aa, bb.
    constexpr int32_t kMixed[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    for (const auto& pair : kMixed)
        StoreU(UPlus(UTimes(U.j[pair[0]], V.j[pair[1]]), UTimes(U.j[pair[1]], V.j[pair[0]])), 5,
               at);
    for (int32_t j = 0; j < 3; ++j)
        StoreU(UTimes(U.j[j], V.j[j]), 5, at);
    StoreU(UNegated(AV), 4, at);
    for (int32_t j = 0; j < 3; ++j)
        StoreU(V.j[j], 3, at);
    StoreU(UNegated(AU), 4, at);
    for (int32_t j = 0; j < 3; ++j)
        StoreU(U.j[j], 3, at);
    StoreU(UNegated(delta), 4, at);
}

void DeferredEliminationParts::Complete(const CellTable& cells, int32_t record) const {
    if (record < 0 || size_t(record) >= made_.size() || made_[size_t(record)] != 0) return;
    using R = Neugebauer3Record;
    float coefficients[3][8];
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t k = 0; k < 8; ++k)
            coefficients[c][k] = cells.At(R::kCoefficients + 8 * c + k, record);
    float parts[kEliminationParts];
    ComputeEliminationParts(coefficients, parts);
    for (int32_t e = 0; e < kEliminationParts; ++e)
        cells.At(R::kElimination + e, record) = parts[e];
    made_[size_t(record)] = 1;
}

} // namespace kro
