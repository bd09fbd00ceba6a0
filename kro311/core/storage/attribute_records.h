// Object-file records described by a class's attribute table: one record per key of the rows
// marked kInFile (their fields in the object's data), after the ColorInfo when the table's
// group is the ColorInfo keys. Plain values and texts only (Int, Word, Float, Double, Chars);
// the binary form only: classes with a text form describe their records themselves.
#ifndef KRO311_CORE_STORAGE_ATTRIBUTE_RECORDS_H
#define KRO311_CORE_STORAGE_ATTRIBUTE_RECORDS_H

#include "kro311/core/runtime/attribute_table.h"
#include "kro311/core/storage/object_io.h"

namespace kro {

// The write slot's work: the records of the object's data as one object block.
void WriteAttributeRecords(const KeyTable& table, kroobject* object, ObjectIo* io);
// The read slot's work: the records found go into `data`, laid out as the object's data; the
// fields of records missing from the file keep what they held.
void ReadAttributeRecords(const KeyTable& table, void* data, ObjectIo* io, LibraryContext* context);

} // namespace kro

#endif
