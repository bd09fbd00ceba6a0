// Printer profiles from every installed characterisation set, beside colprof on the same
// patches: the chart's patches (928, or as many as a set has distinct) train both, as measured
// (the paper's own white) or made media-relative, and the set's other patches are held out.
// Each profile is judged as ICC readers read it (tests/profilegen/oracle/printer_judge.h).
#ifndef KRO311_TESTS_PROFILEGEN_ORACLE_PRINTER_SETS_H
#define KRO311_TESTS_PROFILEGEN_ORACLE_PRINTER_SETS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profilegen/layouts/target_list.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/transform/correction_grid.h"
#include "tests/core/ci_run.h"
#include "tests/profilegen/oracle/fogra_split.h"
#include "tests/profilegen/oracle/printer_judge.h"
#include "tests/profilegen/oracle/tool_output_cache.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace kro::test::printer_sets {

namespace fs = std::filesystem;
namespace tl = target_layouts;
namespace fogra = ::kro::test::fogra;

// What a build changes from the defaults: stored separation parameters and the quality code.
struct Variant {
    const char* name;
    std::function<void(float*)> parameters; // null: none changed
    uint32_t quality = 0;                   // 0: the default
};

struct Built {
    bool ok = false;
    double seconds = 0;        // the build (colprof's: the whole run, its file written)
    double writtenSeconds = 0; // ours: the build and the profile's write, as colprof's run
    double inkLimit = 0;       // percent, as the tag's parameters give it
    std::string icc;
    std::string error;
};

// The installed characterisation sets (/usr/share/color/icc/*.ti3), in name order; with names,
// those sets ("FOGRA39L").
inline std::vector<std::string> InstalledSets(const std::vector<std::string>& names = {}) {
    const std::string folder = "/usr/share/color/icc/";
    std::vector<std::string> sets;
    for (const std::string& name : names)
        sets.push_back(folder + name + ".ti3");
    std::error_code ignored;
    if (names.empty())
        for (const auto& entry : fs::directory_iterator(folder, ignored))
            if (entry.path().extension() == ".ti3") sets.push_back(entry.path().string());
    std::sort(sets.begin(), sets.end());
    return sets;
}

// The printer oracle tables over the installed sets run every set when KRO_ALL_PRINTER_SETS=1
// is set, and otherwise the four CI runs (each set costs a colprof build of tens of seconds):
// two presses of the two families (FOGRA29L, FOGRA39L), TR006 and the newsprint TR002.
inline bool AllPrinterSetsAsked() {
    const char* all = std::getenv("KRO_ALL_PRINTER_SETS");
    return all != nullptr && std::string(all) == "1";
}
inline bool SetRunsByDefault(const std::string& name) {
    for (const char* set : {"FOGRA39L", "FOGRA29L", "TR006", "TR002"})
        if (name == set) return true;
    return AllPrinterSetsAsked();
}

// The installed set of that name ("FOGRA39L") and what a test of it lacks: the first of the
// tools or the set's file that is missing, empty when none is.
inline std::string InstalledSetPath(const char* name) {
    return std::string("/usr/share/color/icc/") + name + ".ti3";
}
inline std::string MissingForSet(const std::string& ti3, std::initializer_list<const char*> tools) {
    for (const char* tool : tools)
        if (!::kro::test::written::HaveTool(tool)) return tool;
    return fs::exists(ti3) ? std::string() : ti3;
}

// The set's chart and split, with the measurement files written into the root.
struct SetFiles {
    std::string name; // "FOGRA39L"
    std::vector<tl::MeasuredRow> chart;
    fogra::Split split;
    bool ok = false;
};

inline SetFiles PrepareSet(kroobject* library, const std::string& root, const std::string& ti3,
                           double xyzScale = 1.0, const std::string& suffix = "") {
    SetFiles s;
    s.name = fs::path(ti3).stem().string() + suffix;
    std::vector<tl::MeasuredRow> rows = tl::ReadMeasurementFile(ti3);
    for (tl::MeasuredRow& r : rows)
        for (size_t c = 0; c < 3; ++c)
            r.xyz[c] = float(r.xyz[c] * xyzScale);
    if (xyzScale != 1.0) {
        for (tl::MeasuredRow& r : rows) {
            std::array<double, 3> xyz = {r.xyz[0] / 100.0, r.xyz[1] / 100.0, r.xyz[2] / 100.0};
            std::array<double, 3> lab{};
            ::kro::test::XyzToLab(xyz.data(), lab.data());
            for (size_t c = 0; c < 3; ++c)
                r.lab[c] = float(lab[c]);
        }
    }
    s.chart = tl::ChooseCmykPatches(rows, tl::kIt873ChartPatches);
    s.split = fogra::MakeSplit(rows);
    if (s.chart.empty() || tl::MissingCmykCorner(s.chart)) return s;
    fs::create_directories(root + "crefs");
    if (tl::WriteCmykLayout(library, ti3) != 0) return s;
    fogra::WriteTi3(root + s.name + "_measured.ti3", s.chart);
    fogra::WriteTi3(root + s.name + "_relative.ti3", s.split.training);
    s.ok = tl::WriteIt873MeasurementFile(library, s.chart,
                                         root + "crefs/" + s.name + "_measured.it8") == 0 &&
           tl::WriteIt873MeasurementFile(library, s.split.trainingRows,
                                         root + "crefs/" + s.name + "_relative.it8") == 0;
    return s;
}

// What an oracle test over the set `ti3` lacks: the first of `tools` not installed, else the first
// of `files` (and the set itself) missing; empty when it has all.
inline std::string MissingForSet(const std::string& ti3, const std::vector<std::string>& tools,
                                 const std::vector<std::string>& files = {}) {
    for (const std::string& tool : tools)
        if (!::kro::test::written::HaveTool(tool.c_str())) return tool;
    for (const std::string& file : files)
        if (!fs::exists(file)) return file;
    return fs::exists(ti3) ? std::string() : ti3;
}

