// The ICC profile of a ColorTag as the bytes an image file embeds (TIFF tag 34675, JPEG
// "ICC_PROFILE" markers, EPS profile comments), and the ColorTag of the profile an EPS or DCS
// file carries.
#ifndef KRO311_IMAGEFILE_EMBEDDED_PROFILE_H
#define KRO311_IMAGEFILE_EMBEDDED_PROFILE_H

#include <cstdint>
#include <vector>

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

// The tag's ICC profile, built first if it has none (the bytes ConvertColorTagToIccBlock gives);
// 13 for a handle that is not a ColorTag.
std::vector<uint8_t> SerializeTagForEmbedding(kroobject* colorTag, LibraryContext* context);

// Whether a tag of colour space `tagSpace` describes an image of `imageSpace`: the same space,
// or a Lab tag and an image in the second Lab encoding.
bool TagSpaceFitsImage(uint32_t tagSpace, uint32_t imageSpace);

// Whether the file is open for reading as EPS or DCS.
bool IsEpsFamilyReader(const ImageFile* file);
// Whether an EPS or DCS file open for reading carries ICC comments that decode; 6 when they are
// damaged, 13 for a file that is no such reader.
bool EpsReaderHasProfile(const ImageFile* file, LibraryContext* context);
// A new ColorTag in `tag` from the ICC comments of an EPS or DCS file open for reading: false,
// `tag` untouched, when the file has none; 6 when the comments are damaged; 13 for a file that
// is no such reader.
bool ReadEpsReaderProfileTag(kroobject* library, const ImageFile* file, kroobject* tag,
                             LibraryContext* context);

} // namespace kro

#endif
