// Forward models built from measurement Tables decoded from the input: the first byte chooses
// kind, channel count, axis mode, demotion and the face Cubes; the next four the level count of
// each axis; then one byte per inner level (its offset from even spacing) and one choosing the
// ink maximum of axis 0; the rest are patches of one byte per channel (below 200: that level
// number of the axis, else a device value off the levels) and three bytes of X, Y, Z.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/forward_model.h"
#include "kro311/cubes/devicemodels/measured_cube.h"
#include "kro311/kro311.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

constexpr size_t kHeaderBytes = 5;
constexpr int32_t kMaxLevels = 4;
constexpr int32_t kMaxPatches = 400;

kro::fuzz::Session& TheSession() {
    static kro::fuzz::Session session("kro-forward-model-fuzz");
    static bool opened = kro311::Create(*session.kro, kKroKeyRootPath, session.folder.c_str()) == 0;
    if (!opened) std::abort();
    return session;
}

struct Decoded {
    int32_t channels = 3;
    uint32_t counts[4] = {};
    std::vector<float> levels;
    float minima[4] = {}, maxima[4] = {};
    std::vector<std::vector<float>> stimuli;
    std::vector<float> xyz;
};

// False when the input is too short for its grid.
bool Decode(const uint8_t* data, size_t size, Decoded* d) {
    if (size < kHeaderBytes) return false;
    d->channels = (data[0] & 4) != 0 ? 4 : 3;
    size_t at = kHeaderBytes;
    std::vector<int32_t> axisStart;
    for (int32_t a = 0; a < d->channels; ++a) {
        d->counts[a] = 2 + data[1 + a] % (kMaxLevels - 1);
        axisStart.push_back(int32_t(d->levels.size()));
        for (uint32_t l = 0; l < d->counts[a]; ++l) {
            float level = float(l) / float(d->counts[a] - 1);
            if (l > 0 && l + 1 < d->counts[a]) {
                if (at >= size) return false;
                level += (float(data[at++]) - 128.0f) / 512.0f;
            }
            d->levels.push_back(level);
        }
        d->minima[a] = d->levels[size_t(axisStart.back())];
        d->maxima[a] = d->levels.back();
    }
    if (at >= size) return false;
    // The ink maximum of axis 0: its last level, or one of its inner levels.
    d->maxima[0] = d->levels[size_t(data[at++] % d->counts[0])];
    const size_t patchBytes = size_t(d->channels) + 3;
    for (; at + patchBytes <= size && int32_t(d->stimuli.size()) < kMaxPatches; at += patchBytes) {
        std::vector<float> p;
        for (int32_t a = 0; a < d->channels; ++a) {
            const uint8_t b = data[at + size_t(a)];
            p.push_back(b < 200 ? d->levels[size_t(axisStart[size_t(a)]) + b % d->counts[a]]
                                : float(b - 200) / 55.0f);
        }
        d->stimuli.push_back(p);
        for (size_t k = 0; k < 3; ++k)
            d->xyz.push_back(float(data[at + size_t(d->channels) + k]) / 255.0f);
    }
    return !d->stimuli.empty();
}

bool MakeTable(kroobject* library, kroobject* table, const Decoded& d) {
    const auto patches = int32_t(d.stimuli.size());
    if (!kro::RunInFrame(library->context, [&] {
            kro::CreateObjectKeys(
                9, library, kro::kTableTypeId, table, kro::kTableStimulusDimensionKey, d.channels,
                kro::kTableResponseDimensionKey, 3, kro::kTableArraylengthKey, patches);
        }))
        return false;
    kro::TableData* t = kro::TableDataOf(table);
    t->info.stimulusCodes[kColorInfoCodeCount - 1] = d.channels == 4 ? kro::kCMYK : kro::kCMY;
    for (int32_t i = 0; i < patches; ++i) {
        for (int32_t c = 0; c < d.channels; ++c)
            t->stimulusArrays[c][i] = d.stimuli[size_t(i)][size_t(c)];
        for (int32_t k = 0; k < 3; ++k)
            t->responseArrays[k][i] = d.xyz[size_t(3 * i + k)];
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Decoded d;
    if (!Decode(data, size, &d)) return 0;
    kro::fuzz::Session& s = TheSession();
    kroobject* library = kro::InstanceLibraryHandle(s.kro);
    kroobject table{}, model{};
    if (!MakeTable(library, &table, d)) return 0;
    const uint8_t choice = data[0];
    const int32_t kind = choice & 1;
    const int32_t axisMode = (choice & 8) == 0     ? kro::kKeepAxes
                             : (choice & 128) != 0 ? kro::kCurveAxes
                                                   : kro::kLineariseAxes;
    const float demotion = (choice & 16) != 0 ? 1.0f : 0.0f;
    const int32_t faces = (choice & 32) != 0 ? kro::kBuildCubes : kro::kSkipCubes;
    const int32_t facets = (choice & 64) != 0 ? kro::kBuildCubes : kro::kSkipCubes;
    const bool built = kro::RunInFrame(library->context, [&] {
        kro::BuildForwardCube(
            library, &model, {}, &table, kind, kro::kTargetExplicitGrid, d.channels, d.counts,
            d.levels.data(),
            kro::ForwardCubeSettings{d.minima, d.maxima, faces, facets, axisMode, demotion, {}});
    });
    if (built) {
        // Evaluate at the grid's ends and centre.
        for (float v : {0.0f, 0.5f, 1.0f}) {
            const float device[4] = {v, v, v, v};
            float lab[3];
            kro::RunInFrame(library->context,
                            [&] { kro::EvaluateDeviceModel(&model, device, lab); });
        }
    } else if (model.typeId != 0) {
        std::abort(); // a failed build leaves the handle empty
    }
    kro::ReleaseObject(&model, library->context);
    kro::ReleaseObject(&table, library->context);
    return 0;
}
