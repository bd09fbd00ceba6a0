// The ColorTag set and get methods: the tag's own keys (the commands in color_tag_commands.cpp),
// the ColorInfo keys through TagInfo, the embedded profile's keys, and the primary member for
// everything else.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/context/library_hooks.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_curves.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_changes.h"
#include "kro311/profiles/colortag/color_tag_commands.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {

namespace {

constexpr uint32_t kIccProfileClass = 0xa;

bool IsProfileKey(uint32_t key) {
    return (key >> 20) == kIccProfileClass;
}

ColorInfo* RequireTagInfo(kroobject* tag) {
    ColorInfo* info = ColorTagDataOf(tag)->tagInfo;
    // The set and get of ColorInfo keys need a describing member.
    if (info == nullptr) RaiseError(kKroErrorBadArgument, tag->context);
    return info;
}

kroobject* RequireParameterList(kroobject* tag) {
    kroobject* list = &ColorTagDataOf(tag)->parameterList;
    if (list->typeId == 0) RaiseError(kKroErrorBadArgument, tag->context);
    return list;
}

// A printer's PCS2Signal grid follows the tag's date, stimulus name and modifier codes.
void PropagateToPrinterGrid(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    if (d->deviceClass != device_class::kPrinter || d->pcs2Signal.grid.typeId == 0 ||
        d->tagInfo == nullptr)
        return;
    const ColorInfo& info = *d->tagInfo;
    AttributeArguments changes;
    changes.Word(kDateCodeKey).Int(info.dateCode);
    changes.Word(kResponseNameKey).Text(info.stimulusName);
    changes.Word(kModifierCodesKey);
    for (uint32_t code : info.modifierCodes)
        changes.Word(code);
    AttributeList list = changes.List();
    SetObjectAttributes(&d->pcs2Signal.grid, &list);
}

// The separation rows: cells of column 0 of the ParameterModel entry.
struct SeparationRow {
    uint32_t key;
    int32_t row;
    bool settable;
};
constexpr SeparationRow kSeparationKeyRows[] = {
    {kSeparationMaxTotalInkKey, 231, true},       {kSeparationMaxKKey, 223, true},
    {kSeparationMinTotalInkLimitKey, 281, false}, {kSeparationMaxTotalInkLimitKey, 282, false},
    {kSeparationMinKLimitKey, 283, false},        {kSeparationMaxKLimitKey, 284, false},
};

const SeparationRow* FindSeparationRow(uint32_t key) {
    for (const SeparationRow& r : kSeparationKeyRows)
        if (r.key == key) return &r;
    return nullptr;
}

void SetSeparationCell(kroobject* tag, int32_t row, double value) {
    kroobject* list = &ColorTagDataOf(tag)->parameterList;
    if (list->typeId == 0) return;
    AttributeArguments cell;
    cell.Word(kVarValueKey).Word(color_space::kParameterModel).Int(0).Int(row).Double(value);
    AttributeList keys = cell.List();
    SetObjectAttributes(list, &keys);
}

void GetSeparationCell(kroobject* tag, int32_t row, void* out) {
    kroobject* list = &ColorTagDataOf(tag)->parameterList;
    if (list->typeId == 0 || out == nullptr) return;
    AttributeArguments cell(ListKind::Queries);
    cell.Word(kVarValueKey).Word(color_space::kParameterModel).Int(0).Int(row).Pointer(out);
    AttributeList keys = cell.List();
    GetObjectAttributes(list, &keys);
}

// Hands one key and its values to the embedded profile's set method, or steps over them.
void SetProfileKey(kroobject* tag, uint32_t key, AttributeList* list) {
    kroobject* profile = &ColorTagDataOf(tag)->profile;
    AttributeList own{list->cursor - 1, list->left + 1, list->kind};
    SkipKeyValue(key, list);
    own.left -= list->left;
    if (profile->typeId != 0 && profile->set != nullptr) profile->set(profile, &own);
}

// The members a Chromaticities answer reads its pairs from.
struct ChromaticitySource {
    const float* x = nullptr;
    const float* y = nullptr;
    int32_t first = 0;
    int32_t count = 0;
    bool corners = false;
};

const TableData* HeldFloatTableOf(kroobject* table) {
    if (table->typeId != kTableTypeId || table->lockedData == nullptr) return nullptr;
    const auto* t = static_cast<const TableData*>(table->lockedData);
    if (t->stimulusDimension < 2 || t->stimulusArrays[0] == nullptr ||
        t->stimulusArrays[1] == nullptr)
        return nullptr;
    return t;
}

ChromaticitySource FindChromaticitySource(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    ChromaticitySource s;
    if (const TableData* t = HeldFloatTableOf(&d->chromaticities)) {
        const int32_t n = t->arraylength;
        if (n >= 11 || n == 10) {
            s.x = t->stimulusArrays[0];
            s.y = t->stimulusArrays[1];
            // Ten entries are a white, a black and the six corners (the rest are not pairs).
            s.first = n >= 11 ? 2 : 3;
            s.count = n >= 11 ? n - 2 : 6;
            return s;
        }
    }
    if (d->deviceClass == device_class::kMonitor) {
        if (const TableData* t = HeldFloatTableOf(&d->buildParameters);
            t != nullptr && t->arraylength >= 4) {
            s.x = t->stimulusArrays[0];
            s.y = t->stimulusArrays[1];
            s.first = 1;
            s.count = 3;
            return s;
        }
    }
    s.corners = true;
    s.count = 6;
    return s;
}

// Keeps the tag and its members locked while an answer reads them.
class TagLock {
  public:
    explicit TagLock(kroobject* tag) : tag_(tag) { LockObject(tag_); }
    ~TagLock() { UnlockObject(tag_); }
    TagLock(const TagLock&) = delete;
    TagLock& operator=(const TagLock&) = delete;

