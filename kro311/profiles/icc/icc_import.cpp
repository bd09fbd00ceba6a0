// The import of an ICC profile into its ColorTag, the header summary, and the loaders.
#include "kro311/profiles/icc/icc_import.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/attribute_list.h"
#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/library_hooks.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/stream.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/transform/formulas/tone_functions.h"

namespace kro {
namespace {

using icc_tables::S;

constexpr uint32_t kRenderStyleGroup = 0xc00002;
constexpr uint32_t kD5000Mode = 0xc04004;
// Cameras: besides ICC's 'dcam', the garbled word older profiles of this library carry.
constexpr uint32_t kGarbledCameraTechnology = 0x06463616;
// The header's creation date as a date code; a date the 32-bit code cannot hold (the all-zero
// date of profiles that leave it unset is year 0) gives no date, 0, rather than a wrapped one.
int32_t DateCodeOfHeader(const uint32_t* h) {
    IccDate date{};
    std::memcpy(date.words, h + kIccHeaderDate, sizeof date.words);
    const int64_t time = IccDateToTime(date);
    return time >= INT32_MIN && time <= INT32_MAX ? int32_t(time) : 0;
}

void CopyText(char* to, const char* from) {
    const size_t n = strnlen(from, kColorInfoTextSize - 1);
    std::memcpy(to, from, n);
    to[n] = 0;
}

// The device space of a header: a named-colour profile may leave it 0.
uint32_t DeviceSpaceOfHeader(const uint32_t* h) {
    if (h[kIccHeaderColorSpace] == 0 && h[kIccHeaderDeviceClass] == S("nmcl"))
        return color_space::kColorName;
    return MapIccColorSpace(h[kIccHeaderColorSpace]);
}

uint32_t ClassOfSignature(uint32_t signature, uint32_t otherwise) {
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
uint32_t AttributeWord(const uint32_t* h) {
    return h[kIccHeaderAttributes + 1];
}

double Fixed(uint32_t word) {
    return FixedToFloat(int32_t(word), 16);
}

void XyzOf(const IccTagData* e, double out[3]) {
    for (int32_t k = 0; k < 3; ++k) {
        uint32_t w = 0;
        std::memcpy(&w, static_cast<const uint8_t*>(e->record) + 4 * k, 4);
        out[k] = Fixed(w);
    }
}

const IccTagData* TypedTag(IccProfileData* p, uint32_t signature, uint32_t type) {
    IccTagData* e = FindIccTagData(p, signature);
    return e != nullptr && e->type == type ? e : nullptr;
}

const IccTagData* LutTag(IccProfileData* p, uint32_t signature) {
    IccTagData* e = FindIccTagData(p, signature);
    if (e == nullptr || (e->type != S("mft2") && e->type != S("mft1"))) return nullptr;
    return e;
}

// The monitor's description: the white, the primaries' chromaticities and luminances.
struct MonitorRows {
    TableData* t;
    void Row(int32_t r, double a, double b, double c) const {
        t->stimulusArrays[0][r] = float(a);
        t->stimulusArrays[1][r] = float(b);
        t->stimulusArrays[2][r] = float(c);
    }
};

// The lut of one direction that the selector read, or of intent 0 when the whole profile was.
// Absolute colorimetric (variant 4) reads the colorimetric tables, as the reader does.
uint32_t LutSignature(uint32_t selector, int32_t kind) {
    static constexpr uint32_t kA2B[3] = {S("A2B0"), S("A2B1"), S("A2B2")};
    static constexpr uint32_t kB2A[3] = {S("B2A0"), S("B2A1"), S("B2A2")};
    static constexpr uint32_t kPre[3] = {S("pre0"), S("pre1"), S("pre2")};
    constexpr uint32_t kAbsoluteVariant = 4;
    const uint32_t variant = (selector >> 12) & 0xF;
    const int32_t intent = variant >= 1 && variant <= 3  ? int32_t(variant) - 1
                           : variant == kAbsoluteVariant ? 1
                                                         : 0;
    const uint32_t* row = kind == 2 ? kA2B : kind == 3 ? kB2A : kPre;
    return row[intent];
}

// A lut becomes a Cube, and a Cube member of a tag file names its direction the same way in
// every kind of tag (only a printer's Table4d grids have the two codes the other way round):
// stamped with the printer's Table4d codes, a printer's two directions came back swapped.
constexpr uint32_t kSignal2PcsInfoCode = 2;
constexpr uint32_t kPcs2SignalInfoCode = 3;

void BuildTransformFromLutTag(kroobject* tag, TransformSet* set, const IccTagData& lut,
                              int32_t kind) {
    ColorTagData* d = ColorTagDataOf(tag);
    const bool printer = d->deviceClass == device_class::kPrinter;
    const uint32_t device[3] = {d->deviceClass, d->mode, d->signalSpace};
    const uint32_t pcs[3] = {device_class::kSystem, 0, set->space};
    const int32_t pcsFlag = set->space == color_space::kXYZ ? 3 : 0;
    if (kind == 2) {
        const int32_t flag = d->signalSpace == color_space::kXYZ ? 3 : 0;
        BuildCubeFromLutTag(tag, &set->grid, lut, flag, device, pcs, kSignal2PcsInfoCode);
        set->inChannels = ChannelCountOfSpace(d->signalSpace);
        set->outChannels = 3;
        if (printer || d->deviceClass == device_class::kMonitor ||
            (d->deviceClass == device_class::kSystem && d->signalSpace == color_space::kRGB)) {
            for (int32_t k = 0; k < 3; ++k) {
                set->inMinima[k] = 0;
                set->inMaxima[k] = 100;
            }
            for (int32_t k = 0; k < 4; ++k)
                set->gridMaxima[k] = 255;
        }
    } else if (kind == 3) {
        BuildCubeFromLutTag(tag, &set->grid, lut, pcsFlag, pcs, device, kPcs2SignalInfoCode);
        set->inChannels = 3;
        set->outChannels = ChannelCountOfSpace(d->signalSpace);
    } else {
        BuildCubeFromLutTag(tag, &set->grid, lut, pcsFlag, pcs, pcs, 4);
        set->inChannels = 3;
        set->outChannels = 3;
    }
}

void SetTagWords(kroobject* tag, AttributeArguments& keys) {
    AttributeList list = keys.List();
    SetColorTagAttributes(tag, &list);
}

} // namespace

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
    const uint32_t digit = signature >> 24;
    uint32_t n = 0;
    if (digit >= '1' && digit <= '9') n = digit - '0';
    if (digit >= 'A' && digit <= 'F') n = digit - 'A' + 10;
    if (n == 0 || n == 6) return 0;
    return color_space::kHexaChrome + 32 * n;
}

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
        minima[0] = 0;
        maxima[0] = 100;
        return 3;
    case color_space::kGray:
    case color_space::kDeltaE:
        return fill(1, 0, 100);
    default:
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
        if (w == 0) continue;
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
    std::memset(info, 0, sizeof *info);
    IccProfileData local{};
    const uint32_t* h = nullptr;
    if (path != nullptr) {
        ReadIccSummaryTags(path, &local, info, context);
        h = local.header;
    } else {
        kroobject* profile = handle;
        if (handle != nullptr && handle->typeId == kColorTagClassId && handle->data != nullptr)
            profile = &ColorTagDataOf(handle)->profile;
        if (profile == nullptr || profile->typeId != kIccProfileClassId ||
            IccProfileDataOf(profile) == nullptr)
            RaiseError(kKroErrorBadArgument, context);
        h = IccProfileDataOf(profile)->header;
    }
    const uint32_t summaryClass = info->responseCodes[0];
    info->useCodes[4] = IccHeaderChecksum(h);
    info->stimulusCodes[0] = device_class::kSystem;
    const uint32_t cls = h[kIccHeaderDeviceClass];
    info->responseCodes[0] = ClassOfSignature(cls, 0);
    if (cls == S("mntr")) info->responseCodes[3] = kD5000Mode;
    if (cls == S("prtr") || cls == S("scnr"))
        info->responseCodes[3] = (AttributeWord(h) & 1) != 0 ? kTransparentMode : kReflectiveMode;
    if (cls == S("scnr") &&
        (summaryClass == device_class::kCamera || summaryClass == device_class::kPhotoCD))
        info->responseCodes[0] = summaryClass;
    info->generalCodes[0] = kRenderStyleGroup;
    info->generalCodes[4] = StyleOfIccIntent(h[kIccHeaderIntent]);
    info->responseCodes[4] = DeviceSpaceOfHeader(h);
    info->stimulusCodes[4] = MapIccColorSpace(h[kIccHeaderPcs]);
    info->dateCode = DateCodeOfHeader(h);
    StampImportVersion(info);
}

