// Stands in for the scanning application's installer: finds the marker file through TMPDIR and
// appends one byte to it, as the real installer signals that it is up. With
// KRO_SETUP_INSTALLER_MODE=idle it writes nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main() {
    const char* mode = std::getenv("KRO_SETUP_INSTALLER_MODE");
    if (mode != nullptr && std::strcmp(mode, "idle") == 0) return 0;
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr) return 2;
    std::string marker = std::string(folder) + "/~~TOLB~~980512_.qbx";
    int descriptor = open(marker.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW);
    if (descriptor < 0) return 3;
    bool written = write(descriptor, "x", 1) == 1;
    close(descriptor);
    return written ? 0 : 4;
}
