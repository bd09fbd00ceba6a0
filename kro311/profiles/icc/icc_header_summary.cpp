// The ColorInfo summary of an ICC profile's header, for the catalogue's profile sources and for
// object files that turn out to be profiles (the readIccColorInfo hook), and the codes the header's
// signatures map to: colour spaces and their ranges, intents, the header's checksum.
#include <cstdint>
#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/context/library_hooks.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/profiles/icc/icc_header_fields.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/profiles/icc/icc_writer.h"
#include "kro311/profiles/icc/tag_source_kind.h"

namespace kro {

using icc_tables::S;

// Turns the header of an ICC profile into a ColorInfo summary and maps header signatures to the
// library's colour space, range and style codes. The header comes either from a file path, through
// the installed hook, or from a profile object already in memory, and both routes meet in one fill
// routine. That routine clears the record first, then lets the tag read add to it, then writes the
// header's codes on top, so the order of its steps matters. Signatures and intents without a
// mapping give 0.
uint32_t MapIccColorSpace(uint32_t signature) {
    switch (signature) {
    case S("XYZ "):
        return color_space::kXYZ;
    case S("Lab "):
        return color_space::kLab;
    case S("Luv "):
        return color_space::kLuv;
    case S("YCbr"):
        return color_space::kYCC;
    case S("Yxy "):
        return color_space::kXYy;
    case S("RGB "):
    case S("HSV "):
    case S("HLS "):
        return color_space::kRGB;
    case S("GRAY"):
        return color_space::kGray;
    case S("CMY "):
        return color_space::kCMY;
    case S("CMYK"):
        return color_space::kCMYK;
    case S("6CLR"):
    case S("MCH6"):
        return color_space::kHexaChrome;
    default:
        break;
    }
    // 'nCLR' with n a hexadecimal digit 1..F.
    if ((signature & 0x00FFFFFF) != (S("1CLR") & 0x00FFFFFF)) return 0;
    // The top byte is the channel digit in upper case: 'ACLR' gives n = 10 and so kHexaChrome +
    // 320, while a lower-case or other character leaves n at 0 and the space unmapped.
    const uint32_t digit = signature >> 24;
    uint32_t n = 0;
    if (digit >= '1' && digit <= '9') n = digit - '0';
    if (digit >= 'A' && digit <= 'F') n = digit - 'A' + 10;
    if (n == 0 || n == 6) return 0;
    return color_space::kHexaChrome + 32 * n;
}

// Returns the channel count and writes that many entries, so both arrays need room for up to four
// floats.
int32_t ColorSpaceRange(uint32_t space, float* minima, float* maxima) {
    auto fill = [&](int32_t n, float lo, float hi) {
        for (int32_t k = 0; k < n; ++k) {
            minima[k] = lo;
            maxima[k] = hi;
        }
        return n;
    };
    switch (space) {
    case color_space::kRGB:
    case color_space::kCMY:
        return fill(3, 0, 100);
    case color_space::kCMYK:
        return fill(4, 0, 100);
    case color_space::kXYZ:
        return fill(3, 0, float(65535.0 / 32768.0));
    case color_space::kLab:
        fill(3, -128, 127);
        // Only the first channel, lightness, runs from 0 to 100; the other two keep -128 to 127.
        minima[0] = 0;
        maxima[0] = 100;
        return 3;
    case color_space::kGray:
    case color_space::kDeltaE:
        return fill(1, 0, 100);
    default:
        // An unlisted space reports three channels but leaves both arrays untouched, so the caller
        // must have set them beforehand.
        return 3;
    }
}

uint32_t StyleOfIccIntent(uint32_t intent) {
    switch (intent) {
    case 0:
        return kPhotoGraphicStyle;
    case 1:
        return kRelativeStyle;
    case 2:
        return kSaturationStyle;
    case 3:
        return kColoriMetricStyle;
    default:
        return 0;
    }
}

uint32_t IccHeaderChecksum(const uint32_t* words) {
    uint32_t sum = 0;
    for (int32_t k = 0; k < kIccHeaderWords; ++k) {
        uint32_t w = words[k];
        // Skipping zero words matters: once the sum has its top bit set, even adding 0 would halve
        // it.
        if (w == 0) continue;
        // Halving both operands when either has its top bit set keeps the addition within 32 bits.
        // With sum 0x80000000 and word 3 they become 0x40000000 and 1, giving 0x40000001. The
        // result therefore depends on word order.
        if (((sum | w) & 0x80000000u) != 0) {
            sum >>= 1;
            w >>= 1;
        }
        sum += w;
    }
    return sum;
}

void FillColorInfoFromIccHeader(kroobject* handle, const char* path, ColorInfo* info,
                                LibraryContext* context) {
    // Must come before the summary read, which stores its name and class in this same record.
    std::memset(info, 0, sizeof *info);
    IccProfileData local{};
    const uint32_t* h = nullptr;
    // A path takes precedence over the handle.
    if (path != nullptr) {
        ReadIccSummaryTags(path, &local, info, context);
        h = local.header;
    } else {
        kroobject* profile = handle;
        // A ColorTag is unwrapped to the profile it holds; a null handle falls through to the
        // argument check below.
        if (handle != nullptr && handle->typeId == kColorTagClassId && handle->data != nullptr)
            profile = &ColorTagDataOf(handle)->profile;
        if (profile == nullptr || profile->typeId != kIccProfileClassId ||
            IccProfileDataOf(profile) == nullptr)
            RaiseError(kKroErrorBadArgument, context);
        h = IccProfileDataOf(profile)->header;
    }
    // Saved before the header's class overwrites the slot; without a path it is still 0 from the
    // clearing.
    const uint32_t summaryClass = info->responseCodes[kColorInfoClassCode];
    info->useCodes[kColorInfoChecksumCode] = IccHeaderChecksum(h);
    info->stimulusCodes[kColorInfoClassCode] = device_class::kSystem;
    const uint32_t cls = h[kIccHeaderDeviceClass];
    info->responseCodes[kColorInfoClassCode] = icc_header::ClassOfSignature(cls, 0);
    if (cls == S("mntr")) info->responseCodes[kColorInfoModeCode] = icc_header::kD5000Mode;
    if (cls == S("prtr") || cls == S("scnr"))
        info->responseCodes[kColorInfoModeCode] =
            (icc_header::AttributeWord(h) & 1) != 0 ? kTransparentMode : kReflectiveMode;
    // A scanner header gives way to the finer camera or PhotoCD class found by the summary read;
    // for other header classes that finding is dropped.
    if (cls == S("scnr") &&
        (summaryClass == device_class::kCamera || summaryClass == device_class::kPhotoCD))
        info->responseCodes[kColorInfoClassCode] = summaryClass;
    icc_header::StampRenderStyle(info, StyleOfIccIntent(h[kIccHeaderIntent]));
    info->responseCodes[kColorInfoSpaceCode] = icc_header::DeviceSpaceOfHeader(h);
    // The response side describes the device space, the stimulus side the profile connection
    // space.
    info->stimulusCodes[kColorInfoSpaceCode] = MapIccColorSpace(h[kIccHeaderPcs]);
    info->dateCode = icc_header::DateCodeOfHeader(h);
    StampImportVersion(info);
}

namespace {

void ReadIccColorInfo(const char* path, ColorInfo* info, LibraryContext* context) {
    // A failure inside the frame comes back as false, and its code is then translated for this
    // path and raised again to the caller.
    if (RunInFrame(context, [&] { FillColorInfoFromIccHeader(nullptr, path, info, context); }))
        return;
    RaiseError(ProfileReadCode(ContextErrorCode(context), path, context), context);
}

} // namespace

void RegisterIccHeaderHooks(kroobject* library) {
    LibraryContext* context = library != nullptr ? library->context : nullptr;
    if (context == nullptr) return;
    context->hooks.readIccColorInfo = ReadIccColorInfo;
}

} // namespace kro
