// Conditioning a measured grid before its cells become records: every box corner that holds no
// measured colour is filled from reliable nodes, equal lightness at the two ends of a box edge is
// separated, and known nodes that linear interpolation predicts well are demoted, so that the
// boxes grow where the device behaves linearly.
#ifndef KRO311_CUBES_DEVICEMODELS_NODE_FILLING_H
#define KRO311_CUBES_DEVICEMODELS_NODE_FILLING_H

#include <cstdint>
#include <span>

#include "kro311/cubes/devicemodels/box_partition.h"

namespace kro {

// The lightness step that separates two equal ends of a box edge (0.001 in L*).
constexpr float kLightnessSeparation = 0.0001f;

// Fills the box corners of a three-axis (four-axis) measured grid and answers the number of
// boxes. The model gives the level positions (its response levels). kKroErrorBadArgument for a
// grid that does not fit the model or whose corners are not all measured.
int32_t FillMissingNodes3(kroobject* measured, const DeviceModelRecord& model,
                          LibraryContext* context);
int32_t FillMissingNodes(kroobject* measured, const DeviceModelRecord& model,
                         LibraryContext* context);

// Demotes the known nodes of every interior face that linear interpolation along the face's
// axis predicts within the tolerance (CIELAB units); answers how many. A node whose flag in
// `keep` (one per node, axis 0 fastest; empty: none) is set takes no part in any face, so it
// stays what it is and brackets its neighbours. kKroErrorBadArgument for a `keep` of another
// length than the grid's node count.
int32_t DemoteLinearNodes3(kroobject* measured, const DeviceModelRecord& model, float tolerance,
                           LibraryContext* context, std::span<const uint8_t> keep = {});
int32_t DemoteLinearNodes4(kroobject* measured, const DeviceModelRecord& model, float tolerance,
                           LibraryContext* context, std::span<const uint8_t> keep = {});

// Every corner-fill mark goes back to empty; the filled colours stay.
void ClearCornerFillMarks3(kroobject* measured, LibraryContext* context);
void ClearCornerFillMarks4(kroobject* measured, LibraryContext* context);

} // namespace kro

#endif
