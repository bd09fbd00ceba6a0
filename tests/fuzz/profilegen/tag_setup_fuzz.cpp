// Profile generation's set-up over any bytes: the input as a stored colour tag through the
// Device form (loaded into the caller's handle and rebuilt, not saved), and as the setup file
// under the ColorBook setup of a small colour book.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/kro311.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/profilegen/color_tag_setup.h"
#include "kro311/profilegen/setup/color_book_setup.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

namespace fs = std::filesystem;

kro::fuzz::Session& TheSession() {
    static kro::fuzz::Session session("kro-tag-setup-fuzz");
    // The classes arrive with the first creation on the library handle.
    static const bool opened =
        kro311::Create(*session.kro, kKroKeyRootPath, session.folder.c_str()) == 0;
    (void)opened;
    return session;
}

void RebuildAsStoredTag(kroobject* library, const std::string& path) {
    kroobject tag{};
    if (library->context == nullptr) return;
    kro::RunEntry(library->context, [&] {
        kro::CreateObject(library, kro::kColorTagClassId, &tag, nullptr);
        kro::RebuildStoredColorTag(&tag, path.c_str());
    });
    kro::ReleaseObject(&tag, library->context);
}

// A ColorBook of three Luv colours whose index the setup file's grid lays out.
void BuildColorBookIndex(kroobject* library) {
    LibraryContext* context = library->context;
    kroobject tag{};
    kro::RunEntry(context, [&] {
        kro::CreateObject(library, kro::kColorTagClassId, &tag, nullptr);
        kro::ColorTagData* d = kro::ColorTagDataOf(&tag);
        d->deviceClass = kro::device_class::kColorBook;
        d->signalSpace = 0xc03003;
        kro::CreateObjectKeys(5, library, kro::kNamedColorsClassId, &d->measurements[0],
                              kro::kNamedColorCountKey, 3);
        kro::NamedColorsData* book = kro::NamedColorsDataOf(&d->measurements[0]);
        const float values[9] = {50, 10, -10, 20, -60, 40, 90, 0, 0};
        for (int32_t i = 0; i < 3; ++i) {
            std::strcpy(book->names + i * kro::kNamedColorNameSize, "colour");
            for (int32_t c = 0; c < 3; ++c)
                static_cast<float*>(book->values.channelPointers[c])[i * book->values.stride] =
                    values[3 * i + c];
        }
        book->info.responseCodes[kColorInfoSpaceCode] = 0xc0d003;
        kro::BuildColorBookSetup(&tag, d);
    });
    kro::ReleaseObject(&tag, context);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::fuzz::Session& s = TheSession();
    if (!s.WriteInput(data, size)) return 0;
    kroobject* library = kro::InstanceLibraryHandle(s.kro);
    RebuildAsStoredTag(library, s.file);
    const fs::path setup = fs::path(s.folder) / "csetup";
    std::error_code error;
    fs::create_directories(setup, error);
    fs::copy_file(s.file, setup / "setup.311", fs::copy_options::overwrite_existing, error);
    if (!error) BuildColorBookIndex(library);
    return 0;
}
