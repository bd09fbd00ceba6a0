// The device-side tables of a modelled printer tag: the unspecified method's device-to-Lab grid
// and Lab grid with its curves, the analytical method's identity grids and its device-to-Lab
// Cubes beside the gamut-mapped tables, all device-to-Lab colours through one lightness mapping
// (lightness_mapping.h). Each reads the working separation parameters and creates its objects
// into the tag's handles, replacing what they held; none has an error frame of its own.
#ifndef KRO311_PROFILEGEN_PRINTER_DEVICE_TABLES_H
#define KRO311_PROFILEGEN_PRINTER_DEVICE_TABLES_H

#include "kro311/profilegen/printer/modelled/lightness_mapping.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// The Signal2PCS grid: 9 nodes per axis (index values 0, 32, ..., 224, 255) over InkCount (3 or
// 4) inputs, the model's L*, a*, b* at the nodes' fractions through the lightness mapping that
// GamutMappingMethod chooses (0: white to 100; 1, 2, 3: blocks 800, 600, 1000, switches on from
// 0.5). Another InkCount creates no grid and works on what the handle holds. Three progress
// steps. kKroErrorBadArgument for a SeparationMode outside 0..3.
void BuildDeviceToLabTable(ColorTagData* tag);
// The unspecified method's lightness mapping of the device-to-Lab grid, by GamutMappingMethod.
LightnessMapping DeviceToLabMapping(const float* parameters);
// The Lab grid of the PCS2Signal set (n + 1 nodes per axis, n by the quality code: 4, 8, 16,
// 32, 64; an unknown code counts as RegularQuality), its shaping curves (Lab and Luv: the grid
// axes of the device model; sRGB: the 0..255 ramp) with the nodes moved onto them, and the
// device curves turned round as the output curves. Four progress steps. kKroErrorBadArgument
// for a LabMappingVariant outside 0..4 under Lab or Luv (no axes for it).
void BuildLabGridTables(ColorTagData* tag);
// Two-node identity grids on 0..100 over the model's 3 or 4 channels (other counts create
// nothing): the Signal2PCS grid (InfoCode 2) and the PCS2Signal grid (InfoCode 3).
void BuildOutputDeviceTables(ColorTagData* tag);
void BuildOutputPcsTables(ColorTagData* tag);
// The device-to-Lab Cubes of the enabled table blocks (TableEnabled above 0.5) on the
// GridLevels of the separation parameters: block 800 lightness-mapped (0x2009) and as modelled
// (0x4009), block 600 (0x1009), block 1000 (0x3009). kKroErrorBadArgument for an InkCount other
// than 3 or 4, a level count below 2, levels past entry 99 or a SeparationMode outside 0..3.
void BuildDeviceToLabCubes(ColorTagData* tag);

} // namespace kro

#endif