bool SwapInCarriedColorTag(kroobject* profile, kroobject* tag, LibraryContext* context) {
    IccProfileData* p = IccProfileDataOf(profile);
    if (p == nullptr) return false;
    IccTagData* entry = nullptr;
    for (uint32_t i = 0; i < p->tagCount && entry == nullptr; ++i) {
        IccTagData& e = p->tagData[i];
        if (p->tagDirectory[i].signature != kIccPrivateSignature ||
            e.type != kIccPrivateSignature || e.handle == nullptr || e.record == nullptr)
            continue;
        auto* carried = static_cast<kroobject*>(e.record);
        if (carried->typeId == kColorTagClassId && carried->data != nullptr) entry = &e;
    }
    if (entry == nullptr) return false;
    auto* carried = static_cast<kroobject*>(entry->record);
    ColorTagData* current = ColorTagDataOf(tag);
    ColorTagData* kept = ColorTagDataOf(carried);
    if (kept->profile.typeId != 0) ReleaseObject(&kept->profile, context);
    kept->profile = current->profile;
    current->profile = kroobject{};
    ReleaseObject(tag, context);
    *tag = *carried;
    // The element's block held the handle; the handle is the caller's now, and the element
    // refers to it without owning it.
    entry->type = kIccRawType;
    FreeTagData(entry, context);
    *entry = IccTagData{nullptr, kIccPrivateSignature, 0, tag};
    ColorTagDataOf(tag)->owner = tag;
    return true;
}

