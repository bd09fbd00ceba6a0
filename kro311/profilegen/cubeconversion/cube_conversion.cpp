// Conversion of colour objects into Cubes. A transform set runs its input curves, then its
// matrix (results below 0 clamped), its grid and its output curves; a Cube runs its input matrix
// before its input curves, so a set's matrix becomes the Cube's input matrix only where no input
// curve runs before it, and its output matrix where nothing runs after it. Curves are carried as
// x/y pairs (kind 3), which reproduce the sets' piecewise-linear Tables exactly instead of
// resampling them; a grid whose sides allow it is evaluated multilinearly through a fully kept
// multilevel pattern, as the set's Table4d is. A set's 8-bit grid is decoded into floats as the
// grid decodes itself; an 8-bit Table4d alone keeps its bytes (byte_grid_conversion.cpp).
#include "kro311/profilegen/cubeconversion/cube_conversion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/transform/formulas/tone_functions.h"

namespace kro {

namespace {

constexpr uint32_t kStageOnPlanar = kCubeStageOn | kCubePlanar;
// Curve stages carry x/y pairs.
constexpr uint32_t kPairCurves = kStageOnPlanar | kCubeCurvePairs;
// A one-entry Table is a gamma per channel; its curve is sampled at t^3 of the range for t
// evenly spaced, dense near 0 where a gamma below 1 is steep (evenly spaced samples of an
// exponent of 1/2.2 are off by far more than 1e-4 of the range in the first interval).
constexpr int32_t kGammaSamples = 4096;
constexpr double kGammaSpacingPower = 3.0;
constexpr double kGammaTop = 100.0;
// How far, in spans of a curve's inputs, its last segment is carried by one extra point.
constexpr double kFarPointSpans = 8.0;
// Multilevel grids: the record evaluator handles sides of 2^L + 1 nodes.
constexpr int32_t kMaxMultilevelSide = 257;

struct ConversionCurve {
    std::vector<float> x;
    std::vector<float> y;
};

bool Holds(const kroobject& member, uint32_t typeId) {
    return member.typeId == typeId && member.lockedData != nullptr;
}

const ColorInfo* InfoOf(const kroobject& member) {
    return member.lockedData != nullptr ? static_cast<const ColorInfo*>(member.lockedData)
                                        : nullptr;
}

// The points of one channel of a Table from stimulus to response, as the sets evaluate it.
ConversionCurve TableCurve(const TableData& table, int32_t c) {
    ConversionCurve points;
    const float hi = table.stimulusMaxima[c];
    if (table.arraylength == 1) {
        const double g = table.stimulusArrays[c][0];
        const double r = c < table.responseDimension ? table.responseArrays[c][0] : 1.0;
        // The gammas run over 0..100 and give 0 below 0, which the flat front of the pairs
        // keeps.
        const double top = std::max(double(hi), kGammaTop);
        for (int32_t k = 0; k < kGammaSamples; ++k) {
            const double t = double(k) / (kGammaSamples - 1);
            const double x = top * std::pow(t, kGammaSpacingPower);
            points.x.push_back(float(x));
            points.y.push_back(float(ApplyGamma(ApplyGamma(x, 100, g), 100, 1.0 / r)));
        }
        return points;
    }
    points.x.assign(table.stimulusArrays[c], table.stimulusArrays[c] + table.arraylength);
    points.y.assign(table.responseArrays[c], table.responseArrays[c] + table.arraylength);
    // A far point on the last segment: the pairs' kernel mixes its two ends in float, which
    // loses digits when it extrapolates a short segment far (an out-of-gamut XYZ colour into
    // a device curve); the set computes along the segment and does not.
    const int32_t n = table.arraylength;
    const double x0 = points.x[size_t(n - 2)], x1 = points.x[size_t(n - 1)];
    const double span = double(points.x.back()) - points.x.front();
    if (x1 > x0 && span > 0) {
        const double far = x1 + kFarPointSpans * span;
        const double slope =
            (double(points.y[size_t(n - 1)]) - points.y[size_t(n - 2)]) / (x1 - x0);
        points.x.push_back(float(far));
        points.y.push_back(float(points.y[size_t(n - 2)] + (far - x0) * slope));
    }
    return points;
}

// Inserts a point wherever a segment of the curve crosses one of the values (ascending), so
// that a map linear between those values, applied to the points, composes exactly.
void SplitAtValues(ConversionCurve* curve, const std::vector<double>& values) {
    ConversionCurve split;
    const size_t n = curve->x.size();
    for (size_t j = 0; j + 1 < n; ++j) {
        const double x0 = curve->x[j], x1 = curve->x[j + 1];
        const double y0 = curve->y[j], y1 = curve->y[j + 1];
        split.x.push_back(curve->x[j]);
        split.y.push_back(curve->y[j]);
        const auto a = std::upper_bound(values.begin(), values.end(), std::min(y0, y1));
        const auto b = std::lower_bound(values.begin(), values.end(), std::max(y0, y1));
        if (a >= b) continue;
        std::vector<double> inner(a, b);
        if (y1 < y0) std::reverse(inner.begin(), inner.end());
        for (double v : inner) {
            split.x.push_back(float(x0 + (v - y0) / (y1 - y0) * (x1 - x0)));
            split.y.push_back(float(v));
        }
    }
    split.x.push_back(curve->x.back());
    split.y.push_back(curve->y.back());
    *curve = std::move(split);
}

// Whether a grid axis needs no index curve: its nodes lie evenly from 0 to `last`, the value
// its inputs are scaled to.
bool AxisIsEven(const int32_t* index, int32_t n, double last) {
    if (n < 2 || index[0] != 0 || double(index[n - 1]) != last) return false;
    for (int32_t k = 1; k < n - 1; ++k)
        if (int64_t{index[k]} * (n - 1) != int64_t{k} * index[n - 1]) return false;
    return true;
}

// The grid position 0..1 of t (an index value) among the index entries.
double GridPosition(const int32_t* index, int32_t n, double t) {
    if (n < 2 || !(t > index[0])) return 0.0;
    if (t >= index[n - 1]) return 1.0;
    int32_t lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const int32_t mid = (lo + hi) / 2;
        (t < index[mid] ? hi : lo) = mid;
    }
    const double width = double(index[hi]) - index[lo];
    const double f = width > 0 ? (t - index[lo]) / width : 0.0;
    return (lo + f) / (n - 1);
}

// Points of equal count per channel. The sets' Tables hold their first value below the first
// point and continue their last segment beyond the last one; the pairs extrapolate both end
// segments, so the padding goes in front, flat, and the last segment stays the Table's own.
std::vector<float> PackCurves(std::vector<ConversionCurve>& curves, int32_t* length) {
    size_t longest = 0;
    for (const ConversionCurve& c : curves)
        longest = std::max(longest, c.x.size() + 1);
    for (ConversionCurve& c : curves) {
        const size_t pad = longest - c.x.size();
        const float first = c.x.front(), firstY = c.y.front();
        std::vector<float> x, y;
        for (size_t j = pad; j >= 1; --j) {
            x.push_back(first - float(j));
            y.push_back(firstY);
        }
        c.x.insert(c.x.begin(), x.begin(), x.end());
        c.y.insert(c.y.begin(), y.begin(), y.end());
    }
    std::vector<float> packed;
    for (const ConversionCurve& c : curves)
        packed.insert(packed.end(), c.x.begin(), c.x.end());
    for (const ConversionCurve& c : curves)
        packed.insert(packed.end(), c.y.begin(), c.y.end());
    *length = int32_t(longest);
    return packed;
}

std::vector<void*> ChannelPointers(std::vector<float>& packed, int32_t channels, int32_t length) {
    std::vector<void*> pointers;
    for (int32_t c = 0; c < channels; ++c)
        pointers.push_back(packed.data() + int64_t{c} * length);
    return pointers;
}

// The nine coefficients as the Cube's matrix channels: channel i holds column i.
std::vector<float> MatrixColumns(const Matrix3x3Data& m) {
    std::vector<float> columns(9);
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j)
            columns[size_t(3 * i + j)] = m.elements[3 * j + i];
    return columns;
}

