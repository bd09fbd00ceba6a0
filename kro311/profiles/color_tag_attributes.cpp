// The ColorTag set and get methods: the tag's own keys, the ColorInfo keys through TagInfo,
// the embedded profile's keys, and the primary member for everything else.
#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/library_hooks.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/table.h"
#include "kro311/objects/table_keys.h"
#include "kro311/objects/var_list.h"
#include "kro311/profiles/color_tag.h"
#include "kro311/profiles/color_tag_seams.h"

namespace kro {

namespace {

// Sets and answers a colour tag's attributes by walking a list of keys and values, in which a
// branch has to consume exactly the values of its key or the next key is misread. A set goes by
// key to a command, the ColorInfo, the embedded profile or a separation cell, and other keys are
// stepped over. Changes to the ColorInfo are passed on to a printer's grid. A get tries the tag's
// own keys first, then the profile, then the first measurements member, and carries on with
// whatever key a member hands back.
constexpr uint32_t kIccProfileClass = 0xa;

// The class is the key's top twelve bits, so 0x00a00000 to 0x00afffff belong to the profile.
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
    // The grid runs from PCS to signal, so the name on the tag's stimulus side lands on the grid's
    // response side.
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
    // False makes a set fall through to SkipKeyValue: the value is dropped without an error, while
    // a get still reads the cell.
    bool settable;
};
constexpr SeparationRow kSeparationRows[] = {
    {kSeparationMaxTotalInkKey, 231, true},       {kSeparationMaxKKey, 223, true},
    {kSeparationMinTotalInkLimitKey, 281, false}, {kSeparationMaxTotalInkLimitKey, 282, false},
    {kSeparationMinKLimitKey, 283, false},        {kSeparationMaxKLimitKey, 284, false},
};

const SeparationRow* FindSeparationRow(uint32_t key) {
    for (const SeparationRow& r : kSeparationRows)
        if (r.key == key) return &r;
    return nullptr;
}

// Without a parameter list the value is dropped silently; the caller has already taken it from its
// list.
void SetSeparationCell(kroobject* tag, int32_t row, double value) {
    kroobject* list = &ColorTagDataOf(tag)->parameterList;
    if (list->typeId == 0) return;
    AttributeArguments cell;
    // The cell is addressed by entry code, column and row, so kSeparationMaxKKey writes column 0,
    // row 223.
    cell.Word(kVarValueKey).Word(color_space::kParameterModel).Int(0).Int(row).Double(value);
    AttributeList keys = cell.List();
    SetObjectAttributes(list, &keys);
}

// Without a parameter list the caller's variable keeps its old content and no error is raised.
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
    // The key word is already taken, so the profile's list starts one entry back. Skipping the
    // value in the caller's list then shows how long it is: with 10 entries left after the key and
    // a value of 2, own.left becomes 11 - 8 = 3, and the profile cannot run into the keys that
    // follow.
    AttributeList own{list->cursor - 1, list->left + 1, list->kind};
    SkipKeyValue(key, list);
    own.left -= list->left;
    if (profile->typeId != 0 && profile->set != nullptr) profile->set(profile, &own);
}

void RunColorTagCommand(kroobject* tag, AttributeList* list) {
    LibraryContext* context = tag->context;
    const int32_t command = list->TakeInt();
    // Command 5 does nothing else here, but its double has to leave the list or it would be read
    // as the next key.
    if (command == 5) list->TakeDouble();
    if (command != 6) return; // the rebuild commands come with evaluation
    // This comes back through the tag's own set method with a list of its own, so the caller's
    // list does not move.
    SetObjectAttributes(3, tag, kUseCode1Key, 3);
    if (context->hooks.setupColorTagByClass == nullptr) RaiseError(kKroErrorNotSupported, context);
    // The hook gets the live list; entries it leaves are read as further keys by the loop in
    // SetColorTagAttributes.
    context->hooks.setupColorTagByClass(tag, list);
}

// The members a Chromaticities answer reads its pairs from.
struct ChromaticitySource {
    const float* x = nullptr;
    const float* y = nullptr;
    // Index of the first pair in x and y; the entries before it are not answered.
    int32_t first = 0;
    int32_t count = 0;
    // True when no table holds the pairs; x and y are then null and must not be read.
    bool corners = false;
};

const TableData* FloatTableOf(kroobject* table) {
    // The arrays are reached through lockedData, so a table that is not locked counts as absent.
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
    if (const TableData* t = FloatTableOf(&d->chromaticities)) {
        const int32_t n = t->arraylength;
        // With 14 entries the answer is entries 2 to 13, twelve pairs; with exactly 10 it is
        // entries 3 to 8, six pairs. A shorter table falls through to the monitor's build
        // parameters or to the corners.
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
        if (const TableData* t = FloatTableOf(&d->buildParameters);
            t != nullptr && t->arraylength >= 4) {
            s.x = t->stimulusArrays[0];
            s.y = t->stimulusArrays[1];
            // Entry 0 is passed over and entries 1 to 3 are answered, which is why the table needs
            // at least four.
            s.first = 1;
            s.count = 3;
            return s;
        }
    }
    s.corners = true;
    // The count query still gets 6 here, although asking for the pairs themselves raises an error.
    s.count = 6;
    return s;
}

