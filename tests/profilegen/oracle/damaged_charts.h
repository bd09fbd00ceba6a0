// Measurement rows as users' files damage them, for the benchmark of damaged charts, the fuzz
// seeds of the printer build and the tests: a share of the patches all measured as one dark
// colour (a stuck instrument, a chart read off its sheet), random CIELAB outliers, and a chart cut
// to a total-ink limit; the IT8.7/3 chart of the smooth analytic printer, measured; and the
// measurement file (CMYK, XYZ and Lab) a measuring program writes. Free of the test framework.
#ifndef KRO311_TESTS_PROFILEGEN_ORACLE_DAMAGED_CHARTS_H
#define KRO311_TESTS_PROFILEGEN_ORACLE_DAMAGED_CHARTS_H

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tests/cubes/devicemodels/synthetic_printers.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace kro::test::damaged {

namespace tl = target_layouts;

// The row's XYZ (percent) and D50 Lab from CIELAB.
inline void SetLab(tl::MeasuredRow* row, const std::array<double, 3>& lab) {
    double xyz[3];
    LabToXyz(lab.data(), xyz);
    for (size_t c = 0; c < 3; ++c) {
        row->xyz[c] = float(100.0 * xyz[c]);
        row->lab[c] = float(lab[c]);
    }
}

// A measurement file of the rows in CGATS form, as a measuring program writes it.
inline void WriteMeasurementFile(const std::string& path,
                                 const std::vector<tl::MeasuredRow>& rows) {
    std::ofstream out(path);
    out << "CTI3\nBEGIN_DATA_FORMAT\nSAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K XYZ_X XYZ_Y XYZ_Z "
           "LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\nNUMBER_OF_SETS "
        << rows.size() << "\nBEGIN_DATA\n";
    char line[256];
    for (size_t i = 0; i < rows.size(); ++i) {
        const tl::MeasuredRow& r = rows[i];
        std::snprintf(line, sizeof line, "%zu %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n",
                      i + 1, r.cmyk[0], r.cmyk[1], r.cmyk[2], r.cmyk[3], r.xyz[0], r.xyz[1],
                      r.xyz[2], r.lab[0], r.lab[1], r.lab[2]);
        out << line;
    }
    out << "END_DATA\n";
}

// Patches (device values as fractions) printed by the smooth analytic printer (its paper the D50
// white): by default the IT8.7/3 chart's.
inline std::vector<tl::MeasuredRow>
AnalyticChartRows(const std::vector<std::vector<float>>& patches = It873Chart()) {
    const DeviceColor printer = AnalyticPrinter(4);
    std::vector<tl::MeasuredRow> rows;
    for (const std::vector<float>& device : patches) {
        tl::MeasuredRow row{};
        double inks[4];
        for (size_t c = 0; c < 4; ++c) {
            row.cmyk[c] = 100.0f * device[c];
            inks[c] = device[c];
        }
        std::array<double, 3> lab{};
        printer(inks, lab.data());
        SetLab(&row, lab);
        rows.push_back(row);
    }
    return rows;
}

// The chart of every combination of the levels (fractions, each a level of the IT8.7/3 chart's
// axes: 0, 0.4 and 1 are): the small charts of the fuzz seeds.
inline std::vector<std::vector<float>> LevelCombinations(const std::vector<float>& colour,
                                                         const std::vector<float>& black) {
    std::vector<std::vector<float>> patches;
    for (float k : black)
        for (float y : colour)
            for (float m : colour)
                for (float c : colour)
                    patches.push_back({c, m, y, k});
    return patches;
}

// The rows of at most `limit` percent total ink.
inline std::vector<tl::MeasuredRow> WithinTotalInk(std::vector<tl::MeasuredRow> rows, float limit) {
    std::erase_if(rows, [&](const tl::MeasuredRow& r) {
        return r.cmyk[0] + r.cmyk[1] + r.cmyk[2] + r.cmyk[3] > limit;
    });
    return rows;
}

// The patches that may be damaged: all but the paper, whose loss is refused by name.
inline std::vector<size_t> DamageablePatches(const std::vector<tl::MeasuredRow>& rows,
                                             uint32_t seed) {
    std::vector<size_t> order;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].cmyk != std::array<float, 4>{0, 0, 0, 0}) order.push_back(i);
    std::mt19937 random(seed);
    std::shuffle(order.begin(), order.end(), random);
    return order;
}

// A share of the patches (chosen by the seed) all measured as one dark colour.
constexpr std::array<double, 3> kStuckDark = {20.0, 2.0, -3.0};
inline std::vector<tl::MeasuredRow> WithOneDarkColour(std::vector<tl::MeasuredRow> rows,
                                                      double share, uint32_t seed) {
    const std::vector<size_t> order = DamageablePatches(rows, seed);
    const size_t count = size_t(share * double(rows.size()) + 0.5);
    for (size_t k = 0; k < count && k < order.size(); ++k)
        SetLab(&rows[order[k]], kStuckDark);
    return rows;
}

// `count` patches (chosen by the seed) measured as random colours: L* 5..95, a* and b* within
// +-100, kept to colours of positive XYZ as an instrument reads them.
inline std::vector<tl::MeasuredRow> WithRandomLabOutliers(std::vector<tl::MeasuredRow> rows,
                                                          size_t count, uint32_t seed) {
    const std::vector<size_t> order = DamageablePatches(rows, seed);
    std::mt19937 random(seed + 1);
    std::uniform_real_distribution<double> lightness(5.0, 95.0), opponent(-100.0, 100.0);
    for (size_t k = 0; k < count && k < order.size(); ++k) {
        std::array<double, 3> lab{};
        double xyz[3] = {};
        do {
            lab = {lightness(random), opponent(random), opponent(random)};
            LabToXyz(lab.data(), xyz);
        } while (*std::min_element(xyz, xyz + 3) < 5e-4);
        SetLab(&rows[order[k]], lab);
    }
    return rows;
}

} // namespace kro::test::damaged

#endif
