// The printer tag's get and set slots.
#include "kro311/profilegen/printer/printer_tag_attributes.h"

#include <cmath>
#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "kro311/profilegen/separation/curve_cubes.h"
#include "kro311/profilegen/separation/separation.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_changes.h"
#include "kro311/profiles/colortag/color_tag_commands.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"

namespace kro {

namespace {

// The limits a tag without the Coverage parameters answers.
constexpr float kMinTotalInkLimit = 2.5f;
constexpr float kMaxTotalInkLimit = 4.0f;
constexpr float kMinBlackLimit = 0.7f;
constexpr float kMaxBlackLimit = 1.0f;
// Words a curve get leaves when it asks for the slot's object only.
constexpr int32_t kObjectAnswerWords = 3;
// Skeleton black: the start (percent of grey) in the parameter's low 16 bits.
constexpr uint32_t kSkeletonStartMask = 0xffff;

// One row per limit key. A Coverage tag answers from the parameter cell; another tag answers the
// fallback, or the modifier entry when the fallback is negative.
struct LimitRow {
    uint32_t key;
    int32_t parameter;
    float fallback; // a negative fallback reads the ModifierCodes entry below
    int modifierEntry;
};
// The first two rows have no fixed fallback, hence -1. The 0 closing the other four is not read,
// because their fallbacks are positive.
const LimitRow kLimitRows[] = {
    {kSeparationMaxTotalInkKey, separation_entry::kMaxTotalInk, -1.0f, kModifierMaxTotalInk},
    {kSeparationMaxKKey, separation_entry::kMaxBlack, -1.0f, kModifierMaxBlack},
    {kSeparationMinTotalInkLimitKey, 281, kMinTotalInkLimit, 0},
    {kSeparationMaxTotalInkLimitKey, 282, kMaxTotalInkLimit, 0},
    {kSeparationMinKLimitKey, 283, kMinBlackLimit, 0},
    {kSeparationMaxKLimitKey, 284, kMaxBlackLimit, 0},
};

// Raises instead of returning null, so callers use the result without a test. The pointer leads
// into the tag's own record: writing through it changes the tag.
ColorInfo* RequirePrinterInfo(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    if (d->tagInfo == nullptr) RaiseError(kKroErrorBadArgument, tag->context);
    return d->tagInfo;
}

// Unlike RequirePrinterInfo this does not raise: a tag without its ColorInfo simply counts as not
// Coverage.
bool IsCoverage(kroobject* tag) {
    const ColorTagData* d = ColorTagDataOf(tag);
    return d->tagInfo != nullptr && d->tagInfo->modifierCodes[kModifierCode] == kCoverageSet;
}

bool IsCurveKey(uint32_t key) {
    for (uint32_t bankKey : kCurveBankKeys)
        if (key == bankKey) return true;
    return false;
}

// Gives -1 for a key of no bank. SetCurveKey indexes with the result directly and so relies on its
// caller having asked IsCurveKey first; PrinterCurveSlot tests it.
int BankOfKey(uint32_t key) {
    for (int b = 0; b < kColorTagBankCount; ++b)
        if (kCurveBankKeys[b] == key) return b;
    return -1;
}

// The separation table follows the describing ColorInfo's date and modifier codes.
void StampSeparationTable(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    kroobject* table = &d->pcs2Signal.grid;
    // Without a separation table or a describing ColorInfo there is nothing to stamp, and that is
    // no error.
    if (table->typeId == 0 || d->tagInfo == nullptr) return;
    AttributeArguments changes;
    // Each key is followed by its values: one date, then the whole modifier array in its stored
    // order.
    changes.Word(kDateCodeKey).Int(d->tagInfo->dateCode).Word(kModifierCodesKey);
    for (uint32_t code : d->tagInfo->modifierCodes)
        changes.Word(code);
    AttributeList list = changes.List();
    SetObjectAttributes(table, &list);
}

// Slots 0, 1 and 2 belong to the GCR, Skeleton and third-curve settings, as kCodeOfBlackSlot pairs
// them. The slot number is not checked here.
kroobject* BlackSlot(kroobject* tag, int slot) {
    return &ColorTagDataOf(tag)->curveBanks[kBlackCurveBank][slot];
}
kroobject* BlackInkCurve(kroobject* tag) {
    return &ColorTagDataOf(tag)->curveBanks[kInkCurveBank][3];
}

// Two points of equal height make the curve flat over 0 to 100: a value of 50 gives (0, 50) and
// (100, 50).
void MakeConstantBlackCurve(kroobject* tag, int slot, float value) {
    const float x[2] = {0.0f, 100.0f};
    const float y[2] = {value, value};
    MakeCurveCube(tag, BlackSlot(tag, slot), kCurveBankKeys[kBlackCurveBank], 0x103, 2, x, y);
}

// The Skeleton black curve scaled to the maximum black becomes the black ink curve.
void FinishSkeletonBlack(kroobject* tag) {
    ColorInfo* info = RequirePrinterInfo(tag);
    // Slot 1 is scaled in place before it is copied, so the bank's curve and the black ink curve
    // both end at the maximum black. Slot 1 must already hold a curve.
    ScaleCurveToEndValue(BlackSlot(tag, 1), float(info->modifierCodes[kModifierMaxBlack]));
    CopyCurveAs(BlackSlot(tag, 1), BlackInkCurve(tag), kCurveBankKeys[kInkCurveBank]);
}

// The ink curves rebuilt as GCR would make them, the modifier given back afterwards.
void RebuildInkCurvesAsGcr(kroobject* tag) {
    ScopedBlackModifier asGcr(tag, black_modifier::kGcr);
    FillSeparationInkCurves(tag);
}

void SetSkeletonDefaults(kroobject* tag, uint32_t parameter) {
    LibraryContext* context = tag->context;
    // Slots 0 and 1 and the black ink curve are made anew below; slot 2 is left as it is.
    ReleaseObject(BlackSlot(tag, 0), context);
    ReleaseObject(BlackSlot(tag, 1), context);
    ReleaseObject(BlackInkCurve(tag), context);
    const float s = float(parameter & kSkeletonStartMask);
    const float x[4] = {0.0f, s, 70.0f, 100.0f};
    // The third point sinks as the start moves up. A start of 20 gives (0, 0), (20, 0), (70,
    // 12.5), (100, 25); a start of 0 puts the points on one straight line, with 17.5 at 70.
    const float y[4] = {0.0f, 0.0f, 17.5f - 0.25f * s, 25.0f};
    MakeCurveCube(tag, BlackSlot(tag, 0), kCurveBankKeys[kBlackCurveBank], kBezierCurveType, 4, x,
                  y);
    {
        // GCR holds only inside this block. Slot 1 is filled here because FinishSkeletonBlack
        // scales it, and the tag's own modifier is back by then.
        ScopedBlackModifier asGcr(tag, black_modifier::kGcr);
        FillSeparationInkCurves(tag);
        CopyDefaultBlackCurve(tag, BlackSlot(tag, 1));
    }
    FinishSkeletonBlack(tag);
}

// Slots 0 and 2 become flat zero curves before the ink curves are filled; slot 1 takes the default
// black curve after that. The ink curves are thus already done, and SetBlackSettings asks for no
// further rebuild.
void SetDefaultBlack(kroobject* tag) {
    LibraryContext* context = tag->context;
    for (int slot = 0; slot < 3; ++slot)
        ReleaseObject(BlackSlot(tag, slot), context);
    MakeConstantBlackCurve(tag, 0, 0.0f);
    CopyCurveAs(BlackSlot(tag, 0), BlackSlot(tag, 2), kCurveBankKeys[kBlackCurveBank]);
    FillSeparationInkCurves(tag);
    CopyDefaultBlackCurve(tag, BlackSlot(tag, 1));
}

// The five black-generation settings; answers whether the ink curves are to be rebuilt.
bool SetBlackSettings(kroobject* tag, AttributeList* list) {
    // All five words are taken before any branch, so the list stands at the next key whichever way
    // the settings are handled.
    uint32_t values[5];
    for (uint32_t& v : values)
        v = list->TakeWord();
    ColorInfo* info = RequirePrinterInfo(tag);
    uint32_t* codes = info->modifierCodes;
    // A Coverage tag keeps its modifier code and takes over only the two maxima; the other three
    // words are dropped and no curve changes.
    if (codes[kModifierCode] == kCoverageSet) {
        codes[kModifierMaxBlack] = values[2];
        codes[kModifierMaxTotalInk] = values[3];
        return false;
    }
    // The words land in the first five modifier entries in list order, so that order and the entry
    // indices must stay in step.
    std::memcpy(codes, values, sizeof values);
    StampSeparationTable(tag);
    const uint32_t code = values[0];
    // With 1 in the fifth word the black curves present are kept and no default is made. Skeleton
    // fills the ink curves first and then puts its scaled curve in the black ink's place; the
    // other codes leave the fill to the caller.
    if (values[4] == 1) {
        if (code != black_modifier::kSkeleton) return true;
        RebuildInkCurvesAsGcr(tag);
        FinishSkeletonBlack(tag);
        return false;
    }
    // A flat curve at the second word's height is all that GCR and the third curve need before the
    // common rebuild, so they answer true. The Skeleton and default setters fill the ink curves
    // themselves and answer false.
    switch (code) {
    case black_modifier::kGcr:
        MakeConstantBlackCurve(tag, 0, float(values[1]));
        return true;
    case black_modifier::kThirdCurve:
        MakeConstantBlackCurve(tag, 2, float(values[1]));
        return true;
    case black_modifier::kSkeleton:
        SetSkeletonDefaults(tag, values[1]);
        return false;
    case black_modifier::kDefaultBlack:
        SetDefaultBlack(tag);
        return false;
    // Other codes are stored and stamped, but no curve is touched.
    default:
        return false;
    }
}

// A curve key's values; answers whether the ink curves are to be rebuilt.
bool SetCurveKey(kroobject* tag, uint32_t key, AttributeList* list) {
    ColorTagData* d = ColorTagDataOf(tag);
    // Takes the key's values off the list, stores the curve and answers which slot of the bank it
    // went to.
    const int32_t index =
        TakeInterfaceCurve(tag, d->curveBanks[BankOfKey(key)], key, d->inkCount, list);
    kroobject* slot = &d->curveBanks[BankOfKey(key)][index];
    uint32_t* codes = RequirePrinterInfo(tag)->modifierCodes;
    switch (key) {
    case printer_key::kOutputCurves:
        // Output curves do not ask for a rebuild of the ink curves. A modifier code of 0 becomes
        // default black here and for ink curves; a code already set stays.
        if (codes[kModifierCode] == 0) codes[kModifierCode] = black_modifier::kDefaultBlack;
        return false;
    case printer_key::kInkCurves:
        if (codes[kModifierCode] == 0) codes[kModifierCode] = black_modifier::kDefaultBlack;
        return true;
    case printer_key::kGreyCurves:
        return true;
    default:
        break;
    }
    constexpr uint32_t kCodeOfBlackSlot[3] = {black_modifier::kGcr, black_modifier::kSkeleton,
                                              black_modifier::kThirdCurve};
    // The slot that was set decides the black setting: 0 selects GCR, 1 Skeleton, 2 the third
    // curve. A higher index keeps the present code.
    if (index < 3) codes[kModifierCode] = kCodeOfBlackSlot[index];
    codes[kModifierExplicitCurves] = 1;
    StampSeparationTable(tag);
    // Only the Skeleton curve goes on. Its copy must come after the fill, since it is to stand as
    // the black ink curve in place of what the fill made.
    if (index != 1) return true;
    FillSeparationInkCurves(tag);
    CopyCurveAs(slot, BlackInkCurve(tag), kCurveBankKeys[kInkCurveBank]);
    const CurvePoints points = ReadCurvePoints(slot);
    // The curve's last output becomes the maximum black, rounded to the nearest whole number: 89.6
    // plus 0.5 is cut to 90. A curve without points leaves the old maximum.
    if (!points.y.empty()) codes[kModifierMaxBlack] = uint32_t(std::trunc(points.y.back() + 0.5f));
    return false;
}

// Answers a curve key: the slot's object, or its type, count and arrays.
void GetCurveKey(kroobject* tag, uint32_t key, AttributeList* list) {
    const int32_t index = list->TakeInt();
    // The index is checked before the grey curves are built, so a bad one raises without that
    // work. The slot is an address in the bank and therefore shows the curves built on the next
    // line.
    kroobject* slot = PrinterCurveSlot(tag, key, index);
    if (key == printer_key::kGreyCurves) BuildGreyBalanceCurves(tag);
    // The form of the request is told by the words left after the index: up to three mean a single
    // object pointer, more mean the four pointers taken below.
    if (list->left <= kObjectAnswerWords) {
        auto* out = static_cast<kroobject*>(list->TakePointer());
        // The caller gets a copy of its own: the bank keeps its curve.
        if (out != nullptr && HoldsCurve(*slot)) CopyObject(slot, out);
        return;
    }
    // All four pointers are taken even when some are null, which keeps the list in step; a null
    // one just skips its answer.
    auto* type = static_cast<int32_t*>(list->TakePointer());
    auto* count = static_cast<int32_t*>(list->TakePointer());
    auto* inputs = static_cast<const float**>(list->TakePointer());
    auto* outputs = static_cast<const float**>(list->TakePointer());
    // An empty slot answers type 2, no points and no arrays.
    const CurveArrays arrays = CurveArraysOf(slot);
    if (type != nullptr) *type = ItrcTypeToCurveType(arrays.itrcType);
    if (count != nullptr) *count = arrays.count;
    if (inputs != nullptr) *inputs = arrays.x;
    if (outputs != nullptr) *outputs = arrays.y;
}

// A key outside the table returns false before anything is taken from the list, so the next
// handler finds its values untouched.
bool GetLimitKey(kroobject* tag, uint32_t key, AttributeList* list) {
    for (const LimitRow& row : kLimitRows) {
        if (row.key != key) continue;
        auto* out = static_cast<float*>(list->TakePointer());
        float value = row.fallback;
        // Coverage is asked first and wins over a fixed fallback too. Otherwise the stored
        // percentages are turned into fractions: a maximum total ink of 280 answers 2.8.
        if (IsCoverage(tag))
            value = float(GetColorTagParameterCell(tag, row.parameter));
        else if (row.fallback < 0.0f)
            value = float(RequirePrinterInfo(tag)->modifierCodes[row.modifierEntry]) / 100.0f;
        if (out != nullptr) *out = value;
        return true;
    }
    return false;
}

// Answers the printer's own keys; false for a key the ColorTag answers.
bool GetPrinterKey(kroobject* tag, uint32_t key, AttributeList* list) {
    if (IsCurveKey(key)) {
        GetCurveKey(tag, key, list);
        return true;
    }
    if (GetLimitKey(tag, key, list)) return true;
    switch (key) {
    case printer_key::kBalanceGrey: {
        auto* cmyk = static_cast<float*>(list->TakePointer());
        if (cmyk == nullptr) RaiseError(kKroErrorBadArgument, tag->context);
        BalanceGreyForLightness(tag, cmyk);
        return true;
    }
    case printer_key::kBlendToLightness: {
        auto* cmyk = static_cast<float*>(list->TakePointer());
        const auto* amount = static_cast<const float*>(list->TakePointer());
        if (cmyk == nullptr || amount == nullptr) RaiseError(kKroErrorBadArgument, tag->context);
        BlendInkToLightness(tag, cmyk, *amount);
        return true;
    }
    case printer_key::kInkOfBlack: {
        auto* out = static_cast<float*>(list->TakePointer());
        // Luv of all zeros is black, so the sum below is the total ink the photographic separation
        // lays down for black. Inks of 0.7, 0.6, 0.6 and 0.9 would answer 2.8.
        float luv[kColorTagResultFloats] = {};
        float cmyk[kMaxSeparationInks + kColorTagResultFloats] = {};
        EvaluateColorTag(tag, direction_code::kPhotoGraphic | direction_code::kPcs2Signal,
                         color_space::kLuv, luv, color_space::kCMYK, cmyk);
        if (out != nullptr) *out = cmyk[0] + cmyk[1] + cmyk[2] + cmyk[3];
        return true;
    }
    // Accepted without taking a value: the next word in the list is read as a key.
    case printer_key::kIgnored:
        return true;
    default:
        return false;
    }
}

} // namespace

// The index has to fit both the tag's inks and the bank's size: a four-ink tag accepts 0 to 3 if
// the bank has that many slots. A key of no bank raises the same error.
kroobject* PrinterCurveSlot(kroobject* tag, uint32_t key, int32_t index) {
    ColorTagData* d = ColorTagDataOf(tag);
    const int bank = BankOfKey(key);
    if (bank < 0 || index < 0 || index >= d->inkCount || index >= kColorTagBankSize)
        RaiseError(kKroErrorBadArgument, tag->context);
    return &d->curveBanks[bank][index];
}

uint32_t PrinterTagGetAttributes(kroobject* tag, uint32_t* currentKey, AttributeList* list) {
    uint32_t key = *currentKey;
    while (true) {
        if (!GetPrinterKey(tag, key, list)) {
            uint32_t next = key;
            // The ColorTag's method may go on through the list by itself. It answers 0 when done,
            // the same key when it does not know it, or another key at which it stopped.
            if (GetColorTagAttributes(tag, &next, list) == 0) return 0;
            if (next == key) {
                *currentKey = key;
                // Neither side knows the key, so it is handed back to the caller with the list
                // standing behind it.
                return key;
            }
            // This key is already off the list, so the loop tries it against the printer's keys
            // without taking another word.
            key = next;
            continue;
        }
        if (!list->HasMore()) return 0;
        key = list->TakeWord();
    }
}

void PrinterTagSetAttributes(kroobject* tag, AttributeList* list) {
    // Comes before the loop, while the list still stands at its first key and nothing in the tag
    // has changed.
    MarkProfileStaleBeforeSet(tag, *list);
    bool rebuild = false;
    while (list->HasMore()) {
        const uint32_t key = list->TakeWord();
        if (IsCurveKey(key)) {
            // The setter stands left of the ||, so it runs even when an earlier key has already
            // asked for a rebuild. The other way round its values would stay on the list and be
            // read as keys.
            rebuild = SetCurveKey(tag, key, list) || rebuild;
        } else if (key == printer_key::kBlackSettings) {
            rebuild = SetBlackSettings(tag, list) || rebuild;
        } else if (key == kSeparationMaxTotalInkKey) {
            SetColorTagParameterCell(tag, separation_entry::kMaxTotalInk,
                                     float(list->TakeDouble()));
        } else if (key == kSeparationMaxKKey) {
            SetColorTagParameterCell(tag, separation_entry::kMaxBlack, float(list->TakeDouble()));
        } else {
            // One key with its values for the ColorTag's own method.
            AttributeList own{list->cursor - 1, list->left + 1, list->kind};
            // Moves the main list past the values, and the difference gives the length of the
            // single-key list. With 10 words left after the key and 3 values, own starts at 11,
            // the list drops to 7, and own keeps 4: the key and its values.
            SkipKeyValue(key, list);
            own.left -= list->left;
            SetColorTagAttributes(tag, &own);
        }
    }
    // One fill serves all keys of the call and sees their final settings.
    if (rebuild) FillSeparationInkCurves(tag);
}

// Both slots are replaced together. The ColorTag's own keys still work because the two methods
// pass them on.
void InstallPrinterTagSlots(kroobject* tag) {
    tag->get = PrinterTagGetAttributes;
    tag->set = PrinterTagSetAttributes;
}

} // namespace kro
