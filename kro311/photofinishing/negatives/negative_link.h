// Negative links: the cross-talk of a film's dye layers (the 3 x 3 density matrix of its
// negative table) as an RGB-to-RGB Table4d built on the stored identity link "flrgb" and kept
// under "tlinks/" by a name of its diagonal sum and strength. The file also carries a digest of
// the whole matrix and strength: films whose sums agree share a name, and a file made for
// another matrix is rebuilt rather than used.
#ifndef KRO311_PHOTOFINISHING_NEGATIVES_NEGATIVE_LINK_H
#define KRO311_PHOTOFINISHING_NEGATIVES_NEGATIVE_LINK_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// "tlinks/" + "g" + seven hex digits + "." + the strength digit: 17 characters and a NUL.
constexpr char kNegativeLinkTemplate[] = "tlinks/XXXXXXXX.X";
static_assert(sizeof kNegativeLinkTemplate == kNegativeLinkNameSize);
constexpr int32_t kNegativeLinkNameChars = 10; // "XXXXXXXX.X"
// Strengths: the matrix applied in tenths; the interface's default is the whole matrix.
constexpr int32_t kNegativeLinkMaxStrength = 10;

// Whether a name can be formed (the diagonal is not all 1 within 0.0001).
bool CanNameNegativeLink(kroobject* negative, LibraryContext* context);

// Writes the ten-character name into the last ten characters of `name` (which end in the
// template); false, `name` untouched, for a unit diagonal.
bool MakeNegativeLinkName(kroobject* negative, char* name, int32_t strength,
                          LibraryContext* context);

// The path of the film's link at the strength in `name` (kNegativeLinkNameSize bytes): found in
// the links folder, or built and saved. kKroErrorBadArgument for a strength outside 0..10,
// kKroErrorNegativeLinkName when no name can be formed or the file cannot be read,
// kKroErrorLutSetLink when building (a missing "flrgb", a cancel) or saving fails.
void GetNegativeLink(kroobject* negative, char* name, int32_t strength, LibraryContext* context);

// 1 when the link file exists and was made for this matrix and strength (path copied into
// `name` when given), 0 when it is missing or made for another, 2 when no name can be formed or
// reading fails otherwise.
int32_t FindNegativeLink(kroobject* negative, char* name, int32_t strength,
                         LibraryContext* context);
// The link into the empty handle; false on any failure (handle empty).
bool BuildNegativeLink(kroobject* negative, kroobject* link, int32_t strength,
                       LibraryContext* context);
// 0 when saved, -1 when no name can be formed or saving fails.
int32_t SaveNegativeLink(kroobject* negative, kroobject* link, int32_t strength,
                         LibraryContext* context);

} // namespace kro

#endif
