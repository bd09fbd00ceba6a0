// Printer tags created from measurements of a printed target: IT8.7 measurement files loaded
// as tables (up to four) or read into a target layout, or one scanned sheet converted through
// a scanner's tag. The builder stamps the measurement tables, installs the printer slots, runs
// the patch checks and flags the tag so that the printer setup generates its tables.
#ifndef KRO311_PROFILEGEN_PRINTER_PRINTER_PROFILE_H
#define KRO311_PROFILEGEN_PRINTER_PRINTER_PROFILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"

namespace kro {

// Creation keys of the printer builder (no keyword names).
namespace printer_creation {
constexpr uint32_t kFillSpace = 0xb060a1;       // device space a layout is filled in
constexpr uint32_t kDefer = 0xb010a1;           // 1: no printer setup now
constexpr uint32_t kMeasurementFile = 0xb08041; // reference folder, IT8.7
constexpr uint32_t kRenderStyle = 0xb070a1;
constexpr uint32_t kSheetFile = 0xb0a041;   // a scanned sheet: the scan path
constexpr uint32_t kLayoutFile = 0xb09041;  // setup folder, binary
constexpr uint32_t kLayoutOfTag = 0xb22121; // a tag whose target list is copied
constexpr uint32_t kSheetGrid = 0xb0c0a2;   // columns, rows (not read further)
constexpr uint32_t kSheetSize = 0xb0b0a2;   // width, height
constexpr uint32_t kScannerTag = 0xb15141;
} // namespace printer_creation

// Measurement tables a printer tag holds, and the sheets a layout may name: one digit names a
// sheet's file.
constexpr int32_t kPrinterMeasurementFiles = 4;
constexpr int32_t kMaxNamedSheets = 9;
// The first table's UseCodes[0] that asks the printer setup to generate the tables.
constexpr uint32_t kTablesToGenerate = kColorTagTablesToGenerate;

// The names of the sheets of a layout made from one file name: its last '1' counted up per
// sheet. A name without a '1' stays alone; more than nine sheets raise kKroErrorBadArgument.
std::vector<std::string> SheetFileNames(const std::string& first, int32_t sheets,
                                        LibraryContext* context);

void BuildPrinterProfile(kroobject* tag, bool fresh, uint32_t deviceClass, AttributeList* list);

} // namespace kro

#endif
