// Until the separation subsystem provides them, the black point searches and the drivers answer
// that they are not in the library.
#include "kro311/profilegen/printer/separation_links.h"

#include "kro311/core/runtime/error_frame.h"

namespace kro {

void FindSeparationBlackPoint(kroobject* owner, kroobject*, const float*, const float*, float,
                              float*, float*, float*) {
    RaiseError(kKroErrorNotSupported, owner->context);
}
void FindSeparationBlackPointCmyk(kroobject* owner, kroobject*, const float*, const float*, float,
                                  float*, float*, float*, int32_t) {
    RaiseError(kKroErrorNotSupported, owner->context);
}
void FindSeparationBlackPointRgb(kroobject* owner, kroobject*, float, float*, float*, float*) {
    RaiseError(kKroErrorNotSupported, owner->context);
}
void BuildSeparationTables(ColorTagData* tag) {
    RaiseError(kKroErrorNotSupported, tag->owner->context);
}
void BuildSeparationTablesAnalytical(ColorTagData* tag) {
    RaiseError(kKroErrorNotSupported, tag->owner->context);
}

} // namespace kro
