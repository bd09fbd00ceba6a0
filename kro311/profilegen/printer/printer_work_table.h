// What the printer table builders share before a model is made: the working copy of the tag's
// first measurement Table in the form every builder reads (device values on 0..1, XYZ
// responses adapted to the paper), the stamps of the objects they make, the identity device
// curves and the codes of the tag's target list.
#ifndef KRO311_PROFILEGEN_PRINTER_PRINTER_WORK_TABLE_H
#define KRO311_PROFILEGEN_PRINTER_PRINTER_WORK_TABLE_H

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// Model, method and quality codes of the target list (the third to fifth UseCodes), the
// target kind (the first), the grid level count of a measured-grid chart (the first
// ThroughCodes code) and the penalty method's black option (the first ModifierCodes code).
constexpr uint32_t kLowQuality = 0xc0100a;
constexpr uint32_t kMediumQuality = 0xc0200a;
constexpr uint32_t kRegularQuality = 0xc0300a;
constexpr uint32_t kHighQuality = 0xc0400a;
constexpr uint32_t kExcellentQuality = 0xc0500a;
constexpr uint32_t kIt873Target = 0xc03007;
constexpr uint32_t kGridTarget = 0xc05007;
constexpr uint32_t kTransparentMedium = 0xc01004;

struct PrinterTargetCodes {
    uint32_t target = 0;
    uint32_t model = 0;
    uint32_t method = 0;
    uint32_t quality = 0;
    uint32_t gridLevels = 0;
    uint32_t blackOption = 0;
};
// The codes of the tag's target list (all 0 without one).
PrinterTargetCodes ReadPrinterTargetCodes(ColorTagData* tag);

// Which of the preparation's three stages end with a progress step.
struct WorkTableSteps {
    bool afterRescale = true;
    bool afterResponses = true;
    bool afterAdapt = true;
};
// work := a copy of the first measurement Table, its device values rescaled to maxima 1, its
// responses rescaled (already XYZ by the describing ColorInfo) or converted to XYZ, and adapted
// to the paper white. The caller releases the copy, also on a raise.
void PrepareMeasurementWorkTable(ColorTagData* tag, kroobject* work, WorkTableSteps steps);

// The ObjectVersion, GeneralName, InfoCode, DateCode (now) and the first and fifth codes of both
// sides every generated printer object carries.
void StampGeneratedObject(ColorInfo* info, uint32_t infoCode, uint32_t stimulusClass,
                          uint32_t stimulusSpace, uint32_t responseClass, uint32_t responseSpace);

// A four-channel Table of 256 entries, both sides the ramp i / 255 on 0..1, stamped as the tag's
// device curves (InfoCode 2, the device class and space on both sides), into `curves`.
void CreateIdentityDeviceCurves(ColorTagData* tag, kroobject* curves);

// Curves run over a work table's device values (its stimulus side) by linear interpolation.
constexpr int32_t kDeviceSide = 0;
constexpr int32_t kLinearInterpolation = 0;

// The record of a locked Table in float storage; kKroErrorBadArgument for any other handle.
struct TableData;
TableData& RequireLockedFloatTable(kroobject* table, LibraryContext* context);

// The rows of the float Table's sides as maxima of 100.
void RescaleBothSidesTo100(kroobject* table);

// A float Table4d in `grid` (made from `tag`): `inputs` axes with the index values of each,
// `outputs` outputs with their ranges; what the handle held is released.
struct PrinterGridShape {
    int32_t inputs = 0;
    const int32_t* indexValues[4] = {};
    int32_t counts[4] = {1, 1, 1, 1};
    int32_t outputs = 0;
    const float* minima = nullptr;
    const float* maxima = nullptr;
};
void CreatePrinterGrid(kroobject* tag, kroobject* grid, const PrinterGridShape& shape);

// The Lab ranges of the printer tables' Lab sides, and the spaces that take them.
constexpr float kPrinterLabMinima[3] = {0.0f, -127.5f, -127.5f};
constexpr float kPrinterLabMaxima[3] = {100.0f, 127.5f, 127.5f};
inline bool IsLabLikeSpace(uint32_t space) {
    return space == color_space::kLab || space == color_space::kLuv;
}

