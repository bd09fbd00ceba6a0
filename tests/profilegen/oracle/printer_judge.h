// A CMYK printer profile judged as ICC readers read it, through Little CMS: the held-out
// patches through the relative colorimetric A2B1 against the measurements made media-relative
// (XYZ scaled per channel by D50 / paper), the ink the paper's colour takes through every B2A,
// how far one profile's A2B1 lies from another's over a device grid, round trips of colour
// classes and the gamut volume (iccgamut). The printer oracle tests and the profile-build bench
// share it.
#ifndef KRO311_TESTS_PROFILEGEN_ORACLE_PRINTER_JUDGE_H
#define KRO311_TESTS_PROFILEGEN_ORACLE_PRINTER_JUDGE_H

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/profilegen/oracle/fogra_split.h"
#include "tests/profilegen/oracle/printer_round_trips.h"
#include "tests/profiles/oracle/written_profile_support.h"

namespace kro::test::judge {

using round_trips::DeltaE00;

struct Spread {
    double mean = 0, max = 0;
    int64_t count = 0;
    void Add(double d) {
        mean += (d - mean) / double(++count);
        max = std::max(max, d);
    }
};

// One profile opened with its relative colorimetric A2B1 and every intent's B2A, no
// optimisation (the luts as written).
class Printer {
  public:
    explicit Printer(const std::string& icc)
        : profile_(cmsOpenProfileFromFile(icc.c_str(), "r")),
          lab_(cmsCreateLab4Profile(cmsD50_xyY())) {
        if (profile_ == nullptr) return;
        forward_ = cmsCreateTransform(profile_, TYPE_CMYK_DBL, lab_, TYPE_Lab_DBL,
                                      INTENT_RELATIVE_COLORIMETRIC, kFlags);
        for (cmsUInt32Number intent = 0; intent < 3; ++intent)
            inverse_[intent] =
                cmsCreateTransform(lab_, TYPE_Lab_DBL, profile_, TYPE_CMYK_DBL, intent, kFlags);
    }
    ~Printer() {
        if (forward_ != nullptr) cmsDeleteTransform(forward_);
        for (cmsHTRANSFORM t : inverse_)
            if (t != nullptr) cmsDeleteTransform(t);
        cmsCloseProfile(lab_);
        if (profile_ != nullptr) cmsCloseProfile(profile_);
    }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    bool Made() const {
        return forward_ != nullptr && inverse_[0] != nullptr && inverse_[1] != nullptr &&
               inverse_[2] != nullptr;
    }
    // Device values in percent.
    cmsCIELab Lab(const std::array<double, 4>& inks) const {
        cmsCIELab lab{};
        cmsDoTransform(forward_, inks.data(), &lab, 1);
        return lab;
    }
    std::array<double, 4> Inks(const cmsCIELab& lab, int intent = 1) const {
        std::array<double, 4> inks{};
        cmsDoTransform(inverse_[size_t(intent)], &lab, inks.data(), 1);
        return inks;
    }
    // Lab -> B2A1 -> A2B1.
    double LabTrip(const cmsCIELab& lab) const { return DeltaE00(lab, Lab(Inks(lab))); }
    // Device -> A2B1 -> B2A1 -> A2B1.
    double DeviceTrip(const std::array<double, 4>& inks) const {
        const cmsCIELab first = Lab(inks);
        return LabTrip(first);
    }

