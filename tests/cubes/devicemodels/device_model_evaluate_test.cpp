// Forward evaluation of device models of both kinds and channel counts against double-precision
// formulas, and the set-up of their grid levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/device_model_point_vectors.h"
#include "tests/cubes/devicemodels/device_model_fixture.h"

namespace kro {
namespace {

using test::CubeEntry;
using test::DeviceModelTest;

// Uneven levels; the response coordinate of a linearised axis is the square of the level.
const std::vector<float> kAxisLevels = {0.0f, 0.25f, 0.6f, 1.0f};

// One combination of model kind, channel count and response. When linearised is set, the model's
// lines map a device value to another coordinate before the record is applied; otherwise the value
// itself is used.
struct ModelKindCase {
    uint32_t kind;
    int32_t axes;
    bool linearised;
};
// GoogleTest prints a case by its fields; its fallback prints the bytes, padding never written.
void PrintTo(const ModelKindCase& c, std::ostream* os) {
    *os << c.kind << " " << c.axes << " " << c.linearised;
}

// Entries in one cell's record. The Neugebauer kind needs its base plus three outputs of 2^axes
// terms: 12 + 3 * 8 = 36 and 16 + 3 * 16 = 64. The linear records are longer than what Reference
// reads, which ends at index 128 of 168 for three axes and at index 63 of 70 for four.
int32_t EntriesOf(uint32_t kind, int32_t axes) {
    if (kind == kDeviceModelNeugebauer) return axes == 3 ? 36 : 64;
    return axes == 3 ? 168 : 70;
}

// The model's cell of x and its response coordinate, as the documents of the model state them.
int32_t CellOf(double x) {
    // Four levels bound three cells, numbered 0 to 2.
    const int32_t n = int32_t(kAxisLevels.size()) - 1;
    // Values at or below the first level fall in the first cell, and those at or above the last
    // level in the last cell, so the answer is a valid index even outside the grid.
    if (x <= kAxisLevels[0]) return 0;
    if (x >= kAxisLevels[size_t(n)]) return n - 1;
    int32_t k = 1;
    // The strict comparison gives an inner level to the cell below it: 0.25 stops at k = 1 and
    // answers cell 0, while 0.3 goes on to k = 2 and answers cell 1.
    while (kAxisLevels[size_t(k)] < x)
        ++k;
    return k - 1;
}
// Interpolates between the squares of the two levels around x instead of squaring x. For 0.4 in
// cell 1 that is 0.0625 + 0.15 * 0.85 = 0.19, not 0.16. Outside the levels the line of the end
// cell runs on, so 1.3 gives 0.36 + 0.7 * 1.6 = 1.48.
double ResponseOf(double x, bool linearised) {
    if (!linearised) return x;
    const int32_t c = CellOf(x);
    const double x0 = kAxisLevels[size_t(c)], x1 = kAxisLevels[size_t(c) + 1];
    const double y0 = x0 * x0, y1 = x1 * x1;
    return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

// The plain double-precision prediction of one record.
std::vector<double> Reference(const ModelKindCase& c, const std::vector<double>& r,
                              const double* y) {
    // Starts at zero, which the Neugebauer sum below relies on as it adds its terms in place.
    std::vector<double> out(3);
    const int32_t axes = c.axes;
    if (c.kind == kDeviceModelNeugebauer) {
        // Each output owns a run of 2^axes coefficients behind the base, so with three axes the
        // last output starts at 12 + 2 * 8 = 28.
        const int32_t base = axes == 3 ? 12 : 16, terms = 1 << axes;
        for (int32_t j = 0; j < 3; ++j)
            for (int32_t k = 0; k < terms; ++k) {
                // The bits of k name the coordinates multiplied in: k = 0 is the constant and k =
                // 5 is the term of y[0] * y[2].
                double term = r[size_t(base + terms * j + k)];
                for (int32_t a = 0; a < axes; ++a)
                    if (k & (1 << a)) term *= y[a];
                // The record's values are a tenth of the output's, in both kinds.
                out[size_t(j)] += 10 * term;
            }
        return out;
    }
    // Where the low and high response of each axis begin, as pairs. With three axes they fill
    // entries 6 to 11 and the simplex blocks follow at 12; with four they fill 8 to 15 and the
    // corners follow at 16.
    const int32_t ranges = axes == 3 ? 6 : 8;
    // Position within the cell, 0 at its low end and 1 at its high end. It is not clamped, so
    // points beyond the grid extrapolate.
    double t[4];
    for (int32_t a = 0; a < axes; ++a)
        t[a] = (y[a] - r[size_t(ranges + 2 * a)]) /
               (r[size_t(ranges + 2 * a + 1)] - r[size_t(ranges + 2 * a)]);
    // Axes by falling local coordinate, used by the four-axis walk further down. The order among
    // equal coordinates does not change that sum, since the corner between the two steps cancels
    // out.
    std::vector<int32_t> order(static_cast<size_t>(axes));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int32_t p, int32_t q) { return t[p] > t[q]; });
    if (axes == 3) {
        // The simplex by the documented comparisons (they also settle ties).
        const int32_t simplex = t[0] > t[1] ? (t[1] > t[2] ? 0 : (t[0] > t[2] ? 1 : 4))
                                            : (t[2] > t[1] ? 5 : (t[2] > t[0] ? 3 : 2));
        // Each simplex has 21 entries, of which the first 12 are read here: three constants, then
        // three slopes per output. For t = (0.7, 0.2, 0.9) the comparisons give simplex 4, whose
        // block starts at 12 + 84 = 96.
        const int32_t block = 12 + 21 * simplex;
        for (int32_t j = 0; j < 3; ++j) {
            // The slopes apply to the response coordinates y; t has served to choose the simplex
            // and takes no further part.
            double v = r[size_t(block + j)];
            for (int32_t a = 0; a < 3; ++a)
                v += r[size_t(block + 3 + 3 * j + a)] * y[a];
            out[size_t(j)] = 10 * v;
        }
        return out;
    }
    // With four axes the record holds the 16 corner values of each output instead of ready slopes.
    // The walk goes from corner 0 to corner 15 along cell edges, the axis with the largest
    // coordinate first, and adds each edge's difference times that coordinate.
    for (int32_t j = 0; j < 3; ++j) {
        int32_t corner = 0;
        double v = r[size_t(16 + 16 * j)];
        // For t = (0.7, 0.2, 0.9, 0.2) the order is 2, 0, 1, 3 and the corners visited are 0, 4,
        // 5, 7 and 15.
        for (int32_t p : order) {
            const int32_t next = corner + (1 << p);
            v += (r[size_t(16 + 16 * j + next)] - r[size_t(16 + 16 * j + corner)]) * t[p];
            corner = next;
        }
        out[size_t(j)] = 10 * v;
    }
    return out;
}

// Build fills the model and keeps the same records in double precision, so a test can hand the
// record of a cell to Reference and compare the answer with the model's.
class DeviceModelEvaluateTest : public DeviceModelTest,
                                public ::testing::WithParamInterface<ModelKindCase> {
  protected:
    // A model of three cells per axis whose cell Cube holds one record per cell.
    void Build(const ModelKindCase& c) {
        // The handle starts without a library and must have one before a model is made in it.
        model_.kro = kro_.get();
        cells_.assign(size_t(c.axes), 3);
        ASSERT_EQ(MakeModelOf(&model_.object, cells_, c.kind), 0) << LastError();
        record_ = DeviceModelOf(&model_.object);
        std::vector<uint32_t> counts(size_t(c.axes), 4);
        std::vector<float> levels;
        for (int32_t a = 0; a < c.axes; ++a)
            levels.insert(levels.end(), kAxisLevels.begin(), kAxisLevels.end());
        // Sets the levels without a measured grid. The linearised lines are written by hand
        // afterwards, since this call would otherwise be the last to touch the tables.
        ASSERT_EQ(CodeOf([&] {
                      SetupGridLevels(record_, nullptr, 1003, counts.data(), levels.data(),
                                      context());
                  }),
                  0);
        if (c.linearised) {
            record_->linearised = 1;
            for (int32_t a = 0; a < c.axes; ++a)
                for (int32_t k = 0; k < 3; ++k) {
                    const double x0 = kAxisLevels[size_t(k)], x1 = kAxisLevels[size_t(k) + 1];
                    // The slope equals x0 + x1. For cell 1 it is 0.85 and the offset 0.0625 - 0.85
                    // * 0.25 = -0.15, so 0.4 maps to 0.19, the value ResponseOf gives.
                    const double s = (x1 * x1 - x0 * x0) / (x1 - x0);
                    DeviceTableAt(record_->slopes, k, a) = float(s);
                    DeviceTableAt(record_->offsets, k, a) = float(x0 * x0 - s * x0);
                }
        }
        // 3^3 or 3^4, one record for each cell.
        const int32_t records = c.axes == 3 ? 27 : 81;
        const int32_t entries = EntriesOf(c.kind, c.axes);
        ASSERT_EQ(
            MakeCellCube(&record_->cube, std::vector<int32_t>(size_t(c.axes), 3), records, entries),
            0)
            << LastError();
        record_->cubePresent = 1;
        // A fixed seed per kind and channel count makes a failure repeatable.
        std::mt19937 random(uint32_t(c.kind * 10 + c.axes));
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        records_.assign(size_t(records), std::vector<double>(size_t(entries)));
        for (int32_t n = 0; n < records; ++n) {
            // Cell n uses record n, which lets the tests find the record in records_ by the cell
            // number.
            test::CellIndexOf(&record_->cube)[n] = uint32_t(n);
            std::vector<double>& r = records_[size_t(n)];
            // Rounded to float before it is kept, so that Reference works on exactly the values
            // the Cube holds.
            for (double& e : r)
                e = float(value(random));
            // A linear record must carry the true response range of its own cell: Reference
            // divides by the width of that range, and random ends would make it arbitrary or close
            // to zero.
            if (c.kind == kDeviceModelLinear) {
                // Takes n apart in base 3 with axis 0 running fastest: n = 5 is cell 2 on axis 0,
                // cell 1 on axis 1 and cell 0 on the rest.
                int32_t rest = n;
                for (int32_t a = 0; a < c.axes; ++a, rest /= 3) {
                    const double lo = kAxisLevels[size_t(rest % 3)];
                    const double hi = kAxisLevels[size_t(rest % 3) + 1];
                    // A level shared by two cells has the same response on both lines, so it does
                    // not matter that ResponseOf takes the cell below.
                    r[size_t((c.axes == 3 ? 6 : 8) + 2 * a)] = float(ResponseOf(lo, c.linearised));
                    r[size_t((c.axes == 3 ? 7 : 9) + 2 * a)] = float(ResponseOf(hi, c.linearised));
                }
            }
            for (int32_t e = 0; e < entries; ++e)
                CubeEntry(&record_->cube, e, n) = float(r[size_t(e)]);
        }
    }

    test::Handle model_{nullptr};
    std::vector<uint32_t> cells_;
    // Points into the block of model_ and is valid as long as that model exists.
    DeviceModelRecord* record_ = nullptr;
    // The records by cell number, equal to the contents of the cell Cube.
    std::vector<std::vector<double>> records_;
};

// Each point has four coordinates; models with three axes ignore the last.
TEST_P(DeviceModelEvaluateTest, MatchesTheFormulaOnLevelsBetweenAndBeyondThem) {
    const ModelKindCase c = GetParam();
    Build(c);
    // Points inside cells, on every inner level (the cell below), beyond both ends, and ties.
    std::vector<std::vector<double>> points = {
        {0.1, 0.5, 0.8, 0.3},  {0.25, 0.6, 0.25, 0.6}, {0.6, 0.25, 0.6, 0.25},
        {-0.2, 1.3, 0.0, 1.0}, {1.0, 1.0, 1.0, 1.0},   {0.4, 0.4, 0.4, 0.4},
        {0.7, 0.2, 0.9, 0.2},  {0.0, 0.0, 0.0, 0.0},   {1.2, -0.1, 0.5, 0.45}};
    for (const auto& point : points) {
        float device[4], lab[3] = {};
        double y[4];
        int64_t cell = 0;
        // Runs from the last axis down so that axis 0 varies fastest, as in Build. The point (0.1,
        // 0.5, 0.8) lies in cells 0, 1 and 2, which gives (2 * 3 + 1) * 3 + 0 = 21.
        for (int32_t a = c.axes - 1; a >= 0; --a) {
            device[a] = float(point[size_t(a)]);
            // Works from the rounded float, not from the point: 0.6 as a float is exactly the
            // stored level, so cell and response are those of the value the model receives.
            y[a] = ResponseOf(device[a], c.linearised);
            cell = cell * 3 + CellOf(device[a]);
        }
        ASSERT_EQ(CodeOf([&] { EvaluateDeviceModel(&model_.object, device, lab); }), 0);
        const std::vector<double> expected = Reference(c, records_[size_t(cell)], y);
        // The allowance grows with the expected value and keeps a fixed part for results near 0.
        for (int32_t j = 0; j < 3; ++j)
            EXPECT_NEAR(lab[j], expected[size_t(j)], 2e-4 * (1 + std::fabs(expected[size_t(j)])))
                << "point " << point[0] << " " << point[1] << " " << point[2] << " channel " << j;
    }
}

// The fast form against the plain one, bit by bit, on the uneven levels and again on levels
// that do not run from 0 to 1 (where the guess of the cell differs most from the answer).
TEST_P(DeviceModelEvaluateTest, FastFormIsThePlainFormToTheBit) {
    const ModelKindCase c = GetParam();
    Build(c);
    // The probes serve all three grids, so a value inside one grid can lie far outside another.
    std::vector<float> probes = {-1.0f, -0.0f, 0.05f, 0.3f, 0.45f, 0.8f, 0.95f, 2.0f, 100.0f};
    // Scale and shift of the levels: from 0 to 1, from 0.2 to 0.7, and from 0 to 40.
    const std::pair<float, float> grids[] = {{1.0f, 0.0f}, {0.5f, 0.2f}, {40.0f, 0.0f}};
    for (const auto& [scale, shift] : grids)
        for (float level : kAxisLevels) {
            const float v = level * scale + shift;
            // The level itself and the nearest float on either side, where choosing the wrong cell
            // by one comparison would show.
            probes.insert(probes.end(), {v, std::nextafter(v, -1e9f), std::nextafter(v, 1e9f)});
        }
    std::mt19937 random(5);
    for (const auto& [scale, shift] : grids) {
        // Moves the levels alone; the lines and records remain as Build left them. The results no
        // longer follow a formula, but both forms read the same tables and must still agree.
        for (int32_t a = 0; a < c.axes; ++a)
            for (int32_t l = 0; l < int32_t(kAxisLevels.size()); ++l)
                DeviceTableAt(record_->levels, l, a) = kAxisLevels[size_t(l)] * scale + shift;
        // The Neugebauer sums have a vector form: every level in turn.
        for (int32_t i = 0; i < 1500; ++i) {
            // Goes through the levels from 0 to the highest available in turn, so each gets a
            // share of the 1500 points on each grid.
            DeviceModelPointVectors().UseLevel(i % (AvailableVectorLevel() + 1));
            float device[4], fast[3] = {}, plain[3] = {};
            for (int32_t a = 0; a < c.axes; ++a)
                device[a] = probes[random() % probes.size()];
            ASSERT_EQ(CodeOf([&] { EvaluateDeviceModel(&model_.object, device, fast); }), 0);
            ASSERT_EQ(CodeOf([&] { EvaluateDeviceModelPlain(&model_.object, device, plain); }), 0);
            // Comparing bits also tells -0 from 0, which an ordinary comparison of floats would
            // let pass.
            for (int32_t j = 0; j < 3; ++j)
                ASSERT_EQ(std::bit_cast<uint32_t>(fast[j]), std::bit_cast<uint32_t>(plain[j]))
                    << "grid x" << scale << " + " << shift << ", device " << device[0] << " "
                    << device[1] << " " << device[2] << ", channel " << j;
        }
    }
    // The chosen level outlives the loop, so the highest is put back for whatever runs next.
    DeviceModelPointVectors().UseLevel(AvailableVectorLevel());
}

// Many points at once against the plain form one point at a time, bit by bit, at every vector
// level, on counts around the block of points read ahead together; non-finite values too.
TEST_P(DeviceModelEvaluateTest, PointsAreThePlainFormToTheBitAtEveryVectorLevel) {
    const ModelKindCase c = GetParam();
    Build(c);
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    std::vector<float> probes = {-1.0f,
                                 -0.0f,
                                 0.05f,
                                 0.3f,
                                 0.45f,
                                 0.8f,
                                 0.95f,
                                 2.0f,
                                 -kInfinity,
                                 kInfinity,
                                 std::numeric_limits<float>::quiet_NaN()};
    // Each level with its two neighbouring floats, as in the test above, here on the levels of
    // Build alone.
    for (float level : kAxisLevels)
        probes.insert(probes.end(),
                      {level, std::nextafter(level, -1e9f), std::nextafter(level, 1e9f)});
    std::mt19937 random(11);
    std::uniform_real_distribution<float> inside(0.0f, 1.0f);
    constexpr size_t kPoints = 1500;
    std::vector<float> device(kPoints * size_t(c.axes));
    // About half the values are probes and half lie anywhere between 0 and 1, so points mix
    // ordinary coordinates with extreme ones.
    for (float& value : device)
        value = random() % 2 == 0 ? probes[random() % probes.size()] : inside(random);
    // Computed once for all points. Each count below takes a prefix of them, so the same results
    // serve every count and vector level.
    std::vector<float> plain(kPoints * 3);
    for (size_t i = 0; i < kPoints; ++i)
        ASSERT_EQ(CodeOf([&] {
                      EvaluateDeviceModelPlain(&model_.object, &device[i * size_t(c.axes)],
                                               &plain[i * 3]);
                  }),
                  0);
    // A NaN can carry different bits depending on the order of operations, so two NaNs count as
    // equal; everything else must match to the bit.
    const auto same = [](float a, float b) {
        return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) ||
               (std::isnan(a) && std::isnan(b));
    };
    for (int32_t level = 0; level <= AvailableVectorLevel(); ++level) {
        DeviceModelPointVectors().UseLevel(level);
        // No points at all, one point, counts on either side of 16 and of 64 that leave a
        // remainder, and the full set. An empty call must succeed too.
        for (size_t count : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{63},
                             size_t{65}, kPoints}) {
            // Sized to the count exactly and filled with a marker, so that a point left out stands
            // out from the plain result.
            std::vector<float> lab(count * 3, -7.0f);
            const int32_t code = CodeOf([&] {
                EvaluateDeviceModelPoints(
                    &model_.object, std::span<const float>(device).first(count * size_t(c.axes)),
                    lab);
            });
            ASSERT_EQ(code, 0) << "level " << level << " count " << count;
            for (size_t i = 0; i < count * 3; ++i)
                ASSERT_TRUE(same(lab[i], plain[i]))
                    << "level " << VectorLevelName(level) << ", count " << count << ", point "
                    << i / 3 << " channel " << i % 3 << ": " << lab[i] << " against " << plain[i];
        }
    }
    DeviceModelPointVectors().UseLevel(AvailableVectorLevel());
}

