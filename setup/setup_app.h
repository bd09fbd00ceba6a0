// The autorun stub's application: one running stub at a time; "/WL" records the stub's folder
// in the registry; otherwise it gathers the places of the installer and opens the splash window,
// which starts it.
#ifndef KRO311_SETUP_SETUP_APP_H
#define KRO311_SETUP_SETUP_APP_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "setup/installer_candidate.h"
#include "setup/setup_services.h"
#include "setup/splash_wnd.h"

namespace setup {

// The program's arguments joined by single spaces.
std::string CommandLineOf(const std::vector<std::string>& arguments);
// The switch that records the stub's folder and ends, in any case.
bool IsRegisterSwitch(const std::string& commandLine);
// Whether the program may show a window with these arguments: all but "/WL" may.
bool MayNeedWindow(const std::vector<std::string>& arguments);

class SetupApp {
  public:
    SetupApp(SetupServices& services, std::string commandLine)
        : services_(services), commandLine_(std::move(commandLine)) {}

    // True to run the message loop with the splash window; false to end at once.
    bool InitInstance();
    const std::vector<InstallerCandidate>& Candidates() const { return candidates_; }
    SplashWnd* Splash() const { return splash_.get(); }
    // The program's exit status once the loop has ended (or InitInstance answered false).
    int ExitCode() const;

  private:
    void WriteOwnFolder();
    bool CollectCandidates();

    SetupServices& services_;
    std::string commandLine_;
    std::vector<InstallerCandidate> candidates_;
    std::unique_ptr<SplashWnd> splash_;
    bool failed_ = false;
};

// The whole program: start-up, then the message loop while the splash window lives.
int RunSetup(SetupServices& services, const std::vector<std::string>& arguments);

} // namespace setup

#endif
