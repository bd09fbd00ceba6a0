// Reading the arrays of a data class from its object block into a block that is already sized:
// every array the class expects has room for exactly its element count, and an array found
// with another count is a corrupted file (13). Arrays missing from the file keep their
// zero-filled or default contents.
#ifndef KRO311_OBJECTS_DATA_FILE_H
#define KRO311_OBJECTS_DATA_FILE_H

#include <cstdint>
#include <vector>

#include "kro311/core/object_file_binary.h"
#include "kro311/core/object_io.h"

namespace kro {

class ExpectedArrays {
  public:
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
};

// The form of an object's write or read: binary and text are served, other forms are not the
// business of these classes' slots.
inline bool IsBinaryForm(const ObjectIo* io) {
    return io != nullptr && io->form == kFormBinary;
}

// The binary forms of the three data classes.
void WriteTableBinary(kroobject* table, ObjectIo* io);
void ReadTableBinary(kroobject* table, ObjectIo* io);
void WriteTable4dBinary(kroobject* table, ObjectIo* io);
void ReadTable4dBinary(kroobject* table, ObjectIo* io);
void WriteMatrix3x3Binary(kroobject* matrix, ObjectIo* io);
void ReadMatrix3x3Binary(kroobject* matrix, ObjectIo* io);

} // namespace kro

#endif
