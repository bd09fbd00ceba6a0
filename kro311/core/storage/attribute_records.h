// Object-file records described by a class's attribute table: one record per key of the rows
// marked kInFile (their fields in the object's data), in row order, after the ColorInfo when
// the table's group is the ColorInfo keys. A row may carry its records under a key of its own
// (fileKey) and only in the files of some kinds (kinds, with the table's kindHeld). Values:
// plain values of the file key's type, texts (Chars), counted arrays of a fixed count (extent)
// or of the count another field holds (countHeld). A family of kFamilyEach keys steps by the
// bytes one key's values take in the data (two per 16-bit value). A class adds its nested
// objects after the values and picks the writer of the form; the readers here read both forms.
#ifndef KRO311_CORE_STORAGE_ATTRIBUTE_RECORDS_H
#define KRO311_CORE_STORAGE_ATTRIBUTE_RECORDS_H

#include <cstdint>
#include <functional>
#include <vector>

#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/record_values.h"

namespace kro {

// One key of a file row as its record sees it.
struct FileField {
    const KeyRow* row;
    uint32_t key;     // the key of the record
    uint8_t* field;   // its first value in the data
    int32_t capacity; // counted arrays: the room of each array, in elements
    int32_t elements; // counted arrays: the elements each array holds (from countHeld: as held)
    int64_t bytes;    // what the key's values take in the data
};

// Which rows a walk visits: those the files of the data's kind carry, or those of every kind
// (a reader, which learns the kind from the file).
enum class FileKinds : uint8_t { OfTheData, Every };

// Whether the row's records are in the files of the data's kind (or, for Every, of any kind).
bool RowInFiles(const KeyTable& table, const KeyRow& row, const void* data, FileKinds kinds);
// Key k of the row in the data; field is null when the row keeps nothing there or its file
// key's type has no stored form.
FileField FileFieldOf(const KeyRow& row, void* data, int32_t k);

// Calls visit(const FileField&) for every key of the file rows, in row order.
template <class Visit>
void ForEachFileField(const KeyTable& table, void* data, FileKinds kinds, Visit&& visit) {
    for (const KeyRow& row : table.rows) {
        if (!RowInFiles(table, row, data, kinds)) continue;
        for (int32_t k = 1; k <= row.keys; ++k) {
            const FileField field = FileFieldOf(row, data, k);
            if (field.field != nullptr) visit(field);
        }
    }
}

// The records of an object's data in file order, and the arrays they point at (each record's
// own vector, which stays where it is while more are added).
struct AttributeRecords {
    std::vector<std::vector<ConstArray>> arrays;
    std::vector<RecordValue> values;
};
// kKroErrorBadArgument for an array count outside 0 .. its room.
void DescribeAttributeRecords(const KeyTable& table, const void* data, AttributeRecords* out,
                              LibraryContext* context);
// Copies the fields of the records the data's files carry (of its kind) into `to`, a data of
// the same layout: what an object of that kind keeps.
void CopyFileFields(const KeyTable& table, const void* from, void* to);

// The write slot's work in the binary form: the records of the object's data as one object
// block.
void WriteAttributeRecords(const KeyTable& table, kroobject* object, ObjectIo* io);

// Where the record of a nested object (key = its class) is read: an empty handle, or null when
// the object has no room for one (binary: the record is stepped over; text: kKroErrorSyntax).
using NestedObjectRoom = std::function<kroobject*(uint32_t typeId)>;

// The read slot's work, in the ObjectIo's form: the records found go into `data`, laid out as
// the object's data; the fields of records missing from the file keep what they held. The
// first record of a key counts (binary: later ones are stepped over; text: kKroErrorSyntax, as
// for a line no row names). Every array read must hold the elements its row says, counted
// after all records are in (kKroErrorBadArgument). The text form carries no ColorInfo.
void ReadAttributeRecords(const KeyTable& table, void* data, ObjectIo* io, LibraryContext* context,
                          const NestedObjectRoom& nested = {});

} // namespace kro

#endif