// Writes x and y in turn, so the caller needs room for twice the number that
// kTagChromaticityCountKey gives: 12 floats for 6 pairs.
void AnswerChromaticities(kroobject* tag, float* out) {
    const ChromaticitySource s = FindChromaticitySource(tag);
    if (s.corners) RaiseError(kColorTagEvaluationMissing, tag->context);
    if (out == nullptr) return;
    for (int32_t i = 0; i < s.count; ++i) {
        out[2 * i] = s.x[s.first + i];
        out[2 * i + 1] = s.y[s.first + i];
    }
}

int32_t MeasurementsFlag(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    if (d->measurements[0].typeId == 0) return 0;
    // A parameter list settles the answer before the size and colour space of the measurements are
    // looked at.
    if (d->parameterList.typeId != 0) return 1;
    int32_t n = 0;
    if (d->measurements[0].typeId == kTableTypeId)
        GetObjectAttributes(3, &d->measurements[0], kTableArraylengthKey, &n);
    // A member that is no Table leaves n at 0 and ends here as well.
    if (n < 3 || n > 928) return 0;
    if (d->deviceClass == device_class::kPrinter && d->signalSpace != color_space::kCMYK &&
        d->signalSpace != color_space::kHexaChrome)
        return 0;
    return 1;
}

// The deduced type decides how many bytes are written: four for an int32_t, a pointer's width for
// the names and handles, which point into the tag itself and are no copies.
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
    // The bare class word asks for the profile's handle. It also passes IsProfileKey, so it has to
    // be answered here before the profile's get method sees it.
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
        // Separate statements fix the order pages, columns, rows; as arguments of one call the
        // three takes could run in any order.
        auto* pages = static_cast<int32_t*>(list->TakePointer());
        auto* columns = static_cast<int32_t*>(list->TakePointer());
        auto* rows = static_cast<int32_t*>(list->TakePointer());
        GetColorTagIntTriple(RequireParameterList(tag), pages, columns, rows);
        return true;
    }
    case kPatchMarkKey: {
        // The page is an input value inside a query list and comes before the pointer for the
        // answer.
        const int32_t page = list->TakeInt();
        auto* grid = static_cast<int32_t*>(list->TakePointer());
        GetColorTagCodeGrid(RequireParameterList(tag), page, grid);
        return true;
    }
    case kTagGammaKey:
    case kTagTargetImageKey:
        RaiseError(kColorTagEvaluationMissing, tag->context);
    default:
        break;
    }
    // Tested after the switch, so the cases above win. A tag without TagInfo raises an error here
    // and does not pass the key on to its members.
    if (IsColorInfoKey(key)) {
        GetColorInfoAttribute(RequireTagInfo(tag), key, list);
        return true;
    }
    return false;
}

} // namespace

void SetColorTagAttributes(kroobject* tag, AttributeList* list) {
    // A loaded or listed tag may have moved to another handle since its record last named one.
    ColorTagDataOf(tag)->owner = tag;
    while (list->HasMore()) {
        const uint32_t key = list->TakeWord();
        if (key == kColorTagCommandKey) {
            RunColorTagCommand(tag, list);
        } else if (key == kKroKeyColorInfo) {
            const auto* from = static_cast<const ColorInfo*>(list->TakePointer());
            ColorInfo* info = RequireTagInfo(tag);
            if (from == nullptr) RaiseError(kKroErrorBadArgument, tag->context);
            // The source may be the tag's own record, since a get of this key hands out its
            // address; memmove allows that overlap.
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

// Expects the first key already taken from the list, in currentKey. Returns 0 once the list is
// used up, otherwise the key nobody answered, which is also stored in currentKey with its values
// still in the list.
uint32_t GetColorTagAttributes(kroobject* tag, uint32_t* currentKey, AttributeList* list) {
    ColorTagData* d = ColorTagDataOf(tag);
    d->owner = tag;
    uint32_t key = *currentKey;
    while (true) {
        bool answered = GetOwnKey(tag, key, list);
        if (!answered && IsProfileKey(key) && d->profile.typeId != 0 && d->profile.get != nullptr) {
            uint32_t next = key;
            // A result of 0 means the profile finished the list. A different key in next is where
            // it stopped, and the search starts over with the tag's own keys; the same key means
            // it was not answered and goes on to the measurements.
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
            // The last member did not know the key either, so it goes back to the caller; looping
            // again would never end.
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
