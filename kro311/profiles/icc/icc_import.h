// Import of an ICC profile into a ColorTag: the header and the description tags become the
// tag's codes and texts, lut tags become Cubes, matrix/TRC tags become curve Tables and a
// Matrix3x3; a profile this library wrote gives back the tag it carries. Also the loaders of
// profile files and profile bytes, and the ColorInfo summary of a profile's header.
#ifndef KRO311_PROFILES_ICC_ICC_IMPORT_H
#define KRO311_PROFILES_ICC_ICC_IMPORT_H

#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/icc/icc_profile.h"

struct LibraryContext;

namespace kro {

// The import's answer for a device space it has no code for.
constexpr int32_t kIccImportUnknownSpace = kKroStatusNewerVersion;

// The library's code of an ICC colour-space signature; 0 for any other signature.
uint32_t MapIccColorSpace(uint32_t signature);
// The channel count of a space and the library's range of each channel (device spaces 0..100,
// XYZ 0..1.99997, Lab L 0..100 with a and b -128..127); other spaces leave both unset.
int32_t ColorSpaceRange(uint32_t space, float* minima, float* maxima);
// The rendering style of a header intent; 0 for an intent without one.
uint32_t StyleOfIccIntent(uint32_t intent);
// The header's checksum over its 32 words.
uint32_t IccHeaderChecksum(const uint32_t* words);

// The ColorInfo summary of a profile: of the file at path when one is given, else of the
// ICCProfile the handle is or carries (a ColorTag's Profile).
void FillColorInfoFromIccHeader(kroobject* handle, const char* path, ColorInfo* info,
                                LibraryContext* context);

// True when the profile's private element carries a ColorTag with data; that tag then takes
// the caller's handle, with the profile in its Profile field.
bool SwapInCarriedColorTag(kroobject* profile, kroobject* tag, LibraryContext* context);

// Turns the tag's Profile (read under selector) into the tag's record.
void ImportIccTags(kroobject* tag, uint32_t selector);

// New ColorTags from a profile file and from profile bytes; the ICCProfile loader of a file.
void ImportIccProfileFile(kroobject* parent, kroobject* tag, const char* path);
// Imports a copy of the profile into a scratch tag and discards it: raises the import's code
// for a profile the import refuses (an unknown device space, no direction to build).
void RequireImportableProfile(kroobject* parent, kroobject* profile);
// Refuses (11) a tag whose profile, imported afresh, converts other colours than the tag's
// members on a small grid of both directions: a tag file whose members were changed beside the
// profile it was imported from, whose profile saves would mean another tag.
void RequireProfileAgreesWithTag(kroobject* tag);
void LoadIccProfileObject(kroobject* parent, kroobject* profile, const char* path);
void DeserializeColorTagProfile(kroobject* parent, const uint8_t* bytes, int64_t size,
                                kroobject* tag);
// The same from an ObjectIo over an open stream (form 1 or 3, kind 7, selector as given).
void ImportIccProfileStream(kroobject* tag, ObjectIo* io);

// The parts of the import that build members (icc_import_members.cpp).
void BuildCubeFromLutTag(kroobject* tag, kroobject* cube, const IccTagData& lut, int32_t flag,
                         const uint32_t stimulus[3], const uint32_t response[3], uint32_t info);
void BuildMatrixTrcTransform(kroobject* tag, TransformSet* set, const IccTagData* xyz[3],
                             const IccTagData* trc[3], int32_t direction);
// A grey profile's curve ('kTRC') as a one-channel set: direction 0 grey to the PCS, 1 back.
void BuildGrayTrcTransform(kroobject* tag, TransformSet* set, const IccTagData* trc, uint32_t pcs,
                           int32_t direction);
void BuildNamedColorsFromNcl2(kroobject* tag, kroobject* named, const IccTagData& ncl2);
// A float Table of the shape with its ColorInfo's version set, into the handle.
void CreateImportTable(kroobject* handle, int32_t stimulus, int32_t response, int32_t length,
                       LibraryContext* context);
// The version every object the import makes carries ("2.0.1R"); a null record is passed over.
void StampImportVersion(ColorInfo* info);
// The first ColorInfo of a member's data, or null for an empty handle.
ColorInfo* MemberInfo(kroobject* member);

void RegisterIccHeaderHooks(kroobject* library);

} // namespace kro

#endif
