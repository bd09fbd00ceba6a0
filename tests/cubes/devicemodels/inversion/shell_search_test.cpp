// The shell searches against a plain reference: every offset of every shell tried in order with
// the Chebyshev test, every record handed to the cell solver, which makes its own colour-box
// test. Both must give bit-identical results, outputs, start cells and visited flags, over both
// kinds, grids with one record per cell and with shared records, and targets in grid order
// (warm starts), at random, on nodes, faces and edges, on the bounds of colour boxes, and outside
// the gamut.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/inversion/tetrahedra_inversion.h"
#include "kro311/cubes/devicemodels/inversion/trilinear_inversion.h"
#include "tests/cubes/devicemodels/cell_records_fixture.h"

namespace kro {
namespace {

// The search as the design states it, written for plainness, not speed. With a box rounding, a
// search without an inside solution whose written one lies past its cell only across faces of the
// grid's box, by no more than the rounding, answers it clamped onto those faces; `refine(record,
// point)` (when given) is applied to the written solution first, and a refined one inside its cell
// is answered too.
template <class Solve, class Refine = NoRefinement>
int32_t PlainShellSearch(const CellTable& cells, int32_t rangesAt, Solve&& solve, float* out,
                         uint32_t* start, std::vector<uint32_t>& visited, bool anyCandidate,
                         float boxRounding = 0.0f, Refine refine = Refine{}) {
    const int32_t n[3] = {cells.sides[0], cells.sides[1], cells.sides[2]};
    int32_t s[3], radius = 0;
    for (int32_t a = 0; a < 3; ++a) {
        s[a] = std::min(int32_t(std::min<uint32_t>(start[a], 1u << 30)), n[a] - 1);
        radius = std::max({radius, s[a], n[a] - s[a] - 1});
    }
    float best = 100.0f;
    bool written = false;
    int32_t at[3] = {};
    for (int32_t r = 0; r <= radius; ++r)
        for (int32_t i = -r; i <= r; ++i)
            for (int32_t j = -r; j <= r; ++j)
                for (int32_t k = -r; k <= r; ++k) {
                    if (std::max({std::abs(i), std::abs(j), std::abs(k)}) != r) continue;
                    const int32_t c[3] = {s[0] + i, s[1] + j, s[2] + k};
                    bool inGrid = true;
                    for (int32_t a = 0; a < 3; ++a)
                        inGrid = inGrid && c[a] >= 0 && c[a] < n[a];
                    if (!inGrid) continue;
                    const uint32_t record = cells.index[(c[2] * n[1] + c[1]) * n[0] + c[0]];
                    if (int64_t{record} >= cells.records || visited[record] != 0) continue;
                    visited[record] = 1;
                    CellSolutions found;
                    solve(int32_t(record), &found);
                    for (int32_t q = 0; q < found.count; ++q) {
                        float distance = 0.0f;
                        for (int32_t a = 0; a < 3; ++a) {
                            const float v = found.points[q][size_t(a)];
                            const float lower = cells.At(rangesAt + 2 * a, int32_t(record));
                            const float upper = cells.At(rangesAt + 2 * a + 1, int32_t(record));
                            if (v < lower) distance += lower - v;
                            if (v > upper) distance += v - upper;
                        }
                        if (distance == 0.0f || distance < best) {
                            std::copy(found.points[q].begin(), found.points[q].end(), out);
                            std::copy(c, c + 3, at);
                            written = true;
                            if (distance == 0.0f) {
                                std::copy(at, at + 3, start);
                                return 1;
                            }
                            best = distance;
                        }
                    }
                }
    if (written && boxRounding > 0.0f) {
        const uint32_t record = cells.index[(at[2] * n[1] + at[1]) * n[0] + at[0]];
        refine(int32_t(record), out);
        bool onFaces = true;
        float clamped[3];
        for (int32_t a = 0; a < 3; ++a) {
            const float lower = cells.At(rangesAt + 2 * a, int32_t(record));
            const float upper = cells.At(rangesAt + 2 * a + 1, int32_t(record));
            const bool belowBox = out[a] < lower && at[a] == 0 && lower - out[a] <= boxRounding;
            const bool aboveBox =
                out[a] > upper && at[a] == n[a] - 1 && out[a] - upper <= boxRounding;
            onFaces = onFaces && ((lower <= out[a] && out[a] <= upper) || belowBox || aboveBox);
            clamped[a] = belowBox ? lower : aboveBox ? upper : out[a];
        }
        if (onFaces) {
            std::copy(clamped, clamped + 3, out);
            std::copy(at, at + 3, start);
            return 1;
        }
    }
    if (written && anyCandidate) std::copy(at, at + 3, start);
    return 0;
}

// The linear kind's allowance for solutions on the box's faces (the search's own constant).
constexpr float kBoxFaceRounding = 1e-5f;

enum class Targets { GridOrder, Random, Nodes, Faces, Edges, BoxBounds, Outside };

struct SearchCase {
    const char* name;
    uint32_t kind;
    double fraction; // measured nodes; below 1 several cells share a record
    Targets targets;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellSearchEquivalence : public test::CellRecordsTest,
                               public ::testing::WithParamInterface<SearchCase> {
  protected:
    // Device points of the case: grid order on a lattice that meets the nodes only at 0 and 1,
    // or points with 0, 1, 2 or 3 coordinates on the axis levels.
    std::vector<std::array<float, 3>> Points(Targets kind) const {
        std::mt19937 random(11);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<std::array<float, 3>> points;
        auto level = [&](int32_t a) {
            const std::vector<float>& l = levels_[size_t(a)];
            return l[random() % l.size()];
        };
        constexpr int32_t kLattice = 6, kPoints = 30;
        if (kind == Targets::GridOrder) {
            for (int32_t n = 0; n < kLattice * kLattice * kLattice; ++n)
                points.push_back({float(n % kLattice) / (kLattice - 1),
                                  float(n / kLattice % kLattice) / (kLattice - 1),
                                  float(n / kLattice / kLattice) / (kLattice - 1)});
            return points;
        }
        const int32_t onLevels = kind == Targets::Nodes   ? 3
                                 : kind == Targets::Edges ? 2
                                 : kind == Targets::Faces ? 1
                                                          : 0;
        for (int32_t n = 0; n < kPoints; ++n) {
            std::array<float, 3> p{};
            for (int32_t a = 0; a < 3; ++a)
                p[size_t(a)] = (a + n) % 3 < onLevels ? level(a) : unit(random);
            points.push_back(p);
        }
        return points;
    }
    std::array<float, 3> Target(const std::array<float, 3>& p, int32_t n, Targets kind) {
        std::array<float, 3> lab{};
        EXPECT_EQ(CodeOf([&] { EvaluateDeviceModel(&model_.object, p.data(), lab.data()); }), 0);
        // Outside: a little beyond the gamut's surface, or far from it.
        if (kind == Targets::Outside)
            lab = n % 3 == 0 ? std::array<float, 3>{150.0f, 0.0f, 0.0f}
                             : std::array<float, 3>{lab[0] + 0.5f * float(n % 7), lab[1] + 40.0f,
                                                    lab[2] - 40.0f};
        return lab;
    }
};

TEST_P(ShellSearchEquivalence, BitIdenticalToThePlainSearch) {
    const SearchCase& c = GetParam();
    test::Multilinear device = test::RandomDevice(3, false, 8);
    for (auto& channel : device.coef)
        for (int32_t k = 3; k < 8; ++k)
            if (__builtin_popcount(uint32_t(k)) > 1) channel[k] *= 0.3;
    Build(3, c.kind, device, c.fraction, 4);
    ASSERT_FALSE(HasFatalFailure());
    const bool trilinear = c.kind == kDeviceModelNeugebauer;
    const CellTable cells =
        Cells(&record_->cube, 3, trilinear ? Neugebauer3Record::kEntries : Linear3Record::kEntries);
    if (c.fraction < 1.0) {
        ASSERT_LT(int64_t{cells.records}, cells.cells) << "no shared records";
    }
    std::vector<std::array<float, 3>> points = Points(c.targets);
    std::vector<std::array<float, 3>> boxTargets;
    if (c.targets == Targets::BoxBounds) {
        // Targets that meet a record's colour box exactly on one bound (where scaling by 10
        // goes back exactly), the middle of the box on the other channels.
        const int32_t boxAt = trilinear ? Neugebauer3Record::kRanges : Linear3Record::kRanges;
        for (int32_t r = 0; r < cells.records; ++r)
            for (int32_t bound = 0; bound < 6; ++bound) {
                std::array<float, 3> target{};
                for (int32_t m = 0; m < 3; ++m)
                    target[size_t(m)] =
                        5.0f * (cells.At(boxAt + 2 * m, r) + cells.At(boxAt + 2 * m + 1, r));
                const float edge = cells.At(boxAt + bound, r);
                target[size_t(bound / 2)] = edge * 10.0f;
                if (ScaledTarget(target.data())[size_t(bound / 2)] == edge)
                    boxTargets.push_back(target);
            }
        // The colour of a linear record's lower corner, on its box's bounds on every channel.
        for (int32_t r = 0; r < cells.records && !trilinear; ++r) {
            std::array<float, 3> target{};
            for (int32_t m = 0; m < 3; ++m)
                target[size_t(m)] = cells.At(Linear3Record::kTetrahedra + m, r) * 10.0f;
            boxTargets.push_back(target);
        }
        ASSERT_GT(boxTargets.size(), 10u);
        points = boxTargets;
    }
    uint32_t fastStart[3] = {0, 0, 0}, plainStart[3] = {0, 0, 0};
    int32_t inside = 0;
    for (size_t n = 0; n < points.size(); ++n) {
        const std::array<float, 3> target =
            c.targets == Targets::BoxBounds ? points[n] : Target(points[n], int32_t(n), c.targets);
        const std::array<float, 3> t = ScaledTarget(target.data());
        std::vector<uint32_t> fastVisited(size_t(cells.records), 0), plainVisited = fastVisited;
        float fast[3] = {-7.0f, -7.0f, -7.0f}, plain[3] = {-7.0f, -7.0f, -7.0f};
        int32_t fastResult, plainResult;
        if (trilinear) {
            fastResult = SearchCubeCells(cells, target.data(), fast, fastStart, fastVisited);
            plainResult = PlainShellSearch(
                cells, Neugebauer3Record::kPositions,
                [&](int32_t r, CellSolutions* s) { InvertCellTrilinear(cells, r, t.data(), s); },
                plain, plainStart, plainVisited, true, kTrilinearBoxFaceRounding,
                [&](int32_t r, float* point) {
                    PolishCellSolutionTrilinear(cells, r, t.data(), point);
                });
        } else {
            fastResult = SearchCubeCellsTetra(cells, target.data(), fast, fastStart, fastVisited);
            plainResult = PlainShellSearch(
                cells, Linear3Record::kPositions,
                [&](int32_t r, CellSolutions* s) {
                    InvertCellSixTetrahedra(cells, r, t.data(), s);
                },
                plain, plainStart, plainVisited, false, kBoxFaceRounding);
        }
        inside += fastResult;
        ASSERT_EQ(fastResult, plainResult) << n;
        ASSERT_EQ(std::memcmp(fast, plain, sizeof fast), 0) << n;
        ASSERT_EQ(std::memcmp(fastStart, plainStart, sizeof fastStart), 0) << n;
        ASSERT_EQ(fastVisited, plainVisited) << n;
    }
    // The table means what its names say: in-gamut targets are found, outside ones are not.
    if (c.targets == Targets::Outside)
        EXPECT_EQ(inside, 0);
    else
        EXPECT_GT(inside, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellSearchEquivalence,
    ::testing::Values(
        SearchCase{"TrilinearGridOrder", kDeviceModelNeugebauer, 1.0, Targets::GridOrder},
        SearchCase{"TrilinearRandom", kDeviceModelNeugebauer, 1.0, Targets::Random},
        SearchCase{"TrilinearNodes", kDeviceModelNeugebauer, 1.0, Targets::Nodes},
        SearchCase{"TrilinearFaces", kDeviceModelNeugebauer, 1.0, Targets::Faces},
        SearchCase{"TrilinearEdges", kDeviceModelNeugebauer, 1.0, Targets::Edges},
        SearchCase{"TrilinearBoxBounds", kDeviceModelNeugebauer, 1.0, Targets::BoxBounds},
        SearchCase{"TrilinearOutside", kDeviceModelNeugebauer, 1.0, Targets::Outside},
        SearchCase{"TrilinearSharedRecords", kDeviceModelNeugebauer, 0.5, Targets::GridOrder},
        SearchCase{"TetraGridOrder", kDeviceModelLinear, 1.0, Targets::GridOrder},
        SearchCase{"TetraRandom", kDeviceModelLinear, 1.0, Targets::Random},
        SearchCase{"TetraNodes", kDeviceModelLinear, 1.0, Targets::Nodes},
        SearchCase{"TetraFaces", kDeviceModelLinear, 1.0, Targets::Faces},
        SearchCase{"TetraEdges", kDeviceModelLinear, 1.0, Targets::Edges},
        SearchCase{"TetraBoxBounds", kDeviceModelLinear, 1.0, Targets::BoxBounds},
        SearchCase{"TetraOutside", kDeviceModelLinear, 1.0, Targets::Outside},
        SearchCase{"TetraSharedRecords", kDeviceModelLinear, 0.5, Targets::GridOrder}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

} // namespace
} // namespace kro
