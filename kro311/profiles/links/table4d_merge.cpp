// The two steps of merging Table4d files.
#include "kro311/profiles/links/table4d_merge.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/objects/arrays/array_appliers.h"
#include "kro311/objects/arrays/object_arrays.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {

namespace {

// The grid's index values of one node, as the input space of the other table reads them;
// false when that space is not one the merge knows.
bool IndexValuesIn(uint32_t to, uint32_t from, const double (&in)[3], double (&out)[3]) {
    // Starting from a plain copy makes every pair without a conversion below pass its numbers
    // through unchanged: RGB, equal spaces, and also an RGB grid read by an XYZ or Lab table.
    std::copy(std::begin(in), std::end(in), std::begin(out));
    if (to == color_space::kRGB) return true;
    if (to == color_space::kXYZ) {
        if (from == color_space::kLab) {
            double x = 0, y = 0, z = 0;
            // Index values run on a 0 to 255 scale, so L is divided by 2.55 and a and b are
            // centred on 127.5: an index of 255 on each axis means L 100, a 127.5, b 127.5. The
            // Lab branch below applies the exact inverse; change both together.
            LabToXyz(in[0] / 2.55, in[1] - 127.5, in[2] - 127.5, kD50White[0], kD50White[1],
                     kD50White[2], &x, &y, &z);
            out[0] = x * 255.0;
            out[1] = y * 255.0;
            out[2] = z * 255.0;
        }
        return true;
    }
    if (to == color_space::kLab) {
        if (from == color_space::kXYZ) {
            double l = 0, a = 0, b = 0;
            XyzToLab(in[0] / 255.0, in[1] / 255.0, in[2] / 255.0, kD50White[0], kD50White[1],
                     kD50White[2], &l, &a, &b);
            out[0] = l * 2.55;
            out[1] = a + 127.5;
            out[2] = b + 127.5;
        }
        return true;
    }
    // The output still holds the copy here, so the caller must go by the answer and not by the
    // values.
    return false;
}

// A new zero-filled node region sized from the node counts; the header, the index arrays and
// the ranges stay.
void GiveNodeData(kroobject* table) {
    // Everything to be kept is copied out before the block is allocated anew, because the old
    // pointers lead into the block being replaced. Code that holds a Table4dData pointer across
    // this call must fetch it again.
    LibraryContext* context = table->context;
    const Table4dData* old = Table4dDataOf(table);
    const ColorInfo info = old->info;
    Table4dShape shape = Table4dShapeOf(*old);
    // The old length described a table without nodes; -1 has the length worked out again from the
    // node counts.
    shape.arrayLength = -1;
    CompleteTable4dShape(&shape, table->flags);
    std::vector<std::vector<int32_t>> index(kTable4dMaxAxes);
    for (int k = 0; k < kTable4dMaxAxes; ++k)
        index[k].assign(old->indexArrays[k], old->indexArrays[k] + old->stimuliNumbers[k]);
    const std::vector<float> minima(old->responseMinima,
                                    old->responseMinima + old->responseDimension);
    const std::vector<float> maxima(old->responseMaxima,
                                    old->responseMaxima + old->responseDimension);
    AllocateTable4dBlock(table, shape, context);
    Table4dData* data = Table4dDataOf(table);
    data->info = info;
    for (int k = 0; k < kTable4dMaxAxes; ++k)
        std::copy(index[k].begin(), index[k].end(), data->indexArrays[k]);
    std::copy(minima.begin(), minima.end(), data->responseMinima);
    std::copy(maxima.begin(), maxima.end(), data->responseMaxima);
}

} // namespace

