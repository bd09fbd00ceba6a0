// Attribute lists: the keys and values that create, set, get, load and save take.
#include "kro311/core/runtime/keys/attribute_list.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"

namespace kro {
namespace {

// Keys whose type bits do not describe their values. Every reader and skipper of lists goes
// through this one table. A row with a list class holds in that class's lists only (the keys
// whose width is by class); a row without one holds in every list.
struct SlotException {
    uint32_t key;
    int32_t valueCount;
    SlotKind values[5];
    int32_t queryCount;
    SlotKind queries[5];
    uint32_t listClass = 0;
};

// TransformFlavor: the flavour, then the words of that flavour's part (35: the highest channel
// and the table array; 34 and 36: the part's handle; others nothing); get: the flavour and the
// part's handle.
constexpr uint32_t kTransformFlavorSlotKey = 0x1201141;
// ColorTagCommand: the command code; code 5 (thinning the Cubes) is followed by its tolerance,
// a double.
constexpr uint32_t kColorTagCommandSlotKey = 0xb010a1;
constexpr uint32_t kThinCubesCommand = 5;
// The classes whose lists give keys of class 0xc a width: ColorTag (its type id also heads its
// creation lists) and ICCProfile.
constexpr uint32_t kColorTagSlotTypeId = class_id::kColorTag;
constexpr uint32_t kIccProfileSlotTypeId = class_id::kICCProfile;

// The set-up command that hands the rest of a ColorTag's set list to the creation keys.
constexpr uint32_t kSetUpFromKeysCommand = 6;

// A device-class word (Device 0xc00001 ... Link 0xc00181, with or without a value part in bits
// 12-19) in the class place of a ColorTag's set-up list carries the file the tag is loaded from
// or saved to: a text, where the same word in an ICCProfile list carries an integer signature.
bool IsDeviceClassWord(uint32_t key) {
    return KeyClass(key) == 0xc && (key & 0xfff) <= 0x181 && (key & 0x1f) == 1;
}

// Whether the word after this key and its first value stands in a ColorTag's class place: after
// the tag's type id and handle at the head of its creation list, after the library prefix and
// the caller's handle, or after the command that sets the tag up from keys.
bool OpensClassPlace(uint32_t key, uint64_t firstValue, uint32_t listClass) {
    if (listClass != kColorTagSlotTypeId) return false;
    return key == kKroTypeId || key == kColorTagSlotTypeId ||
           (key == kColorTagCommandSlotKey && firstValue == kSetUpFromKeysCommand);
}

constexpr SlotException kSlotExceptions[] = {
    // the library type id opens a library from the library keys that follow it (see
    // LeadingTypeId for the creation lists where a handle follows it instead)
    {kKroTypeId, 0, {}, 0, {}},
    // HostValues: index and value; get: index and out pointer
    {0x115141,
     2,
     {SlotKind::Integer, SlotKind::Integer},
     2,
     {SlotKind::Integer, SlotKind::Pointer}},
    // AdjustSaturation, AdjustGamma, AdjustContrast: a pointer to the float; get: one out
    // pointer (the type bits say counted array or float value)
    {0x12050f1, 1, {SlotKind::Pointer}, 1, {SlotKind::Pointer}},
    {0x12070e1, 1, {SlotKind::Pointer}, 1, {SlotKind::Pointer}},
    {0x12080e1, 1, {SlotKind::Pointer}, 1, {SlotKind::Pointer}},
    // ColorTag: the separation maximum and limit rows carry one double (get: an out pointer)
    {0xc0200c, 1, {SlotKind::Double}, 1, {SlotKind::Pointer}, kColorTagSlotTypeId},
    {0xc0400c, 1, {SlotKind::Double}, 1, {SlotKind::Pointer}, kColorTagSlotTypeId},
    {0xc0500c, 1, {SlotKind::Double}, 1, {SlotKind::Pointer}, kColorTagSlotTypeId},
    {0xc0600c, 1, {SlotKind::Double}, 1, {SlotKind::Pointer}, kColorTagSlotTypeId},
    {0xc0700c, 1, {SlotKind::Double}, 1, {SlotKind::Pointer}, kColorTagSlotTypeId},
    {0xc0800c, 1, {SlotKind::Double}, 1, {SlotKind::Pointer}, kColorTagSlotTypeId},
    // ColorTag creation (an Abstract tag): Signal is the one signal space
    {0xc00003, 1, {SlotKind::Integer}, 1, {SlotKind::Pointer}, kColorTagSlotTypeId},
    // ColorTag TagTargetImage (get): a sheet number and the addresses of the device and the
    // Lab image descriptors
    {0xb0e122,
     3,
     {SlotKind::Integer, SlotKind::Pointer, SlotKind::Pointer},
     3,
     {SlotKind::Integer, SlotKind::Pointer, SlotKind::Pointer}},
// Printer tag curve banks: slot, curve type, point count, inputs and outputs; get: slot
// and the addresses that receive type, count and the two arrays
#define KRO_PRINTER_CURVE_ROW(key)                                                                 \
    {                                                                                              \
        key, 5,                                                                                    \
            {SlotKind::Integer, SlotKind::Integer, SlotKind::Integer, SlotKind::Pointer,           \
             SlotKind::Pointer},                                                                   \
            5, {                                                                                   \
            SlotKind::Integer, SlotKind::Pointer, SlotKind::Pointer, SlotKind::Pointer,            \
                SlotKind::Pointer                                                                  \
        }                                                                                          \
    }
    KRO_PRINTER_CURVE_ROW(0xb18131),
    KRO_PRINTER_CURVE_ROW(0xb1a131),
    KRO_PRINTER_CURVE_ROW(0xb1b131),
    KRO_PRINTER_CURVE_ROW(0xb19131),
#undef KRO_PRINTER_CURVE_ROW
    // Printer tag BlendInkToLightness (get): the colour and the amount's address
    {0xb26142,
     2,
     {SlotKind::Pointer, SlotKind::Pointer},
     2,
     {SlotKind::Pointer, SlotKind::Pointer}},
    // ColorTag PatchMark: a page number and the address of a code grid
    {0xc00006,
     2,
     {SlotKind::Integer, SlotKind::Pointer},
     2,
     {SlotKind::Integer, SlotKind::Pointer},
     kColorTagSlotTypeId},
    // ObjectName: a text
    {0x201141, 1, {SlotKind::Text}, 1, {SlotKind::Pointer}},
    // Filter keys whose type bits say counted array but that carry one number
    {0xf2c071, 1, {SlotKind::Integer}, 1, {SlotKind::Pointer}},
    {0xf2d071, 1, {SlotKind::Integer}, 1, {SlotKind::Pointer}},
    {0xf2e071, 1, {SlotKind::Integer}, 1, {SlotKind::Pointer}},
    {0xf310b1, 1, {SlotKind::Integer}, 1, {SlotKind::Pointer}},
    {0xf320b1, 1, {SlotKind::Integer}, 1, {SlotKind::Pointer}},
    {0xf330b1, 1, {SlotKind::Integer}, 1, {SlotKind::Pointer}},
    {0xf340b1, 1, {SlotKind::Integer}, 1, {SlotKind::Pointer}},
    {0xf350b1, 1, {SlotKind::Integer}, 1, {SlotKind::Pointer}},
    {0xf360b1, 1, {SlotKind::Integer}, 1, {SlotKind::Pointer}},
    // VarList keys of an entry: index and value; get: index and out pointer
    {0x19040a2,
     2,
     {SlotKind::Integer, SlotKind::Integer},
     2,
     {SlotKind::Integer, SlotKind::Pointer}},
    {0x19050a2,
     2,
     {SlotKind::Integer, SlotKind::Integer},
     2,
     {SlotKind::Integer, SlotKind::Pointer}},
    {0x19060a2,
     2,
     {SlotKind::Integer, SlotKind::Integer},
     2,
     {SlotKind::Integer, SlotKind::Pointer}},
    {0x19070a2,
     2,
     {SlotKind::Integer, SlotKind::Integer},
     2,
     {SlotKind::Integer, SlotKind::Pointer}},
    {0x190d0a2,
     2,
     {SlotKind::Integer, SlotKind::Integer},
     2,
     {SlotKind::Integer, SlotKind::Pointer}},
    {0x1908151,
     2,
     {SlotKind::Integer, SlotKind::Pointer},
     2,
     {SlotKind::Integer, SlotKind::Pointer}},
    // VarList keys found by key code: get: the code and an out pointer
    {0x19090a2,
     2,
     {SlotKind::Integer, SlotKind::Integer},
     2,
     {SlotKind::Integer, SlotKind::Pointer}},
    {0x190a0a2,
     2,
     {SlotKind::Integer, SlotKind::Integer},
     2,
     {SlotKind::Integer, SlotKind::Pointer}},
    {0x190b0a2,
     2,
     {SlotKind::Integer, SlotKind::Integer},
     2,
     {SlotKind::Integer, SlotKind::Pointer}},
    {0x190c151,
     2,
     {SlotKind::Integer, SlotKind::Pointer},
     2,
     {SlotKind::Integer, SlotKind::Pointer}},
    {0x190e0a2,
     2,
     {SlotKind::Integer, SlotKind::Integer},
     2,
     {SlotKind::Integer, SlotKind::Pointer}},
    // VarList VarValue: key code, channel, sample and the value, a double for every entry
    // (which entry, and so its sample type, is known only to the object); get: the three and an
    // out pointer
    {0x190f0e4,
     4,
     {SlotKind::Integer, SlotKind::Integer, SlotKind::Integer, SlotKind::Double},
     4,
     {SlotKind::Integer, SlotKind::Integer, SlotKind::Integer, SlotKind::Pointer}},
    // ICCProfile IccTagData: signature, type, size and the native data; get: signature and
    // destination
    {0xa010a4,
     4,
     {SlotKind::Integer, SlotKind::Integer, SlotKind::Integer, SlotKind::Pointer},
     2,
     {SlotKind::Integer, SlotKind::Pointer}},
    // ICCProfile IccTagDataByIndex (index, destination) and IccTagSize (signature, out size)
    {0xa030a2,
     2,
     {SlotKind::Integer, SlotKind::Pointer},
     2,
     {SlotKind::Integer, SlotKind::Pointer}},
    {0xa040a2,
     2,
     {SlotKind::Integer, SlotKind::Integer},
     2,
     {SlotKind::Integer, SlotKind::Pointer}},
    // ICCProfile IccLutTagFromObject: the tag signature and the object
    {0xa06141,
     2,
     {SlotKind::Integer, SlotKind::Pointer},
     2,
     {SlotKind::Integer, SlotKind::Pointer}},
    // ICCProfile creation: the device class, and the colour space with the PCS
    {0xc00001, 1, {SlotKind::Integer}, 1, {SlotKind::Pointer}, kIccProfileSlotTypeId},
    {0xc00003,
     2,
     {SlotKind::Integer, SlotKind::Integer},
     2,
     {SlotKind::Pointer, SlotKind::Pointer},
     kIccProfileSlotTypeId},
    // GamutBoundary get keys that take a word: a contour index, a point position; and the
    // chunk reservation, which answers a point entry and a link record
    {0x1a060a1, 1, {SlotKind::Integer}, 1, {SlotKind::Integer}},
    {0x1a110a1, 1, {SlotKind::Integer}, 1, {SlotKind::Integer}},
    {0x1a190a1, 1, {SlotKind::Integer}, 2, {SlotKind::Pointer, SlotKind::Pointer}},
    // PhotofinishingAnalysis ReferenceDensities: typed as a code, it carries the address of
    // twelve values
    {0x17010a1, 1, {SlotKind::Pointer}, 1, {SlotKind::Pointer}},
    // Histogram2 HistogramArray: get: the array number and an out pointer
    {0x1808142,
     2,
     {SlotKind::Integer, SlotKind::Pointer},
     2,
     {SlotKind::Integer, SlotKind::Pointer}},
    // CountingStream: no value
    {0x90a160, 0, {}, 0, {}},
    // BufferStream: base and size
    {0x90b0a2,
     2,
     {SlotKind::Pointer, SlotKind::Integer},
     2,
     {SlotKind::Pointer, SlotKind::Pointer}},
};

// Handle types whose set and get lists carry no keys: the kind of each word by its place.
struct PositionalShape {
    uint32_t typeId;
    int32_t valueCount;
    SlotKind values[6];
    int32_t queryCount;
    SlotKind queries[3];
};

constexpr PositionalShape kPositionalShapes[] = {
    // pixel cache: set (descriptor, x, y, w, h, shift); get (x, y, destination)
    {kPixelCacheTypeId,
     6,
     {SlotKind::Pointer, SlotKind::Integer, SlotKind::Integer, SlotKind::Integer, SlotKind::Integer,
      SlotKind::Integer},
     3,
     {SlotKind::Integer, SlotKind::Integer, SlotKind::Pointer}},
};

const PositionalShape* FindPositionalShape(uint32_t typeId) {
    auto found = std::find_if(std::begin(kPositionalShapes), std::end(kPositionalShapes),
                              [typeId](const PositionalShape& s) { return s.typeId == typeId; });
    return found != std::end(kPositionalShapes) ? found : nullptr;
}

// The row of a key in a list for the class: the class's own row, else a row for every list.
const SlotException* FindSlotException(uint32_t key, uint32_t listClass) {
    const SlotException* any = nullptr;
    for (const SlotException& e : kSlotExceptions) {
        if (e.key != key) continue;
        if (e.listClass == 0) any = &e;
        if (e.listClass != 0 && e.listClass == listClass) return &e;
    }
    return any;
}

void Append(ValueSlots& slots, SlotKind kind, uint32_t times = 1) {
    for (uint32_t i = 0; i < times && slots.count < ValueSlots::kCapacity; ++i)
        slots.kinds[slots.count++] = kind;
}

uint64_t FromInt(int64_t value) {
    return static_cast<uint64_t>(value);
}

} // namespace

ValueSlots ValueSlotsOfType(uint32_t typeValue, bool countedArray, uint32_t count, ListKind kind) {
    ValueSlots slots;
    const bool values = kind == ListKind::Values;
    if (countedArray) {
        for (uint32_t i = 0; i < count; ++i) {
            Append(slots, values ? SlotKind::Integer : SlotKind::Pointer);
            Append(slots, SlotKind::Pointer);
        }
        return slots;
    }
    switch (typeValue) {
    case kValueByte:
    case kValueInt16:
    case kValueInt32:
    case kValueCode:
        Append(slots, values ? SlotKind::Integer : SlotKind::Pointer, count);
        break;
    case kValueText:
        Append(slots, values ? SlotKind::Text : SlotKind::Pointer, count);
        break;
    case kValuePair:
        if (values)
            Append(slots, SlotKind::Integer, 2 * count);
        else
            Append(slots, SlotKind::Pointer, count);
        break;
    case kValueFloat:
    case kValueDouble:
        Append(slots, values ? SlotKind::Double : SlotKind::Pointer, count);
        break;
    case kValuePointerSized:
    case kValuePointerSized2:
        Append(slots, SlotKind::Pointer, count);
        break;
    default:
        // Pointers (handles, records), and any type value without a rule: one word.
        Append(slots, SlotKind::Pointer);
        break;
    }
    return slots;
}

ValueSlots ValueSlotsOfKey(uint32_t key, ListKind kind, uint32_t listClass) {
    if (key == kTransformFlavorSlotKey) {
        ValueSlots slots;
        if (kind == ListKind::Values) {
            Append(slots, SlotKind::Integer);
            slots.typeFollows = true;
        } else {
            Append(slots, SlotKind::Pointer, 2);
        }
        return slots;
    }
    if (key == kColorTagCommandSlotKey && kind == ListKind::Values) {
        ValueSlots slots;
        Append(slots, SlotKind::Integer);
        slots.typeFollows = true;
        return slots;
    }
    if (const SlotException* exception = FindSlotException(key, listClass)) {
        ValueSlots slots;
        const bool values = kind == ListKind::Values;
        int32_t n = values ? exception->valueCount : exception->queryCount;
        for (int32_t i = 0; i < n; ++i)
            Append(slots, values ? exception->values[i] : exception->queries[i]);
        return slots;
    }
    if (KeyWidthIsByClass(key) && listClass != 0) {
        ValueSlots slots;
        Append(slots, kind == ListKind::Values ? SlotKind::Integer : SlotKind::Pointer);
        slots.unknown = true;
        return slots;
    }
    if (KeyCarriesOneWord(key)) {
        ValueSlots slots;
        Append(slots, SlotKind::Pointer);
        return slots;
    }
    if (KeyValueTypeOf(key) == kValueTypeFollows) {
        ValueSlots slots;
        Append(slots, SlotKind::Integer);
        slots.typeFollows = true;
        return slots;
    }
    return ValueSlotsOfType(KeyValueTypeOf(key), KeyIsCountedArray(key), KeyCount(key), kind);
}

namespace {
// The values of a type-follows key: a type word that names the type itself again has no rule.
ValueSlots FollowingValueSlots(uint32_t key, uint32_t typeWord, ListKind kind) {
    if (key == kTransformFlavorSlotKey) {
        ValueSlots slots;
        if (typeWord == 35) Append(slots, SlotKind::Integer);
        if (typeWord >= 34 && typeWord <= 36) Append(slots, SlotKind::Pointer);
        return slots;
    }
    if (key == kColorTagCommandSlotKey) {
        ValueSlots slots;
        if (typeWord == kThinCubesCommand) Append(slots, SlotKind::Double);
        return slots;
    }
    uint32_t type = ValueTypeOfWord(typeWord);
    if (type == kValueTypeFollows) type = kValuePointer;
    return ValueSlotsOfType(type, KeyIsCountedArray(key), KeyCount(key), kind);
}
} // namespace

} // namespace kro

