// Where the library's folders come from when the host does not name them (the registry store and
// the system's colour folder), and the folder scans that walk them.
#include "kro311/core/runtime/paths/folders.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kro311/core/runtime/context/library_context_record.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/kro311.h"
#include "platform/color_directory.h"
#include "platform/folder_scan.h"
#include "platform/registry_store.h"
#include "platform/temporary_files.h"

namespace kro {

// Finds the library's default folders, walks folder entries, checks whether a root folder can
// serve and removes temporary files left behind. A scan is made by OpenFolderScan, opened on disk
// by the first NextFolderEntry and ended by CloseFolderScan, which the caller owes for each scan
// it receives. CanScanFolder runs that sequence once as a probe, and UnusableRootCode builds its
// answer on it.
struct FolderScan {
    std::string folder;
    platform::DirectoryScan* scan = nullptr;
    bool firstCall = true;

    ~FolderScan() { platform::CloseDirectoryScan(scan); }
};

std::string ReadRegistryRootPath() {
    return platform::ReadRegistryValue(kRegistryKey, kRegistryRootPath).value_or("");
}

std::string FindProfileFolder() {
    if (auto system = platform::SystemColorDirectory()) return *system;
    if (auto stored = platform::ReadRegistryValue(kRegistryKey, kRegistryProfilePath))
        return *stored;
    return platform::kFallbackColorDirectory;
}

FolderScan* OpenFolderScan(const PathName* folder, bool create, LibraryContext* context) {
    if (folder == nullptr) {
        if (context != nullptr) RaiseError(kKroErrorBadArgument, context);
        return nullptr;
    }
    auto scan = std::make_unique<FolderScan>();
    scan->folder = folder->current;
    if (create) {
        std::string check = platform::NativePath(folder->current);
        // Takes off one trailing separator, so "/data/links/" is checked and made as
        // "/data/links". The size test keeps the root "/" from becoming an empty name.
        if (check.size() > 1 && check.back() == '/') check.pop_back();
        if (!platform::FolderExists(check.c_str()) && !platform::CreateFolder(check.c_str())) {
            if (context != nullptr) RaiseError(kKroErrorFolder, context);
            return nullptr;
        }
    }
    // Ownership passes to the caller here; the early returns above free the scan themselves.
    return scan.release();
}

const char* NextFolderEntry(FolderScan* scan) {
    if (scan == nullptr) return nullptr;
    if (scan->firstCall) {
        scan->scan = platform::OpenDirectoryScan(scan->folder.c_str());
        if (scan->scan == nullptr) return nullptr;
        // Cleared only after a successful open, so after a failed one the next call tries the
        // folder again.
        scan->firstCall = false;
    }
    // The library's own temporary files (a save or a link write under way, or one whose process
    // was killed) are no entries of a folder of objects.
    const char* entry = platform::NextDirectoryEntry(scan->scan);
    // Loops because several temporary files may follow one another; a single skip could still
    // answer the second one.
    while (entry != nullptr && platform::IsTemporaryFileName(entry, kTempFilePrefix))
        entry = platform::NextDirectoryEntry(scan->scan);
    return entry;
}

void CloseFolderScan(FolderScan* scan, LibraryContext*) {
    std::unique_ptr<FolderScan> owned(scan);
}

bool CanScanFolder(const PathName* folder) {
    // Without a context OpenFolderScan answers null instead of raising, so the probe can be used
    // where no frame exists.
    std::unique_ptr<FolderScan> scan(OpenFolderScan(folder, false, nullptr));
    // One entry is enough, and a readable folder without files still passes, since "." counts as
    // an entry.
    return scan != nullptr && NextFolderEntry(scan.get()) != nullptr;
}

int32_t UnusableRootCode(const PathName* root) {
    if (root == nullptr || root->current == nullptr || root->current[0] == '\0')
        return kKroErrorBadArgument;
    switch (platform::InspectFolder(root->current)) {
    case platform::FolderState::NameTooLong:
        return kKroErrorOutOfRange;
    case platform::FolderState::NotAFolder:
        return kKroErrorNotSuitable;
    case platform::FolderState::Folder:
        // Being a folder does not show that it can be read, so one entry is fetched as proof.
        return CanScanFolder(root) ? 0 : kKroErrorFolder;
    default:
        return kKroErrorFolder;
    }
}

void RemoveStaleTemporaryFiles(const LibraryContext* context) {
    std::vector<std::string> swept;
    for (int index = 0; index < kFolderCount; ++index) {
        const PathName* folder = context->folders[index];
        if (index == kFolderPlugin || folder == nullptr || folder->current == nullptr) continue;
        std::string path = platform::NativePath(folder->current);
        // A relative folder lies in the working folder, which is not the library's to sweep.
        if (path.empty() || path.front() != '/') continue;
        // Two slots may name the same folder. It is swept once, with the depth of the slot that
        // comes first in index order.
        if (std::find(swept.begin(), swept.end(), path) != swept.end()) continue;
        swept.push_back(path);
        const int depth = index == kFolderRoot ? kStaleSweepDepthBelowRoot : kStaleSweepDepth;
        platform::RemoveStaleTemporaryFiles(path, kTempFilePrefix, depth);
    }
}

void DeletePathFile(const PathName* file, LibraryContext* context) {
    if (file == nullptr) RaiseError(kKroErrorBadArgument, context);
    // A file that is already gone is not told apart here: whenever RemoveFile answers false, the
    // same code is raised.
    if (!platform::RemoveFile(file->current)) RaiseError(kKroErrorFileOpen, context);
}

} // namespace kro
