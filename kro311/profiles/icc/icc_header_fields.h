// The fields of an ICC profile's header as the library's codes, shared by the header's summary
// (icc_header_summary.cpp) and the import of its tags (icc_import.cpp): the creation date, the
// device space, the device class, the attribute word and the rendering style stamp.
#ifndef KRO311_PROFILES_ICC_ICC_HEADER_FIELDS_H
#define KRO311_PROFILES_ICC_ICC_HEADER_FIELDS_H

#include <cstdint>
#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/profiles/icc/icc_numbers.h"

namespace kro::icc_header {

using icc_tables::S;

constexpr uint32_t kRenderStyleGroup = 0xc00002;
constexpr uint32_t kD5000Mode = 0xc04004;
// The header's creation date as a date code; a date the 32-bit code cannot hold (the all-zero
// date of profiles that leave it unset is year 0) gives no date, 0, rather than a wrapped one.
inline int32_t DateCodeOfHeader(const uint32_t* h) {
    IccDate date{};
    std::memcpy(date.words, h + kIccHeaderDate, sizeof date.words);
    const int64_t time = IccDateToTime(date);
    return time >= INT32_MIN && time <= INT32_MAX ? int32_t(time) : 0;
}

// The device space of a header: a named-colour profile may leave it 0.
inline uint32_t DeviceSpaceOfHeader(const uint32_t* h) {
    if (h[kIccHeaderColorSpace] == 0 && h[kIccHeaderDeviceClass] == S("nmcl"))
        return color_space::kColorName;
    return MapIccColorSpace(h[kIccHeaderColorSpace]);
}

inline uint32_t ClassOfSignature(uint32_t signature, uint32_t otherwise) {
    switch (signature) {
    case S("link"):
        return device_class::kLink;
    case S("abst"):
        return device_class::kAbstract;
    case S("nmcl"):
        return device_class::kColorBook;
    case S("mntr"):
        return device_class::kMonitor;
    case S("prtr"):
        return device_class::kPrinter;
    case S("scnr"):
        return device_class::kScanner;
    case S("spac"):
        return device_class::kSystem;
    default:
        return otherwise;
    }
}

// The low word of the 64-bit attributes: bit 0 transparency, bit 1 matte.
inline uint32_t AttributeWord(const uint32_t* h) {
    return h[kIccHeaderAttributes + 1];
}

inline void StampRenderStyle(ColorInfo* info, uint32_t intentStyle) {
    info->generalCodes[kColorInfoGroupCode] = kRenderStyleGroup;
    info->generalCodes[kColorInfoGroupValueCode] = intentStyle;
}

} // namespace kro::icc_header

#endif
