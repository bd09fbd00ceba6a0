// The costs of a penalty trial and its feasibility test. Every cost starts from the squared
// colour error e and a hue error weighted by the target's chroma (neutral targets pay nothing for
// hue); beyond an error of 0.1 the lightness and hue penalties grow with the error, so a trial
// far from the target is pulled toward its lightness and hue first and the ink is weighed once
// the colour is close.
#include <algorithm>
#include <cmath>

#include "kro311/gamut/separation/penalty_problem.h"
#include "kro311/objects/tables/table_curves.h"

namespace kro {

double PenaltyDeltaESquared(PenaltyProblem* problem) {
    const double* t = problem->target;
    const double* p = problem->response;
    return (t[0] - p[0]) * (t[0] - p[0]) + (t[1] - p[1]) * (t[1] - p[1]) +
           (t[2] - p[2]) * (t[2] - p[2]);
}

namespace {

// Errors below it count as a hit; the penalised error q = e - kPenaltyHitError is capped.
constexpr double kPenaltyHitError = 0.1;
constexpr double kPenaltyMaxPenalisedError = 1000.0;
// The chroma that the chroma cost table and the hue cost share spans.
constexpr double kPenaltyChromaSpan = 128.0;
// Response r of the ink-response cost, and the lightness percent of dl, are weighed in hundredths.
constexpr double kPenaltyHundredth = 0.01;

struct ErrorTerms {
    double e = 0.0;           // squared colour error
    double hue = 0.0;         // chroma-weighted squared hue error H
    double q = 0.0;           // e - 0.1, at most 1000
    double hueFraction = 0.0; // of the prediction
};

ErrorTerms TermsOf(PenaltyProblem& problem) {
    const double* p = problem.response;
    ErrorTerms terms;
    terms.e = PenaltyDeltaESquared(&problem);
    terms.hueFraction = PenaltyHueFraction(p[1], p[2]);
    double dh = std::fabs(problem.targetHue - terms.hueFraction);
    if (dh > 1.0) dh = 2.0 - dh;
    terms.hue = problem.targetChroma * problem.hueWeight * dh * dh;
    terms.q = std::min(terms.e - kPenaltyHitError, kPenaltyMaxPenalisedError);
    return terms;
}

// The error part shared by the ink costs: (H + 100 w dL^2) q + e.
double PenalisedError(const PenaltyProblem& problem, const ErrorTerms& terms) {
    const double dl = problem.response[0] - problem.target[0];
    return (terms.hue + 100.0 * problem.lightnessWeight * dl * dl) * terms.q + terms.e;
}

} // namespace

double PenaltyObjectiveTwoStage(PenaltyProblem* problem) {
    const ErrorTerms terms = TermsOf(*problem);
    if (terms.e <= kPenaltyHitError) return terms.e;
    // Lighter than the target is allowed up to the tolerance (black brings it down later);
    // darker is always penalised.
    const double dl = (problem->response[0] - problem->target[0]) * kPenaltyHundredth;
    const double tolerance = problem->lightnessTolerance;
    double lightness = 0.0;
    if (dl > tolerance)
        lightness = problem->lightnessWeight * (dl - tolerance) * (dl - tolerance);
    else if (dl < 0.0)
        lightness = problem->lightnessWeight * dl * dl;
    return (terms.hue + lightness) * std::max(terms.q, 0.0) + terms.e;
}

double PenaltyObjectiveInkSum(PenaltyProblem* problem) {
    double ink = 0.0;
    for (int32_t i = 0; i < problem->variableCount; ++i)
        ink += std::fabs(problem->trial[i]);
    const double spent = problem->inkWeight * ink;
    const ErrorTerms terms = TermsOf(*problem);
    if (terms.q < 0.0) return spent;
    return spent + 100.0 * PenalisedError(*problem, terms);
}

double PenaltyObjectiveInkResponse(PenaltyProblem* problem) {
    const double r = problem->response[3];
    const ErrorTerms terms = TermsOf(*problem);
    if (terms.q <= 0.0) return r * kPenaltyHundredth;
    return PenalisedError(*problem, terms) + (terms.q + 1.0) * r * kPenaltyHundredth;
}

double PenaltyObjectiveInkTables(PenaltyProblem* problem) {
    const ErrorTerms terms = TermsOf(*problem);
    const double error = terms.q > 0.0 ? PenalisedError(*problem, terms) : terms.e;
    // Both tables are read with the one input on all four channels.
    const double degrees =
        (terms.hueFraction < 0.0 ? terms.hueFraction + 2.0 : terms.hueFraction) * 180.0;
    float in[4] = {float(degrees), float(degrees), float(degrees), float(degrees)};
    EvaluateTableLinear(problem->hueTable, in, problem->hueCosts,
                        kTableMaskForward | kTableMaskChannels);
    const double pa = problem->response[1], pb = problem->response[2];
    const double chroma = std::min(std::sqrt(pa * pa + pb * pb), kPenaltyChromaSpan);
    std::fill(in, in + 4, float(chroma));
    EvaluateTableLinear(problem->chromaTable, in, problem->chromaCosts,
                        kTableMaskForward | kTableMaskChannels);
    double ink = 0.0;
    for (int32_t i = 0; i < problem->variableCount; ++i) {
        const double value = problem->trial[i];
        const double hue = value >= 0.0 ? problem->hueCosts[i] : 1.0 - problem->hueCosts[i];
        ink += (problem->chromaCosts[i] + hue * chroma / kPenaltyChromaSpan) * std::fabs(value);
    }
    return 100.0 * error + std::floor(problem->inkWeight * ink + 0.5);
}

int32_t IsPenaltyPointFeasible(const PenaltyProblem* problem) {
    const int32_t n = problem->variableCount;
    const double* x = problem->trial;
    int32_t negative = 0;
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        if (!(x[i] >= problem->lower[i] && x[i] <= problem->upper[i])) return 0;
        if (x[i] < 0.0) ++negative;
        sum += std::fabs(x[i]);
    }
    if (negative > 1) return 0;
    if ((problem->flags & kPenaltyInkLimit) != 0 && sum > problem->inkLimit) return 0;
    if ((problem->flags & kPenaltyMonotoneRows) == 0) return 1;
    for (int32_t i = 0; i < n; ++i) {
        const double p = problem->previousInRow[i];
        if (problem->rowDirection == kPenaltyRowShrinking) {
            if (p >= 0.0 ? !(x[i] >= 0.0 && x[i] <= p) : !(x[i] >= p && x[i] <= 0.0)) return 0;
        } else if (problem->rowDirection == kPenaltyRowGrowing) {
            if (p >= 0.0 ? !(x[i] >= p) : !(x[i] <= p)) return 0;
        }
    }
    return 1;
}

} // namespace kro
