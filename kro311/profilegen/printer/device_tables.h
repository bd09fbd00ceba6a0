// The device-side tables of a modelled printer tag: the unspecified method's device-to-Lab grid
// and Lab grid with its curves, the analytical method's identity grids and its device-to-Lab
// Cubes beside the gamut-mapped tables, all device-to-Lab colours through one lightness mapping.
#ifndef KRO311_PROFILEGEN_PRINTER_DEVICE_TABLES_H
#define KRO311_PROFILEGEN_PRINTER_DEVICE_TABLES_H

#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// Not in the library yet: each raises kKroErrorNotSupported.
void BuildDeviceToLabTable(ColorTagData* tag);
void BuildOutputDeviceTables(ColorTagData* tag);
void BuildLabGridTables(ColorTagData* tag);
void BuildOutputPcsTables(ColorTagData* tag);
void BuildDeviceToLabCubes(ColorTagData* tag);

} // namespace kro

#endif
