// Building the ICC profile of a ColorTag in the tag's embedded ICCProfile: the header from the
// tag's class, spaces and date, the common tags (description, calibration date, copyright, the
// private tag that carries the tag itself, technology) and the tag set of the device class.
// Lut tables follow ICC version 2 per colour space: 16-bit Lab in the legacy encoding (L 100
// is 0xFF00, a and b 0 are 0x8000), device channels with 0xFFFF for 100%, XYZ with 0x8000
// for 1.0.
#ifndef KRO311_PROFILES_ICC_ICC_BUILD_H
#define KRO311_PROFILES_ICC_ICC_BUILD_H

#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/icc/icc_profile.h"

namespace kro {

// The copyright text every profile carries: a setting of the library, 60 characters.
constexpr char kIccCopyrightText[] = "Copyright kro311 colour library. Made by its profile writer.";
static_assert(sizeof kIccCopyrightText == 61, "the shipped copyright text has 60 characters");

// Row `row` of the printer's stored separation parameters (the ParameterModel entry of its
// parameter list); 0 without a parameter list or beyond the stored entry.
double ParameterRow(ColorTagData* d, int32_t row, LibraryContext* context);

// The tag's Profile, built unless its built mark says it is complete; null when the tag has a
// Profile handle without data.
kroobject* BuildIccProfile(kroobject* tag);
// Refuses (31, naming the cause) a tag whose profile cannot mean what the tag means: a display
// whose way back to the device is not the inverse of its way to the PCS (a profile carries one
// set of curves and one matrix). The writer asks it of every road that hands out the bytes.
void RequireIccProfileCarriesTag(kroobject* tag);
// What the tag's object-file writer does with its Profile for now: a built one (every profile
// read from a file) is kept, one marked stale is released, a tag without one stays without.
// The exports (ICC files, streams, blocks) build the profile with BuildIccProfile.
void KeepBuiltIccProfile(kroobject* tag);
// Header words from the tag: class, colour space, PCS, attributes and creation date.
void FillIccHeaderFromTag(ColorTagData* d, IccProfileData* profile);
// The signature of a colour-space code; any other code leaves the word unchanged.
void IccSignatureOfSpace(uint32_t space, uint32_t* signature);

// Adds or replaces a tag with a zeroed record sized for the element: n entries ('curv',
// 'XYZ '), inputs/outputs/grid points/input entries/output entries ('mft2'), colours/device
// values ('ncl2'), the text length ('desc', 'text'). Returns the data entry.
IccTagData* PutIccTag(kroobject* profile, uint32_t signature, uint32_t type, uint32_t n,
                      uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0);
// When source is present, the alias entry (added or emptied) shares its element.
void AliasIccTag(kroobject* profile, uint32_t source, uint32_t alias);

// The lut tag (A2B*, B2A*, pre*, gamt) of the tag, sampled through its evaluation.
void BuildLutTagFromSampling(kroobject* tag, uint32_t signature, kroobject* profile);
// A lut16 tag from a caller's float Table4d: its index arrays as node positions (0 .. 255), its
// response ranges and its spaces (the fifth stimulus and response codes) as the encodings.
void BuildLutTagFromTable4d(kroobject* table, uint32_t signature, kroobject* profile);

} // namespace kro

#endif
