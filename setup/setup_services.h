// What the autorun stub reaches of the system, gathered so that tests hand it fakes.
#ifndef KRO311_SETUP_SETUP_SERVICES_H
#define KRO311_SETUP_SETUP_SERVICES_H

#include <ostream>
#include <string>

#include "platform/process/process_start.h"
#include "platform/registry.h"
#include "platform/window_system/window_system.h"

namespace setup {

struct SetupServices {
    platform::WindowSystem& windows;
    platform::Registry& registry;
    platform::ProcessStarter& processes;
    std::string ownPath;         // this program's executable
    std::string temporaryFolder; // where the marker's private folder is made; empty: none
    std::string language;        // the user's message language code
    std::ostream& errors;
};

// The registry key of the installer's folders, and the value name "/WL" writes.
inline constexpr const char kInstallerKey[] = "Software\\Kelm\\LintrovaInstaller";
inline constexpr const char kPathName[] = "Path";
inline constexpr const char kSplashTitle[] = "Autorun Stub";
inline constexpr const char kScanningAppClass[] = "ZPMMainWndClass";

} // namespace setup

#endif