void ComposeTable4dWith(kroobject* first, kroobject* second) {
    RequireFloatTable4d(first);
    RequireFloatTable4d(second);
    Table4dData* t = Table4dDataOf(first);
    if (t->arrayLength == 0) {
        ResampleTable4dFrom(first, second);
        return;
    }
    // The same descriptor serves as input and output, so each node's response becomes the input of
    // the second table and is overwritten with its result.
    ObjectArrays nodes;
    GetTable4dArrays(first, &nodes);
    ApplyTable4dToArrays(second, 0, &nodes.descriptor, &nodes.descriptor);
    t = Table4dDataOf(first);
    const Table4dData* u = Table4dDataOf(second);
    // Only the response side of the header changes. The grid still takes the first table's input,
    // so its stimulus description has to stay.
    std::memcpy(t->info.responseName, u->info.responseName, sizeof t->info.responseName);
    std::memcpy(t->info.responseCodes, u->info.responseCodes, sizeof t->info.responseCodes);
    // The second table describes only the channels it has.
    const int32_t channels = std::min(t->responseDimension, u->responseDimension);
    // With four channels in the first table and three in the second, the first three ranges are
    // replaced and the fourth keeps its own.
    std::copy(u->responseMinima, u->responseMinima + channels, t->responseMinima);
    std::copy(u->responseMaxima, u->responseMaxima + channels, t->responseMaxima);
}

void ResampleTable4dFrom(kroobject* first, kroobject* second) {
    LibraryContext* context = first->context;
    RequireFloatTable4d(first);
    RequireFloatTable4d(second);
    // This must come before the data pointers are taken, since it replaces the block of the first
    // table.
    GiveNodeData(first);
    Table4dData* t = Table4dDataOf(first);
    const Table4dData* u = Table4dDataOf(second);
    const int32_t n0 = t->stimuliNumbers[0];
    const int32_t n1 = t->stimuliNumbers[1];
    const int32_t n2 = t->stimuliNumbers[2];
    // The product is taken in 64 bits and checked because the progress count is a 32-bit number; a
    // grid of 33 nodes per axis gives 35937 nodes and a count of 35938.
    const int64_t nodes = int64_t{n0} * n1 * n2;
    if (nodes + 1 > std::numeric_limits<int32_t>::max()) RaiseError(kKroErrorBadArgument, context);
    ProgressPhase phase{};
    BeginProgress(&phase, static_cast<int32_t>(nodes + 1), context);
    // Both input spaces are read now, as the header of the first table is overwritten after the
    // loop and its own space is put back from this copy.
    const uint32_t own = t->info.stimulusCodes[kColorInfoSpaceCode];
    const uint32_t input = u->info.stimulusCodes[kColorInfoSpaceCode];
    // The limit also keeps the copy loop inside the local array of results.
    const int32_t channels = std::min(t->responseDimension, kTable4dMaxOutputs);
    // Axes after the third stay at position 0 throughout, so only that layer of them is filled.
    int32_t at[kTable4dMaxAxes] = {};
    for (at[2] = 0; at[2] < n2; ++at[2]) {
        for (at[1] = 0; at[1] < n1; ++at[1]) {
            for (at[0] = 0; at[0] < n0; ++at[0]) {
                const double index[3] = {double(t->indexArrays[0][at[0]]),
                                         double(t->indexArrays[1][at[1]]),
                                         double(t->indexArrays[2][at[2]])};
                double point[3];
                if (IndexValuesIn(input, own, index, point)) {
                    float v[kTable4dMaxOutputs] = {};
                    // The fourth input is fixed at 0, since the grid supplies three values.
                    EvaluateTable4dPoint(second, float(point[0]), float(point[1]), float(point[2]),
                                         0.0f, &v[0], &v[1], &v[2], &v[3], &v[4]);
                    // The storage place comes from the table's own index function, so the loop
                    // order does not have to match the memory layout.
                    const int64_t node = Table4dNodeIndex(*t, at);
                    for (int32_t o = 0; o < channels; ++o)
                        t->dataArrays[o][node] = v[o];
                }
                // The step stands outside the test so that skipped nodes count too and progress
                // still covers the whole grid.
                StepProgress(context);
            }
        }
    }
    // The whole header is taken over, then the input space is restored, because the nodes are
    // still addressed by the first table's index values.
    t->info = u->info;
    t->info.stimulusCodes[kColorInfoSpaceCode] = own;
    EndProgress(&phase, context);
}

} // namespace kro
