// The installed profiles the oracle tests read: icc-profiles-free's, Ghostscript's and Argyll's.
#ifndef KRO311_TESTS_PROFILES_INSTALLED_PROFILES_H
#define KRO311_TESTS_PROFILES_INSTALLED_PROFILES_H

namespace kro::test {

constexpr const char* kSrgbProfile = "/usr/share/color/icc/sRGB.icc";
constexpr const char* kAdobeRgbProfile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
constexpr const char* kDefaultCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
// Ghostscript's PostScript CMYK: its lut elements are padded past their tables.
constexpr const char* kPostScriptCmykProfile = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";
constexpr const char* kCineLogCurveProfile = "/usr/share/color/icc/CineLogCurve.icc";
constexpr const char* kGhostscriptLabProfile = "/usr/share/color/icc/ghostscript/lab.icc";
constexpr const char* kArgyllLabProfile = "/usr/share/color/argyll/ref/lab2lab.icm";
// The Little CMS Lab identity (an abstract Lab -> Lab profile).
constexpr const char* kLabIdentityProfile = "/usr/share/color/icc/LCMSLABI.ICM";
constexpr const char* kGrayProfile = "/usr/share/color/icc/Gray.icc";
constexpr const char* kGrayLabProfile = "/usr/share/color/icc/Gray-CIE_L.icc";
constexpr const char* kGhostscriptGrayProfile = "/usr/share/color/icc/ghostscript/default_gray.icc";

} // namespace kro::test

#endif