// The refusals build on one another: wrong spans on a good model first, then a Cube marked as
// absent, then one that is too narrow.
TEST_P(DeviceModelEvaluateTest, PointsRefuseShortOutputsPartPointsAndEmptyCubes) {
    const ModelKindCase c = GetParam();
    Build(c);
    const std::vector<float> device(size_t(c.axes) * 4, 0.5f);
    std::vector<float> lab(12, -1.0f);
    // Four points need 12 outputs; 11 is one short.
    EXPECT_EQ(CodeOf([&] {
                  EvaluateDeviceModelPoints(&model_.object, device,
                                            std::span<float>(lab).first(11));
              }),
              kKroErrorBadArgument);
    // One value less leaves 11 values for three axes or 15 for four, which is no whole number of
    // points.
    EXPECT_EQ(CodeOf([&] {
                  EvaluateDeviceModelPoints(
                      &model_.object, std::span<const float>(device).first(device.size() - 1), lab);
              }),
              kKroErrorBadArgument);
    // A refused call must leave the output as it was, so the spans have to be checked before the
    // first point is written.
    EXPECT_EQ(lab[0], -1.0f);
    // The Cube is still in its handle; clearing the flag alone has to be enough for the refusal.
    record_->cubePresent = 0;
    EXPECT_EQ(CodeOf([&] { EvaluateDeviceModelPoints(&model_.object, device, lab); }),
              kKroErrorNoDataBlock);
    // The flag goes back up so that the next call gets past that check and reaches the width of
    // the Cube.
    record_->cubePresent = 1;
    // The handle is about to be filled again, so the Cube it holds is released first.
    kro_->DestroyObject(&record_->cube);
    // 20 entries are fewer than any kind needs, the smallest record being 36.
    ASSERT_EQ(MakeCellCube(&record_->cube, std::vector<int32_t>(size_t(c.axes), 3), 1, 20), 0);
    EXPECT_EQ(CodeOf([&] { EvaluateDeviceModelPoints(&model_.object, device, lab); }),
              kKroErrorBadArgument);
    EXPECT_EQ(lab[0], -1.0f);
}

