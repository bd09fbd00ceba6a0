// Charts the tests and benches make of patches off the chart grid's levels: random inks with the
// 16 corners "measured" on a fixed smooth press or through an installed CMYK profile's A2B
// (Little CMS, absolute colorimetric), a `targen` chart within an ink limit, and halves of the
// installed characterisation sets; each with held-out patches to judge a profile by
// (media-relative, by the chart's own paper).
#ifndef KRO311_TESTS_PROFILEGEN_ORACLE_SCATTERED_CHARTS_H
#define KRO311_TESTS_PROFILEGEN_ORACLE_SCATTERED_CHARTS_H

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cubes/devicemodels/argyll_charts.h"
#include "tests/profilegen/oracle/fogra_split.h"
#include "tests/profilegen/oracle/tool_output_cache.h"
#include "tests/profiles/oracle/written_profile_support.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace kro::test::scattered {

namespace tl = target_layouts;

constexpr size_t kHeldOutPatches = 600; // random inks a scattered chart's printer is judged at
constexpr uint32_t kSeed = 115;

using Press = std::function<std::array<double, 3>(const std::array<double, 4>&)>;

// A smooth press: each ink a Murray-Davies factor of its own densities per X, Y, Z with a
// parabolic dot gain, the factors multiplied, and a little surface flare; XYZ 0..100 from inks
// in percent (L* 5.5 to 95.8, every a* and b* within the tables' range).
inline std::array<double, 3> SmoothPress(const std::array<double, 4>& inks) {
    static constexpr double kPaper[3] = {86.0, 89.5, 74.0};
    static constexpr double kDensity[4][3] = {
        {1.00, 0.52, 0.22}, {0.42, 0.92, 0.50}, {0.06, 0.14, 0.95}, {1.45, 1.50, 1.42}};
    static constexpr double kGain[4] = {0.16, 0.18, 0.12, 0.20};
    static constexpr double kFlare = 0.006;
    std::array<double, 3> xyz{};
    for (size_t c = 0; c < 3; ++c) {
        double reflect = 1.0;
        for (size_t i = 0; i < 4; ++i) {
            const double x = inks[i] / 100.0;
            const double area = x + 2.0 * kGain[i] * x * (1.0 - x);
            reflect *= 1.0 - area * (1.0 - std::pow(10.0, -kDensity[i][c]));
        }
        xyz[c] = kPaper[c] * (kFlare + (1.0 - kFlare) * reflect);
    }
    return xyz;
}

