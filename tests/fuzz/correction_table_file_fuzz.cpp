// A negative-table file of any bytes in the library's negative folder, edited by
// UpdateCorrectionTable: bytes 0-3 choose the four curve values A, B, C and D (some out of
// range); the rest is the file. The edited table is saved beside it.
#include <cstdint>
#include <cstdlib>

#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/kro311.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/photofinishing/negatives/negative_table.h"
#include "tests/fuzz/stored_object_session.h"

namespace {

constexpr size_t kParameterBytes = 4;
constexpr const char* kTableName = "fuzzed";

kro::fuzz::StoredObjectSession& TheSession() {
    static kro::fuzz::StoredObjectSession session = [] {
        kro::fuzz::StoredObjectSession made("kro-correction-table-fuzz");
        KROInstance& kro = made.kro();
        kroobject* library = kro::InstanceLibraryHandle(&kro);
        kroobject matrix{};
        if (kro.Create(2, kro::kMatrix3x3TypeId, &matrix) != 0) std::abort();
        const int32_t saved = kro::RunEntry(library->context, [&] {
            kro::AttributeArguments keys = kro::NegativeFileKeys(library, kTableName);
            AttributeList list = keys.List();
            kro::SaveObject(&matrix, &list);
        });
        kro.DestroyObject(&matrix);
        if (saved != 0) std::abort();
        made.TakeSavedFile(kTableName);
        return made;
    }();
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
