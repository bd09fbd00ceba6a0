// The whole ColorTag as one ordinary object: a temporary object over copies of the tag's
// members, whose write gives the tag's own member list, so that the file reads back as the
// ColorTag it was: the same colours, the same separation. A member that lives in memory only
// (a printer's device model) is left out; the tag is whole without it. The tag's white and black
// point follow the members, and its ICC profile, when it holds one that still describes it (an
// imported profile, or one built and kept), comes last: a reload then writes the profile it was
// imported from rather than one resampled from the members. Saved with FileForm 1, ObjectKind 0,
// WholeFile 1 and ByteEntries 0 (to a name or a stream object) and released afterwards.
#ifndef KRO311_PROFILES_COLORTAG_COLOR_TAG_SAVE_OBJECT_H
#define KRO311_PROFILES_COLORTAG_COLOR_TAG_SAVE_OBJECT_H

#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

constexpr int kSaveObjectSlotCount = 22;

// Slots: 0-3 the measurements, 4 the forward model, 5 reserved (always empty), 6-9 the ink per
// hue cost, the ink per chroma cost, the chromaticities and the build parameters, 10-13 the
// PCS2Signal set, 14-17 the Signal2PCS set, 18-21 the PCS2PCS set (input curves, matrix, grid,
// output curves each).
struct ColorTagSaveObject {
    ColorInfo* info; // in one slot's data; owns nothing
    kroobject* owner;
    uint32_t deviceClass;
    kroobject slots[kSaveObjectSlotCount];
    // In memory only, written after the slots: the members that set the separation (the ink
    // names, the parameter list, the curve banks of the tag's inks and the variant tables), so
    // that a saved tag separates as the tag did and its set-up finds what it was built with.
    kroobject inkList;
    kroobject parameterList;
    kroobject curveBanks[kColorTagBankCount][kColorTagBankSize];
    kroobject preVariants[kColorTagVariantCount];
    kroobject postVariants[kColorTagVariantCount];
    kroobject points;  // in memory only: the white and black point, written after the slots
    kroobject profile; // in memory only: written as the last member
};
// The data size of the 32-bit layout: three words and 22 handles of 80 bytes (the points and
// the profile are members of the file, not fields of the record).
constexpr int64_t kColorTagSaveObjectStoredSize = 3 * 4 + kSaveObjectSlotCount * 80;
static_assert(kColorTagSaveObjectStoredSize == 1772);

// The slots in the order the save object writes them (absent ones are skipped).
inline constexpr int kSaveObjectWriteOrder[] = {0,  10, 11, 12, 13, 14, 15, 4, 16, 17, 18,
                                                19, 20, 21, 1,  2,  3,  6,  7, 8,  9};

// Fills `save` (its old contents are not released) with copies of the tag's members and the
// describing header of steps 4-7 below; raises kKroErrorNoMemory, or what a copy raises, after
// releasing what it made.
void MakeColorTagSaveObject(kroobject* tag, kroobject* save);

// The Kelvin temperatures of the daylight illuminants as their keyword codes; any other value
// comes back unchanged.
uint32_t IlluminantCodeForTemperature(uint32_t kelvin);

} // namespace kro

#endif