// ---- the cursor ----------------------------------------------------------------------------

uint32_t AttributeList::TakeWord() {
    return static_cast<uint32_t>(TakeInt());
}

int32_t AttributeList::TakeInt() {
    if (left <= 0) return 0;
    --left;
    return static_cast<int32_t>(static_cast<uint32_t>(*cursor++));
}

double AttributeList::TakeDouble() {
    if (left <= 0) return 0.0;
    --left;
    return std::bit_cast<double>(*cursor++);
}

void* AttributeList::TakePointer() {
    if (left <= 0) return nullptr;
    --left;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(*cursor++));
}

const char* AttributeList::TakeText() {
    return static_cast<const char*>(TakePointer());
}

void AttributeList::Skip(int32_t slots) {
    int32_t n = std::min(std::max(slots, 0), std::max(left, 0));
    cursor += n;
    left -= n;
}

namespace kro {

// ---- owned lists ---------------------------------------------------------------------------

AttributeArguments& AttributeArguments::Word(uint32_t word) {
    slots_.push_back(word);
    return *this;
}

AttributeArguments& AttributeArguments::Int(int32_t value) {
    slots_.push_back(FromInt(value));
    return *this;
}

AttributeArguments& AttributeArguments::Double(double value) {
    slots_.push_back(std::bit_cast<uint64_t>(value));
    return *this;
}

AttributeArguments& AttributeArguments::Pointer(const void* pointer) {
    slots_.push_back(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)));
    return *this;
}

