// The checks a tag built from measurements runs over its target list, marking doubtful
// patches: lightness that runs against the ink (!Light, !Dark), hues far from the layout's
// nominal colours (!Tint), and patches clipped in more than one channel (!Clipping).
#ifndef KRO311_PROFILEGEN_LAYOUTS_PATCH_CHECKS_H
#define KRO311_PROFILEGEN_LAYOUTS_PATCH_CHECKS_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// Printer tags: the lightness and hue checks over the loaded layout (none without one);
// scanner tags: the clipping check over the measurement list; other classes nothing.
void RunProfileStep(kroobject* tag);

// Of two patches where one has every device value at most (subtractive) or at least
// (additive) the other's, and not all equal, the one 2.0 or more darker in L* when it should
// not be: subtractive j := !Light, i := !Dark; additive j := !Dark, i := !Light.
void MarkLightnessInversions(kroobject* list, uint32_t deviceSpace);

// Compares each patch's hue with the nominal Lab of the same entry of the reference layout
// (a plain file name in the setup folder); hue difference (a fraction of 180 degrees) times the
// larger chroma / 162.5625, truncated, above 10 marks !Tint. Entries past the reference's are
// not compared. A name with a folder part, or a reference that cannot be opened:
// kKroErrorSetupFile.
void MarkHueDeviations(kroobject* list, const char* referenceName);

// Patches with more than one device value above the channel-0 maximum - 0.1 or below its
// minimum + 0.1 are marked !Clipping.
void MarkClippedPatches(kroobject* list, uint32_t deviceSpace);

} // namespace kro

#endif
