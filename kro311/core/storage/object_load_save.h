// Loading and saving objects: the file keys of a request open (or create) the object file,
// check or write its header, find the object in it, and hand the class's read or write
// operation an ObjectIo that says where and in which form to work.
#ifndef KRO311_CORE_STORAGE_OBJECT_LOAD_SAVE_H
#define KRO311_CORE_STORAGE_OBJECT_LOAD_SAVE_H

#include <cstdint>
#include <string>

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/kro311.h"

namespace kro {

enum ObjectFileMode : int32_t {
    kObjectFileRead = 0,
    kObjectFileWrite = 1,
    kObjectFileUpdate = 2,
};

// What the opener found besides the ObjectIo.
struct OpenedObjectFile {
    ObjectIo io{};
    // The file's path as resolved from the keys (empty for a caller's stream).
    std::string path;
    // Binary read and update: records of the top-level block still to read at the stream.
    int32_t recordsLeft = 0;
    bool append = false;
};

// Opens the file the keys describe (the list is read, not consumed). The caller closes
// io.stream when io.name is set. With openPath the file at that path is opened instead of the
// resolved one (a save writes into a temporary file beside it).
void OpenObjectFile(int32_t mode, const AttributeList& list, OpenedObjectFile* opened,
                    LibraryContext* context, const char* openPath = nullptr);
void OpenObjectFileKeys(int32_t count, kroobject* handle, int32_t mode, OpenedObjectFile* opened,
                        ...);

// The first word of the list is the destination handle; the object is made complete or the
// destination is left as it was.
void LoadObject(kroobject* handle, AttributeList* list);
void LoadObjectInto(kroobject* handle, kroobject* destination, AttributeList* list);
void LoadObjectKeys(int32_t count, kroobject* handle, ...);
// A save writes into a temporary file in the destination's folder and renames it over the
// destination only when everything was written (reaching the disk as ReplaceFile's durability
// says); the object itself is never changed.
void SaveObject(kroobject* handle, AttributeList* list,
                FileDurability durability = FileDurability::kSynced);
void SaveObjectKeys(int32_t count, kroobject* handle, ...);

// Text form: initialises the handle with the class, kKroErrorWrongClass when the class cannot read,
// and reads; `nesting` objects enclose it in the file.
void ReadObjectWithClass(Stream* stream, uint32_t classCode, kroobject* handle,
                         LibraryContext* context, int32_t nesting = 0);
// Text form: the class's lines and the End line.
void WriteObjectText(Stream* stream, kroobject* handle);

// The seams of the colour-tag services (IT8.7 and ICC forms, the ColorTag class): requests whose
// hook slot (library_hooks.h) is empty answer this code.
constexpr int32_t kColorTagServicesMissing = kKroErrorNotSupported;

} // namespace kro

#endif
