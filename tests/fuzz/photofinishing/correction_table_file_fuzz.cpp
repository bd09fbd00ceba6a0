// A negative-table file of any bytes in the library's negative folder, edited by
// UpdateCorrectionTable: bytes 0-3 choose the four curve values A, B, C and D (some out of
// range); the rest is the file. The edited table is saved beside it.
#include <cstdint>

#include "kro311/core/storage/object_load_save.h"
#include "kro311/kro311.h"
#include "kro311/photofinishing/negatives/negative_table.h"
#include "tests/fuzz/stored_object_session.h"

namespace {

constexpr size_t kParameterBytes = 4;
constexpr const char* kTableName = "fuzzed";

kro::fuzz::StoredObjectSession& TheSession() {
    static kro::fuzz::StoredObjectSession session(
        "kro-correction-table-fuzz", kTableName, [](kroobject* library, kroobject* object) {
            kro::AttributeArguments keys = kro::NegativeFileKeys(library, kTableName);
            AttributeList list = keys.List();
            kro::SaveObject(object, &list);
        });
    return session;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::fuzz::StoredObjectSession& s = TheSession();
    if (size < kParameterBytes ||
        !s.session.WriteInput(data + kParameterBytes, size - kParameterBytes))
        return 0;
    float values[4];
    for (size_t k = 0; k < 4; ++k)
        values[k] = float(int32_t(data[k]) - 32) / 16.0F;
    s.kro().UpdateCorrectionTable(kTableName, "edited", values);
    return 0;
}
