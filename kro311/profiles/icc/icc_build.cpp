// The profile of a ColorTag: the header, the common tags and the matrix, curve and named-colour
// tags of the device classes. The lut tags are built in icc_build_luts.cpp.
#include "kro311/profiles/icc/icc_build.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/byte_order.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/parameter_values.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profiles/colortag/color_tag_description.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/profiles/icc/icc_numbers.h"

namespace kro {

namespace {

constexpr uint32_t kIccVersion2 = 0x02000000;

using icc_tables::S;

constexpr uint32_t kCameraTechnology = S("dcam");
constexpr uint32_t kPhotoCdTechnology = S("KPCD");
constexpr int32_t kTrcEntries = 256;

uint8_t* RecordOf(IccTagData* e) {
    return static_cast<uint8_t*>(e->record);
}

void PutWord(uint8_t* at, uint32_t w) {
    std::memcpy(at, &w, 4);
}
void PutShort(uint8_t* at, uint16_t v) {
    std::memcpy(at, &v, 2);
}

void PutXyz(kroobject* profile, uint32_t signature, const double xyz[3]) {
    uint8_t* r = RecordOf(PutIccTag(profile, signature, S("XYZ "), 1));
    for (int32_t k = 0; k < 3; ++k)
        PutWord(r + 4 * k, uint32_t(FloatToFixed(xyz[k], 16)));
}

void PutXyz(kroobject* profile, uint32_t signature, const float xyz[3]) {
    const double v[3] = {xyz[0], xyz[1], xyz[2]};
    PutXyz(profile, signature, v);
}

// A 'curv' of the entries.
void PutCurve(kroobject* profile, uint32_t signature, const std::vector<uint16_t>& entries) {
    uint8_t* r = RecordOf(PutIccTag(profile, signature, S("curv"), uint32_t(entries.size())));
    PutWord(r, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i)
        PutShort(r + 4 + 2 * i, entries[i]);
}

uint16_t UnitToWord(double v) {
    return uint16_t(std::lround(std::clamp(v, 0.0, 1.0) * 65535.0));
}

// Value at x of a curve given by its (increasing) stimulus and response arrays.
double Interpolate(const float* xs, const float* ys, int32_t n, double x) {
    if (n == 1) return ys[0];
    if (x <= xs[0]) return ys[0];
    for (int32_t i = 1; i < n; ++i)
        if (x <= xs[i]) {
            const double w = xs[i] - xs[i - 1];
            const double f = w > 0 ? (x - xs[i - 1]) / w : 1.0;
            return ys[i - 1] + (ys[i] - ys[i - 1]) * f;
        }
    return ys[n - 1];
}

// A natural cubic spline through points at equal steps 0, 1/(n-1), ..., 1. The second
// derivatives depend on the points alone, so they are solved once for all of a curve's entries.
class NaturalSpline {
  public:
    explicit NaturalSpline(const std::vector<double>& y)
        : y_(y), n_(int32_t(y.size())), h_(1.0 / double(n_ - 1)), m_(size_t(n_), 0.0) {
        std::vector<double> c(size_t(n_), 0.0), dd(size_t(n_), 0.0);
        // Second derivatives by the tridiagonal system of the natural spline.
        for (int32_t i = 1; i < n_ - 1; ++i) {
            const double rhs =
                6.0 * (y[size_t(i + 1)] - 2 * y[size_t(i)] + y[size_t(i - 1)]) / (h_ * h_);
            const double denom = 4.0 - c[size_t(i - 1)];
            c[size_t(i)] = 1.0 / denom;
            dd[size_t(i)] = (rhs - dd[size_t(i - 1)]) / denom;
        }
        for (int32_t i = n_ - 2; i >= 1; --i)
            m_[size_t(i)] = dd[size_t(i)] - c[size_t(i)] * m_[size_t(i + 1)];
    }
    double At(double t) const {
        const int32_t k = std::clamp(int32_t(t / h_), 0, n_ - 2);
        const double a = (double(k + 1) * h_ - t) / h_;
        const double b = (t - double(k) * h_) / h_;
        return a * y_[size_t(k)] + b * y_[size_t(k + 1)] +
               ((a * a * a - a) * m_[size_t(k)] + (b * b * b - b) * m_[size_t(k + 1)]) * h_ * h_ /
                   6.0;
    }

