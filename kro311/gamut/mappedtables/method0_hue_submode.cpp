// Sub-mode 3 of method 0 maps each colour in two stages through the hue tables and the sRGB
// gamut; until the hue-table mapping fills this, the sub-mode is refused before any node is
// touched.
#include "kro311/core/runtime/error_frame.h"
#include "kro311/gamut/mappedtables/method0_nodes.h"

namespace kro {

void MapMethod0ByHueTables(const Method0Run& run) {
    RaiseError(kKroErrorNotSupported, run.context);
}

} // namespace kro
