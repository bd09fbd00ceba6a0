// The marker file through which the started installer says it is up: a file of 4 zero bytes
// with the installer's fixed name, in a folder of its own that only this user may enter. The
// installer finds it through TMPDIR and writes more than 4 bytes into it. The file goes on every
// ending the stub sees, an ending signal (SIGTERM, SIGINT, SIGHUP) too.
//
// The folder is the installer's temporary folder too, and the installer usually runs on long
// after the stub has closed. So once it is lent to a started program, the stub removes only the
// marker while that program may still run and leaves the (private, by then usually empty)
// folder to the system's temporary-file clean-up. Handing the installer a second folder that
// the stub never removes would leave just as much behind and still need this one for the
// marker; handing it the shared temporary folder itself would put a file of a fixed, known name
// where any user can plant a link in its place.
#ifndef KRO311_SETUP_MARKER_FILE_H
#define KRO311_SETUP_MARKER_FILE_H

#include <string>

namespace setup {

inline constexpr const char kMarkerName[] = "~~TOLB~~980512_.qbx";

class MarkerFile {
  public:
    MarkerFile() = default;
    // The folder stays when it was lent: nobody has said that its borrower has ended.
    ~MarkerFile() { Remove(true); }
    MarkerFile(const MarkerFile&) = delete;
    MarkerFile& operator=(const MarkerFile&) = delete;

    // Makes the folder below temporaryFolder and the file in it; false when either fails.
    bool Create(const std::string& temporaryFolder);
    bool Created() const { return created_; }
    // The folder to hand the installer as TMPDIR; empty when none was made.
    const std::string& Folder() const { return folder_; }
    const std::string& Path() const { return path_; }
    // The folder has been handed to a started program as its temporary folder.
    void LendFolder();
    // The installer has written beyond the 4 bytes (a missing or replaced file has not).
    bool Signalled() const;
    // Removes the file, whether or not the installer already did. The folder goes too when it is
    // empty, unless it was lent to a program that may still be running.
    void Remove(bool borrowerMayRun);

  private:
    std::string folder_;
    std::string path_;
    bool created_ = false;
    bool folderLent_ = false;
};

} // namespace setup

#endif
