// Gamut slices of Neugebauer-kind models: the level line of every face of the device cube, cell
// by cell through the bilinear forms of the face Cubes, chained per face and outlined.
#include <cmath>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/cube.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "kro311/gamut/slices/slice_work.h"

namespace kro {

namespace {

// The first level of a four-channel model is sliced this much higher (L* units): at the very
// paper white the level touches the faces only at their corners.
constexpr float kFirstLevelRaise = 0.05f;

// A cell clipped to its face's domain: the bounds and the corner lightnesses, interpolated
// linearly along the clipped axis, each step from the values of the steps before.
void ClipCellToDomain(float* bounds, float* corners, const float* low, const float* high) {
    if (bounds[kLowX] < low[0]) {
        const float t = (low[0] - bounds[kLowX]) / (bounds[kHighX] - bounds[kLowX]);
        corners[0] += (corners[1] - corners[0]) * t;
        corners[2] += (corners[3] - corners[2]) * t;
        bounds[kLowX] = low[0];
    }
    if (bounds[kHighX] > high[0]) {
        const float t = (high[0] - bounds[kLowX]) / (bounds[kHighX] - bounds[kLowX]);
        corners[1] = corners[0] + (corners[1] - corners[0]) * t;
        corners[3] = corners[2] + (corners[3] - corners[2]) * t;
        bounds[kHighX] = high[0];
    }
    if (bounds[kLowY] < low[1]) {
        const float t = (low[1] - bounds[kLowY]) / (bounds[kHighY] - bounds[kLowY]);
        corners[0] += (corners[2] - corners[0]) * t;
        corners[1] += (corners[3] - corners[1]) * t;
        bounds[kLowY] = low[1];
    }
    if (bounds[kHighY] > high[1]) {
        const float t = (high[1] - bounds[kLowY]) / (bounds[kHighY] - bounds[kLowY]);
        corners[2] = corners[0] + (corners[2] - corners[0]) * t;
        corners[3] = corners[1] + (corners[3] - corners[1]) * t;
        bounds[kHighY] = high[1];
    }
}

// The level lines of one face Cube into the working boundary, chained.
void TraceFace(kroobject* face, FacePoint* point, float level, kroobject* work) {
    using F = NeugebauerFaceRecord;
    LibraryContext* context = work->context;
    const CellTable cells = FaceCellsOf(face, 2, F::kEntries, context);
    const float low[2] = {cells.minima[0], cells.minima[1]};
    const float high[2] = {cells.maxima[0], cells.maxima[1]};
    int32_t faceContours = 0;
    for (int32_t r = 0; r < cells.records; ++r) {
        float bounds[4], coefficients[kFaceFormCoefficients], corners[4];
        for (int32_t i = 0; i < 4; ++i) {
            bounds[i] = cells.At(F::kPositions + i, r);
            corners[i] = cells.At(F::kLightness + i, r);
        }
        for (int32_t i = 0; i < kFaceFormCoefficients; ++i)
            coefficients[i] = cells.At(F::kCoefficients + i, r);
        if (!(bounds[kLowX] < high[0] && bounds[kHighX] > low[0] && bounds[kLowY] < high[1] &&
              bounds[kHighY] > low[1]))
            continue;
        ClipCellToDomain(bounds, corners, low, high);
        float points[kMostCellCrossings][2];
        const int32_t count = FindCellLevelCrossings(bounds, coefficients, corners, level, points);
        if (count > 0)
            AppendLevelSegments(work, coefficients, point, level, points, count, &faceContours);
    }
    FaceBorder border{};
    for (int32_t i = 0; i < 2; ++i) {
        border.minimum[i] = low[i];
        border.maximum[i] = high[i];
    }
    ChainFaceContours(work, point->free, border, faceContours);
}

// Every face of the model at the reduced level, pinned at the cell Cube's extent.
void TraceFaceLevelLines(DeviceModelRecord* model, float level, kroobject* work) {
    const auto reduced = float(double(level) / 10.0);
    const CubeData* cube = CubeDataOf(&model->cube);
    const int32_t channels = int32_t(model->channels);
    kroobject* faces = channels == 3 ? model->faces : model->squareFaces;
    const int32_t count = channels == 3 ? 6 : kDeviceModelSquareFaces;
    for (int32_t f = 0; f < count; ++f) {
        FacePoint point;
        PinFace(channels, f, cube->stimulusMinima, cube->stimulusMaxima, &point);
        TraceFace(&faces[f], &point, reduced, work);
    }
}

void SliceNeugebauer(kroobject* parent, kroobject* model, uint32_t channels, float level,
                     kroobject* out) {
    DeviceModelRecord* record = CheckedSliceModel(model, kDeviceModelNeugebauer, channels,
                                                  channels == 3 ? kNeedFaces : kNeedSquareFaces);
    RunSlice(parent, int32_t(channels), level, out,
             [&](kroobject* work) { TraceFaceLevelLines(record, level, work); });
}

void BuildNeugebauerSlices(kroobject* parent, kroobject* model, uint32_t channels, kroobject* out,
                           int32_t levelCount, const float* levels, int32_t keepDeviceValues) {
    CheckedSliceModel(model, kDeviceModelNeugebauer, channels,
                      channels == 3 ? kNeedFaces : kNeedSquareFaces);
    // The last level stays without contours.
    BuildLevelSlices(parent, out, int32_t(channels), levelCount, levels, keepDeviceValues,
                     levelCount - 1, [&](int32_t k) {
                         const float level =
                             channels == 4 && k == 0 ? levels[k] + kFirstLevelRaise : levels[k];
                         SliceNeugebauer(parent, model, channels, level, out);
                     });
}

} // namespace

void SliceGamutNeugebauer3(kroobject* parent, kroobject* model, float level, kroobject* out) {
    SliceNeugebauer(parent, model, 3, level, out);
}

void SliceGamutNeugebauer4(kroobject* parent, kroobject* model, float level, kroobject* out) {
    SliceNeugebauer(parent, model, 4, level, out);
}

void BuildGamutSlicesNeugebauer3(kroobject* parent, kroobject* model, kroobject* out,
                                 int32_t levelCount, const float* levels,
                                 int32_t keepDeviceValues) {
    BuildNeugebauerSlices(parent, model, 3, out, levelCount, levels, keepDeviceValues);
}

void BuildGamutSlicesNeugebauer4(kroobject* parent, kroobject* model, kroobject* out,
                                 int32_t levelCount, const float* levels,
                                 int32_t keepDeviceValues) {
    BuildNeugebauerSlices(parent, model, 4, out, levelCount, levels, keepDeviceValues);
}

} // namespace kro