  private:
    std::vector<double> y_;
    int32_t n_;
    double h_;
    std::vector<double> m_;
};

// The date a built profile carries: the tag's, or the time of the build when the tag has none
// (an imported profile that left its date unset, a tag never dated).
IccDate BuildDateOf(const ColorInfo* info) {
    const int64_t date = info != nullptr ? int64_t(info->dateCode) : 0;
    return TimeToIccDate(date > 0 ? date : int64_t(std::time(nullptr)));
}

// What the profile says of the tag as it stands: its description and date. A rebuild puts
// them again, so that a description or date set since the last build reaches the file.
void PutDescriptionTags(kroobject* profile, const ColorTagData* d) {
    const std::string description = DescribeColorTag(d);
    PutTagData(profile, kIccDescType, kIccDescType, uint32_t(description.size()),
               description.c_str(), profile->context);
    uint8_t* calt = RecordOf(PutIccTag(profile, S("calt"), S("dtim"), 0));
    const IccDate date = BuildDateOf(d->tagInfo);
    std::memcpy(calt, date.words, sizeof date.words);
}

void PutCommonTags(kroobject* tag, kroobject* profile, ColorTagData* d) {
    LibraryContext* context = tag->context;
    PutDescriptionTags(profile, d);
    uint8_t* cprt =
        RecordOf(PutIccTag(profile, S("cprt"), S("text"), sizeof kIccCopyrightText - 1));
    std::memcpy(cprt, kIccCopyrightText, sizeof kIccCopyrightText);
    PutTagData(profile, kIccPrivateSignature, kIccPrivateSignature, 0, tag, context);
    if (d->deviceClass == device_class::kCamera || d->deviceClass == device_class::kPhotoCD) {
        uint8_t* tech = RecordOf(PutIccTag(profile, S("tech"), S("sig "), 0));
        PutWord(tech,
                d->deviceClass == device_class::kCamera ? kCameraTechnology : kPhotoCdTechnology);
    }
}

// The type an element is written with: a raw element (one the reader keeps as its bytes, as it
// keeps every element of a later version's type) carries it in its first word.
uint32_t WrittenElementType(const IccProfileData* p, uint32_t i) {
    const IccTagData& e = p->tagData[i];
    if (e.type != kIccRawType) return e.type;
    if (e.record == nullptr || p->tagDirectory[i].size < 4) return 0;
    return LoadBig32(static_cast<const uint8_t*>(e.record));
}

// A profile rebuilt from an imported one is written as version 2, so the elements of later
// versions' types it kept from the import go (they would sit beside version 2 ones under a
// version 2 header), and its copyright is a text again when it was one of them.
void KeepVersion2Elements(kroobject* profile) {
    static constexpr uint32_t kLaterTypes[] = {S("mluc"), S("para"), S("mAB "), S("mBA "),
                                               S("mpet"), S("clrt"), S("clro")};
    for (;;) {
        const IccProfileData* p = IccProfileDataOf(profile);
        uint32_t later = 0;
        for (uint32_t i = 0; i < p->tagCount && later == 0; ++i)
            for (const uint32_t type : kLaterTypes)
                if (WrittenElementType(p, i) == type) later = p->tagDirectory[i].signature;
        if (later == 0) break;
        PutTagData(profile, later, 0, 0, nullptr, profile->context);
    }
    IccProfileData* p = IccProfileDataOf(profile);
    uint32_t index = 0;
    if (FindIccTagIndex(&index, p->tagCount, S("cprt"), p->tagDirectory) == 0) {
        uint8_t* cprt =
            RecordOf(PutIccTag(profile, S("cprt"), S("text"), sizeof kIccCopyrightText - 1));
        std::memcpy(cprt, kIccCopyrightText, sizeof kIccCopyrightText);
    }
    IccProfileDataOf(profile)->header[kIccHeaderVersion] = kIccVersion2;
}

// The private entry of a profile that is rebuilt refers to the live tag.
void ReferToTag(kroobject* tag, kroobject* profile) {
    IccProfileData* p = IccProfileDataOf(profile);
    uint32_t index = 0;
    if (FindIccTagIndex(&index, p->tagCount, kIccPrivateSignature, p->tagDirectory) == 0) {
        PutTagData(profile, kIccPrivateSignature, kIccPrivateSignature, 0, tag, tag->context);
        return;
    }
    IccTagData& e = p->tagData[index];
    if (e.record == nullptr) {
        e = IccTagData{nullptr, kIccPrivateSignature, 0, tag};
        return;
    }
    if (e.type == kIccPrivateSignature && e.handle != nullptr &&
        static_cast<kroobject*>(e.record)->typeId == 0) {
        // A copy's empty handle: the tag that owns the copy takes its place.
        FreeTagData(&e, tag->context);
        e = IccTagData{nullptr, kIccPrivateSignature, 0, tag};
    }
}

// A built profile's private entry, when it has one that refers to a tag, refers to this one.
void ReferPrivateEntryToTag(kroobject* tag, kroobject* profile) {
    IccProfileData* p = IccProfileDataOf(profile);
    uint32_t index = 0;
    if (FindIccTagIndex(&index, p->tagCount, kIccPrivateSignature, p->tagDirectory) == 0) return;
    IccTagData& e = p->tagData[index];
    if (e.type == kIccPrivateSignature && e.handle == nullptr && e.record != nullptr)
        e.record = tag;
}

uint32_t ParameterCode(ColorTagData* d, uint32_t key) {
    uint32_t v = 0;
    if (d->parameterList.typeId != 0) GetObjectAttributes(3, &d->parameterList, key, &v);
    return v;
}

// ---- class sets ----

void BuildGrayTrcTag(kroobject* tag, kroobject* profile) {
    ColorTagData* d = ColorTagDataOf(tag);
    kroobject* curves = &d->pcs2Signal.outputCurves;
    // The curve of any length is resampled to the 256 entries.
    if (curves->typeId != kTableTypeId || TableDataOf(curves) == nullptr ||
        TableDataOf(curves)->arraylength < 1 || TableDataOf(curves)->stimulusDimension < 1)
        RaiseError(kKroErrorLayoutUnsupported, tag->context);
    const TableData* t = TableDataOf(curves);
    const int32_t n = t->arraylength;
    const float* values = t->stimulusArrays[0];
    std::vector<uint16_t> entries(kTrcEntries);
    for (int32_t i = 0; i < kTrcEntries; ++i) {
        const double x = double(i) / double(kTrcEntries - 1) * double(n - 1);
        const int32_t j = std::min(int32_t(x), std::max(n - 2, 0));
        const double f = n > 1 ? x - double(j) : 0.0;
        const double v = n > 1 ? values[j] * (1 - f) + values[j + 1] * f : values[0];
        entries[size_t(i)] = UnitToWord(v / 100.0);
    }
    PutCurve(profile, S("kTRC"), entries);
}

// Three 256-entry curves: the spline through each channel's own component at 0, 25, .. 100%.
void BuildRgbTrcCurves(kroobject* tag, std::vector<uint16_t> curves[3]) {
    ColorTagData* d = ColorTagDataOf(tag);
    std::vector<double> points[3];
    for (int32_t step = 0; step <= 4; ++step) {
        const float v = 25.0f * float(step);
        for (int32_t k = 0; k < 3; ++k) {
            float in[kColorTagResultFloats] = {};
            float out[kColorTagResultFloats] = {};
            in[k] = v;
            EvaluateColorTag(tag, direction_code::kSignal2Pcs, d->signalSpace, in,
                             color_space::kXYZ, out);
            points[k].push_back(out[k]);
        }
    }
    for (int32_t k = 0; k < 3; ++k) {
        const double top = points[k][4];
        for (int32_t step = 0; step <= 4; ++step)
            points[k][size_t(step)] = top > 0 ? points[k][size_t(step)] / top * 100.0 : 25.0 * step;
        const NaturalSpline spline(points[k]);
        curves[k].resize(kTrcEntries);
        for (int32_t i = 0; i < kTrcEntries; ++i)
            curves[k][size_t(i)] = UnitToWord(spline.At(double(i) / 255.0) * 0.01);
    }
}

void BuildRgbMatrixTrcTags(kroobject* tag, kroobject* profile) {
    ColorTagData* d = ColorTagDataOf(tag);
    static constexpr uint32_t kColorants[3] = {S("rXYZ"), S("gXYZ"), S("bXYZ")};
    static constexpr uint32_t kTrcs[3] = {S("rTRC"), S("gTRC"), S("bTRC")};
    for (int32_t k = 0; k < 3; ++k) {
        float in[kColorTagResultFloats] = {};
        float out[kColorTagResultFloats] = {};
        in[k] = 100;
        EvaluateColorTag(tag, direction_code::kSignal2Pcs, d->signalSpace, in, color_space::kXYZ,
                         out);
        PutXyz(profile, kColorants[k], out);
    }
    std::vector<uint16_t> curves[3];
    BuildRgbTrcCurves(tag, curves);
    for (int32_t k = 0; k < 3; ++k)
        PutCurve(profile, kTrcs[k], curves[k]);
    PutXyz(profile, S("wtpt"), d->whitePoint);
    PutXyz(profile, S("bkpt"), d->blackPoint);
    BuildLutTagFromSampling(tag, S("A2B0"), profile);
}

// The monitor's curves: the responses of its device curves, so that the profile's curves take
// device values where the tag's curves take them.
std::vector<uint16_t> MonitorTrc(const TableData* t, int32_t k) {
    const int32_t n = t->arraylength;
    std::vector<uint16_t> entries;
    if (n < 2) {
        // The nearest u8Fixed8 gamma: a truncated 1.8 would be 1.797.
        entries.push_back(FloatToWord(t->stimulusArrays[k][0] + 0.5 / 256.0, 8));
        return entries;
    }
    const float* xs = t->stimulusArrays[k];
    const float* ys = t->responseDimension > k ? t->responseArrays[k] : xs;
    const double first = xs[0], last = xs[n - 1];
    entries.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        const double x = first + (last - first) * double(i) / double(n - 1);
        entries[size_t(i)] = UnitToWord(Interpolate(xs, ys, n, x) / 100.0);
    }
    return entries;
}

// The curves of a monitor's device curves: one per channel, linear where the tag has none.
void PutMonitorCurves(ColorTagData* d, kroobject* profile, std::span<const uint32_t> signatures) {
    kroobject* curves = &d->signal2Pcs.inputCurves;
    const TableData* t = curves->typeId == kTableTypeId ? TableDataOf(curves) : nullptr;
    for (int32_t k = 0; k < int32_t(signatures.size()); ++k) {
        if (t == nullptr || t->arraylength < 1 || t->stimulusDimension <= k)
            PutCurve(profile, signatures[size_t(k)], {0, 0xFFFF});
        else
            PutCurve(profile, signatures[size_t(k)], MonitorTrc(t, k));
    }
}

// A display's profile holds one set of curves and one matrix, and a reader takes the way back
// from their inverse; the tag keeps each direction in members of its own. Its colours taken to
// the device and back to CIELAB by the tag must be where they were, or the profile would mean
// another display than the tag (a tag file whose members lost their match): such a tag is
// refused, naming the cause. The samples: each channel alone and the grey axis, by tenths.
constexpr float kDirectionsAgreeLab = 0.5f; // CIELAB units, each component
constexpr int32_t kDirectionSteps = 11;

void RequireDisplayDirectionsAgree(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    const uint32_t forward = direction_code::kPhotoGraphic | direction_code::kSignal2Pcs;
    const uint32_t back = direction_code::kPhotoGraphic | direction_code::kPcs2Signal;
    if (!ColorTagEvaluates(d, forward) || !ColorTagEvaluates(d, back)) return;
    const int32_t channels = std::min(ChannelCountOfSpace(d->signalSpace), 3);
    const auto toLab = [&](const float* device, float* lab) {
        float in[kColorTagResultFloats] = {device[0], device[1], device[2]};
        float out[kColorTagResultFloats] = {};
        EvaluateColorTag(tag, forward, d->signalSpace, in, color_space::kLab, out);
        std::copy(out, out + 3, lab);
    };
    for (int32_t c = 0; c <= channels; ++c)
        for (int32_t i = 0; i < kDirectionSteps; ++i) {
            const float v = 100.0f * float(i) / float(kDirectionSteps - 1);
            // Channel c alone; c == channels: all of them, the grey axis.
            float device[kColorTagResultFloats] = {};
            for (int32_t k = 0; k < channels; ++k)
                device[k] = k == c || c == channels ? v : 0.0f;
            float lab[3] = {}, again[3] = {};
            toLab(device, lab);
            float in[kColorTagResultFloats] = {lab[0], lab[1], lab[2]};
            float returned[kColorTagResultFloats] = {};
            EvaluateColorTag(tag, back, color_space::kLab, in, d->signalSpace, returned);
            toLab(returned, again);
            for (int32_t k = 0; k < 3; ++k)
                if (!(std::fabs(again[k] - lab[k]) <= kDirectionsAgreeLab))
                    RaiseError(kKroErrorNotSupported, tag->context,
                               Refusal::kIccDisplayDirectionsDisagree);
        }
}

void BuildMonitorTags(kroobject* tag, kroobject* profile) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    // A grey display is its one curve onto the PCS's neutral axis, as the import reads it: the
    // curve gives the luminance towards XYZ, the lightness towards Lab.
    if (d->signalSpace == color_space::kGray) {
        PutXyz(profile, S("wtpt"), d->whitePoint);
        PutXyz(profile, S("bkpt"), d->blackPoint);
        static constexpr uint32_t kGreyTrc[1] = {S("kTRC")};
        PutMonitorCurves(d, profile, kGreyTrc);
        return;
    }
    kroobject* matrix = &d->signal2Pcs.matrix;
    if (matrix->typeId != kMatrix3x3TypeId || matrix->lockedData == nullptr)
        RaiseError(kKroErrorLayoutUnsupported, context);
    const float* m = static_cast<Matrix3x3Data*>(matrix->lockedData)->elements;
    static constexpr uint32_t kColorants[3] = {S("rXYZ"), S("gXYZ"), S("bXYZ")};
    for (int32_t k = 0; k < 3; ++k) {
        const double column[3] = {m[k] * 100.0, m[3 + k] * 100.0, m[6 + k] * 100.0};
        PutXyz(profile, kColorants[k], column);
    }
    PutXyz(profile, S("wtpt"), d->whitePoint);
    PutXyz(profile, S("bkpt"), d->blackPoint);
    static constexpr uint32_t kTrcs[3] = {S("rTRC"), S("gTRC"), S("bTRC")};
    PutMonitorCurves(d, profile, kTrcs);
}

