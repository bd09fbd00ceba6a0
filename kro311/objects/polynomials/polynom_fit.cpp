// Least-squares fit of a Polynom's marked coefficients to samples, through the singular value
// decomposition of the design matrix.
#include <algorithm>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/polynomials/singular_values.h"

namespace kro {

namespace {

// Singular values below this fraction of the largest are dropped: the minimum-norm solution.
constexpr double kSingularThreshold = 1e-10;

// The basis value of every term at x, in term order.
void BasisValues(const PolynomData& d, const double x[kPolynomMaxInputs], double* basis) {
    std::vector<double> axis[kPolynomMaxInputs];
    const bool chebyshev = d.termFunction == kPolynomChebyshev;
    for (int k = 0; k < kPolynomMaxInputs; ++k) {
        const int32_t t = d.termCounts[k];
        std::vector<double>& p = axis[k];
        p.assign(static_cast<size_t>(t), 1.0);
        const double u = chebyshev ? 2.0 * x[k] - 1.0 : x[k];
        if (t > 1) p[1] = u;
        for (int32_t i = 2; i < t; ++i)
            p[i] = chebyshev ? 2.0 * u * p[i - 1] - p[i - 2] : p[i - 1] * u;
    }
    int64_t at = 0;
    for (int32_t i4 = 0; i4 < d.termCounts[3]; ++i4)
        for (int32_t i3 = 0; i3 < d.termCounts[2]; ++i3)
            for (int32_t i2 = 0; i2 < d.termCounts[1]; ++i2)
                for (int32_t i1 = 0; i1 < d.termCounts[0]; ++i1)
                    basis[at++] = axis[0][i1] * axis[1][i2] * axis[2][i3] * axis[3][i4];
}

float SampleOf(const ArrayDescriptor& a, int32_t channel, int32_t i) {
    return static_cast<const float*>(a.channelPointers[channel])[int64_t{i} * a.stride];
}

struct FitProblem {
    const PolynomData& d;
    const ArrayDescriptor& stimuli;
    const ArrayDescriptor& responses;
    LibraryContext* context;
    int32_t n;                  // samples
    std::vector<int32_t> terms; // the fitted terms, in term order
    std::vector<double> basis;  // per sample: every term's basis value

    // The basis values of sample i (0-based).
    const double* BasisOf(int32_t i) const {
        return &basis[static_cast<size_t>(i) * size_t(d.terms)];
    }

    void ComputeBasis() {
        basis.resize(static_cast<size_t>(n) * size_t(d.terms));
        for (int32_t i = 0; i < n; ++i) {
            double x[kPolynomMaxInputs] = {};
            for (int32_t k = 0; k < std::min(stimuli.channels, kPolynomMaxInputs); ++k)
                x[k] = SampleOf(stimuli, k, i);
            BasisValues(d, x, &basis[static_cast<size_t>(i) * size_t(d.terms)]);
        }
    }

    // Output o's targets less the terms it keeps fixed (coefficients that are neither 0 nor a
    // fitted term's), 1-based.
    std::vector<float> Targets(int32_t o, const std::vector<bool>& fits) const {
        std::vector<float> b(static_cast<size_t>(n) + 1, 0.0f);
        const float* c = d.coefficients[o];
        for (int32_t i = 0; i < n; ++i) {
            const double* v = BasisOf(i);
            double fixed = 0.0;
            for (int32_t t = 0; t < d.terms; ++t)
                if (!fits[static_cast<size_t>(t)] && c[t] != 0.0f) fixed += double(c[t]) * v[t];
            b[static_cast<size_t>(i) + 1] = static_cast<float>(SampleOf(responses, o, i) - fixed);
        }
        return b;
    }

