// The marker file through which the started installer says it is up: a file of 4 zero bytes
// with the installer's fixed name, in a folder of its own that only this user may enter. The
// installer finds it through TMPDIR and writes more than 4 bytes into it.
#ifndef KRO311_SETUP_MARKER_FILE_H
#define KRO311_SETUP_MARKER_FILE_H

#include <string>

namespace setup {

inline constexpr const char kMarkerName[] = "~~TOLB~~980512_.qbx";

class MarkerFile {
  public:
    MarkerFile() = default;
    ~MarkerFile() { Remove(); }
    MarkerFile(const MarkerFile&) = delete;
    MarkerFile& operator=(const MarkerFile&) = delete;

    // Makes the folder below temporaryFolder and the file in it; false when either fails.
    bool Create(const std::string& temporaryFolder);
    bool Created() const { return created_; }
    // The folder to hand the installer as TMPDIR; empty when none was made.
    const std::string& Folder() const { return folder_; }
    const std::string& Path() const { return path_; }
    // The installer has written beyond the 4 bytes (a missing or replaced file has not).
    bool Signalled() const;
    // Removes the file, whether or not the installer already did, and the folder when empty.
    void Remove();

  private:
    std::string folder_;
    std::string path_;
    bool created_ = false;
};

} // namespace setup

#endif
