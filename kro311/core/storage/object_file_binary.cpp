// The binary object file: a 20-byte header, then objects, each written data first and then its
// block (u16 n, n records, u32 link).
#include "kro311/core/storage/object_file_binary.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/stream_arrays.h"

namespace kro {
namespace {

// The header is these 8 bytes, four 16-bit words and one 32-bit word: 8 + 4 * 2 + 4 = 20, which
// has to stay equal to kObjectFileHeaderSize. The last word starts at 16, kHeaderLinkPosition.
constexpr char kMagic[8] = {'C', 'M', 'D', '-', 'K', 'e', 'l', 'm'};
constexpr uint16_t kFormatHundredths = 110; // 1.1, as the text form's header says
constexpr uint16_t kFileHundredths = 100;   // 1.0
// The smallest block: a count of 0 and its link.
constexpr int64_t kSmallestBlock = 6;
// A 4-byte key, a 4-byte size and one inline byte. Values of size 0 get no record from the writer.
constexpr int64_t kSmallestRecord = 9;
// Walk bound for streams that cannot say their length.
constexpr int64_t kUnknownLengthWalkLimit = int64_t{1} << 32;

} // namespace

namespace {

// The array routines' type and element count for n values of a stored type (pairs are two
// 32-bit integers each).
uint32_t TransferType(uint32_t type) {
    // Goes together with TransferCount: 3 pairs are passed on as 6 32-bit integers, so changing
    // one function without the other would move the wrong number of bytes.
    return type == kValuePair ? kValueInt32 : type;
}
int64_t TransferCount(uint32_t type, int64_t values) {
    return type == kValuePair ? values * 2 : values;
}

} // namespace

// The key itself names the type, except when it says that the type follows; then the type carried
// beside the value decides.
uint32_t StoredValueType(uint32_t key, uint32_t carriedType) {
    uint32_t type = KeyValueTypeOf(key);
    return type == kValueTypeFollows ? carriedType : type;
}

// Refuses NaN and infinities in float and double data; other types leave at the first pass and a
// null pointer is accepted. The reader calls it after the values are in the caller's room, so the
// room may already be overwritten when the error is raised.
void RequireFiniteRecordValues(uint32_t type, const void* values, int64_t count,
                               LibraryContext* context) {
    const auto* bytes = static_cast<const uint8_t*>(values);
    for (int64_t i = 0; bytes != nullptr && i < count; ++i) {
        double value = 0;
        if (type == kValueFloat) {
            float single = 0;
            // Copied out byte by byte because the untyped buffer need not be aligned for the real
            // type.
            std::memcpy(&single, bytes + i * int64_t{sizeof single}, sizeof single);
            value = single;
        } else if (type == kValueDouble) {
            std::memcpy(&value, bytes + i * int64_t{sizeof value}, sizeof value);
        } else {
            return;
        }
        if (!std::isfinite(value))
            RaiseError(kKroErrorSyntax, context, Refusal::kRecordRealNotFinite);
    }
}

// Answers -1 for a type without a stored size or for fewer arrays than the key demands;
// WriteValueData and WriteRecord turn that into an error. For a counted array of 4-byte elements
// with 3 and 0 elements, the size is (4 + 12) + (4 + 0) = 20.
int64_t SizeOfValue(const RecordValue& value) {
    if (value.kind == ValueKind::ColorInfo) return kColorInfoSize;
    if (value.kind == ValueKind::Object) return value.objectDataSize;
    const uint32_t type = StoredValueType(value.key, value.type);
    const int64_t element = StoredValueSize(type);
    if (element == 0) return -1;
    // With arraysAsGiven the number of arrays comes from the value and not from the key, so the
    // check for missing arrays below cannot fail.
    const int64_t count =
        value.arraysAsGiven ? static_cast<int64_t>(value.arrays.size()) : KeyCount(value.key);
    int64_t size = KeyValueTypeOf(value.key) == kValueTypeFollows ? 4 : 0;
    if (KeyIsCountedArray(value.key)) {
        if (static_cast<int64_t>(value.arrays.size()) < count) return -1;
        for (int64_t i = 0; i < count; ++i) {
            // A negative count is taken as empty, and an empty array still costs its 4-byte length
            // word. WriteValues applies the same rule.
            int64_t elements = value.arrays[i].count < 1 ? 0 : value.arrays[i].count;
            size += 4 + elements * element;
        }
        return size;
    }
    // The terminator is not counted or stored; ReadValues puts it back. A null or empty text has
    // size 0, which makes WriteRecord leave the record out.
    if (type == kValueText)
        return value.values == nullptr
                   ? 0
                   : static_cast<int64_t>(std::strlen(static_cast<const char*>(value.values)));
    return size + count * element;
}

// ---- writer ----

BinaryObjectWriter::BinaryObjectWriter(Stream* stream, LibraryContext* context)
    : stream_(stream), context_(context), position_(TellStream(stream)) {}

// Trusts io->position instead of asking the stream, so the stream must already stand there; every
// later position is counted from this value.
BinaryObjectWriter::BinaryObjectWriter(ObjectIo* io, LibraryContext* context)
    : stream_(io->stream), context_(context), position_(io->position) {}

// Positions are 32-bit words in the file, so the range is checked before the narrowing; a wrapped
// position would point a record at the wrong data.
uint32_t BinaryObjectWriter::FilePosition() const {
    if (position_ < 0 || position_ > UINT32_MAX) RaiseError(kKroErrorWriteFailed, context_);
    return static_cast<uint32_t>(position_);
}

// The running position is counted here and not read back from the stream, so any new way of
// writing must advance it as well.
void BinaryObjectWriter::WriteBytes(const void* bytes, int64_t count) {
    WriteStreamBytes(stream_, bytes, count, context_);
    position_ += count;
}

void BinaryObjectWriter::WriteShort(uint16_t value) {
    WriteArray(stream_, &value, kValueInt16, 1, context_);
    position_ += 2;
}

void BinaryObjectWriter::WriteWord(uint32_t value) {
    WriteArray(stream_, &value, kValueCode, 1, context_);
    position_ += 4;
}

// Leaves the first-block word at 0, which ReadHeader takes as a file without objects. PatchWord
// can fill it in at kHeaderLinkPosition once the block's position is known.
int32_t BinaryObjectWriter::WriteHeader(uint16_t formWord) {
    WriteBytes(kMagic, sizeof kMagic);
    WriteShort(kFormatHundredths);
    WriteShort(formWord);
    WriteShort(kFormatHundredths);
    WriteShort(kFileHundredths);
    WriteWord(0);
    return kObjectFileHeaderSize;
}

int64_t BinaryObjectWriter::WriteLinkPlaceholder() {
    int64_t at = position_;
    WriteWord(0);
    return at;
}

// Leaves position_ unchanged, because the word overwrites bytes already counted. The second seek
// is needed since later writes go wherever the stream stands and would otherwise overwrite what
// follows the patched word.
void BinaryObjectWriter::PatchWord(int64_t position, uint32_t value) {
    SeekStreamOrRaise(stream_, position, kSeekFromStart, context_, kKroErrorWriteFailed);
    WriteArray(stream_, &value, kValueCode, 1, context_);
    SeekStreamOrRaise(stream_, position_, kSeekFromStart, context_, kKroErrorWriteFailed);
}

// The layout here and the sum in SizeOfValue must change together: that sum becomes the record's
// size word, and the reader refuses records whose bytes do not add up.
void BinaryObjectWriter::WriteValues(const RecordValue& value) {
    const uint32_t type = StoredValueType(value.key, value.type);
    const int64_t count =
        value.arraysAsGiven ? static_cast<int64_t>(value.arrays.size()) : KeyCount(value.key);
    if (KeyValueTypeOf(value.key) == kValueTypeFollows) WriteWord(type);
    if (KeyIsCountedArray(value.key)) {
        // The index is not checked here. Both callers ask SizeOfValue first, and it answers -1
        // when there are fewer arrays than the key's count.
        for (int64_t i = 0; i < count; ++i) {
            const ConstArray& array = value.arrays[i];
            const int64_t elements = array.count < 1 ? 0 : array.count;
            WriteWord(static_cast<uint32_t>(elements));
            // An empty array ends after its length word, so its element pointer may be null.
            if (elements == 0) continue;
            if (array.elements == nullptr)
                RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordNoValuesToWrite);
            WriteArray(stream_, array.elements, TransferType(type), TransferCount(type, elements),
                       context_);
            // Counts whole values of the original type, not the doubled count handed to WriteArray
            // for pairs.
            position_ += elements * StoredValueSize(type);
        }
        return;
    }
    if (count == 0) return;
    if (value.values == nullptr)
        RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordNoValuesToWrite);
    if (type == kValueText) {
        WriteBytes(value.values,
                   static_cast<int64_t>(std::strlen(static_cast<const char*>(value.values))));
        return;
    }
    WriteArray(stream_, value.values, TransferType(type), TransferCount(type, count), context_);
    position_ += count * StoredValueSize(type);
}

