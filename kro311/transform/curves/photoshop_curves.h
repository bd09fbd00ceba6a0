// Reading the tone-correction files of Photoshop: curves (.acv, .crv), arbitrary maps (.amp)
// and levels (.alv), each into a LUT set of natural-spline channels or a plain Table with one
// curve per channel.
#ifndef KRO311_TRANSFORM_CURVES_PHOTOSHOP_CURVES_H
#define KRO311_TRANSFORM_CURVES_PHOTOSHOP_CURVES_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

constexpr int32_t kAcvMaxCurves = 19;
constexpr int32_t kAcvMaxPoints = 19;
constexpr int32_t kAmpMapBytes = 256;
constexpr int32_t kAmpMaxMaps = 10;
constexpr int32_t kLevelsNodes = 15;
constexpr int32_t kCurveTableMode = 1;

// A curve as stored: point count, then (output, input) pairs.
struct AcvCurve {
    int32_t count;
    int16_t points[kAcvMaxPoints][2];
};

// Node k := (input k, output k), mirrored through (255, 255) when asked; nodes from the point
// count up to length are (0, 0).
void CopyAcvCurve(const int16_t (*points)[2], float* stimulus, float* response, int32_t count,
                  int32_t length, bool mirror);
// Nodes (0, 0), (255, 255), then zeros up to length (at least 2).
void SetIdentityCurve(float* stimulus, float* response, int32_t length);
// Node i := (i, map[i]), mirrored as (i, 255 - map[255 - i]).
void CopyAmpMap(const uint8_t* map, float* stimulus, float* response, bool mirror);
// One levels record (input black, input white, output black, output white, gamma x 100) into
// 15 nodes; answers how many are kept once nodes sharing an integer x with the next are removed
// (the kept ones first).
int32_t LevelsToCurve(const int16_t record[5], float stimulus[kLevelsNodes],
                      float response[kLevelsNodes], bool mirror);

// The readers: mode 1 makes a Table, any other mode a LUT set. `path` is the file's path text.
void ImportAcvCurves(kroobject* library, kroobject* out, const char* path, int32_t mode,
                     uint32_t colorSpace);
void ImportAmpCurves(kroobject* library, kroobject* out, const char* path, int32_t mode,
                     uint32_t colorSpace);
void ImportAlvCurves(kroobject* library, kroobject* out, const char* path, int32_t mode,
                     uint32_t colorSpace);

} // namespace kro

#endif
