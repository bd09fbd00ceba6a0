// Building a monitor tag from its description and rebuilding its matrices.
#include "kro311/profilegen/devices/monitor_profile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/color_info.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/color_tag_setup.h"
#include "kro311/profilegen/devices/monitor_description.h"
#include "kro311/profilegen/table_sides.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/icc/icc_build.h"
#include "kro311/transform/formulas/tone_functions.h"
#include "kro311/transform/formulas/white_adaptation.h"

namespace kro {

namespace {

// The white of the connection space the tag's white point names.
constexpr float kConnectionWhite[3] = {0.96402f, 1.0f, 0.82436f};
// An illuminant word below this is a temperature in kelvin already, not a keyword code.
constexpr uint32_t kKeywordCodeFloor = 0x10000;
// Plain form: six chromaticities and three gammas, then up to three white values.
constexpr int32_t kPlainDescriptionValues = 9;
constexpr int32_t kPlainWhiteValuesMost = 3;
// Progress of copying the matrix into the forward set.
constexpr int32_t kForwardSetSteps = 2;

enum class WhiteGiven { Temperature, Chromaticity, Luminances };

struct MonitorRequest {
    MonitorPrimaries primaries{};
    double gammas[3] = {1, 1, 1};
    WhiteGiven given = WhiteGiven::Temperature;
    Xyz white = WhiteOfTemperature(kConnectionTemperature);
    double luminances[3] = {1, 1, 1};
    bool descriptionOnly = false;
};

void TakeDoubles(AttributeList* list, double* out, int32_t n) {
    for (int32_t k = 0; k < n; ++k)
        out[k] = list->TakeDouble();
}

void TakePrimaries(AttributeList* list, MonitorPrimaries* p) {
    for (int32_t i = 0; i < 3; ++i) {
        p->x[i] = list->TakeDouble();
        p->y[i] = list->TakeDouble();
    }
}

void ReadKeyedRequest(AttributeList* list, MonitorRequest* r, LibraryContext* context) {
    while (list->HasMore()) {
        const uint32_t key = list->TakeWord();
        if (key == kMonitorPrimariesKey) {
            TakePrimaries(list, &r->primaries);
        } else if (key == kTagGammaKey) {
            TakeDoubles(list, r->gammas, 3);
        } else if (key == kMonitorTemperatureKey) {
            r->given = WhiteGiven::Temperature;
            r->white = WhiteOfTemperature(list->TakeInt());
        } else if (key == kMonitorWhiteKey) {
            double xy[2];
            TakeDoubles(list, xy, 2);
            r->given = WhiteGiven::Chromaticity;
            r->white = WhiteOfChromaticity(xy[0], xy[1], context);
        } else if (key == kMonitorLuminancesKey) {
            r->given = WhiteGiven::Luminances;
            TakeDoubles(list, r->luminances, 3);
        } else if (key == kColorTagCommandKey) {
            r->descriptionOnly = list->TakeInt() == kMonitorDescriptionOnly;
        } else {
            // The file and version keys (0xb03041, 0xb070a1) and any other key are stepped
            // over by their value type.
            SkipKeyValue(key, list);
        }
    }
}

// The white values after the description: one a temperature, two the white's x, y, three the
// primaries' luminances; none leaves the 5000 K white.
void TakeWhiteValues(const double* values, int32_t n, MonitorRequest* r, LibraryContext* context) {
    if (n == 1) {
        r->given = WhiteGiven::Temperature;
        r->white = WhiteOfTemperature(values[0]);
    } else if (n == 2) {
        r->given = WhiteGiven::Chromaticity;
        r->white = WhiteOfChromaticity(values[0], values[1], context);
    } else if (n == 3) {
        r->given = WhiteGiven::Luminances;
        std::copy(values, values + 3, r->luminances);
    }
}

void ReadPlainRequest(AttributeList* list, MonitorRequest* r, LibraryContext* context) {
    list->TakeWord();
    double values[kPlainDescriptionValues + kPlainWhiteValuesMost] = {};
    int32_t whiteCount = 0;
    if (list->left == 2) {
        const int32_t n = list->TakeInt();
        const auto* floats = static_cast<const float*>(list->TakePointer());
        if (floats == nullptr || n < kPlainDescriptionValues ||
            n > kPlainDescriptionValues + kPlainWhiteValuesMost)
            RaiseError(kKroErrorBadArgument, context);
        std::copy(floats, floats + n, values);
        whiteCount = n - kPlainDescriptionValues;
    } else {
        TakeDoubles(list, values, kPlainDescriptionValues);
        whiteCount = std::clamp(list->left, 0, kPlainWhiteValuesMost);
        if (whiteCount == 1)
            values[kPlainDescriptionValues] = list->TakeInt();
        else
            TakeDoubles(list, values + kPlainDescriptionValues, whiteCount);
    }
    for (int32_t i = 0; i < 3; ++i) {
        r->primaries.x[i] = values[2 * i];
        r->primaries.y[i] = values[2 * i + 1];
        r->gammas[i] = values[6 + i];
    }
    TakeWhiteValues(values + kPlainDescriptionValues, whiteCount, r, context);
}

void CheckRequest(const MonitorRequest& r, LibraryContext* context) {
    CheckPrimariesIndependent(r.primaries, context);
    for (double g : r.gammas)
        if (!(g > 0)) RaiseError(kKroErrorBadArgument, context);
    if (r.given != WhiteGiven::Luminances &&
        (!(r.white.x > 0) || !(r.white.y > 0) || !(r.white.z > 0)))
        RaiseError(kKroErrorBadArgument, context);
}

// The scales, the white and the luminances of the request.
void SolveRequest(MonitorRequest* r, double scales[3], LibraryContext* context) {
    if (r->given == WhiteGiven::Luminances) {
        r->white = WhiteOfLuminances(r->primaries, r->luminances, scales, context);
    } else {
        if (r->white.x < kWhiteXMinimum || r->white.x > kWhiteXMaximum ||
            r->white.z < kWhiteZMinimum || r->white.z > kWhiteZMaximum)
            RaiseError(kKroErrorSingularMatrix, context);
        SolvePrimaryScales(r->primaries, r->white, scales, context);
        LuminancesOfScales(r->primaries, scales, r->luminances);
    }
    CheckPrimaryRange(r->primaries, context);
}

void StampLibraryInfo(ColorInfo* info, LibraryContext* context) {
    CopyFieldText(info->objectVersion, kColorInfoVersionSize, kLibraryObjectVersion);
    CopyFieldText(info->creator, kColorInfoTextSize, context->identification);
    info->dateCode = ToDateCode(std::time(nullptr));
}

TableData* CreateThreeChannelTable(kroobject* owner, kroobject* table, int32_t length) {
    ReleaseObject(table, owner->context);
    CreateObjectKeys(9, owner, kTableTypeId, table, kTableStimulusDimensionKey, 3,
                     kTableResponseDimensionKey, 0, kTableArraylengthKey, length);
    auto* t = static_cast<TableData*>(table->lockedData);
    if (t == nullptr) RaiseError(kKroErrorNoDataBlock, owner->context);
    StampLibraryInfo(&t->info, owner->context);
    return t;
}

void CreateMonitorParameterTable(kroobject* tag, const MonitorRequest& r, const double scales[3],
                                 uint32_t temperature) {
    ColorTagData* d = ColorTagDataOf(tag);
    TableData* t = CreateThreeChannelTable(tag, &d->buildParameters, kMonitorEntryCount);
    ColorInfo& info = t->info;
    info.infoCode = kMonitorParameterInfoCode;
    info.responseCodes[kColorInfoClassCode] = d->deviceClass;
    info.responseCodes[kColorInfoModeCode] = temperature;
    info.responseCodes[kColorInfoSpaceCode] = color_space::kRGB;
    info.stimulusCodes[kColorInfoClassCode] = device_class::kDevice;
    info.stimulusCodes[kColorInfoSpaceCode] = color_space::kXYZ;
    kroobject* table = &d->buildParameters;
    WriteMonitorEntry(table, kMonitorWhiteEntry, r.white.x, r.white.y, r.white.z);
    WriteMonitorPrimaries(table, r.primaries);
    WriteMonitorEntry(table, kMonitorLuminanceEntry, r.luminances[0], r.luminances[1],
                      r.luminances[2]);
    WriteMonitorEntry(table, kMonitorScaleEntry, scales[0], scales[1], scales[2]);
    d->tagInfo = &t->info;
}

// The white's temperature a matrix's ColorInfo names: kelvin, or a daylight illuminant code.
double TemperatureOfInfo(const ColorInfo* info) {
    const uint32_t code = info != nullptr ? info->responseCodes[kColorInfoModeCode] : 0;
    return code != 0 && code < kKeywordCodeFloor ? double(code)
                                                 : IlluminantToColorTemperature(code);
}

void UseMonitorSlots(kroobject* tag) {
    tag->get = GetMonitorAttributes;
    tag->set = SetMonitorAttributes;
}

bool HoldsMatrix(const kroobject& m) {
    return m.typeId == kMatrix3x3TypeId && m.lockedData != nullptr;
}

void CreateMatrixOf(kroobject* owner, kroobject* matrix, const double elements[9]) {
    AttributeArguments keys;
    keys.Word(kMatrixElementsKey);
    for (int32_t k = 0; k < 9; ++k)
        keys.Double(elements[k]);
    AttributeList list = keys.List();
    CreateObject(owner, kMatrix3x3TypeId, matrix, &list);
    if (!HoldsMatrix(*matrix)) RaiseError(kKroErrorNoDataBlock, owner->context);
}

// The matrix whose columns are the primaries' XYZ.
void CreateMatrixOfColumns(kroobject* owner, kroobject* matrix, const float primaries[3][3]) {
    double e[9];
    for (int32_t row = 0; row < 3; ++row)
        for (int32_t column = 0; column < 3; ++column)
            e[3 * row + column] = primaries[column][row];
    CreateMatrixOf(owner, matrix, e);
}

// The primaries' chromaticities the matrices give, adapted from the connection white back to
// the monitor's white of `kelvin`.
void PrimariesOfMatrices(kroobject* tag, double kelvin, double out[6]) {
    ColorTagData* d = ColorTagDataOf(tag);
    const kroobject* forward = &d->signal2Pcs.matrix;
    kroobject inverse{};
    LibraryContext* context = tag->context;
    RunWithCleanup(
        context,
        [&] {
            if (!HoldsMatrix(*forward)) {
                if (!HoldsMatrix(d->pcs2Signal.matrix)) RaiseError(kKroErrorBadArgument, context);
                InvertMatrix3x3(&d->pcs2Signal.matrix, &inverse);
                forward = &inverse;
            }
            const Xyz w50 = WhiteOfTemperature(kConnectionTemperature);
            const Xyz wm = WhiteOfTemperature(kelvin);
            double g[3];
            ComputeAdaptationGains(w50.x, w50.y, w50.z, wm.x, wm.y, wm.z, &g[0], &g[1], &g[2]);
            for (int32_t i = 0; i < 3; ++i) {
                float rgb[3] = {0, 0, 0};
                rgb[i] = 255;
                float xyz[3];
                MultiplyMatrix3x3(const_cast<kroobject*>(forward), rgb[0], rgb[1], rgb[2], &xyz[0],
                                  &xyz[1], &xyz[2]);
                AdaptWhitePointInPlace(g[0], g[1], g[2], &xyz[0], &xyz[1], &xyz[2]);
                const double sum = double(xyz[0]) + xyz[1] + xyz[2];
                out[2 * i] = sum != 0 ? xyz[0] / sum : 0;
                out[2 * i + 1] = sum != 0 ? xyz[1] / sum : 0;
                // A damaged matrix (an element of 1e37) takes a primary past a float's range:
                // its chromaticities are no numbers, and a description made of them could be
                // neither used nor stored (a file refuses a real that is no number).
                if (!std::isfinite(out[2 * i]) || !std::isfinite(out[2 * i + 1]))
                    RaiseError(kKroErrorSingularMatrix, context, Refusal::kMonitorPrimaryPastFloat);
            }
        },
        [&] { ReleaseObject(&inverse, context); });
    ReleaseObject(&inverse, context);
}

// A profile-read tag without a description: one made from its matrix, its white's
// temperature and the primaries the matrix gives.
void DescribeFromMatrix(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    const ColorInfo& from = *static_cast<const ColorInfo*>(d->pcs2Signal.matrix.lockedData);
    const double kelvin = TemperatureOfInfo(&from);
    double primaries[6];
    PrimariesOfMatrices(tag, kelvin, primaries);
    TableData* t = CreateThreeChannelTable(tag, &d->buildParameters, kMonitorEntryCount);
    const int32_t date = t->info.dateCode;
    std::memcpy(&t->info, &from, sizeof from);
    t->info.dateCode = date;
    t->info.infoCode = kMonitorParameterInfoCode;
    t->info.responseCodes[kColorInfoModeCode] = uint32_t(kelvin);
    kroobject* table = &d->buildParameters;
    const Xyz white = WhiteOfTemperature(kelvin);
    WriteMonitorEntry(table, kMonitorWhiteEntry, white.x, white.y, white.z);
    MonitorPrimaries p{};
    for (int32_t i = 0; i < 3; ++i) {
        p.x[i] = primaries[2 * i];
        p.y[i] = primaries[2 * i + 1];
    }
    // The primaries whole and unit scales, so that a later change of white solves from them.
    WriteMonitorPrimaries(table, p);
    WriteMonitorEntry(table, kMonitorLuminanceEntry, white.x, white.y, white.z);
    WriteMonitorEntry(table, kMonitorScaleEntry, 1, 1, 1);
    d->tagInfo = &t->info;
}

// The sides of a connection-space-to-device matrix made from the description. The description's
// header gives it its texts, dates and white, but the classes and spaces of its sides are what
// the matrix converts between: a damaged description (a side that names no colour space, or no
// device) would otherwise be saved as the matrix's header, which a reload reads first and then
// refuses or takes for another tag. An intact description names the same sides; the PCS side's
// class is Device in a built one and System in one made from an imported matrix, and stays.
// The device-to-connection-space matrix, the other's inverse, names the same sides the other way
// round: inverted, it took them from its source, which may have named another PCS than the XYZ
// its set is given, and the tag files' reload then took that word and converted other colours.
enum class PcsSide { Stimulus, Response };
void NameMatrixSides(const ColorTagData* d, ColorInfo* info, PcsSide side = PcsSide::Stimulus) {
    uint32_t* pcs = side == PcsSide::Stimulus ? info->stimulusCodes : info->responseCodes;
    uint32_t* device = side == PcsSide::Stimulus ? info->responseCodes : info->stimulusCodes;
    const uint32_t pcsClass = pcs[kColorInfoClassCode];
    if (pcsClass != device_class::kDevice && pcsClass != device_class::kSystem)
        pcs[kColorInfoClassCode] = device_class::kDevice;
    pcs[kColorInfoSpaceCode] = color_space::kXYZ;
    device[kColorInfoClassCode] = d->deviceClass;
    device[kColorInfoSpaceCode] = d->signalSpace;
}

// The connection-space-to-RGB matrix from the description, adapted to the 5000 K white.
void BuildPcsToSignalMatrix(kroobject* tag) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    kroobject* table = &d->buildParameters;
    if (table->typeId != kTableTypeId) RaiseError(kKroErrorBadArgument, context);
    double white[3], scales[3];
    ReadMonitorEntry(table, kMonitorWhiteEntry, white);
    ReadMonitorEntry(table, kMonitorScaleEntry, scales);
    const Xyz w50 = WhiteOfTemperature(kConnectionTemperature);
    double g[3];
    ComputeAdaptationGains(white[0], white[1], white[2], w50.x, w50.y, w50.z, &g[0], &g[1], &g[2]);
    float primaries[3][3];
    for (int32_t i = 0; i < 3; ++i) {
        double xyz[3];
        ReadMonitorEntry(table, kMonitorRedEntry + i, xyz);
        for (int32_t k = 0; k < 3; ++k)
            primaries[i][k] = float(scales[i] * xyz[k]);
        AdaptWhitePointInPlace(g[0], g[1], g[2], &primaries[i][0], &primaries[i][1],
                               &primaries[i][2]);
    }
    kroobject inverse{};
    kroobject rescaled{};
    RunWithCleanup(
        context,
        [&] {
            CreateMatrixOfColumns(tag, &inverse, primaries);
            InvertMatrix3x3InPlace(&inverse);
            if (scales[0] == 1.0 && scales[1] == 1.0 && scales[2] == 1.0) {
                // No scales were derived: the primaries are scaled so that full drive gives the
                // connection white.
                float k[3];
                MultiplyMatrix3x3(&inverse, float(w50.x), float(w50.y), float(w50.z), &k[0], &k[1],
                                  &k[2]);
                for (int32_t i = 0; i < 3; ++i)
                    for (float& v : primaries[i])
                        v *= k[i];
                CreateMatrixOfColumns(tag, &rescaled, primaries);
                InvertMatrix3x3InPlace(&rescaled);
                std::swap(inverse, rescaled);
            }
        },
        [&] {
            ReleaseObject(&inverse, context);
            ReleaseObject(&rescaled, context);
        });
    ReleaseObject(&rescaled, context);
    ReleaseObject(&d->pcs2Signal.matrix, context);
    d->pcs2Signal.matrix = inverse;
    ScaleMatrix3x3(&d->pcs2Signal.matrix, 100.0f);
    auto* info = static_cast<ColorInfo*>(d->pcs2Signal.matrix.lockedData);
    std::memcpy(info, &TableDataOf(table)->info, sizeof *info);
    info->infoCode = kPcsToSignalInfoCode;
    NameMatrixSides(d, info);
    d->pcs2Signal.space = color_space::kXYZ;
}

// The RGB-to-connection-space matrix as the inverse of the other, and the gamma Table from its
// inverse when a rebuild released it.
void BuildSignalToPcsSet(kroobject* tag) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    ProgressPhase phase;
    BeginProgress(&phase, kForwardSetSteps, context);
    ReleaseObject(&d->signal2Pcs.matrix, context);
    CopyObject(&d->pcs2Signal.matrix, &d->signal2Pcs.matrix);
    InvertMatrix3x3InPlace(&d->signal2Pcs.matrix);
    auto* info = static_cast<ColorInfo*>(d->signal2Pcs.matrix.lockedData);
    info->infoCode = kSignalToPcsInfoCode;
    NameMatrixSides(d, info, PcsSide::Response);
    d->signal2Pcs.space = color_space::kXYZ;
    CopyFieldText(static_cast<ColorInfo*>(d->pcs2Signal.matrix.lockedData)->objectVersion,
                  kColorInfoVersionSize, kLibraryObjectVersion);
    StepProgress(context);
    if (d->signal2Pcs.inputCurves.typeId == 0 && d->pcs2Signal.outputCurves.typeId == kTableTypeId)
        CopyTableSidesSwapped(&d->pcs2Signal.outputCurves, &d->signal2Pcs.inputCurves);
    StepProgress(context);
    EndProgress(&phase, context);
}

} // namespace