// The same two refusals for the form that takes a single point, with the same codes.
TEST_P(DeviceModelEvaluateTest, RefusesACellCubeNeverFilledOrTooNarrow) {
    const ModelKindCase c = GetParam();
    Build(c);
    float device[4] = {0.5f, 0.5f, 0.5f, 0.5f}, lab[3] = {-1, -1, -1};
    record_->cubePresent = 0;
    EXPECT_EQ(CodeOf([&] { EvaluateDeviceModel(&model_.object, device, lab); }),
              kKroErrorNoDataBlock);
    // Raised again so that the second refusal comes from the narrow Cube and not from the missing
    // one.
    record_->cubePresent = 1;
    kro_->DestroyObject(&record_->cube);
    ASSERT_EQ(MakeCellCube(&record_->cube, std::vector<int32_t>(size_t(c.axes), 3), 1, 20), 0);
    EXPECT_EQ(CodeOf([&] { EvaluateDeviceModel(&model_.object, device, lab); }),
              kKroErrorBadArgument);
    // Still the starting value, after both refusals.
    EXPECT_EQ(lab[0], -1.0f);
}

// Both kinds with both channel counts. The linear kind runs with and without linearised axes for
// each count, the Neugebauer kind with one setting per count.
INSTANTIATE_TEST_SUITE_P(KindsAndChannels, DeviceModelEvaluateTest,
                         ::testing::Values(ModelKindCase{kDeviceModelNeugebauer, 3, false},
                                           ModelKindCase{kDeviceModelNeugebauer, 4, true},
                                           ModelKindCase{kDeviceModelLinear, 3, true},
                                           ModelKindCase{kDeviceModelLinear, 3, false},
                                           ModelKindCase{kDeviceModelLinear, 4, false},
                                           ModelKindCase{kDeviceModelLinear, 4, true}));

