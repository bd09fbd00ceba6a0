// Synthetic negative tables for the correction and link tests: a film description of four
// stimulus and four response arrays made into a float Table of the library.
#ifndef KRO311_TESTS_PHOTOFINISHING_NEGATIVES_NEGATIVE_FILM_H
#define KRO311_TESTS_PHOTOFINISHING_NEGATIVES_NEGATIVE_FILM_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "tests/objects/library_fixture.h"

namespace kro::test {

struct NegativeFilm {
    int32_t length = 5;
    float stimulus[4][8] = {};
    float response[4][8] = {};
    uint32_t stimulusColorSpace = 0;
};

// A linear film: base densities 0.3, 0.5, 0.7 (grey 0.4), slopes 0.6, 0.65, 0.7 (grey 0.5).
inline NegativeFilm LinearFilm() {
    NegativeFilm film;
    const float base[4] = {0.3F, 0.5F, 0.7F, 0.4F};
    const float slope[4] = {0.6F, 0.65F, 0.7F, 0.5F};
    for (int c = 0; c < 4; ++c) {
        film.response[c][0] = base[c];
        film.response[c][4] = slope[c];
    }
    return film;
}

// Makes `table` a float Table of the film (with `arrays` arrays on each side).
inline void MakeNegative(KROInstance* kro, kroobject* table, const NegativeFilm& film,
                         int32_t arrays = 4) {
    ASSERT_EQ(kro311::Create(*kro, kTableTypeId, table, kTableStimulusDimensionKey, arrays,
                             kTableResponseDimensionKey, arrays, kTableArraylengthKey, film.length),
              0);
    TableData& data = *TableDataOf(table);
    for (int c = 0; c < arrays; ++c)
        for (int i = 0; i < film.length && i < 8; ++i) {
            data.stimulusArrays[c][i] = film.stimulus[c][i];
            data.responseArrays[c][i] = film.response[c][i];
        }
    data.info.stimulusCodes[4] = film.stimulusColorSpace;
}

// The first three response planes (35,937 entries each) of the negative link saved at `path`;
// empty when it cannot be loaded.
inline std::vector<uint8_t> LoadNegativeLinkPlanes(KROInstance* kro, kroobject* library,
                                                   const char* path) {
    constexpr int64_t kPlane = 33 * 33 * 33;
    Handle link(kro);
    std::vector<uint8_t> planes;
    const int32_t failed = RunEntry(library->context, [&] {
        AttributeArguments keys;
        keys.Word(kObjectNameKey).Text(path).Word(kFileFormKey).Int(kFormBinary);
        keys.Word(kObjectKindKey).Int(kKindLinks);
        keys.Word(kByteEntriesKey).Int(kTable4dBytes);
        AttributeList list = keys.List();
        LoadObjectInto(library, &link.object, &list);
    });
    const Table4dData* data = failed == 0 ? Table4dDataOf(&link.object) : nullptr;
    if (data == nullptr) return planes;
    for (int c = 0; c < 3; ++c) {
        const auto* plane = reinterpret_cast<const uint8_t*>(data->dataArrays[c]);
        planes.insert(planes.end(), plane, plane + kPlane);
    }
    return planes;
}

} // namespace kro::test

#endif