// First half of storing a value: WriteObject calls this for all values before it writes any
// record, and passes the answer to WriteRecord afterwards.
uint32_t BinaryObjectWriter::WriteValueData(const RecordValue& value) {
    const int64_t size = SizeOfValue(value);
    if (size < 0 || size > UINT32_MAX)
        RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordTooLarge);
    switch (value.kind) {
    case ValueKind::ColorInfo:
        return WriteColorInfo(*static_cast<const ColorInfo*>(value.values));
    case ValueKind::Object: {
        auto* object = const_cast<kroobject*>(static_cast<const kroobject*>(value.values));
        // A nested object is stored by position, and ReadRecord refuses a size of 4 or less for
        // one, so such a size is stopped before anything is written.
        if (size <= 4)
            RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordObjectWithoutData);
        // A member of a class without a file form cannot be stored in its holder's file: the
        // text form answers the same (an object saved alone answers the missing slot's code).
        if (object != nullptr && object->typeId != 0 && object->write == nullptr)
            RaiseError(kKroErrorNotSupported, context_);
        RequireObjectSlot(object, ObjectSlot::Write, context_);
        // The class's write starts at this writer's running position and puts the nested data and
        // block among the holder's data, ahead of the holder's own block.
        ObjectIo io{stream_, nullptr, kFormBinary, 0, position_, 0, 0, 0, 0};
        object->write(object, &io);
        // Takes over how far the nested write got; without this the positions of all later values
        // would be too low.
        position_ = io.position;
        if (io.blockPosition < 0 || io.blockPosition > UINT32_MAX)
            RaiseError(kKroErrorWriteFailed, context_);
        // The block is what a reader must start from; the nested object's data lies before it, so
        // the starting position would be no use.
        return static_cast<uint32_t>(io.blockPosition);
    }
    case ValueKind::Plain:
        break;
    }
    // Such a value fits in the record itself and is written later by WriteRecord, which ignores
    // the 0.
    if (size <= 4) return 0;
    uint32_t at = FilePosition();
    WriteValues(value);
    return at;
}