AttributeList AttributeArguments::List() const {
    AttributeList list;
    list.cursor = slots_.data();
    list.left = slots_.empty() ? negativeCount_ : static_cast<int32_t>(slots_.size());
    list.kind = kind_;
    list.typeId = typeId_;
    return list;
}

namespace {

uint64_t ReadSlot(std::va_list* arguments, SlotKind kind) {
    switch (kind) {
    case SlotKind::Integer:
        return FromInt(va_arg(*arguments, int32_t));
    case SlotKind::Double:
        return std::bit_cast<uint64_t>(va_arg(*arguments, double));
    case SlotKind::Pointer:
    case SlotKind::Text:
        break;
    }
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(va_arg(*arguments, void*)));
}

} // namespace

bool ReadAttributeArguments(int32_t count, std::va_list* arguments, ListKind kind,
                            AttributeArguments* into) {
    return ReadAttributeArguments(count, arguments, kind, LeadingTypeId::OpensLibrary, 0, into);
}

namespace {

// The class a list is for when its caller does not say: the type id at its head, the library
// for library keys; 0 for a list of neither (object-file keys, search keys).
uint32_t ClassOfListHead(uint32_t head) {
    if (KeyClass(head) == KeyClass(kKroTypeId)) return kKroTypeId;
    return IsTypeId(head) ? head : 0;
}

} // namespace