// A fixture's SetUp for a set's test: skips where the set or a tool is missing (fails in CI, where
// all are installed), else makes the set-up folder `setupDir`. A skip or failure here ends the
// test before its body.
inline void RequireSetAndTools(const std::string& ti3, std::initializer_list<const char*> tools,
                               const std::string& setupDir) {
    const std::string missing = MissingForSet(ti3, tools);
    if (!missing.empty()) {
        if (::kro::test::InCi()) FAIL() << missing << " is not installed";
        GTEST_SKIP() << missing << " is not installed";
    }
    fs::create_directories(setupDir);
}

inline std::string LastErrorOf(KROInstance* kro) {
    return "error " + std::to_string(kro->GetLastError());
}

// Ours from the crefs file `measurements`, written as `icc`; `seconds` is the build and the write.
// `inspect`, when given, sees the finished tag before it is saved (untimed); an empty `icc` saves
// nothing.
inline Built BuildOurs(KROInstance* kro, const std::string& measurements, const Variant& v,
                       const std::string& icc,
                       const std::function<void(ColorTagData*)>& inspect = {}) {
    namespace pc = printer_creation;
    namespace e = separation_entry;
    Built b;
    b.icc = icc;
    kroobject tag{};
    const auto start = std::chrono::steady_clock::now();
    const bool deferred = v.parameters != nullptr || v.quality != 0;
    int32_t result =
        deferred ? kro311::CreateColorTag(*kro, kColorTagClassId, &tag, kDeviceClassKey,
                                          device_class::kPrinter, pc::kLayoutFile, "IT873.lay",
                                          pc::kMeasurementFile, measurements.c_str(), pc::kDefer, 1)
                 : kro311::CreateColorTag(*kro, kColorTagClassId, &tag, kDeviceClassKey,
                                          device_class::kPrinter, pc::kLayoutFile, "IT873.lay",
                                          pc::kMeasurementFile, measurements.c_str());
    if (result == 0 && deferred) {
        ColorTagData* d = ColorTagDataOf(&tag);
        {
            ScopedObjectLock lock(&d->parameterList);
            VarListData* list = TargetListData(&d->parameterList);
            if (v.quality != 0) list->info.useCodes[4] = v.quality;
            const int32_t entry = FindVarListEntry(*list, color_space::kParameterModel);
            if (entry >= 0 && v.parameters != nullptr)
                v.parameters(static_cast<float*>(list->arrays[entry].channelPointers[0]));
        }
        result = kro311::SetAttributes(*kro, &tag, kColorTagCommandKey,
                                       int32_t{kColorTagRebuildByClass});
    }
    b.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result == 0) {
        ColorTagData* d = ColorTagDataOf(&tag);
        if (d->buildParameters.typeId == kTableTypeId)
            b.inkLimit = 100.0 * static_cast<const TableData*>(d->buildParameters.data)
                                     ->responseArrays[0][e::kMaxTotalInk];
        if (inspect) inspect(d);
        const auto saving = std::chrono::steady_clock::now();
        if (!icc.empty()) result = kro->SaveObjectAs(&tag, 3, icc.c_str());
        b.writtenSeconds =
            b.seconds +
            std::chrono::duration<double>(std::chrono::steady_clock::now() - saving).count();
    }
    if (result != 0) b.error = LastErrorOf(kro);
    b.ok = result == 0;
    ReleaseObject(&tag, InstanceLibraryHandle(kro)->context);
    return b;
}

// colprof -qm from the .ti3 `base` (without its ending) with the ink limit, into base.icc; with
// `options` (say "-S source.icm" for its perceptual and saturation intents from a source gamut)
// into base + suffix + ".icc". A run that dies (seen once in some thirty on a loaded machine,
// after its A2B tables, without a message) is run once more; the error names each run's exit
// status. The profile of a chart already built with the same arguments by another test is taken
// from the tool cache, unless the caller times colprof (a benchmark) and bypasses it.
enum class ToolCache { kUse, kBypass };
inline Built BuildColprof(const std::string& base, double inkLimit, const std::string& options = "",
                          const std::string& suffix = "", ToolCache cache = ToolCache::kUse) {
    constexpr int kRuns = 2;
    Built b;
    b.icc = base + suffix + ".icc";
    const auto start = std::chrono::steady_clock::now();
    const std::string arguments = "-v0 -qm -l " + std::to_string(int(inkLimit + 0.5)) +
                                  (options.empty() ? "" : " " + options);
    const std::string key = tool_cache::KeyOf("colprof", arguments, base + ".ti3");
    std::optional<tool_cache::Hold> hold;
    if (cache == ToolCache::kUse) hold.emplace(key);
    b.ok = cache == ToolCache::kUse && tool_cache::Fetch(key, b.icc);
    for (int run = 0; run < kRuns && !b.ok; ++run) {
        std::string out;
        std::error_code ignored;
        fs::remove(b.icc, ignored);
        const int status = ::kro::test::written::RunTool(
            "colprof " + arguments + " -O '" + b.icc + "' '" + base + "'", &out);
        b.ok = status == 0 && fs::exists(b.icc);
        if (!b.ok)
            b.error += "colprof run " + std::to_string(run + 1) + " answered " +
                       std::to_string(status) + ": " + out + "\n";
        else if (cache == ToolCache::kUse)
            tool_cache::Keep(key, b.icc);
    }
    b.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (b.ok) b.error.clear();
    return b;
}

} // namespace kro::test::printer_sets

#endif
