// Printer separation against ArgyllCMS. The synthetic CMYK printer of the model tests is measured
// on the IT8.7/3 chart (928 patches) and written as a .ti3; then, one core, no threads:
//   ours: the Neugebauer-kind forward model, the 101-level device boundary with the corners, the
//         black point, and BuildSeparationTables (mapping method 1, the level builders; the
//         default parameters as a generation run hands them) into a 33^3 Lab grid, each stage
//         timed;
//   peer: colprof -v -qm -l300 on the same .ti3 (total ink 300 %, as ours);
//   round trip: for the grid nodes inside our device boundary, the device values of each table
//         (colprof's through xicclu -fb -ir) printed by the synthetic printer itself, and the
//         dE76 against the node's colour.
// One line: "separation33: ours X s, colprof Y s, ratio Z, dE mean/p95/max ours a/b/c, colprof
// d/e/f" (the ratio is colprof's time over ours), after one line of our stages. --mapping N
// picks another mapping method (9: none, the grid's colours separated as they are).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/forward_model.h"
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/mappedtables/mapped_tables.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "kro311/gamut/separation/black_point_search.h"
#include "kro311/gamut/separation/separation_drivers.h"
#include "kro311/gamut/separation/separation_table.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "tests/cubes/devicemodels/synthetic_printers.h"

