// Writing the printer target layouts.
#include "tools/target_layouts/target_layout_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/layouts/target_layouts.h"
#include "kro311/profilegen/layouts/target_list.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/transform/correction_grid.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro::target_layouts {

namespace cs = color_space;

namespace {

// These codes go into the use codes of a layout's header, which the two layout writers pass to
// SaveLayout in the order target, 0, model, method, quality.
constexpr uint32_t kIt873Target = 0xc03007;
constexpr uint32_t kIt873HexaTarget = 0xc04007;
constexpr uint32_t kPolynomModel = 0xc03008;
constexpr uint32_t kPenaltyMethod = 0xc02009;
constexpr uint32_t kRegularQuality = 0xc0300a;
// Serves as the record size declared for the ColorName entry and as the limit of each write into
// it, so a name and its terminator stay within the record.
constexpr int32_t kPatchNameSize = 32;
// The device values of a CMYK chart in the layout's key order.
constexpr LayoutChannelOrder kCmykChannelOrder = {0, 1, 2, 3, 4, 5};

// The comparison is exact, and the inks differ in their levels: 60 counts for black but not for
// cyan, magenta or yellow. A patch off the levels is not lost, since ChooseCmykPatches only places
// it later.
bool OnIt873Levels(const std::array<float, 4>& v) {
    static constexpr float kChromatic[] = {0, 10, 20, 40, 70, 100};
    static constexpr float kBlack[] = {0, 20, 40, 60, 80, 100};
    auto on = [](float x, const float* levels) {
        return std::find(levels, levels + 6, x) != levels + 6;
    };
    return on(v[0], kChromatic) && on(v[1], kChromatic) && on(v[2], kChromatic) && on(v[3], kBlack);
}

struct Patch {
    // The order is cyan, magenta, yellow, black, orange, green. A CMYK chart leaves the last two
    // at 0 and saves only the first four.
    std::array<float, 6> device{};
    std::array<float, 3> lab{};
    uint8_t sheet = 0;
};

std::string PatchName(int32_t entry) {
    char name[kPatchNameSize];
    // Names count from 1 while entries count from 0: entry 0 is P0001 and entry 8191 is P8192.
    std::snprintf(name, sizeof name, "P%04d", entry + 1);
    return name;
}

// A chart list: Location (sheet, column, row and the reader's page), the device space, Lab,
// PatchMark, ColorName (patch names) and the separation parameters with their defaults.
int32_t SaveLayout(kroobject* library, const char* name, uint32_t space, int32_t channels,
                   const std::vector<Patch>& patches, int32_t sheets, const uint32_t (&use)[5]) {
    // Patches must come sheet by sheet with equally many on each, because a patch's column and row
    // are worked out from its index alone while its sheet is taken from the patch. Both callers
    // meet this, one with a single sheet and one with three sheets of 375.
    LibraryContext* context = library->context;
    kroobject list{};
    const int32_t failed = RunEntry(context, [&] {
        VarListData header{};
        std::snprintf(header.info.objectVersion, sizeof header.info.objectVersion, "2.0.1R");
        std::snprintf(header.info.stimulusName, sizeof header.info.stimulusName, "IT8.7/3");
        std::snprintf(header.info.info, sizeof header.info.info, "%s", name);
        header.info.stimulusCodes[kColorInfoClassCode] = device_class::kPrinter;
        header.info.stimulusCodes[kColorInfoSpaceCode] = space;
        header.info.responseCodes[kColorInfoSpaceCode] = cs::kLab;
        std::copy(use, use + 5, header.info.useCodes);
        const int32_t n = int32_t(patches.size());
        // The order of these entries is relied on below, where arrays[0] to arrays[5] are
        // addressed by position. A new or moved entry means changing those indexes and the count.
        const struct {
            uint32_t code;
            int32_t channels, samples;
            uint32_t type, bits;
        } entries[] = {// The IT8.7 reader's layout mode keeps the page it fills next in a fourth
                       // Location maximum.
                       {kLocationCode, 4, n, kArrayUInt8, 8},
                       {space, channels, n, kArrayFloat, 32},
                       {cs::kLab, 3, n, kArrayFloat, 32},
                       {kPatchMarkCode, 1, n, kArrayUInt32, 32},
                       {cs::kColorName, 1, n, kArrayRecord, kPatchNameSize},
                       {cs::kParameterModel, 1, kSeparationParameterRows, kArrayFloat, 32}};
        header.count = 6;
        for (int32_t i = 0; i < 6; ++i) {
            header.keys[i] = entries[i].code;
            header.arrays[i] = ArrayDescriptor{};
            header.arrays[i].channels = entries[i].channels;
            header.arrays[i].samples = entries[i].samples;
            header.arrays[i].sampleType = entries[i].type;
            header.arrays[i].bits = entries[i].bits;
        }
        MakeTargetList(library, &list, header);
        // The header is only the template. Ranges and samples go into the list's own data, which
        // exists once MakeTargetList has run.
        VarListData* d = VarListDataOf(&list);
        const int32_t perSheet = n / sheets;
        // Rounded up so that a partly filled last row counts: 375 patches in 32 columns need 12
        // rows, the last holding 23.
        const int32_t rows = (perSheet + kLayoutColumns - 1) / kLayoutColumns;
        // The maxima are counts, whereas the stored sheet, column and row start at 0. The fourth
        // maximum is not set here.
        const float locationMaxima[3] = {float(sheets), float(kLayoutColumns), float(rows)};
        std::copy(locationMaxima, locationMaxima + 3, d->arrays[0].maxima);
        for (int32_t c = 0; c < channels; ++c)
            d->arrays[1].maxima[c] = 100;
        const float labMinima[3] = {0, -128, -128}, labMaxima[3] = {100, 127, 127};
        std::copy(labMinima, labMinima + 3, d->arrays[2].minima);
        std::copy(labMaxima, labMaxima + 3, d->arrays[2].maxima);
        for (int32_t i = 0; i < n; ++i) {
            const Patch& p = patches[size_t(i)];
            // The place starts again on every sheet: with 375 patches a sheet, patch 375 is at
            // column 0, row 0 of the second sheet.
            const int32_t place = i % perSheet;
            SetListWord(d->arrays[0], 0, i, p.sheet);
            SetListWord(d->arrays[0], 1, i, uint32_t(place % kLayoutColumns));
            SetListWord(d->arrays[0], 2, i, uint32_t(place / kLayoutColumns));
            for (int32_t c = 0; c < channels; ++c)
                SetListSample(d->arrays[1], c, i, p.device[size_t(c)]);
            for (int32_t c = 0; c < 3; ++c)
                SetListSample(d->arrays[2], c, i, p.lab[size_t(c)]);
            // Every patch starts as good; WriteFilledLayout later leaves out those that are marked
            // empty after the fill.
            SetListWord(d->arrays[3], 0, i, kGoodPatch);
            auto* patchName =
                reinterpret_cast<char*>(detail::ArraySampleAddress(d->arrays[4], 0, i));
            std::snprintf(patchName, kPatchNameSize, "%s", PatchName(i).c_str());
        }
        SetDefaultSeparationParameters(nullptr,
                                       static_cast<float*>(d->arrays[5].channelPointers[0]));
        // The leading 7 counts the arguments after it. Without an append key, each layout is a
        // save of its own.
        SaveObjectKeys(7, &list, kObjectNameKey, name, kObjectKindKey, int32_t{kKroKindSetup},
                       kFileFormKey, int32_t{kFormBinary});
    });
    // The code to answer comes from the context, and it is taken before the release so that it
    // belongs to the step that failed.
    const int32_t code = failed != 0 ? ContextErrorCode(context) : 0;
    // The handle starts zeroed, so a type id of 0 means the failure came before the list was
    // created and there is nothing to release.
    if (list.typeId != 0) ReleaseObject(&list, context);
    return code;
}

// A rough nominal colour of ink amounts (percent): each ink darkens and pulls towards its hue.
std::array<float, 3> NominalLab(const std::array<float, 6>& inks) {
    // a* and b* of a full ink: cyan, magenta, yellow, black, orange, green.
    static constexpr float kHue[6][2] = {{-37, -50}, {74, -3}, {-6, 95},
                                         {0, 0},     {60, 80}, {-70, 25}};
    static constexpr float kDarkening[6] = {40, 48, 6, 80, 25, 35};
    // The start is the colour of bare paper, which no ink leaves unchanged at 95, 0, -2. Full cyan
    // with full magenta gives L* 95 - 40 - 48 = 7, a* 37 and b* -55 before muting.
    double l = 95, a = 0, b = -2, coverage = 0;
    for (size_t k = 0; k < 6; ++k) {
        const double f = inks[k] / 100.0;
        l -= kDarkening[k] * f;
        a += kHue[k][0] * f;
        b += kHue[k][1] * f;
        coverage += f;
    }
    // Several inks and dark colours hold less chroma: the nominal colours stay printable.
    l = std::max(l, 5.0);
    // Uses L* after its lower bound of 5, so the factor stays above 0. For full cyan and magenta
    // it is 1/2 * 7 / 95, about 0.037, which brings a* to about 1.4 and b* to about -2.
    const double mute = (coverage > 1 ? 1 / coverage : 1) * l / 95;
    return {float(l), float(a * mute), float(b * mute)};
}

} // namespace