void PutNamedColors(kroobject* tag, kroobject* profile) {
    ColorTagData* d = ColorTagDataOf(tag);
    kroobject* named = &d->measurements[0];
    if (named->typeId != kNamedColorsClassId || NamedColorsDataOf(named) == nullptr) return;
    const NamedColorsData* n = NamedColorsDataOf(named);
    // The colours' own PCS, when they name one, is the profile's.
    uint32_t* h = IccProfileDataOf(profile)->header;
    const uint32_t valueSpace = n->info.responseCodes[kColorInfoSpaceCode];
    if (valueSpace == color_space::kLab || valueSpace == color_space::kXYZ)
        IccSignatureOfSpace(valueSpace, &h[kIccHeaderPcs]);
    const uint32_t pcs = h[kIccHeaderPcs];
    const NamedColorsShape shape = NamedColorsShapeOf(*n);
    const int32_t k = shape.count;
    const int32_t device = shape.stimulusChannels;
    if (k < 0 || device < 0 || device > 15 || shape.channels < 3)
        RaiseError(kKroErrorLayoutUnsupported, tag->context);
    // ICC.1 asks every profile but a link for its media white; a book that names none has the
    // PCS's white.
    static constexpr double kPcsWhite[3] = {0.9642, 1.0, 0.8249};
    const bool white = d->whitePoint[0] > 0 && d->whitePoint[1] > 0 && d->whitePoint[2] > 0;
    if (white)
        PutXyz(profile, S("wtpt"), d->whitePoint);
    else
        PutXyz(profile, S("wtpt"), kPcsWhite);
    uint8_t* r = RecordOf(PutIccTag(profile, S("ncl2"), S("ncl2"), uint32_t(k), uint32_t(device)));
    PutWord(r, 0);
    PutWord(r + 4, uint32_t(k));
    PutWord(r + 8, uint32_t(device));
    std::memcpy(r + 12, n->prefix, kNamedColorAffixSize);
    std::memcpy(r + 44, n->suffix, kNamedColorAffixSize);
    const IccSideEncoding pcsEncoding = IccSideEncodingOf(pcs);
    const auto* values = static_cast<const float*>(n->values.channelPointers[0]);
    const auto* stimulus =
        device > 0 ? static_cast<const float*>(n->stimulus.channelPointers[0]) : nullptr;
    const int64_t each = kNamedColorNameBytes + 2 * (3 + int64_t(device));
    uint8_t* at = r + kNamedColorHeaderBytes;
    for (int32_t c = 0; c < k; ++c, at += each) {
        const char* name = n->names + int64_t(kNamedColorNameSize) * c;
        const size_t length = strnlen(name, kNamedColorNameBytes);
        std::memcpy(at, name, length);
        for (int32_t v = 0; v < 3; ++v)
            PutShort(
                at + kNamedColorNameBytes + 2 * v,
                EncodeIccTableValue16(pcsEncoding, v, values[int64_t(c) * n->values.stride + v]));
        for (int32_t v = 0; v < device; ++v)
            PutShort(at + kNamedColorNameBytes + 6 + 2 * v,
                     EncodeIccTableValue16(IccSideEncoding::Device, v,
                                           stimulus[int64_t(c) * n->stimulus.stride + v]));
    }
}

