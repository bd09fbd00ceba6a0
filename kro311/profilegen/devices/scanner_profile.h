// Scanner, PhotoCD and camera tags: the builders that make the measurement table from a
// reference file and a scan of the target (or from one file holding both), and the device
// set-ups that fit a polynomial to the measurements and sample it on a device grid.
#ifndef KRO311_PROFILEGEN_DEVICES_SCANNER_PROFILE_H
#define KRO311_PROFILEGEN_DEVICES_SCANNER_PROFILE_H

#include <cstdint>

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/kro311.h"

namespace kro {

// Creation keys of scanner and camera tags.
constexpr uint32_t kInputProfileNameKey = 0xb03041;
constexpr uint32_t kInputResponseCodeKey = 0xb040a1; // ResponseCodes[1] of the measurements
constexpr uint32_t kInputDeviceSpaceKey = 0xb060a1;
constexpr uint32_t kInputRenderStyleKey = 0xb070a1;
constexpr uint32_t kInputReferenceFileKey = 0xb08041;
constexpr uint32_t kInputScanFileKey = 0xb0a041;
constexpr uint32_t kInputScanSizeKey = 0xb0b0a2;
constexpr uint32_t kInputPatchCountsKey = 0xb0c0a2;
constexpr uint32_t kInputWindowKey = 0xb0d0a2;
constexpr uint32_t kInputCornersKey = 0xb200a8;
// The creation command's value that defers the device set-up.
constexpr int32_t kInputDeferSetup = 1;
// A scanner target's patches (22 columns of 12 rows); the grey scale after them is not used.
constexpr int32_t kScannerTargetPatches = 264;

void BuildScannerProfile(kroobject* tag, bool fresh, uint32_t deviceClass, AttributeList* list);
void BuildCameraProfile(kroobject* tag, bool fresh, uint32_t deviceClass, AttributeList* list);

void BuildScannerSetup(kroobject* tag);
void BuildCameraSetup(kroobject* tag);

// The scanner tag's slots: the target image key takes the sheet and two descriptors and draws
// the measurement list; everything else is the ColorTag's.
uint32_t ScannerTagGetAttributes(kroobject* tag, uint32_t* currentKey, AttributeList* list);
void ScannerTagSetAttributes(kroobject* tag, AttributeList* list);

// Fits the polynomial's marked terms to the table: stimuli in, responses out.
void FitPolynomToTable(kroobject* table, kroobject* polynom);
// kKroErrorBadArgument unless the three tables have the same shape; kKroErrorOutOfRange for a
// scan value below its lower or above its upper limit (same channel and patch).
void CheckScanLimits(kroobject* scan, kroobject* lower, kroobject* upper);
// The transparency gamma: -ln(Y of patch 103 / the largest Y) of the responses' second
// channel; kKroErrorBadArgument unless 0 < Y < the largest Y.
float TransparencyGamma(kroobject* table);
// Point functions over grid nodes: the correction near a blue whose Y is below 0 (p: the blue's
// X, Y, Z) and the lift of a transparency's white (p: its L, a, b).
void CorrectBlueCorner(float x, float y, float z, float c4, float* ox, float* oy, float* oz,
                       float* o4, void* blue);
void LiftTransparencyWhite(float l, float a, float b, float c4, float* ol, float* oa, float* ob,
                           float* o4, void* white);

} // namespace kro

#endif
