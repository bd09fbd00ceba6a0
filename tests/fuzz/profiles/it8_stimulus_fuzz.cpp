// The printer target's stimulus file over any bytes: the input is the target folder's
// stimulus file, read into a table of a few patches named as a target's locations.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profiles/it8/it8_reader.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

struct StimulusSession {
    kro::fuzz::Session session{"kro-it8-stimulus-fuzz"};
    kroobject* library = nullptr;
    std::string stimulusFile;
    StimulusSession() {
        KROInstance& kro = *session.kro;
        if (kro311::Create(kro, kKroKeyRootPath, session.folder.c_str()) != 0) std::abort();
        library = kro::InstanceLibraryHandle(&kro);
        // The target folder, which a fresh root does not have yet.
        std::filesystem::create_directories(session.folder + "/crefs");
        stimulusFile = session.folder + "/crefs/" + kro::kIt873StimulusFile;
        session.file = stimulusFile;
    }
};

StimulusSession& TheSession() {
    static StimulusSession session;
    return session;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StimulusSession& s = TheSession();
    if (!s.session.WriteInput(data, size)) return 0;
    // Locations as the file names them, with and without their leading zeros, and one it
    // does not name; more locations than the table has samples.
    const std::vector<std::string> locations = {"A01", "A2", "0B01", "AA29", "Z9", "", "C03"};
    KROInstance& kro = *s.session.kro;
    kroobject table{};
    if (kro311::Create(kro, kro::kTableTypeId, &table, kro::kTableArraylengthKey, 5,
                       kro::kTableStimulusDimensionKey, 4, kro::kTableResponseDimensionKey, 3) != 0)
        std::abort();
    kro::RunEntry(s.library->context, [&] {
        kro::ReadIt873StimulusFile(s.library, &table, locations, int64_t(locations.size()));
    });
    kro.DestroyObject(&table);
    return 0;
}
