// Object file locations: the ObjectFile class turns the file keys of a load, save, delete or search
// request into the path of one file; temporary files, renaming and copying files.
#include "kro311/core/storage/object_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/paths/folders.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/storage/stream.h"
#include "platform/file_mode.h"
#include "platform/temporary_files.h"

namespace kro {
namespace {

constexpr int64_t kCopyChunk = 16384;

struct KindFolder {
    int32_t kind;
    int folder;
    uint32_t key; // 0: no key of its own
};
constexpr KindFolder kKindFolders[] = {
    {kKindTags, kFolderTags, kTagPathKey},
    {kKindLinks, kFolderLinks, kTransformPathKey},
    {kKindSetup, kFolderSetup, kSetupPathKey},
    {kKindTargets, kFolderTargets, kTargetPathKey},
    {kKindColorCorrections, kFolderColorCorrections, kSelColCorrPathKey},
    {kKindFilters, kFolderFilters, kFilterPathKey},
    {kKindProfiles, kFolderProfiles, 0},
    {kKindScripts, kFolderScripts, kScriptPathKey},
};

const KindFolder* FolderOfKind(int32_t kind) {
    for (const KindFolder& entry : kKindFolders)
        if (entry.kind == kind) return &entry;
    return nullptr;
}

int FolderKeyIndex(uint32_t key) {
    for (const KindFolder& entry : kKindFolders)
        if (entry.key != 0 && entry.key == key) return entry.folder;
    return -1;
}

// The private state of an ObjectFile lives in its handle: lockedData holds the PathName and
// the lock count says whether it is the object's own.
void DestroyObjectFile(kroobject* file) {
    if (file->lockCount != 0) FreePathName(static_cast<PathName*>(file->lockedData), file->context);
    file->lockedData = nullptr;
    file->lockCount = 0;
}

// A path record made while the path is resolved: freed on every way out, a raise's too,
// unless it is taken as the path.
class MadePath {
  public:
    explicit MadePath(LibraryContext* context) : context_(context) {}
    ~MadePath() { FreePathName(record_, context_); }
    MadePath(const MadePath&) = delete;
    MadePath& operator=(const MadePath&) = delete;

    PathName* Hold(PathName* record) {
        FreePathName(record_, context_);
        record_ = record;
        return record;
    }
    // Whether `path` is this record; the record is then the caller's.
    bool Hands(const PathName* path) {
        if (record_ == nullptr || record_ != path) return false;
        record_ = nullptr;
        return true;
    }

