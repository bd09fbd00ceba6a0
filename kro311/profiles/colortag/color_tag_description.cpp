// The description of a tag: its own ResponseName, or the default of its class.
#include "kro311/profiles/colortag/color_tag_description.h"

#include <cstdio>
#include <cstring>

#include "kro311/core/storage/color_info.h"
#include "kro311/objects/tables/table.h"

namespace kro {

namespace {

struct ClassTitle {
    uint32_t deviceClass;
    const char* title;
};
constexpr ClassTitle kClassTitles[] = {
    {device_class::kDevice, "Device"},
    {device_class::kPrinter, "Printer"},
    {device_class::kScanner, "Scanner"},
    {device_class::kMonitor, "Monitor"},
    {device_class::kSystem, "Colour space"},
    {device_class::kSpectrometer, "Spectrometer"},
    {device_class::kDensitometer, "Densitometer"},
    {device_class::kColorimeter, "Colorimeter"},
    {device_class::kPhotoCD, "PhotoCD"},
    {device_class::kColorBook, "Colour book"},
    {device_class::kCamera, "Camera"},
    {device_class::kAbstract, "Abstract"},
    {device_class::kLink, "Link"},
};

// A monitor is described by its white and its three primaries.
constexpr int32_t kMonitorDescribedEntries = kMonitorRedEntry + 3;

const TableData* MonitorParameters(const ColorTagData* d) {
    const kroobject& table = d->buildParameters;
    const auto* t = static_cast<const TableData*>(table.lockedData);
    if (table.typeId != kTableTypeId || t == nullptr || t->stimulusDimension < 3 ||
        t->arraylength < kMonitorDescribedEntries)
        return nullptr;
    for (int32_t c = 0; c < 3; ++c)
        if (t->stimulusArrays[c] == nullptr) return nullptr;
    return t;
}

// "Monitor profile: primaries R x,y G x,y B x,y, white x,y": what the user typed to make it.
std::string DescribeMonitor(const TableData& t) {
    auto at = [&](int32_t c, int32_t entry) { return double(t.stimulusArrays[c][entry]); };
    const double sum =
        at(0, kMonitorWhiteEntry) + at(1, kMonitorWhiteEntry) + at(2, kMonitorWhiteEntry);
    char text[kColorInfoTextSize];
    std::snprintf(text, sizeof text,
                  "Monitor profile: primaries R %.3f,%.3f G %.3f,%.3f B %.3f,%.3f, white %.4f,%.4f",
                  at(0, kMonitorRedEntry), at(1, kMonitorRedEntry), at(0, kMonitorRedEntry + 1),
                  at(1, kMonitorRedEntry + 1), at(0, kMonitorRedEntry + 2),
                  at(1, kMonitorRedEntry + 2), at(0, kMonitorWhiteEntry) / sum,
                  at(1, kMonitorWhiteEntry) / sum);
    return text;
}

std::string BaseName(const char* path) {
    const std::string s(path);
    const size_t slash = s.find_last_of("/\\:");
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

} // namespace

const char* DeviceClassTitle(uint32_t deviceClass) {
    for (const ClassTitle& c : kClassTitles)
        if (c.deviceClass == deviceClass) return c.title;
    return "Colour";
}

std::string DescribeColorTag(const ColorTagData* d) {
    const ColorInfo* info = d->tagInfo;
    if (info != nullptr && info->responseName[0] != '\0')
        return std::string(info->responseName, strnlen(info->responseName, kColorInfoTextSize - 1));
    if (d->deviceClass == device_class::kMonitor)
        if (const TableData* t = MonitorParameters(d)) return DescribeMonitor(*t);
    return std::string(DeviceClassTitle(d->deviceClass)) + " profile";
}

void DescribeFromSource(ColorInfo* info, uint32_t deviceClass, const char* source) {
    if (info == nullptr || info->responseName[0] != '\0') return;
    std::string text = std::string(DeviceClassTitle(deviceClass)) + " profile";
    if (source != nullptr && source[0] != '\0') text += " from " + BaseName(source);
    CopyFieldText(info->responseName, kColorInfoTextSize, text.c_str());
}

} // namespace kro