namespace {

using namespace kro;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr float kInkLimit = 3.0f;
// --mapping N: the gamut-mapping method (a code outside 0..3 separates the grid's own colours).
int32_t gMappingMethod = 1;
constexpr int32_t kGrid = 33;
constexpr int32_t kLevels = 101;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Errors {
    double mean = 0, p95 = 0, max = 0;
};
Errors ErrorsOf(std::vector<double> e) {
    Errors r;
    if (e.empty()) return r;
    std::sort(e.begin(), e.end());
    for (double v : e)
        r.mean += v;
    r.mean /= double(e.size());
    r.p95 = e[e.size() * 95 / 100];
    r.max = e.back();
    return r;
}

// The node values of the grid's axes: L* 0..100, a* and b* -128..128.
float AxisValue(int32_t axis, int32_t i) {
    const float t = float(i) / float(kGrid - 1);
    return axis == 0 ? 100.0f * t : -128.0f + 256.0f * t;
}

// Every node's colour from the axes.
void FillGrid(const SeparationTable& nodes) {
    for (int32_t k = 0; k < kGrid; ++k)
        for (int32_t j = 0; j < kGrid; ++j)
            for (int32_t i = 0; i < kGrid; ++i) {
                const int64_t n = nodes.Node(i, j, k);
                nodes.At(0, n) = AxisValue(0, i);
                nodes.At(1, n) = AxisValue(1, j);
                nodes.At(2, n) = AxisValue(2, k);
            }
}

// The defaults as a generation run hands them to the builders: the hue offsets of the three
// mapping blocks made absolute and their lightness rows rescaled onto the black and white L*.
void AdjustAsGenerationRun(float* rows, float blackL, float whiteL) {
    for (int32_t block : {600, 800, 1000})
        for (int32_t k = 0; k < 6; ++k)
            rows[block + 41 + k] += rows[350 + k];
    for (int32_t row : {612, 812, 1012}) {
        const float x = rows[row], r = 100.0f * blackL / whiteL;
        rows[row] = x <= 100.0f ? x * blackL / whiteL : r + (x - 100.0f) * (whiteL - r) / 100.0f;
    }
}

double PrintedError(const test::DeviceColor& printer, const float* device, const float* lab) {
    double d[4], printed[3];
    for (int32_t c = 0; c < 4; ++c)
        d[c] = std::clamp(double(device[c]), 0.0, 1.0);
    printer(d, printed);
    return std::sqrt((printed[0] - lab[0]) * (printed[0] - lab[0]) +
                     (printed[1] - lab[1]) * (printed[1] - lab[1]) +
                     (printed[2] - lab[2]) * (printed[2] - lab[2]));
}

struct Stages {
    double model = 0, boundary = 0, blackPoint = 0, separation = 0;
};

// Our whole path; the separated grid's device values (fractions) per node into `device`.
bool RunOurs(KROInstance* kro, kroobject* library, const std::vector<std::vector<float>>& patches,
             const std::vector<std::array<double, 3>>& xyz, Stages* stages,
             std::vector<std::array<float, 4>>* device, kroobject* boundaryCopy,
             float* blackLightness, float* whiteLightness,
             std::vector<std::array<float, 4>>* mapped) {
    LibraryContext* context = library->context;
    kroobject table{}, model{}, boundary{}, tag{};
    bool done = RunInFrame(context, [&] {
        CreateObjectKeys(9, library, kTableTypeId, &table, kTableStimulusDimensionKey, 4,
                         kTableResponseDimensionKey, 3, kTableArraylengthKey,
                         int32_t(patches.size()));
        TableData* d = TableDataOf(&table);
        d->info.stimulusCodes[kColorInfoCodeCount - 1] = kCMYK;
        for (size_t i = 0; i < patches.size(); ++i)
            for (int32_t c = 0; c < 4; ++c) {
                d->stimulusArrays[c][i] = patches[i][size_t(c)];
                if (c < 3) d->responseArrays[c][i] = float(xyz[i][size_t(c)]);
            }
        const float lowest[4] = {0, 0, 0, 0}, highest[4] = {1, 1, 1, 1};
        auto start = Clock::now();
        BuildForwardCubeIt873(
            library, &model, {}, &table, kDeviceModelNeugebauer,
            ForwardCubeSettings{lowest, highest, kBuildCubes, kBuildCubes, kKeepAxes, 0.0f, {}});
        stages->model = Seconds(start);
        std::vector<float> levels(kLevels + kCornerLevels);
        for (int32_t l = 0; l < kLevels; ++l)
            levels[size_t(l)] = float(l);
        start = Clock::now();
        BuildModelGamutBoundary(library, &model, kLevels, levels.data(), lowest, highest, 0.0f,
                                kInkLimit, &boundary, 1, 1);
        stages->boundary = Seconds(start);
        float black[4] = {}, blackL = 0, whiteL = 0;
        start = Clock::now();
        FindSeparationBlackPointCmyk(library, &model, lowest, highest, kInkLimit, black, &blackL,
                                     &whiteL, 0);
        stages->blackPoint = Seconds(start);
        *blackLightness = blackL;
        *whiteLightness = whiteL;

        // The printer tag: model, boundary, the 33^3 grid with its axes, the parameters.
        if (kro311::CreateColorTag(*kro, kColorTagClassId, &tag) != 0)
            RaiseError(kro->GetLastError(), context);
        ColorTagData* t = ColorTagDataOf(&tag);
        t->deviceClass = device_class::kPrinter;
        t->forwardModel = model;
        model = kroobject{};
        t->reserved = boundary;
        boundary = kroobject{};
        CreateObjectKeys(13, library, kTable4dTypeId, &t->pcs2Signal.grid,
                         kTable4dStimulusDimensionKey, 3, kTable4dResponseDimensionKey, 5,
                         kTable4dStimuliNumber1Key, kGrid, kTable4dStimuliNumber1Key + 0x1000,
                         kGrid, kTable4dStimuliNumber1Key + 0x2000, kGrid);
        CreateObjectKeys(9, library, kTableTypeId, &t->pcs2Signal.inputCurves,
                         kTableStimulusDimensionKey, 0, kTableResponseDimensionKey, 1,
                         kTableArraylengthKey, 3 * kGrid);
        float* axes = TableDataOf(&t->pcs2Signal.inputCurves)->responseArrays[0];
        for (int32_t a = 0; a < 3; ++a)
            for (int32_t i = 0; i < kGrid; ++i)
                axes[a * kGrid + i] = AxisValue(a, i);
        const SeparationTable nodes = SeparationTableOf(&t->pcs2Signal.grid, 4, context);
        FillGrid(nodes);
        CreateObjectKeys(9, library, kTableTypeId, &t->buildParameters, kTableStimulusDimensionKey,
                         0, kTableResponseDimensionKey, 1, kTableArraylengthKey,
                         kSeparationParameterRows);
        float* rows = TableDataOf(&t->buildParameters)->responseArrays[0];
        SetDefaultSeparationParameters(nullptr, rows);
        rows[231] = kInkLimit;
        rows[202] = 0.0f;                  // the level builders
        rows[341] = float(gMappingMethod); // method 1 unless --mapping says otherwise
        rows[310] = blackL;
        rows[311] = whiteL;
        std::copy(black, black + 4, rows + 320);
        AdjustAsGenerationRun(rows, blackL, whiteL);
        start = Clock::now();
        BuildSeparationTables(t);
        stages->separation = Seconds(start);
        for (int64_t n = 0; n < nodes.nodes; ++n)
            device->push_back({nodes.At(0, n) / 100.0f, nodes.At(1, n) / 100.0f,
                               nodes.At(2, n) / 100.0f, nodes.At(3, n) / 100.0f});
        // The mapping alone once more on the grid's colours: the targets the separation saw.
        if (gMappingMethod == 1) {
            FillGrid(nodes);
            BuildMappedTableMethod1(t);
            for (int64_t n = 0; n < nodes.nodes; ++n)
                mapped->push_back({nodes.At(0, n), nodes.At(1, n), nodes.At(2, n), nodes.At(3, n)});
        }
        // The boundary stays for the in-gamut test.
        *boundaryCopy = t->reserved;
        t->reserved = kroobject{};
    });
    for (kroobject* object : {&table, &model, &boundary, &tag})
        if (object->typeId != 0) ReleaseObject(object, context);
    return done;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--mapping") == 0) gMappingMethod = std::atoi(argv[i + 1]);
    std::string folder = (fs::temp_directory_path() / "kro-separation-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return 1;
    KROInstance* kro = GetKROInstance(folder.c_str());
    if (kro == nullptr || kro311::Create(*kro, kKroKeyRootPath, folder.c_str()) != 0) return 1;
    kroobject* library = InstanceLibraryHandle(kro);

    const test::DeviceColor printer = test::AnalyticPrinter(4);
    const auto patches = test::It873Chart();
    const auto xyz = test::MeasurePatches(patches, printer);
    const std::string base = folder + "/printer";
    test::WriteTi3(base + ".ti3", patches, xyz);

    Stages stages;
    std::vector<std::array<float, 4>> ours;
    kroobject boundary{};
    float blackLightness = 0.0f, whiteLightness = 100.0f;
    std::vector<std::array<float, 4>> mapped;
    if (!RunOurs(kro, library, patches, xyz, &stages, &ours, &boundary, &blackLightness,
                 &whiteLightness, &mapped)) {
        std::printf("separation33: our build failed (error %d)\n", kro->GetLastError());
        return 1;
    }
    // The stages alone: the second mapping run, made only to see its targets, is not ours.
    const double ourSeconds =
        stages.model + stages.boundary + stages.blackPoint + stages.separation;
    std::printf("separation33 stages: model %.3f s, boundary %.3f s, black point %.3f s, "
                "separation %.3f s\n",
                stages.model, stages.boundary, stages.blackPoint, stages.separation);

    const auto peerStart = Clock::now();
    const std::string command = "colprof -v -qm -l300 '" + base + "' >/dev/null 2>&1";
    const bool peer = std::system(command.c_str()) == 0;
    const double peerSeconds = Seconds(peerStart);

    // The in-gamut nodes and their colours.
    std::vector<int64_t> inside;
    std::vector<std::array<float, 3>> colours;
    for (int32_t k = 0; k < kGrid; ++k)
        for (int32_t j = 0; j < kGrid; ++j)
            for (int32_t i = 0; i < kGrid; ++i) {
                float lab[3] = {AxisValue(0, i), AxisValue(1, j), AxisValue(2, k)};
                const std::array<float, 3> colour{lab[0], lab[1], lab[2]};
                // The boundary's end slices, and slices without a neutral contour (darker than
                // the black point), hold every colour; the range between holds only its own.
                if (!(lab[0] > blackLightness + 1.0f && lab[0] < whiteLightness - 1.0f)) continue;
                if (IsColorInGamut(&boundary, lab) == 0 || lab[1] != colour[1] ||
                    lab[2] != colour[2])
                    continue;
                inside.push_back(i + int64_t{kGrid} * (j + int64_t{kGrid} * k));
                colours.push_back(colour);
            }
    ReleaseObject(&boundary, library->context);
    std::vector<double> ourErrors, peerErrors;
    for (size_t m = 0; m < inside.size(); ++m)
        ourErrors.push_back(
            PrintedError(printer, ours[size_t(inside[m])].data(), colours[m].data()));
    if (peer) {
        const std::string in = folder + "/targets.txt", out = folder + "/device.txt";
        {
            std::ofstream lines(in);
            for (const auto& c : colours)
                lines << c[0] << ' ' << c[1] << ' ' << c[2] << '\n';
        }
        const std::string lookup =
            "xicclu -v0 -fb -ir -pl '" + base + ".icc' < '" + in + "' > '" + out + "' 2>/dev/null";
        if (std::system(lookup.c_str()) == 0) {
            std::ifstream values(out);
            for (size_t m = 0; m < colours.size(); ++m) {
                float device[4];
                for (float& v : device)
                    values >> v;
                if (!values) break;
                peerErrors.push_back(PrintedError(printer, device, colours[m].data()));
            }
        }
    }
    // Where our error comes from: how far the mapping moved the in-gamut nodes, and how well the
    // separation met the mapped colours (nodes the mapping set to boundary inks aside).
    if (!mapped.empty()) {
        std::vector<double> moved, met;
        size_t onBoundary = 0;
        for (size_t m = 0; m < inside.size(); ++m) {
            const auto& t = mapped[size_t(inside[m])];
            if (t[0] >= kDoneThreshold) {
                ++onBoundary;
                continue;
            }
            moved.push_back(std::sqrt((t[0] - colours[m][0]) * (t[0] - colours[m][0]) +
                                      (t[1] - colours[m][1]) * (t[1] - colours[m][1]) +
                                      (t[2] - colours[m][2]) * (t[2] - colours[m][2])));
            met.push_back(PrintedError(printer, ours[size_t(inside[m])].data(), t.data()));
        }
        const Errors mv = ErrorsOf(moved), mt = ErrorsOf(met);
        std::printf("separation33 sources: method 1 moved in-gamut nodes by dE mean/p95/max "
                    "%.2f/%.2f/%.2f (%zu set to boundary inks); separation against the mapped "
                    "colours %.2f/%.2f/%.2f\n",
                    mv.mean, mv.p95, mv.max, onBoundary, mt.mean, mt.p95, mt.max);
    }
    const Errors o = ErrorsOf(ourErrors), p = ErrorsOf(peerErrors);
    std::printf("separation33: ours %.2f s, colprof %.2f s, ratio %.2f, dE mean/p95/max ours "
                "%.2f/%.2f/%.2f, colprof %.2f/%.2f/%.2f (%zu in-gamut nodes%s)\n",
                ourSeconds, peer ? peerSeconds : 0.0, peer ? peerSeconds / ourSeconds : 0.0, o.mean,
                o.p95, o.max, p.mean, p.p95, p.max, inside.size(), peer ? "" : "; colprof failed");
    FreeKROInstance(kro);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