bool ReadAttributeArguments(int32_t count, std::va_list* arguments, ListKind kind,
                            LeadingTypeId leading, AttributeArguments* into) {
    return ReadAttributeArguments(count, arguments, kind, leading, 0, into);
}

bool ReadAttributeArguments(int32_t count, std::va_list* arguments, ListKind kind,
                            LeadingTypeId leading, uint32_t listClass, AttributeArguments* into) {
    into->kind_ = kind;
    into->typeId_ = listClass;
    into->slots_.clear();
    into->negativeCount_ = 0;
    into->nonFinite_ = false;
    if (count > kMaxListArguments) return false;
    if (count <= 0) {
        // Keep the caller's count: the creation dispatch tells 0 from below 0.
        into->negativeCount_ = count;
        return true;
    }
    into->slots_.reserve(static_cast<size_t>(count));
    auto room = [&] { return static_cast<int32_t>(into->slots_.size()) < count; };
    auto readAll = [&](const ValueSlots& slots) {
        for (int32_t i = 0; i < slots.count && room(); ++i) {
            into->slots_.push_back(ReadSlot(arguments, slots.kinds[i]));
            if (slots.kinds[i] == SlotKind::Double && kind == ListKind::Values &&
                !std::isfinite(std::bit_cast<double>(into->slots_.back())))
                into->nonFinite_ = true;
        }
    };
    bool classPlace = false;
    while (room()) {
        uint32_t key = static_cast<uint32_t>(va_arg(*arguments, int32_t));
        const bool head = into->slots_.empty();
        if (head && into->typeId_ == 0) into->typeId_ = ClassOfListHead(key);
        into->slots_.push_back(key);
        ValueSlots slots = ValueSlotsOfKey(key, kind, into->typeId_);
        // The library type id inside a list (a ColorTag's set-up after its command) is the
        // creation prefix: the caller's handle follows it, as at the head of a creation list.
        const bool prefixCarriesHandle =
            key == kKroTypeId && ((head && leading == LeadingTypeId::CarriesHandle) ||
                                  (!head && kind == ListKind::Values));
        if (prefixCarriesHandle ||
            (kind == ListKind::Values && classPlace && IsDeviceClassWord(key))) {
            slots = ValueSlots{};
            Append(slots, SlotKind::Pointer);
        } else if (slots.unknown && kind == ListKind::Values) {
            // Its class cannot say how many words are its values: reading on would take every
            // later word off by the difference.
            return false;
        }
        size_t before = into->slots_.size();
        readAll(slots);
        classPlace = kind == ListKind::Values &&
                     OpensClassPlace(key, into->slots_.size() > before ? into->slots_[before] : 0,
                                     into->typeId_);
        if (slots.typeFollows && into->slots_.size() == before + 1) {
            uint32_t typeWord = static_cast<uint32_t>(into->slots_.back());
            readAll(FollowingValueSlots(key, typeWord, kind));
        }
    }
    return true;
}