struct LutPlan {
    int32_t plan = 0;
    int32_t a = 0, b = 0, c = 0;
};

LutPlan PlanPrinterLuts(ColorTagData* d, LibraryContext* context) {
    LutPlan p;
    const uint32_t model = ParameterCode(d, kUseCode3Key);
    const uint32_t method = ParameterCode(d, kUseCode4Key);
    if (model != kNeugebauerModel && model != kLinearModel) return p;
    const int32_t y = kro::ParameterCode(float(ParameterRow(d, 203, context)));
    const int32_t x = method == kUnspecifiedMethod ? 1 : y;
    if (x == 1 && y == 0) p.plan = 1;
    if (x == 1 && y == 1) {
        p.plan = 2;
        p.a = kro::ParameterCode(float(ParameterRow(d, 600, context)));
        p.b = kro::ParameterCode(float(ParameterRow(d, 800, context)));
        p.c = kro::ParameterCode(float(ParameterRow(d, 1000, context)));
    }
    return p;
}

void PutPrinterLutTags(kroobject* tag, kroobject* profile) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    PutXyz(profile, S("wtpt"), d->whitePoint);
    PutXyz(profile, S("bkpt"), d->blackPoint);
    const LutPlan plan = PlanPrinterLuts(d, context);
    // Each sampled lut is one step of the set's phase.
    auto lut = [&](uint32_t signature) {
        BuildLutTagFromSampling(tag, signature, profile);
        StepProgress(context);
    };
    if (d->signal2Pcs.space != 0) {
        lut(S("A2B0"));
        if (plan.plan == 2 && plan.c == 1)
            lut(S("A2B2"));
        else
            AliasIccTag(profile, S("A2B0"), S("A2B2"));
        lut(S("A2B1"));
    }
    if (d->pcs2Signal.space != 0) {
        lut(S("B2A0"));
        if (plan.plan == 2) {
            lut(S("B2A1"));
            if (plan.c == 1)
                lut(S("B2A2"));
            else
                AliasIccTag(profile, S("B2A0"), S("B2A2"));
        } else {
            // A modelled printer's saturation direction has a mapping of its own (its variant
            // in front of the Lab grid); without one it is the perceptual direction.
            if (ColorTagVariantTable(d->preVariants, direction_code::kSaturation) != nullptr)
                lut(S("B2A2"));
            else
                AliasIccTag(profile, S("B2A0"), S("B2A2"));
            lut(S("B2A1"));
        }
        lut(S("gamt"));
    }
    if (d->pcs2Pcs.space != 0) {
        lut(S("pre0"));
        AliasIccTag(profile, S("pre0"), S("pre2"));
        lut(S("pre1"));
    }
}