// What a Cube is made from, gathered before the one creation call.
struct CubeParts {
    int32_t inputs = 0;
    int32_t outputs = 0;
    std::vector<float> stimulusMinima, stimulusMaxima, responseMinima, responseMaxima;
    std::vector<float> inputMatrix, outputMatrix; // columns, or empty
    bool clampMatrix = false;
    std::vector<ConversionCurve> inputCurves, outputCurves; // empty: no stage
    const Table4dData* grid = nullptr;
    std::vector<std::vector<float>> gridValues; // an 8-bit grid's nodes as floats, or empty
    const ColorInfo* info = nullptr;
};

int32_t EqualSide(const Table4dData& grid) {
    const int32_t m = grid.stimuliNumbers[0];
    for (int32_t k = 1; k < grid.stimulusDimension; ++k)
        if (grid.stimuliNumbers[k] != m) return 0;
    if (m < 3 || m > kMaxMultilevelSide || ((m - 1) & (m - 2)) != 0) return 0;
    return m;
}

// The node table of a grid whose every node is kept: the root, then the lines above the grid in
// record order; the node below the root line's position p is entry first + p.
std::vector<uint32_t> FullNodeTable(int32_t inputs, int32_t m) {
    std::vector<uint32_t> first{inputs > 1 ? 1u : 0u};
    int64_t start = 1, count = 1;
    for (int32_t depth = 1; depth < inputs; ++depth) {
        count *= m;
        const int64_t below = start + count;
        for (int64_t q = 0; q < count; ++q)
            first.push_back(uint32_t(depth + 1 < inputs ? below + q * m : q * m));
        start = below;
    }
    std::vector<uint32_t> table(first);
    table.resize(first.size() * 2, 0u); // one pattern for every line
    return table;
}

