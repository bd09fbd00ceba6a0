// The measured paper of a printer's measurement Table.
#include "kro311/profilegen/printer/measured_paper.h"

#include <cmath>

#include "kro311/core/image/color_space.h"
#include "kro311/objects/tables/table.h"
#include "kro311/transform/correction_grid.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {

namespace {

// Finds the paper colour in a measurement Table by scanning for the first row whose stimuli are
// all zero and converting its response to XYZ with white at 1. The Table stays locked while its
// arrays are read, and its shape, response space and array pointers are checked before the scan.
constexpr double kXyzPercent = 100.0;

bool PrintsNoInk(const TableData& table, int32_t row) {
    // The comparison is exact: a stimulus of 0.01 already counts as ink.
    for (int32_t c = 0; c < table.stimulusDimension; ++c)
        if (table.stimulusArrays[c][row] != 0.0f) return false;
    return true;
}

} // namespace

bool ReadMeasuredPaperXyz(kroobject* measurements, float* xyz) {
    if (measurements == nullptr || measurements->typeId != kTableTypeId) return false;
    ScopedObjectLock lock(measurements);
    const TableData& table = *TableDataOf(measurements);
    const uint32_t space = table.info.responseCodes[kColorInfoSpaceCode];
    if (table.responseDimension < 3 || table.stimulusDimension < 1 ||
        table.stimulusDimension > kTableMaxChannels ||
        (space != color_space::kLab && space != color_space::kXYZ))
        return false;
    // A table stored in 8-bit form (or read without its arrays) has no float values to take.
    for (int32_t c = 0; c < table.stimulusDimension; ++c)
        if (table.stimulusArrays[c] == nullptr) return false;
    for (int32_t c = 0; c < 3; ++c)
        if (table.responseArrays[c] == nullptr) return false;
    for (int32_t row = 0; row < table.arraylength; ++row) {
        if (!PrintsNoInk(table, row)) continue;
        const double v[3] = {table.responseArrays[0][row], table.responseArrays[1][row],
                             table.responseArrays[2][row]};
        // Right as it stands for an XYZ Table, where a Y of 85 becomes 0.85; for Lab all three
        // values are replaced below.
        double out[3] = {v[0] / kXyzPercent, v[1] / kXyzPercent, v[2] / kXyzPercent};
        if (space == color_space::kLab)
            LabToXyz(v[0], v[1], v[2], kD50White[0], kD50White[1], kD50White[2], &out[0], &out[1],
                     &out[2]);
        // The first row without ink decides: when its colour is unusable the search ends, and
        // later such rows are not tried. Testing before the copy keeps the caller's xyz untouched
        // on failure.
        if (!std::isfinite(out[0]) || !std::isfinite(out[1]) || !std::isfinite(out[2]) ||
            out[1] <= 0.0)
            return false;
        for (int32_t c = 0; c < 3; ++c)
            xyz[c] = float(out[c]);
        return true;
    }
    return false;
}

} // namespace kro
