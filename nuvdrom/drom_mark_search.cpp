// The mark search on the positioning strip's bytes: the mark's top line, its centre and the
// positions they give. Plain functions on the read's buffer, so tests and fuzzing reach them
// without a device.
#include <algorithm>
#include <cmath>

#include "nuvdrom/drom_positioning.h"

namespace drom {

// Turns the strip's bytes into carriage and pixel positions by comparing byte sums with half of
// what bytes of 255 would give. The line found first feeds the centre search, and both results
// feed PositionsFromMark, whose clamps bound the strip step and the first pixel. Nothing is kept
// between calls, and on false the line number is no usable position.
bool FindBlackStripLine(const uint8_t* buffer, int linesToRead, int bytesPerLine, int* line) {
    long long dark = static_cast<long long>(bytesPerLine) * 255 / 2;
    int n = kPositioningLineOffset;
    for (const uint8_t* row = buffer; n < linesToRead; ++n, row += bytesPerLine) {
        long long sum = 0;
        for (int i = 0; i < bytesPerLine; ++i)
            sum += row[i];
        if (sum < dark) break;
    }
    *line = n;
    return n < linesToRead;
}

// Sums each column over up to 20 rows, starting 4 below the line, and walks from the middle byte
// to the first bright column on either side. With no rows left every column counts as dark, which
// yields the middle of the line.
int FindBlackStripCentre(const uint8_t* buffer, int line, int linesToRead, int bytesPerLine) {
    int first = line + 4;
    int end = std::min(line + 24, linesToRead);
    bool empty = end <= first;
    long long d = empty ? 0 : (static_cast<long long>(end) * 255 - first * 255LL) / 2;
    auto dark = [&](int column) {
        if (empty) return true;
        long long sum = 0;
        for (int y = first; y < end; ++y)
            sum += buffer[static_cast<size_t>(y) * static_cast<size_t>(bytesPerLine) +
                          static_cast<size_t>(column)];
        return sum <= d;
    };
    int middle = bytesPerLine / 2;
    int left = 0;
    for (int c = middle; c >= 1; --c)
        if (!dark(c)) {
            left = c;
            break;
        }
    int right = bytesPerLine;
    for (int c = middle; c < bytesPerLine; ++c)
        if (!dark(c)) {
            right = c;
            break;
        }
    // A byte holds 8 pixels: edges at bytes 20 and 41 give pixel 244.
    return (left + right) * 8 / 2;
}

Positions PositionsFromMark(int bufferingSteps, int line, int centre, int startPosition,
                            int opticalResolution, double areaWidth) {
    Positions p{};
    p.stripStep = std::clamp(bufferingSteps + 2 * line, 180, 360);
    p.firstCalibrationLine = static_cast<int>(static_cast<unsigned>(p.stripStep) / 2 - 32);
    p.firstLineOfScanBed = p.stripStep + 200;
    int width = static_cast<int>(std::trunc(opticalResolution * areaWidth + 0.5));
    p.firstPixelOfScanBed = std::clamp(startPosition / 3 + centre - width / 2, 80, 190);
    return p;
}

} // namespace drom