void CreateCubeFromParts(kroobject* cube, LibraryContext* context, CubeParts& parts) {
    AttributeArguments keys;
    keys.Word(kCubeStimulusDimensionKey).Int(parts.inputs);
    keys.Word(kCubeResponseDimensionKey).Int(parts.outputs);
    const int32_t gridInputs = parts.inputMatrix.empty() ? parts.inputs : 3;
    keys.Word(kCubeStimulusMinimaKey).Int(parts.inputs).Pointer(parts.stimulusMinima.data());
    keys.Word(kCubeStimulusMaximaKey).Int(parts.inputs).Pointer(parts.stimulusMaxima.data());
    keys.Word(kCubeResponseMinimaKey).Int(parts.outputs).Pointer(parts.responseMinima.data());
    keys.Word(kCubeResponseMaximaKey).Int(parts.outputs).Pointer(parts.responseMaxima.data());
    const uint32_t matrixWord = kStageOnPlanar | (parts.clampMatrix ? kCubeClampNegative : 0u);
    std::vector<void*> inMatrix, outMatrix, inCurves, outCurves, gridData, records;
    std::vector<float> inPacked, outPacked;
    if (!parts.inputMatrix.empty()) {
        inMatrix = ChannelPointers(parts.inputMatrix, 3, 3);
        keys.Word(kCubeIRotationLengthKey).Int(3).Word(kCubeIRotationTypeKey).Word(matrixWord);
        keys.Word(kCubeIRotationDataKey).Int(3).Pointer(inMatrix.data());
    }
    if (!parts.inputCurves.empty()) {
        int32_t length = 0;
        inPacked = PackCurves(parts.inputCurves, &length);
        inCurves = ChannelPointers(inPacked, 2 * gridInputs, length);
        keys.Word(kCubeItrcLengthKey).Int(length).Word(kCubeItrcTypeKey).Word(kPairCurves);
        keys.Word(CubeStageDataKey(kCubeInputCurves)).Int(2 * gridInputs).Pointer(inCurves.data());
    }
    std::vector<uint32_t> nodeTable;
    int32_t side = 0;
    if (parts.grid != nullptr) {
        const Table4dData& grid = *parts.grid;
        side = EqualSide(grid);
        const uint32_t mode = side != 0 ? kCubeModeMultilevel : kCubeModeSimplex;
        for (int32_t o = 0; o < parts.outputs; ++o)
            gridData.push_back(parts.gridValues.empty() ? grid.dataArrays[o]
                                                        : parts.gridValues[size_t(o)].data());
        keys.Word(kCubeLutTypeKey).Word(kStageOnPlanar | mode);
        keys.Word(kCubeSidesKey).Int(grid.stimulusDimension).Pointer(grid.stimuliNumbers);
        keys.Word(kCubeLutLengthKey).Int(grid.arrayLength);
        keys.Word(CubeStageDataKey(kCubeGrid)).Int(parts.outputs).Pointer(gridData.data());
        if (side != 0) {
            nodeTable = FullNodeTable(grid.stimulusDimension, side);
            const int64_t entries = int64_t(nodeTable.size() / 2);
            records = {nodeTable.data(), nodeTable.data() + entries};
            keys.Word(kCubeNodeRecordCountKey).Int(int32_t(entries));
            keys.Word(kCubeAuxChannelsKey).Int(1);
            keys.Word(kCubeNodeRecordDataKey).Int(2).Pointer(records.data());
        }
    }
    if (!parts.outputCurves.empty()) {
        int32_t length = 0;
        outPacked = PackCurves(parts.outputCurves, &length);
        outCurves = ChannelPointers(outPacked, 2 * parts.outputs, length);
        keys.Word(kCubeOtrcLengthKey).Int(length).Word(kCubeOtrcTypeKey).Word(kPairCurves);
        keys.Word(CubeStageDataKey(kCubeOutputCurves))
            .Int(2 * parts.outputs)
            .Pointer(outCurves.data());
    }
    if (!parts.outputMatrix.empty()) {
        outMatrix = ChannelPointers(parts.outputMatrix, 3, 3);
        keys.Word(kCubeORotationDimKey).Int(3).Word(kCubeORotationTypeKey).Word(matrixWord);
        keys.Word(CubeStageDataKey(kCubeOutputMatrix)).Int(3).Pointer(outMatrix.data());
    }
    AttributeList list = keys.List();
    kroobject parent{};
    parent.context = context;
    CreateObject(&parent, kCubeTypeId, cube, &list);
    CubeData* data = CubeDataOf(cube);
    if (side != 0) {
        std::vector<bool> kept(size_t(side), true);
        const std::vector<uint32_t> pattern = BuildNodePatternRecord(kept, FloorLog2(side - 1));
        if (int64_t(pattern.size()) != data->aux.samples) RaiseError(kKroErrorBadArgument, context);
        std::copy(pattern.begin(), pattern.end(),
                  static_cast<uint32_t*>(data->aux.channelPointers[0]));
    }
    if (parts.info != nullptr) data->info = *parts.info;
}

