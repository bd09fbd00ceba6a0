// A file, and a folder, removed when the process is ended by a signal it can catch (SIGTERM,
// SIGINT, SIGHUP).
#include "platform/process/termination_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace platform {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Filled before the handler may read it; the handler reads only when `armed` says so.
char gFile[PATH_MAX];
char gFolder[PATH_MAX];
volatile sig_atomic_t gArmed = 0;

void RemoveAndEnd(int signal) {
    if (gArmed != 0) {
        if (gFile[0] != '\0') unlink(gFile);
        if (gFolder[0] != '\0') rmdir(gFolder);
    }
    // The default action of the same signal ends the process as it would have ended.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
    raise(signal);
}

void InstallHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = RemoveAndEnd;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals)
        sigaddset(&action.sa_mask, signal);
    for (int signal : kEndingSignals)
        sigaction(signal, &action, nullptr);
}

bool Keep(char (&into)[PATH_MAX], const std::string& path) {
    if (path.size() >= PATH_MAX) return false;
    std::memcpy(into, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

bool RemoveOnTermination(const std::string& file, const std::string& folder) {
    gArmed = 0;
    if (!Keep(gFile, file) || !Keep(gFolder, folder)) return false;
    if (file.empty() && folder.empty()) return true;
    InstallHandlers();
    gArmed = 1;
    return true;
}

} // namespace platform