  private:
    static constexpr cmsUInt32Number kFlags = cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE;
    cmsHPROFILE profile_ = nullptr;
    cmsHPROFILE lab_ = nullptr;
    cmsHTRANSFORM forward_ = nullptr;
    std::array<cmsHTRANSFORM, 3> inverse_{};
};

// The held-out patches through the relative A2B1 against their media-relative colours.
inline Spread HeldOut(const Printer& printer, const std::vector<fogra::Patch>& patches) {
    Spread s;
    for (const fogra::Patch& p : patches) {
        const cmsCIELab lab = printer.Lab(
            {100.0 * p.device[0], 100.0 * p.device[1], 100.0 * p.device[2], 100.0 * p.device[3]});
        s.Add(DeltaE00(lab, {p.relative[0], p.relative[1], p.relative[2]}));
    }
    return s;
}

// The largest ink (percent) any B2A gives the paper's relative colour, Lab 100/0/0.
inline double PaperInk(const Printer& printer) {
    double most = 0;
    for (int intent = 0; intent < 3; ++intent)
        for (double v : printer.Inks({100, 0, 0}, intent))
            most = std::max(most, v);
    return most;
}

// The points of a 9^4 device grid (percent) within an ink limit.
inline std::vector<std::array<double, 4>> DeviceGrid(double inkLimitPercent) {
    std::vector<std::array<double, 4>> grid;
    constexpr int32_t n = round_trips::kGridLevels;
    const double step = 100.0 / (n - 1);
    for (int32_t i = 0; i < n * n * n * n; ++i) {
        const std::array<double, 4> inks = {step * (i % n), step * (i / n % n),
                                            step * (i / n / n % n), step * (i / n / n / n)};
        if (inks[0] + inks[1] + inks[2] + inks[3] <= inkLimitPercent + 1e-9) grid.push_back(inks);
    }
    return grid;
}

// How far two profiles' relative A2B1 lie apart over the 9^4 grid.
inline Spread Apart(const Printer& a, const Printer& b) {
    Spread s;
    for (const std::array<double, 4>& inks : DeviceGrid(400))
        s.Add(DeltaE00(a.Lab(inks), b.Lab(inks)));
    return s;
}

// Round trips by colour class: device classes go device -> A2B1 -> B2A1 -> A2B1, the Lab
// classes Lab -> B2A1 -> A2B1 from colours the profile itself prints.
struct Classes {
    Spread ramps, light, pastelGreys, neutral, darkSaturated, grid;
};

inline Classes ClassTrips(const Printer& printer, double inkLimitPercent) {
    Classes c;
    for (size_t ink = 0; ink < 4; ++ink)
        for (int32_t step = 0; step <= round_trips::kRampSteps; ++step) {
            std::array<double, 4> inks{};
            inks[ink] = 100.0 * step / round_trips::kRampSteps;
            c.ramps.Add(printer.DeviceTrip(inks));
        }
    for (const std::array<double, 4>& inks : DeviceGrid(inkLimitPercent)) {
        const double d = printer.DeviceTrip(inks);
        c.grid.Add(d);
        const double sum = inks[0] + inks[1] + inks[2] + inks[3];
        const double cmyMax = std::max({inks[0], inks[1], inks[2]});
        if (sum <= 100) c.light.Add(d);
        if (inks[3] >= 50 && cmyMax >= 75) c.darkSaturated.Add(d);
    }
    // Greys from the profile's own paper to its black, and pastel colours near them.
    const cmsCIELab black = printer.Lab({100, 100, 100, 100});
    for (int32_t step = 0; step <= 20; ++step) {
        const double l = black.L + (100.0 - black.L) * step / 20.0;
        c.neutral.Add(printer.LabTrip({l, 0, 0}));
    }
    for (double l = 60; l <= 95; l += 5)
        for (double a = -6; a <= 6; a += 3)
            for (double b = -6; b <= 6; b += 3)
                c.pastelGreys.Add(printer.LabTrip({l, a, b}));
    return c;
}

// iccgamut's volume of the profile's relative colorimetric gamut (cubic CIELAB units), through
// A2B1 or, backward, through B2A1 and A2B1 (the colours the separation prints); -1 when it could
// not be had.
inline double GamutVolume(const std::string& icc, bool backward = false) {
    std::string out;
    const std::string direction = backward ? " -fb" : "";
    if (written::RunTool("cd \"$(dirname '" + icc + "')\" && iccgamut -v -ir" + direction + " '" +
                             icc + "'",
                         &out) != 0)
        return -1;
    const size_t at = out.find("Total volume of gamut is");
    if (at == std::string::npos) return -1;
    return std::atof(out.c_str() + at + std::string("Total volume of gamut is").size());
}

// The largest total ink (percent) of any node of the profile's B2A tables: each CLUT node's
// output through the stages that follow the CLUT, as a reader evaluates the node.
struct NodeVisit {
    cmsPipeline* after;
    double largest;
};
// The tables are 16-bit: the float sampler would read a float table they do not have.
inline cmsInt32Number VisitNode(const cmsUInt16Number*, cmsUInt16Number out[], void* cargo) {
    auto* visit = static_cast<NodeVisit*>(cargo);
    cmsFloat32Number node[cmsMAXCHANNELS] = {}, device[cmsMAXCHANNELS] = {};
    for (int32_t c = 0; c < 4; ++c)
        node[c] = cmsFloat32Number(out[c] / 65535.0);
    cmsPipelineEvalFloat(node, device, visit->after);
    double sum = 0;
    for (int32_t c = 0; c < 4; ++c)
        sum += 100.0 * double(device[c]);
    visit->largest = std::max(visit->largest, sum);
    return 1;
}
inline double LargestB2aNodeInk(const std::string& icc, int32_t* tables) {
    cmsHPROFILE profile = cmsOpenProfileFromFile(icc.c_str(), "r");
    double largest = -1;
    *tables = 0;
    if (profile == nullptr) return largest;
    for (cmsTagSignature tag : {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag}) {
        auto* lut = static_cast<cmsPipeline*>(cmsReadTag(profile, tag));
        if (lut == nullptr) continue;
        cmsStage* clut = cmsPipelineGetPtrToFirstStage(lut);
        while (clut != nullptr && cmsStageType(clut) != cmsSigCLutElemType)
            clut = cmsStageNext(clut);
        if (clut == nullptr) continue;
        NodeVisit visit{cmsPipelineAlloc(nullptr, 4, 4), 0};
        for (cmsStage* s = cmsStageNext(clut); s != nullptr; s = cmsStageNext(s))
            cmsPipelineInsertStage(visit.after, cmsAT_END, cmsStageDup(s));
        cmsStageSampleCLut16bit(clut, VisitNode, &visit, SAMPLER_INSPECT);
        cmsPipelineFree(visit.after);
        largest = std::max(largest, visit.largest);
        ++*tables;
    }
    cmsCloseProfile(profile);
    return largest;
}

} // namespace kro::test::judge

#endif
