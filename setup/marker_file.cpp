// The marker file through which the started installer says it is up: a file of 4 zero bytes with
// the installer's fixed name, in a folder of its own that only this user may enter.
#include "setup/marker_file.h"

#include "platform/process/termination_cleanup.h"
#include "platform/temporary_files.h"

namespace setup {

bool MarkerFile::Create(const std::string& temporaryFolder) {
    Remove(true);
    if (temporaryFolder.empty()) return false;
    folder_ = platform::CreatePrivateFolder(temporaryFolder, "setup-");
    if (folder_.empty()) return false;
    path_ = folder_ + "/" + kMarkerName;
    created_ = platform::CreateExclusiveFile(path_, std::string(4, '\0'));
    // An ending signal runs no destructor: the marker goes all the same.
    platform::RemoveOnTermination(created_ ? path_ : std::string(), folder_);
    return created_;
}

void MarkerFile::LendFolder() {
    folderLent_ = !folder_.empty();
    // The borrower may outlive the stub in its folder.
    if (folderLent_) platform::RemoveOnTermination(created_ ? path_ : std::string(), {});
}

bool MarkerFile::Signalled() const {
    if (!created_) return false;
    auto length = platform::RegularFileLength(path_);
    return length && *length > 4;
}

void MarkerFile::Remove(bool borrowerMayRun) {
    if (created_) platform::RemoveFile(path_.c_str()); // already gone is no error
    // RemoveFolder takes only an empty folder: what an ended installer left there stays too.
    if (!folder_.empty() && !(folderLent_ && borrowerMayRun)) platform::RemoveFolder(folder_);
    platform::RemoveOnTermination({}, {});
    created_ = false;
    folderLent_ = false;
    folder_.clear();
    path_.clear();
}

} // namespace setup
