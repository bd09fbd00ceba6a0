// Device models whose cell Cube is filled from a measured grid of a known multilinear device on
// uneven levels, fully measured or on a random subset, for the cell-record and face tests.
#ifndef KRO311_TESTS_CUBES_DEVICEMODELS_CELL_RECORDS_FIXTURE_H
#define KRO311_TESTS_CUBES_DEVICEMODELS_CELL_RECORDS_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kro311/cubes/devicemodels/cell_records.h"
#include "kro311/cubes/devicemodels/node_filling.h"
#include "tests/cubes/devicemodels/device_model_fixture.h"

namespace kro::test {

// Uneven levels per axis (up to four axes).
inline const std::vector<std::vector<float>> kCellLevels = {
    {0, 0.3f, 0.55f, 1}, {0, 0.2f, 1}, {0, 0.45f, 1}, {0, 0.35f, 0.7f, 1}};

// A multilinear device in tenths of CIELAB: per channel the coefficient of each monomial, bit a
// of the monomial's number standing for axis a.
struct Multilinear {
    int32_t axes = 3;
    double coef[3][16] = {};
    double operator()(int32_t c, const double* p) const {
        double sum = 0;
        for (int32_t k = 0; k < (1 << axes); ++k) {
            double term = coef[c][k];
            for (int32_t a = 0; a < axes; ++a)
                if (k & (1 << a)) term *= p[a];
            sum += term;
        }
        return sum;
    }
};

// A random device whose L* falls along every axis; `affine` keeps only the terms of degree 1.
inline Multilinear RandomDevice(int32_t axes, bool affine, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> term(-1.0, 1.0);
    Multilinear device;
    device.axes = axes;
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t k = 0; k < (1 << axes); ++k) {
            const int32_t degree = __builtin_popcount(uint32_t(k));
            if (affine && degree > 1) continue;
            device.coef[c][k] = k == 0 ? (c == 0 ? 9.5 : term(random)) : term(random);
            if (c == 0 && degree == 1) device.coef[c][k] = -2.0 + 0.5 * term(random);
        }
    return device;
}

class CellRecordsTest : public DeviceModelTest {
  protected:
    // A model of the kind on the first `axes` axes of levels_, its measured grid holding the
    // device at the nodes a random mask picks (every grid corner always), the nodes filled, the
    // cell Cube created with the box count and the given range (default 0..1), and filled.
    void Build(int32_t axes, uint32_t kind, const Multilinear& device, double fraction,
               uint32_t seed, std::vector<float> minima = {}, std::vector<float> maxima = {}) {
        axes_ = axes;
        device_ = device;
        MakeMaskedModel(
            &model_, &grid_, levels_, axes, kind,
            [&](const double* p, double* lab) {
                for (int32_t c = 0; c < 3; ++c)
                    lab[c] = device(c, p);
            },
            fraction, seed);
        ASSERT_FALSE(HasFatalFailure());
        record_ = DeviceModelOf(&model_.object);
        std::vector<int32_t> cellSides;
        for (int32_t a = 0; a < axes; ++a)
            cellSides.push_back(int32_t(record_->gridCounts[a]));
        if (minima.empty()) minima.assign(size_t(axes), 0.0f);
        if (maxima.empty()) maxima.assign(size_t(axes), 1.0f);
        const int32_t width =
            kind == kDeviceModelNeugebauer
                ? (axes == 3 ? Neugebauer3Record::kEntries : Neugebauer4Record::kEntries)
                : (axes == 3 ? Linear3Record::kEntries : Linear4Record::kEntries);
        ASSERT_EQ(CodeOf([&] {
                      boxes_ = axes == 3 ? FillMissingNodes3(&grid_.object, *record_, context())
                                         : FillMissingNodes(&grid_.object, *record_, context());
                      CreateRecordCube(library_, &record_->cube, axes, width, cellSides.data(),
                                       boxes_, minima.data(), maxima.data());
                  }),
                  0);
        ASSERT_EQ(Fill(), 0);
    }
    int32_t Fill() {
        return CodeOf([&] {
            if (record_->kind == kDeviceModelNeugebauer)
                axes_ == 3 ? FillNeugebauerCellRecords3(record_, &grid_.object, context())
                           : FillNeugebauerCellRecords4(record_, &grid_.object, context());
            else
                axes_ == 3 ? FillLinearCellCube3(record_, &grid_.object, context())
                           : FillLinearCellCube4(record_, &grid_.object, context());
        });
    }
    CellTable Cells(kroobject* cube, int32_t axes, int32_t width) {
        CellTable table{};
        EXPECT_EQ(CodeOf([&] { table = CellTableOf(cube, axes, width, context()); }), 0);
        return table;
    }
    // A random point of the device range (fractions 0..1) on every axis.
    std::vector<double> RandomPoint(std::mt19937& random) {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<double> p(4, 0.0);
        for (int32_t a = 0; a < axes_; ++a)
            p[size_t(a)] = unit(random);
        return p;
    }
    // The largest coefficient of the device, the scale of its rounding.
    double DeviceScale() const {
        double scale = 0;
        for (const auto& channel : device_.coef)
            for (double c : channel)
                scale = std::max(scale, std::fabs(c));
        return scale;
    }

    // The levels of each axis (kCellLevels unless a test sets others before Build).
    std::vector<std::vector<float>> levels_ = kCellLevels;
    Handle model_{nullptr}, grid_{nullptr};
    DeviceModelRecord* record_ = nullptr;
    Multilinear device_;
    int32_t axes_ = 0;
    int32_t boxes_ = 0;
};

} // namespace kro::test

#endif
