// Evaluation of one colour through a ColorTag's transform sets.
#include "kro311/profiles/colortag/color_tag_evaluate.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_curves.h"
#include "kro311/objects/tables/table_utilities.h"
#include "kro311/profiles/colortag/color_tag_seams.h"
#include "kro311/transform/correction_grid.h"
#include "kro311/transform/formulas/tone_functions.h"
#include "kro311/transform/pointops/point_functions.h"

namespace kro {
namespace {

using PointFn = void (*)(float, float, float, float, float*, float*, float*, float*);

void Point(PointFn f, float* v) {
    float o4 = 0;
    f(v[0], v[1], v[2], 0, &v[0], &v[1], &v[2], &o4);
}

// The variant tables' slot of a variant code; -1 for no variant.
int32_t VariantSlot(uint32_t code) {
    switch (code & 0xff000) {
    case direction_code::kRelative:
        return 0;
    case direction_code::kColoriMetric:
        return 1;
    case direction_code::kPhotoGraphic:
        return 2;
    case direction_code::kSaturation:
        return 3;
    default:
        return -1;
    }
}

// A variant table in its own channel counts; without a table the colour is copied.
void ApplyVariant(kroobject* table, const float* in, float* out) {
    if (table == nullptr) {
        if (in != out) std::memmove(out, in, sizeof(float) * kColorTagResultFloats);
        return;
    }
    int32_t inputs = 3;
    int32_t outputs = 3;
    size_t room = kColorTagResultFloats;
    if (table->typeId == kCubeTypeId && table->lockedData != nullptr) {
        const CubeData* c = CubeDataOf(table);
        inputs = std::clamp(c->stimulusDimension, 1, kColorTagResultFloats);
        outputs = std::clamp(c->responseDimension, 1, kColorTagResultFloats);
        // The cube's slots read and write up to its widest vector.
        room = size_t(std::max(c->widest, kColorTagResultFloats));
    }
    std::vector<float> v(room, 0.0f);
    std::copy(in, in + kColorTagResultFloats, v.begin());
    std::vector<float> r = v;
    table->evaluateColor(table, 0, inputs, reinterpret_cast<intptr_t>(v.data()), outputs,
                         reinterpret_cast<intptr_t>(r.data()));
    std::copy(r.begin(), r.begin() + kColorTagResultFloats, out);
}

// The model path's variant table: with the method flag set the table is the whole evaluation,
// so a missing one leaves nothing to evaluate with.
void ApplyModelVariant(kroobject* tables, const VariantChoice& choice, uint32_t variant,
                       const float* in, float* out, LibraryContext* context) {
    kroobject* table = ColorTagVariantTable(tables, variant);
    if (table == nullptr && choice.methodFlag != 0) RaiseError(kKroErrorLayoutUnsupported, context);
    ApplyVariant(table, in, out);
}

const ColorInfo* ParameterListInfo(ColorTagData* d) {
    const kroobject& list = d->parameterList;
    if (list.typeId == 0) return nullptr;
    return static_cast<const ColorInfo*>(list.lockedData != nullptr ? list.lockedData : list.data);
}

// The ParameterModel entry's value at row 203, column 0, truncated; 0 when the list has none.
int32_t ModelParameter(ColorTagData* d) {
    kroobject& list = d->parameterList;
    if (list.typeId != kVarListClassId || list.lockedData == nullptr) return 0;
    const VarListData& v = *VarListDataOf(&list);
    const int32_t at = FindVarListEntry(v, color_space::kParameterModel);
    if (at < 0) return 0;
    const ArrayDescriptor& a = v.arrays[at];
    if (a.sampleType != kArrayFloat || a.channels < 1 ||
        a.samples <= separation_entry::kSeparationMethod || a.channelPointers == nullptr ||
        a.channelPointers[0] == nullptr)
        return 0;
    const float value = static_cast<const float*>(
        a.channelPointers[0])[int64_t{separation_entry::kSeparationMethod} * a.stride];
    if (!(value > -1e9f && value < 1e9f)) return 0;
    return static_cast<int32_t>(value);
}

// Copies text into a result array of `capacity` bytes, cut to fit with its NUL.
void WriteText(const std::string& text, float* out, size_t capacity) {
    auto* bytes = reinterpret_cast<char*>(out);
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(bytes, text.data(), n);
    bytes[n] = 0;
}

// A field of `size` bytes that need not end with a NUL.
std::string FieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

float NamedValue(const ArrayDescriptor& a, int32_t channel, int32_t index) {
    const uint8_t* at = detail::ArraySampleAddress(a, channel, index);
    switch (a.sampleType) {
    case kArrayFloat: {
        float v = 0;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    case kArrayUInt8:
        return a.minima[channel] + (a.maxima[channel] - a.minima[channel]) * float(*at) /
                                       float(ArrayFullScale8(a.bits));
    case kArrayUInt16: {
        uint16_t v = 0;
        std::memcpy(&v, at, sizeof v);
        return a.minima[channel] +
               (a.maxima[channel] - a.minima[channel]) * float(v) / float(ArrayFullScale16(a.bits));
    }
    default:
        return 0;
    }
}

void NamedColorValues(kroobject* colors, const float* in, float* out, LibraryContext* context) {
    if (colors->lockedData == nullptr) RaiseError(kKroErrorBadArgument, context);
    // The name arrives in the value array; it is read no further than the array's bytes.
    char name[kColorTagResultFloats * sizeof(float) + 1] = {};
    std::memcpy(name, in, kColorTagResultFloats * sizeof(float));
    const int32_t index = FindNamedColor(colors, name);
    const ArrayDescriptor& a = NamedColorsDataOf(colors)->values;
    if (index < 0 || index >= a.samples) RaiseError(kKroErrorBadArgument, context);
    for (int32_t c = 0; c < std::min(a.channels, 3); ++c)
        out[c] = NamedValue(a, c, index);
}

// The colour of a named-colour set nearest to a Lab colour, through the grid's cell index: per
// cell the preferred colour (DataArrays1), the first candidate (DataArrays2) and the number of
// candidates (DataArrays3); a cell's candidates are the colours from the first on.
void NearestNamedColor(TransformSet* set, const float* lab, float* out, LibraryContext* context) {
    kroobject* colors = &set->outputCurves;
    kroobject* grid = &set->grid;
    if (colors->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kNearestNamedNoColors);
    if (grid->typeId != kTable4dTypeId || grid->lockedData == nullptr ||
        grid->flags != kTable4dFloat)
        RaiseError(kKroErrorBadArgument, context, Refusal::kNearestNamedNoCellGrid);
    const NamedColorsData& named = *NamedColorsDataOf(colors);
    const Table4dData& cells = *Table4dDataOf(grid);
    if (cells.responseDimension < 3)
        RaiseError(kKroErrorBadArgument, context, Refusal::kNearestNamedCellGridShape);
    auto cellIndex = [](double v) {
        return std::clamp(int32_t(std::clamp(v + 0.5, -1.0, 17.0)), 0, 16);
    };
    const int32_t iL = cellIndex(lab[0] * 2.55 / 16);
    const int32_t ia = cellIndex((lab[1] + 128.0) / 16);
    const int32_t ib = cellIndex((lab[2] + 128.0) / 16);
    const int64_t n0 = cells.stimuliNumbers[0];
    const int64_t n1 = cells.stimuliNumbers[1];
    const int64_t cell = (n1 * ib + ia) * n0 + iL;
    if (cell < 0 || cell >= cells.arrayLength)
        RaiseError(kKroErrorBadArgument, context, Refusal::kNearestNamedCellGridShape);
    const ArrayDescriptor& v = named.values;
    if (v.channels < 3 || v.samples < 1)
        RaiseError(kKroErrorBadArgument, context, Refusal::kNearestNamedNoValues);
    auto distance = [&](int32_t k) {
        double sum = 0;
        for (int32_t c = 0; c < 3; ++c) {
            const double d = double(NamedValue(v, c, k)) - lab[c];
            sum += d * d;
        }
        return sum;
    };
    const double preferred = cells.dataArrays[0][cell];
    if (!(preferred >= 0 && preferred < double(v.samples)))
        RaiseError(kKroErrorBadArgument, context, Refusal::kNearestNamedCellPastTheColors);
    int32_t best = int32_t(preferred);
    double bestDistance = distance(best);
    const double first = cells.dataArrays[1][cell];
    const double count = cells.dataArrays[2][cell];
    if (count > 0) {
        if (!(first >= 0) || !(first + count <= double(v.samples)))
            RaiseError(kKroErrorBadArgument, context, Refusal::kNearestNamedCellPastTheColors);

        for (int32_t k = int32_t(first); k < int32_t(first + count); ++k) {
            const double dk = distance(k);
            if (dk < bestDistance) {
                best = k;
                bestDistance = dk;
            }
        }
    }
    std::string text;
    const std::string prefix = FieldText(named.prefix, sizeof named.prefix);
    const std::string suffix = FieldText(named.suffix, sizeof named.suffix);
    if (!prefix.empty()) text = prefix + " ";
    text += FieldText(named.names + int64_t{best} * kNamedColorNameSize, kNamedColorNameSize);
    if (!suffix.empty()) text += " " + suffix;
    WriteText(text, out, kColorTagResultFloats * sizeof(float));
}

void Curves(kroobject* curves, int32_t channels, float* v, LibraryContext* context) {
    if (curves->typeId != kTableTypeId || curves->lockedData == nullptr) return;
    TableData* t = TableDataOf(curves);
    if (t->arraylength <= 0) return;
    if (t->arraylength == 1) {
        for (int32_t i = 0; i < std::min(t->stimulusDimension, 4); ++i)
            v[i] = float(ApplyGamma(v[i], 100, t->stimulusArrays[i][0]));
        for (int32_t i = 0; i < std::min(t->responseDimension, 4); ++i)
            v[i] = float(ApplyGamma(v[i], 100, 1.0 / t->responseArrays[i][0]));
        return;
    }
    static constexpr TableChannelMask kMasks[4] = {0x11, 0x13, 0x17, 0x1f};
    if (channels < 1 || channels > 4) RaiseError(kKroErrorBadArgument, context);
    EvaluateTableLinear(curves, v, v, kMasks[channels - 1]);
}

} // namespace

namespace {

void ApplyTransformSetTo(kroobject* tag, TransformSet* set, float* in, float* out,
                         int32_t outChannels) {
    LibraryContext* context = tag->context;
    if (set->grid.typeId == kCubeTypeId) {
        // A table's inputs are encoded over its stimulus range: a colour beyond it (a wide-gamut
        // Lab colour into a 16-bit Lab table) takes the range's edge, as its encoding would.
        float within[kColorTagResultFloats];
        std::copy(in, in + kColorTagResultFloats, within);
        const CubeData* cube = set->grid.lockedData != nullptr ? CubeDataOf(&set->grid) : nullptr;
        if (cube != nullptr && cube->stimulusMinima != nullptr && cube->stimulusMaxima != nullptr)
            for (int32_t k = 0; k < std::min(cube->stimulusDimension, kColorTagResultFloats); ++k)
                within[k] = std::clamp(within[k], cube->stimulusMinima[k],
                                       std::max(cube->stimulusMinima[k], cube->stimulusMaxima[k]));
        set->grid.evaluateColor(&set->grid, 0, set->inChannels, reinterpret_cast<intptr_t>(within),
                                outChannels, reinterpret_cast<intptr_t>(out));
        return;
    }
    if (set->inputCurves.typeId == kNamedColorsClassId) {
        NamedColorValues(&set->inputCurves, in, out, context);
        return;
    }
    if (set->outputCurves.typeId == kNamedColorsClassId) {
        NearestNamedColor(set, in, out, context);
        return;
    }
    // Six floats: the grid writes five.
    float v[kColorTagResultFloats] = {};
    const int32_t n = std::clamp(set->inChannels, 0, 4);
    std::copy(in, in + n, v);
    Curves(&set->inputCurves, set->inChannels, v, context);
    if (set->matrix.typeId == kMatrix3x3TypeId && set->matrix.lockedData != nullptr) {
        MultiplyMatrix3x3(&set->matrix, v[0], v[1], v[2], &v[0], &v[1], &v[2]);
        for (int32_t k = 0; k < 3; ++k)
            v[k] = std::max(v[k], 0.0f);
    }
    if (set->grid.typeId == kTable4dTypeId) {
        float t[4];
        for (int32_t i = 0; i < 4; ++i) {
            const float width = set->inMaxima[i] - set->inMinima[i];
            // A space without a range gives the grid nothing to index by.
            if (i < set->inChannels && width == 0) RaiseError(kKroErrorLayoutUnsupported, context);
            t[i] = width != 0 ? (v[i] - set->inMinima[i]) / width * set->gridMaxima[i] : 0;
        }
        EvaluateTable4dPoint(&set->grid, t[0], t[1], t[2], t[3], &v[0], &v[1], &v[2], &v[3], &v[4]);
    }
    Curves(&set->outputCurves, outChannels, v, context);
    if (outChannels >= 1 && outChannels <= 4) std::copy(v, v + outChannels, out);
    // A device grid's fifth channel (a printer's gamut measure) comes along in the result's room.
    if (set->grid.typeId == kTable4dTypeId && outChannels == 4 &&
        Table4dDataOf(&set->grid)->responseDimension >= 5)
        out[4] = v[4];
}

} // namespace

void ApplyTransformSet(kroobject* tag, TransformSet* set, float* in, float* out) {
    ApplyTransformSetTo(tag, set, in, out, set->outChannels);
}

void ConvertPcsColor(uint32_t from, const float* in, uint32_t to, float* out) {
    using namespace color_space;
    if (from == to) {
        if (in != out) std::memmove(out, in, 3 * sizeof(float));
        return;
    }
    auto toXyz = [](uint32_t s) -> PointFn {
        switch (s) {
        case kLab:
            return PointLabToXyz;
        case kLuv:
            return PointLuvToXyz;
        case kAtd:
            return PointAtdToXyz;
        default:
            return nullptr;
        }
    };
    auto fromXyz = [](uint32_t s) -> PointFn {
        switch (s) {
        case kLab:
            return PointXyzToLab;
        case kLuv:
            return PointXyzToLuv;
        case kAtd:
            return PointXyzToAtd;
        default:
            return nullptr;
        }
    };
    float v[3] = {in[0], in[1], in[2]};
    if (from == kLch && (to == kLab || to == kXYZ)) {
        Point(PointLchToLab, v);
        if (to == kXYZ) Point(PointLabToXyz, v);
    } else if (to == kLch && (from == kLab || from == kXYZ)) {
        if (from == kXYZ) Point(PointXyzToLab, v);
        Point(PointLabToLch, v);
    } else if (from == kXYZ && fromXyz(to) != nullptr) {
        Point(fromXyz(to), v);
    } else if (to == kXYZ && toXyz(from) != nullptr) {
        Point(toXyz(from), v);
    } else if (toXyz(from) != nullptr && fromXyz(to) != nullptr) {
        Point(toXyz(from), v);
        Point(fromXyz(to), v);
    } else {
        return;
    }
    std::copy(v, v + 3, out);
}

void ClampToColorSpace(uint32_t space, float* values) {
    using namespace color_space;
    auto clamp = [&](int32_t from, int32_t to, float lo, float hi) {
        for (int32_t k = from; k <= to; ++k)
            values[k] = std::clamp(values[k], lo, hi);
    };
    switch (space) {
    case kGray:
        clamp(0, 0, 0, 100);
        break;
    case kRGB:
    case kCMY:
        clamp(0, 2, 0, 100);
        break;
    case kCMYK:
        clamp(0, 3, 0, 100);
        break;
    case kXYZ:
        clamp(0, 2, 0, 2);
        break;
    case kLab:
    case kLuv:
    case kAtd:
        // Only lightness has a bound of its own: a and b beyond -128..127 are real colours of
        // wide-gamut devices. Where values are encoded (a 16-bit grid) the encoding keeps its
        // own range.
        clamp(0, 0, 0, 100);
        break;
    case kHexaChrome:
        clamp(0, 1, -100, 100);
        clamp(2, 3, 0, 100);
        break;
    default:
        break;
    }
}

kroobject* ColorTagVariantTable(kroobject* tables, uint32_t code) {
    const int32_t slot = VariantSlot(code);
    if (slot < 0 || tables[slot].typeId == 0 || tables[slot].evaluateColor == nullptr)
        return nullptr;
    return &tables[slot];
}

VariantChoice ChooseColorTagVariant(ColorTagData* d, uint32_t code) {
    VariantChoice choice;
    const uint32_t r = code & 0xff000;
    const ColorInfo* info = ParameterListInfo(d);
    const uint32_t model = info != nullptr ? info->useCodes[2] : 0;
    const uint32_t method = info != nullptr ? info->useCodes[3] : 0;
    choice.model = model;
    if (model != kNeugebauerModel && model != kLinearModel) {
        choice.preVariant = choice.postVariant = r;
        return choice;
    }
    const int32_t m = ModelParameter(d);
    if (method == kUnspecifiedMethod) {
        choice.model = kUnspecifiedModel;
        choice.methodFlag = 1;
    } else {
        choice.usesModel = true;
        choice.methodFlag = m;
    }
    choice.selector = m + 8;
    if (m != 1) {
        choice.preVariant = choice.postVariant = r;
        return choice;
    }
    using namespace direction_code;
    static constexpr uint32_t kPreference[4][5] = {
        {kPhotoGraphic, kPhotoGraphic, kRelative, kColoriMetric, kSaturation},
        {kRelative, kRelative, kColoriMetric, kPhotoGraphic, kSaturation},
        {kColoriMetric, kColoriMetric, kRelative, kPhotoGraphic, kSaturation},
        {kSaturation, kSaturation, kPhotoGraphic, kRelative, kColoriMetric},
    };
    for (const auto& row : kPreference) {
        if (row[0] != r) continue;
        for (int32_t k = 1; k < 5; ++k)
            if (ColorTagVariantTable(d->postVariants, row[k]) != nullptr) {
                choice.preVariant = choice.postVariant = row[k];
                return choice;
            }
    }
    return choice;
}

namespace {

// Without the separation hooks a tag that asks for no separation passes; one that asks for it
// has nothing to separate with.
void RequireNoSeparation(kroobject* tag) {
    const ColorTagData* d = ColorTagDataOf(tag);
    if (d->tagInfo != nullptr && d->tagInfo->modifierCodes[0] != 0)
        RaiseError(kColorTagEvaluationMissing, tag->context);
}

} // namespace

void SeparateTagColor(kroobject* tag, float* values) {
    LibraryContext* context = tag->context;
    if (context->hooks.separateColor != nullptr) {
        context->hooks.separateColor(tag, values);
        return;
    }
    RequireNoSeparation(tag);
}

void SeparateTagColorArray(ArrayDescriptor* samples, kroobject* tag) {
    LibraryContext* context = tag->context;
    if (context->hooks.separateColorArray != nullptr) {
        context->hooks.separateColorArray(samples, tag);
        return;
    }
    RequireNoSeparation(tag);
}

void DecodeSignalValues(int32_t i0, int32_t i1, int32_t i2, int32_t i3, float* out,
                        uint32_t space) {
    using namespace color_space;
    const float a = float(i0);
    const float b = float(i1);
    const float c = float(i2);
    const float e = float(i3);
    float v[5] = {};
    switch (space) {
    case kGray:
        v[0] = a / 2.55f;
        break;
    case kRGB:
    case kCMY:
        v[0] = a / 2.55f;
        v[1] = b / 2.55f;
        v[2] = c / 2.55f;
        break;
    case kCMYK:
    case kHexaChrome:
        v[0] = a / 2.55f;
        v[1] = b / 2.55f;
        v[2] = c / 2.55f;
        v[3] = e / 2.55f;
        break;
    case kXYZ:
        v[0] = a / 127.5f;
        v[1] = b / 127.5f;
        v[2] = c / 127.5f;
        break;
    case kLab:
    case kLuv:
    case kLabHNU:
    case kAtd:
        v[0] = a / 2.55f;
        v[1] = b - 128;
        v[2] = c - 128;
        break;
    case kLch:
        v[0] = a / 2.56f;
        v[1] = b;
        v[2] = c / 2.0f;
        break;
    default:
        break;
    }
    std::copy(v, v + 5, out);
}

void DecodeSignalNode(int32_t i1, int32_t i2, int32_t i3, int32_t i4, float* o1, float* o2,
                      float* o3, float* o4, float* o5, void* space) {
    float v[5];
    DecodeSignalValues(i1, i2, i3, i4, v, *static_cast<const uint32_t*>(space));
    *o1 = v[0];
    *o2 = v[1];
    *o3 = v[2];
    *o4 = v[3];
    *o5 = v[4];
}

void EvaluateColorTag(kroobject* tag, uint32_t code, uint32_t inSpace, float* in, uint32_t outSpace,
                      float* out) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    if (d == nullptr || in == nullptr || out == nullptr) RaiseError(kKroErrorBadArgument, context);
    const VariantChoice choice = ChooseColorTagVariant(d, code);
    const bool model = choice.usesModel;
    const bool named = d->signalSpace == color_space::kColorName;
    const uint32_t direction = code & 0xF;
    auto separateAndClamp = [&](uint32_t space, float* device) {
        if (named) return;
        if (d->tagInfo != nullptr && d->tagInfo->modifierCodes[0] != 0)
            SeparateTagColor(tag, device);
        ClampToColorSpace(space, device);
    };
    // PCS (in) to device (result); `in` is left holding the converted PCS colour.
    auto toDevice = [&](float* result) {
        if (!model) {
            ConvertPcsColor(inSpace, in, d->pcs2Signal.space, in);
            ApplyVariant(ColorTagVariantTable(d->preVariants, code), in, in);
            ApplyTransformSet(tag, &d->pcs2Signal, in, result);
            return;
        }
        ConvertPcsColor(inSpace, in, d->pcsSpace, in);
        ApplyModelVariant(d->preVariants, choice, choice.preVariant, in, result, context);
        if (choice.methodFlag == 0) {
            std::copy(result, result + 3, in);
            ApplyTransformSetTo(tag, &d->pcs2Signal, in, result, 4);
        }
    };
    // Device (from) to PCS (result); the model path leaves the model's PCS colour in `from`.
    auto fromDevice = [&](float* from, float* result) {
        if (!model) {
            ApplyTransformSet(tag, &d->signal2Pcs, from, result);
            ApplyVariant(ColorTagVariantTable(d->postVariants, code), result, result);
            ConvertPcsColor(d->signal2Pcs.space, result, outSpace, result);
            return;
        }
        if (choice.methodFlag == 0) {
            ApplyTransformSet(tag, &d->signal2Pcs, from, result);
            std::copy(result, result + 3, from);
        }
        ApplyModelVariant(d->postVariants, choice, choice.postVariant, from, result, context);
        ConvertPcsColor(d->pcsSpace, result, outSpace, result);
    };
    // PCS to PCS through the tag's own set: an abstract profile, or the forward table of a
    // colour-space profile whose data are colorimetric.
    auto throughPcs2Pcs = [&] {
        const uint32_t pre = model ? choice.preVariant : code;
        const uint32_t post = model ? choice.postVariant : code;
        ConvertPcsColor(inSpace, in, d->pcs2Pcs.space, in);
        ApplyVariant(ColorTagVariantTable(d->preVariants, pre), in, in);
        ApplyTransformSet(tag, &d->pcs2Pcs, in, out);
        ApplyVariant(ColorTagVariantTable(d->postVariants, post), out, out);
        ConvertPcsColor(d->pcs2Pcs.space, out, outSpace, out);
    };
    // A direction the tag holds no set for cannot be evaluated: saying so beats answering
    // zeros. Such a tag is one loaded for one direction only, or a profile that has none.
    if (!ColorTagEvaluates(d, code)) RaiseError(kKroErrorNotEvaluable, context);
    const bool toPcs = model || HasTransformSet(d->signal2Pcs);
    const bool fromPcs = model || HasTransformSet(d->pcs2Signal);
    if (direction == direction_code::kSignal2Pcs) {
        if (!toPcs) return throughPcs2Pcs();
        fromDevice(in, out);
    } else if (direction == direction_code::kPcs2Signal) {
        if (!fromPcs) return throughPcs2Pcs();
        toDevice(out);
        separateAndClamp(outSpace, out);
    } else if (direction == direction_code::kPcs2Pcs && d->pcs2Pcs.space != 0) {
        throughPcs2Pcs();
    } else if (direction == direction_code::kPcs2Pcs) {
        // The proofing round trip through the device.
        float device[kColorTagResultFloats] = {};
        toDevice(device);
        separateAndClamp(d->signalSpace, device);
        std::copy(device, device + kColorTagResultFloats, out);
        if (model)
            fromDevice(device, out);
        else
            fromDevice(out, out);
    } else {
        RaiseError(kKroErrorBadArgument, context);
    }
}

bool ColorTagEvaluates(ColorTagData* d, uint32_t code) {
    if (ChooseColorTagVariant(d, code).usesModel) return true;
    const bool toPcs = HasTransformSet(d->signal2Pcs);
    const bool fromPcs = HasTransformSet(d->pcs2Signal);
    const bool pcsToPcs = d->pcs2Pcs.space != 0;
    switch (code & 0xF) {
    case direction_code::kSignal2Pcs:
        // The forward table of an abstract or colour-space profile is kept as PCS to PCS.
        return toPcs || pcsToPcs;
    case direction_code::kPcs2Signal:
        // An abstract profile has one table, and it serves at the end of a chain as well.
        return fromPcs || (pcsToPcs && d->deviceClass == device_class::kAbstract);
    case direction_code::kPcs2Pcs:
        return pcsToPcs || (toPcs && fromPcs);
    default:
        return false;
    }
}

bool ColorTagTablesPending(ColorTagData* d) {
    if (d == nullptr || d->deviceClass != device_class::kPrinter) return false;
    kroobject* table = &d->measurements[0];
    if (table->typeId != kTableTypeId) return false;
    ScopedObjectLock lock(table);
    const TableData* data = TableDataOf(table);
    return data != nullptr && data->info.useCodes[0] == kColorTagTablesToGenerate;
}

void RequireColorTagTables(kroobject* tag) {
    if (ColorTagTablesPending(ColorTagDataOf(tag))) RaiseError(kKroErrorNotEvaluable, tag->context);
}

bool HasTransformSet(const TransformSet& set) {
    return set.space != 0 || set.inputCurves.typeId != 0 || set.matrix.typeId != 0 ||
           set.grid.typeId != 0 || set.outputCurves.typeId != 0;
}

} // namespace kro
