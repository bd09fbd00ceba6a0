// Object file locations: the ObjectFile class turns the file keys of a load, save, delete or
// search request into the path of one file; temporary files, renaming and copying files.
#ifndef KRO311_CORE_STORAGE_OBJECT_FILE_H
#define KRO311_CORE_STORAGE_OBJECT_FILE_H

#include <cstdint>
#include <string>

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/core/storage/stream_object.h"
#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kObjectFileTypeId = class_id::kObjectFile;
constexpr uint32_t kObjectNameKey = 0x201141;
constexpr uint32_t kFileFormKey = 0x202081;
constexpr uint32_t kObjectKindKey = 0x203081;
constexpr uint32_t kFileNameKey = 0x204041;
constexpr uint32_t kAppendToFileKey = 0x210081;
constexpr uint32_t kWholeFileKey = 0x214081;
constexpr uint32_t kReadCodeKey = 0x2160a1;
constexpr uint32_t kTypeCodeKey = 0x11e0a1;

// Object kinds: the folder of the library context a name is resolved in.
enum ObjectKind : int32_t {
    kKindTags = 0,
    kKindLinks = 1,
    kKindSetup = 2,
    kKindTargets = 3,
    kKindColorCorrections = 4,
    kKindFilters = 5,
    kKindFileName = 6,
    kKindProfiles = 7,
    kKindHandle = 8,
    kKindScripts = 9,
};

// The folder of the tags folder's kind that holds the negative tables of films.
constexpr const char* kNegativeFolder = "cnegs/";

void RegisterObjectFileClass(kroobject* library);

// The resolved path of an ObjectFile handle, or null (a stream was given, or nothing to resolve).
const PathName* ObjectFilePath(const kroobject* objectFile);

// A temporary ObjectFile built from a key list, released when it goes out of scope.
class ResolvedObjectFile {
  public:
    ResolvedObjectFile(const AttributeList& list, LibraryContext* context);
    ~ResolvedObjectFile();
    ResolvedObjectFile(const ResolvedObjectFile&) = delete;
    ResolvedObjectFile& operator=(const ResolvedObjectFile&) = delete;
    // The full path, or null.
    const char* Path() const;
    const PathName* Record() const { return ObjectFilePath(&handle_); }

  private:
    kroobject handle_{};
    LibraryContext* context_;
};

// Whether a name taken from the contents of a file stays inside the folder it is joined to:
// not empty, relative (no leading separator, no drive), no ".." component.
bool IsContainedName(const char* name);
// The path of a name read from a file, in the folder of the kind; kKroErrorBadArgument for a name
// that would leave the folder. The caller frees the record.
PathName* ResolveContainedName(const char* name, int32_t kind, LibraryContext* context);

// A new empty file named "krotemp..." in the system's temporary folder (kKroErrorFolder when there
// is none, kKroErrorFileOpen when the file cannot be made). The caller deletes the file.
PathName* NewTempPathName(LibraryContext* context);
// The same in a given folder, so that a rename into the folder never crosses file systems. A save
// makes its file here, so this is where the files of saves whose process was killed are found:
// those of makers that no longer run are removed first (a folder outside the root is seen by
// no start-up clean-up).
std::string NewTempFileIn(const std::string& folder, LibraryContext* context);
// The folder part of a path with its separator ("./" for a bare name).
std::string FolderOfPath(const std::string& path);
// One rename that replaces the destination atomically; kKroErrorFileOpen when it fails (nothing
// changed).
void RenameFile(const char* oldPath, const char* newPath, LibraryContext* context);
// How a replaced file reaches the disk. kSynced: the new file's data before the rename
// (kKroErrorWriteFailed when they cannot: nothing changed) and the folder's entry after it, so
// that a power loss leaves the old file or the new one, never an empty one. kUnsynced: the
// rename alone, for files whose every reader checks them and makes them again when they are
// damaged (the link cache's, whose digest covers the link's own record).
enum class FileDurability { kSynced, kUnsynced };
// Puts a finished temporary file in the place of a file: it takes the old file's permissions,
// and reaches the disk as `durability` says. A failed rename raises kKroErrorFileOpen as
// RenameFile does.
void ReplaceFile(const char* temporary, const char* destination, LibraryContext* context,
                 FileDurability durability = FileDurability::kSynced);
// Copies a file in 16384-byte chunks with a progress phase of two steps a chunk.
void CopyFileByChunks(const char* sourcePath, const char* destinationPath, LibraryContext* context);

struct FolderScan;
// A scan of the folder the keys resolve to, created when missing; null on any error, the code
// left in the context.
FolderScan* FindObjectFileFolder(LibraryContext* context, const AttributeList& list);

} // namespace kro

#endif