// A float Cube of a printer tag's tables: its grid of `sides` (nodes interleaved, the first axis
// fastest) behind planar point-pair input curves (`curves`: the `inputs` x arrays, then the
// `inputs` y arrays, `curveLength` values each), the stimulus ranges of all inputs and
// `responseRanges` response ranges, and its InfoCode.
struct PrinterCubeLayout {
    int32_t inputs = 0;
    int32_t outputs = 0;
    const int32_t* sides = nullptr;
    int32_t curveLength = 0;
    const void* const* curves = nullptr;
    const float* stimulusMinima = nullptr;
    const float* stimulusMaxima = nullptr;
    int32_t responseRanges = 0;
    const float* responseMinima = nullptr;
    const float* responseMaxima = nullptr;
    uint32_t infoCode = 0;
};
// Makes the Cube from `tag`, lets `fill` write into it, and only then puts it into `slot`,
// releasing what the slot held; a raise on the way releases the new Cube and keeps the slot.
void CreatePrinterCube(kroobject* tag, kroobject* slot, const PrinterCubeLayout& layout,
                       const std::function<void(kroobject* cube)>& fill = {});
// The grid of a Cube CreatePrinterCube made, from node colours `outputs` at a time in grid
// order; kKroErrorBadArgument when the grid has another shape.
void FillPrinterCubeGrid(kroobject* cube, std::span<const float> colours, int32_t outputs);
// A Lab-to-Lab Cube over the printer's Lab ranges in and out (a variant of a direction): its
// grid of `sides` behind the curves (`curveLength` points, the three x arrays then the three y
// arrays), its node colours in grid order, made into `slot` as CreatePrinterCube makes it.
void CreateLabVariantCube(kroobject* tag, kroobject* slot, const int32_t* sides,
                          int32_t curveLength, const void* const* curves,
                          std::span<const float> colours, uint32_t infoCode);

// The InfoCode of the PCS2Signal shaping curves and of the output curves copied beside them.
constexpr uint32_t kShapingCurvesInfoCode = 3;

// The ranges of the shaping curves' three channels in a PCS: a Lab-like space on the given
// L*, a*, b* ranges, sRGB on 0..255, any other on 0..100.
struct ShapingCurveRanges {
    float minima[3];
    float maxima[3];
};
inline ShapingCurveRanges ShapingRangesOfSpace(uint32_t space, const float (&labMinima)[3],
                                               const float (&labMaxima)[3]) {
    if (IsLabLikeSpace(space))
        return {{labMinima[0], labMinima[1], labMinima[2]},
                {labMaxima[0], labMaxima[1], labMaxima[2]}};
    if (space == color_space::kSRGB) return {{0, 0, 0}, {255, 255, 255}};
    return {{0, 0, 0}, {100, 100, 100}};
}

// A float Table of `entries` in the PCS2Signal input curves (three channels, both sides on the
// given ranges), stamped with `infoCode` and the PCS2Signal space on both sides; the arrays are
// the caller's to fill. What the handle held is released.
void CreatePcsShapingCurves(ColorTagData* tag, kroobject* curves, int32_t entries,
                            const float* minima, const float* maxima, uint32_t infoCode);

// The intervals per axis of the Lab grids by the quality code of the target list (the fifth
// UseCodes code): 4, 8, 16, 32, 64; a code outside the five qualities gets the regular 16.
int32_t LabGridIntervalsOfQuality(uint32_t quality);

// The index values of an axis of `intervals` equal intervals on 0..255: i x (256 / intervals)
// for the first `intervals` nodes, 255 for the last.
std::vector<int32_t> IntervalIndexValues(int32_t intervals);

// The PCS2Signal output curves := the tag's device curves (the Signal2PCS input curves) with
// their sides exchanged, with `infoCode` and dated now; a tag without device curves keeps its
// output curves.
void CopyDeviceCurvesAsOutputCurves(ColorTagData* tag, uint32_t infoCode);

// The tag's working separation parameters, all of them; kKroErrorBadArgument when the tag holds
// no working copy of the full count.
const float* RequireWorkingParameters(ColorTagData* tag);

} // namespace kro

#endif