void ConvertMatrix(kroobject* source, kroobject* cube) {
    CubeParts parts;
    parts.inputs = parts.outputs = 3;
    parts.stimulusMinima = parts.responseMinima = std::vector<float>(3, 0.0f);
    parts.stimulusMaxima = parts.responseMaxima = std::vector<float>(3, 100.0f);
    parts.inputMatrix = MatrixColumns(*Matrix3x3DataOf(source));
    CreateCubeFromParts(cube, source->context, parts);
}

// A Table as curves from stimulus to response, channel by channel.
void ConvertTable(kroobject* source, kroobject* cube) {
    const TableData& table = *TableDataOf(source);
    const int32_t n = table.stimulusDimension;
    if (n < 1 || n != table.responseDimension || table.arraylength < 1 ||
        TableIsPacked(source->flags))
        RaiseError(kKroErrorLayoutUnsupported, source->context);
    CubeParts parts;
    parts.inputs = parts.outputs = n;
    parts.stimulusMinima.assign(table.stimulusMinima, table.stimulusMinima + n);
    parts.stimulusMaxima.assign(table.stimulusMaxima, table.stimulusMaxima + n);
    parts.responseMinima.assign(table.responseMinima, table.responseMinima + n);
    parts.responseMaxima.assign(table.responseMaxima, table.responseMaxima + n);
    for (int32_t c = 0; c < n; ++c)
        parts.inputCurves.push_back(TableCurve(table, c));
    parts.info = InfoOf(*source);
    CreateCubeFromParts(cube, source->context, parts);
}

