// Round trips of a CMYK printer profile through Little CMS, relative colorimetric: device ->
// A2B1 -> B2A1 -> A2B1 for single-ink ramps in 5 % steps and a 9^4 grid within an ink limit,
// with no optimisation (the luts as written); and the paper through absolute colorimetric. The
// printer oracle and the profile-build bench judge ours and colprof's profiles with it.
#ifndef KRO311_TESTS_PROFILEGEN_ORACLE_PRINTER_ROUND_TRIPS_H
#define KRO311_TESTS_PROFILEGEN_ORACLE_PRINTER_ROUND_TRIPS_H

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kro::test::round_trips {

constexpr int32_t kRampSteps = 20;
// Nine levels from 0 to 100 % lie 12.5 % apart, so the grid has 6561 candidates before the ink
// limit drops some.
constexpr int32_t kGridLevels = 9;

// When made is false every figure stays zero, which reads like a perfect result, so callers must
// check made first.
struct RoundTrips {
    bool made = false; // Little CMS opened the profile and made both transforms
    std::array<double, 4> rampWorst{};
    int64_t gridCount = 0;
    double gridMean = 0, gridP95 = 0, gridMax = 0;
    // The device values, in percent, of the grid point that gave gridMax; the ramps do not touch
    // it.
    std::array<double, 4> worstInks{};
};

// The three ones are the formula's weights for lightness, chroma and hue, all left at their
// reference value.
inline double DeltaE00(const cmsCIELab& a, const cmsCIELab& b) {
    return cmsCIE2000DeltaE(&a, &b, 1, 1, 1);
}

// Device -> A2B1 -> B2A1 -> A2B1 through Little CMS, relative colorimetric, no optimisation (the
// luts as written).
inline RoundTrips RoundTripsOf(const std::string& icc, double inkLimitPercent) {
    RoundTrips r;
    cmsHPROFILE profile = cmsOpenProfileFromFile(icc.c_str(), "r");
    cmsHPROFILE lab = cmsCreateLab4Profile(cmsD50_xyY());
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE;
    cmsHTRANSFORM forward = profile == nullptr
                                ? nullptr
                                : cmsCreateTransform(profile, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL,
                                                     INTENT_RELATIVE_COLORIMETRIC, flags);
    cmsHTRANSFORM inverse = profile == nullptr
                                ? nullptr
                                : cmsCreateTransform(lab, TYPE_Lab_DBL, profile, TYPE_CMYK_DBL,
                                                     INTENT_RELATIVE_COLORIMETRIC, flags);
    r.made = forward != nullptr && inverse != nullptr;
    if (r.made) {
        // The error is measured between two colours, not between two sets of inks: many CMYK mixes
        // print the same colour, so the inverse may separate differently from the inks put in and
        // still score zero.
        const auto trip = [&](const std::array<double, 4>& inks) {
            cmsCIELab first{}, again{};
            double separated[4];
            cmsDoTransform(forward, inks.data(), &first, 1);
            cmsDoTransform(inverse, &first, separated, 1);
            cmsDoTransform(forward, separated, &again, 1);
            return DeltaE00(first, again);
        };
        for (size_t ink = 0; ink < 4; ++ink)
            for (int32_t step = 0; step <= kRampSteps; ++step) {
                std::array<double, 4> inks{};
                inks[ink] = 100.0 * step / kRampSteps;
                r.rampWorst[ink] = std::max(r.rampWorst[ink], trip(inks));
            }
        std::vector<double> all;
        const double level = 100.0 / (kGridLevels - 1);
        // The counter is read as four base-9 digits, cyan changing fastest. For n = 100 the digits
        // are 1, 2, 1, 0, which gives 12.5, 25, 12.5 and 0 %.
        for (int32_t n = 0; n < kGridLevels * kGridLevels * kGridLevels * kGridLevels; ++n) {
            const std::array<double, 4> inks = {
                level * (n % kGridLevels), level * (n / kGridLevels % kGridLevels),
                level * (n / kGridLevels / kGridLevels % kGridLevels),
                level * (n / kGridLevels / kGridLevels / kGridLevels)};
            // A sum equal to the limit stays in. At 300 %, three full inks are kept, and adding
            // 12.5 % of the fourth is skipped.
            if (inks[0] + inks[1] + inks[2] + inks[3] > inkLimitPercent + 1e-9) continue;
            const double d = trip(inks);
            // The empty test lets the first point fill worstInks even if its error is zero; on a
            // tie the earlier point stays.
            if (all.empty() || d > r.gridMax) {
                r.gridMax = d;
                r.worstInks = inks;
            }
            all.push_back(d);
        }
        // Sorting serves the percentile and loses which inks gave which error, so the worst point
        // is recorded in the loop above.
        std::sort(all.begin(), all.end());
        r.gridCount = int64_t(all.size());
        for (double d : all)
            r.gridMean += d / double(all.size());
        // The index is cut down to a whole number and stays below the size: 100 errors read index
        // 95, a single error reads index 0. With no grid point the mean and percentile stay zero.
        if (!all.empty()) r.gridP95 = all[size_t(0.95 * double(all.size()))];
    }
    // This runs on failure too, since one transform may exist without the other.
    if (forward != nullptr) cmsDeleteTransform(forward);
    if (inverse != nullptr) cmsDeleteTransform(inverse);
    cmsCloseProfile(lab);
    if (profile != nullptr) cmsCloseProfile(profile);
    return r;
}

// Little CMS's absolute-colorimetric colour of the paper (no ink).
inline cmsCIELab AbsolutePaper(const std::string& icc) {
    // A lightness of -1 is no real paper. It comes back when the profile does not open or the
    // transform cannot be made, so a comparison with a measured paper fails.
    cmsCIELab paper{-1, 0, 0};
    cmsHPROFILE profile = cmsOpenProfileFromFile(icc.c_str(), "r");
    if (profile == nullptr) return paper;
    cmsHPROFILE lab = cmsCreateLab4Profile(cmsD50_xyY());
    cmsHTRANSFORM absolute = cmsCreateTransform(profile, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL,
                                                INTENT_ABSOLUTE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (absolute != nullptr) {
        const double none[4] = {0, 0, 0, 0};
        cmsDoTransform(absolute, none, &paper, 1);
        cmsDeleteTransform(absolute);
    }
    cmsCloseProfile(lab);
    cmsCloseProfile(profile);
    return paper;
}

inline void Print(const char* who, const RoundTrips& r) {
    // The count is cast because int64_t is not long long on every platform, and the format expects
    // long long.
    std::printf("  %s: ramps C %.2f M %.2f Y %.2f K %.2f; grid of %lld: mean %.2f p95 %.2f max "
                "%.2f (at CMYK %.1f %.1f %.1f %.1f)\n",
                who, r.rampWorst[0], r.rampWorst[1], r.rampWorst[2], r.rampWorst[3],
                static_cast<long long>(r.gridCount), r.gridMean, r.gridP95, r.gridMax,
                r.worstInks[0], r.worstInks[1], r.worstInks[2], r.worstInks[3]);
}

} // namespace kro::test::round_trips

#endif
