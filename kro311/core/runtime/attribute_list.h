// Attribute lists: the keys and values that create, set, get, load and save take. A list is an
// array of 64-bit slots, one per argument as the caller counted them; the cursor walks it and
// counts the arguments left. The variadic fronts fill the slots with va_arg of the type each key
// declares, since on x86-64 integers, doubles and pointers travel apart.
#ifndef KRO311_CORE_RUNTIME_ATTRIBUTE_LIST_H
#define KRO311_CORE_RUNTIME_ATTRIBUTE_LIST_H

#include <cstdarg>
#include <cstdint>
#include <vector>

#include "kro311/core/runtime/attribute_key.h"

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

    AttributeArguments& Word(uint32_t word);
    AttributeArguments& Int(int32_t value);
    AttributeArguments& Double(double value);
    AttributeArguments& Pointer(const void* pointer);
    AttributeArguments& Text(const char* text) { return Pointer(text); }

    // A cursor on the first slot with every argument left. Valid while this object lives and is
    // not changed.
    AttributeList List() const;
    int32_t Count() const { return static_cast<int32_t>(slots_.size()); }

  private:
    friend bool ReadAttributeArguments(int32_t, std::va_list*, ListKind, LeadingTypeId,
                                       AttributeArguments*);
    friend bool ReadHandleArguments(uint32_t, int32_t, std::va_list*, ListKind,
                                    AttributeArguments*);
    std::vector<uint64_t> slots_;
    ListKind kind_ = ListKind::Values;
    int32_t negativeCount_ = 0; // a caller's count below 0, kept for the list
};

// Reads count arguments: a key, then its values as the key declares them, and so on. A key whose
// values would run past the count gets only the arguments that are left. False (nothing read)
// when the count exceeds kMaxListArguments; a count of 0 or below reads nothing and the list
// keeps that count.
bool ReadAttributeArguments(int32_t count, std::va_list* arguments, ListKind kind,
                            AttributeArguments* into);
// As above, raising kKroErrorBadArgument through the context for a count that is too large.
AttributeArguments ReadAttributeArguments(int32_t count, std::va_list* arguments, ListKind kind,
                                          LibraryContext* context);

bool ReadAttributeArguments(int32_t count, std::va_list* arguments, ListKind kind,
                            LeadingTypeId leading, AttributeArguments* into);
AttributeArguments ReadAttributeArguments(int32_t count, std::va_list* arguments, ListKind kind,
                                          LeadingTypeId leading, LibraryContext* context);

// The handle type of the pixel cache that resampling a file makes: not a registered class. Its
// set and get lists carry no keys, only words in fixed places.
constexpr uint32_t kPixelCacheTypeId = 0x200000;

// Reads a set or get list for a handle of the type id. A type whose lists are positional (one
// small table) has each word read by its place, so that addresses arrive whole; words past the
// shape are read as 32-bit integers. Every other type reads through the keys as above.
bool ReadHandleArguments(uint32_t typeId, int32_t count, std::va_list* arguments, ListKind kind,
                         AttributeArguments* into);
AttributeArguments ReadHandleArguments(uint32_t typeId, int32_t count, std::va_list* arguments,
                                       ListKind kind, LibraryContext* context);
// Whether the type's set and get lists are positional.
bool HasPositionalLists(uint32_t typeId);

// The slots that follow a key in a list of the given kind, in order. A key of type
// kValueTypeFollows answers the type word's slot alone and sets typeFollows: the slots of its
// values come from ValueSlotsOfType once the type word is known.
struct ValueSlots {
    static constexpr int kCapacity = 32;
    SlotKind kinds[kCapacity];
    int32_t count = 0;
    bool typeFollows = false;
};
ValueSlots ValueSlotsOfKey(uint32_t key, ListKind kind);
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
// taken).
void SkipKeyValue(uint32_t key, AttributeList* list);

} // namespace kro

#endif