void BinaryObjectWriter::WriteRecord(const RecordValue& value, uint32_t dataPosition) {
    const int64_t size = SizeOfValue(value);
    if (size < 0 || size > UINT32_MAX)
        RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordTooLarge);
    // WriteObject leaves values of size 0 out of its count by the same test; the two must agree or
    // the reader would take the link for a record.
    if (size == 0) return;
    WriteWord(value.key);
    WriteWord(static_cast<uint32_t>(size));
    // A plain 2-byte value makes a record of 4 + 4 + 2 = 10 bytes, without padding; a record with
    // a position takes 12.
    if (size > 4 || value.kind != ValueKind::Plain)
        WriteWord(dataPosition);
    else
        WriteValues(value);
}

// Works in two passes because records hold positions of data that must exist first. Starting at 20
// with a 2-byte and a 12-byte plain value, the data of the second fills 20 to 31 and the block
// starts at 32: count 2, records 10 and 12, link 4, so the writer ends at 60.
uint32_t BinaryObjectWriter::WriteObject(std::span<const RecordValue> records) {
    if (records.size() > UINT16_MAX)
        RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordTooManyRecords);
    // Up to 256 positions stay on the stack; a longer list gets a heap array that is released on
    // return.
    uint32_t positions[256];
    std::unique_ptr<uint32_t[]> many;
    uint32_t* dataPositions = positions;
    if (records.size() > std::size(positions)) {
        many = std::make_unique<uint32_t[]>(records.size());
        dataPositions = many.get();
    }
    uint16_t written = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        dataPositions[i] = WriteValueData(records[i]);
        if (SizeOfValue(records[i]) != 0) ++written;
    }
    // Taken after all data is out and before the count word, since this is the position that a
    // holder's record or a link has to name.
    uint32_t block = FilePosition();
    WriteShort(written);
    for (size_t i = 0; i < records.size(); ++i)
        WriteRecord(records[i], dataPositions[i]);
    // A link of 0 ends the chain for ReadObject.
    WriteWord(0);
    return block;
}

