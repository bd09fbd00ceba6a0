// Thinning a Cube's grid into a multilevel grid (mode 0x3000): a node is kept only where the
// colour cannot be interpolated within the tolerance from coarser nodes. The grid is a tree of
// lines of m = 2^L + 1 nodes: the root line runs along the last input, every node of a line of
// input c > 0 leads to a line of input c - 1, and the lines of input 0 hold the grid nodes.
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/cube.h"
#include "kro311/profilegen/cubeconversion/cube_conversion.h"

namespace kro {

namespace {

// The per-position tables of the level patterns hold 33 entries: five levels.
constexpr int32_t kMaxThinnedSide = 33;

// The grid's nodes, first input fastest, one row of outputs per node.
struct NodeGrid {
    int32_t inputs = 0;
    int32_t outputs = 0;
    int32_t side = 0;
    int32_t levels = 0;
    int64_t nodes = 0;
    std::vector<double> values; // nodes x outputs
    std::vector<int64_t> power; // m^k

    int32_t Position(int64_t node, int32_t axis) const {
        return int32_t((node / power[size_t(axis)]) % side);
    }
    const double* At(int64_t node) const { return values.data() + node * outputs; }
};

NodeGrid ReadNodeGrid(const CubeData& cube) {
    const CubeStage& stage = cube.stages[kCubeGrid];
    NodeGrid grid;
    grid.inputs = stage.inputs;
    grid.outputs = stage.arrays.channels;
    grid.side = stage.sides[0];
    grid.levels = FloorLog2(grid.side - 1);
    grid.nodes = 1;
    for (int32_t k = 0; k <= grid.inputs; ++k) {
        grid.power.push_back(grid.nodes);
        if (k < grid.inputs) grid.nodes *= grid.side;
    }
    const bool multilevel = (stage.word & kCubeModeMask) == kCubeModeMultilevel;
    grid.values.resize(size_t(grid.nodes * grid.outputs));
    for (int64_t n = 0; n < grid.nodes; ++n) {
        // A fully kept multilevel grid holds its nodes in record order, first input fastest.
        int64_t at = n;
        if (!multilevel) {
            at = 0;
            for (int32_t k = 0; k < grid.inputs; ++k)
                at += int64_t{grid.Position(n, k)} * cube.strides[k];
        }
        for (int32_t o = 0; o < grid.outputs; ++o)
            grid.values[size_t(n * grid.outputs + o)] = static_cast<const float*>(
                stage.arrays.channelPointers[o])[at * stage.arrays.stride];
    }
    return grid;
}

// The multilinear colour at a node from the nodes of one level (spacing 2^(L - level)).
void SampleAtLevel(const NodeGrid& grid, int64_t node, int32_t level, double* out) {
    const int32_t s = 1 << (grid.levels - level);
    int32_t low[kCubeMaxGridInputs];
    double fraction[kCubeMaxGridInputs];
    for (int32_t k = 0; k < grid.inputs; ++k) {
        const int32_t p = grid.Position(node, k);
        const int32_t block = std::min(p / s, (grid.side - 1) / s - 1);
        low[k] = block * s;
        fraction[k] = double(p - low[k]) / s;
    }
    std::fill_n(out, grid.outputs, 0.0);
    for (int64_t corner = 0; corner < (int64_t{1} << grid.inputs); ++corner) {
        double weight = 1.0;
        int64_t at = 0;
        for (int32_t k = 0; k < grid.inputs; ++k) {
            const bool upper = ((corner >> k) & 1) != 0;
            weight *= upper ? fraction[k] : 1.0 - fraction[k];
            at += int64_t{low[k] + (upper ? s : 0)} * grid.power[size_t(k)];
        }
        if (weight == 0.0) continue;
        for (int32_t o = 0; o < grid.outputs; ++o)
            out[o] += weight * grid.At(at)[o];
    }
}

bool WithinTolerance(const double* a, const double* b, int32_t count, double tolerance) {
    double sum = 0.0;
    for (int32_t o = 0; o < count; ++o)
        sum += (a[o] - b[o]) * (a[o] - b[o]);
    return std::sqrt(sum) < tolerance;
}

// Per node the coarsest level whose interpolation stays within the tolerance.
std::vector<int32_t> NeededLevels(const NodeGrid& grid, double tolerance, int32_t count) {
    std::vector<int32_t> needed(size_t(grid.nodes));
    std::vector<double> coarse(size_t(grid.outputs));
    for (int64_t n = 0; n < grid.nodes; ++n) {
        int32_t level = 0;
        for (int32_t k = 0; k < grid.inputs; ++k)
            level =
                std::max(level, LevelOfLinePosition(grid.Position(n, k), grid.side, grid.levels));
        while (level > 0) {
            SampleAtLevel(grid, n, level - 1, coarse.data());
            if (!WithinTolerance(coarse.data(), grid.At(n), count, tolerance)) break;
            --level;
        }
        needed[size_t(n)] = level;
    }
    return needed;
}

// The cells of 2^d corners from the whole grid (level 0) to the unit cells (level L): a cell
// keeps its corners when its level is at most the highest need inside it.
std::vector<bool> KeptGridNodes(const NodeGrid& grid, const std::vector<int32_t>& needed) {
    const int32_t d = grid.inputs;
    const int32_t L = grid.levels;
    std::vector<bool> kept(size_t(grid.nodes), false);
    // requirement[l]: per cell of level l (2^l cells per axis, first axis fastest).
    std::vector<std::vector<int32_t>> requirement(size_t(L + 1));
    for (int32_t l = L; l >= 0; --l) {
        const int64_t per = int64_t{1} << l;
        int64_t cells = 1;
        for (int32_t k = 0; k < d; ++k)
            cells *= per;
        std::vector<int32_t>& level = requirement[size_t(l)];
        level.assign(size_t(cells), 0);
        const int32_t s = 1 << (L - l);
        for (int64_t c = 0; c < cells; ++c) {
            int64_t rest = c, base = 0;
            int64_t child = 0, childStride = 1;
            for (int32_t k = 0; k < d; ++k, rest /= per) {
                base += (rest % per) * s * grid.power[size_t(k)];
                child += 2 * (rest % per) * childStride;
                childStride *= 2 * per;
            }
            int32_t highest = 0;
            for (int64_t corner = 0; corner < (int64_t{1} << d); ++corner) {
                int64_t node = base, sub = child, subStride = 1;
                for (int32_t k = 0; k < d; ++k) {
                    const int64_t bit = (corner >> k) & 1;
                    node += bit * s * grid.power[size_t(k)];
                    sub += bit * subStride;
                    subStride *= 2 * per;
                }
                highest = std::max(highest, needed[size_t(node)]);
                if (l < L) highest = std::max(highest, requirement[size_t(l + 1)][size_t(sub)]);
            }
            level[size_t(c)] = highest;
        }
    }
    for (int32_t l = 0; l <= L; ++l) {
        const int64_t per = int64_t{1} << l;
        const int32_t s = 1 << (L - l);
        for (int64_t c = 0; c < int64_t(requirement[size_t(l)].size()); ++c) {
            if (l > requirement[size_t(l)][size_t(c)]) continue;
            int64_t rest = c, base = 0;
            for (int32_t k = 0; k < d; ++k, rest /= per)
                base += (rest % per) * s * grid.power[size_t(k)];
            for (int64_t corner = 0; corner < (int64_t{1} << d); ++corner) {
                int64_t node = base;
                for (int32_t k = 0; k < d; ++k)
                    node += ((corner >> k) & 1) * s * grid.power[size_t(k)];
                kept[size_t(node)] = true;
            }
        }
    }
    return kept;
}

// Within one line: a node is kept when one of its children is (inner positions of t > 0
// trailing zeros have p -+ 2^(t-1); both ends have the middle), L rounds.
void CloseLine(std::vector<bool>& line, int32_t levels) {
    const auto m = int32_t(line.size());
    for (int32_t round = 0; round < levels; ++round)
        for (int32_t p = 0; p < m; ++p) {
            if (line[size_t(p)]) continue;
            if (p == 0 || p == m - 1) {
                line[size_t(p)] = line[size_t(1 << (levels - 1))];
                continue;
            }
            int32_t t = 0;
            while (((p >> t) & 1) == 0)
                ++t;
            if (t > 0) {
                const int32_t half = 1 << (t - 1);
                line[size_t(p)] = line[size_t(p - half)] || line[size_t(p + half)];
            }
        }
}

// The kept nodes of every layer: layer 0 the grid nodes (first input fastest), layer c the
// nodes of the lines of input c (indexed by the positions of inputs c and up).
std::vector<std::vector<bool>> KeptLayers(const NodeGrid& grid, std::vector<bool> gridKept) {
    const int32_t d = grid.inputs, m = grid.side;
    std::vector<std::vector<bool>> layers(static_cast<size_t>(d));
    layers[0] = std::move(gridKept);
    for (int32_t c = 0; c < d; ++c) {
        std::vector<bool>& layer = layers[size_t(c)];
        const int64_t lines = int64_t(layer.size()) / m;
        std::vector<bool> line(static_cast<size_t>(m));
        for (int64_t i = 0; i < lines; ++i) {
            for (int32_t p = 0; p < m; ++p)
                line[size_t(p)] = layer[size_t(i * m + p)];
            CloseLine(line, grid.levels);
            for (int32_t p = 0; p < m; ++p)
                layer[size_t(i * m + p)] = line[size_t(p)];
        }
        if (c + 1 < d) {
            // A node above is kept when the first node of the line it leads to is.
            std::vector<bool> above(static_cast<size_t>(lines));
            for (int64_t i = 0; i < lines; ++i)
                above[size_t(i)] = layer[size_t(i * m)];
            layers[size_t(c + 1)] = std::move(above);
        }
    }
    return layers;
}

struct ThinnedTables {
    std::vector<uint32_t> first, pattern; // the node table's two columns
    std::vector<std::vector<uint32_t>> patterns;
    std::vector<int64_t> gridNodes; // the kept grid nodes in record order
};

// The node table, the patterns in the order first met and the kept grid nodes in record
// order: the root line, then the lines below the kept nodes, layer by layer.
ThinnedTables LayOutThinnedGrid(const NodeGrid& grid, const std::vector<std::vector<bool>>& kept) {
    const int32_t d = grid.inputs, m = grid.side;
    ThinnedTables tables;
    std::map<std::vector<bool>, uint32_t> known;
    auto patternOf = [&](int32_t layer, int64_t line) {
        std::vector<bool> positions(static_cast<size_t>(m));
        for (int32_t p = 0; p < m; ++p)
            positions[size_t(p)] = kept[size_t(layer)][size_t(line * m + p)];
        const auto [it, fresh] = known.emplace(positions, uint32_t(tables.patterns.size()));
        if (fresh) tables.patterns.push_back(BuildNodePatternRecord(positions, grid.levels));
        return it->second;
    };
    // The lines of the current layer in record order (line indices of layer c).
    std::vector<int64_t> lines{0};
    tables.first.push_back(d > 1 ? 1u : 0u);
    tables.pattern.push_back(patternOf(d - 1, 0));
    uint32_t nextEntry = 1;
    int64_t nextData = 0;
    for (int32_t c = d - 1; c >= 1; --c) {
        std::vector<int64_t> below;
        for (int64_t line : lines)
            for (int32_t p = 0; p < m; ++p)
                if (kept[size_t(c)][size_t(line * m + p)]) below.push_back(line * m + p);
        // The kept nodes of this layer are entries nextEntry, ...; each points at the first
        // kept node of its line below.
        uint32_t lineStart = nextEntry + uint32_t(below.size());
        int64_t dataStart = nextData;
        for (int64_t node : below) {
            int32_t count = 0;
            for (int32_t p = 0; p < m; ++p)
                count += kept[size_t(c - 1)][size_t(node * m + p)] ? 1 : 0;
            if (c - 1 >= 1) {
                tables.first.push_back(lineStart);
                lineStart += uint32_t(count);
            } else {
                tables.first.push_back(uint32_t(dataStart));
                dataStart += count;
            }
            tables.pattern.push_back(patternOf(c - 1, node));
        }
        nextEntry += uint32_t(below.size());
        lines = std::move(below);
    }
    for (int64_t line : lines)
        for (int32_t p = 0; p < m; ++p)
            if (kept[0][size_t(line * m + p)]) tables.gridNodes.push_back(line * m + p);
    return tables;
}

// The grid's requirements: a float grid of 2^L + 1 <= 33 nodes on every axis, every node held.
void RequireThinnableGrid(const CubeData& cube, LibraryContext* context) {
    const CubeStage& stage = cube.stages[kCubeGrid];
    if (stage.word == 0 || cube.dataType != kCubeFloat || cube.lazy != 0)
        RaiseError(kKroErrorBadArgument, context, Refusal::kThinGridNotFloatNodes);
    if (stage.inputs < 1 || stage.inputs > kCubeMaxGridInputs)
        RaiseError(kKroErrorBadArgument, context, Refusal::kThinGridInputs);
    const int32_t m = stage.sides[0];
    if (m < 3 || m > kMaxThinnedSide || ((m - 1) & (m - 2)) != 0)
        RaiseError(kKroErrorBadArgument, context, Refusal::kThinGridSide);
    int64_t nodes = 1;
    for (int32_t k = 0; k < stage.inputs; ++k) {
        if (stage.sides[k] != m || stage.sideSteps[k] != 1)
            RaiseError(kKroErrorBadArgument, context, Refusal::kThinGridUnevenAxes);
        nodes *= m;
    }
    const uint32_t mode = stage.word & kCubeModeMask;
    if (mode != kCubeModeSimplex && mode != kCubeModeMultilevel)
        RaiseError(kKroErrorBadArgument, context, Refusal::kThinGridMode);
    if (stage.arrays.samples != nodes)
        RaiseError(kKroErrorBadArgument, context, Refusal::kThinGridNodesMissing);
}

std::vector<void*> StagePointers(const ArrayDescriptor& arrays) {
    return std::vector<void*>(arrays.channelPointers, arrays.channelPointers + arrays.channels);
}

void BuildThinnedCube(kroobject* old, const NodeGrid& grid, ThinnedTables& tables,
                      kroobject* made) {
    const CubeData& cube = *CubeDataOf(old);
    const CubeStage& stage = cube.stages[kCubeGrid];
    AttributeArguments keys;
    keys.Word(kCubeStimulusDimensionKey).Int(cube.stimulusDimension);
    keys.Word(kCubeResponseDimensionKey).Int(cube.responseDimension);
    const int32_t inputs = cube.stimulusDimension, outputs = cube.responseDimension;
    keys.Word(kCubeStimulusMinimaKey).Int(inputs).Pointer(cube.stimulusMinima);
    keys.Word(kCubeStimulusMaximaKey).Int(inputs).Pointer(cube.stimulusMaxima);
    keys.Word(kCubeResponseMinimaKey).Int(outputs).Pointer(cube.responseMinima);
    keys.Word(kCubeResponseMaximaKey).Int(outputs).Pointer(cube.responseMaxima);
    const uint32_t lengthKeys[kCubeStages] = {kCubeIRotationLengthKey, kCubeItrcLengthKey, 0,
                                              kCubeOtrcLengthKey, kCubeORotationDimKey};
    const uint32_t typeKeys[kCubeStages] = {kCubeIRotationTypeKey, kCubeItrcTypeKey, 0,
                                            kCubeOtrcTypeKey, kCubeORotationTypeKey};
    std::vector<std::vector<void*>> pointers(kCubeStages);
    for (int32_t s : {kCubeInputMatrix, kCubeInputCurves, kCubeOutputCurves, kCubeOutputMatrix}) {
        if (cube.stages[s].word == 0 || cube.lengths[s] == 0) continue;
        pointers[size_t(s)] = StagePointers(cube.stages[s].arrays);
        keys.Word(lengthKeys[s]).Int(cube.lengths[s]).Word(typeKeys[s]).Word(cube.stages[s].word);
        keys.Word(CubeStageDataKey(CubeStageIndex(s)))
            .Int(cube.stages[s].arrays.channels)
            .Pointer(pointers[size_t(s)].data());
    }
    const auto kept = int32_t(tables.gridNodes.size());
    std::vector<std::vector<float>> colours(size_t(grid.outputs), std::vector<float>(size_t(kept)));
    for (int32_t i = 0; i < kept; ++i)
        for (int32_t o = 0; o < grid.outputs; ++o)
            colours[size_t(o)][size_t(i)] = float(grid.At(tables.gridNodes[size_t(i)])[o]);
    std::vector<void*> gridPointers;
    for (auto& c : colours)
        gridPointers.push_back(c.data());
    const uint32_t gridWord =
        (stage.word & (kCubePlanar | kCubeLastAxisFastest)) | kCubeModeMultilevel | kCubeStageOn;
    keys.Word(kCubeLutTypeKey).Word(gridWord).Word(kCubeLutLengthKey).Int(kept);
    keys.Word(kCubeSidesKey).Int(stage.inputs).Pointer(stage.sides);
    keys.Word(kCubeSideStepsKey).Int(stage.inputs).Pointer(stage.sideSteps);
    keys.Word(CubeStageDataKey(kCubeGrid)).Int(grid.outputs).Pointer(gridPointers.data());
    const auto entries = int32_t(tables.first.size());
    void* records[2] = {tables.first.data(), tables.pattern.data()};
    keys.Word(kCubeNodeRecordCountKey).Int(entries);
    keys.Word(kCubeAuxChannelsKey).Int(int32_t(tables.patterns.size()));
    keys.Word(kCubeNodeRecordDataKey).Int(2).Pointer(records);
    AttributeList list = keys.List();
    kroobject parent{};
    parent.context = old->context;
    CreateObject(&parent, kCubeTypeId, made, &list);
    CubeData* data = CubeDataOf(made);
    for (size_t q = 0; q < tables.patterns.size(); ++q) {
        if (int64_t(tables.patterns[q].size()) != data->aux.samples)
            RaiseError(kKroErrorBadArgument, old->context);
        std::copy(tables.patterns[q].begin(), tables.patterns[q].end(),
                  static_cast<uint32_t*>(data->aux.channelPointers[q]));
    }
    data->info = cube.info;
}

} // namespace

void ThinCube(kroobject* cube, float tolerance, int32_t count) {
    LibraryContext* context = cube->context;
    if (cube->typeId != kCubeTypeId || cube->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kThinNotACube);
    const CubeData& data = *CubeDataOf(cube);
    RequireThinnableGrid(data, context);
    const NodeGrid grid = ReadNodeGrid(data);
    const int32_t compared = std::clamp(count, 0, grid.outputs);
    const std::vector<int32_t> needed = NeededLevels(grid, tolerance, compared);
    const std::vector<std::vector<bool>> kept = KeptLayers(grid, KeptGridNodes(grid, needed));
    ThinnedTables tables = LayOutThinnedGrid(grid, kept);
    kroobject made{};
    RunWithCleanup(
        context, [&] { BuildThinnedCube(cube, grid, tables, &made); },
        [&] { ReleaseObject(&made, context); });
    ReleaseObject(cube, context);
    *cube = made;
}

} // namespace kro