// The printer's lut set in a progress phase of eight steps; a failure drops the phases.
void BuildPrinterLutTags(kroobject* tag, kroobject* profile) {
    LibraryContext* context = tag->context;
    ProgressPhase phase;
    RunWithCleanup(
        context,
        [&] {
            BeginProgress(&phase, 8, context);
            PutPrinterLutTags(tag, profile);
            EndProgress(&phase, context);
        },
        [&] { context->progressStack = nullptr; });
}

// An input device's or a printer's tags by its signal space: gray takes one TRC curve; RGB, CMY
// and CMYK (a printer's HexaChrome too) take the class's colour tags; other spaces get none.
void BuildDeviceTagsBySpace(kroobject* tag, kroobject* profile, bool hexaChrome,
                            void (*buildColourTags)(kroobject* tag, kroobject* profile)) {
    switch (ColorTagDataOf(tag)->signalSpace) {
    case color_space::kGray:
        BuildGrayTrcTag(tag, profile);
        return;
    case color_space::kHexaChrome:
        if (hexaChrome) buildColourTags(tag, profile);
        return;
    case color_space::kRGB:
    case color_space::kCMY:
    case color_space::kCMYK:
        buildColourTags(tag, profile);
        return;
    default:
        return;
    }
}

void BuildAbstractTags(kroobject* tag, kroobject* profile) {
    ColorTagData* d = ColorTagDataOf(tag);
    PutXyz(profile, S("wtpt"), d->whitePoint);
    PutXyz(profile, S("bkpt"), d->blackPoint);
    BuildLutTagFromSampling(tag, S("A2B0"), profile);
}