std::vector<MeasuredRow> ReadMeasurementFile(const std::string& path) {
    // A file that does not open needs no test of its own: no line is read and the answer is empty,
    // as it is for a file without the needed fields. Callers take an empty answer as unreadable.
    std::ifstream in(path);
    std::vector<MeasuredRow> rows;
    std::string line;
    std::vector<std::string> fields;
    bool inFormat = false, inData = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first)) continue;
        // The first word is compared whole, so BEGIN_DATA and BEGIN_DATA_FORMAT cannot be
        // confused. Lines outside both sections match no branch and are passed over.
        if (first == "BEGIN_DATA_FORMAT")
            inFormat = true;
        else if (first == "END_DATA_FORMAT")
            inFormat = false;
        else if (first == "BEGIN_DATA")
            inData = true;
        else if (first == "END_DATA")
            inData = false;
        else if (inFormat) {
            // Field names are collected over as many lines as the format section has; their order
            // is what ties a data word to its field.
            fields.push_back(first);
            for (std::string w; words >> w;)
                fields.push_back(w);
        } else if (inData) {
            std::map<std::string, float> value;
            // The row is split again from its start because the first word has already been taken
            // from the other stream. Words are divided at white space, so a value containing a
            // space would shift the fields after it.
            std::istringstream all(line);
            for (const std::string& f : fields) {
                std::string w;
                if (!(all >> w)) break;
                // Text such as a sample name turns into 0 here and does no harm, as only the ten
                // fields named below are used. Looking them up by name leaves the file free in its
                // column order.
                value[f] = std::strtof(w.c_str(), nullptr);
            }
            MeasuredRow r{};
            const char* names[10] = {"CMYK_C", "CMYK_M", "CMYK_Y", "CMYK_K", "XYZ_X",
                                     "XYZ_Y",  "XYZ_Z",  "LAB_L",  "LAB_A",  "LAB_B"};
            float* out[10] = {&r.cmyk[0], &r.cmyk[1], &r.cmyk[2], &r.cmyk[3], &r.xyz[0],
                              &r.xyz[1],  &r.xyz[2],  &r.lab[0],  &r.lab[1],  &r.lab[2]};
            for (int k = 0; k < 10; ++k) {
                // One row lacking any of the ten fields empties the whole answer instead of being
                // skipped, so callers never work on part of a chart.
                if (value.count(names[k]) == 0) return {};
                *out[k] = value[names[k]];
            }
            rows.push_back(r);
        }
    }
    return rows;
}

