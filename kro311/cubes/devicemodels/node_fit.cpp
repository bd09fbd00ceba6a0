// Fitting a measured Cube's nodes to every patch: regularised least squares with the model's
// cell interpolation as the observation of each patch, solved by preconditioned conjugate
// gradients over the nodes (the normal matrix is applied, never formed).
#include "kro311/cubes/devicemodels/node_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/cubes/cube.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/objects/arrays/array_descriptor.h"

namespace kro {

namespace {

// A patch within this of a level's span counts as reaching it (device fractions).
constexpr double kSpanReach = 1e-6;
// A multilinear mode of the ink cube the patches pin less than this share of the best-pinned
// one is free: the fit could put any colour there.
constexpr double kFreeModeShare = 1e-7;

using Colour = std::array<double, 3>;

// The grid the fit runs over: per axis its level count, node stride and device levels.
struct FitGrid {
    int32_t axes = 0;
    int32_t counts[4] = {};
    int64_t strides[4] = {};
    int64_t nodes = 1;
    const DeviceModelRecord* record = nullptr;
    double Level(int32_t axis, int32_t l) const { return DeviceTableAt(record->levels, l, axis); }
    double Response(int32_t axis, int32_t l) const {
        return DeviceTableAt(record->responseLevels, l, axis);
    }
};

// One patch as the cells see it: the low corner node of its cell, its fraction along each axis
// of the cell (in the model's own axis coordinates), and its colour.
struct Observation {
    int64_t base;
    double t[4];
    Colour colour;
};

FitGrid FitGridOf(const DeviceModelRecord& record) {
    FitGrid grid;
    grid.axes = int32_t(record.channels);
    grid.record = &record;
    for (int32_t a = 0; a < grid.axes; ++a) {
        grid.counts[a] = int32_t(record.gridCounts[a]) + 1;
        grid.strides[a] = grid.nodes;
        grid.nodes *= grid.counts[a];
    }
    return grid;
}

Observation Observe(const FitGrid& grid, const MeasurementPatches& p, int32_t i) {
    const AxisLines lines = ForwardLines(*grid.record);
    const bool mapped = AxesLinearised(*grid.record);
    Observation o{};
    for (int32_t a = 0; a < grid.axes; ++a) {
        int32_t cell = 0;
        const double x = PlacedDeviceValue(p, a, i);
        const double u = MapOnAxis(lines, a, uint32_t(grid.counts[a] - 1), x, mapped,
                                   LevelEnds::ExtendEndCell, &cell);
        const double r0 = grid.Response(a, cell), r1 = grid.Response(a, cell + 1);
        o.t[a] = std::clamp((u - r0) / (r1 - r0), 0.0, 1.0);
        o.base += cell * grid.strides[a];
    }
    for (int32_t c = 0; c < 3; ++c)
        o.colour[size_t(c)] = p.colors[c][i];
    return o;
}

// The weights of the cell corners of an observation, corner bit a set: the high level of axis a.
void CornerWeights(const FitGrid& grid, const Observation& o, double* weights, int64_t* offsets) {
    const int32_t corners = 1 << grid.axes;
    for (int32_t corner = 0; corner < corners; ++corner) {
        double w = 1.0;
        int64_t offset = 0;
        for (int32_t a = 0; a < grid.axes; ++a) {
            const bool high = ((corner >> a) & 1) != 0;
            w *= high ? o.t[a] : 1.0 - o.t[a];
            if (high) offset += grid.strides[a];
        }
        weights[corner] = w;
        offsets[corner] = offset;
    }
}

// The cause of a span no patch reaches, by axis.
constexpr Refusal kAxisGaps[4] = {Refusal::kNodeFitAxisGap1, Refusal::kNodeFitAxisGap2,
                                  Refusal::kNodeFitAxisGap3, Refusal::kNodeFitAxisGap4};

// The refusals of a chart that cannot carry the fit: too few patches, an axis span between two
// neighbouring levels that no patch reaches, a multilinear mode of the ink cube the patches
// leave free.
void CheckSupport(const FitGrid& grid, const MeasurementPatches& p, LibraryContext* context) {
    if (p.count < kNodeFitFewestPatches)
        RaiseError(kKroErrorTooFewPatches, context, Refusal::kNodeFitTooFewPatches);
    for (int32_t a = 0; a < grid.axes; ++a)
        for (int32_t l = 0; l + 1 < grid.counts[a]; ++l) {
            const double low = grid.Level(a, l) - kSpanReach;
            const double high = grid.Level(a, l + 1) + kSpanReach;
            bool reached = false;
            for (int32_t i = 0; i < p.count && !reached; ++i) {
                const double x = PlacedDeviceValue(p, a, i);
                reached = x >= low && x <= high;
            }
            if (!reached) RaiseError(kKroErrorTooFewPatches, context, kAxisGaps[a]);
        }
    // The Gram matrix of the multilinear modes over the ink cube at the patches, by Cholesky:
    // a pivot that vanishes is a mode no patch pins.
    const int32_t modes = 1 << grid.axes;
    std::vector<double> gram(size_t(modes * modes), 0.0);
    for (int32_t i = 0; i < p.count; ++i) {
        double basis[16];
        for (int32_t m = 0; m < modes; ++m) {
            double b = 1.0;
            for (int32_t a = 0; a < grid.axes; ++a) {
                const double first = grid.Level(a, 0), last = grid.Level(a, grid.counts[a] - 1);
                const double x =
                    std::clamp((PlacedDeviceValue(p, a, i) - first) / (last - first), 0.0, 1.0);
                b *= ((m >> a) & 1) != 0 ? x : 1.0 - x;
            }
            basis[m] = b;
        }
        for (int32_t r = 0; r < modes; ++r)
            for (int32_t c = 0; c < modes; ++c)
                gram[size_t(r * modes + c)] += basis[r] * basis[c];
    }
    double largest = 0.0;
    for (int32_t m = 0; m < modes; ++m)
        largest = std::max(largest, gram[size_t(m * modes + m)]);
    for (int32_t k = 0; k < modes; ++k) {
        double pivot = gram[size_t(k * modes + k)];
        for (int32_t j = 0; j < k; ++j)
            pivot -= gram[size_t(k * modes + j)] * gram[size_t(k * modes + j)];
        if (!(pivot > kFreeModeShare * largest))
            RaiseError(kKroErrorTooFewPatches, context, Refusal::kNodeFitFreeMode);
        const double root = std::sqrt(pivot);
        gram[size_t(k * modes + k)] = root;
        for (int32_t r = k + 1; r < modes; ++r) {
            double v = gram[size_t(r * modes + k)];
            for (int32_t j = 0; j < k; ++j)
                v -= gram[size_t(r * modes + j)] * gram[size_t(k * modes + j)];
            gram[size_t(r * modes + k)] = v / root;
        }
    }
}

// The second difference of an axis at an inner level, over uneven level steps, scaled by the
// axis's mean step squared so that even steps give 1, -2, 1.
struct Curvature {
    double low, middle, high;
};

std::vector<Curvature> AxisCurvatures(const FitGrid& grid, int32_t axis) {
    const int32_t n = grid.counts[axis];
    const double mean = (grid.Level(axis, n - 1) - grid.Level(axis, 0)) / (n - 1);
    std::vector<Curvature> terms(size_t(n), Curvature{0, 0, 0});
    for (int32_t l = 1; l + 1 < n; ++l) {
        const double h1 = grid.Level(axis, l) - grid.Level(axis, l - 1);
        const double h2 = grid.Level(axis, l + 1) - grid.Level(axis, l);
        const double scale = mean * mean * 2.0 / (h1 + h2);
        terms[size_t(l)] = {scale / h1, -scale * (1.0 / h1 + 1.0 / h2), scale / h2};
    }
    return terms;
}

// The normal matrix of the fit, applied: patches' interpolation squared plus the smoothness.
class NormalMatrix {
  public:
    NormalMatrix(const FitGrid& grid, const std::vector<Observation>& observations)
        : grid_(grid), observations_(observations) {
        for (int32_t a = 0; a < grid.axes; ++a)
            curvatures_[size_t(a)] = AxisCurvatures(grid, a);
        const int32_t corners = 1 << grid.axes;
        weights_.resize(observations.size() * size_t(corners));
        offsets_.resize(size_t(corners));
        for (size_t i = 0; i < observations.size(); ++i)
            CornerWeights(grid, observations[i], &weights_[i * size_t(corners)], offsets_.data());
    }

