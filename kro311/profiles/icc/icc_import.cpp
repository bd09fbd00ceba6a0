// The import of an ICC profile's tags into its ColorTag: the header's facts, the white and black
// points, the luts as Cubes, the matrix and curves, the texts; a carried ColorTag taken back whole.
#include "kro311/profiles/icc/icc_import.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/byte_order.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/stream.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/profiles/icc/icc_header_fields.h"
#include "kro311/profiles/icc/icc_writer.h"
#include "kro311/profiles/icc/tag_source_kind.h"
#include "kro311/transform/formulas/tone_functions.h"

namespace kro {
namespace {

using icc_tables::S;

// An 'mluc' element: type, reserved word, record count, record size, then records (12 bytes
// and more) of language, country, length and offset.
constexpr int64_t kMlucFirstRecord = 16;
constexpr int64_t kMlucRecordBytes = 12;
constexpr int64_t kMlucFirstRecordEnd = kMlucFirstRecord + kMlucRecordBytes;
constexpr uint16_t kEnglish = uint16_t('e' << 8 | 'n');
// Cameras: besides ICC's 'dcam', the garbled word older profiles of this library carry.
constexpr uint32_t kGarbledCameraTechnology = 0x06463616;
void CopyText(char* to, const char* from) {
    const size_t n = strnlen(from, kColorInfoTextSize - 1);
    std::memcpy(to, from, n);
    to[n] = 0;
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

void RebuildTagByClass(kroobject* tag) {
    AttributeArguments command;
    command.Word(kColorTagCommandKey).Int(kColorTagRebuildByClass);
    SetTagWords(tag, command);
}

// One side of what a header says its object converts: the device class and the colour space.
struct InfoSide {
    uint32_t deviceClass;
    uint32_t space;
};

void StampSides(ColorInfo* info, InfoSide stimulus, InfoSide response) {
    info->stimulusCodes[kColorInfoClassCode] = stimulus.deviceClass;
    info->stimulusCodes[kColorInfoSpaceCode] = stimulus.space;
    info->responseCodes[kColorInfoClassCode] = response.deviceClass;
    info->responseCodes[kColorInfoSpaceCode] = response.space;
}

} // namespace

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

namespace {

// What one import of a profile's tags works from, and what it gathers on the way for the
// later steps.
struct IccImport {
    kroobject* tag = nullptr;
    uint32_t selector = 0;
    LibraryContext* context = nullptr;
    ColorTagData* colorTag = nullptr;
    IccProfileData* profile = nullptr;
    const uint32_t* header = nullptr;
    uint32_t intentStyle = 0;
    uint32_t headerClass = 0; // the class signature of the header ('mntr', 'scnr', ...)
    uint32_t pcs = 0;
    // False for a colour-space profile that converts by formula, so its luts are not read.
    bool readsLuts = true;
    TableData* monitor = nullptr; // a monitor's description, in the tag's build parameters
    double white[3] = {};
    const IccTagData* colorants[3] = {};
    const IccTagData* curves[3] = {};
    bool hasMatrixCurves = false; // all three colorants and usable curves
    const IccTagData* grayCurve = nullptr;
    uint32_t deviceClass = 0; // the tag's class once the directions are built
};

// A profile this library wrote carries its ColorTag whole: that tag takes the import's place.
bool ImportCarriedColorTag(const IccImport& import) {
    if (!SwapInCarriedColorTag(&import.colorTag->profile, import.tag, import.context)) return false;
    RebuildTagByClass(import.tag);
    ColorTagData* carried = ColorTagDataOf(import.tag);
    if (carried->tagInfo != nullptr)
        icc_header::StampRenderStyle(carried->tagInfo, import.intentStyle);
    return true;
}

// The header's illuminant as the white, its spaces and class, and the mode that its attributes
// give a printer or a scanner.
void ImportHeaderFacts(IccImport& import) {
    ColorTagData* d = import.colorTag;
    const uint32_t* h = import.header;
    for (int32_t k = 0; k < 3; ++k) {
        d->whitePoint[k] = float(Fixed(h[kIccHeaderIlluminant + k]));
        d->blackPoint[k] = 0;
    }
    const uint32_t signal = icc_header::DeviceSpaceOfHeader(h);
    if (signal == 0 || signal == color_space::kHexaChrome)
        RaiseError(kIccImportUnknownSpace, import.context);
    d->signalSpace = signal;
    import.pcs = MapIccColorSpace(h[kIccHeaderPcs]);
    import.headerClass = h[kIccHeaderDeviceClass];
    d->deviceClass = icc_header::ClassOfSignature(import.headerClass, d->deviceClass);
    for (int32_t k = 0; k < 3; ++k)
        import.white[k] = d->whitePoint[k];
    if (import.headerClass == S("prtr") || import.headerClass == S("scnr"))
        d->mode = (icc_header::AttributeWord(h) & 1) != 0 ? kTransparentMode : kReflectiveMode;
}

// A monitor's description table: its white's temperature is the mode; the primaries stay at
// unit values until the colorants are solved.
void CreateMonitorTable(IccImport& import) {
    ColorTagData* d = import.colorTag;
    const double* white = import.white;
    d->mode = uint32_t(TemperatureForWhitePoint(white[0], white[1], white[2]));
    CreateImportTable(&d->buildParameters, 3, 0, 6, import.context);
    import.monitor = TableDataOf(&d->buildParameters);
    ColorInfo* info = &import.monitor->info;
    info->infoCode = 7;
    StampSides(info, {device_class::kDevice, color_space::kXYZ},
               {device_class::kMonitor, color_space::kRGB});
    info->responseCodes[kColorInfoModeCode] = d->mode;
    if (import.context->identification != nullptr)
        CopyText(info->creator, import.context->identification);
    const MonitorRows rows{import.monitor};
    rows.Row(0, white[0], white[1], white[2]);
    for (int32_t r = 1; r <= 3; ++r)
        rows.Row(r, 0, 0, 1);
    rows.Row(4, 1, 1, 1);
    rows.Row(5, 1, 1, 1);
}

// A scanner's technology tag tells cameras and PhotoCD scanners apart.
void ImportScannerTechnology(const IccImport& import) {
    ColorTagData* d = import.colorTag;
    const IccTagData* tech = TypedTag(import.profile, S("tech"), S("sig "));
    uint32_t technology = 0;
    if (tech != nullptr) std::memcpy(&technology, tech->record, 4);
    if (technology == kGarbledCameraTechnology || technology == S("dcam")) {
        d->deviceClass = device_class::kCamera;
        d->mode = (icc_header::AttributeWord(import.header) & 2) != 0 ? kReflectiveMode
                                                                      : kTransparentMode;
    } else if (technology == S("KPCD")) {
        d->deviceClass = device_class::kPhotoCD;
    }
}

void ImportColorSpaceClass(IccImport& import) {
    ColorTagData* d = import.colorTag;
    const uint32_t pcs = import.pcs;
    d->signal2Pcs.space = d->pcs2Signal.space = d->pcs2Pcs.space = pcs;
    // A colour-space profile that only names a colorimetric space converts by formula; one
    // that carries tables (an encoding of Lab, say) converts through them, as other colour
    // management systems do.
    const bool tables = LutTag(import.profile, S("A2B0")) != nullptr ||
                        LutTag(import.profile, S("B2A0")) != nullptr;
    if (!tables &&
        (pcs == color_space::kLab || pcs == color_space::kXYZ || pcs == color_space::kSRGB ||
         pcs == color_space::kLch || pcs == color_space::kLuv))
        import.readsLuts = false;
}

void ImportClassFacts(IccImport& import) {
    if (import.headerClass == S("mntr")) {
        CreateMonitorTable(import);
    } else if (import.headerClass == S("scnr")) {
        ImportScannerTechnology(import);
    } else if (import.headerClass == S("spac")) {
        ImportColorSpaceClass(import);
    }
}

// The media white and black of the tags replace the header's; a monitor's mode and described
// white follow the media white.
void ImportWhiteAndBlackPoint(IccImport& import) {
    ColorTagData* d = import.colorTag;
    if (const IccTagData* black = TypedTag(import.profile, S("bkpt"), S("XYZ "))) {
        double b[3];
        XyzOf(black, b);
        for (int32_t k = 0; k < 3; ++k)
            d->blackPoint[k] = float(b[k]);
    }
    const IccTagData* media = TypedTag(import.profile, S("wtpt"), S("XYZ "));
    if (media == nullptr) return;
    double* white = import.white;
    XyzOf(media, white);
    for (int32_t k = 0; k < 3; ++k)
        d->whitePoint[k] = float(white[k]);
    if (import.monitor != nullptr) {
        d->mode = uint32_t(TemperatureForWhitePoint(white[0], white[1], white[2]));
        import.monitor->info.responseCodes[kColorInfoModeCode] = d->mode;
        MonitorRows{import.monitor}.Row(0, white[0], white[1], white[2]);
    }
}

void FindMatrixCurveTags(IccImport& import) {
    IccProfileData* p = import.profile;
    const uint32_t colorantSignatures[3] = {S("rXYZ"), S("gXYZ"), S("bXYZ")};
    const uint32_t curveSignatures[3] = {S("rTRC"), S("gTRC"), S("bTRC")};
    for (int32_t k = 0; k < 3; ++k) {
        import.colorants[k] = TypedTag(p, colorantSignatures[k], S("XYZ "));
        import.curves[k] = TypedTag(p, curveSignatures[k], S("curv"));
    }
    // The matrix needs all three colorants, and curves that are tables or gammas.
    bool matrix = import.colorants[0] != nullptr && import.colorants[1] != nullptr &&
                  import.colorants[2] != nullptr && import.curves[0] != nullptr;
    for (uint32_t signature : {S("gTRC"), S("bTRC")})
        if (FindIccTagData(p, signature) != nullptr && TypedTag(p, signature, S("curv")) == nullptr)
            matrix = false;
    import.hasMatrixCurves = matrix;
    // A grey monochrome profile: one curve onto the PCS's neutral axis.
    if (import.colorTag->signalSpace == color_space::kGray)
        import.grayCurve = TypedTag(p, S("kTRC"), S("curv"));
}

// A monitor's primaries from its colorants: their chromaticities, and the luminances that
// add up to the white.
void SolveMonitorColorants(const IccImport& import) {
    if (!import.hasMatrixCurves || import.monitor == nullptr) return;
    TableData* monitor = import.monitor;
    const double* white = import.white;
    double xy[3][2];
    double T[3][3];
    for (int32_t k = 0; k < 3; ++k) {
        double c[3];
        XyzOf(import.colorants[k], c);
        const double s = c[0] + c[1] + c[2];
        xy[k][0] = s != 0 ? c[0] / s : 0;
        xy[k][1] = s != 0 ? c[1] / s : 0;
        monitor->stimulusArrays[0][k + 1] = float(xy[k][0]);
        monitor->stimulusArrays[1][k + 1] = float(xy[k][1]);
        monitor->stimulusArrays[2][k + 1] = float(1 - xy[k][0] - xy[k][1]);
        T[0][k] = 1;
        T[1][k] = xy[k][0];
        T[2][k] = xy[k][1];
    }
    // T_r + T_g + T_b = X+Y+Z of the white, x.T = X_w, y.T = 1.
    const double rhs[3] = {white[0] + white[1] + white[2], white[0], 1.0};
    double solution[3];
    if (!SolveLinear3x3(T, rhs, solution)) return;
    double Y[3];
    for (int32_t k = 0; k < 3; ++k)
        Y[k] = solution[k] * xy[k][1];
    if (Y[1] != 0) MonitorRows{monitor}.Row(4, Y[0] / Y[1], 1, Y[2] / Y[1]);
}

// The directions the profile's luts give, its gamut table and its named colours.
void BuildLutDirections(const IccImport& import) {
    kroobject* tag = import.tag;
    ColorTagData* d = import.colorTag;
    IccProfileData* p = import.profile;
    const uint32_t pcs = import.pcs;
    if (import.readsLuts) {
        if (const IccTagData* lut = LutTag(p, LutSignature(import.selector, 2))) {
            d->signal2Pcs.space = pcs;
            BuildTransformFromLutTag(tag, &d->signal2Pcs, *lut, 2);
        }
        if (const IccTagData* lut = LutTag(p, LutSignature(import.selector, 3))) {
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
        if (const IccTagData* lut = LutTag(p, LutSignature(import.selector, 4))) {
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
}

bool IsLinkLikeClass(uint32_t deviceClass) {
    return deviceClass == device_class::kAbstract || deviceClass == device_class::kSystem ||
           deviceClass == device_class::kLink;
}

// A tone curve of the parametric type, which version 4 brought and the import does not read;
// the reader keeps such an element raw, its type in its first word.
bool HasParametricCurve(IccProfileData* p) {
    for (uint32_t signature : {S("rTRC"), S("gTRC"), S("bTRC"), S("kTRC")}) {
        uint32_t index = 0;
        if (FindIccTagIndex(&index, p->tagCount, signature, p->tagDirectory) == 0) continue;
        const IccTagData& e = p->tagData[index];
        if (e.type == kIccRawType && e.record != nullptr && p->tagDirectory[index].size >= 4 &&
            LoadBig32(static_cast<const uint8_t*>(e.record)) == S("para"))
            return true;
    }
    return false;
}

// Without a lut, the signal-to-PCS direction comes from the matrix and curves or the grey curve.
void BuildCurveSignalToPcs(IccImport& import) {
    ColorTagData* d = import.colorTag;
    const uint32_t c = import.deviceClass;
    // A device profile from which no direction can be built would convert nothing. When its
    // curves are parametric the cause is their version, and the code says so.
    if (!IsLinkLikeClass(c) && c != device_class::kColorBook && d->signal2Pcs.space == 0 &&
        d->pcs2Signal.space == 0 && !import.hasMatrixCurves && import.grayCurve == nullptr)
        RaiseError(HasParametricCurve(import.profile) ? kKroErrorFormatVersion
                                                      : kKroErrorLayoutUnsupported,
                   import.context);
    if (d->signal2Pcs.space != 0) return;
    if (import.hasMatrixCurves) {
        BuildMatrixTrcTransform(import.tag, &d->signal2Pcs, import.colorants, import.curves, 0);
    } else if (import.grayCurve != nullptr) {
        BuildGrayTrcTransform(import.tag, &d->signal2Pcs, import.grayCurve, import.pcs, 0);
    }
}

// The PCS-to-signal direction from the matrix and curves or the grey curve; its header, or
// null when there is neither.
ColorInfo* BuildCurvePcsToSignal(IccImport& import) {
    ColorTagData* d = import.colorTag;
    if (import.hasMatrixCurves) {
        BuildMatrixTrcTransform(import.tag, &d->pcs2Signal, import.colorants, import.curves, 1);
    } else if (import.grayCurve != nullptr) {
        BuildGrayTrcTransform(import.tag, &d->pcs2Signal, import.grayCurve, import.pcs, 1);
    } else {
        return nullptr;
    }
    ColorInfo* info = MemberInfo(&d->pcs2Signal.matrix);
    info->infoCode = 3;
    StampSides(info, {device_class::kSystem, d->pcs2Signal.space},
               {import.deviceClass, d->signalSpace});
    return info;
}

// The header that stands for the whole tag: of the member that carries its main direction,
// or of an empty measurement table made for it.
ColorInfo* TagInfoOfDirections(IccImport& import) {
    ColorTagData* d = import.colorTag;
    const uint32_t c = import.deviceClass;
    const bool linkLike = IsLinkLikeClass(c);
    const bool noDevice = linkLike || c == device_class::kScanner || c == device_class::kCamera ||
                          c == device_class::kPhotoCD || c == device_class::kColorBook;
    if (d->pcs2Signal.space == 0 && !noDevice) return BuildCurvePcsToSignal(import);
    if (linkLike && d->signalSpace != color_space::kRGB) {
        if (import.selector != 0) return nullptr;
        d->pcs2Pcs = d->signal2Pcs;
        d->signal2Pcs = TransformSet{};
        // The members say which set they are in, so that a tag file gives them back to it.
        TransformSet& set = d->pcs2Pcs;
        for (kroobject* member : {&set.inputCurves, &set.matrix, &set.grid, &set.outputCurves})
            if (ColorInfo* moved = MemberInfo(member)) moved->infoCode = 4;
        ColorInfo* info = MemberInfo(&d->pcs2Pcs.grid);
        if (info != nullptr) StampSides(info, {c, d->signalSpace}, {c, import.pcs});
        return info;
    }
    if (c == device_class::kColorBook && MemberInfo(&d->measurements[0]) != nullptr) {
        ColorInfo* info = MemberInfo(&d->measurements[0]);
        StampImportVersion(info);
        // The colours' values are in the profile's PCS.
        StampSides(info, {c, d->signalSpace},
                   {device_class::kSystem,
                    import.pcs == color_space::kLab ? import.pcs : color_space::kXYZ});
        return info;
    }
    if (d->measurements[0].typeId != 0) return nullptr;
    CreateImportTable(&d->measurements[0], 0, 0, 0, import.context);
    ColorInfo* info = MemberInfo(&d->measurements[0]);
    if (c == device_class::kPrinter) {
        StampSides(info, {c, d->signalSpace}, {device_class::kSystem, color_space::kXYZ});
    } else {
        StampSides(info, {device_class::kSystem, color_space::kXYZ}, {c, d->signalSpace});
    }
    return info;
}

// The offset of the 'mluc' record to read, in an element of at least one record's size: the
// first English one within the element (a host's texts are English), else the first; -1 when
// it counts none.
int64_t ChosenMlucRecord(const uint8_t* bytes, int64_t size) {
    const int64_t count = LoadBig32(bytes + 8), stride = LoadBig32(bytes + 12);
    if (count == 0) return -1;
    if (stride >= kMlucRecordBytes) {
        const int64_t within = std::min(count, (size - kMlucFirstRecord) / stride);
        for (int64_t i = 0; i < within; ++i) {
            const int64_t at = kMlucFirstRecord + i * stride;
            if (LoadBig16(bytes + at) == kEnglish) return at;
        }
    }
    return kMlucFirstRecord;
}

// The text of a version 4 profile's multi-localised element, kept raw by the reader: its
// English record's UTF-16 characters (or the first record's), those past seven bits as '?', at
// most a ColorInfo text's length. Empty when the element is none or its record lies outside it.
std::string MultiLocalizedText(IccProfileData* p, uint32_t signature) {
    uint32_t index = 0;
    if (FindIccTagIndex(&index, p->tagCount, signature, p->tagDirectory) == 0) return {};
    const IccTagData& e = p->tagData[index];
    const int64_t size = p->tagDirectory[index].size;
    if (e.type != kIccRawType || e.record == nullptr || size < kMlucFirstRecordEnd) return {};
    const auto* bytes = static_cast<const uint8_t*>(e.record);
    if (LoadBig32(bytes) != S("mluc")) return {};
    const int64_t record = ChosenMlucRecord(bytes, size);
    if (record < 0) return {};
    const int64_t length = LoadBig32(bytes + record + 4);
    const int64_t offset = LoadBig32(bytes + record + 8);
    if (offset < kMlucFirstRecordEnd || length > size - offset) return {};
    std::string text;
    for (int64_t at = offset; at + 1 < offset + length && text.size() < kColorInfoTextSize - 1;
         at += 2) {
        const uint32_t unit = LoadBig16(bytes + at);
        if (unit == 0) break;
        text.push_back(unit < 0x80 ? char(unit) : '?');
    }
    return text;
}

// A text element of the profile: 'desc' and 'text' as the reader keeps them, or a version 4
// profile's 'mluc'.
std::string ProfileText(IccProfileData* p, uint32_t signature) {
    if (const IccTagData* desc = TypedTag(p, signature, kIccDescType))
        return static_cast<const char*>(desc->record) + 4;
    if (const IccTagData* text = TypedTag(p, signature, S("text")))
        return static_cast<const char*>(text->record);
    return MultiLocalizedText(p, signature);
}

// The tag's header takes the profile's date, description, copyright, mode and intent.
void StampTagTexts(const IccImport& import, ColorInfo* info) {
    ColorTagData* d = import.colorTag;
    IccProfileData* p = import.profile;
    info->dateCode = icc_header::DateCodeOfHeader(import.header);
    if (const std::string desc = ProfileText(p, kIccDescType); !desc.empty())
        CopyText(info->responseName, desc.c_str());
    if (const std::string cprt = ProfileText(p, S("cprt")); !cprt.empty())
        CopyText(info->creator, cprt.c_str());
    info->responseCodes[kColorInfoModeCode] = d->mode;
    icc_header::StampRenderStyle(info, import.intentStyle);
}

void StampTagInfo(const IccImport& import, ColorInfo* info) {
    import.colorTag->tagInfo = info;
    if (info != nullptr) StampTagTexts(import, info);
}

} // namespace

void ImportIccTags(kroobject* tag, uint32_t selector) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    if (d == nullptr || d->profile.typeId != kIccProfileClassId)
        RaiseError(kKroErrorBadArgument, context);
    IccImport import;
    import.tag = tag;
    import.selector = selector;
    import.context = context;
    import.colorTag = d;
    import.profile = IccProfileDataOf(&d->profile);
    import.header = import.profile->header;
    import.intentStyle = StyleOfIccIntent(import.header[kIccHeaderIntent]);
    // A class ICC.1 does not name ("xyz ", 0) says nothing of what the profile converts, and
    // a profile written back with it is refused by every other reader: carried or not, the
    // profile is refused here.
    if (icc_header::ClassOfSignature(import.header[kIccHeaderDeviceClass], 0) == 0)
        RaiseError(kKroErrorProfileReader, context, Refusal::kIccDeviceClassUnknown);
    if (ImportCarriedColorTag(import)) return;
    ImportHeaderFacts(import);
    ImportClassFacts(import);
    ImportWhiteAndBlackPoint(import);
    FindMatrixCurveTags(import);
    SolveMonitorColorants(import);
    BuildLutDirections(import);
    import.deviceClass = d->deviceClass;
    BuildCurveSignalToPcs(import);
    // Nothing the reader knows converts its colours (no elements, tables of unknown types): a
    // damaged profile, which a tag would carry on into every file written from it.
    if (!IccProfileDescribesColours(import.profile)) RaiseError(kKroErrorProfileReader, context);
    StampTagInfo(import, TagInfoOfDirections(import));
    d->owner = tag;
    if (selector == 0 || import.deviceClass == device_class::kColorBook) {
        SetUpColorTagModel(tag);
        RebuildTagByClass(tag);
        // The set-up chooses the describing member by class (a monitor's is its description
        // table): that one carries the profile's texts into tag files and rebuilt profiles.
        if (d->tagInfo != nullptr) StampTagTexts(import, d->tagInfo);
    }
}

} // namespace kro
