// The writer of the printer target layouts "IT873.lay" (a CMYK chart of every patch) and
// "HIFI.lay" (a three-sheet HexaChrome chart) into the setup folder of a library, and the
// reader of the measurement files (".ti3", CGATS text with CMYK, XYZ and Lab fields) the
// CMYK chart is drawn from. The tool make_target_layouts runs it for a root folder; the tests
// that need the layouts call it on their own library.
//
// The CMYK chart's rule: every distinct device value of the measurement file (rows repeating a
// device value are one patch, whose colour is their mean in XYZ); first every one on the IT8.7/3
// levels (0, 10, 20, 40, 70, 100 for C, M, Y; 0, 20, 40, 60, 80, 100 for K), then the off-level
// ones, each in file order; the paper (0, 0, 0, 0) is moved to entry 182. The chart is the
// file's own size (928 for an IT8.7/3 file, 1485 for an ECI 2002, 1617 for an IT8.7/4), up to
// 8192 patches (256 rows of 32, the rows a layout's Location holds): a larger file is refused,
// never cut. The printer model fills the grid nodes a chart does not measure, but not its
// corners (every ink at 0 or 100) within the chart's ink limit (its largest total ink), which
// every chart must hold. Patches lie 32 to a row.
#ifndef KRO311_TOOLS_TARGET_LAYOUTS_TARGET_LAYOUT_WRITER_H
#define KRO311_TOOLS_TARGET_LAYOUTS_TARGET_LAYOUT_WRITER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kro311/kro311.h"

namespace kro::target_layouts {

// The IT8.7/3 chart's size: the share of a larger file that the comparisons with colprof train
// on (ChooseCmykPatches with this limit), the rest held out.
constexpr int32_t kIt873ChartPatches = 928;
constexpr int32_t kLayoutColumns = 32;
// Most patches a CMYK layout holds: 256 rows of 32, each row number one byte of Location.
constexpr int32_t kMostLayoutPatches = 256 * kLayoutColumns;
constexpr int32_t kCmykPaperEntry = 182;

struct MeasuredRow {
    std::array<float, 4> cmyk;
    std::array<float, 3> xyz; // 0..100 as the file gives them
    std::array<float, 3> lab;
};

// The data rows of a CMYK measurement file; empty when it cannot be read or lacks a field.
std::vector<MeasuredRow> ReadMeasurementFile(const std::string& path);

// One row per distinct device value, in the order of their first rows: the XYZ the mean of the
// rows of that value (light adds linearly), the Lab that of the mean XYZ (D50) when there are
// several, else the row's own.
std::vector<MeasuredRow> MergeRepeatedPatches(const std::vector<MeasuredRow>& rows);

// The chart's ink limit: the largest total ink (percent, 0..400) of its rows.
float ChartTotalInk(const std::vector<MeasuredRow>& rows);

// The first corner of the CMYK cube (each ink 0 or 100, C fastest) that no row measures, or none
// when the rows hold all of them; corners of two inks or more past the chart's ink limit are not
// asked for. A chart printed under an ink
// limit (no patch beyond 300 %, say) lacks the corners past it, which the model extrapolates.
std::optional<std::array<float, 4>> MissingCmykCorner(const std::vector<MeasuredRow>& rows);

// "CMYK 100 0 0 100": device values as the messages name a patch.
std::string CmykText(const std::array<float, 4>& cmyk);

// The chart's patches chosen from the rows by the rule above; with `most`, the first `most` of
// them (every on-level patch first; the paper still at 182).
std::vector<MeasuredRow> ChooseCmykPatches(const std::vector<MeasuredRow>& rows,
                                           size_t most = SIZE_MAX);

// Saves the layouts into the library's setup folder. Answers 0, or the library's error code
// (kKroErrorFileOpen when the measurement file cannot be read, kKroErrorTooFewPatches when its
// rows miss a corner of the CMYK cube, kKroErrorOutOfRange when they hold more than
// kMostLayoutPatches distinct device values).
int32_t WriteCmykLayout(kroobject* library, const std::string& measurementFile);
// The CMYK chart's layout of exactly these patches, in their order (none chosen, none cut).
int32_t WriteCmykLayoutOfPatches(kroobject* library, const std::vector<MeasuredRow>& patches);
int32_t WriteHexaChromeLayout(kroobject* library);

// Turns measurement rows (a CMYK measurement file's, in its own order) into an IT8.7/3 file
// (CMYK, Lab) whose rows carry the chart's patch names, in chart order: the library's
// "IT873.lay" is filled from the rows by device value (FillLayoutFromMeasurements; repeated
// device values count once, with their mean colour), and each measured entry gives a row of its
// device values and measured Lab (D50). Patches the rows do not measure have no row. Answers 0, the
// library's error code (kKroErrorTooFewPatches when rows measure device values the chart does not
// have), or kKroErrorFileOpen when the output cannot be written.
int32_t WriteIt873MeasurementFile(kroobject* library, const std::vector<MeasuredRow>& rows,
                                  const std::string& out);

} // namespace kro::target_layouts

#endif