    // out = M v, three colours a node.
    void Apply(const std::vector<Colour>& v, std::vector<Colour>& out) const {
        std::fill(out.begin(), out.end(), Colour{0, 0, 0});
        const size_t corners = offsets_.size();
        for (size_t i = 0; i < observations_.size(); ++i) {
            const double* w = &weights_[i * corners];
            const int64_t base = observations_[i].base;
            Colour at{0, 0, 0};
            for (size_t k = 0; k < corners; ++k)
                for (size_t c = 0; c < 3; ++c)
                    at[c] += w[k] * v[size_t(base + offsets_[k])][c];
            for (size_t k = 0; k < corners; ++k)
                for (size_t c = 0; c < 3; ++c)
                    out[size_t(base + offsets_[k])][c] += w[k] * at[c];
        }
        ForEachCurvature([&](int64_t n, int64_t s, const Curvature& d) {
            for (size_t c = 0; c < 3; ++c) {
                const double r =
                    kNodeFitSmoothness * (d.low * v[size_t(n - s)][c] + d.middle * v[size_t(n)][c] +
                                          d.high * v[size_t(n + s)][c]);
                out[size_t(n - s)][c] += d.low * r;
                out[size_t(n)][c] += d.middle * r;
                out[size_t(n + s)][c] += d.high * r;
            }
        });
    }