// The tag set of the device class; System and Link tags get the common tags and the header only.
void PutClassTags(kroobject* tag, kroobject* profile, ColorTagData* d) {
    switch (d->deviceClass) {
    case device_class::kScanner:
    case device_class::kPhotoCD:
    case device_class::kCamera:
        BuildDeviceTagsBySpace(tag, profile, false, BuildRgbMatrixTrcTags);
        break;
    case device_class::kPrinter:
        BuildDeviceTagsBySpace(tag, profile, true, BuildPrinterLutTags);
        break;
    case device_class::kMonitor:
        BuildMonitorTags(tag, profile);
        break;
    case device_class::kColorBook:
        PutNamedColors(tag, profile);
        break;
    case device_class::kAbstract:
        BuildAbstractTags(tag, profile);
        break;
    default:
        break;
    }
}

} // namespace

double ParameterRow(ColorTagData* d, int32_t row, LibraryContext* context) {
    if (d->parameterList.typeId == 0) return 0;
    double value = 0;
    const bool read = RunInFrame(context, [&] {
        float cell = 0;
        AttributeArguments query(ListKind::Queries);
        query.Word(kVarValueKey).Word(color_space::kParameterModel).Int(0).Int(row).Pointer(&cell);
        AttributeList keys = query.List();
        GetObjectAttributes(&d->parameterList, &keys);
        value = cell;
    });
    if (!read) SetContextErrorCode(context, 0);
    return value;
}

