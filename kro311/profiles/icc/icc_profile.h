// ICCProfile: one ICC profile in memory. The header as native words, a tag directory as the
// file has it, and beside each directory entry the entry's element decoded into a native record
// (icc_elements.h). Every ColorTag embeds one; the reader fills it, the builder and PutTagData
// change it, the writer serialises it.
#ifndef KRO311_PROFILES_ICC_ICC_PROFILE_H
#define KRO311_PROFILES_ICC_ICC_PROFILE_H

#include <cstddef>
#include <cstdint>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"
#include "kro311/profiles/icc/icc_numbers.h"

struct LibraryContext;

namespace kro {

constexpr uint32_t kIccProfileClassId = class_id::kICCProfile;

// Keys of the class.
constexpr uint32_t kIccTagDataKey = 0xa010a4;          // signature, type, size, data
constexpr uint32_t kIccTagCountKey = 0xa020a1;         // get: out count
constexpr uint32_t kIccTagDataByIndexKey = 0xa030a2;   // get: index, destination
constexpr uint32_t kIccTagSizeKey = 0xa040a2;          // get: signature, out size
constexpr uint32_t kIccProfileSizeKey = 0xa050a1;      // get: out size of the serialised profile
constexpr uint32_t kIccLutTagFromObjectKey = 0xa06141; // signature, object
constexpr uint32_t kIccDeviceKey = 0xc00001;           // create: device class signature
constexpr uint32_t kIccSignalKey = 0xc00003;           // create: colour space and PCS signatures

// What a file that is no ICC profile, or a damaged one, gives.
constexpr int32_t kIccNotProfile = kKroErrorSyntax;

// Signatures the class itself gives meaning to.
constexpr uint32_t kIccMagic = IccSignature("acsp");
constexpr uint32_t kIccTagTableSignature = IccSignature("ttbl");
constexpr uint32_t kIccPrivateSignature = IccSignature("kelm");
constexpr uint32_t kIccRawType = IccSignature("none");
constexpr uint32_t kIccDescType = IccSignature("desc");

// Header words by their file offset / 4.
enum IccHeaderWord : int {
    kIccHeaderSize = 0,
    kIccHeaderCmm = 1,
    kIccHeaderVersion = 2,
    kIccHeaderDeviceClass = 3,
    kIccHeaderColorSpace = 4,
    kIccHeaderPcs = 5,
    kIccHeaderDate = 6, // three words holding six u16 in memory order
    kIccHeaderMagic = 9,
    kIccHeaderPlatform = 10,
    kIccHeaderFlags = 11,
    kIccHeaderManufacturer = 12,
    kIccHeaderModel = 13,
    kIccHeaderAttributes = 14, // two words in file order
    kIccHeaderIntent = 16,
    kIccHeaderIlluminant = 17, // three s15Fixed16
    kIccHeaderCreator = 20,
    kIccHeaderReserved = 21, // 44 bytes in file order
    kIccHeaderWords = 32,
};
constexpr int64_t kIccHeaderBytes = 128;
// The header and the tag count: the smallest profile.
constexpr int64_t kIccMinimumProfileSize = 132;

// One tag-table entry, as in the file.
struct IccTagEntry {
    uint32_t signature;
    uint32_t offset;
    uint32_t size; // the whole element, its 8-byte type header included
};
static_assert(sizeof(IccTagEntry) == 12);

// The decoded side of one entry. handle null with record set: the record belongs to another
// entry (shared element), or, for the private tag, is a ColorTag handle the profile refers to.
struct IccTagData {
    void* handle; // the memory block this entry owns, or null
    uint32_t type;
    uint32_t reserved; // the element's reserved word as read
    void* record;
};

struct IccProfileData {
    void* tagBlock; // directory and data entries in one block
    uint32_t header[kIccHeaderWords];
    uint32_t tagCount;
    IccTagEntry* tagDirectory;
    IccTagData* tagData;
};
// In memory the pointers are 8 bytes; object files and size answers use the 32-bit layout.
static_assert(sizeof(IccProfileData) == 160, "IccProfileData layout changed");
constexpr int64_t kIccProfileStoredSize = 4 + kIccHeaderBytes + 4 + 4 + 4;
static_assert(kIccProfileStoredSize == 144);

// Tags are held in steps of this many entries.
constexpr uint32_t kIccTagStep = 64;
constexpr int64_t kIccTagSlotBytes = int64_t(sizeof(IccTagEntry) + sizeof(IccTagData));

inline IccProfileData* IccProfileDataOf(kroobject* profile) {
    return static_cast<IccProfileData*>(profile->lockedData != nullptr ? profile->lockedData
                                                                       : profile->data);
}
inline uint16_t* IccHeaderDate(uint32_t* header) {
    return reinterpret_cast<uint16_t*>(header + kIccHeaderDate);
}

// The template of a fresh profile: version 2.0 scanner RGB to Lab, D50, created now.
void MakeIccHeaderTemplate(IccProfileData* record);
// Sizes the handle's data, allocates it and copies the template in.
void InitIccProfileData(kroobject* profile, const IccProfileData& from, LibraryContext* context);
// A tag block of the capacity (a multiple of kIccTagStep) into the record's three fields.
void AllocIccTagBlock(IccProfileData* d, uint32_t capacity, LibraryContext* context);

// A zero-filled record of size + 4 bytes owned by the entry, typed 'none' with reserved 0.
void AllocIccTagData(int64_t size, IccTagData* entry, LibraryContext* context);
// Frees what the entry owns (for a nested tag table its entries first, for a private tag read
// with the profile the ColorTag it holds) and empties it.
void FreeTagData(IccTagData* entry, LibraryContext* context);
// Frees every entry and the tag block; the header stays.
void ReleaseIccProfileTags(IccProfileData* d, LibraryContext* context);
// 1 and the index of the first entry with the signature, else 0 and index 0.
int32_t FindIccTagIndex(uint32_t* index, uint32_t count, uint32_t signature,
                        const IccTagEntry* directory);
// The data entry of the first directory entry with the signature that has a record, or null.
IccTagData* FindIccTagData(IccProfileData* d, uint32_t signature);

// Stores an element given in its native form: 'acsp' the header, 'ttbl' the directory words,
// type 0 removes the tag, any other type replaces or appends it. A 'desc' carries size text
// bytes; its count includes the NUL. The private tag's data is the live ColorTag handle the
// profile refers to, never a copy of it.
void PutTagData(kroobject* profile, uint32_t signature, uint32_t type, uint32_t size,
                const void* data, LibraryContext* context);

// Copies one list of entries (a profile's or a nested table's) into room for as many: every
// owned record gets its own copy, shared entries point at the copy's records.
void CopyIccTagList(const IccTagEntry* fromDirectory, const IccTagData* fromData, uint32_t count,
                    IccTagEntry* toDirectory, IccTagData* toData, LibraryContext* context);

void RegisterIccProfileClass(kroobject* library);

} // namespace kro

#endif
