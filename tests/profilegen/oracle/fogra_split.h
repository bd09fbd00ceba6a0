// The FOGRA39L split of the printer comparisons: the 928 patches the CMYK chart layout takes from
// the measurement file train, the file's other device values are held out. Both sides carry the
// media-relative data (XYZ scaled per channel so that paper is D50), written as .ti3 files for
// ArgyllCMS and, for the training patches, as the rows of the chart's IT8.7/3 file.
#ifndef KRO311_TESTS_PROFILEGEN_ORACLE_FOGRA_SPLIT_H
#define KRO311_TESTS_PROFILEGEN_ORACLE_FOGRA_SPLIT_H

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/cubes/devicemodels/argyll_charts.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace kro::test::fogra {

namespace tl = target_layouts;

inline const char kMeasurements[] = "/usr/share/color/icc/FOGRA39L.ti3";

// The installed set as a host's chart files: the CMYK layout in the library's set-up folder
// `setupDir` and the chart's IT8.7/3 measurement file `crefsDir` + `name`. -1 when the set is not
// installed, 1 when a file is not written, 0 when both are.
inline int32_t WriteChartFiles(kroobject* library, const std::string& setupDir,
                               const std::string& crefsDir, const std::string& name) {
    if (!std::filesystem::exists(kMeasurements)) return -1;
    std::filesystem::create_directories(setupDir);
    std::filesystem::create_directories(crefsDir);
    if (tl::WriteCmykLayout(library, kMeasurements) != 0) return 1;
    if (tl::WriteIt873MeasurementFile(
            library,
            tl::ChooseCmykPatches(tl::ReadMeasurementFile(kMeasurements), tl::kIt873ChartPatches),
            crefsDir + name) != 0)
        return 1;
    return 0;
}

struct Patch {
    std::array<float, 4> device;    // fractions
    std::array<double, 3> xyz;      // 0..1, media-relative
    std::array<double, 3> relative; // media-relative CIELAB
};

struct Split {
    std::vector<Patch> training, heldOut;
    // The training patches as measurement rows (percent, XYZ 0..100, media-relative Lab).
    std::vector<tl::MeasuredRow> trainingRows;
};

// The split of the file's rows; empty when they hold no paper patch. Rows repeating a device
// value are one patch of their mean colour on either side, as the builders see them.
inline Split MakeSplit(const std::vector<tl::MeasuredRow>& fileRows) {
    Split split;
    const std::vector<tl::MeasuredRow> rows = tl::MergeRepeatedPatches(fileRows);
    std::array<double, 3> paper{};
    bool found = false;
    for (const tl::MeasuredRow& r : rows)
        if (r.cmyk == std::array<float, 4>{0, 0, 0, 0}) {
            for (size_t c = 0; c < 3; ++c)
                paper[c] = r.xyz[c] / 100.0;
            found = true;
            break;
        }
    if (!found) return split;
    const auto patchOf = [&](const tl::MeasuredRow& r) {
        Patch p{};
        for (size_t c = 0; c < 4; ++c)
            p.device[c] = r.cmyk[c] / 100.0f;
        for (size_t c = 0; c < 3; ++c)
            p.xyz[c] = r.xyz[c] / 100.0 * kD50[c] / paper[c];
        XyzToLab(p.xyz.data(), p.relative.data());
        return p;
    };
    std::map<std::array<float, 4>, bool> inLayout;
    for (const tl::MeasuredRow& r : tl::ChooseCmykPatches(rows, tl::kIt873ChartPatches)) {
        inLayout[r.cmyk] = true;
        const Patch p = patchOf(r);
        split.training.push_back(p);
        tl::MeasuredRow relative = r;
        for (size_t c = 0; c < 3; ++c) {
            relative.xyz[c] = float(100.0 * p.xyz[c]);
            relative.lab[c] = float(p.relative[c]);
        }
        split.trainingRows.push_back(relative);
    }
    for (const tl::MeasuredRow& r : rows)
        if (inLayout.emplace(r.cmyk, false).second) split.heldOut.push_back(patchOf(r));
    return split;
}

// A CMYK .ti3 for ArgyllCMS of `count` rows, row i's device values and XYZ (both in percent)
// given by `row`.
template <class Row> void WriteCmykXyzTi3(const std::string& path, size_t count, Row&& row) {
    std::ofstream out(path);
    out << "CTI3\n\nDESCRIPTOR \"FOGRA39L split\"\nORIGINATOR \"kro311 tests\"\n"
        << "DEVICE_CLASS \"OUTPUT\"\nCOLOR_REP \"CMYK_XYZ\"\n\nNUMBER_OF_FIELDS 8\n"
        << "BEGIN_DATA_FORMAT\nSAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K XYZ_X XYZ_Y XYZ_Z\n"
        << "END_DATA_FORMAT\n\nNUMBER_OF_SETS " << count << "\nBEGIN_DATA\n";
    for (size_t i = 0; i < count; ++i) {
        std::array<double, 4> device{};
        std::array<double, 3> xyz{};
        row(i, &device, &xyz);
        out << i + 1;
        for (double v : device)
            out << ' ' << v;
        for (double v : xyz)
            out << ' ' << v;
        out << '\n';
    }
    out << "END_DATA\n";
}

inline void WriteTi3(const std::string& path, const std::vector<Patch>& patches) {
    WriteCmykXyzTi3(path, patches.size(),
                    [&](size_t i, std::array<double, 4>* device, std::array<double, 3>* xyz) {
                        for (size_t c = 0; c < 4; ++c)
                            (*device)[c] = 100.0 * patches[i].device[c];
                        for (size_t c = 0; c < 3; ++c)
                            (*xyz)[c] = 100.0 * patches[i].xyz[c];
                    });
}

// Measurement rows as they stand (percent, XYZ 0..100).
inline void WriteTi3(const std::string& path, const std::vector<tl::MeasuredRow>& rows) {
    WriteCmykXyzTi3(path, rows.size(),
                    [&](size_t i, std::array<double, 4>* device, std::array<double, 3>* xyz) {
                        for (size_t c = 0; c < 4; ++c)
                            (*device)[c] = rows[i].cmyk[c];
                        for (size_t c = 0; c < 3; ++c)
                            (*xyz)[c] = rows[i].xyz[c];
                    });
}

} // namespace kro::test::fogra

#endif