void IccSignatureOfSpace(uint32_t space, uint32_t* signature) {
    switch (space) {
    case color_space::kGray:
    case color_space::kRGBGray:
    case color_space::kDensGray:
        *signature = S("GRAY");
        return;
    case color_space::kRGB:
    case 0xc08003:
        *signature = S("RGB ");
        return;
    case color_space::kCMY:
        *signature = S("CMY ");
        return;
    case color_space::kCMYK:
        *signature = S("CMYK");
        return;
    case color_space::kXYZ:
        *signature = S("XYZ ");
        return;
    case color_space::kXYy:
        *signature = S("Yxy ");
        return;
    case color_space::kLab:
    case color_space::kLuv:
        *signature = S("Lab ");
        return;
    case color_space::kHexaChrome:
        *signature = S("MCH6");
        return;
    default:
        return;
    }
}

void FillIccHeaderFromTag(ColorTagData* d, IccProfileData* p) {
    uint32_t* h = p->header;
    const uint32_t c = d->deviceClass;
    switch (c) {
    case device_class::kScanner:
    case device_class::kPhotoCD:
    case device_class::kCamera:
        h[kIccHeaderDeviceClass] = S("scnr");
        break;
    case device_class::kPrinter:
        h[kIccHeaderDeviceClass] = S("prtr");
        break;
    case device_class::kSystem:
        h[kIccHeaderDeviceClass] = S("spac");
        break;
    case device_class::kMonitor:
        h[kIccHeaderDeviceClass] = S("mntr");
        break;
    case device_class::kColorBook:
        h[kIccHeaderDeviceClass] = S("nmcl");
        break;
    case device_class::kAbstract:
        h[kIccHeaderDeviceClass] = S("abst");
        break;
    default:
        break;
    }
    uint32_t pcs = 0;
    if (c == device_class::kPrinter) {
        const uint32_t model = ParameterCode(d, kUseCode3Key);
        const uint32_t method = ParameterCode(d, kUseCode4Key);
        const bool modelled =
            (model == kNeugebauerModel || model == kLinearModel) && method != kUnspecifiedMethod;
        pcs = modelled ? d->pcsSpace : d->signal2Pcs.space;
    } else if (c == device_class::kColorBook) {
        // A colour book read from a file or a profile names its PCS on the names' side.
        pcs = d->pcs2Signal.space != 0 ? d->pcs2Signal.space : d->signal2Pcs.space;
    } else if (c == device_class::kAbstract) {
        pcs = d->pcs2Pcs.space;
    } else {
        pcs = d->signal2Pcs.space;
    }
    IccSignatureOfSpace(d->signalSpace, &h[kIccHeaderColorSpace]);
    // Colours known by their names have no device space: the word 0 reads back as names.
    if (d->signalSpace == color_space::kColorName) h[kIccHeaderColorSpace] = 0;
    IccSignatureOfSpace(pcs, &h[kIccHeaderPcs]);
    if (c == device_class::kCamera && d->mode == kReflectiveMode)
        h[kIccHeaderAttributes + 1] |= 2;
    else if (c != device_class::kCamera && d->mode == kTransparentMode)
        h[kIccHeaderAttributes + 1] |= 1;
    const IccDate date = BuildDateOf(d->tagInfo);
    std::memcpy(IccHeaderDate(h), date.words, sizeof date.words);
}