// Whoever passed the ObjectIo continues from these two values: WriteValueData goes on at the
// position and stores the block position in the holder's record.
void BinaryObjectWriter::FinishObjectIo(ObjectIo* io, uint32_t blockPosition) const {
    io->position = position_;
    io->blockPosition = blockPosition;
}

uint32_t WriteObjectRecords(ObjectIo* io, std::span<const RecordValue> records,
                            LibraryContext* context) {
    BinaryObjectWriter writer(io, context);
    uint32_t block = writer.WriteObject(records);
    writer.FinishObjectIo(io, block);
    return block;
}

uint32_t WriteKeyList(ObjectIo* io, std::span<const RecordValue> entries, LibraryContext* context) {
    constexpr size_t kKeyListCapacity = 128;
    // Checked before the first byte goes out, so a list that is too long leaves the stream
    // untouched.
    if (entries.size() > kKeyListCapacity)
        RaiseError(kKroErrorBadArgument, context, Refusal::kRecordTooManyKeys);
    return WriteObjectRecords(io, entries, context);
}

// ---- reader ----

BinaryObjectReader::BinaryObjectReader(Stream* stream, LibraryContext* context)
    : stream_(stream), context_(context), length_(StreamLength(stream)) {}

// Carries the depth over from the holder's reader, so that the nesting limit counts along the
// whole chain of objects. The class initializer is not carried over: this reader starts with the
// default one.
BinaryObjectReader::BinaryObjectReader(ObjectIo* io, LibraryContext* context)
    : BinaryObjectReader(io->stream, context) {
    nesting_ = io->nesting;
}

int64_t BinaryObjectReader::Tell() const {
    return TellStream(stream_);
}

// A negative length_ means the length is unknown and turns the upper bound off. The position just
// at the end is allowed.
void BinaryObjectReader::Seek(int64_t position) {
    if (position < 0 || (length_ >= 0 && position > length_))
        RaiseError(kKroErrorReadPastEnd, context_, Refusal::kRecordSeekPastTheFile);
    SeekStreamOrRaise(stream_, position, kSeekFromStart, context_);
}

void BinaryObjectReader::ReadBytes(void* bytes, int64_t count) {
    ReadStreamBytes(stream_, bytes, count, context_);
}

uint16_t BinaryObjectReader::ReadShort() {
    uint16_t value = 0;
    // The context's scratch buffer is shared, so the number is converted into a local at once and
    // nothing may be kept in the buffer between reads.
    ReadBytes(context_->scratchBuffer, 2);
    SwapFromFileOrder(context_->scratchBuffer, &value, kValueInt16, 1);
    return value;
}

uint32_t BinaryObjectReader::ReadWord() {
    uint32_t value = 0;
    ReadBytes(context_->scratchBuffer, 4);
    SwapFromFileOrder(context_->scratchBuffer, &value, kValueCode, 1);
    return value;
}

// Reads the words in the order WriteHeader wrote them. Just the second of the four 16-bit words is
// compared; the other three are read to step over them.
uint32_t BinaryObjectReader::ReadHeader(uint16_t expectedForm) {
    char magic[sizeof kMagic];
    ReadBytes(magic, sizeof magic);
    if (std::memcmp(magic, kMagic, sizeof kMagic) != 0)
        RaiseError(kKroErrorNotObjectFile, context_, Refusal::kNotAnObjectFile);
    ReadShort();
    if (ReadShort() != expectedForm) RaiseError(kKroErrorNotSuitable, context_);
    ReadShort();
    ReadShort();
    uint32_t first = ReadWord();
    if (first != 0) Seek(first);
    return first;
}

void BinaryObjectReader::SkipRecord() {
    uint32_t size = ReadWord();
    // A value of more than 4 bytes is represented here by its 4-byte position.
    Seek(Tell() + (size <= 4 ? size : 4));
}

// With a count of 2, at least 2 * 9 + 4 = 22 bytes must follow the count word: the records and the
// link.
uint16_t BinaryObjectReader::ReadBlockCount(int64_t* walked) {
    const uint16_t count = ReadShort();
    // A count whose records cannot fit in the rest of the file would read past its end.
    if (length_ >= 0 && Tell() + kSmallestRecord * count + 4 > length_)
        RaiseError(kKroErrorReadPastEnd, context_, Refusal::kRecordBlockPastTheFile);
    *walked += kSmallestBlock + kSmallestRecord * count;
    // In a 100-byte file a block of 2 records charges 6 + 18 = 24, so a link back to itself is
    // caught at the fifth visit, when 120 exceeds 100. A stream of unknown length is stopped after
    // 2^32 charged bytes instead.
    const int64_t limit = length_ >= 0 ? length_ : kUnknownLengthWalkLimit;
    if (*walked > limit) RaiseError(kKroErrorNotObjectFile, context_);
    return count;
}

