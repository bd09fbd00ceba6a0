// The black point searches and the separation drivers the output tables call, as the
// separation subsystem declares them.
#ifndef KRO311_PROFILEGEN_PRINTER_SEPARATION_LINKS_H
#define KRO311_PROFILEGEN_PRINTER_SEPARATION_LINKS_H

#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// Links the output tables to the black point searches and separation drivers. The searches return
// their results through the trailing float pointers. The definitions in separation_links.cpp raise
// kKroErrorNotSupported before writing any of these, so callers must not read them after a raise.
void FindSeparationBlackPoint(kroobject* owner, kroobject* model, const float* lowest,
                              const float* highest, float inkLimit, float* black,
                              float* blackLightness, float* whiteLightness);
void FindSeparationBlackPointCmyk(kroobject* owner, kroobject* model, const float* lowest,
                                  const float* highest, float inkLimit, float* black,
                                  float* blackLightness, float* whiteLightness, int32_t selector);
void FindSeparationBlackPointRgb(kroobject* owner, kroobject* model, float lightLimit, float* black,
                                 float* blackLightness, float* whiteLightness);
// The error context is read from tag->owner, so the tag must have an owner.
void BuildSeparationTables(ColorTagData* tag);
void BuildSeparationTablesAnalytical(ColorTagData* tag);

} // namespace kro

#endif