  private:
    LibraryContext* context_;
    PathName* record_ = nullptr;
};

int32_t CreateObjectFile(kroobject* file, AttributeList* list) {
    LibraryContext* context = file->context;
    file->dataSize = 1;
    file->lockedData = nullptr;
    file->lockCount = 0;
    MadePath direct(context);
    PathName* directPath = nullptr;
    const char* name = nullptr;
    const char* root = nullptr;
    const char* folderTexts[kFolderCount] = {};
    int32_t kind = -1;
    while (list->HasMore()) {
        const uint32_t key = list->TakeWord();
        if (key == kObjectNameKey || key == kFileNameKey) {
            const char* text = list->TakeText();
            if (text == nullptr) continue;
            if (key == kFileNameKey || IsFullPath(text)) {
                directPath = direct.Hold(nullptr);
                directPath = direct.Hold(NewPathName(text, context));
            } else {
                name = text;
            }
        } else if (key == kObjectKindKey) {
            kind = list->TakeInt();
        } else if (key == kRootPathKey) {
            root = list->TakeText();
        } else if (int index = FolderKeyIndex(key); index >= 0) {
            folderTexts[index] = list->TakeText();
        } else if (key == kStreamObjectTypeId) {
            // A stream is given: the request names no file.
            return 0;
        } else {
            SkipKeyValue(key, list);
        }
    }
    if (directPath != nullptr) {
        file->lockedData = directPath;
        file->lockCount = direct.Hands(directPath) ? 1 : 0;
        return 0;
    }

    // Records made here are freed unless they become the path; the context's own are kept.
    MadePath madeRoot(context), madeFolder(context), madeName(context);
    PathName* rootRecord =
        root != nullptr ? madeRoot.Hold(NewPathName(root, context)) : context->folders[kFolderRoot];
    const KindFolder* folder = FolderOfKind(kind);
    PathName* folderPath = nullptr;
    if (folder != nullptr) {
        const char* given = folderTexts[folder->folder];
        PathName* own = context->folders[folder->folder];
        if (given != nullptr) {
            folderPath = madeFolder.Hold(JoinPath(rootRecord, given, context));
        } else if (root != nullptr) {
            // Under another root the context's folder keeps its name; without a folder record
            // the root itself is the folder.
            folderPath = own != nullptr ? madeFolder.Hold(JoinPath(rootRecord, own->text, context))
                                        : rootRecord;
        } else {
            folderPath = own;
        }
    }
    PathName* path =
        name != nullptr ? madeName.Hold(JoinPath(folderPath, name, context)) : folderPath;
    const bool made = madeName.Hands(path) || madeFolder.Hands(path) || madeRoot.Hands(path);
    file->lockedData = path;
    file->lockCount = made ? 1 : 0;
    return 0;
}

uint32_t GetObjectFile(kroobject* file, uint32_t* currentKey, AttributeList* list) {
    while (*currentKey == kFileNameKey) {
        auto* buffer = static_cast<char*>(list->TakePointer());
        // The caller's buffer holds a path of the library's size.
        if (buffer != nullptr) CopyPathText(ObjectFilePath(file), buffer, kLastPathSize);
        if (!list->HasMore()) {
            *currentKey = 0;
            return 0;
        }
        *currentKey = list->TakeWord();
    }
    return *currentKey;
}

void InitObjectFileClass(kroobject* file) {
    file->create = CreateObjectFile;
    file->destroy = DestroyObjectFile;
    file->get = GetObjectFile;
    file->dataSize = 1;
}

} // namespace

std::string FolderOfPath(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

void RegisterObjectFileClass(kroobject* library) {
    RegisterObjectClass(library, kObjectFileTypeId, InitObjectFileClass);
}

const PathName* ObjectFilePath(const kroobject* objectFile) {
    if (objectFile == nullptr || objectFile->typeId != kObjectFileTypeId) return nullptr;
    return static_cast<const PathName*>(objectFile->lockedData);
}

ResolvedObjectFile::ResolvedObjectFile(const AttributeList& list, LibraryContext* context)
    : context_(context) {
    kroobject parent{};
    parent.context = context;
    AttributeList copy = list;
    CreateObject(&parent, kObjectFileTypeId, &handle_, &copy);
    if (handle_.typeId != kObjectFileTypeId) RaiseError(kKroErrorBadArgument, context);
}

ResolvedObjectFile::~ResolvedObjectFile() {
    ReleaseObject(&handle_, context_);
}

const char* ResolvedObjectFile::Path() const {
    const PathName* record = Record();
    return record != nullptr ? record->current : nullptr;
}

bool IsContainedName(const char* name) {
    if (name == nullptr || name[0] == '\0' || IsFullPath(name)) return false;
    const char* part = name;
    for (;;) {
        const size_t length = std::strcspn(part, "/\\");
        if (length == 2 && part[0] == '.' && part[1] == '.') return false;
        if (part[length] == '\0') return true;
        part += length + 1;
    }
}

PathName* ResolveContainedName(const char* name, int32_t kind, LibraryContext* context) {
    if (!IsContainedName(name)) RaiseError(kKroErrorBadArgument, context);
    AttributeArguments keys;
    keys.Word(kObjectNameKey).Text(name).Word(kObjectKindKey).Int(kind);
    ResolvedObjectFile file(keys.List(), context);
    return CopyPathName(file.Record(), context);
}

namespace {

std::string CreateTempFileIn(const std::string& folder, LibraryContext* context) {
    std::string path = platform::CreateTemporaryFile(folder, kTempFilePrefix);
    if (path.empty()) RaiseError(kKroErrorFileOpen, context);
    return path;
}

} // namespace

PathName* NewTempPathName(LibraryContext* context) {
    const std::string folder = platform::TemporaryFolder();
    if (folder.empty()) RaiseError(kKroErrorFolder, context);
    const std::string path = CreateTempFileIn(folder, context);
    PathName* record = nullptr;
    // A file without its record would be left to no one.
    RunWithCleanup(
        context, [&] { record = NewPathName(path.c_str(), context); },
        [&] { platform::RemoveFile(path.c_str()); });
    return record;
}

std::string NewTempFileIn(const std::string& folder, LibraryContext* context) {
    // Only files no writer holds: a held one is a save under way, however old.
    platform::RemoveStaleTemporaryFiles(folder, kTempFilePrefix, 0);
    return CreateTempFileIn(folder, context);
}

void RenameFile(const char* oldPath, const char* newPath, LibraryContext* context) {
    if (oldPath == nullptr || newPath == nullptr) RaiseError(kKroErrorBadArgument, context);
    // Never delete the destination first: a failed rename must leave the old file in place.
    if (!platform::RenamePath(oldPath, newPath)) RaiseError(kKroErrorFileOpen, context);
}

void ReplaceFile(const char* temporary, const char* destination, LibraryContext* context,
                 FileDurability durability) {
    if (temporary == nullptr || destination == nullptr) RaiseError(kKroErrorBadArgument, context);
    const bool synced = durability == FileDurability::kSynced;
    // Everything that can fail comes before the rename: once the new file is in place the
    // save has succeeded.
    const std::string folder = FolderOfPath(destination);
    platform::TakeFileMode(temporary, destination);
    if (synced && !platform::SyncFile(temporary)) RaiseError(kKroErrorWriteFailed, context);
    RenameFile(temporary, destination, context);
    // A folder that cannot be synced changes nothing the caller could act on, so it is no
    // failure of the save.
    if (synced) platform::SyncFolder(folder.c_str());
}

void CopyFileByChunks(const char* sourcePath, const char* destinationPath,
                      LibraryContext* context) {
    StreamPtr source(OpenFileStream(sourcePath, kOpenRead, context, true), StreamCloser(context));
    StreamPtr destination(OpenFileStream(destinationPath, kOpenWrite, context, true),
                          StreamCloser(context));
    const int64_t size = StreamLength(source.get());
    if (size < 0) RaiseError(kKroErrorReadPastEnd, context);
    ProgressPhase phase{};
    BeginProgress(&phase,
                  static_cast<int32_t>(std::min<int64_t>(((size / 8192) | 1) + 1, INT32_MAX)),
                  context);
    std::vector<uint8_t> chunk(kCopyChunk);
    for (int64_t done = 0; done < size;) {
        const int64_t n = std::min(kCopyChunk, size - done);
        ReadStreamBytes(source.get(), chunk.data(), n, context);
        StepProgress(context);
        WriteStreamBytes(destination.get(), chunk.data(), n, context);
        StepProgress(context);
        done += n;
    }
    // The copy's last bytes are written out by the close: a full disk shows there.
    CloseWrittenStream(destination.release(), context);
    EndProgress(&phase, context);
}

FolderScan* FindObjectFileFolder(LibraryContext* context, const AttributeList& list) {
    FolderScan* scan = nullptr;
    RunInFrame(context, [&] {
        ResolvedObjectFile file(list, context);
        scan = OpenFolderScan(file.Record(), true, context);
    });
    return scan;
}

} // namespace kro
