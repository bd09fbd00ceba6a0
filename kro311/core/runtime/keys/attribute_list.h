// Attribute lists: the keys and values that create, set, get, load and save take. A list is an
// array of 64-bit slots, one per argument as the caller counted them; the cursor walks it and
// counts the arguments left. The variadic fronts fill the slots with va_arg of the type each key
// declares, since on x86-64 integers, doubles and pointers travel apart. A list is for one class
// (the handle's, or the type id at its head): the words after a key are what that class makes of
// the key, so one key may read differently in two classes' lists but never shifts the rest.
#ifndef KRO311_CORE_RUNTIME_KEYS_ATTRIBUTE_LIST_H
#define KRO311_CORE_RUNTIME_KEYS_ATTRIBUTE_LIST_H

#include <cstdarg>
#include <cstdint>
#include <vector>

#include "kro311/core/runtime/keys/attribute_key.h"

struct LibraryContext;

namespace kro {

// Value lists (create, set, load, save) carry the values themselves; query lists (get) carry one
// out pointer per value instead.
enum class ListKind : uint8_t { Values, Queries };

// How the library type id reads at the head of a list. In a library's own list it opens a
// library from the library keys after it; in a class's creation list that takes the prefix
// (CreateColorTag) the caller's handle follows it, read whole as a value.
enum class LeadingTypeId : uint8_t { OpensLibrary, CarriesHandle };

// How one argument slot was read from the caller's arguments.
enum class SlotKind : uint8_t { Integer, Double, Pointer, Text };

// The most arguments one list may have; longer lists are refused with kKroErrorBadArgument.
constexpr int32_t kMaxListArguments = 4096;

} // namespace kro

// The cursor over a list's slots and the number of arguments left. Takes past the end answer 0
// (or null) and do not move; the count may be negative when a caller passed a negative count.
struct AttributeList {
    const uint64_t* cursor = nullptr;
    int32_t left = 0;
    kro::ListKind kind = kro::ListKind::Values;
    // The type id of the class the list is for; 0 until a class takes the list (CreateObject,
    // SetObjectAttributes and GetObjectAttributes name it then).
    uint32_t typeId = 0;

    bool HasMore() const { return left > 0; }
    // The next word without taking it; 0 when none is left.
    uint32_t PeekWord() const { return left > 0 ? static_cast<uint32_t>(*cursor) : 0; }
    uint32_t TakeWord();
    int32_t TakeInt();
    double TakeDouble();
    void* TakePointer();
    const char* TakeText();
    // Drops the next n slots (fewer when fewer are left).
    void Skip(int32_t slots);
};

namespace kro {

// The slots of one list, owned. Internal callers build lists with the typed adders; the variadic
// fronts read theirs with ReadAttributeArguments.
class AttributeArguments {
  public:
    AttributeArguments() = default;
    explicit AttributeArguments(ListKind kind) : kind_(kind) {}
    // The class the list is for (see AttributeList::typeId).
    AttributeArguments& ForClass(uint32_t typeId) {
        typeId_ = typeId;
        return *this;
    }

    AttributeArguments& Word(uint32_t word);
    AttributeArguments& Int(int32_t value);
    AttributeArguments& Double(double value);
    AttributeArguments& Pointer(const void* pointer);
    AttributeArguments& Text(const char* text) { return Pointer(text); }

    // A cursor on the first slot with every argument left. Valid while this object lives and is
    // not changed.
    AttributeList List() const;
    int32_t Count() const { return static_cast<int32_t>(slots_.size()); }
    // Whether a caller's value list read a float or double that is NaN or infinite: no key
    // takes one, and the fronts refuse the list before any class sees it.
    bool HoldsNonFinite() const { return nonFinite_; }