bool HasPositionalLists(uint32_t typeId) {
    return FindPositionalShape(typeId) != nullptr;
}

bool ReadHandleArguments(uint32_t typeId, int32_t count, std::va_list* arguments, ListKind kind,
                         AttributeArguments* into) {
    const PositionalShape* shape = FindPositionalShape(typeId);
    if (shape == nullptr || count <= 0 || count > kMaxListArguments)
        return ReadAttributeArguments(count, arguments, kind, LeadingTypeId::OpensLibrary, typeId,
                                      into);
    into->kind_ = kind;
    into->typeId_ = typeId;
    into->slots_.clear();
    into->negativeCount_ = 0;
    into->nonFinite_ = false;
    into->slots_.reserve(static_cast<size_t>(count));
    const bool values = kind == ListKind::Values;
    const SlotKind* kinds = values ? shape->values : shape->queries;
    int32_t known = values ? shape->valueCount : shape->queryCount;
    for (int32_t i = 0; i < count; ++i) {
        const SlotKind slot = i < known ? kinds[i] : SlotKind::Integer;
        into->slots_.push_back(ReadSlot(arguments, slot));
        if (values && slot == SlotKind::Double &&
            !std::isfinite(std::bit_cast<double>(into->slots_.back())))
            into->nonFinite_ = true;
    }
    return true;
}