void ImportIccTags(kroobject* tag, uint32_t selector) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    if (d == nullptr || d->profile.typeId != kIccProfileClassId)
        RaiseError(kKroErrorBadArgument, context);
    IccProfileData* p = IccProfileDataOf(&d->profile);
    const uint32_t* h = p->header;
    const uint32_t intentStyle = StyleOfIccIntent(h[kIccHeaderIntent]);
    if (SwapInCarriedColorTag(&d->profile, tag, context)) {
        AttributeArguments command;
        command.Word(kColorTagCommandKey).Int(kColorTagRebuildByClass);
        SetTagWords(tag, command);
        ColorTagData* carried = ColorTagDataOf(tag);
        if (carried->tagInfo != nullptr) {
            carried->tagInfo->generalCodes[0] = kRenderStyleGroup;
            carried->tagInfo->generalCodes[4] = intentStyle;
        }
        return;
    }
    for (int32_t k = 0; k < 3; ++k) {
        d->whitePoint[k] = float(Fixed(h[kIccHeaderIlluminant + k]));
        d->blackPoint[k] = 0;
    }
    const uint32_t signal = DeviceSpaceOfHeader(h);
    if (signal == 0 || signal == color_space::kHexaChrome)
        RaiseError(kIccImportUnknownSpace, context);
    d->signalSpace = signal;
    const uint32_t pcs = MapIccColorSpace(h[kIccHeaderPcs]);
    bool convert = true;
    const uint32_t cls = h[kIccHeaderDeviceClass];
    d->deviceClass = ClassOfSignature(cls, d->deviceClass);
    const uint32_t attributes = AttributeWord(h);
    TableData* monitor = nullptr;
    double white[3] = {d->whitePoint[0], d->whitePoint[1], d->whitePoint[2]};
    if (cls == S("prtr") || cls == S("scnr"))
        d->mode = (attributes & 1) != 0 ? kTransparentMode : kReflectiveMode;
    if (cls == S("mntr")) {
        d->mode = kD5000Mode;
        d->mode = uint32_t(TemperatureForWhitePoint(white[0], white[1], white[2]));
        CreateImportTable(&d->buildParameters, 3, 0, 6, context);
        monitor = TableDataOf(&d->buildParameters);
        ColorInfo* mi = &monitor->info;
        mi->infoCode = 7;
        mi->responseCodes[0] = device_class::kMonitor;
        mi->responseCodes[3] = d->mode;
        mi->responseCodes[4] = color_space::kRGB;
        mi->stimulusCodes[0] = device_class::kDevice;
        mi->stimulusCodes[4] = color_space::kXYZ;
        if (context->identification != nullptr) CopyText(mi->creator, context->identification);
        const MonitorRows rows{monitor};
        rows.Row(0, white[0], white[1], white[2]);
        for (int32_t r = 1; r <= 3; ++r)
            rows.Row(r, 0, 0, 1);
        rows.Row(4, 1, 1, 1);
        rows.Row(5, 1, 1, 1);
    } else if (cls == S("scnr")) {
        const IccTagData* tech = TypedTag(p, S("tech"), S("sig "));
        uint32_t technology = 0;
        if (tech != nullptr) std::memcpy(&technology, tech->record, 4);
        if (technology == kGarbledCameraTechnology || technology == S("dcam")) {
            d->deviceClass = device_class::kCamera;
            d->mode = (attributes & 2) != 0 ? kReflectiveMode : kTransparentMode;
        } else if (technology == S("KPCD")) {
            d->deviceClass = device_class::kPhotoCD;
        }
    } else if (cls == S("spac")) {
        d->signal2Pcs.space = d->pcs2Signal.space = d->pcs2Pcs.space = pcs;
        // A colour-space profile that only names a colorimetric space converts by formula; one
        // that carries tables (an encoding of Lab, say) converts through them, as other colour
        // management systems do.
        const bool tables = LutTag(p, S("A2B0")) != nullptr || LutTag(p, S("B2A0")) != nullptr;
        if (!tables &&
            (pcs == color_space::kLab || pcs == color_space::kXYZ || pcs == color_space::kSRGB ||
             pcs == color_space::kLch || pcs == color_space::kLuv))
            convert = false;
    }
    const IccTagData* desc = TypedTag(p, kIccDescType, kIccDescType);
    const IccTagData* cprt = TypedTag(p, S("cprt"), S("text"));
    if (const IccTagData* bk = TypedTag(p, S("bkpt"), S("XYZ "))) {
        double b[3];
        XyzOf(bk, b);
        for (int32_t k = 0; k < 3; ++k)
            d->blackPoint[k] = float(b[k]);
    }
    if (const IccTagData* wt = TypedTag(p, S("wtpt"), S("XYZ "))) {
        XyzOf(wt, white);
        for (int32_t k = 0; k < 3; ++k)
            d->whitePoint[k] = float(white[k]);
        if (monitor != nullptr) {
            d->mode = uint32_t(TemperatureForWhitePoint(white[0], white[1], white[2]));
            monitor->info.responseCodes[3] = d->mode;
            MonitorRows{monitor}.Row(0, white[0], white[1], white[2]);
        }
    }
    const IccTagData* colorants[3] = {TypedTag(p, S("rXYZ"), S("XYZ ")),
                                      TypedTag(p, S("gXYZ"), S("XYZ ")),
                                      TypedTag(p, S("bXYZ"), S("XYZ "))};
    const IccTagData* trcs[3] = {TypedTag(p, S("rTRC"), S("curv")),
                                 TypedTag(p, S("gTRC"), S("curv")),
                                 TypedTag(p, S("bTRC"), S("curv"))};
    // The matrix needs all three colorants, and curves that are tables or gammas.
    bool matrix = colorants[0] != nullptr && colorants[1] != nullptr && colorants[2] != nullptr &&
                  trcs[0] != nullptr;
    for (uint32_t signature : {S("gTRC"), S("bTRC")})
        if (FindIccTagData(p, signature) != nullptr && TypedTag(p, signature, S("curv")) == nullptr)
            matrix = false;
    // A grey monochrome profile: one curve onto the PCS's neutral axis.
    const IccTagData* grayTrc =
        signal == color_space::kGray ? TypedTag(p, S("kTRC"), S("curv")) : nullptr;
    if (matrix && monitor != nullptr) {
        double xy[3][2];
        double T[3][3];
        for (int32_t k = 0; k < 3; ++k) {
            double c[3];
            XyzOf(colorants[k], c);
            const double s = c[0] + c[1] + c[2];
            xy[k][0] = s != 0 ? c[0] / s : 0;
            xy[k][1] = s != 0 ? c[1] / s : 0;
            monitor->stimulusArrays[0][k + 1] = float(xy[k][0]);
            monitor->stimulusArrays[1][k + 1] = float(xy[k][1]);
            T[0][k] = 1;
            T[1][k] = xy[k][0];
            T[2][k] = xy[k][1];
        }
        // T_r + T_g + T_b = X+Y+Z of the white, x.T = X_w, y.T = 1.
        const double rhs[3] = {white[0] + white[1] + white[2], white[0], 1.0};
        double solution[3];
        if (SolveLinear3x3(T, rhs, solution)) {
            double Y[3];
            for (int32_t k = 0; k < 3; ++k)
                Y[k] = solution[k] * xy[k][1];
            if (Y[1] != 0) MonitorRows{monitor}.Row(4, Y[0] / Y[1], 1, Y[2] / Y[1]);
        }
    }
    if (convert) {
        if (const IccTagData* lut = LutTag(p, LutSignature(selector, 2))) {
            d->signal2Pcs.space = pcs;
            BuildTransformFromLutTag(tag, &d->signal2Pcs, *lut, 2);
        }
        if (const IccTagData* lut = LutTag(p, LutSignature(selector, 3))) {
            d->pcs2Signal.space = pcs;
            BuildTransformFromLutTag(tag, &d->pcs2Signal, *lut, 3);
        }
        if (const IccTagData* gamut = LutTag(p, S("gamt"))) {
            const uint32_t space = d->pcs2Signal.space;
            const uint32_t stimulus[3] = {device_class::kSystem, 0, space};
            const uint32_t response[3] = {d->deviceClass, d->mode, color_space::kDeltaE};
            BuildCubeFromLutTag(tag, &d->gamut, *gamut, space == color_space::kXYZ ? 3 : 0,
                                stimulus, response, 11);
        }
        if (const IccTagData* lut = LutTag(p, LutSignature(selector, 4))) {
            d->pcs2Pcs.space = pcs;
            BuildTransformFromLutTag(tag, &d->pcs2Pcs, *lut, 4);
        }
    }
    if (const IccTagData* ncl2 = TypedTag(p, S("ncl2"), S("ncl2"))) {
        BuildNamedColorsFromNcl2(tag, &d->measurements[0], *ncl2);
        // The colours' values are in the profile's PCS: a name evaluates to that space, and a
        // tag file keeps it as the colour book's.
        if (d->signal2Pcs.space == 0) d->signal2Pcs.space = pcs;
    }
    const uint32_t c = d->deviceClass;
    ColorInfo* info = nullptr;
    const bool linkLike =
        c == device_class::kAbstract || c == device_class::kSystem || c == device_class::kLink;
    // A device profile from which no direction can be built would convert nothing.
    if (!linkLike && c != device_class::kColorBook && d->signal2Pcs.space == 0 &&
        d->pcs2Signal.space == 0 && !matrix && grayTrc == nullptr)
        RaiseError(kKroErrorLayoutUnsupported, context);
    if (d->signal2Pcs.space == 0 && matrix) {
        BuildMatrixTrcTransform(tag, &d->signal2Pcs, colorants, trcs, 0);
    } else if (d->signal2Pcs.space == 0 && grayTrc != nullptr) {
        BuildGrayTrcTransform(tag, &d->signal2Pcs, grayTrc, pcs, 0);
    }
    const bool noDevice = linkLike || c == device_class::kScanner || c == device_class::kCamera ||
                          c == device_class::kPhotoCD || c == device_class::kColorBook;
    if (d->pcs2Signal.space == 0 && !noDevice) {
        if (matrix) BuildMatrixTrcTransform(tag, &d->pcs2Signal, colorants, trcs, 1);
        if (!matrix && grayTrc != nullptr)
            BuildGrayTrcTransform(tag, &d->pcs2Signal, grayTrc, pcs, 1);
        if (matrix || grayTrc != nullptr) {
            info = MemberInfo(&d->pcs2Signal.matrix);
            info->infoCode = 3;
            info->stimulusCodes[0] = device_class::kSystem;
            info->stimulusCodes[4] = d->pcs2Signal.space;
            info->responseCodes[0] = c;
            info->responseCodes[3] = d->mode;
            info->responseCodes[4] = d->signalSpace;
        }
    } else if (linkLike && d->signalSpace != color_space::kRGB) {
        if (selector == 0) {
            d->pcs2Pcs = d->signal2Pcs;
            d->signal2Pcs = TransformSet{};
            info = MemberInfo(&d->pcs2Pcs.grid);
            if (info != nullptr) {
                info->stimulusCodes[0] = c;
                info->stimulusCodes[4] = d->signalSpace;
                info->responseCodes[0] = c;
                info->responseCodes[4] = pcs;
            }
        }
    } else if (c == device_class::kColorBook && MemberInfo(&d->measurements[0]) != nullptr) {
        info = MemberInfo(&d->measurements[0]);
        StampImportVersion(info);
        info->stimulusCodes[0] = c;
        info->stimulusCodes[4] = d->signalSpace;
        info->responseCodes[0] = device_class::kSystem;
        // The colours' values are in the profile's PCS.
        info->responseCodes[4] = pcs == color_space::kLab ? pcs : color_space::kXYZ;
    } else if (d->measurements[0].typeId == 0) {
        CreateImportTable(&d->measurements[0], 0, 0, 0, context);
        info = MemberInfo(&d->measurements[0]);
        if (c == device_class::kPrinter) {
            info->stimulusCodes[0] = c;
            info->stimulusCodes[4] = d->signalSpace;
            info->responseCodes[0] = device_class::kSystem;
            info->responseCodes[4] = color_space::kXYZ;
        } else {
            info->responseCodes[0] = c;
            info->responseCodes[4] = d->signalSpace;
            info->stimulusCodes[0] = device_class::kSystem;
            info->stimulusCodes[4] = color_space::kXYZ;
        }
    }
    d->tagInfo = info;
    if (info != nullptr) {
        info->dateCode = DateCodeOfHeader(h);
        if (desc != nullptr)
            CopyText(info->responseName, static_cast<const char*>(desc->record) + 4);
        if (cprt != nullptr) CopyText(info->creator, static_cast<const char*>(cprt->record));
        info->responseCodes[3] = d->mode;
        info->generalCodes[0] = kRenderStyleGroup;
        info->generalCodes[4] = intentStyle;
    }
    d->owner = tag;
    if (selector == 0 || c == device_class::kColorBook) {
        SetUpColorTagModel(tag);
        AttributeArguments command;
        command.Word(kColorTagCommandKey).Int(kColorTagRebuildByClass);
        SetTagWords(tag, command);
    }
}