  private:
    friend bool ReadAttributeArguments(int32_t, std::va_list*, ListKind, LeadingTypeId, uint32_t,
                                       AttributeArguments*);
    friend bool ReadHandleArguments(uint32_t, int32_t, std::va_list*, ListKind,
                                    AttributeArguments*);
    std::vector<uint64_t> slots_;
    ListKind kind_ = ListKind::Values;
    uint32_t typeId_ = 0;
    int32_t negativeCount_ = 0; // a caller's count below 0, kept for the list
    bool nonFinite_ = false;
};

// Reads count arguments: a key, then its values as the key declares them in the list's class,
// and so on. A key whose values would run past the count gets only the arguments that are left.
// The list's class is listClass, or when that is 0 the type id at the list's head (the library
// for library keys); a list without either reads every key by its own bits. False when the count
// exceeds kMaxListArguments, or when a value list holds a key whose width only a class defines
// and its class does not (see KeyWidthIsByClass): nothing after that key is read, so nothing is
// taken one slot off. A count of 0 or below reads nothing and the list keeps that count.
bool ReadAttributeArguments(int32_t count, std::va_list* arguments, ListKind kind,
                            AttributeArguments* into);
// As above, raising kKroErrorBadArgument through the context for a list that is refused
// (kArgumentsUnreadable) or that holds a real that is not finite (kNotFinite).
AttributeArguments ReadAttributeArguments(int32_t count, std::va_list* arguments, ListKind kind,
                                          LibraryContext* context);

bool ReadAttributeArguments(int32_t count, std::va_list* arguments, ListKind kind,
                            LeadingTypeId leading, AttributeArguments* into);
bool ReadAttributeArguments(int32_t count, std::va_list* arguments, ListKind kind,
                            LeadingTypeId leading, uint32_t listClass, AttributeArguments* into);
AttributeArguments ReadAttributeArguments(int32_t count, std::va_list* arguments, ListKind kind,
                                          LeadingTypeId leading, uint32_t listClass,
                                          LibraryContext* context);

// The handle type of the pixel cache that resampling a file makes: not a registered class. Its
// set and get lists carry no keys, only words in fixed places.
constexpr uint32_t kPixelCacheTypeId = 0x200000;

// Reads a set or get list for a handle of the type id. A type whose lists are positional (one
// small table) has each word read by its place, so that addresses arrive whole; words past the
// shape are read as 32-bit integers. Every other type reads through the keys as above, the list
// being for the type id's class.
bool ReadHandleArguments(uint32_t typeId, int32_t count, std::va_list* arguments, ListKind kind,
                         AttributeArguments* into);
AttributeArguments ReadHandleArguments(uint32_t typeId, int32_t count, std::va_list* arguments,
                                       ListKind kind, LibraryContext* context);
// Whether the type's set and get lists are positional.
bool HasPositionalLists(uint32_t typeId);

// Keys whose words say nothing of their values: the enumerated values (class 0xc) that some
// classes take as keys. Their low bits select an enumeration, not a count, so only the class a
// list is for says what follows one (ICCProfile creation: Signal is the colour space and the PCS;
// a colour tag's: Signal is one space).
constexpr bool KeyWidthIsByClass(uint32_t key) {
    return KeyClass(key) == 0xc;
}

// The slots that follow a key in a list of the given kind for the class listClass (a type id; 0:
// no class), in order. A key of type kValueTypeFollows answers the type word's slot alone and
// sets typeFollows: the slots of its values come from ValueSlotsOfType once the type word is
// known. A key whose width is by class and that the list's class does not define sets unknown
// and answers one slot (the reader refuses such a key in a value list; a skip steps over one
// word).
struct ValueSlots {
    static constexpr int kCapacity = 32;
    SlotKind kinds[kCapacity];
    int32_t count = 0;
    bool typeFollows = false;
    bool unknown = false;
};
ValueSlots ValueSlotsOfKey(uint32_t key, ListKind kind, uint32_t listClass = 0);
ValueSlots ValueSlotsOfType(uint32_t typeValue, bool countedArray, uint32_t count, ListKind kind);

// Ends a va_list on every way out of the function that started it, raises included.
class VaListEnd {
  public:
    explicit VaListEnd(std::va_list* arguments) : arguments_(arguments) {}
    ~VaListEnd() { va_end(*arguments_); }
    VaListEnd(const VaListEnd&) = delete;
    VaListEnd& operator=(const VaListEnd&) = delete;

  private:
    std::va_list* arguments_;
};

// Steps over the values of a key that the caller does not handle (the key itself is already
// taken), by the width the list's class gives it.
void SkipKeyValue(uint32_t key, AttributeList* list);

} // namespace kro

#endif
