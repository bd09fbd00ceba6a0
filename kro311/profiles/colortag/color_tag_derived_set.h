// The derived PCS2PCS set of a ColorTag (the proofing round trip through its device, sampled
// into a grid), stored back into the tag's file, and the transform file of the interface's
// BuildColorTag: a describing header Table followed by a tag's PCS2Signal members.
#ifndef KRO311_PROFILES_COLORTAG_COLOR_TAG_DERIVED_SET_H
#define KRO311_PROFILES_COLORTAG_COLOR_TAG_DERIVED_SET_H

#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// Gives the tag a PCS2PCS set over the PCS2Signal space (seven progress steps): copies of the
// PCS2Signal input curves and matrix, and a copy of its grid whose nodes become the PCS colour
// of a PhotoGraphic round trip through the device; without a PCS2Signal grid, a copy of the
// Signal2PCS output curves. Every member made carries InfoCode 4. A failure leaves the set
// empty again.
void DerivePcs2PcsSet(kroobject* tag);

// Appends each present member of the set (input curves, matrix, grid, output curves) to the
// object file of the name (in the tag folder, or a full path), binary form, storage mode 0.
void SaveTransformSetMembers(const char* name, TransformSet* set);

// A tag without a PCS2PCS set gets the derived one, stored into its file (a name in the tag
// folder): the members go into a copy of the file that then replaces it in one rename, so a
// failure leaves the file as it was. kKroErrorLayoutUnsupported when the tag has neither a
// PCS2PCS nor a Signal2PCS set; a tag that has a PCS2PCS set is left alone.
void EnsurePcs2PcsSet(kroobject* library, const char* tagName, kroobject* tag);

// The work of BuildColorTag: tag A gets its derived set as EnsurePcs2PcsSet gives it, and the
// output file (in the tag folder) holds a header Table that describes A towards B's device,
// then A's PCS2Signal members. Both files are written beside their places and renamed there at
// the end, so a failure leaves them as they were; the temporaries are released whatever
// happens.
void BuildColorTagTransformFile(kroobject* library, const char* tagName, const char* sourceTagName,
                                const char* outputName);

} // namespace kro

#endif
