// Stands in for the scanning application's installer: finds the marker file through TMPDIR and
// appends one byte to it, as the real installer signals that it is up. With
// KRO_SETUP_INSTALLER_MODE=idle it writes nothing. With KRO_SETUP_INSTALLER_MODE=outlive it
// then goes on working after the stub has closed (the marker is gone): it writes its own file
// "setup-data.cab" into TMPDIR, as a real installer unpacks its data there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr auto kLongestWaitForTheStub = std::chrono::seconds(60);

bool WaitUntilGone(const std::string& path) {
    auto end = std::chrono::steady_clock::now() + kLongestWaitForTheStub;
    struct stat status {};
    while (lstat(path.c_str(), &status) == 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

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
    if (!written) return 4;
    if (mode == nullptr || std::strcmp(mode, "outlive") != 0) return 0;
    if (!WaitUntilGone(marker)) return 5;
    std::string data = std::string(folder) + "/setup-data.cab";
    descriptor = open(data.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (descriptor < 0) return 6;
    written = write(descriptor, "cab", 3) == 3;
    close(descriptor);
    return written ? 0 : 7;
}
