// A scanned target of any content: the first 56 bytes give the geometry words (width, height,
// columns, rows, windows and corners, each bounded to keep a run short), the rest is the scan,
// read as a raw RGB file or, when it starts "II" or "MM", through the image-file readers.
#include <cstdint>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/kro311.h"
#include "kro311/profilegen/layouts/scanned_targets.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

constexpr size_t kGeometryBytes = 14 * 4;

kro::fuzz::Session& TheSession() {
    static kro::fuzz::Session session("kro-scan-fuzz");
    static const bool opened =
        kro311::Create(*session.kro, kKroKeyRootPath, session.folder.c_str()) == 0;
    (void)opened;
    return session;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kGeometryBytes) return 0;
    kro::fuzz::Session& s = TheSession();
    if (!s.WriteInput(data + kGeometryBytes, size - kGeometryBytes)) return 0;
    kroobject* library = kro::InstanceLibraryHandle(s.kro);
    kro::ScanGeometry g{};
    int32_t* words[14] = {&g.width,        &g.height, &g.columns, &g.rows, &g.windowWidth,
                          &g.windowHeight, &g.a.x,    &g.a.y,     &g.b.x,  &g.b.y,
                          &g.c.x,          &g.c.y,    &g.d.x,     &g.d.y};
    // Sizes up to 512 and counts up to 16 keep a run short; corners may lie anywhere near.
    const int32_t low[14] = {0, 0, 0, 0, 0, 0, -64, -64, -64, -64, -64, -64, -64, -64};
    const int32_t high[14] = {512, 512, 16, 16, 64, 64, 600, 600, 600, 600, 600, 600, 600, 600};
    for (int32_t i = 0; i < 14; ++i)
        *words[i] = kro::fuzz::BoundedWord(data + 4 * i, low[i], high[i]);
    kroobject result{};
    kro::RunEntry(library->context,
                  [&] { kro::ReadScannedTarget(library, &result, s.file.c_str(), &g); });
    if (result.typeId != 0) s.kro->DestroyObject(&result);
    return 0;
}