// Tracks in `left` how many bytes of the record remain, so that the lengths found in the data are
// checked against both the record and the caller's room before values are read.
void BinaryObjectReader::ReadValues(uint32_t key, RecordRoom& room, int64_t size) {
    int64_t left = size;
    uint32_t type = KeyValueTypeOf(key);
    if (type == kValueTypeFollows) {
        if (left < 4) RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordNoTypeWord);
        type = ReadWord();
        left -= 4;
        // The room was laid out for one type, so a file that names another is refused instead of
        // converted.
        if (type != room.type)
            RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordTypeNotTheKeys);
    }
    const int64_t element = StoredValueSize(type);
    if (element == 0) RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordUnknownType);
    const int64_t count = KeyCount(key);
    if (KeyIsCountedArray(key)) {
        if (static_cast<int64_t>(room.arrays.size()) < count)
            RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordTooManyArrays);
        for (int64_t i = 0; i < count; ++i) {
            ArrayRoom& array = room.arrays[i];
            // Lets a record stop after a whole array when the room permits it: the remaining
            // arrays become empty. Otherwise the missing length word is an error.
            if (left == 0 && room.arraysMayEnd) {
                array.count = 0;
                continue;
            }
            if (left < 4) RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordNoArrayLength);
            // Read as signed, so a length word with its top bit set turns negative and fails the
            // next check.
            const int64_t elements = static_cast<int32_t>(ReadWord());
            left -= 4;
            if (elements < 0 || elements > array.capacity)
                RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordArrayPastItsRoom);
            // With 10 bytes left, 3 elements of 4 bytes need 12 and are refused, as they would run
            // into whatever follows the record.
            if (elements * element > left)
                RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordArrayPastTheRecord);
            if (elements > 0) {
                if (array.elements == nullptr)
                    RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordNoRoomForValues);
                ReadArray(stream_, array.elements, TransferType(type),
                          TransferCount(type, elements), context_);
                RequireFiniteRecordValues(type, array.elements, elements, context_);
            }
            array.count = static_cast<int32_t>(elements);
            left -= elements * element;
        }
        if (left != 0) RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordBytesLeftOver);
        return;
    }
    if (room.values == nullptr)
        RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordNoRoomForValues);
    if (type == kValueText) {
        // Equality is refused too, because the terminator needs a byte: a text of 8 bytes needs a
        // capacity of 9.
        if (left >= room.capacity)
            RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordTextPastItsRoom);
        ReadBytes(room.values, left);
        static_cast<char*>(room.values)[left] = '\0';
        return;
    }
    // Capacity is counted in values here, whereas for a text it is in bytes.
    if (count > room.capacity)
        RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordValuesPastTheirRoom);
    if (count * element != left)
        RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordSizeNotTheValues);

    ReadArray(stream_, room.values, TransferType(type), TransferCount(type, count), context_);
    RequireFiniteRecordValues(type, room.values, count, context_);
}

// The temporary parent exists just to hand the context to InitObject. Comparing the type
// afterwards tells whether the handle really became the class asked for.
bool InitObjectOfRegisteredClass(kroobject* object, uint32_t typeId, LibraryContext* context) {
    if (object->data != nullptr || FindRegisteredClass(context, typeId) == nullptr) return false;
    kroobject parent{};
    parent.context = context;
    InitObject(&parent, object, typeId);
    return object->typeId == typeId;
}

