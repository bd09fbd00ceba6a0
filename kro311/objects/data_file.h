// Reading the arrays of a data class from its object block into a block that is already sized:
// every array the class expects has room for exactly its element count, and an array found
// with another count is a corrupted file (kKroErrorBadArgument). Arrays missing from the file keep
// their zero-filled or default contents.
#ifndef KRO311_OBJECTS_DATA_FILE_H
#define KRO311_OBJECTS_DATA_FILE_H

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_file_text.h"
#include "kro311/core/storage/object_io.h"

namespace kro {

class ExpectedArrays {
  public:
    // The rooms of the arrays, each array's count preset to the expected one (the text form
    // reads that many values). Valid until the next Add.
    std::span<RecordRoom> Rooms();

    // One counted array of `count` elements under key (nothing for a count below 1).
    void Add(uint32_t key, int32_t count, void* elements);
    // k counted arrays of `count` elements each under one key (nothing for k or count below 1).
    void AddFamily(uint32_t key, int32_t k, int32_t count, void* const* elements);
    // Reads the block at the reader's position into the rooms (and the caller's further rooms)
    // and checks the counts found in the expected ones.
    void Read(BinaryObjectReader& reader, std::span<RecordRoom> further = {});

  private:
    struct Family {
        uint32_t key;
        size_t first; // index of the family's first array room
        int32_t k;
    };
    std::vector<ArrayRoom> arrays_;
    std::vector<Family> families_;
    std::vector<RecordRoom> rooms_;
};

// The forms these classes' slots serve; other forms are not their business.
inline bool IsBinaryForm(const ObjectIo* io) {
    return io != nullptr && io->form == kFormBinary;
}
inline bool IsTextForm(const ObjectIo* io) {
    return io != nullptr && io->form == kFormText;
}

// The text form of an object: its class line, then one key line per record (the ColorInfo as
// one line per field), the same records as the binary form.
void WriteRecordsText(ObjectIo* io, uint32_t typeId, std::span<const RecordValue> records,
                      LibraryContext* context);

// Reads the key lines of an object of class typeId up to its End line. Lines of the ColorInfo
// fields fill info, lines of the `header` rooms fill those; at the first other line `allocate`
// runs once and every further line must have a room in `body` (kKroErrorSyntax otherwise). Names
// that several classes share are taken as the keys of this class.
void ReadRecordsText(ObjectIo* io, uint32_t typeId, ColorInfo* info, std::span<RecordRoom> header,
                     const std::function<void()>& allocate,
                     const std::function<std::span<RecordRoom>()>& body, LibraryContext* context);

// The read and write slots of the three data classes: binary and text forms; other forms are
// passed over.
void WriteTableFile(kroobject* table, ObjectIo* io);
void ReadTableFile(kroobject* table, ObjectIo* io);
void WriteTable4dFile(kroobject* table, ObjectIo* io);
void ReadTable4dFile(kroobject* table, ObjectIo* io);
void WriteMatrix3x3File(kroobject* matrix, ObjectIo* io);
void ReadMatrix3x3File(kroobject* matrix, ObjectIo* io);

} // namespace kro

#endif