// The grid of a Cube over the grid's index values: per uneven axis a curve that leads an index
// value to its grid position. An 8-bit grid keeps its bytes in an 8-bit Cube.
void ConvertTable4d(kroobject* source, kroobject* cube) {
    if (source->flags == kTable4dBytes) {
        ConvertByteTable4dToCube(source, cube);
        return;
    }
    const Table4dData& grid = *Table4dDataOf(source);
    const int32_t d = grid.stimulusDimension;
    if (Table4dKindOf(source->flags) != kTable4dFloat || d < 1 || d > 4 ||
        grid.responseDimension < 1)
        RaiseError(kKroErrorLayoutUnsupported, source->context);
    CubeParts parts;
    parts.inputs = d;
    parts.outputs = grid.responseDimension;
    bool even = true;
    for (int32_t k = 0; k < d; ++k) {
        const int32_t* index = grid.indexArrays[k];
        const int32_t n = grid.stimuliNumbers[k];
        parts.stimulusMinima.push_back(float(index[0]));
        parts.stimulusMaxima.push_back(float(index[n - 1]));
        even = even && AxisIsEven(index, n, index[n - 1]) && index[0] == 0;
    }
    if (!even)
        for (int32_t k = 0; k < d; ++k) {
            const int32_t* index = grid.indexArrays[k];
            const int32_t n = grid.stimuliNumbers[k];
            ConversionCurve points;
            for (int32_t j = 0; j < n; ++j) {
                points.x.push_back(float(index[j]));
                points.y.push_back(
                    float(index[0] + (double(index[n - 1]) - index[0]) * j / (n - 1)));
            }
            parts.inputCurves.push_back(points);
        }
    parts.responseMinima.assign(grid.responseMinima, grid.responseMinima + parts.outputs);
    parts.responseMaxima.assign(grid.responseMaxima, grid.responseMaxima + parts.outputs);
    parts.grid = &grid;
    parts.info = InfoOf(*source);
    CreateCubeFromParts(cube, source->context, parts);
}

// The output range of a matrix over the box its inputs lie in, clamped at 0 as the sets clamp.
void MatrixRange(const std::vector<float>& columns, const float* lo, const float* hi,
                 std::vector<float>* minima, std::vector<float>* maxima) {
    for (int32_t j = 0; j < 3; ++j) {
        double a = 0.0, b = 0.0;
        for (int32_t i = 0; i < 3; ++i) {
            const double m = columns[size_t(3 * i + j)];
            a += std::min(m * lo[i], m * hi[i]);
            b += std::max(m * lo[i], m * hi[i]);
        }
        minima->push_back(float(std::max(a, 0.0)));
        maxima->push_back(float(std::max(b, 0.0)));
    }
}

// The node values of an 8-bit grid as the grid decodes them into floats, over each output's
// range.
std::vector<std::vector<float>> DecodedGridValues(const Table4dData& grid) {
    std::vector<std::vector<float>> values(size_t(grid.responseDimension));
    for (int32_t o = 0; o < grid.responseDimension; ++o) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(grid.dataArrays[o]);
        for (int32_t n = 0; n < grid.arrayLength; ++n)
            values[size_t(o)].push_back(DecodeTable4dValue(bytes[n], grid.responseMinima[o],
                                                           grid.responseMaxima[o], kTable4dBytes));
    }
    return values;
}