namespace {

// A fresh, empty ColorTag in the handle.
void CreateEmptyColorTag(kroobject* parent, kroobject* tag, LibraryContext* context) {
    InitObject(parent, tag, kColorTagClassId);
    if (tag->create == nullptr) RaiseError(kKroErrorNotSupported, context);
    tag->create(tag, nullptr);
    if (tag->data == nullptr) RaiseError(kKroErrorBadArgument, context);
}

// Reads the profile through the open io, as kind 7 so that a carried tag is read as well.
void ReadProfileInto(kroobject* parent, kroobject* profile, ObjectIo io, LibraryContext* context) {
    InitObject(parent, profile, kIccProfileClassId);
    io.kind = kIccCarriedTagKind;
    RunWithCleanup(
        context, [&] { profile->read(profile, &io); }, [&] { DiscardFailedObject(profile); });
}

void ReadIccColorInfo(const char* path, ColorInfo* info, LibraryContext* context) {
    FillColorInfoFromIccHeader(nullptr, path, info, context);
}

} // namespace

void LoadIccProfileObject(kroobject* parent, kroobject* profile, const char* path) {
    LibraryContext* context = parent->context;
    if (path == nullptr) RaiseError(kKroErrorBadArgument, context);
    StreamPtr stream(OpenFileStream(path, kOpenRead, context, true), StreamCloser(context));
    ReadProfileInto(parent, profile,
                    ObjectIo{stream.get(), nullptr, kFormClassBinary, kIccCarriedTagKind, 0, 1,
                             icc_selector::kAll, 0, 0},
                    context);
}

