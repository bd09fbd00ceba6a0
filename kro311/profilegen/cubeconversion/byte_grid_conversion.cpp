// An 8-bit Table4d as an 8-bit Cube: the node bytes are copied as they stand and the Cube's
// fixed-point grid stage reads an input byte v as grid position v / step, step = 256 / (n - 1)
// on an axis of n nodes. An axis whose nodes lie on exactly those bytes (0, step, 2 step, ...,
// 255) needs nothing more; any other axis gets a 256-entry byte curve that leads an index value
// to its grid position in the same scale, and the image tables of the Cube's 8-bit image path
// are then derived from those curves.
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profilegen/cubeconversion/cube_conversion.h"

namespace kro {

namespace {

constexpr int32_t kLastByte = 255;
// Stage words: present and planar; curves of kind 0, read as plain tables by 8-bit Cubes.
constexpr uint32_t kByteStageWord = kCubeStageOn | kCubePlanar;
constexpr uint32_t kLutDataKey = CubeStageDataKey(kCubeGrid);

// Whether the byte inputs can reach every node of the axis: index values that increase within
// 0..255.
bool AxisIsByteAddressable(const int32_t* index, int32_t n) {
    if (n < 1 || index[0] < 0 || index[n - 1] > kLastByte) return false;
    return IndexArrayIncreases(index, n);
}

// Whether the grid stage alone reads the axis as the grid does: node k at byte k x step from 0,
// the last node at 255 (a byte cannot hold the 256 of a full step).
bool AxisIsRegular8(const int32_t* index, int32_t n) {
    if (n < 2 || index[0] != 0 || index[n - 1] != kLastByte) return false;
    const int32_t step = (kLastByte + 1) / (n - 1);
    for (int32_t k = 1; k < n - 1; ++k)
        if (index[k] != k * step) return false;
    return true;
}

} // namespace

void BuildIndexCurve8(const int32_t* index, int32_t n,
                      std::span<uint8_t, kIndexCurve8Length> curve) {
    for (int32_t v = 0; v < kIndexCurve8Length; ++v) {
        if (n < 2 || v <= index[0]) {
            curve[size_t(v)] = 0;
            continue;
        }
        if (v >= index[n - 1]) {
            curve[size_t(v)] = kLastByte;
            continue;
        }
        // The interval [index[j - 1], index[j]) that holds v.
        const int32_t j = int32_t(std::upper_bound(index, index + n, v) - index);
        const double width = double(index[j]) - index[j - 1];
        const double position =
            std::clamp(j - 1 + (width > 0 ? (v - index[j - 1]) / width : 0.0), 0.0, double(n - 1));
        const double entry = std::floor(256.0 * position / (n - 1) + 0.5);
        curve[size_t(v)] = uint8_t(std::min(entry, double(kLastByte)));
    }
}

void SplitIndexTables8(kroobject* cube) {
    CubeData* data = cube->lockedData != nullptr ? CubeDataOf(cube) : nullptr;
    if (data == nullptr || data->dataType != kCubeUInt8 || data->stages[kCubeGrid].word == 0)
        RaiseError(kKroErrorBadArgument, cube->context);
    FillCubeImageTables(data);
}

void ConvertByteTable4dToCube(kroobject* source, kroobject* cube) {
    LibraryContext* context = source->context;
    const Table4dData& grid = *Table4dDataOf(source);
    const int32_t d = grid.stimulusDimension;
    const int32_t r = grid.responseDimension;
    if (d < 1 || d > kTable4dMaxAxes || r < 1 || r > kTable4dMaxOutputs)
        RaiseError(kKroErrorLayoutUnsupported, context);
    std::vector<float> stimulusMinima, stimulusMaxima;
    bool regular = true;
    for (int32_t k = 0; k < d; ++k) {
        const int32_t* index = grid.indexArrays[k];
        const int32_t n = grid.stimuliNumbers[k];
        if (!AxisIsByteAddressable(index, n)) RaiseError(kKroErrorBadArgument, context);
        stimulusMinima.push_back(float(index[0]));
        stimulusMaxima.push_back(float(index[n - 1]));
        regular = regular && AxisIsRegular8(index, n);
    }
    std::vector<void*> planes;
    for (int32_t o = 0; o < r; ++o)
        planes.push_back(grid.dataArrays[o]);
    AttributeArguments keys;
    keys.Word(kCubeStimulusDimensionKey).Int(d).Word(kCubeResponseDimensionKey).Int(r);
    keys.Word(kCubeDataTypeKey).Int(kCubeUInt8);
    keys.Word(kCubeItrcLengthKey).Int(regular ? 0 : kIndexCurve8Length);
    keys.Word(kCubeItrcTypeKey).Word(kByteStageWord);
    keys.Word(kCubeLutTypeKey).Word(kByteStageWord);
    keys.Word(kCubeLutLengthKey).Int(grid.arrayLength);
    keys.Word(kCubeSidesKey).Int(d).Pointer(grid.stimuliNumbers);
    keys.Word(kCubeStimulusMinimaKey).Int(d).Pointer(stimulusMinima.data());
    keys.Word(kCubeStimulusMaximaKey).Int(d).Pointer(stimulusMaxima.data());
    keys.Word(kCubeResponseMinimaKey).Int(r).Pointer(grid.responseMinima);
    keys.Word(kCubeResponseMaximaKey).Int(r).Pointer(grid.responseMaxima);
    keys.Word(kLutDataKey).Int(r).Pointer(planes.data());
    AttributeList list = keys.List();
    kroobject parent{};
    parent.context = context;
    CreateObject(&parent, kCubeTypeId, cube, &list);
    CubeData* data = CubeDataOf(cube);
    data->info = grid.info;
    if (regular) return;
    // The curves go straight into the Cube's own channels; the image tables then follow them.
    const ArrayDescriptor& curves = data->stages[kCubeInputCurves].arrays;
    for (int32_t k = 0; k < d; ++k)
        BuildIndexCurve8(grid.indexArrays[k], grid.stimuliNumbers[k],
                         std::span<uint8_t, kIndexCurve8Length>(
                             static_cast<uint8_t*>(curves.channelPointers[k]), kIndexCurve8Length));
    SplitIndexTables8(cube);
}

} // namespace kro