void ConvertTransformSet(kroobject* source, kroobject* cube) {
    LibraryContext* context = source->context;
    auto* set = static_cast<TransformSet*>(source->lockedData);
    if (set == nullptr || set->space == 0) return;
    if (set->grid.typeId == kCubeTypeId) {
        CopyObject(&set->grid, cube);
        return;
    }
    const bool hasIn = Holds(set->inputCurves, kTableTypeId);
    const bool hasMatrix = Holds(set->matrix, kMatrix3x3TypeId);
    const bool hasGrid = Holds(set->grid, kTable4dTypeId);
    const bool hasOut = Holds(set->outputCurves, kTableTypeId);
    const TableData* in = hasIn ? TableDataOf(&set->inputCurves) : nullptr;
    const TableData* out = hasOut ? TableDataOf(&set->outputCurves) : nullptr;
    const Table4dData* grid = hasGrid ? Table4dDataOf(&set->grid) : nullptr;
    if (!hasGrid && !hasOut && !hasMatrix) RaiseError(kKroErrorBadArgument, context);
    if (hasGrid && Table4dKindOf(set->grid.flags) != kTable4dFloat &&
        set->grid.flags != kTable4dBytes)
        RaiseError(kKroErrorLayoutUnsupported, context);
    // The matrix runs between the input curves and the rest: the Cube can place it only where
    // one of the two sides is empty.
    if (hasMatrix && hasIn && (hasGrid || hasOut)) RaiseError(kKroErrorLayoutUnsupported, context);
    CubeParts parts;
    parts.inputs = hasGrid ? grid->stimulusDimension : hasMatrix ? 3 : in->stimulusDimension;
    if (parts.inputs < 1 || parts.inputs > 4) RaiseError(kKroErrorLayoutUnsupported, context);
    parts.stimulusMinima.assign(set->inMinima, set->inMinima + parts.inputs);
    parts.stimulusMaxima.assign(set->inMaxima, set->inMaxima + parts.inputs);
    if (hasIn)
        for (int32_t c = 0; c < parts.inputs; ++c)
            parts.inputCurves.push_back(TableCurve(*in, std::min(c, in->stimulusDimension - 1)));
    if (hasMatrix) {
        parts.clampMatrix = true;
        (hasIn ? parts.outputMatrix : parts.inputMatrix) =
            MatrixColumns(*Matrix3x3DataOf(&set->matrix));
    }
    if (hasGrid) {
        parts.outputs = grid->responseDimension;
        parts.responseMinima.assign(grid->responseMinima, grid->responseMinima + parts.outputs);
        parts.responseMaxima.assign(grid->responseMaxima, grid->responseMaxima + parts.outputs);
        parts.grid = grid;
        if (set->grid.flags == kTable4dBytes) parts.gridValues = DecodedGridValues(*grid);
        // The set scales each input over its range to the grid's index values; where these
        // are uneven a curve leads them on to grid positions over the same range.
        for (int32_t k = 0; k < parts.inputs; ++k) {
            const int32_t* index = grid->indexArrays[k];
            const int32_t n = grid->stimuliNumbers[k];
            const double lo = set->inMinima[k], hi = set->inMaxima[k];
            const double last = set->gridMaxima[k];
            if (AxisIsEven(index, n, last)) continue;
            if (parts.inputCurves.empty()) parts.inputCurves.resize(size_t(parts.inputs));
            ConversionCurve& curve = parts.inputCurves[size_t(k)];
            auto lead = [&](double v) {
                const double t = hi > lo ? (v - lo) / (hi - lo) * last : 0.0;
                return float(lo + (hi - lo) * GridPosition(index, n, t));
            };
            if (curve.x.empty()) {
                for (int32_t j = 0; j < n; ++j) {
                    curve.x.push_back(float(lo + (hi - lo) * index[j] / last));
                    curve.y.push_back(float(lo + (hi - lo) * j / (n - 1)));
                }
            } else {
                std::vector<double> breaks;
                for (int32_t j = 0; j < n; ++j)
                    breaks.push_back(lo + (hi - lo) * index[j] / last);
                SplitAtValues(&curve, breaks);
                for (float& y : curve.y)
                    y = lead(y);
            }
        }
        for (int32_t k = 0; k < parts.inputs && !parts.inputCurves.empty(); ++k)
            if (parts.inputCurves[size_t(k)].x.empty()) {
                const float lo = set->inMinima[k], hi = set->inMaxima[k];
                parts.inputCurves[size_t(k)] = ConversionCurve{{lo, hi}, {lo, hi}};
            }
    } else if (hasOut) {
        parts.outputs = out->responseDimension;
        parts.responseMinima.assign(out->responseMinima, out->responseMinima + parts.outputs);
        parts.responseMaxima.assign(out->responseMaxima, out->responseMaxima + parts.outputs);
    } else {
        parts.outputs = 3;
        const float* lo = hasIn ? in->responseMinima : set->inMinima;
        const float* hi = hasIn ? in->responseMaxima : set->inMaxima;
        const std::vector<float>& m = hasIn ? parts.outputMatrix : parts.inputMatrix;
        MatrixRange(m, lo, hi, &parts.responseMinima, &parts.responseMaxima);
    }
    if (hasOut) {
        if (out->stimulusDimension < parts.outputs) RaiseError(kKroErrorLayoutUnsupported, context);
        for (int32_t c = 0; c < parts.outputs; ++c)
            parts.outputCurves.push_back(TableCurve(*out, c));
    }
    parts.info = hasGrid  ? InfoOf(set->grid)
                 : hasIn  ? InfoOf(set->inputCurves)
                 : hasOut ? InfoOf(set->outputCurves)
                          : nullptr;
    CreateCubeFromParts(cube, context, parts);
}

} // namespace

