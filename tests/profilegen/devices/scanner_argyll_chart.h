// The synthetic scanner as ArgyllCMS sees it: its truth written as a Little CMS profile, the
// chart's device fractions for fakeread, and an input-device .ti3 for colprof and profcheck.
// Shared by the oracle test and the profile-build benchmark.
#ifndef KRO311_TESTS_PROFILEGEN_DEVICES_SCANNER_ARGYLL_CHART_H
#define KRO311_TESTS_PROFILEGEN_DEVICES_SCANNER_ARGYLL_CHART_H

#include <lcms2.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/cubes/devicemodels/argyll_charts.h"
#include "tests/profilegen/devices/scanner_profile_fixture.h"

namespace kro::test::scanner {

// The truth as a profile: sRGB's primaries at D50 with the crosstalk folded into the colorants
// and the scanner's gammas as its curves.
inline bool WriteTruthProfile(const std::string& path) {
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* curves[3];
    for (int c = 0; c < 3; ++c)
        curves[c] = cmsBuildGamma(nullptr, kGammas[c]);
    cmsHPROFILE p = cmsCreateRGBProfile(cmsD50_xyY(), &primaries, curves);
    for (cmsToneCurve* c : curves)
        cmsFreeToneCurve(c);
    if (p == nullptr) return false;
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                     cmsSigBlueColorantTag};
    cmsCIEXYZ colorant[3];
    for (int k = 0; k < 3; ++k)
        colorant[k] = *static_cast<cmsCIEXYZ*>(cmsReadTag(p, tags[k]));
    for (int k = 0; k < 3; ++k) {
        cmsCIEXYZ mixed{0, 0, 0};
        for (int j = 0; j < 3; ++j) {
            mixed.X += colorant[j].X * kCrosstalk[j][k];
            mixed.Y += colorant[j].Y * kCrosstalk[j][k];
            mixed.Z += colorant[j].Z * kCrosstalk[j][k];
        }
        cmsWriteTag(p, tags[k], &mixed);
    }
    cmsSetDeviceClass(p, cmsSigInputClass);
    // Version 2: the Argyll tools read no version 4 profiles.
    cmsSetProfileVersion(p, 2.1);
    const bool saved = cmsSaveProfileToFile(p, path.c_str()) != 0;
    cmsCloseProfile(p);
    return saved;
}

inline std::vector<std::vector<float>> Fractions(const std::vector<Rgb>& colors) {
    std::vector<std::vector<float>> chart;
    for (const Rgb& c : colors)
        chart.push_back({float(c[0] / 255), float(c[1] / 255), float(c[2] / 255)});
    return chart;
}

// An input-device .ti3 of the measured chart, for colprof and profcheck.
inline void WriteInputTi3(const std::string& path, const Ti3& ti3) {
    std::ofstream t(path);
    t << "CTI3\n\nDESCRIPTOR \"Argyll Calibration Target chart information 3\"\n"
      << "ORIGINATOR \"kro311 tests\"\nDEVICE_CLASS \"INPUT\"\nCOLOR_REP \"XYZ_RGB\"\n\n"
      << "NUMBER_OF_FIELDS 7\nBEGIN_DATA_FORMAT\nSAMPLE_ID RGB_R RGB_G RGB_B XYZ_X XYZ_Y XYZ_Z\n"
      << "END_DATA_FORMAT\n\nNUMBER_OF_SETS " << ti3.device.size() << "\nBEGIN_DATA\n";
    for (size_t i = 0; i < ti3.device.size(); ++i) {
        t << i + 1;
        for (float v : ti3.device[i])
            t << ' ' << 100.0 * double(v);
        for (double v : ti3.xyz[i])
            t << ' ' << 100.0 * v;
        t << '\n';
    }
    t << "END_DATA\n";
}

// The files our build reads, from the measured chart: its input .ti3 (for colprof and
// profcheck), the IT8.7/2 reference in the reference folder and the chart's TIFF scan, whose
// path is answered.
inline std::string WriteChartFiles(const std::string& folder, const Ti3& chart,
                                   const std::vector<Rgb>& colors) {
    WriteInputTi3(folder + "/chart_in.ti3", chart);
    std::vector<Xyz> reference;
    for (const auto& xyz : chart.xyz)
        reference.push_back({xyz[0], xyz[1], xyz[2]});
    WriteReferenceXyz(folder + "/crefs/chart.it8", reference, false);
    const std::string scan = folder + "/chart.tif";
    WriteTiffScan(scan, colors);
    return scan;
}

} // namespace kro::test::scanner

#endif
