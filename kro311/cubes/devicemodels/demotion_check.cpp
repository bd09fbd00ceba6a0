// Checking the demoted measured nodes against the built model, and the grid's measured state
// kept for conditioning it again.
#include "kro311/cubes/devicemodels/demotion_check.h"

#include "kro311/cubes/devicemodels/device_model_levels.h"

namespace kro {

// Copies the four node arrays of a measured grid, then compares the nodes whose measured status
// has since gone with the built model and flags those it misses by more than the tolerance. The
// object must be constructed before the conditioning, because Restore writes back exactly what was
// copied then. Restore leaves the flags alone and they only accumulate, so conditioning, building,
// checking and restoring can repeat until a check answers 0.
DemotionCheck::DemotionCheck(kroobject* measured, const DeviceModelRecord& record,
                             LibraryContext* context)
    : grid_(NodeGridOf(measured, record, context)), record_(&record) {
    for (int32_t a = 0; a < grid_.axes; ++a)
        nodes_ *= grid_.counts[a];
    saved_.resize(size_t(4 * nodes_));
    kept_.assign(size_t(nodes_), 0);
    for (int64_t node = 0; node < nodes_; ++node)
        for (int32_t k = 0; k < 4; ++k)
            saved_[size_t(4 * node + k)] = grid_.values[k][node * grid_.step];
}

void DemotionCheck::Restore() {
    for (int64_t node = 0; node < nodes_; ++node)
        for (int32_t k = 0; k < 4; ++k)
            grid_.values[k][node * grid_.step] = saved_[size_t(4 * node + k)];
}

int64_t DemotionCheck::KeepMissedNodes(kroobject* model, float tolerance) {
    const double allowed = double(tolerance) + kDemotionCheckRounding;
    int64_t newlyKept = 0;
    for (int64_t node = 0; node < nodes_; ++node) {
        const float* before = &saved_[size_t(4 * node)];
        if (!(before[3] > kMeasuredAbove) || grid_.Measured(node) || kept_[size_t(node)] != 0)
            continue;
        float device[4] = {}, lab[3] = {};
        // Unpacks the node number with axis 0 fastest: with three levels per axis, node 14 gives
        // levels 2, 1, 1.
        int64_t rest = node;
        for (int32_t a = 0; a < grid_.axes; ++a) {
            device[a] = DeviceTableAt(record_->levels, int32_t(rest % grid_.counts[a]), a);
            rest /= grid_.counts[a];
        }
        EvaluateDeviceModel(model, device, lab);
        double distance = 0.0;
        for (int32_t k = 0; k < 3; ++k) {
            // The saved colour is in tenths of the model's units: a saved 5.0 stands for L* 50.
            const double miss = double(lab[k]) - 10.0 * double(before[k]);
            distance += miss * miss;
        }
        if (!(distance <= allowed * allowed)) { // a tolerance that is not a number keeps all
            kept_[size_t(node)] = 1;
            ++newlyKept;
        }
    }
    return newlyKept;
}

} // namespace kro