int32_t LevelOfLinePosition(int32_t p, int32_t m, int32_t levels) {
    if (p == 0 || p == m - 1) return 0;
    int32_t trailing = 0;
    while (((p >> trailing) & 1) == 0)
        ++trailing;
    return levels - trailing;
}

std::vector<uint32_t> BuildNodePatternRecord(const std::vector<bool>& kept, int32_t levels) {
    const auto m = int32_t(kept.size());
    std::vector<int32_t> rank(size_t(m), -1);
    int32_t next = 0;
    for (int32_t p = 0; p < m; ++p)
        if (kept[size_t(p)] || p == 0 || p == m - 1) rank[size_t(p)] = next++;
    std::vector<uint32_t> record;
    record.reserve(size_t(3 * m * (levels + 1)));
    for (int32_t stored = 0; stored <= levels; ++stored) {
        const int32_t s = 1 << stored;
        const auto width = static_cast<size_t>(m);
        std::vector<uint32_t> left(width), right(width), marks(width);
        for (int32_t p = 0; p < m; ++p) {
            const int32_t block = std::min(p / s, (m - 1) / s - 1);
            int32_t a = block * s, b = (block + 1) * s;
            while (rank[size_t(a)] < 0)
                --a;
            while (rank[size_t(b)] < 0)
                ++b;
            left[size_t(p)] = uint32_t(rank[size_t(a)]);
            right[size_t(p)] = uint32_t(rank[size_t(b)]);
            marks[size_t(p)] = uint32_t(levels - std::max(LevelOfLinePosition(a, m, levels),
                                                          LevelOfLinePosition(b, m, levels)));
        }
        record.insert(record.end(), left.begin(), left.end());
        record.insert(record.end(), right.begin(), right.end());
        record.insert(record.end(), marks.begin(), marks.end());
    }
    return record;
}

void ConvertObjectToCube(kroobject* source, kroobject* cube) {
    if (source == nullptr || source->lockedData == nullptr) return;
    switch (source->typeId) {
    case kMatrix3x3TypeId:
        ConvertMatrix(source, cube);
        break;
    case kTableTypeId:
        ConvertTable(source, cube);
        break;
    case kTable4dTypeId:
        ConvertTable4d(source, cube);
        break;
    case kTransformSetCompositeClassId:
        ConvertTransformSet(source, cube);
        break;
    default:
        break;
    }
}

} // namespace kro