AttributeArguments ReadHandleArguments(uint32_t typeId, int32_t count, std::va_list* arguments,
                                       ListKind kind, LibraryContext* context) {
    AttributeArguments read(kind);
    if (!ReadHandleArguments(typeId, count, arguments, kind, &read))
        RaiseError(kKroErrorBadArgument, context, Refusal::kArgumentsUnreadable);
    if (read.HoldsNonFinite()) RaiseError(kKroErrorBadArgument, context, Refusal::kNotFinite);
    return read;
}

AttributeArguments ReadAttributeArguments(int32_t count, std::va_list* arguments, ListKind kind,
                                          LibraryContext* context) {
    return ReadAttributeArguments(count, arguments, kind, LeadingTypeId::OpensLibrary, 0, context);
}

AttributeArguments ReadAttributeArguments(int32_t count, std::va_list* arguments, ListKind kind,
                                          LeadingTypeId leading, uint32_t listClass,
                                          LibraryContext* context) {
    AttributeArguments read(kind);
    if (!ReadAttributeArguments(count, arguments, kind, leading, listClass, &read))
        RaiseError(kKroErrorBadArgument, context, Refusal::kArgumentsUnreadable);
    if (read.HoldsNonFinite()) RaiseError(kKroErrorBadArgument, context, Refusal::kNotFinite);
    return read;
}

void SkipKeyValue(uint32_t key, AttributeList* list) {
    ValueSlots slots = ValueSlotsOfKey(key, list->kind, list->typeId);
    if (slots.typeFollows) {
        if (!list->HasMore()) return;
        uint32_t typeWord = list->TakeWord();
        slots = FollowingValueSlots(key, typeWord, list->kind);
    }
    list->Skip(slots.count);
}

} // namespace kro