std::vector<MeasuredRow> MergeRepeatedPatches(const std::vector<MeasuredRow>& rows) {
    std::vector<MeasuredRow> distinct;
    std::vector<std::array<double, 3>> sums;
    std::vector<int32_t> counts;
    // Maps a device value to its index in distinct, sums and counts, which grow together. Values
    // must be equal exactly to be merged, and the patches keep the order in which they first
    // appear.
    std::map<std::array<float, 4>, size_t> where;
    for (const MeasuredRow& r : rows) {
        // The size is read before the patch is added, so it is the index the new patch will get.
        // For a known value emplace changes nothing and at leads to the existing entry.
        const auto [at, added] = where.emplace(r.cmyk, distinct.size());
        if (added) {
            distinct.push_back(r);
            sums.push_back({});
            counts.push_back(0);
        }
        for (size_t c = 0; c < 3; ++c)
            sums[at->second][c] += r.xyz[c];
        ++counts[at->second];
    }
    for (size_t i = 0; i < distinct.size(); ++i) {
        // A patch measured once keeps its Lab exactly as the file gives it.
        if (counts[i] == 1) continue;
        double xyz[3], lab[3];
        for (size_t c = 0; c < 3; ++c) {
            xyz[c] = sums[i][c] / counts[i];
            distinct[i].xyz[c] = float(xyz[c]);
        }
        // Lab is computed from the mean XYZ, not averaged, because it is not linear in XYZ. The
        // rows hold XYZ in percent, hence the division: Y readings of 40 and 42 average to 41 and
        // enter as 0.41.
        XyzToLab(xyz[0] / 100, xyz[1] / 100, xyz[2] / 100, kD50White[0], kD50White[1], kD50White[2],
                 &lab[0], &lab[1], &lab[2]);
        for (size_t c = 0; c < 3; ++c)
            distinct[i].lab[c] = float(lab[c]);
    }
    return distinct;
}

