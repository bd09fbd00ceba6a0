// The writer of "setup.311", profile generation's reference file, into the setup folder of a
// library. The tool make_setup_file runs it for a root folder; the tests that need the file
// call it on their own library.
#ifndef KRO311_TOOLS_SETUP_FILE_SETUP_FILE_WRITER_H
#define KRO311_TOOLS_SETUP_FILE_SETUP_FILE_WRITER_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro::setup_file {

// One grid of InfoCode 5000: the space as fifth stimulus and response code, `axes` axes of
// index values 0, step, ... (255 last when step does not reach it exactly), five float outputs.
// Answers 0, or the library's error code.
int32_t SaveSpaceGrid(kroobject* library, uint32_t space, int32_t axes, int32_t step, bool append);

// The file begun anew with its two grids of InfoCode 5000 (RGB and CMYK), all that the
// PostScript ColorSpace resources read.
int32_t WritePostScriptGrids(kroobject* library);

// The ColorBook grid (InfoCode 2): Lab to CMYK, three axes of index values 0, step, ..., 255.
int32_t SaveColorBookGrid(kroobject* library, int32_t step, bool append);

// The input devices' entries: the degree of each input of the polynomials to fit, the index
// step of the device grids they are sampled on, and the one value of each limit table, in the
// order of their InfoCodes (transparent lower and upper, reflective lower and upper). The
// defaults are the shipped file's; tests change one to see which entry a build reads.
struct InputDeviceEntries {
    int32_t scannerDegree = 3;          // 3001, StimulusCodes[0] Scanner
    int32_t cameraDegree = 3;           // 3001, StimulusCodes[0] Camera
    int32_t transparentDegree = 3;      // 3002
    int32_t reflectiveGridStep = 8;     // 4001
    int32_t transparentGridStep = 8;    // 4002
    float limits[4] = {0, 255, 0, 255}; // 999001 - 999004
};

// The scanner and camera polynomials (3001, 3002), their device grids (4001, 4002) and the four
// limit tables (999001-999004); the first begins the file unless `append`. Answers 0, or the
// library's error code.
int32_t SaveInputDeviceEntries(kroobject* library, const InputDeviceEntries& input, bool append);

// The whole file, written anew: the RGB and CMYK grids of InfoCode 5000, the ColorBook grid
// (InfoCode 2) and the input devices' entries as shipped. Answers 0, or the library's error
// code.
int32_t WriteSetupFile(kroobject* library);

} // namespace kro::setup_file

#endif