// An installed CMYK profile's A2B, absolute colorimetric, as the press.
class ProfilePress {
  public:
    ProfilePress() : cmyk_(cmsOpenProfileFromFile(kCmykProfile, "r")), xyz_(cmsCreateXYZProfile()) {
        if (cmyk_ != nullptr)
            transform_ = cmsCreateTransform(cmyk_, TYPE_CMYK_DBL, xyz_, TYPE_XYZ_DBL,
                                            INTENT_ABSOLUTE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    }
    ~ProfilePress() {
        if (transform_ != nullptr) cmsDeleteTransform(transform_);
        cmsCloseProfile(xyz_);
        if (cmyk_ != nullptr) cmsCloseProfile(cmyk_);
    }
    ProfilePress(const ProfilePress&) = delete;
    ProfilePress& operator=(const ProfilePress&) = delete;
    bool Made() const { return transform_ != nullptr; }
    std::array<double, 3> operator()(const std::array<double, 4>& inks) const {
        cmsCIEXYZ xyz{};
        cmsDoTransform(transform_, inks.data(), &xyz, 1);
        return {100.0 * xyz.X, 100.0 * xyz.Y, 100.0 * xyz.Z};
    }

  private:
    cmsHPROFILE cmyk_ = nullptr;
    cmsHPROFILE xyz_ = nullptr;
    cmsHTRANSFORM transform_ = nullptr;
};

inline tl::MeasuredRow MeasuredOn(const std::array<double, 4>& inks, const Press& press) {
    tl::MeasuredRow row{};
    const std::array<double, 3> xyz = press(inks);
    std::array<double, 3> unit{}, lab{};
    for (size_t c = 0; c < 3; ++c) {
        row.cmyk[c] = float(inks[c]);
        unit[c] = xyz[c] / 100.0;
        row.xyz[c] = float(xyz[c]);
    }
    row.cmyk[3] = float(inks[3]);
    XyzToLab(unit.data(), lab.data());
    for (size_t c = 0; c < 3; ++c)
        row.lab[c] = float(lab[c]);
    return row;
}

// Random inks (percent, to a tenth), `count` of them; `keep` says which may be drawn.
inline std::vector<std::array<double, 4>>
RandomInks(size_t count, std::mt19937& random,
           const std::function<bool(const std::array<double, 4>&)>& keep = {}) {
    std::uniform_int_distribution<int32_t> tenth(0, 1000);
    std::vector<std::array<double, 4>> inks;
    while (inks.size() < count) {
        std::array<double, 4> v{};
        for (double& x : v)
            x = tenth(random) / 10.0;
        if (!keep || keep(v)) inks.push_back(v);
    }
    return inks;
}

inline std::vector<std::array<double, 4>> CubeCorners() {
    std::vector<std::array<double, 4>> corners;
    for (int32_t corner = 0; corner < 16; ++corner) {
        std::array<double, 4> v{};
        for (size_t c = 0; c < 4; ++c)
            v[c] = (corner >> c & 1) != 0 ? 100.0 : 0.0;
        corners.push_back(v);
    }
    return corners;
}

// A chart's training rows and the held-out patches (media-relative, by the chart's paper).
struct Chart {
    std::string name;
    std::vector<tl::MeasuredRow> training;
    std::vector<tl::MeasuredRow> heldOutRows;
};

inline std::vector<fogra::Patch> RelativePatches(const std::vector<tl::MeasuredRow>& rows,
                                                 const std::array<float, 3>& paper) {
    std::vector<fogra::Patch> patches;
    for (const tl::MeasuredRow& r : rows) {
        fogra::Patch p{};
        for (size_t c = 0; c < 4; ++c)
            p.device[c] = r.cmyk[c] / 100.0f;
        for (size_t c = 0; c < 3; ++c)
            p.xyz[c] = double(r.xyz[c]) / double(paper[c]) * kD50[c];
        XyzToLab(p.xyz.data(), p.relative.data());
        patches.push_back(p);
    }
    return patches;
}

inline Chart ScatteredChart(const std::string& name, size_t patches, const Press& press) {
    std::mt19937 random(kSeed + uint32_t(patches));
    Chart chart{name, {}, {}};
    std::vector<std::array<double, 4>> inks = CubeCorners();
    for (const auto& v : RandomInks(patches - inks.size(), random))
        inks.push_back(v);
    for (const auto& v : inks)
        chart.training.push_back(MeasuredOn(v, press));
    for (const auto& v : RandomInks(kHeldOutPatches, random))
        chart.heldOutRows.push_back(MeasuredOn(v, press));
    return chart;
}

// The device values of an Argyll .ti1's first table (CMYK percent, in file order); empty when
// unreadable.
inline std::vector<std::array<double, 4>> ReadTi1Inks(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> fields;
    std::vector<std::array<double, 4>> inks;
    std::string line;
    bool format = false, data = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "BEGIN_DATA_FORMAT" || first == "END_DATA_FORMAT") {
            format = first == "BEGIN_DATA_FORMAT";
        } else if (first == "BEGIN_DATA") {
            data = true;
        } else if (first == "END_DATA") {
            break; // the patches' table; a table after it is not the chart's
        } else if (format) {
            for (std::string word = first; !word.empty(); word.clear(), words >> word)
                fields.push_back(word);
        } else if (data && !first.empty()) {
            std::vector<std::string> values{first};
            for (std::string word; words >> word;)
                values.push_back(word);
            std::array<double, 4> v{};
            size_t found = 0;
            for (size_t f = 0; f < fields.size() && f < values.size(); ++f)
                for (size_t c = 0; c < 4; ++c)
                    if (fields[f] == std::string("CMYK_") + "CMYK"[c]) {
                        v[c] = std::atof(values[f].c_str());
                        ++found;
                    }
            if (found == 4) inks.push_back(v);
        }
    }
    return inks;
}