// A linear four-channel cell whose corners are an affine function of the local coordinates
// gives that function whatever simplex the point falls in; ties between coordinates too.
TEST_F(DeviceModelTest, LinearFourChannelCellReproducesAnAffineFunction) {
    // One constant and four slopes for each output, in the record's units, a tenth of the
    // output's.
    const double constant[3] = {5.0, -1.0, 0.5},
                 slope[3][4] = {{-2, -1, -0.5, -3}, {1, 0, -2, 0.25}, {0.5, 2, 1, -1}};
    test::Handle model(kro_.get());
    MakeAffineModel(&model.object, constant, slope);
    // The first point ties axes 1 and 3, the second ties all four, and the third has no ties.
    for (auto t : std::vector<std::vector<float>>{
             {0.7f, 0.2f, 0.9f, 0.2f}, {0.5f, 0.5f, 0.5f, 0.5f}, {0.1f, 0.9f, 0.3f, 0.6f}}) {
        float lab[3];
        ASSERT_EQ(CodeOf([&] { EvaluateDeviceModel(&model.object, t.data(), lab); }), 0);
        for (int32_t j = 0; j < 3; ++j) {
            // For the first point and output 0 this comes to 5 - 1.4 - 0.2 - 0.45 - 0.6 = 2.35, so
            // the model must answer 23.5.
            double expected = constant[j];
            for (int32_t a = 0; a < 4; ++a)
                expected += slope[j][a] * t[size_t(a)];
            EXPECT_NEAR(lab[j], 10 * expected, 1e-4);
        }
    }
}

