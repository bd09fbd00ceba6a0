// Scan parameters: the software steps a scan needs beyond the hardware (descreening, scaling,
// bit-depth conversion) and the validation of what reaches the hardware.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "nuvdrom/drom_scanner.h"
#include "nuvdrom/drom_trace.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"

namespace {

// Prepares a requested scan in two passes over the shared scan parameters. BuildProcessingList
// replaces resolution, bit depth and descreening with values the hardware takes and lists the
// software steps that lead back to the request. ValidateScanParameters then checks the result
// without changing it; run first, it would refuse requests that the list can serve. A value that
// cannot be used ends in an exception, while options without support only raise a warning.
std::string Integer(double v) {
    return std::to_string(static_cast<long long>(v));
}

std::string RealText(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}

[[noreturn]] void Invalid(const NUV_DromScanner& d, const char* parameter,
                          const std::string& value) {
    NUV_Error error(ERR_SCAN_VALUE_INVALID);
    error.AddArg("<<parameter>>", parameter);
    error.AddArg("<<value>>", value);
    d.FormatError(error);
    NUV_ThrowErrorException(error);
}

[[noreturn]] void Incompatible(const char* list) {
    NUV_ThrowError(ERR_SCAN_VALUES_INCOMPATIBLE, "<<list>>", list);
}

} // namespace

void NUV_DromScanner::BuildProcessingList(const NUV_UValDict& options, NUV_ProcessingList& list) {
    NUV_ScanParameters& p = ScanParameters();
    list.Reset();
    // The requested values are kept, as p is about to be overwritten and the software steps need
    // both.
    double x0 = p.xRes;
    double y0 = p.yRes;
    if (options.GetValue("Descreening", 0) == 1) {
        if (!IsValidResolution(p.xRes, true)) Invalid(*this, "XRes", RealText(x0));
        if (!IsValidScreenRuling(p.descreeningLpi, true)) {
            if (p.descreeningLpi == kNuvUnsetLpi)
                NUV_ThrowError(ERR_SCAN_PARAM_MISSING, "<<parameter>>", "Descreening:Lpi");
            Invalid(*this, "Descreening:Lpi", RealText(p.descreeningLpi));
        }
        double ruling = p.descreeningLpi;
        double x = GetDeviceConfiguration("DESCREENING_LPI_MULTIPLIER", 4) * ruling;
        // A ruling of 133 with the default multiplier asks for 532, which is capped at the maximum
        // and then set to a valid resolution.
        x = GetValidResolution(std::min(x, GetMaximumResolution()));
        p.xRes = x;
        // Descreening is now a software step; left set, it would make ValidateScanParameters
        // report it as unsupported.
        p.descreeningLpi = kNuvUnsetLpi;
        p.yRes = x;
        list.AddDescreening(x, ruling, std::max(x0, y0), p.speed == 2);
        // Descreening answers the larger resolution on both axes: a request for 300 x 600 is
        // descreened to 600 x 600 and then scaled to 300 x 600.
        if (static_cast<long long>(x0) != static_cast<long long>(y0))
            list.AddScaling(std::max(x0, y0), std::max(x0, y0), x0, y0);
    } else if (options.GetValue("XRes", 0) != 0 || options.GetValue("YRes", 0) != 0) {
        bool scaling = false;
        if (options.GetValue("XRes", 0) == 1) {
            // With true the check also admits resolutions reached by scaling, with false only
            // those the device reads itself; a value that passes just the first is replaced and
            // scaled.
            if (!IsValidResolution(p.xRes, true)) Invalid(*this, "XRes", RealText(x0));
            if (!IsValidResolution(p.xRes, false)) {
                scaling = true;
                p.xRes = GetValidResolution(p.xRes);
            }
        }
        if (options.GetValue("YRes", 0) == 1) {
            if (!IsValidResolution(p.yRes, true)) Invalid(*this, "YRes", RealText(y0));
            if (!IsValidResolution(p.yRes, false)) {
                scaling = true;
                p.yRes = GetValidResolution(p.yRes);
            }
        }
        if (scaling) {
            // GetReadXResolution and GetReadYResolution answer the optical resolution for other
            // read kinds, so the kind is set before they are asked.
            readKind_ = kDromReadScan;
            list.AddScaling(GetReadXResolution(), GetReadYResolution(), x0, y0);
        }
    }
    if (options.GetValue("BitDepth", 0) == 1 &&
        !IsValidBitDepth(p.bitDepth, false, p.original, p.mode) && !AllowLineartScanning()) {
        if (!IsValidBitDepth(p.bitDepth, true, p.original, p.mode))
            Incompatible("BitDepth/Original/Mode");
        // The request is saved for the conversion before 8 bits replace it for the read.
        int requested = p.bitDepth;
        p.bitDepth = 8;
        list.AddBitDepthConversion(requested);
    }
}

