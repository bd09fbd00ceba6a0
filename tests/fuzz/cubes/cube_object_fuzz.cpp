// The Cube reader over any bytes: the input is taken as a binary object file whose top-level
// Cube record is read; a cube that loads is evaluated at a few colours of its sample type.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/stream.h"
#include "kro311/cubes/cube.h"

namespace {

struct Session {
    std::string folder;
    KROInstance* kro = nullptr;
    kroobject* library = nullptr;
    Session() {
        folder = (std::filesystem::temp_directory_path() / "kro-cube-fuzz-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) std::abort();
        kro = GetKROInstance(folder.c_str());
        if (kro == nullptr || kro311::Create(*kro) != 0) std::abort();
        library = kro::InstanceLibraryHandle(kro);
    }
};

Session& TheSession() {
    static Session session;
    return session;
}

void EvaluateSome(kroobject* cube) {
    const kro::CubeData& d = *kro::CubeDataOf(cube);
    const int32_t in = d.stimulusDimension;
    const int32_t out = d.responseDimension;
    std::vector<float> floats(size_t(in) + 5), results(size_t(out) + 5);
    std::vector<uint16_t> words(size_t(in) + 1), wordResults(size_t(out) + 1);
    for (int32_t trial = 0; trial < 4; ++trial) {
        for (int32_t k = 0; k < in; ++k) {
            floats[size_t(k)] = float(trial) / 3.0f - 0.1f * float(k);
            words[size_t(k)] = uint16_t(trial * 21845 + k * 4097);
        }
        if (d.dataType == kro::kCubeFloat)
            cube->evaluateColor(cube, 0, in, reinterpret_cast<intptr_t>(floats.data()), out,
                                reinterpret_cast<intptr_t>(results.data()));
        else
            cube->evaluateColor(cube, 0, in, reinterpret_cast<intptr_t>(words.data()), out,
                                reinterpret_cast<intptr_t>(wordResults.data()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Session& s = TheSession();
    LibraryContext* context = s.library->context;
    std::vector<uint8_t> bytes(data, data + size);
    kroobject cube{};
    kro::RunEntry(context, [&] {
        kro::StreamPtr stream(kro::NewBufferStream(bytes.data(), int64_t(bytes.size()), context),
                              kro::StreamCloser(context));
        kro::BinaryObjectReader reader(stream.get(), context);
        const uint32_t block = reader.ReadHeader(kro::kBinaryFormWord);
        if (block == 0) return;
        // The file's top-level block names its objects; the first Cube record is read. Links may
        // come back to it: the room takes one Cube, as a class's reader takes its one member,
        // so that a second read does not drop the first one's blocks (a leak of the harness).
        reader.Seek(block);
        kro::RecordRoom room = kro::RecordRoom::Object(kro::kCubeTypeId, &cube);
        reader.ReadObject([&](uint32_t key) -> kro::RecordRoom* {
            return key == room.key && !room.found ? &room : nullptr;
        });
        if (room.found && cube.typeId == kro::kCubeTypeId && cube.data != nullptr)
            EvaluateSome(&cube);
    });
    if (cube.typeId != 0) s.kro->DestroyObject(&cube);
    return 0;
}