float ChartTotalInk(const std::vector<MeasuredRow>& rows) {
    // An empty chart answers 0.
    float highest = 0;
    for (const MeasuredRow& r : rows)
        highest = std::max(highest, r.cmyk[0] + r.cmyk[1] + r.cmyk[2] + r.cmyk[3]);
    return highest;
}

std::optional<std::array<float, 4>> MissingCmykCorner(const std::vector<MeasuredRow>& rows) {
    constexpr int32_t kCorners = 16;
    // Percent: the library's own tolerance of a corner on the limit.
    constexpr float kCornerOnLimitBy = 0.5f;
    constexpr float kFullInk = 100;
    // The limit is that of the rows themselves. In a chart that reaches 300 %, the corners of
    // three and four inks are passed over while those of two inks, at 200 %, are still required.
    const float limit = ChartTotalInk(rows);
    for (int32_t corner = 0; corner < kCorners; ++corner) {
        std::array<float, 4> cmyk{};
        // Bit c of the corner number switches ink c on: corner 5 is binary 0101, cyan and yellow,
        // or 100 0 100 0. Corner 0 is bare paper, so an empty chart is answered with 0 0 0 0.
        for (size_t c = 0; c < 4; ++c)
            cmyk[c] = (corner >> c & 1) != 0 ? kFullInk : 0;
        // A corner of two inks or more at or past the chart's ink limit may not have been
        // printed (a chart generator leaves the corners on its limit out); the model carries it.
        // A single full ink every chart prints.
        if (std::popcount(uint32_t(corner)) >= 2 &&
            cmyk[0] + cmyk[1] + cmyk[2] + cmyk[3] >= limit - kCornerOnLimitBy)
            continue;
        // The match is exact, so a patch at 99.9 does not stand for a corner.
        if (std::none_of(rows.begin(), rows.end(),
                         [&](const MeasuredRow& r) { return r.cmyk == cmyk; }))
            return cmyk;
    }
    return std::nullopt;
}

std::string CmykText(const std::array<float, 4>& cmyk) {
    char text[64];
    std::snprintf(text, sizeof text, "CMYK %g %g %g %g", double(cmyk[0]), double(cmyk[1]),
                  double(cmyk[2]), double(cmyk[3]));
    return text;
}

std::vector<MeasuredRow> ChooseCmykPatches(const std::vector<MeasuredRow>& rows, size_t most) {
    // Merging comes first so that repeated patches do not use up places. The patches on the
    // IT8.7/3 levels then go ahead of the rest, each group in file order, which makes the others
    // the first to be cut when there are more than most.
    const std::vector<MeasuredRow> distinct = MergeRepeatedPatches(rows);
    std::vector<MeasuredRow> chosen;
    for (const MeasuredRow& r : distinct)
        if (OnIt873Levels(r.cmyk)) chosen.push_back(r);
    for (const MeasuredRow& r : distinct)
        if (!OnIt873Levels(r.cmyk)) chosen.push_back(r);
    if (chosen.size() > most) chosen.resize(most);
    const auto paper = std::find_if(chosen.begin(), chosen.end(), [](const MeasuredRow& r) {
        return r.cmyk == std::array<float, 4>{0, 0, 0, 0};
    });
    // With more patches than kCmykPaperEntry, the insert position still lies within the list after
    // the erase. A shorter chart keeps its paper where it is.
    if (paper != chosen.end() && chosen.size() > size_t(kCmykPaperEntry)) {
        // The copy is needed because the erase destroys the element. Inserting after the erase
        // puts the paper at exactly kCmykPaperEntry, wherever it stood before.
        const MeasuredRow white = *paper;
        chosen.erase(paper);
        chosen.insert(chosen.begin() + kCmykPaperEntry, white);
    }
    return chosen;
}