    // Decomposes the design (column j: fitted term j times its factor), drops small singular
    // values and solves for each of the outputs.
    void Solve(const std::vector<double>& factors, const std::vector<int32_t>& outputs,
               std::vector<std::vector<double>>* solution) const {
        const int32_t m = static_cast<int32_t>(terms.size());
        const size_t width = static_cast<size_t>(m) + 1;
        std::vector<double> u((static_cast<size_t>(n) + 1) * width, 0.0);
        std::vector<double> v(width * width, 0.0);
        std::vector<double> w(width, 0.0);
        std::vector<double> work(width, 0.0);
        std::vector<double> x(width, 0.0);
        for (int32_t i = 1; i <= n; ++i) {
            PollCancel(context);
            const double* values = BasisOf(i - 1);
            for (int32_t j = 1; j <= m; ++j)
                u[static_cast<size_t>(i) * width + static_cast<size_t>(j)] =
                    values[terms[static_cast<size_t>(j) - 1]] * factors[static_cast<size_t>(j) - 1];
        }
        DecomposeSingularValues(u.data(), n, m, w.data(), v.data(), context);
        const double largest = *std::max_element(w.begin() + 1, w.end());
        for (int32_t j = 1; j <= m; ++j)
            if (w[static_cast<size_t>(j)] < largest * kSingularThreshold)
                w[static_cast<size_t>(j)] = 0.0;
        for (int32_t o : outputs) {
            std::vector<bool> fits(size_t(d.terms), false);
            for (int32_t j = 0; j < m; ++j)
                fits[size_t(terms[static_cast<size_t>(j)])] =
                    factors[static_cast<size_t>(j)] != 0.0;
            const std::vector<float> b = Targets(o, fits);
            SolveFromDecomposition(u.data(), w.data(), v.data(), n, m, b.data(), x.data(),
                                   work.data(), context);
            for (int32_t j = 0; j < m; ++j)
                (*solution)[static_cast<size_t>(o)][static_cast<size_t>(j)] =
                    x[static_cast<size_t>(j) + 1];
        }
    }
};

using Solution = std::vector<std::vector<double>>;

// Every output marks the same terms: one decomposition serves them all.
void FitPolynomShared(const FitProblem& problem, Solution* solution) {
    const size_t m = problem.terms.size();
    std::vector<int32_t> all(static_cast<size_t>(problem.d.dimension));
    for (size_t o = 0; o < all.size(); ++o)
        all[o] = static_cast<int32_t>(o);
    problem.Solve(std::vector<double>(m, 1.0), all, solution);
}

// One decomposition per output. A term the output does not mark gives a zero column, a zero
// singular value and a zero coefficient, which is not written back: it keeps its value.
void FitPolynomPerOutput(const FitProblem& problem, const Solution& start, Solution* solution) {
    const size_t m = problem.terms.size();
    for (int32_t o = 0; o < problem.d.dimension; ++o) {
        std::vector<double> factors(m);
        for (size_t j = 0; j < m; ++j)
            factors[j] = start[static_cast<size_t>(o)][j] == 1.0 ? 1.0 : 0.0;
        problem.Solve(factors, {o}, solution);
    }
}

} // namespace

int32_t EvaluatePolynomTerms(const PolynomData& d, const double x[kPolynomMaxInputs],
                             const bool* fitted, double* row) {
    std::vector<double> basis(size_t(d.terms));
    BasisValues(d, x, basis.data());
    int32_t m = 0;
    for (int32_t t = 0; t < d.terms; ++t)
        if (fitted[t]) row[++m] = basis[static_cast<size_t>(t)];
    return m;
}

void FitPolynom(kroobject* polynom, const ArrayDescriptor* stimuli,
                const ArrayDescriptor* responses, const void*) {
    LibraryContext* context = polynom->context;
    if (polynom->typeId != kPolynomTypeId || polynom->lockedData == nullptr || stimuli == nullptr ||
        responses == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    PolynomData& d = *PolynomDataOf(polynom);
    detail::CheckArrayLink(*stimuli, context);
    detail::CheckArrayLink(*responses, context);
    if (stimuli->sampleType != kArrayFloat || responses->sampleType != kArrayFloat ||
        responses->channels < d.dimension || stimuli->samples < 1 ||
        responses->samples < stimuli->samples)
        RaiseError(kKroErrorBadArgument, context);
    FitProblem problem{d, *stimuli, *responses, context, stimuli->samples, {}, {}};
    const int32_t outputs = d.dimension;
    for (int32_t t = 0; t < d.terms; ++t)
        for (int32_t o = 0; o < outputs; ++o)
            if (d.coefficients[o][t] == 1.0f) {
                problem.terms.push_back(t);
                break;
            }
    const auto m = static_cast<int32_t>(problem.terms.size());
    if (m == 0) return;
    bool shared = true;
    for (int32_t o = 1; o < outputs && shared; ++o)
        shared = std::equal(d.coefficients[o], d.coefficients[o] + d.terms, d.coefficients[0]);
    problem.ComputeBasis();
    // Start values: the marks (1.0, or 0.0 where an output leaves a fitted term out).
    Solution start(static_cast<size_t>(outputs), std::vector<double>(static_cast<size_t>(m)));
    for (int32_t o = 0; o < outputs; ++o)
        for (int32_t j = 0; j < m; ++j)
            start[static_cast<size_t>(o)][static_cast<size_t>(j)] =
                d.coefficients[o][problem.terms[static_cast<size_t>(j)]];
    Solution solution = start;
    if (shared)
        FitPolynomShared(problem, &solution);
    else
        FitPolynomPerOutput(problem, start, &solution);
    // Nothing is written before every output is solved: a raise leaves the coefficients.
    for (int32_t o = 0; o < outputs; ++o)
        for (int32_t j = 0; j < m; ++j)
            if (start[static_cast<size_t>(o)][static_cast<size_t>(j)] == 1.0)
                d.coefficients[o][problem.terms[static_cast<size_t>(j)]] =
                    static_cast<float>(solution[static_cast<size_t>(o)][static_cast<size_t>(j)]);
}

} // namespace kro
