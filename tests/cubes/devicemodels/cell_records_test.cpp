// Cell records of both kinds from measured grids of known devices on uneven levels, fully
// measured and on random subsets: the records hold the device's polynomial (or its tetrahedra),
// the model evaluates the device anywhere, the index tiles the grid; the elimination parts
// against a double-precision recomputation; a record count that disagrees with the walk, and
// singular tetrahedra.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/cubes/devicemodels/cell_records_fixture.h"

namespace kro {
namespace {

using test::CellRecordsTest;
using test::Multilinear;
using test::RandomDevice;

struct FillCase {
    int32_t axes;
    double fraction; // of the inner nodes measured
    uint32_t seed;
};
// GoogleTest prints a case by its fields; its fallback prints the bytes, padding never written.
void PrintTo(const FillCase& c, std::ostream* os) {
    *os << c.axes << " axes, fraction " << c.fraction << ", seed " << c.seed;
}

class CellFillTest : public CellRecordsTest, public ::testing::WithParamInterface<FillCase> {
  protected:
    // Every cell's index names a record whose box contains it.
    void ExpectIndexTilesTheGrid(const CellTable& cells) {
        int32_t at[4] = {};
        for (int64_t cell = 0; cell < cells.cells; ++cell) {
            int64_t rest = cell;
            for (int32_t a = 0; a < axes_; ++a) {
                at[a] = int32_t(rest % cells.sides[a]);
                rest /= cells.sides[a];
            }
            const uint32_t r = cells.index[cell];
            ASSERT_LT(int64_t{r}, cells.records) << "cell " << cell;
            for (int32_t a = 0; a < axes_; ++a) {
                EXPECT_LE(cells.At(2 * a, int32_t(r)), float(at[a])) << "cell " << cell;
                EXPECT_GT(cells.At(2 * a + 1, int32_t(r)), float(at[a])) << "cell " << cell;
            }
        }
    }
    void ExpectModelIsTheDevice(double tolerance) {
        std::mt19937 random(GetParam().seed);
        for (int32_t i = 0; i < 40; ++i) {
            std::vector<double> p = RandomPoint(random);
            float device[4], lab[3];
            for (int32_t a = 0; a < 4; ++a) {
                device[a] = float(p[size_t(a)]);
                p[size_t(a)] = device[a]; // the device sees the model's float input
            }
            ASSERT_EQ(CodeOf([&] { EvaluateDeviceModel(&model_.object, device, lab); }), 0);
            for (int32_t c = 0; c < 3; ++c)
                EXPECT_NEAR(lab[c] / 10.0, device_(c, p.data()), tolerance) << "point " << i;
        }
    }
};

TEST_P(CellFillTest, NeugebauerRecordsHoldTheDevicePolynomial) {
    const FillCase& fill = GetParam();
    Build(fill.axes, kDeviceModelNeugebauer, RandomDevice(fill.axes, false, fill.seed),
          fill.fraction, fill.seed);
    const bool three = fill.axes == 3;
    const int32_t width = three ? Neugebauer3Record::kEntries : Neugebauer4Record::kEntries;
    const int32_t coefficients =
        three ? Neugebauer3Record::kCoefficients : Neugebauer4Record::kCoefficients;
    const int32_t corners = three ? Neugebauer3Record::kCorners : Neugebauer4Record::kCorners;
    const CellTable cells = Cells(&record_->cube, fill.axes, width);
    ASSERT_EQ(cells.records, boxes_);
    EXPECT_EQ(record_->cubePresent, 1u);
    const int32_t terms = 1 << fill.axes;
    // Extrapolating a small box's polynomial to the axis coordinates 0 and 1 magnifies the
    // rounding of its corners by at most the product of its inverse widths.
    const double tolerance = 2e-4 * DeviceScale();
    for (int32_t r = 0; r < cells.records; ++r) {
        for (int32_t c = 0; c < 3; ++c)
            for (int32_t k = 0; k < terms; ++k)
                EXPECT_NEAR(cells.At(coefficients + terms * c + k, r), device_.coef[c][k],
                            tolerance)
                    << "record " << r << " channel " << c << " term " << k;
        // The corners are the device at the box's corners.
        double p[4];
        const int32_t last = terms - 1;
        for (int32_t a = 0; a < fill.axes; ++a)
            p[a] = levels_[size_t(a)][size_t(cells.At(2 * a + 1, r))];
        EXPECT_NEAR(cells.At(corners + last, r), device_(0, p), 1e-5);
    }
    ExpectIndexTilesTheGrid(cells);
    ExpectModelIsTheDevice(1e-4 * DeviceScale());
}

TEST_P(CellFillTest, LinearRecordsReproduceAnAffineDevice) {
    const FillCase& fill = GetParam();
    Build(fill.axes, kDeviceModelLinear, RandomDevice(fill.axes, true, fill.seed), fill.fraction,
          fill.seed);
    const int32_t width = fill.axes == 3 ? Linear3Record::kEntries : Linear4Record::kEntries;
    const CellTable cells = Cells(&record_->cube, fill.axes, width);
    ASSERT_EQ(cells.records, boxes_);
    ExpectIndexTilesTheGrid(cells);
    ExpectModelIsTheDevice(2e-5 * DeviceScale());
    if (fill.axes != 3) return;
    using R = Linear3Record;
    for (int32_t r = 0; r < cells.records; ++r)
        for (int32_t t = 0; t < 6; ++t) {
            const int32_t base = R::kTetrahedra + R::kTetrahedronSize * t;
            // Its map reproduces its four corners: corner 0, one, two and three steps along its
            // axis order.
            static constexpr int32_t kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                                      {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
            int32_t corner = 0;
            for (int32_t step = 0; step <= 3; ++step) {
                if (step > 0) corner += 1 << kOrders[t][step - 1];
                for (int32_t j = 0; j < 3; ++j) {
                    double value = cells.At(base + j, r);
                    for (int32_t a = 0; a < 3; ++a)
                        value += cells.At(base + R::kSlopes + 3 * j + a, r) *
                                 cells.At(R::kPositions + 2 * a + ((corner >> a) & 1), r);
                    EXPECT_NEAR(value, cells.At(R::kCorners + 8 * j + corner, r), 1e-5)
                        << "record " << r << " tetrahedron " << t << " corner " << corner;
                }
            }
            // S times its inverse is the identity within float rounding, scaled by the
            // condition of S (the product of the two matrices' largest row sums).
            double rowS = 0, rowInverse = 0;
            for (int32_t i = 0; i < 3; ++i) {
                double sumS = 0, sumInverse = 0;
                for (int32_t m = 0; m < 3; ++m) {
                    sumS += std::fabs(cells.At(base + R::kSlopes + 3 * i + m, r));
                    sumInverse += std::fabs(cells.At(base + R::kInverse + 3 * i + m, r));
                }
                rowS = std::max(rowS, sumS);
                rowInverse = std::max(rowInverse, sumInverse);
            }
            const double rounding = 8 * 1.2e-7 * rowS * rowInverse;
            for (int32_t i = 0; i < 3; ++i)
                for (int32_t k = 0; k < 3; ++k) {
                    double sum = 0;
                    for (int32_t m = 0; m < 3; ++m)
                        sum += cells.At(base + R::kSlopes + 3 * i + m, r) *
                               cells.At(base + R::kInverse + 3 * m + k, r);
                    EXPECT_NEAR(sum, i == k ? 1.0 : 0.0, rounding);
                }
        }
}

TEST_P(CellFillTest, ARecordCountOtherThanTheWalksIsRefused) {
    const FillCase& fill = GetParam();
    Build(fill.axes, kDeviceModelLinear, RandomDevice(fill.axes, true, fill.seed), fill.fraction,
          fill.seed);
    std::vector<int32_t> cellSides;
    for (int32_t a = 0; a < fill.axes; ++a)
        cellSides.push_back(int32_t(record_->gridCounts[a]));
    for (int32_t records : {boxes_ - 1, boxes_ + 1}) {
        if (records < 1) continue;
        kro_->DestroyObject(&record_->cube);
        const int32_t width = fill.axes == 3 ? Linear3Record::kEntries : Linear4Record::kEntries;
        ASSERT_EQ(CodeOf([&] {
                      CreateRecordCube(library_, &record_->cube, fill.axes, width, cellSides.data(),
                                       records, test::kZeros, test::kOnes);
                  }),
                  0);
        EXPECT_EQ(Fill(), kKroErrorBadArgument) << records << " records for " << boxes_;
    }
}

// Fully measured, corners only (one box) and random subsets, both channel counts.
INSTANTIATE_TEST_SUITE_P(Grids, CellFillTest,
                         ::testing::Values(FillCase{3, 1.0, 1}, FillCase{3, 0.0, 2},
                                           FillCase{3, 0.4, 3}, FillCase{3, 0.4, 4},
                                           FillCase{4, 1.0, 5}, FillCase{4, 0.0, 6},
                                           FillCase{4, 0.35, 7}, FillCase{4, 0.35, 8}));

TEST_F(CellRecordsTest, ACornersOnlyGridIsOneRecordOverEveryCell) {
    Build(3, kDeviceModelNeugebauer, RandomDevice(3, false, 9), 0.0, 9);
    const CellTable cells = Cells(&record_->cube, 3, Neugebauer3Record::kEntries);
    ASSERT_EQ(cells.records, 1);
    for (int64_t cell = 0; cell < cells.cells; ++cell)
        EXPECT_EQ(cells.index[cell], 0u);
    for (int32_t a = 0; a < 3; ++a) {
        EXPECT_EQ(cells.At(2 * a, 0), 0.0f);
        EXPECT_EQ(cells.At(2 * a + 1, 0), float(record_->gridCounts[a]));
    }
}

// A box whose a* and b* do not change: its colour steps are dependent, every tetrahedron's S is
// singular and its inverse is NaN, so that no solver can use it; evaluation still works.
TEST_F(CellRecordsTest, ASingularTetrahedronGetsANaNInverse) {
    Multilinear flat;
    flat.coef[0][0] = 9.0;
    flat.coef[0][1] = flat.coef[0][2] = flat.coef[0][4] = -2.0;
    flat.coef[1][0] = 0.5;
    flat.coef[2][0] = -0.25;
    Build(3, kDeviceModelLinear, flat, 0.0, 1);
    const CellTable cells = Cells(&record_->cube, 3, Linear3Record::kEntries);
    using R = Linear3Record;
    for (int32_t t = 0; t < 6; ++t) {
        const int32_t base = R::kTetrahedra + R::kTetrahedronSize * t;
        EXPECT_FLOAT_EQ(cells.At(base + 1, 0), 0.5f);
        for (int32_t e = 3; e < 9; ++e)
            EXPECT_EQ(cells.At(base + R::kSlopes + e, 0), 0.0f);
        for (int32_t e = 0; e < 9; ++e)
            EXPECT_TRUE(std::isnan(cells.At(base + R::kInverse + e, 0))) << t << " " << e;
    }
    const float device[3] = {0.25f, 0.5f, 0.75f};
    float lab[3];
    ASSERT_EQ(CodeOf([&] { EvaluateDeviceModel(&model_.object, device, lab); }), 0);
    EXPECT_NEAR(lab[0], 10 * (9.0 - 2.0 * 1.5), 1e-4);
}

// ---- elimination parts ----

// Polynomials in u with double coefficients, constant first: an independent recomputation.
using Poly = std::vector<double>;
Poly Mul(const Poly& x, const Poly& y) {
    Poly p(x.size() + y.size() - 1, 0.0);
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t k = 0; k < y.size(); ++k)
            p[i + k] += x[i] * y[k];
    return p;
}
Poly Add(Poly x, const Poly& y, double factor = 1.0) {
    if (x.size() < y.size()) x.resize(y.size(), 0.0);
    for (size_t i = 0; i < y.size(); ++i)
        x[i] += factor * y[i];
    return x;
}
double At(const Poly& p, double u) {
    double sum = 0;
    for (size_t i = p.size(); i-- > 0;)
        sum = sum * u + p[i];
    return sum;
}
using PolyVector = std::vector<Poly>; // L, a, b
PolyVector CrossOf(const PolyVector& x, const PolyVector& y) {
    return {Add(Mul(x[1], y[2]), Mul(x[2], y[1]), -1), Add(Mul(x[2], y[0]), Mul(x[0], y[2]), -1),
            Add(Mul(x[0], y[1]), Mul(x[1], y[0]), -1)};
}
Poly DotOf(const PolyVector& x, const PolyVector& y) {
    return Add(Add(Mul(x[0], y[0]), Mul(x[1], y[1])), Mul(x[2], y[2]));
}

TEST(EliminationParts, VanishAtTheSolutionAndGiveBackVAndW) {
    std::mt19937 random(17);
    std::uniform_real_distribution<double> unit(0.0, 1.0), term(-1.0, 1.0);
    for (int32_t box = 0; box < 40; ++box) {
        float coefficients[3][8];
        for (auto& channel : coefficients)
            for (float& c : channel)
                c = float(term(random));
        float parts[kEliminationParts];
        ComputeEliminationParts(coefficients, parts);
        const double u = unit(random), v = unit(random), w = unit(random);
        const double monomials[8] = {1, u, v, u * v, w, u * w, v * w, u * v * w};
        double t[3] = {};
        for (int32_t j = 0; j < 3; ++j)
            for (int32_t k = 0; k < 8; ++k)
                t[j] += coefficients[j][k] * monomials[k];
        // The polynomial of t from the stored parts.
        auto part = [&](int32_t from, int32_t terms) {
            return Poly(parts + (from - 36), parts + (from - 36 + terms));
        };
        Poly target = part(36, 7);
        for (int32_t j = 0; j < 3; ++j)
            target = Add(target, part(43 + 6 * j, 6), t[j]);
        const int32_t mixed[3][2] = {{1, 2}, {0, 2}, {0, 1}};
        for (int32_t m = 0; m < 3; ++m)
            target = Add(target, part(61 + 5 * m, 5), t[mixed[m][0]] * t[mixed[m][1]]);
        for (int32_t j = 0; j < 3; ++j)
            target = Add(target, part(76 + 5 * j, 5), t[j] * t[j]);
        // The same polynomial recomputed in double from its definition.
        PolyVector A(3), B(3), C(3), D(3), At_(3);
        for (int32_t j = 0; j < 3; ++j) {
            A[j] = {coefficients[j][0], coefficients[j][1]};
            B[j] = {coefficients[j][2], coefficients[j][3]};
            C[j] = {coefficients[j][4], coefficients[j][5]};
            D[j] = {coefficients[j][6], coefficients[j][7]};
            At_[j] = {coefficients[j][0] - t[j], coefficients[j][1]};
        }
        const PolyVector G = CrossOf(B, C), V = CrossOf(B, D), U = CrossOf(D, C);
        const Poly delta = DotOf(G, D);
        const Poly exact = Add(Mul(delta, DotOf(At_, G)), Mul(DotOf(At_, U), DotOf(At_, V)));
        double scale = 0;
        for (double c : exact)
            scale = std::max(scale, std::fabs(c));
        ASSERT_EQ(exact.size(), target.size());
        for (size_t i = 0; i < exact.size(); ++i)
            EXPECT_NEAR(target[i], exact[i], 1e-4 * scale) << "box " << box << " u^" << i;
        EXPECT_NEAR(At(target, u), 0.0, 1e-4 * scale) << "box " << box;
        // The rational forms at the root.
        const double denominator = At(part(117, 4), u);
        if (std::fabs(denominator) < 1e-3) continue;
        double wNumerator = At(part(91, 4), u), vNumerator = At(part(104, 4), u);
        for (int32_t j = 0; j < 3; ++j) {
            wNumerator += t[j] * At(part(95 + 3 * j, 3), u);
            vNumerator += t[j] * At(part(108 + 3 * j, 3), u);
        }
        EXPECT_NEAR(wNumerator / denominator, w, 1e-3 / std::fabs(denominator)) << "box " << box;
        EXPECT_NEAR(vNumerator / denominator, v, 1e-3 / std::fabs(denominator)) << "box " << box;
    }
}

} // namespace
} // namespace kro
