// Holding a demotion to its tolerance. Each node is judged against its neighbours as they stand
// when its face comes up, so a run of demotions along a line, and across the axes, merges boxes
// over many cells, and the built model can miss a demoted node by many times the tolerance. The
// builder therefore checks every demoted measured node against the built model, keeps the ones
// it misses, and conditions the grid again from its measured state until none is missed.
#ifndef KRO311_CUBES_DEVICEMODELS_DEMOTION_CHECK_H
#define KRO311_CUBES_DEVICEMODELS_DEMOTION_CHECK_H

#include <cstdint>
#include <span>
#include <vector>

#include "kro311/cubes/devicemodels/box_partition.h"

namespace kro {

// The slack on the tolerance (CIELAB units) for the float rounding of the cell records and of
// the model's evaluation, so that a node demoted at tolerance 0 (an exactly linear device) is
// not kept for a rounding difference.
constexpr double kDemotionCheckRounding = 0.002;

class DemotionCheck {
  public:
    // Remembers the node arrays of a measured grid before its conditioning. Refuses as
    // NodeGridOf does.
    DemotionCheck(kroobject* measured, const DeviceModelRecord& record, LibraryContext* context);

    // The flags of the nodes that the demotion must keep (one per node, axis 0 fastest).
    std::span<const uint8_t> Kept() const { return kept_; }

    // Every node measured before the conditioning that is no longer measured (demoted) and whose
    // colour the built model misses by more than the tolerance is kept; answers how many were
    // newly kept. `model` is the handle whose record has its cell Cube filled.
    int64_t KeepMissedNodes(kroobject* model, float tolerance);

    // The node arrays go back to their state before the conditioning.
    void Restore();

  private:
    NodeGrid grid_;
    const DeviceModelRecord* record_;
    int64_t nodes_ = 1;
    std::vector<float> saved_; // four floats per node: L*/10, a*/10, b*/10, status
    std::vector<uint8_t> kept_;
};

} // namespace kro

#endif