    // The matrix's diagonal, for the preconditioner.
    std::vector<double> Diagonal() const {
        std::vector<double> diagonal(size_t(grid_.nodes), 0.0);
        const size_t corners = offsets_.size();
        for (size_t i = 0; i < observations_.size(); ++i)
            for (size_t k = 0; k < corners; ++k) {
                const double w = weights_[i * corners + k];
                diagonal[size_t(observations_[i].base + offsets_[k])] += w * w;
            }
        ForEachCurvature([&](int64_t n, int64_t s, const Curvature& d) {
            diagonal[size_t(n - s)] += kNodeFitSmoothness * d.low * d.low;
            diagonal[size_t(n)] += kNodeFitSmoothness * d.middle * d.middle;
            diagonal[size_t(n + s)] += kNodeFitSmoothness * d.high * d.high;
        });
        return diagonal;
    }

    // The right-hand side, A' c.
    std::vector<Colour> Projected() const {
        std::vector<Colour> b(size_t(grid_.nodes), Colour{0, 0, 0});
        const size_t corners = offsets_.size();
        for (size_t i = 0; i < observations_.size(); ++i)
            for (size_t k = 0; k < corners; ++k)
                for (size_t c = 0; c < 3; ++c)
                    b[size_t(observations_[i].base + offsets_[k])][c] +=
                        weights_[i * corners + k] * observations_[i].colour[c];
        return b;
    }

    // The model's colour at observation i from node colours v.
    Colour Predicted(const std::vector<Colour>& v, size_t i) const {
        const size_t corners = offsets_.size();
        Colour at{0, 0, 0};
        for (size_t k = 0; k < corners; ++k)
            for (size_t c = 0; c < 3; ++c)
                at[c] +=
                    weights_[i * corners + k] * v[size_t(observations_[i].base + offsets_[k])][c];
        return at;
    }

  private:
    // Every inner level of every axis: f(node, axis stride, its curvature).
    template <class F> void ForEachCurvature(F&& f) const {
        for (int64_t n = 0; n < grid_.nodes; ++n)
            for (int32_t a = 0; a < grid_.axes; ++a) {
                const int64_t l = n / grid_.strides[a] % grid_.counts[a];
                if (l == 0 || l + 1 == grid_.counts[a]) continue;
                f(n, grid_.strides[a], curvatures_[size_t(a)][size_t(l)]);
            }
    }