// A chart `targen` makes for a press run within a total-ink limit (`-d4 -l limit -f patches`),
// measured on the press; random inks within the limit held out. Empty when targen fails.
inline Chart TargenChart(const std::string& name, size_t patches, double limit, const Press& press,
                         const std::string& folder) {
    Chart chart{name, {}, {}};
    const std::string ti1 = folder + "/" + name + ".ti1";
    // targen takes some 10 s for the chart and makes the same one every time: a test process
    // after the first finds it in the tool cache.
    const std::string arguments =
        "-v0 -d4 -l" + std::to_string(int(limit)) + " -f" + std::to_string(patches);
    const std::string key = tool_cache::KeyOf("targen", arguments, "");
    const tool_cache::Hold hold(key);
    if (!tool_cache::Fetch(key, ti1)) {
        std::string out;
        if (::kro::test::written::RunTool(
                "cd '" + folder + "' && targen " + arguments + " '" + name + "'", &out) != 0)
            return chart;
        tool_cache::Keep(key, ti1);
    }
    std::vector<tl::MeasuredRow> rows;
    for (const auto& v : ReadTi1Inks(ti1))
        rows.push_back(MeasuredOn(v, press));
    // targen prints the paper more than once: one patch of their mean, as a measuring
    // program's file goes through the layout writer.
    chart.training = tl::MergeRepeatedPatches(rows);
    std::mt19937 random(kSeed + uint32_t(patches));
    const auto within = [limit](const std::array<double, 4>& v) {
        return v[0] + v[1] + v[2] + v[3] <= limit;
    };
    for (const auto& v : RandomInks(kHeldOutPatches, random, within))
        chart.heldOutRows.push_back(MeasuredOn(v, press));
    return chart;
}

inline bool IsCorner(const tl::MeasuredRow& r) {
    return std::all_of(r.cmyk.begin(), r.cmyk.end(), [](float v) { return v == 0 || v == 100; });
}
inline bool OnChartLevels(const tl::MeasuredRow& r) {
    const auto on = [](float v, std::initializer_list<float> levels) {
        return std::any_of(levels.begin(), levels.end(),
                           [v](float l) { return std::fabs(v - l) < 0.01f; });
    };
    return on(r.cmyk[0], {0, 10, 20, 40, 70, 100}) && on(r.cmyk[1], {0, 10, 20, 40, 70, 100}) &&
           on(r.cmyk[2], {0, 10, 20, 40, 70, 100}) && on(r.cmyk[3], {0, 20, 40, 60, 80, 100});
}

// Halves of an installed set: a random half (corners kept) trains and the rest is held out, or
// the patches on the chart's levels train and a random half of the others is held out.
enum class Half : uint8_t { Random, OnLevels };

inline Chart SetHalf(const std::string& ti3, Half half) {
    const std::vector<tl::MeasuredRow> rows =
        tl::MergeRepeatedPatches(tl::ReadMeasurementFile(ti3));
    std::mt19937 random(kSeed);
    Chart chart{std::filesystem::path(ti3).stem().string() +
                    (half == Half::Random ? "_random_half" : "_on_levels"),
                {},
                {}};
    for (const tl::MeasuredRow& r : rows) {
        const bool coin = (random() & 1) != 0;
        if (half == Half::Random ? IsCorner(r) || coin : OnChartLevels(r))
            chart.training.push_back(r);
        else if (half == Half::Random || coin)
            chart.heldOutRows.push_back(r);
    }
    return chart;
}

} // namespace kro::test::scattered

#endif
