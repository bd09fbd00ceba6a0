// Generated measurement-file fixtures: IT8.7 texts, our own target layouts (VarLists saved in
// the setup folder) and a 928-row stimulus file for printer targets. Nothing here is taken from
// any product's files; the values are simple functions of the patch index.
#ifndef KRO311_TESTS_PROFILES_IT8_IT8_FIXTURES_H
#define KRO311_TESTS_PROFILES_IT8_IT8_FIXTURES_H

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/profiles/it8/it8_reader.h"

namespace kro::test {

// The scanner-target name of sample number n (1..288): A1 .. L22, GS0 .. GS23.
inline std::string ScannerPatchName(int n) {
    if (n > 264) return "GS" + std::to_string(n - 265);
    return std::string(1, char('A' + (n - 1) / 22)) + std::to_string((n - 1) % 22 + 1);
}

// Measured values of a sample: distinct, with six significant decimals.
inline float PatchValue(int n, int channel) {
    return float(n) * 0.25f + float(channel) * 10.0f + 0.125f;
}

// The printer-target location of row i (0..927): 32 rows A..Z, AA..AF of 29 columns, "A01".
inline std::string PrinterLocation(int i) {
    const int row = i / 29;
    const int column = i % 29 + 1;
    std::string name =
        row < 26 ? std::string(1, char('A' + row)) : std::string("A") + char('A' + row - 26);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02d", column);
    return name + digits;
}

inline float StimulusValue(int i, int channel) {
    return float((i * 7 + channel * 13) % 101);
}

// An IT8.7 text: the identifier, the header lines, the columns and rows as given.
inline std::string It8Text(const std::string& identifier, const std::string& header,
                           const std::string& columns, const std::vector<std::string>& rows) {
    std::string text = identifier + "\n" + header;
    text += "BEGIN_DATA_FORMAT\n" + columns + "\nEND_DATA_FORMAT\nBEGIN_DATA\n";
    for (const std::string& row : rows)
        text += row + "\n";
    return text + "END_DATA\n";
}

// The 288 rows of a scanner target, with RGB columns when asked.
inline std::vector<std::string> ScannerRows(bool rgb, int count = 288) {
    std::vector<std::string> rows;
    for (int n = 1; n <= count; ++n) {
        char line[160];
        std::snprintf(line, sizeof line, "%s\t%.6f\t%.6f\t%.6f", ScannerPatchName(n).c_str(),
                      double(PatchValue(n, 0)), double(PatchValue(n, 1)), double(PatchValue(n, 2)));
        std::string row = line;
        if (rgb) {
            // One formatted text: g++ 12 warns of false overlaps in chains of string sums.
            std::snprintf(line, sizeof line, " %d %d %d", n % 256, (n * 3) % 256, (n * 5) % 256);
            row += line;
        }
        rows.push_back(row);
    }
    return rows;
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// "it873.stm" with the 928 locations and their CMYK values.
inline std::string StimulusFileText() {
    std::vector<std::string> rows;
    for (int i = 0; i < 928; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "%d %s %.1f %.1f %.1f %.1f", i + 1,
                      PrinterLocation(i).c_str(), double(StimulusValue(i, 0)),
                      double(StimulusValue(i, 1)), double(StimulusValue(i, 2)),
                      double(StimulusValue(i, 3)));
        rows.push_back(line);
    }
    return It8Text("IT8.7/3", "ORIGINATOR \"fixture generator\"\n",
                   "SAMPLE_ID SAMPLE_LOC CMYK_C CMYK_M CMYK_Y CMYK_K", rows);
}

// A target layout: names, pages, marks, device values and a colorimetric Lab entry. Patch p
// lies on page p / perPage; its name is given; its device values are PatchValue(p, c).
struct LayoutSpec {
    std::string stimulusName;
    int channels = 3;
    std::vector<std::string> names;
    int perPage = 1000;
    int firstPage = 0; // the fourth Location maximum: the page the next read fills
};

// Makes the layout VarList in `list` (a handle of the library's context).
inline void MakeLayout(kroobject* library, const LayoutSpec& spec, kroobject* list) {
    const int32_t patches = int32_t(spec.names.size());
    const uint32_t space = spec.channels == 3 ? color_space::kRGB : color_space::kCMYK;
    VarListData header{};
    std::snprintf(header.info.stimulusName, sizeof header.info.stimulusName, "%s",
                  spec.stimulusName.c_str());
    header.info.stimulusCodes[0] = kPrinterDeviceCode;
    header.info.stimulusCodes[4] = space;
    const struct {
        uint32_t code;
        int32_t channels;
        uint32_t type;
        uint32_t bits;
    } entries[] = {{kPatchMarkCode, 1, kArrayUInt32, 32},
                   {color_space::kColorName, 1, kArrayRecord, 32},
                   {kLocationCode, 4, kArrayUInt8, 8},
                   {space, spec.channels, kArrayFloat, 32},
                   {color_space::kLab, 3, kArrayFloat, 32}};
    header.count = 5;
    for (int i = 0; i < 5; ++i) {
        header.keys[i] = entries[i].code;
        ArrayDescriptor& a = header.arrays[i];
        a.channels = entries[i].channels;
        a.samples = patches;
        a.stride = 1;
        a.sampleType = entries[i].type;
        a.bits = entries[i].bits;
    }
    InitObject(library, list, kVarListClassId);
    AllocateVarList(list, header, library->context);
    VarListData* d = VarListDataOf(list);
    for (int32_t p = 0; p < patches; ++p) {
        auto* name = reinterpret_cast<char*>(detail::ArraySampleAddress(d->arrays[1], 0, p));
        std::snprintf(name, 32, "%s", spec.names[size_t(p)].c_str());
        auto** place = reinterpret_cast<uint8_t**>(d->arrays[2].channelPointers);
        place[0][p] = uint8_t(p / spec.perPage);
        place[1][p] = uint8_t(p % 10);
        place[2][p] = uint8_t(p / 10);
        for (int c = 0; c < spec.channels; ++c)
            static_cast<float*>(d->arrays[3].channelPointers[c])[p] = PatchValue(p, c);
    }
    d->arrays[2].maxima[0] = float(patches / spec.perPage + 1);
    d->arrays[2].maxima[1] = 10.0f;
    d->arrays[2].maxima[2] = float(patches / 10 + 1);
    d->arrays[2].maxima[3] = float(spec.firstPage);
}

} // namespace kro::test

#endif
