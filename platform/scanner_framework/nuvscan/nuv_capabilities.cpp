// A scanner's capabilities, read from a capability file in the dictionary's text form.
#include "platform/scanner_framework/nuvscan/nuv_capabilities.h"

#include <algorithm>

#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvbase/nuv_message.h"

namespace {

// Turns a dictionary into a checked NUV_Capabilities value, or raises at the first key that is
// missing or refused. Numbers checks that an integer key is there, with the right type and count,
// and the reader then checks the ranges. The names in Originals come before their scan areas and
// densities because they form the keys of both. The result is built in a local value, so a caller
// gets a complete set or none.
constexpr int kMaxResolution = 19200;
constexpr int kMaxDensity = 6000;
constexpr int kMaxExtent = 100000; // 100 inches
constexpr int kBitDepths[] = {1, 8, 16, 24, 48};

[[noreturn]] void Refuse(const std::string& path) {
    NUV_ThrowError(ERR_SCAN_VALUE_INVALID, "<<parameter>>", path);
}

// The numbers of a required integer value of an exact dimension (0: any but none).
std::vector<int> Numbers(const NUV_UValDict& dict, const std::string& path, long dimension) {
    // A negative dimension means the key is missing and raises a different error from a key that
    // is there but empty.
    long held = dict.GetUValDimension(path);
    if (held < 0) NUV_ThrowError(ERR_SCAN_PARAM_MISSING, "<<parameter>>", path);
    int type = dict.GetUValType(path);
    if ((type != kNuvUValInteger && type != kNuvUValInt16) || held == 0 ||
        (dimension != 0 && held != dimension))
        Refuse(path);
    // At least one number is held by now, so callers may use [0], front() and back() without a
    // test of their own.
    std::vector<int> numbers;
    for (long i = 0; i < held; ++i)
        numbers.push_back(dict.GetValue(path, 0, static_cast<size_t>(i)));
    return numbers;
}

bool Ascending(const std::vector<int>& numbers) {
    // greater_equal also finds equal neighbours, so the order is strict: 75 150 150 is refused as
    // a duplicate.
    return std::adjacent_find(numbers.begin(), numbers.end(), std::greater_equal<>()) ==
           numbers.end();
}

bool IsName(const std::string& name) {
    // The name becomes the front part of keys such as name/ScanArea, so a slash in it would blur
    // where the name ends.
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

} // namespace

const NUV_Original* NUV_Capabilities::FindOriginal(const std::string& name) const {
    auto found = std::find_if(originals.begin(), originals.end(),
                              [&](const NUV_Original& o) { return o.name == name; });
    // The pointer leads into the originals vector and goes stale when that vector grows or is
    // destroyed.
    return found == originals.end() ? nullptr : &*found;
}

NUV_Capabilities NUV_ReadCapabilities(const NUV_UValDict& dict) {
    NUV_Capabilities caps;
    caps.opticalResolution = Numbers(dict, "OpticalResolution", 1)[0];
    if (caps.opticalResolution < 1 || caps.opticalResolution > kMaxResolution)
        Refuse("OpticalResolution");
    caps.resolutions = Numbers(dict, "Resolutions", 0);
    // Once the list is known to ascend, its first and last numbers bound the rest, so two
    // comparisons cover the whole range. The order test has to come first.
    if (!Ascending(caps.resolutions) || caps.resolutions.front() < 1 ||
        caps.resolutions.back() > kMaxResolution)
        Refuse("Resolutions");
    caps.bitDepths = Numbers(dict, "BitDepths", 0);
    if (!Ascending(caps.bitDepths) ||
        !std::all_of(caps.bitDepths.begin(), caps.bitDepths.end(), [](int depth) {
            return std::find(std::begin(kBitDepths), std::end(kBitDepths), depth) !=
                   std::end(kBitDepths);
        }))
        Refuse("BitDepths");
    long originals = dict.GetUValDimension("Originals");
    if (originals < 0) NUV_ThrowError(ERR_SCAN_PARAM_MISSING, "<<parameter>>", "Originals");
    if (originals == 0 || dict.GetUValType("Originals") != kNuvUValText) Refuse("Originals");
    for (long i = 0; i < originals; ++i) {
        NUV_Original original;
        original.name = dict.GetValue("Originals", std::string(), static_cast<size_t>(i));
        // FindOriginal sees just the originals accepted so far, so the second of two equal names
        // is the one refused.
        if (!IsName(original.name) || caps.FindOriginal(original.name) != nullptr)
            Refuse("Originals");
        std::string area = original.name + "/ScanArea";
        std::vector<int> box = Numbers(dict, area, 4);
        // Left and top are bounded before they are subtracted, and comparing the width with the
        // room left avoids a sum that could overflow. With left at 2000 the width may reach 98000;
        // with left at 100000 no width of 1 or more fits.
        if (box[0] < 0 || box[1] < 0 || box[2] < 1 || box[3] < 1 || box[0] > kMaxExtent ||
            box[1] > kMaxExtent || box[2] > kMaxExtent - box[0] || box[3] > kMaxExtent - box[1])
            Refuse(area);
        std::copy(box.begin(), box.end(), original.scanArea.begin());
        std::string range = original.name + "/DynamicRange";
        std::vector<int> densities = Numbers(dict, range, 2);
        // Equal densities are refused too, so the range has a width above zero. The three tests
        // together hold both values within 0 to 6000.
        if (densities[0] < 0 || densities[0] >= densities[1] || densities[1] > kMaxDensity)
            Refuse(range);
        original.minDensity = densities[0];
        original.maxDensity = densities[1];
        caps.originals.push_back(std::move(original));
    }
    return caps;
}