// Builds the tables by hand, without a model. The two lines meet at the inner level, where both
// give 0.6, so the cell chosen there does not change the value.
TEST(LevelLocation, EndRulesDifferOnlyBeyondTheEndLevels) {
    // One axis, levels 0.2, 0.5, 0.9 (two cells), lines y = 2x - 0.4 and y = 0.5x + 0.35.
    float levels[3] = {0.2f, 0.5f, 0.9f}, slopes[2] = {2.0f, 0.5f}, offsets[2] = {-0.4f, 0.35f};
    // A table is reached through one pointer per level, each leading to the values of all axes;
    // with a single axis that is one float.
    void* levelPointers[3] = {&levels[0], &levels[1], &levels[2]};
    void* slopePointers[2] = {&slopes[0], &slopes[1]};
    void* offsetPointers[2] = {&offsets[0], &offsets[1]};
    ArrayDescriptor l{}, s{}, o{};
    l.channels = 3, l.samples = 1, l.stride = 3, l.channelPointers = levelPointers;
    s.channels = 2, s.samples = 1, s.stride = 2, s.channelPointers = slopePointers;
    // The offsets have the shape of the slopes, one entry per cell, and differ in their pointers
    // alone.
    o = s, o.channelPointers = offsetPointers;
    const AxisLines lines{&l, &s, &o};
    struct Case {
        double x;
        int32_t cell;
        // The result under each end rule. Extended follows the end cell's line, so 0.1 gives 2 *
        // 0.1 - 0.4 = -0.2 and 1.3 gives 1.0. Kept answers x itself, and does so on the end levels
        // too: 0.2 stays 0.2 where the line gives 0.
        double extended, kept;
    } cases[] = {{0.1, 0, -0.2, 0.1}, {0.2, 0, 0.0, 0.2}, {0.35, 0, 0.3, 0.3}, {0.5, 0, 0.6, 0.6},
                 {0.7, 1, 0.7, 0.7},  {0.9, 1, 0.8, 0.9}, {1.3, 1, 1.0, 1.3}};
    for (const Case& c : cases) {
        // No valid cell, so a call that fails to set it is noticed.
        int32_t cell = -1;
        EXPECT_NEAR(MapOnAxis(lines, 0, 2, c.x, true, LevelEnds::ExtendEndCell, &cell), c.extended,
                    1e-6)
            << c.x;
        EXPECT_EQ(cell, c.cell) << c.x;
        EXPECT_NEAR(MapOnAxis(lines, 0, 2, c.x, true, LevelEnds::KeepOutside, &cell), c.kept, 1e-6)
            << c.x;
        // With the lines switched off the value must come back unchanged, hence the exact
        // comparison.
        EXPECT_EQ(MapOnAxis(lines, 0, 2, c.x, false, LevelEnds::ExtendEndCell, &cell), c.x);
    }
}

