// The device-side tables of a modelled printer tag.
#include "kro311/profilegen/printer/device_tables.h"

#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/runtime/library_context.h"

namespace kro {

// Each builder here stops at once with kKroErrorNotSupported, raised in the context of the tag's
// owner. The tag gets no table and is not changed, and its owner must be set for the raise itself
// to work.
void BuildDeviceToLabTable(ColorTagData* d) {
    RaiseError(kKroErrorNotSupported, d->owner->context);
}
void BuildOutputDeviceTables(ColorTagData* d) {
    RaiseError(kKroErrorNotSupported, d->owner->context);
}
void BuildLabGridTables(ColorTagData* d) {
    RaiseError(kKroErrorNotSupported, d->owner->context);
}
void BuildOutputPcsTables(ColorTagData* d) {
    RaiseError(kKroErrorNotSupported, d->owner->context);
}
void BuildDeviceToLabCubes(ColorTagData* d) {
    RaiseError(kKroErrorNotSupported, d->owner->context);
}

} // namespace kro