  private:
    kroobject* tag_;
};

// The chromaticities of the six device corners, evaluated to XYZ. Corner k sets channel j to
// 100 when bit j of k is set; the pairs go in the order yellow, red, magenta, blue, cyan, green
// (corners 3, 1, 5, 4, 6, 2).
void AnswerCornerChromaticities(kroobject* tag, float* out) {
    constexpr int32_t kPairOfCorner[7] = {-1, 1, 5, 0, 3, 2, 4};
    ColorTagData* d = ColorTagDataOf(tag);
    constexpr uint32_t kCornerCode = direction_code::kColoriMetric | direction_code::kSignal2Pcs;
    // A tag without a device side has no corners: no chromaticity, all pairs 0.
    if (!ColorTagEvaluates(d, kCornerCode)) {
        std::fill(out, out + 12, 0.0f);
        return;
    }
    for (int32_t k = 1; k <= 6; ++k) {
        float in[kColorTagResultFloats] = {};
        float xyz[kColorTagResultFloats] = {};
        for (int32_t j = 0; j < 3; ++j)
            in[j] = (k & (1 << j)) != 0 ? 100.0f : 0.0f;
        EvaluateColorTag(tag, kCornerCode, d->signalSpace, in, color_space::kXYZ, xyz);
        const float sum = xyz[0] + xyz[1] + xyz[2];
        float* pair = out + 2 * kPairOfCorner[k];
        pair[0] = sum < 0.0001f ? 0.0f : xyz[0] / sum;
        pair[1] = sum < 0.0001f ? 0.0f : xyz[1] / sum;
    }
}

void AnswerChromaticities(kroobject* tag, float* out) {
    if (out == nullptr) return;
    const TagLock lock(tag);
    const ChromaticitySource s = FindChromaticitySource(tag);
    if (s.corners) {
        AnswerCornerChromaticities(tag, out);
        return;
    }
    for (int32_t i = 0; i < s.count; ++i) {
        out[2 * i] = s.x[s.first + i];
        out[2 * i + 1] = s.y[s.first + i];
    }
}

// A gamma from the curve's value at 50: ln(v / 100) / ln(0.5). A value at or beyond either end
// has no gamma and answers 1.
float GammaOfValueAtHalf(float v) {
    if (!(v > 0.0f && v < 100.0f)) return 1.0f;
    return float(std::log(double(v) * 0.01) / std::log(0.5));
}

// The gamma of the device curves: the stored gammas of a one-entry table, else the curves (or
// a Cube's input matrix and curves) evaluated at 50.
void AnswerTagGamma(kroobject* tag, float* out) {
    float gamma[3] = {1.0f, 1.0f, 1.0f};
    const TagLock lock(tag);
    ColorTagData* d = ColorTagDataOf(tag);
    kroobject* curves = &d->signal2Pcs.inputCurves;
    kroobject* grid = &d->signal2Pcs.grid;
    if (curves->typeId == kTableTypeId && curves->lockedData != nullptr) {
        TableData* t = TableDataOf(curves);
        if (t->arraylength == 1 && t->stimulusDimension >= 3) {
            for (int32_t k = 0; k < 3; ++k)
                gamma[k] = t->stimulusArrays[k][0];
        } else if (t->arraylength > 1 && t->stimulusDimension > 0 && t->responseDimension > 0) {
            float at[4] = {50.0f, 50.0f, 50.0f, 50.0f};
            float v[4] = {50.0f, 50.0f, 50.0f, 50.0f};
            // Forward, over the channels the curves have (three, or a grey display's one).
            const int32_t channels = std::min({t->stimulusDimension, t->responseDimension, 3});
            EvaluateTableLinear(curves, at, v,
                                kTableMaskForward | TableChannelMask((1u << channels) - 1));
            // A grey display's curve towards Lab gives the lightness: its gamma is that of the
            // luminance.
            if (d->signalSpace == color_space::kGray && d->signal2Pcs.space == color_space::kLab)
                v[0] = float(100.0 * LabInverseF((double(v[0]) + 16.0) / 116.0));
            for (int32_t k = 0; k < 3; ++k)
                gamma[k] = GammaOfValueAtHalf(v[channels == 1 ? 0 : k]);
        }
    } else if (curves->typeId == 0 && grid->typeId == kCubeTypeId && grid->lockedData != nullptr) {
        CubeData* c = CubeDataOf(grid);
        // The stages run on the working vector in the cube's own sample type; only float cubes
        // hold a 50 there as the curves expect it.
        if (c->dataType == kCubeFloat && c->widest >= 3) {
            auto* v = static_cast<float*>(c->vector);
            std::memset(v, 0x30, sizeof(float) * size_t(c->widest));
            v[0] = v[1] = v[2] = 50.0f;
            for (int32_t s = 0; s < 2; ++s)
                if ((c->stages[s].word & kCubeStageOn) != 0 && c->functions[s] != nullptr)
                    c->functions[s](c, &c->stages[s].arrays, s);
            for (int32_t k = 0; k < 3; ++k)
                gamma[k] = GammaOfValueAtHalf(v[k]);
        }
    }
    if (out != nullptr) std::memcpy(out, gamma, sizeof gamma);
}

void AnswerTargetImage(kroobject* tag, AttributeList* list) {
    LibraryContext* context = tag->context;
    const int32_t sheet = list->TakeInt();
    auto* device = static_cast<ImageBufferDescriptor*>(list->TakePointer());
    auto* lab = static_cast<ImageBufferDescriptor*>(list->TakePointer());
    kroobject* targets = RequireParameterList(tag);
    if (context->hooks.renderTargetImage == nullptr) RaiseError(kKroErrorNotSupported, context);
    context->hooks.renderTargetImage(targets, sheet, device, lab);
}

int32_t MeasurementsFlag(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    if (d->measurements[0].typeId == 0) return 0;
    if (d->parameterList.typeId != 0) return 1;
    int32_t n = 0;
    if (d->measurements[0].typeId == kTableTypeId)
        GetObjectAttributes(3, &d->measurements[0], kTableArraylengthKey, &n);
    if (n < 3 || n > 928) return 0;
    if (d->deviceClass == device_class::kPrinter && d->signalSpace != color_space::kCMYK &&
        d->signalSpace != color_space::kHexaChrome)
        return 0;
    return 1;
}

template <class T> void Put(void* out, T value) {
    if (out != nullptr) std::memcpy(out, &value, sizeof value);
}

// Answers one key of the tag itself; false for a key the tag leaves to its members.
bool GetOwnKey(kroobject* tag, uint32_t key, AttributeList* list) {
    ColorTagData* d = ColorTagDataOf(tag);
    if (const SeparationRow* r = FindSeparationRow(key)) {
        GetSeparationCell(tag, r->row, list->TakePointer());
        return true;
    }
    switch (key) {
    case kKroKeyColorInfo:
        Put(list->TakePointer(), d->tagInfo);
        return true;
    case kTagMeasurementsKey:
        Put(list->TakePointer(), MeasurementsFlag(tag));
        return true;
    case kTagUseNameKey:
        Put(list->TakePointer(), static_cast<const char*>(RequireTagInfo(tag)->useName));
        return true;
    case kTagStimulusNameKey:
        Put(list->TakePointer(), static_cast<const char*>(RequireTagInfo(tag)->stimulusName));
        return true;
    case kIccProfileClass << 20:
        Put(list->TakePointer(), &d->profile);
        return true;
    case kTagChromaticitiesKey:
        AnswerChromaticities(tag, static_cast<float*>(list->TakePointer()));
        return true;
    case kTagChromaticityCountKey:
        Put(list->TakePointer(), FindChromaticitySource(tag).count);
        return true;
    case kTagLocationTripleKey: {
        auto* pages = static_cast<int32_t*>(list->TakePointer());
        auto* columns = static_cast<int32_t*>(list->TakePointer());
        auto* rows = static_cast<int32_t*>(list->TakePointer());
        GetColorTagIntTriple(RequireParameterList(tag), pages, columns, rows);
        return true;
    }
    case kPatchMarkKey: {
        const int32_t page = list->TakeInt();
        auto* grid = static_cast<int32_t*>(list->TakePointer());
        GetColorTagCodeGrid(RequireParameterList(tag), page, grid);
        return true;
    }
    case kTagGammaKey:
        AnswerTagGamma(tag, static_cast<float*>(list->TakePointer()));
        return true;
    case kTagTargetImageKey:
        AnswerTargetImage(tag, list);
        return true;
    default:
        break;
    }
    if (IsColorInfoKey(key)) {
        GetColorInfoAttribute(RequireTagInfo(tag), key, list);
        return true;
    }
    return false;
}

} // namespace