class GridLevelsTest : public DeviceModelTest {
  protected:
    // A measured grid whose ramps along each axis hold the given lightness values.
    void MakeRamps(kroobject* grid, const std::vector<int32_t>& counts,
                   const std::vector<std::vector<float>>& ramps) {
        // Nodes are numbered with axis 0 fastest. For counts 3, 4, 3 the strides are 1, 3 and 12,
        // and a ramp runs along its axis with the others at level 0. Node 0 belongs to every ramp,
        // so their first values have to agree or the last axis wins.
        ASSERT_EQ(MakeNodeGrid(grid, counts), 0);
        int64_t stride = 1;
        for (size_t a = 0; a < counts.size(); ++a) {
            for (int32_t l = 0; l < counts[a]; ++l) {
                CubeEntry(grid, 0, l * stride) = ramps[a][size_t(l)];
                CubeEntry(grid, 3, l * stride) = 3.0f;
            }
            stride *= counts[a];
        }
    }
};

// A response level is the share of the ramp's whole drop reached there: 10, 8, 4 gives 0, 2/6 and
// 1. The third ramp has no drop to divide by, so that axis keeps its own levels and the line y =
// x.
TEST_F(GridLevelsTest, LinearisedAxesFollowTheirRampsAndFlatRampsKeepIdentities) {
    std::vector<uint32_t> cells = {2, 3, 2};
    test::Handle model(kro_.get()), grid(kro_.get());
    ASSERT_EQ(MakeModelOf(&model.object, cells, kDeviceModelNeugebauer), 0);
    MakeRamps(&grid.object, {3, 4, 3}, {{10, 8, 4}, {10, 9, 6, 2}, {10, 10, 10}});
    DeviceModelRecord* record = DeviceModelOf(&model.object);
    const uint32_t counts[3] = {3, 4, 3};
    // The levels of the three axes one after another, 3 + 4 + 3 values, split up by the counts.
    const float levels[10] = {0, 0.5f, 1, 0, 0.2f, 0.5f, 1, 0, 0.3f, 1};
    ASSERT_EQ(CodeOf([&] {
                  SetupGridLevels(record, &grid.object, kLineariseAxes, counts, levels, context());
              }),
              0);
    EXPECT_EQ(record->linearised, 1u);
    // Axis 1 drops by 8 in all and by 1, 4 and 8 at its levels. The last row is simply the device
    // levels of the flat axis.
    const std::vector<std::vector<float>> response = {
        {0, 1 / 3.0f, 1}, {0, 1 / 8.0f, 4 / 8.0f, 1}, {0, 0.3f, 1}};
    for (int32_t a = 0; a < 3; ++a)
        for (size_t l = 0; l < response[size_t(a)].size(); ++l)
            EXPECT_FLOAT_EQ(DeviceTableAt(record->responseLevels, int32_t(l), a),
                            response[size_t(a)][l]);
    // Axis 0, cell 1: from (0.5, 1/3) to (1, 1); axis 2 stays the identity.
    EXPECT_FLOAT_EQ(DeviceTableAt(record->slopes, 1, 0), (1 - 1 / 3.0f) / 0.5f);
    // The line must pass through (1, 1), so the offset is 1 - 4/3 = -1/3; at 0.5 it gives 1/3, the
    // response of the level below.
    EXPECT_FLOAT_EQ(DeviceTableAt(record->offsets, 1, 0), 1 - (1 - 1 / 3.0f) / 0.5f);
    // Device over response, the reciprocal of the forward slope: 0.75 for 4/3.
    EXPECT_FLOAT_EQ(DeviceTableAt(record->inverseSlopes, 1, 0), 0.5f / (1 - 1 / 3.0f));
    EXPECT_FLOAT_EQ(DeviceTableAt(record->slopes, 1, 2), 1.0f);
    EXPECT_FLOAT_EQ(DeviceTableAt(record->offsets, 1, 2), 0.0f);
    // The response coordinate runs on continuously through every level of axis 1.
    for (float x : {0.2f, 0.5f}) {
        int32_t cell;
        const double below =
            MapOnAxis(ForwardLines(*record), 1, 3, x - 1e-5, true, LevelEnds::ExtendEndCell, &cell);
        const double at =
            MapOnAxis(ForwardLines(*record), 1, 3, x, true, LevelEnds::ExtendEndCell, &cell);
        EXPECT_NEAR(below, at, 1e-4) << x;
    }
}

