// Writing an ICCProfile as an ICC profile: the header, the tag table and each element from its
// native record, big-endian, every element at a four-byte boundary and shared elements once.
// The same writer runs over a counting stream to learn the size first; on top of it stand the
// export of a ColorTag as a profile file and the ICC block of a tag (a DataBlock of the bytes).
#ifndef KRO311_PROFILES_ICC_ICC_WRITER_H
#define KRO311_PROFILES_ICC_ICC_WRITER_H

#include <cstdint>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/kro311.h"
#include "kro311/profiles/icc/icc_profile.h"

struct LibraryContext;

namespace kro {

constexpr uint32_t kIccBlockClassId = class_id::kDataBlock;

// A profile whose tags belong to another colour space than its header's: colorants or RGB
// curves in a grey profile, a grey curve in an RGB one. No reader can use it, so none is written.
constexpr int32_t kIccTagsOfOtherSpace = kKroErrorNotSuitable;

// The write slot of ICCProfile: acts for forms 1 and 3 only, from the io's running position,
// which it advances; lays out the directory's offsets and sizes in the profile as it goes.
// Raises kIccTagsOfOtherSpace, before it writes anything, for a profile of mixed tags.
void WriteIccProfile(kroobject* profile, ObjectIo* io);
// The size of the serialised profile, by a dry run over a counting stream, into header word 0.
void SerializeIccProfile(kroobject* profile);
// The tag's profile built and saved as a profile file at the path (an object name).
void SaveColorTagAsIcc(kroobject* tag, const char* path);
// Whether the profile holds what converts its colours, each of a type the reader knows: a lut,
// a device curve, named colours, or for a colour-space profile its white alone (its space
// converts by formula). One without (no elements, or only unknown types) describes nothing.
bool IccProfileDescribesColours(const IccProfileData* d);
// The tag's profile built (BuildIccProfile) for a host to have; one that converts no colour
// (IccProfileDescribesColours) raises kKroErrorNotEvaluable.
kroobject* BuildIccProfileToWrite(kroobject* tag);
// The tag's profile in its current state as the bytes of a new DataBlock in block.
void SerializeColorTagProfile(kroobject* parent, kroobject* tag, kroobject* block);

} // namespace kro

#endif