void BuildMonitorProfile(kroobject* tag, bool fresh, uint32_t deviceClass, AttributeList* list) {
    LibraryContext* context = tag->context;
    SetContextErrorCode(context, 0);
    MonitorRequest request;
    if (fresh)
        ReadPlainRequest(list, &request, context);
    else
        ReadKeyedRequest(list, &request, context);
    CheckRequest(request, context);
    SetMonitorGammas(tag, request.gammas);
    double scales[3];
    SolveRequest(&request, scales, context);
    const auto temperature =
        uint32_t(TemperatureForWhitePoint(request.white.x, 1.0, request.white.z));
    ColorTagData* d = ColorTagDataOf(tag);
    d->deviceClass = deviceClass;
    d->signalSpace = color_space::kRGB;
    d->mode = temperature;
    CreateMonitorParameterTable(tag, request, scales, temperature);
    UseMonitorSlots(tag);
    if (!request.descriptionOnly) BuildDeviceSetup(tag);
}

void RebuildMonitorSetup(kroobject* tag) {
    LibraryContext* context = tag->context;
    RunWithCleanup(
        context,
        [&] {
            ColorTagData* d = ColorTagDataOf(tag);
            bool built = false;
            if (d->buildParameters.typeId == 0 && HoldsMatrix(d->pcs2Signal.matrix)) {
                DescribeFromMatrix(tag);
                built = true;
            }
            if (d->pcs2Signal.space == 0) {
                BuildPcsToSignalMatrix(tag);
                built = true;
            }
            if (d->signal2Pcs.space == 0 && HoldsMatrix(d->pcs2Signal.matrix)) {
                BuildSignalToPcsSet(tag);
                built = true;
            }
            std::copy(kConnectionWhite, kConnectionWhite + 3, d->whitePoint);
            std::fill(d->blackPoint, d->blackPoint + 3, 0.0f);
            UseMonitorSlots(tag);
            if (d->tagInfo == nullptr && d->buildParameters.typeId == kTableTypeId)
                d->tagInfo = &TableDataOf(&d->buildParameters)->info;
            // The embedded profile follows the matrices; a tag without them has none to renew.
            if ((built || d->profile.typeId == 0) && HoldsMatrix(d->signal2Pcs.matrix)) {
                ReleaseObject(&d->profile, context);
                SetUpColorTagModel(tag);
                BuildIccProfile(tag);
            }
        },
        [&] { context->progressStack = nullptr; });
}

void GetMonitorPrimaries(kroobject* tag, double out[6]) {
    ColorTagData* d = ColorTagDataOf(tag);
    if (d->buildParameters.typeId == kTableTypeId) {
        const MonitorPrimaries p = ReadMonitorPrimaries(&d->buildParameters);
        for (int32_t i = 0; i < 3; ++i) {
            out[2 * i] = p.x[i];
            out[2 * i + 1] = p.y[i];
        }
        return;
    }
    const kroobject& matrix = d->pcs2Signal.matrix;
    PrimariesOfMatrices(tag,
                        TemperatureOfInfo(HoldsMatrix(matrix)
                                              ? static_cast<const ColorInfo*>(matrix.lockedData)
                                              : d->tagInfo),
                        out);
}

} // namespace kro