// The model has 2, 1 and 1 cells and so takes 3, 2 and 2 levels. Three cases keep these counts and
// spoil the levels of axis 0; the other two give axis 1 a count that does not fit.
TEST_F(GridLevelsTest, RefusesLevelsThatDoNotRise) {
    std::vector<uint32_t> cells = {2, 1, 1};
    // A NaN compares false with both neighbours, so a check that merely looks for falling or equal
    // levels would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        uint32_t counts[3];
        std::vector<float> levels;
    } cases[] = {{"equal levels", {3, 2, 2}, {0, 0.5f, 0.5f, 0, 1, 0, 1}},
                 {"falling levels", {3, 2, 2}, {0, 0.6f, 0.5f, 0, 1, 0, 1}},
                 {"not finite", {3, 2, 2}, {0, nan, 1, 0, 1, 0, 1}},
                 {"other counts", {3, 3, 2}, {0, 0.5f, 1, 0, 0.5f, 1, 0, 1}},
                 {"one level", {3, 1, 2}, {0, 0.5f, 1, 0, 0, 1}}};
    for (const Case& c : cases) {
        // A new model for each case, so that nothing a refused call may have touched reaches the
        // next one.
        test::Handle model(kro_.get());
        ASSERT_EQ(MakeModelOf(&model.object, cells, kDeviceModelNeugebauer), 0);
        DeviceModelRecord* record = DeviceModelOf(&model.object);
        EXPECT_EQ(CodeOf([&] {
                      SetupGridLevels(record, nullptr, 1003, c.counts, c.levels.data(), context());
                  }),
                  kKroErrorBadArgument)
            << c.what;
    }
}

