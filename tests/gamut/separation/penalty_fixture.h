// Forward printer models for the penalty search: float Table4d grids of the smooth analytic
// CMYK printer on index values 0, step, ..., with its L*, a*, b* (and, when asked, the ink sum in
// percent as a fourth response), and penalty problems built on them inside a frame.
#ifndef KRO311_TESTS_GAMUT_SEPARATION_PENALTY_FIXTURE_H
#define KRO311_TESTS_GAMUT_SEPARATION_PENALTY_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "kro311/gamut/separation/penalty_minimiser.h"
#include "kro311/gamut/separation/penalty_problem.h"
#include "tests/cubes/devicemodels/synthetic_printers.h"
#include "tests/gamut/separation/penalty_probes.h"
#include "tests/objects/table4d/grid_fixture.h"

namespace kro::test {

class PenaltyTest : public GridTest {
  protected:
    // A printer model over `axes` ink axes of `nodes` index values each (0, step, ...), with
    // `responses` outputs: L*, a*, b*, then the ink sum in percent.
    void MakePrinterModel(kroobject* model, int32_t axes, int32_t nodes, int32_t step,
                          int32_t responses, int32_t firstValue = 0) {
        std::vector<int32_t> values;
        for (int32_t k = 0; k < nodes; ++k)
            values.push_back(firstValue + k * step);
        MakeGrid(model, std::vector<std::vector<int32_t>>(size_t(axes), values), responses);
        Table4dData* data = Table4dDataOf(model);
        const DeviceColor printer = AnalyticPrinter(4);
        const double full = double(firstValue + (nodes - 1) * step);
        int32_t positions[4] = {};
        for (int32_t k = 0; k < data->arrayLength; ++k) {
            double device[4] = {};
            double sum = 0.0;
            for (int32_t a = 0; a < axes; ++a) {
                device[a] = std::max(0.0, values[size_t(positions[a])] / full);
                sum += device[a];
            }
            double lab[3];
            printer(device, lab);
            for (int32_t r = 0; r < std::min(responses, 3); ++r)
                data->dataArrays[r][k] = float(lab[r]);
            if (responses > 3) data->dataArrays[3][k] = float(100.0 * sum);
            for (int32_t a = 0; a < axes && ++positions[a] == nodes; ++a)
                positions[a] = 0;
        }
    }

    // The printer's colour of device fractions.
    static void PrinterColour(const double* device, double* lab) {
        AnalyticPrinter(4)(device, lab);
    }

    int32_t BuildProblem(kroobject* model, kroobject* problem, uint32_t flags, double limit,
                         PenaltyModelCallback callback = nullptr, kroobject* tables = nullptr) {
        return CodeOf(
            [&] { SetupPenaltySeparation(model, problem, callback, tables, flags, limit); });
    }
};

// A 5^4 printer model (index values 0..256, three responses) and an empty problem handle for
// each test.
class PrinterPenaltyTest : public PenaltyTest {
  protected:
    void SetUp() override {
        PenaltyTest::SetUp();
        // The handles were made before the instance.
        model_.kro = handle_.kro = kro_.get();
        MakePrinterModel(&model_.object, 4, 5, 64, 3);
    }
    Handle model_{nullptr}, handle_{nullptr};
};

} // namespace kro::test

#endif
