// A monitor tag's own get and set slots: its description keys are answered and changed here,
// the matrices rebuilt when the white or the primaries change; other keys go to the ColorTag.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/color_info.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/devices/monitor_description.h"
#include "kro311/profilegen/devices/monitor_profile.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_changes.h"
#include "kro311/transform/formulas/color_formulas.h"
#include "kro311/transform/formulas/tone_functions.h"

namespace kro {

namespace {

// The drive level of a gamma measurement is in percent; its ln is taken on the 8-bit scale.
constexpr double kPercentToByte = 2.55;

ColorInfo* MonitorDescribingInfo(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    if (d->tagInfo == nullptr) RaiseError(kKroErrorNoDataBlock, tag->context);
    return d->tagInfo;
}

void StampNow(kroobject* tag) {
    if (ColorTagData* d = ColorTagDataOf(tag); d->tagInfo != nullptr)
        d->tagInfo->dateCode = ToDateCode(std::time(nullptr));
}

kroobject* RequireDescription(kroobject* tag) {
    kroobject* table = &ColorTagDataOf(tag)->buildParameters;
    if (table->typeId != kTableTypeId || table->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, tag->context);
    return table;
}

template <class T> T* OutPointer(AttributeList* list) {
    return static_cast<T*>(list->TakePointer());
}

void PutFloats(float* out, const double* values, int32_t n) {
    if (out == nullptr) return;
    for (int32_t k = 0; k < n; ++k)
        out[k] = float(values[k]);
}

// One description key answered; false for a key the ColorTag answers.
bool AnswerMonitorKey(kroobject* tag, uint32_t key, AttributeList* list) {
    ColorTagData* d = ColorTagDataOf(tag);
    const bool described = d->buildParameters.typeId == kTableTypeId;
    switch (key) {
    case kMonitorTemperatureKey:
        if (auto* out = OutPointer<int32_t>(list))
            *out = int32_t(MonitorDescribingInfo(tag)->responseCodes[kColorInfoModeCode]);
        return true;
    case kMonitorPrimariesKey: {
        double primaries[6];
        GetMonitorPrimaries(tag, primaries);
        PutFloats(OutPointer<float>(list), primaries, 6);
        return true;
    }
    case kMonitorWhiteKey: {
        Xyz white = WhiteOfTemperature(kConnectionTemperature);
        if (described) {
            double w[3];
            ReadMonitorEntry(&d->buildParameters, kMonitorWhiteEntry, w);
            white = {w[0], w[1], w[2]};
        }
        const double sum = white.x + white.y + white.z;
        const double xy[2] = {white.x / sum, white.y / sum};
        PutFloats(OutPointer<float>(list), xy, 2);
        return true;
    }
    case kMonitorLuminancesKey: {
        double v[3];
        if (described) {
            ReadMonitorEntry(&d->buildParameters, kMonitorLuminanceEntry, v);
        } else {
            // The temperature stands in the fourth ResponseCodes code.
            const Xyz w = WhiteOfTemperature(
                double(MonitorDescribingInfo(tag)->responseCodes[kColorInfoModeCode]));
            v[0] = w.x;
            v[1] = w.y;
            v[2] = w.z;
        }
        PutFloats(OutPointer<float>(list), v, 3);
        return true;
    }
    default:
        return false;
    }
}

// A new white, primaries or luminances: both matrices go and are made again.
void RebuildMatrices(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    ReleaseObject(&d->pcs2Signal.matrix, tag->context);
    ReleaseObject(&d->signal2Pcs.matrix, tag->context);
    d->pcs2Signal.space = 0;
    d->signal2Pcs.space = 0;
    RebuildMonitorSetup(tag);
    StampNow(tag);
}

void SetTemperatureCode(kroobject* tag, const Xyz& white) {
    MonitorDescribingInfo(tag)->responseCodes[kColorInfoModeCode] =
        uint32_t(TemperatureForWhitePoint(white.x / white.y, 1.0, white.z / white.y));
}

// Gammas from three measured colours at one drive level: each channel's linear value through
// the matrix, against the drive level.
void SetGammasFromDriveLevel(kroobject* tag, AttributeList* list) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    double values[10];
    for (double& v : values)
        v = list->TakeDouble();
    kroobject* matrix = &d->signal2Pcs.matrix;
    if (matrix->typeId != kMatrix3x3TypeId || matrix->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    const double drive = std::log(kPercentToByte * values[0]);
    if (!(values[0] > 0) || !(drive != 0) || !std::isfinite(drive))
        RaiseError(kKroErrorBadArgument, context);
    double gammas[3];
    for (int32_t c = 0; c < 3; ++c) {
        const double* t = values + 1 + 3 * c;
        float out[3];
        MultiplyMatrix3x3(matrix, float(t[0]), float(t[1]), float(t[2]), &out[0], &out[1], &out[2]);
        if (!(out[c] > 0)) RaiseError(kKroErrorBadArgument, context);
        gammas[c] = std::log(double(out[c])) / drive;
    }
    SetMonitorGammas(tag, gammas);
}

bool IsMonitorSetKey(uint32_t key) {
    switch (key) {
    case kTagGammaKey:
    case kMonitorDriveLevelsKey:
    case kMonitorPrimariesKey:
    case kMonitorWhiteKey:
    case kMonitorTemperatureKey:
    case kMonitorLuminancesKey:
        return true;
    default:
        return false;
    }
}

// One description key changed (IsMonitorSetKey); false for any other key.
bool TakeMonitorKey(kroobject* tag, uint32_t key, AttributeList* list, bool* rebuild) {
    LibraryContext* context = tag->context;
    switch (key) {
    case kTagGammaKey: {
        double gammas[3];
        for (double& g : gammas)
            g = list->TakeDouble();
        SetMonitorGammas(tag, gammas);
        StampNow(tag);
        return true;
    }
    case kMonitorDriveLevelsKey:
        SetGammasFromDriveLevel(tag, list);
        StampNow(tag);
        return true;
    case kMonitorPrimariesKey: {
        MonitorPrimaries p{};
        for (int32_t i = 0; i < 3; ++i) {
            p.x[i] = list->TakeDouble();
            p.y[i] = list->TakeDouble();
        }
        CheckPrimariesIndependent(p, context);
        kroobject* table = RequireDescription(tag);
        double white[3];
        ReadMonitorEntry(table, kMonitorWhiteEntry, white);
        // The old primaries stay until the new ones fit the white.
        double before[3][3];
        for (int32_t i = 0; i < 3; ++i)
            ReadMonitorEntry(table, kMonitorRedEntry + i, before[i]);
        RunWithCleanup(
            context,
            [&] {
                WriteMonitorPrimaries(table, p);
                SetMonitorWhite(table, {white[0], white[1], white[2]}, context);
            },
            [&] {
                for (int32_t i = 0; i < 3; ++i)
                    WriteMonitorEntry(table, kMonitorRedEntry + i, before[i][0], before[i][1],
                                      before[i][2]);
            });
        *rebuild = true;
        return true;
    }
    case kMonitorWhiteKey: {
        const double x = list->TakeDouble();
        const double y = list->TakeDouble();
        const Xyz white = WhiteOfChromaticity(x, y, context);
        SetMonitorWhite(RequireDescription(tag), white, context);
        SetTemperatureCode(tag, white);
        *rebuild = true;
        return true;
    }
    case kMonitorTemperatureKey: {
        const int32_t kelvin = list->TakeInt();
        const Xyz white = WhiteOfTemperature(kelvin);
        SetMonitorWhite(RequireDescription(tag), white, context);
        MonitorDescribingInfo(tag)->responseCodes[kColorInfoModeCode] = uint32_t(kelvin);
        *rebuild = true;
        return true;
    }
    case kMonitorLuminancesKey: {
        double luminances[3];
        for (double& l : luminances)
            l = list->TakeDouble();
        kroobject* table = RequireDescription(tag);
        const MonitorPrimaries p = ReadMonitorPrimaries(table);
        double scales[3];
        const Xyz white = WhiteOfLuminances(p, luminances, scales, context);
        WriteMonitorSolution(table, p, white, scales);
        SetTemperatureCode(tag, white);
        *rebuild = true;
        return true;
    }
    default:
        return false;
    }
}

// Sets the gamma values of a one-entry Table, making the Table when the handle holds none (a
// curve Table read from a profile is replaced: the gammas describe the channels now).
// A new curve Table of the shape in the handle, stamped as a monitor's device curves of the
// space (towards the connection space, or back when `inverse`).
TableData* NewCurveTable(kroobject* tag, kroobject* table, int32_t stimuli, int32_t responses,
                         int32_t length, bool inverse, uint32_t space) {
    ReleaseObject(table, tag->context);
    CreateObjectKeys(9, tag, kTableTypeId, table, kTableStimulusDimensionKey, stimuli,
                     kTableResponseDimensionKey, responses, kTableArraylengthKey, length);
    auto* t = static_cast<TableData*>(table->lockedData);
    if (t == nullptr) RaiseError(kKroErrorNoDataBlock, tag->context);
    ColorInfo& info = t->info;
    CopyFieldText(info.objectVersion, kColorInfoVersionSize, kLibraryObjectVersion);
    CopyFieldText(info.creator, kColorInfoTextSize, tag->context->identification);
    info.dateCode = ToDateCode(std::time(nullptr));
    info.infoCode = inverse ? kPcsToSignalInfoCode : kSignalToPcsInfoCode;
    uint32_t* codes = inverse ? info.responseCodes : info.stimulusCodes;
    codes[kColorInfoClassCode] = device_class::kMonitor;
    codes[kColorInfoSpaceCode] = space;
    return t;
}

void SetGammaTable(kroobject* tag, kroobject* table, const double* values, bool inverse) {
    auto* t = static_cast<TableData*>(table->lockedData);
    // The curves name the display's own space: a tag file places them by it, and a grey
    // display's curves stamped RGB reloaded as the other end of their set.
    const uint32_t space = ColorTagDataOf(tag)->signalSpace == color_space::kGray
                               ? color_space::kGray
                               : color_space::kRGB;
    if (table->typeId != kTableTypeId || t == nullptr || t->arraylength != 1 ||
        t->stimulusDimension != 3 || t->responseDimension != 0 || TableIsPacked(table->flags))
        t = NewCurveTable(tag, table, 3, 0, 1, inverse, space);
    // A table kept from before names its space again.
    (inverse ? t->info.responseCodes : t->info.stimulusCodes)[kColorInfoSpaceCode] = space;
    for (int32_t c = 0; c < 3; ++c)
        t->stimulusArrays[c][0] = float(inverse ? 1.0 / values[c] : values[c]);
}

// Points of a grey display's sampled lightness curve.
constexpr int32_t kLightnessCurvePoints = 1024;

// A grey display that connects through Lab: its curve gives the lightness, so the gamma (the
// display's luminance response, Y = d^gamma, as under XYZ) goes in as L*(d^gamma), sampled,
// and the inverse curve takes a lightness back to its device value; both in percent.
void SetGreyLightnessCurves(kroobject* tag, double gamma) {
    ColorTagData* d = ColorTagDataOf(tag);
    for (const bool inverse : {false, true}) {
        kroobject* table = inverse ? &d->pcs2Signal.outputCurves : &d->signal2Pcs.inputCurves;
        TableData* t =
            NewCurveTable(tag, table, 1, 1, kLightnessCurvePoints, inverse, color_space::kGray);
        float* device = inverse ? t->responseArrays[0] : t->stimulusArrays[0];
        float* lightness = inverse ? t->stimulusArrays[0] : t->responseArrays[0];
        for (int32_t i = 0; i < kLightnessCurvePoints; ++i) {
            const double v = double(i) / double(kLightnessCurvePoints - 1);
            device[i] = float(100.0 * v);
            lightness[i] = float(116.0 * LabForwardF(std::pow(v, gamma)) - 16.0);
        }
    }
}

} // namespace

void SetMonitorGammas(kroobject* tag, const double gammas[3]) {
    for (int32_t c = 0; c < 3; ++c)
        if (!(gammas[c] > 0) || !std::isfinite(gammas[c]))
            RaiseError(kKroErrorBadArgument, tag->context);
    ColorTagData* d = ColorTagDataOf(tag);
    if (d->signalSpace == color_space::kGray && d->signal2Pcs.space == color_space::kLab) {
        SetGreyLightnessCurves(tag, gammas[0]);
        return;
    }
    SetGammaTable(tag, &d->signal2Pcs.inputCurves, gammas, false);
    SetGammaTable(tag, &d->pcs2Signal.outputCurves, gammas, true);
}

uint32_t GetMonitorAttributes(kroobject* tag, uint32_t* currentKey, AttributeList* list) {
    uint32_t key = *currentKey;
    while (AnswerMonitorKey(tag, key, list)) {
        if (!list->HasMore()) return 0;
        key = list->TakeWord();
    }
    *currentKey = key;
    return GetColorTagAttributes(tag, currentKey, list);
}

void SetMonitorAttributes(kroobject* tag, AttributeList* list) {
    MarkProfileStaleBeforeSet(tag, *list);
    bool rebuild = false;
    while (list->HasMore()) {
        if (!IsMonitorSetKey(list->PeekWord())) {
            // The key and the rest of the list go to the ColorTag.
            SetColorTagAttributes(tag, list);
            break;
        }
        TakeMonitorKey(tag, list->TakeWord(), list, &rebuild);
    }
    if (rebuild) RebuildMatrices(tag);
}

} // namespace kro