int32_t WriteCmykLayout(kroobject* library, const std::string& measurementFile) {
    const std::vector<MeasuredRow> chosen = ChooseCmykPatches(ReadMeasurementFile(measurementFile));
    // A file that does not open, lacks a field or has no rows ends up here with the same code.
    if (chosen.empty()) return kKroErrorFileOpen;
    return WriteCmykLayoutOfPatches(library, chosen);
}

int32_t WriteCmykLayoutOfPatches(kroobject* library, const std::vector<MeasuredRow>& chosen) {
    // The patches are saved in the order given, with no merging and no moving of the paper, so
    // they should come from ChooseCmykPatches. This test also refuses an empty list, whose paper
    // corner is missing, and so keeps SaveLayout from getting no patches.
    if (MissingCmykCorner(chosen)) return kKroErrorTooFewPatches;
    if (chosen.size() > size_t(kMostLayoutPatches)) return kKroErrorOutOfRange;
    std::vector<Patch> patches;
    for (const MeasuredRow& r : chosen) {
        Patch p;
        std::copy(r.cmyk.begin(), r.cmyk.end(), p.device.begin());
        p.lab = r.lab;
        patches.push_back(p);
    }
    return SaveLayout(library, "IT873.lay", cs::kCMYK, 4, patches, 1,
                      {kIt873Target, 0, kNeugebauerModel, kUnspecifiedMethod, kRegularQuality});
}

int32_t WriteHexaChromeLayout(kroobject* library) {
    // Each sheet: three inks on five levels over black on three; sheet 1 puts orange in place
    // of cyan, sheet 2 green in place of magenta.
    static constexpr float kLevels[] = {0, 20, 40, 70, 100};
    // Three black levels times 5 * 5 * 5 of the other inks make 375 patches a sheet and 1125 in
    // all. The sheet is the outermost loop, which keeps each sheet's patches together as
    // SaveLayout needs.
    static constexpr float kBlack[] = {0, 40, 100};
    std::vector<Patch> patches;
    for (uint8_t sheet = 0; sheet < 3; ++sheet)
        for (float k : kBlack)
            for (float y : kLevels)
                for (float m : kLevels)
                    for (float c : kLevels) {
                        Patch p;
                        p.sheet = sheet;
                        p.device = {c, m, y, k, 0, 0};
                        // The swap moves the amount to the new ink and leaves 0 behind: sheet 1
                        // holds 0, m, y, k, c, 0. It has to come before NominalLab, or the colour
                        // would be that of the replaced ink.
                        if (sheet == 1) std::swap(p.device[0], p.device[4]);
                        if (sheet == 2) std::swap(p.device[1], p.device[5]);
                        p.lab = NominalLab(p.device);
                        patches.push_back(p);
                    }
    return SaveLayout(library, "HIFI.lay", cs::kHexaChrome, 6, patches, 3,
                      {kIt873HexaTarget, 0, kPolynomModel, kPenaltyMethod, kRegularQuality});
}