    const FitGrid& grid_;
    const std::vector<Observation>& observations_;
    std::array<std::vector<Curvature>, 4> curvatures_;
    std::vector<double> weights_;
    std::vector<int64_t> offsets_;
};

// Jacobi-preconditioned conjugate gradients, the three colours side by side; answers the steps,
// or -1 when a colour's residual has not fallen to the tolerance.
int32_t SolveNodes(const NormalMatrix& matrix, std::vector<Colour>& x) {
    const std::vector<Colour> b = matrix.Projected();
    const std::vector<double> diagonal = matrix.Diagonal();
    const size_t n = b.size();
    std::vector<Colour> r = b, z(n), p(n), q(n);
    x.assign(n, Colour{0, 0, 0});
    Colour rz{0, 0, 0}, goal{0, 0, 0};
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < 3; ++c) {
            z[i][c] = r[i][c] / diagonal[i];
            p[i][c] = z[i][c];
            rz[c] += r[i][c] * z[i][c];
            goal[c] += b[i][c] * b[i][c];
        }
    for (size_t c = 0; c < 3; ++c)
        goal[c] *= kNodeFitTolerance * kNodeFitTolerance;
    for (int32_t step = 0; step < kNodeFitMostSteps; ++step) {
        Colour rr{0, 0, 0};
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < 3; ++c)
                rr[c] += r[i][c] * r[i][c];
        if (rr[0] <= goal[0] && rr[1] <= goal[1] && rr[2] <= goal[2]) return step;
        matrix.Apply(p, q);
        Colour pq{0, 0, 0};
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < 3; ++c)
                pq[c] += p[i][c] * q[i][c];
        Colour alpha{0, 0, 0}, next{0, 0, 0};
        for (size_t c = 0; c < 3; ++c)
            alpha[c] = pq[c] > 0.0 ? rz[c] / pq[c] : 0.0;
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < 3; ++c) {
                x[i][c] += alpha[c] * p[i][c];
                r[i][c] -= alpha[c] * q[i][c];
                z[i][c] = r[i][c] / diagonal[i];
                next[c] += r[i][c] * z[i][c];
            }
        for (size_t c = 0; c < 3; ++c) {
            const double beta = rz[c] > 0.0 ? next[c] / rz[c] : 0.0;
            rz[c] = next[c];
            for (size_t i = 0; i < n; ++i)
                p[i][c] = z[i][c] + beta * p[i][c];
        }
    }
    return -1;
}

} // namespace

NodeFitReport FitNodesToPatches(kroobject* table, kroobject* measured,
                                const DeviceModelRecord& record, LibraryContext* context) {
    const FitGrid grid = FitGridOf(record);
    const MeasurementPatches patches = ReadMeasurementPatches(table, grid.axes, context);
    CubeData* cube = measured != nullptr ? CubeDataOf(measured) : nullptr;
    if (cube == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    const CubeStage& stage = cube->stages[kCubeGrid];
    if (cube->stimulusDimension != grid.axes || stage.sides == nullptr ||
        stage.arrays.channels < 4 || stage.arrays.channelPointers == nullptr ||
        stage.arrays.sampleType != kArrayFloat || stage.arrays.samples < grid.nodes)
        RaiseError(kKroErrorBadArgument, context, Refusal::kNodeGridNotTheModelsLevels);
    for (int32_t a = 0; a < grid.axes; ++a)
        if (stage.sides[a] != grid.counts[a])
            RaiseError(kKroErrorBadArgument, context, Refusal::kNodeGridNotTheModelsLevels);
    CheckSupport(grid, patches, context);

    std::vector<Observation> observations;
    observations.reserve(size_t(patches.count));
    for (int32_t i = 0; i < patches.count; ++i)
        observations.push_back(Observe(grid, patches, i));
    const NormalMatrix matrix(grid, observations);
    std::vector<Colour> nodes;
    NodeFitReport report;
    report.patches = patches.count;
    report.steps = SolveNodes(matrix, nodes);
    if (report.steps < 0)
        RaiseError(kKroErrorTooFewPatches, context, Refusal::kNodeFitNoConvergence);
    for (size_t i = 0; i < observations.size(); ++i) {
        const Colour at = matrix.Predicted(nodes, i);
        double d2 = 0.0;
        for (size_t c = 0; c < 3; ++c)
            d2 += (at[c] - observations[i].colour[c]) * (at[c] - observations[i].colour[c]);
        const double d = 10.0 * std::sqrt(d2);
        report.meanResidual += (d - report.meanResidual) / double(i + 1);
        report.maxResidual = std::max(report.maxResidual, d);
    }

    const int64_t step = (stage.word & kCubePlanar) != 0 ? 1 : stage.arrays.stride;
    for (int64_t n = 0; n < grid.nodes; ++n) {
        for (int32_t c = 0; c < 3; ++c)
            static_cast<float*>(stage.arrays.channelPointers[c])[n * step] =
                float(nodes[size_t(n)][size_t(c)]);
        static_cast<float*>(stage.arrays.channelPointers[3])[n * step] = kNodeMeasured;
    }
    return report;
}

} // namespace kro