void ImportIccProfileFile(kroobject* parent, kroobject* tag, const char* path) {
    LibraryContext* context = parent->context;
    RunWithCleanup(
        context,
        [&] {
            CreateEmptyColorTag(parent, tag, context);
            LoadIccProfileObject(tag, &ColorTagDataOf(tag)->profile, path);
            ImportIccTags(tag, 0);
        },
        [&] { ReleaseObject(tag, context); });
}

void DeserializeColorTagProfile(kroobject* parent, const uint8_t* bytes, int64_t size,
                                kroobject* tag) {
    LibraryContext* context = parent->context;
    if (bytes == nullptr || size < 0) RaiseError(kKroErrorBadArgument, context);
    RunWithCleanup(
        context,
        [&] {
            CreateEmptyColorTag(parent, tag, context);
            StreamPtr stream(NewBufferStream(const_cast<uint8_t*>(bytes), size, context),
                             StreamCloser(context));
            ReadProfileInto(tag, &ColorTagDataOf(tag)->profile,
                            ObjectIo{stream.get(), nullptr, kFormBinary, kIccCarriedTagKind, 0, 0,
                                     icc_selector::kAll, 0, 0},
                            context);
            ImportIccTags(tag, 0);
        },
        [&] { ReleaseObject(tag, context); });
}

void ImportIccProfileStream(kroobject* tag, ObjectIo* io) {
    LibraryContext* context = tag->context;
    if (io->form == kFormClassBinary) SeekStreamOrRaise(io->stream, 0, kSeekFromStart, context);
    ReadProfileInto(tag, &ColorTagDataOf(tag)->profile, *io, context);
    ImportIccTags(tag, io->readCode);
}

void RegisterIccHeaderHooks(kroobject* library) {
    LibraryContext* context = library != nullptr ? library->context : nullptr;
    if (context == nullptr) return;
    context->hooks.readIccColorInfo = ReadIccColorInfo;
}

} // namespace kro