IccTagData* PutIccTag(kroobject* profile, uint32_t signature, uint32_t type, uint32_t n, uint32_t a,
                      uint32_t b, uint32_t c, uint32_t d) {
    LibraryContext* context = profile->context;
    int64_t size = 8;
    switch (type) {
    case S("curv"):
        size = 12 + 2 * int64_t(n);
        break;
    case S("XYZ "):
        size = 8 + 12 * int64_t(std::max<uint32_t>(n, 1));
        break;
    case S("text"):
        size = 9 + int64_t(n);
        break;
    case S("dtim"):
        size = 20;
        break;
    case S("sig "):
        size = 12;
        break;
    case S("mft2"):
        size = 52 + 2 * ((IntegerPower(b, int32_t(n)) + d) * a + int64_t(c) * n);
        break;
    case S("ncl2"):
        size = 84 + int64_t(n) * (38 + 2 * int64_t(a));
        break;
    default:
        break;
    }
    if (size > int64_t(UINT32_MAX) / 2) RaiseError(kKroErrorBadArgument, context);
    if (type == kIccDescType)
        PutTagData(profile, signature, type, n, nullptr, context);
    else
        PutTagData(profile, signature, type, uint32_t(size - 8), nullptr, context);
    IccProfileData* p = IccProfileDataOf(profile);
    uint32_t index = 0;
    FindIccTagIndex(&index, p->tagCount, signature, p->tagDirectory);
    IccTagData* entry = &p->tagData[index];
    if (type == S("mft2")) {
        uint8_t* r = RecordOf(entry);
        r[0] = uint8_t(n);
        r[1] = uint8_t(a);
        r[2] = uint8_t(b);
        r[3] = 0;
        PutShort(r + 40, uint16_t(c));
        PutShort(r + 42, uint16_t(d));
    }
    return entry;
}

void AliasIccTag(kroobject* profile, uint32_t source, uint32_t alias) {
    IccProfileData* p = IccProfileDataOf(profile);
    uint32_t from = 0;
    if (FindIccTagIndex(&from, p->tagCount, source, p->tagDirectory) == 0) return;
    if (p->tagData[from].record == nullptr) return;
    // A place for the alias first; the block may move while it is made.
    PutTagData(profile, alias, kIccRawType, 0, nullptr, profile->context);
    p = IccProfileDataOf(profile);
    FindIccTagIndex(&from, p->tagCount, source, p->tagDirectory);
    uint32_t to = 0;
    FindIccTagIndex(&to, p->tagCount, alias, p->tagDirectory);
    FreeTagData(&p->tagData[to], profile->context);
    const IccTagData& owner = p->tagData[from];
    p->tagData[to] = IccTagData{nullptr, owner.type, owner.reserved, owner.record};
    p->tagDirectory[to].size = p->tagDirectory[from].size;
}

void KeepBuiltIccProfile(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    if (d == nullptr || d->profile.typeId != kIccProfileClassId) return;
    const IccProfileData* p = IccProfileDataOf(&d->profile);
    if (p != nullptr && p->header[kIccHeaderMagic] == kIccMagic) return;
    // A stale profile no longer describes the tag.
    ReleaseObject(&d->profile, tag->context);
}

void RequireIccProfileCarriesTag(kroobject* tag) {
    const ColorTagData* d = ColorTagDataOf(tag);
    if (d != nullptr && d->deviceClass == device_class::kMonitor)
        RequireDisplayDirectionsAgree(tag);
}

kroobject* BuildIccProfile(kroobject* tag) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    if (d == nullptr) RaiseError(kKroErrorBadArgument, context);
    kroobject* profile = &d->profile;
    if (profile->typeId == 0) {
        // A profile that fails before its common tags are in goes again: the rebuild of an
        // unbuilt profile below puts only the tags that depend on the tag's state.
        RunWithCleanup(
            context,
            [&] {
                CreateObject(tag, kIccProfileClassId, profile, nullptr);
                if (profile->typeId != kIccProfileClassId || IccProfileDataOf(profile) == nullptr)
                    RaiseError(kKroErrorNotSupported, context);
                PutCommonTags(tag, profile, d);
            },
            [&] { ReleaseObject(profile, context); });
    } else {
        IccProfileData* p = IccProfileDataOf(profile);
        if (profile->typeId != kIccProfileClassId || p == nullptr) return nullptr;
        if (p->header[kIccHeaderMagic] != 0) {
            // Built already, but the tag's handle may have moved since (a loader hands the
            // tag over in the caller's storage): the private entry names the live handle.
            ReferPrivateEntryToTag(tag, profile);
            return profile;
        }
        ReferToTag(tag, profile);
        PutDescriptionTags(profile, d);
        KeepVersion2Elements(profile);
        IccProfileDataOf(profile)->header[kIccHeaderMagic] = kIccMagic;
    }
    // A header or class set that fails (no memory, a cancel, a sampling error) leaves the
    // profile unbuilt, so the next build completes it rather than handing out a part: the magic
    // is what tells a built profile.
    RunWithCleanup(
        context,
        [&] {
            FillIccHeaderFromTag(d, IccProfileDataOf(profile));
            PutClassTags(tag, profile, d);
        },
        [&] {
            if (IccProfileData* p = IccProfileDataOf(profile)) p->header[kIccHeaderMagic] = 0;
        });
    return profile;
}

} // namespace kro