TEST_F(GridLevelsTest, ChartGridRoundsResponseLevelsButNotItsLines) {
    std::vector<uint32_t> cells = {5, 5, 5, 5};
    test::Handle model(kro_.get()), grid(kro_.get());
    ASSERT_EQ(MakeModelOf(&model.object, cells, kDeviceModelNeugebauer), 0);
    DeviceModelRecord* record = DeviceModelOf(&model.object);
    // Without a grid to measure from, the response levels must equal the chart's own levels
    // exactly; the fourth axis has its own set.
    ASSERT_EQ(CodeOf([&] { SetupGridLevelsIt873(record, nullptr, 1003, context()); }), 0);
    for (int32_t a = 0; a < 4; ++a)
        for (int32_t l = 0; l < 6; ++l)
            EXPECT_EQ(DeviceTableAt(record->responseLevels, l, a),
                      a < 3 ? kIt873ColorLevels[l] : kIt873BlackLevels[l]);
    const std::vector<float> ramp = {9, 8, 7, 5, 3, 0}; // level 1 at 1/9 = 0.11111...
    // The same ramp on all four axes, so differences between their lines come from the device
    // levels alone.
    MakeRamps(&grid.object, {6, 6, 6, 6}, {ramp, ramp, ramp, ramp});
    ASSERT_EQ(
        CodeOf([&] { SetupGridLevelsIt873(record, &grid.object, kLineariseAxes, context()); }), 0);
    // 1/9 is stored as 0.1111, to four decimals, and level 3 with (9 - 5) / 9 as 0.4444.
    EXPECT_FLOAT_EQ(DeviceTableAt(record->responseLevels, 1, 0), 0.1111f);
    EXPECT_FLOAT_EQ(DeviceTableAt(record->responseLevels, 3, 3), 0.4444f);
    // The lines are built from the unrounded response: 1/9 over the first step of 0.1 is 1.11111,
    // while the rounded level would give 1.111, too far off for this comparison. The fourth axis
    // has a first step of 0.2 and so half the slope.
    EXPECT_FLOAT_EQ(DeviceTableAt(record->slopes, 0, 0), (1 / 9.0f) / 0.1f);
    EXPECT_FLOAT_EQ(DeviceTableAt(record->slopes, 0, 3), (1 / 9.0f) / 0.2f);
}

} // namespace
} // namespace kro
