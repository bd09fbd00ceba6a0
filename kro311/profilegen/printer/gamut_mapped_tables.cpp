// The analytical method's gamut-mapped Lab-to-device Cubes.
#include "kro311/profilegen/printer/gamut_mapped_tables.h"

#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/runtime/library_context.h"

namespace kro {

void BuildGamutMappedTables(ColorTagData* d) {
    RaiseError(kKroErrorNotSupported, d->owner->context);
}

} // namespace kro