double GetColorTagParameterCell(kroobject* tag, int32_t row) {
    float value = 0;
    GetSeparationCell(tag, row, &value);
    return value;
}

void SetColorTagParameterCell(kroobject* tag, int32_t row, double value) {
    SetSeparationCell(tag, row, value);
}

void SetColorTagAttributes(kroobject* tag, AttributeList* list) {
    // A loaded or listed tag may have moved to another handle since its record last named one.
    ColorTagDataOf(tag)->owner = tag;
    MarkProfileStaleBeforeSet(tag, *list);
    while (list->HasMore()) {
        const uint32_t key = list->TakeWord();
        if (key == kColorTagCommandKey) {
            RunColorTagCommand(tag, list);
        } else if (key == kKroKeyColorInfo) {
            const auto* from = static_cast<const ColorInfo*>(list->TakePointer());
            ColorInfo* info = RequireTagInfo(tag);
            if (from == nullptr) RaiseError(kKroErrorBadArgument, tag->context);
            std::memmove(info, from, sizeof *info);
            PropagateToPrinterGrid(tag);
        } else if (IsColorInfoKey(key)) {
            SetColorInfoAttribute(RequireTagInfo(tag), key, list);
            PropagateToPrinterGrid(tag);
        } else if (IsProfileKey(key)) {
            SetProfileKey(tag, key, list);
        } else if (const SeparationRow* r = FindSeparationRow(key); r != nullptr && r->settable) {
            SetSeparationCell(tag, r->row, list->TakeDouble());
        } else {
            SkipKeyValue(key, list);
        }
    }
}

uint32_t GetColorTagAttributes(kroobject* tag, uint32_t* currentKey, AttributeList* list) {
    ColorTagData* d = ColorTagDataOf(tag);
    d->owner = tag;
    uint32_t key = *currentKey;
    while (true) {
        bool answered = GetOwnKey(tag, key, list);
        if (!answered && IsProfileKey(key) && d->profile.typeId != 0 && d->profile.get != nullptr) {
            uint32_t next = key;
            if (d->profile.get(&d->profile, &next, list) == 0) return 0;
            if (next != key) {
                key = next;
                continue;
            }
        }
        if (!answered) {
            kroobject* primary = &d->measurements[0];
            if (primary->typeId == 0 || primary->get == nullptr) break;
            uint32_t next = key;
            if (primary->get(primary, &next, list) == 0) return 0;
            if (next == key) break;
            key = next;
            continue;
        }
        if (!list->HasMore()) return 0;
        key = list->TakeWord();
    }
    *currentKey = key;
    return key;
}

} // namespace kro
