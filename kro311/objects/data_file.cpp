#include "kro311/objects/data_file.h"

#include <algorithm>

#include "kro311/core/error_frame.h"

namespace kro {

void ExpectedArrays::Add(uint32_t key, int32_t count, void* elements) {
    void* const one[1] = {elements};
    AddFamily(key, 1, count, one);
}

void ExpectedArrays::AddFamily(uint32_t key, int32_t k, int32_t count, void* const* elements) {
    if (k < 1 || count < 1) return;
    families_.push_back({key, arrays_.size(), k});
    for (int32_t i = 0; i < k; ++i)
        arrays_.push_back({count, -1, elements[i]});
}

void ExpectedArrays::Read(BinaryObjectReader& reader, std::span<RecordRoom> further) {
    std::vector<RecordRoom> rooms;
    rooms.reserve(families_.size() + further.size());
    for (const Family& family : families_)
        rooms.push_back(RecordRoom::Arrays(
            family.key, std::span(arrays_.data() + family.first, static_cast<size_t>(family.k))));
    const size_t expected = rooms.size();
    rooms.insert(rooms.end(), further.begin(), further.end());
    reader.ReadObject(rooms);
    std::copy(rooms.begin() + expected, rooms.end(), further.begin());
    rooms.resize(expected);
    for (const RecordRoom& room : rooms) {
        if (!room.found) continue;
        for (const ArrayRoom& array : room.arrays)
            if (array.count != array.capacity) RaiseError(kKroErrorBadArgument, reader.context());
    }
}

} // namespace kro
