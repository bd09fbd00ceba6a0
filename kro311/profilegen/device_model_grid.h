// A Table4d grid filled with the colours of a device model at its nodes.
#ifndef KRO311_PROFILEGEN_DEVICE_MODEL_GRID_H
#define KRO311_PROFILEGEN_DEVICE_MODEL_GRID_H

#include "kro311/kro311.h"

namespace kro {

// Every node of the float Table4d gets the model's L*, a*, b* (the first min(outputs, 3) of
// them) at the node's index values, each axis divided by its last index value (an axis whose
// last value is 0 gives 0). Nodes are visited first axis fastest, one progress step each; the
// cancel callback is asked before each node (kKroErrorCancelled; the nodes so far keep their
// colours). kKroErrorBadArgument for a grid that is no float Table4d.
void SampleDeviceModelGrid(kroobject* model, kroobject* grid);

} // namespace kro

#endif
