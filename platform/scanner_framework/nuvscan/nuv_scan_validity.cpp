// The scanner base's validity queries over the capabilities.
#include <algorithm>

#include "platform/scanner_framework/nuvscan/nuv_scanner.h"

// Answers questions about scan settings from the capability lists without changing anything. The
// resolution queries take the front of the list as the lowest and the back as the highest, so they
// rely on ascending order. An empty resolution list gives false or 0 instead of reading an
// element. AllowLineartScanning differs in that it looks at the parameters of the current scan.
bool NUV_Scanner::IsValidResolution(double resolution, bool software) const {
    const std::vector<int>& r = GetCapabilities().resolutions;
    if (r.empty() || !(resolution > 0)) return false;
    if (software) return resolution >= r.front() && resolution <= r.back();
    // The cast drops the fraction, so 300.5 would match a listed 300; the comparison with the
    // uncast value then rejects it.
    return std::find(r.begin(), r.end(), static_cast<int>(resolution)) != r.end() &&
           resolution == static_cast<int>(resolution);
}

double NUV_Scanner::GetMaximumResolution() const {
    const std::vector<int>& r = GetCapabilities().resolutions;
    return r.empty() ? 0 : r.back();
}

double NUV_Scanner::GetValidResolution(double resolution) const {
    const std::vector<int>& r = GetCapabilities().resolutions;
    for (int listed : r)
        if (listed >= resolution) return listed;
    return r.empty() ? 0 : r.back();
}

bool NUV_Scanner::IsValidScreenRuling(double lpi, bool software) const {
    return software && lpi >= 50 && lpi <= 300;
}

bool NUV_Scanner::IsValidBitDepth(int bitDepth, bool software, const std::string& original,
                                  int mode) const {
    if (GetCapabilities().FindOriginal(original) == nullptr) return false;
    const std::vector<int>& b = GetCapabilities().bitDepths;
    // The list is searched for the total over the channels: 8 bits in mode 1 are looked up as 24,
    // in mode 0 as 8.
    int total = mode == 1 ? bitDepth * 3 : bitDepth;
    if (std::find(b.begin(), b.end(), total) != b.end()) return true;
    if (!software) return false;
    return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
}

bool NUV_Scanner::AllowLineartScanning() const {
    const NUV_ScanParameters& p = GetScanParameters();
    return p.bitDepth == 1 && p.mode == 0;
}

int NUV_Scanner::GetOriginalIndex(const std::string& original) const {
    const std::vector<NUV_Original>& o = GetCapabilities().originals;
    for (size_t i = 0; i < o.size(); ++i)
        if (o[i].name == original) return static_cast<int>(i) + 1;
    return 0;
}