// A room with key 0 accepts any class. The stream must stand at the nested block; afterwards it is
// back at the holder's next record.
void BinaryObjectReader::ReadNestedObject(uint32_t key, RecordRoom& room, int64_t returnPosition) {
    if (room.key != 0 && room.key != key) RaiseError(kKroErrorWrongClass, context_);
    auto* object = static_cast<kroobject*>(room.values);
    if (object == nullptr)
        RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordNoRoomForValues);
    // A handle that already has the right class and a read operation is used as it is; any other
    // goes to the initializer, whose refusal, or absence, is a wrong-class error.
    if (object->typeId != key || object->read == nullptr) {
        if (initializer_ == nullptr || !initializer_(object, key, context_))
            RaiseError(kKroErrorWrongClass, context_);
        RequireObjectSlot(object, ObjectSlot::Read, context_);
    }
    // A top-level reader has depth 0, so 32 levels of nested objects are read and the 33rd is
    // refused. This stops an object that contains itself, which the walk count of a single chain
    // cannot notice.
    if (nesting_ >= kNestingLimit) RaiseError(kKroErrorNotObjectFile, context_);
    ObjectIo io{stream_, nullptr, kFormBinary, 0, returnPosition, 0, 0, 0, nesting_ + 1};
    object->read(object, &io);
    // io.position starts as the return position, so the reader goes back there unless the class's
    // read sets another.
    Seek(io.position);
}

// The kind of the room, not the file, decides how the data is read. After data stored elsewhere
// the stream must return to just behind the position word, where the next record or the link
// begins.
void BinaryObjectReader::ReadRecord(uint32_t key, RecordRoom& room) {
    const int64_t size = ReadWord();
    if (size == 0) RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordEmpty);
    if (room.kind == ValueKind::Plain && size <= 4) {
        ReadValues(key, room, size);
        room.found = true;
        return;
    }
    if (size <= 4) RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordInlineForData);
    const int64_t dataPosition = ReadWord();
    const int64_t returnPosition = Tell();
    switch (room.kind) {
    case ValueKind::ColorInfo:
        // The size must match exactly, although the data is read from its block without using the
        // size.
        if (key != kColorInfoKey || size != kColorInfoSize)
            RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordColorInfoSize);
        Seek(dataPosition);
        ReadColorInfo(*static_cast<ColorInfo*>(room.values));
        Seek(returnPosition);
        break;
    case ValueKind::Object:
        Seek(dataPosition);
        ReadNestedObject(key, room, returnPosition);
        break;
    case ValueKind::Plain:
        // Plain data must lie wholly inside the file, which is checked before the room is touched.
        // The other two kinds have just their starting position checked, by Seek.
        if (length_ >= 0 && (dataPosition > length_ || size > length_ - dataPosition))
            RaiseError(kKroErrorReadPastEnd, context_, Refusal::kRecordDataPastTheFile);
        Seek(dataPosition);
        ReadValues(key, room, size);
        Seek(returnPosition);
        break;
    }
    // Reached after a successful read alone, so a room whose record failed is not marked.
    room.found = true;
}

// The first matching room in the span wins, so a room for a particular class must stand before an
// open one (key 0) to get its object. An open room is closed once filled, and several of them take
// objects in file order; a repeated ordinary key is read again into the same room.
int32_t BinaryObjectReader::ReadObject(std::span<RecordRoom> rooms) {
    return ReadObject([rooms](uint32_t key) -> RecordRoom* {
        for (RecordRoom& candidate : rooms) {
            bool anyObject = candidate.kind == ValueKind::Object && candidate.key == 0 &&
                             !candidate.found && IsTypeId(key);
            if (candidate.key == key || anyObject) return &candidate;
        }
        return nullptr;
    });
}

// The walk total is kept across linked blocks, which is what exposes a chain that loops. Repeated
// keys are counted again in the answer, so it can exceed the number of rooms.
int32_t BinaryObjectReader::ReadObject(const std::function<RecordRoom*(uint32_t key)>& roomOf) {
    int32_t read = 0;
    int64_t walked = 0;
    for (;;) {
        const uint16_t count = ReadBlockCount(&walked);
        for (uint16_t i = 0; i < count; ++i) {
            const uint32_t key = ReadKey();
            if (key == 0) return read; // the link word of a block that counts a record too many
            RecordRoom* room = roomOf(key);
            // Unknown keys are no error, so a file may hold records that the caller does not ask
            // for.
            if (room == nullptr) {
                SkipRecord();
                continue;
            }
            ReadRecord(key, *room);
            ++read;
        }
        const uint32_t link = ReadWord();
        if (link == 0) return read;
        FollowLink(link);
    }
}

// The stream must already stand at the block, as ReadNestedObject arranges. The ObjectIo is left
// unchanged, so the return position in it survives for the holder.
int32_t ReadObjectRecords(ObjectIo* io, std::span<RecordRoom> rooms, LibraryContext* context) {
    BinaryObjectReader reader(io, context);
    return reader.ReadObject(rooms);
}

} // namespace kro
