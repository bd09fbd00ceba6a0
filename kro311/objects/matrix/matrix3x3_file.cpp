// Matrix3x3 in object files: the header and the nine elements, in binary and text form.
#include <cstring>

#include "kro311/core/storage/object_file_binary.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/matrix/matrix3x3.h"

namespace kro {

// Stores a matrix as its header and nine elements and builds it again from them. The integer
// tables are not written; reading ends in AllocateMatrix3x3Block, which computes them from the
// elements. Both directions choose between binary and text by the form of the io object, and do
// nothing for any other form.
void WriteMatrix3x3File(kroobject* matrix, ObjectIo* io) {
    Matrix3x3Data* data = Matrix3x3DataOf(matrix);
    const RecordValue records[] = {RecordValue::Info(&data->info),
                                   RecordValue::Plain(kMatrixElementsKey, data->elements)};
    if (IsBinaryForm(io))
        WriteObjectRecords(io, records, matrix->context);
    else if (IsTextForm(io))
        WriteRecordsText(io, kMatrix3x3TypeId, records, matrix->context);
}

void ReadMatrix3x3File(kroobject* matrix, ObjectIo* io) {
    ColorInfo info{};
    float elements[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float rows[3][3];
    // The loop below finds the row rooms at indexes 1 to 3, so this order matters. Info stands
    // last so that the text reader can take the first four rooms and receive the header
    // separately.
    RecordRoom rooms[] = {RecordRoom::Plain(kMatrixElementsKey, elements, 9),
                          RecordRoom::Plain(kMatrixRow1Key, rows[0], 3),
                          RecordRoom::Plain(kMatrixRow2Key, rows[1], 3),
                          RecordRoom::Plain(kMatrixRow3Key, rows[2], 3), RecordRoom::Info(&info)};
    if (IsTextForm(io)) {
        // Every line of a matrix is a header line: nothing is allocated before the end.
        ReadRecordsText(
            io, kMatrix3x3TypeId, &info, std::span(rooms, 4), [] {},
            [] { return std::span<RecordRoom>(); }, matrix->context);
    } else if (IsBinaryForm(io)) {
        ReadObjectRecords(io, rooms, matrix->context);
    } else {
        return;
    }
    // Rows start uninitialised and are copied only when found. A row that was read replaces its
    // part of the nine elements: row index 2 fills elements 6 to 8.
    for (int row = 0; row < 3; ++row)
        if (rooms[1 + row].found) std::memcpy(elements + 3 * row, rows[row], sizeof rows[row]);
    AllocateMatrix3x3Block(matrix, elements, info, matrix->context);
}

} // namespace kro
