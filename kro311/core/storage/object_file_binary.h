// The binary object file: a 20-byte header, then objects, each written data first and then its
// block (u16 n, n records, u32 link). Records are u32 key, u32 size and either the value itself
// (1 to 4 bytes) or the u32 position of its data. Every number is big-endian; positions are
// absolute offsets from the start of the file.
#ifndef KRO311_CORE_STORAGE_OBJECT_FILE_BINARY_H
#define KRO311_CORE_STORAGE_OBJECT_FILE_BINARY_H

#include <cstdint>
#include <functional>
#include <span>

#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/record_values.h"
#include "kro311/core/storage/stream.h"

struct LibraryContext;

namespace kro {

constexpr int32_t kObjectFileHeaderSize = 20;
constexpr int64_t kHeaderLinkPosition = 16;
constexpr uint16_t kBinaryFormWord = 1;
constexpr uint32_t kByteEntriesKey = 0x20f081;
constexpr int32_t kTopLevelRecordSize = 12;
// Objects nested deeper than this in a file are taken for a cycle (kKroErrorNotObjectFile).
constexpr int32_t kNestingLimit = 32;

// Bytes a value occupies in the file (the record's size word): a text its length; a ColorInfo
// 1288; a nested object its class's data size; counted arrays 4 + elements per array; type
// 352 the type word and its values; any other key its count of values of its type.
int64_t SizeOfValue(const RecordValue& value);

class BinaryObjectWriter {
  public:
    // Writes at the stream's current position, which must be its end.
    BinaryObjectWriter(Stream* stream, LibraryContext* context);
    // The class write of a nested object or of a saved object works on the ObjectIo's stream
    // from its running position.
    BinaryObjectWriter(ObjectIo* io, LibraryContext* context);

    int64_t position() const { return position_; }
    // The running position as a file position word; raises kKroErrorWriteFailed past 4 GiB.
    uint32_t FilePosition() const;
    Stream* stream() const { return stream_; }
    LibraryContext* context() const { return context_; }

    // The header with a first-block position of 0; answers 20.
    int32_t WriteHeader(uint16_t formWord);
    void WriteShort(uint16_t value);
    void WriteWord(uint32_t value);
    // A link word of 0 to patch later; answers its position.
    int64_t WriteLinkPlaceholder();
    // Writes value at position and returns to the running position.
    void PatchWord(int64_t position, uint32_t value);

    // The data of a value longer than 4 bytes; answers its position (a ColorInfo's or nested
    // object's: the position of its block), or 0 when the value is stored inline.
    uint32_t WriteValueData(const RecordValue& value);
    // The record itself; dataPosition is what WriteValueData answered. A value of size 0 writes
    // nothing.
    void WriteRecord(const RecordValue& value, uint32_t dataPosition);
    // An object's layout: the data of every value longer than 4 bytes in order, then the block
    // of their records and the link. Answers the block's position.
    uint32_t WriteObject(std::span<const RecordValue> records);
    // The ColorInfo block of a record; answers its block position.
    uint32_t WriteColorInfo(const ColorInfo& info);

    // After a class write through an ObjectIo: hands the running position and the block back.
    void FinishObjectIo(ObjectIo* io, uint32_t blockPosition) const;

  private:
    void WriteBytes(const void* bytes, int64_t count);
    void WriteValues(const RecordValue& value);

    Stream* stream_;
    LibraryContext* context_;
    int64_t position_;
};

// The library's class set-up for nested objects: an empty handle becomes an empty object of a
// registered class; false for a handle that holds data or a class that is not registered.
bool InitObjectOfRegisteredClass(kroobject* object, uint32_t typeId, LibraryContext* context);

// Writes a class's records as one object through the ObjectIo of its write operation and
// stores the running position and block position back into it. Answers the block position.
uint32_t WriteObjectRecords(ObjectIo* io, std::span<const RecordValue> records,
                            LibraryContext* context);
// A key list of at most 128 entries (the form of VarList and Cube): as WriteObjectRecords.
uint32_t WriteKeyList(ObjectIo* io, std::span<const RecordValue> entries, LibraryContext* context);

class BinaryObjectReader {
  public:
    // The stream must be able to seek; its length bounds every position and walk.
    BinaryObjectReader(Stream* stream, LibraryContext* context);
    // Class reads of a nested object receive the stream through their ObjectIo.
    BinaryObjectReader(ObjectIo* io, LibraryContext* context);

    Stream* stream() const { return stream_; }
    LibraryContext* context() const { return context_; }
    int64_t length() const { return length_; }
    // Measures the stream again after something was written to it.
    void Remeasure() { length_ = StreamLength(stream_); }
    int64_t Tell() const;
    // Raises kKroErrorReadPastEnd for a position outside the file.
    void Seek(int64_t position);
    // How an empty handle of a nested object record becomes the file's class; by default the
    // class registry of the context.
    void SetClassInitializer(ObjectClassInitializer initializer) { initializer_ = initializer; }

    // Checks magic (kKroErrorNotObjectFile) and form word (kKroErrorNotSuitable) and answers the
    // first top-level block's position (0 when the file holds no object); the stream is left at it,
    // or after the header.
    uint32_t ReadHeader(uint16_t expectedForm);
    uint16_t ReadShort();
    uint32_t ReadWord();
    uint32_t ReadKey() { return ReadWord(); }
    // Steps over the rest of a record whose key was read.
    void SkipRecord();
    // After the key was read: reads the record's value into its room (kKroErrorBadArgument when the
    // record does not fit the room or its key, kKroErrorWrongClass for a nested object of another
    // class).
    void ReadRecord(uint32_t key, RecordRoom& room);
    // Reads the block at the stream: records whose key has a room are read into it, others
    // are stepped over; a non-zero link is followed. A record count of 0 at the link ends it.
    // A key of 0 ends a block early. Answers the number of records read into rooms.
    int32_t ReadObject(std::span<RecordRoom> rooms);
    // The same walk with the room of each key asked of roomOf (null: the record is stepped
    // over).
    int32_t ReadObject(const std::function<RecordRoom*(uint32_t key)>& roomOf);
    // The ColorInfo block at the stream into info (zero-filled first).
    void ReadColorInfo(ColorInfo& info);
    // The record count of a block along a walk of linked blocks. Each count charges the least
    // bytes its block can take to *walked; a walk that charges more than the file holds has
    // met a block twice (a cycle) and raises kKroErrorNotObjectFile. A count whose records cannot
    // fit in the rest of the file raises kKroErrorReadPastEnd.
    uint16_t ReadBlockCount(int64_t* walked);
    // Goes to the block a link names (kKroErrorReadPastEnd when it lies outside the file).
    void FollowLink(uint32_t link) { Seek(link); }

  private:
    void ReadValues(uint32_t key, RecordRoom& room, int64_t size);
    void ReadNestedObject(uint32_t key, RecordRoom& room, int64_t returnPosition);
    void ReadBytes(void* bytes, int64_t count);

    Stream* stream_;
    LibraryContext* context_;
    int64_t length_;
    ObjectClassInitializer initializer_ = InitObjectOfRegisteredClass;
    int32_t nesting_ = 0;
};

// Reads a class's records from the object block at the ObjectIo's stream.
int32_t ReadObjectRecords(ObjectIo* io, std::span<RecordRoom> rooms, LibraryContext* context);

} // namespace kro

#endif