namespace {

// A float Table of the rows' CMYK percent stimuli and XYZ (0..1) responses, repeats included:
// the fill counts a repeated device value once, with the mean of its measurements.
void MakeMeasurementTable(kroobject* library, kroobject* table,
                          const std::vector<MeasuredRow>& rows) {
    // The leading 9 counts the arguments after it, including the library and the table's handle.
    CreateObjectKeys(9, library, kTableTypeId, table, kTableStimulusDimensionKey, 4,
                     kTableResponseDimensionKey, 3, kTableArraylengthKey, int32_t(rows.size()));
    // Held for the rest of the function, while the table's arrays are written through direct
    // references.
    ScopedObjectLock tableLock(table);
    TableData& t = *TableDataOf(table);
    t.info.stimulusCodes[kColorInfoSpaceCode] = cs::kCMYK;
    t.info.responseCodes[kColorInfoSpaceCode] = cs::kXYZ;
    for (int32_t c = 0; c < 4; ++c) {
        t.stimulusMinima[c] = 0;
        t.stimulusMaxima[c] = 100;
    }
    for (int32_t c = 0; c < 3; ++c) {
        t.responseMinima[c] = 0;
        t.responseMaxima[c] = 1;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        for (int32_t c = 0; c < 4; ++c)
            t.stimulusArrays[c][i] = rows[i].cmyk[size_t(c)];
        // The division matches the response range of 0 to 1 set above: a measured 41 is stored as
        // 0.41. The stimuli stay in percent, with their range of 0 to 100.
        for (int32_t c = 0; c < 3; ++c)
            t.responseArrays[c][i] = rows[i].xyz[size_t(c)] / 100.0f;
    }
}

// The filled layout's measured patches, in layout order, as IT8.7/3 rows named by the chart.
bool WriteFilledLayout(kroobject* layout, const std::string& out) {
    // Has to run inside a RunEntry, as in WriteIt873MeasurementFile, because an unsuitable layout
    // is reported by raising an error and not by the answer, which speaks for the output file
    // alone.
    LibraryContext* context = layout->context;
    ScopedObjectLock layoutLock(layout);
    VarListData* list = TargetListData(layout);
    const int32_t n = TargetPatchCount(*list);
    const ArrayDescriptor* device = RequireListEntry(list, cs::kCMYK, 4, n, context);
    const ArrayDescriptor* lab = RequireListEntry(list, cs::kLab, 3, n, context);
    const ArrayDescriptor* marks = RequireListEntry(list, kPatchMarkCode, 1, n, context);
    // Records carry no range, so the name entry is checked here rather than as a sample entry.
    const int32_t nameEntry = FindVarListEntry(*list, cs::kColorName);
    const ArrayDescriptor* names = nameEntry >= 0 ? &list->arrays[nameEntry] : nullptr;
    if (names == nullptr || names->sampleType != kArrayRecord || names->samples < n ||
        names->channels < 1 || names->channelPointers[0] == nullptr || names->bits < 1)
        RaiseError(kKroErrorBadArgument, context);
    // Opened only once the layout's entries have been checked, since opening empties an existing
    // file.
    std::ofstream file(out);
    file << "IT8.7/3\nORIGINATOR \"make_target_layouts\"\nBEGIN_DATA_FORMAT\n"
         << "SAMPLE_ID SAMPLE_LOC CMYK_C CMYK_M CMYK_Y CMYK_K LAB_L LAB_A LAB_B\n"
         << "END_DATA_FORMAT\nBEGIN_DATA\n";
    int32_t row = 0;
    char value[32];
    for (int32_t i = 0; i < n; ++i) {
        // Skipped patches leave no gap in the sample numbers, while the names keep the chart's
        // numbering: if the second of three patches is empty, rows 1 and 2 are named P0001 and
        // P0003.
        if (ListWord(*marks, 0, i) == kEmptyPatch) continue; // not measured
        const auto* name = reinterpret_cast<const char*>(detail::ArraySampleAddress(*names, 0, i));
        // The length is bounded by the record size, as a name that fills its record has no
        // terminator.
        file << ++row << " " << std::string(name, strnlen(name, size_t(names->bits)));
        for (int32_t c = 0; c < 4; ++c) {
            // Nine significant digits are enough to read back the same float, so device values
            // still match exactly.
            std::snprintf(value, sizeof value, " %.9g", double(ListSample(*device, c, i)));
            file << value;
        }
        for (int32_t c = 0; c < 3; ++c) {
            std::snprintf(value, sizeof value, " %.9g", double(ListSample(*lab, c, i)));
            file << value;
        }
        file << "\n";
    }
    file << "END_DATA\n";
    // A file that could not be opened leaves the stream failed; the answer is then false and the
    // caller turns it into kKroErrorFileOpen.
    return bool(file);
}

} // namespace

int32_t WriteIt873MeasurementFile(kroobject* library, const std::vector<MeasuredRow>& rows,
                                  const std::string& out) {
    LibraryContext* context = library->context;
    kroobject layout{}, table{};
    bool written = false;
    const int32_t failed = RunEntry(context, [&] {
        // Reads back the layout that WriteCmykLayout saved, so that has to be in the setup folder
        // first. The order is fixed: the fill needs both the layout and the table, and the writer
        // needs the marks and Lab values the fill has set.
        LoadSetupList(library, &layout, "IT873.lay");
        MakeMeasurementTable(library, &table, rows);
        FillLayoutFromMeasurements(&layout, cs::kCMYK, &table, -1, kCmykChannelOrder);
        written = WriteFilledLayout(&layout, out);
    });
    // A library error goes first, since written is then still false and would pass for a file
    // error. Only when the library reports none does written decide.
    const int32_t code = failed != 0 ? ContextErrorCode(context) : written ? 0 : kKroErrorFileOpen;
    // Either handle may still be zeroed if an earlier step failed, so each is released only if it
    // holds an object.
    if (table.typeId != 0) ReleaseObject(&table, context);
    if (layout.typeId != 0) ReleaseObject(&layout, context);
    return code;
}

} // namespace kro::target_layouts
