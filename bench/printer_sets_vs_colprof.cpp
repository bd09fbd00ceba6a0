// Printer profiles from every installed characterisation set (/usr/share/color/icc/*.ti3, or
// the sets named on the command line), ours beside colprof -qm on the same training patches,
// each judged as ICC readers read it: held-out patches, gamut volume, the paper's ink, round
// trips by colour class, and how far a constant scale of the file's XYZ moves our relative A2B1.
// One line per set and variant, and one line per set of the build times: ours with the
// defaults and colprof, each a whole build with its ICC write, one run each, and their ratio.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/kro311.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "tests/profilegen/oracle/printer_print_judge.h"
#include "tests/profilegen/oracle/printer_sets.h"

namespace {

using namespace kro;
using namespace kro::test::printer_sets;
namespace judge = kro::test::judge;
namespace pj = kro::test::print_judge;
namespace e = separation_entry;

void PrintJudged(const char* set, const char* who, const Built& b, double inkLimit,
                 const std::vector<fogra::Patch>& heldOut) {
    if (!b.ok) {
        std::printf("%s %s: failed (%s)\n", set, who, b.error.c_str());
        return;
    }
    // Colprof's run writes its file: ours is timed with its write too.
    const double seconds = b.writtenSeconds > 0 ? b.writtenSeconds : b.seconds;
    const judge::Printer printer(b.icc);
    if (!printer.Made()) {
        std::printf("%s %s: Little CMS cannot use the profile\n", set, who);
        return;
    }
    const judge::Spread held = judge::HeldOut(printer, heldOut);
    const judge::Classes c = judge::ClassTrips(printer, inkLimit);
    const test::round_trips::RoundTrips trips = test::round_trips::RoundTripsOf(b.icc, inkLimit);
    std::printf(
        "%s %s: build %.2f s, held-out mean %.2f max %.2f, volume %.0f, paper ink %.1f "
        "%%, trips max: grid %.2f (mean %.2f, worst at CMYK %.0f %.0f %.0f %.0f) ramps %.2f light "
        "%.2f pastel %.2f neutral %.2f dark %.2f\n",
        set, who, seconds, held.mean, held.max, judge::GamutVolume(b.icc), judge::PaperInk(printer),
        c.grid.max, c.grid.mean, trips.worstInks[0], trips.worstInks[1], trips.worstInks[2],
        trips.worstInks[3], c.ramps.max, c.light.max, c.pastelGreys.max, c.neutral.max,
        c.darkSaturated.max);
}

// The forward model alone on the held-out patches, no ICC table between: what the model's
// interpolation costs apart from the profile's sampling, by how many of a patch's inks lie off
// the model's grid levels (mid-cell patches show the interpolation's shape).
void PrintModelAlone(KROInstance* kro, const SetFiles& s, const Variant& v) {
    constexpr int32_t kChannels = 4;
    judge::Spread all, byOffLevels[kChannels + 1], byInk[kChannels];
    const auto inspect = [&](ColorTagData* d) {
        ScopedObjectLock lock(&d->forwardModel);
        const DeviceModelRecord* record = DeviceModelOf(&d->forwardModel);
        for (const fogra::Patch& p : s.split.heldOut) {
            float lab[3];
            EvaluateDeviceModel(&d->forwardModel, p.device.data(), lab);
            const double de = judge::DeltaE00({lab[0], lab[1], lab[2]},
                                              {p.relative[0], p.relative[1], p.relative[2]});
            int32_t off = 0, offInk = 0;
            for (int32_t a = 0; a < kChannels; ++a) {
                bool onLevel = false;
                for (uint32_t l = 0; l <= record->gridCounts[a]; ++l)
                    onLevel |= std::abs(DeviceTableAt(record->levels, int32_t(l), a) -
                                        p.device[size_t(a)]) < 1e-4f;
                off += !onLevel;
                if (!onLevel) offInk = a;
            }
            if (off == 1) byInk[offInk].Add(de);
            all.Add(de);
            byOffLevels[off].Add(de);
        }
    };
    const Built b = BuildOurs(kro, s.name + "_measured.it8", v, "", inspect);
    if (!b.ok || all.count == 0) return;
    std::printf("%s ours model alone, %s: held-out mean %.2f max %.2f; mean by inks off the grid "
                "levels:",
                s.name.c_str(), v.name, all.mean, all.max);
    for (int32_t k = 0; k <= kChannels; ++k)
        if (byOffLevels[k].count > 0)
            std::printf(" %d: %.2f (%lld)", k, byOffLevels[k].mean,
                        static_cast<long long>(byOffLevels[k].count));
    std::printf("; one ink off, by ink:");
    for (int32_t a = 0; a < kChannels; ++a)
        std::printf(" %.2f/%.2f (%lld)", byInk[a].mean, byInk[a].max,
                    static_cast<long long>(byInk[a].count));
    std::printf("\n");
}

// sRGB printed through both profiles by Little CMS (relative colorimetric, float, no black
// point compensation), the inks printed back through colprof's A2B1: the primaries and
// secondaries' least share of colprof's chroma, their most black and hue moved over colprof's,
// the 17^3 grid's mean dE00 from the colours asked and 8-bit optimised against float (each
// through its own profile's A2B1).
void PrintPrinting(const char* set, const Built& ours, const Built& colprof) {
    if (!ours.ok || !colprof.ok) return;
    const judge::Printer press(colprof.icc), own(ours.icc);
    const int intent = INTENT_RELATIVE_COLORIMETRIC;
    const pj::PrintPath mine(ours.icc, intent), theirs(colprof.icc, intent);
    const pj::PrintPath mine8(ours.icc, intent, pj::Source::kSrgb, pj::Precision::kEightBit);
    const pj::PrintPath theirs8(colprof.icc, intent, pj::Source::kSrgb, pj::Precision::kEightBit);
    if (!press.Made() || !own.Made() || !mine.Made() || !theirs.Made() || !mine8.Made() ||
        !theirs8.Made())
        return;
    const auto m = pj::PrintPrimaries(mine, press);
    const auto t = pj::PrintPrimaries(theirs, press);
    double share = 1e9, black = -1e9, hue = -1e9;
    const char* least = "";
    for (size_t k = 0; k < m.size(); ++k) {
        const double s = pj::Chroma(m[k].printed) / pj::Chroma(t[k].printed);
        if (s < share) least = pj::kSrgbPrimaries[k].name;
        share = std::min(share, s);
        black = std::max(black, m[k].inks[3] - t[k].inks[3]);
        hue = std::max(hue, m[k].HueMoved() - t[k].HueMoved());
    }
    const std::vector<pj::Colour> grid = pj::SrgbGrid(17);
    std::printf("%s printing sRGB, relative colorimetric: primaries' chroma at least %.2fx "
                "colprof's (%s), black at most %+.1f %%, hue moved at most %+.1f degrees over "
                "colprof's; 17^3 printed vs asked mean dE00 %.2f (colprof %.2f); 8-bit optimised "
                "vs float max %.2f (colprof %.2f)\n",
                set, share, least, black, hue,
                pj::MissOver(mine, press, pj::Source::kSrgb, grid).mean,
                pj::MissOver(theirs, press, pj::Source::kSrgb, grid).mean,
                pj::PrintsApart(mine8, mine, own, grid).max,
                pj::PrintsApart(theirs8, theirs, press, grid).max);
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // --model [entry=value ...]: only our AdjustMeasured 0 build (with those separation
    // entries set) and the model alone, for quick work on the model.
    std::vector<std::string> names(argv + 1, argv + argc);
    // --keep: the profiles stay in the work folder, named on the last line, for inspection.
    const bool keep = !names.empty() && names.front() == "--keep";
    if (keep) names.erase(names.begin());
    const bool modelOnly = !names.empty() && names.front() == "--model";
    if (modelOnly) names.erase(names.begin());
    std::vector<std::pair<int32_t, float>> entries;
    while (modelOnly && !names.empty() && names.front().find('=') != std::string::npos) {
        const std::string& text = names.front();
        entries.emplace_back(std::atoi(text.c_str()),
                             std::strtof(text.c_str() + text.find('=') + 1, nullptr));
        names.erase(names.begin());
    }
    const std::vector<std::string> sets = InstalledSets(names);
    std::string folder = (fs::temp_directory_path() / "kro-printer-sets-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return 1;
    const std::string root = folder + "/";
    KROInstance* kro = GetKROInstance(root.c_str());
    if (kro == nullptr) return 1;
    kroobject* library = InstanceLibraryHandle(kro);
    int failed = 0;
    const Variant defaults{"defaults", nullptr};
    const Variant unadjusted{"AdjustMeasured 0", [&entries](float* p) {
                                 p[e::kAdjustMeasured] = 0;
                                 for (const auto& [entry, value] : entries)
                                     p[entry] = value;
                             }};
    const Variant high{"HighQuality", nullptr, kHighQuality};
    for (const std::string& ti3 : sets) {
        const SetFiles s = PrepareSet(library, root, ti3);
        if (!s.ok) {
            std::printf("%s: no chart (unreadable, or a CMYK corner missing)\n", s.name.c_str());
            continue;
        }
        const char* set = s.name.c_str();
        if (modelOnly) {
            const Built ours =
                BuildOurs(kro, s.name + "_measured.it8", unadjusted, root + s.name + "_ours.icc");
            PrintJudged(set, "ours as measured, AdjustMeasured 0", ours,
                        ours.inkLimit > 0 ? ours.inkLimit : 400, s.split.heldOut);
            PrintModelAlone(kro, s, unadjusted);
            failed |= !ours.ok;
            continue;
        }
        const Variant* variants[] = {&defaults, &unadjusted, &high};
        Built first;
        for (size_t k = 0; k < std::size(variants); ++k) {
            const Variant& v = *variants[k];
            const Built ours = BuildOurs(kro, s.name + "_measured.it8", v,
                                         root + s.name + "_" + std::to_string(k) + "_ours.icc");
            if (k == 0) first = ours;
            PrintJudged(set, (std::string("ours as measured, ") + v.name).c_str(), ours,
                        ours.inkLimit > 0 ? ours.inkLimit : 400, s.split.heldOut);
            failed |= !ours.ok;
        }
        PrintModelAlone(kro, s, unadjusted);
        const Built rel =
            BuildOurs(kro, s.name + "_relative.it8", unadjusted, root + s.name + "_rel_ours.icc");
        PrintJudged(set, "ours media-relative, AdjustMeasured 0", rel, 400, s.split.heldOut);
        // Timed: a profile fetched from the tool cache would take no time.
        const Built colprof =
            BuildColprof(root + s.name + "_measured", 400, "", "", ToolCache::kBypass);
        PrintJudged(set, "colprof -qm as measured", colprof, 400, s.split.heldOut);
        if (first.ok && colprof.ok)
            std::printf("%s build with the ICC write: ours %.2f s, colprof %.2f s, ratio %.1f\n",
                        set, first.writtenSeconds, colprof.seconds,
                        colprof.seconds / first.writtenSeconds);
        PrintPrinting(set, first, colprof);
        // A constant scale of every XYZ moves nothing relative.
        const SetFiles scaled = PrepareSet(library, root, ti3, 0.6, "x06");
        const Built plain = BuildOurs(kro, s.name + "_measured.it8", defaults, root + "plain.icc");
        const Built moved =
            BuildOurs(kro, scaled.name + "_measured.it8", defaults, root + "scaled.icc");
        if (plain.ok && moved.ok) {
            const judge::Printer a(plain.icc), b(moved.icc);
            const judge::Spread apart = judge::Apart(a, b);
            std::printf("%s: XYZ x 0.6 moves the relative A2B1 by mean %.2f max %.2f dE00\n", set,
                        apart.mean, apart.max);
            PrintJudged(set, "ours XYZ x 0.6, defaults", moved, 400, scaled.split.heldOut);
        }
    }
    FreeKROInstance(kro);
    std::error_code ignored;
    if (keep)
        std::printf("profiles kept in %s\n", folder.c_str());
    else
        fs::remove_all(folder, ignored);
    return failed;
}
