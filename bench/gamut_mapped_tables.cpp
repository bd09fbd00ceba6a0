// The gamut-mapped tables on the smooth synthetic CMYK printer (its linear model from a 5^4
// grid of patches and its 101-level boundary from black to paper white, device values kept),
// with the documented default parameters as a generation run hands them on: methods 0 (sub-mode
// 0), 1, 2 and 3 over Lab grids of 33^3 and 65^3 nodes, and of 2^3 nodes, which shows what a
// method spends before its first node (method 2: the source gamut; method 3: the sRGB gamut and
// the cusp tables). Method 3 maps the PCS2Signal grid. Ours only: no peer builds these tables.
// One line per case, "<method>_<n>: ours X s" (processor time of one run, the model and the
// boundary built outside it). One core, no threads.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/timed_runs.h"
#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/forward_model.h"
#include "kro311/gamut/mappedtables/hue_table_builders.h"
#include "kro311/gamut/mappedtables/mapped_tables.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/cubes/devicemodels/synthetic_printers.h"
#include "tests/profilegen/printer/separation_defaults_table.h"

namespace {

using namespace kro;

constexpr int32_t kModelLevels = 5;
constexpr int32_t kBoundaryLevels = 101;
constexpr int32_t kParameterRows = 1200;

void BuildModel(kroobject* library, kroobject* model) {
    const std::vector<std::vector<float>> axes(4, test::EvenLevels(kModelLevels));
    const auto patches = test::GridPatches(axes);
    const auto xyz = test::MeasurePatches(patches, test::AnalyticPrinter(4));
    kroobject table{};
    CreateObjectKeys(9, library, kTableTypeId, &table, kTableStimulusDimensionKey, 4,
                     kTableResponseDimensionKey, 3, kTableArraylengthKey, int32_t(patches.size()));
    TableData* d = TableDataOf(&table);
    d->info.stimulusCodes[kColorInfoCodeCount - 1] = kCMYK;
    for (size_t i = 0; i < patches.size(); ++i) {
        for (int32_t c = 0; c < 4; ++c)
            d->stimulusArrays[c][i] = patches[i][size_t(c)];
        for (int32_t k = 0; k < 3; ++k)
            d->responseArrays[k][i] = float(xyz[i][size_t(k)]);
    }
    std::vector<float> levels;
    for (const auto& axis : axes)
        levels.insert(levels.end(), axis.begin(), axis.end());
    const uint32_t counts[4] = {kModelLevels, kModelLevels, kModelLevels, kModelLevels};
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
    BuildForwardCubeOnExplicitGrid(
        kDeviceModelLinear, library, model, &table, 4, counts, levels.data(),
        ForwardCubeSettings{minima, maxima, kBuildCubes, kBuildCubes, kKeepAxes, 0.0f, {}});
    ReleaseObject(&table, library->context);
}

// The tag: the model, the boundary, the parameters (black and white from the model, the block
// hues made absolute and the black targets rescaled as the colour-list separation does).
void BuildTag(KROInstance* kro, kroobject* library, kroobject* tag, float* black, float* white) {
    kro311::CreateColorTag(*kro, kColorTagClassId, tag);
    ColorTagData* d = ColorTagDataOf(tag);
    d->deviceClass = device_class::kPrinter;
    BuildModel(library, &d->forwardModel);
    const float full[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 0};
    float lab[3] = {};
    EvaluateDeviceModel(&d->forwardModel, full, lab);
    *black = lab[0];
    EvaluateDeviceModel(&d->forwardModel, none, lab);
    *white = lab[0];
    std::vector<float> levels(kBoundaryLevels + kCornerLevels);
    for (int32_t k = 0; k < kBoundaryLevels; ++k)
        levels[size_t(k)] = *black + float(k) * (*white - *black) / 100.0f;
    const float lower[4] = {0, 0, 0, 0}, upper[4] = {1, 1, 1, 1};
    BuildModelGamutBoundary(library, &d->forwardModel, kBoundaryLevels, levels.data(), lower, upper,
                            0.0f, 4.0f, &d->reserved, 0, 1);
    CreateObjectKeys(17, library, kVarListClassId, &d->parameterList, kVarCountKey, 1, kVarKeyKey,
                     0, color_space::kParameterModel, kVarChannelsKey, 0, 1, kVarLengthKey, 0,
                     kParameterRows, kVarTypeKey, 0, int32_t{kArrayFloat});
    auto* p = static_cast<float*>(VarListDataOf(&d->parameterList)->arrays[0].channelPointers[0]);
    for (const auto& [row, value] : test::ExpectedDefaults())
        p[row] = value;
    p[310] = *black;
    p[311] = *white;
    for (int32_t block : {600, 800, 1000})
        for (int32_t k = 0; k < 6; ++k)
            p[block + 41 + k] += p[350 + k];
    for (int32_t row : {612, 812, 1012}) {
        const float x = p[row], r = 100.0f * *black / *white;
        p[row] = x <= 100.0f ? x * *black / *white : r + (x - 100.0f) * (*white - r) / 100.0f;
    }
}

// A fresh n^3 grid in the tag: L* from low to high, a*, b* from -127.5 to 127.5.
void FillGrid(kroobject* library, ColorTagData* d, int32_t n, float low, float high) {
    ReleaseObject(&d->pcs2Signal.grid, library->context);
    CreateObjectKeys(12, library, kTable4dTypeId, &d->pcs2Signal.grid, kTable4dStimulusDimensionKey,
                     3, kTable4dResponseDimensionKey, 5, kTable4dStimuliNumbersKey, n, n, n, 1);
    Table4dData* grid = Table4dDataOf(&d->pcs2Signal.grid);
    const auto step = [n](int32_t i, float lo, float hi) {
        return lo + float(i) * (hi - lo) / float(n - 1);
    };
    for (int32_t ib = 0; ib < n; ++ib)
        for (int32_t ia = 0; ia < n; ++ia)
            for (int32_t iL = 0; iL < n; ++iL) {
                const int64_t node = iL + int64_t{n} * (ia + int64_t{n} * ib);
                grid->dataArrays[0][node] = step(iL, low, high);
                grid->dataArrays[1][node] = step(ia, -127.5f, 127.5f);
                grid->dataArrays[2][node] = step(ib, -127.5f, 127.5f);
                grid->dataArrays[3][node] = 0.0f;
                grid->dataArrays[4][node] = 0.0f;
            }
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each case's line as soon as it is known
    std::string folder = (std::filesystem::temp_directory_path() / "kro-mapped-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return 1;
    KROInstance* kro = GetKROInstance(folder.c_str());
    if (kro == nullptr || kro311::Create(*kro, kKroKeyRootPath, folder.c_str()) != 0) return 1;
    kroobject* library = InstanceLibraryHandle(kro);
    LibraryContext* context = library->context;
    kroobject tag{};
    float black = 0, white = 100;
    if (RunEntry(context, [&] { BuildTag(kro, library, &tag, &black, &white); }) != 0) return 1;
    ColorTagData* d = ColorTagDataOf(&tag);
    for (int32_t method : {0, 1, 2, 3}) {
        for (int32_t n : {2, 33, 65}) {
            double seconds = -1;
            const int32_t failed = RunEntry(context, [&] {
                // Method 0 maps targets already on the printer's lightness scale.
                FillGrid(library, d, n, method == 0 ? black : 0.0f, method == 0 ? white : 100.0f);
                const double start = ThreadSeconds();
                if (method == 0)
                    BuildMappedTableMethod0(&tag, &d->forwardModel, &d->reserved,
                                            &d->pcs2Signal.grid, SeparationParametersOf(d));
                if (method == 1) BuildMappedTableMethod1(d);
                if (method == 2) BuildMappedTableMethod2(d);
                if (method == 3) BuildMappedTableMethod3(d);
                seconds = ThreadSeconds() - start;
            });
            if (failed != 0)
                std::printf("method%d_%d: failed with %d\n", method, n, kro->GetLastError());
            else
                std::printf("method%d_%d: ours %.3f s\n", method, n, seconds);
        }
    }
    kro->DestroyObject(&tag);
    FreeKROInstance(kro);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