void NUV_DromScanner::ReportUnsupported(const char* parameter) {
    NUV_Error error(ERR_SCAN_PARAM_NOT_SUPPORTED);
    error.AddArg("<<parameter>>", parameter);
    error.SetWarning(true);
    ReportError(FormatError(error), error);
}

void NUV_DromScanner::ValidateScanParameters() {
    const NUV_ScanParameters& p = GetScanParameters();
    if (!IsValidScanMode(p.mode)) Invalid(*this, "Mode", std::to_string(p.mode));
    if (p.enableADF != 0) Invalid(*this, "EnableADF", std::to_string(p.enableADF));
    int original = GetOriginalIndex(p.original);
    if (original != 1) Invalid(*this, "Original", std::to_string(original));
    if (!IsValidBitDepth(p.bitDepth, false, p.original, p.mode) && !AllowLineartScanning())
        Incompatible("BitDepth/Original/Mode");
    double minimum = 0;
    double maximum = 0;
    GetDynamicRange(p.original, &minimum, &maximum);
    // Leaves a tolerance of 0.01 at both ends; NaN fails the comparisons and is refused.
    auto within = [&](double v) { return v >= minimum - 0.01 && v <= maximum + 0.01; };
    if (p.bitDepth < 2) {
        if (!within(p.threshold)) Invalid(*this, "Threshold", RealText(p.threshold));
    } else {
        for (size_t c = 0; c < 3; ++c) {
            if (!within(p.dMin[c])) Invalid(*this, "DMin", RealText(p.dMin[c]));
            if (!within(p.dMax[c])) Invalid(*this, "DMax", RealText(p.dMax[c]));
            if (p.dMin[c] - 0.01 > p.dMax[c]) Incompatible("DMin/DMax");
            if (!IsValidIntGamma(p.intGamma[c]))
                Invalid(*this, "IntGamma", RealText(p.intGamma[c]));
            if (!IsValidExtGamma(p.extGamma[c]))
                Invalid(*this, "ExtGamma", RealText(p.extGamma[c]));
        }
    }
    NUV_ScanArea area = GetScanArea(p.original, p.enableADF);
    // Written so that a NaN origin fails too.
    if (!(p.selectionX >= area.x - 0.01)) Invalid(*this, "Selection:X", RealText(p.selectionX));
    if (!(p.selectionY >= area.y - 0.01)) Invalid(*this, "Selection:Y", RealText(p.selectionY));
    // An empty selection would later divide by its pixels and lines.
    if (!(p.selectionWidth > 0) || std::lround(p.selectionWidth * p.xRes) < 1)
        Invalid(*this, "Selection:Width", RealText(p.selectionWidth));
    // At 300 dpi a height of 0.001 inch is 0.3 lines, which rounds to 0 and is refused.
    if (!(p.selectionHeight > 0) || std::lround(p.selectionHeight * p.yRes) < 1)
        Invalid(*this, "Selection:Height", RealText(p.selectionHeight));
    // Origin and size can each be valid and still end past the area, so the error names the pair.
    if (p.selectionX + p.selectionWidth > area.x + area.width + 0.01)
        Incompatible("Selection:X/Selection:Width");
    if (p.selectionY + p.selectionHeight > area.y + area.height + 0.01)
        Incompatible("Selection:Y/Selection:Height");
    // The strict check holds here, because BuildProcessingList replaces the values that need
    // scaling.
    if (!IsValidResolution(p.xRes, false)) Invalid(*this, "XRes", RealText(p.xRes));
    if (!IsValidResolution(p.yRes, false)) Invalid(*this, "YRes", RealText(p.yRes));
    DromTrace(kDromTraceRegisters, "scan Resolution: " + Integer(p.xRes) + " x " + Integer(p.yRes));
    if (!IsValidScanSpeed(p.speed)) Invalid(*this, "Speed", std::to_string(p.speed));
    // From here on a setting only raises a warning and does not refuse the scan.
    if (p.usm != kNuvUnsetUsm) ReportUnsupported("Usm");
    if (p.descreeningLpi != kNuvUnsetLpi) ReportUnsupported("Descreening");
    constexpr const char* kAuto[5] = {"Auto:DMin", "Auto:DMax", "Auto:DRange", "Auto:Focus",
                                      "Auto:Angle"};
    for (size_t i = 0; i < 5; ++i)
        if (p.autoFlags[i] != 0) ReportUnsupported(kAuto[i]);
}
