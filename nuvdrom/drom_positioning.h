// Finding the calibration mark in the positioning strip: a line-art read near home whose first
// mostly dark line is the mark's top, and whose dark block below gives its centre.
#ifndef NUVDROM_DROM_POSITIONING_H
#define NUVDROM_DROM_POSITIONING_H

#include <cstdint>

namespace drom {

inline constexpr int kPositioningLineOffset = 10; // buffer line 0 is read line 10

// The mark's top as a read line number (buffer line + 10); false when no line is dark enough.
bool FindBlackStripLine(const uint8_t* buffer, int linesToRead, int bytesPerLine, int* line);
// The mark's centre in pixels of the read, to the byte column's grain.
int FindBlackStripCentre(const uint8_t* buffer, int line, int linesToRead, int bytesPerLine);

struct Positions {
    int stripStep;
    int firstCalibrationLine;
    int firstLineOfScanBed;
    int firstPixelOfScanBed;
};
// From the mark's line and centre: the buffering steps of the read, the read's start position
// (thirds of a pixel), the optical resolution and the scan area's width (inches).
Positions PositionsFromMark(int bufferingSteps, int line, int centre, int startPosition,
                            int opticalResolution, double areaWidth);

} // namespace drom

#endif
