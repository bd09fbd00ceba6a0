// The autorun stub's application.
#include "setup/setup_app.h"

#include <strings.h>

namespace setup {

std::string CommandLineOf(const std::vector<std::string>& arguments) {
    std::string line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) line += ' ';
        line += arguments[i];
    }
    return line;
}

bool IsRegisterSwitch(const std::string& commandLine) {
    return strcasecmp(commandLine.c_str(), "/WL") == 0;
}

bool MayNeedWindow(const std::vector<std::string>& arguments) {
    return !IsRegisterSwitch(CommandLineOf(arguments));
}

namespace {

// The sub-key whose default value "/WL" writes when the installer key is already there.
std::string OwnFolderSubKey() {
    return std::string(kInstallerKey) + "\\" + kPathName;
}

} // namespace

void SetupApp::WriteOwnFolder() {
    std::string folder = GetDirectoryPart(services_.ownPath);
    platform::Registry& registry = services_.registry;
    if (registry.KeyExists(kInstallerKey)) {
        // The key is there: the folder goes into the default value of its sub-key "Path".
        registry.WriteValue(OwnFolderSubKey(), {"", platform::RegistryType::kString, folder});
        return;
    }
    if (!registry.CreateKey(kInstallerKey)) return;
    registry.WriteValue(kInstallerKey, {kPathName, platform::RegistryType::kString, folder});
}

bool SetupApp::CollectCandidates() {
    std::string own = GetDirectoryPart(services_.ownPath) + kInstallerPath;
    if (services_.processes.IsStartable(own)) {
        candidates_.push_back({own, 0});
        return true;
    }
    platform::Registry& registry = services_.registry;
    auto values = registry.EnumerateValues(kInstallerKey);
    if (!values) return false;
    // Other programs' entries name a folder and hold a disk number; the value that "/WL" writes
    // holds the folder under the name "Path" (never a startable folder of its own: the path is
    // not absolute).
    for (const platform::RegistryValue& value : *values) {
        if (value.type != platform::RegistryType::kString) continue;
        candidates_.push_back(strcasecmp(value.name.c_str(), kPathName) == 0
                                  ? CandidateFromOwnFolderEntry(value.data)
                                  : CandidateFromRegistryValue(value.name, value.data));
    }
    // "/WL" with the key already there wrote the default value of the sub-key "Path": the
    // newest registration, so the last candidate, which the choice prefers.
    auto newest = registry.ReadValue(OwnFolderSubKey(), "");
    if (newest && newest->type == platform::RegistryType::kString)
        candidates_.push_back(CandidateFromOwnFolderEntry(newest->data));
    return true;
}

bool SetupApp::InitInstance() {
    platform::WindowSystem& windows = services_.windows;
    if (windows.TopLevelWindowWithTitle(kSplashTitle)) return false;
    if (windows.TopLevelWindowWithClass(kScanningAppClass)) return false;
    if (!commandLine_.empty()) {
        if (IsRegisterSwitch(commandLine_)) {
            WriteOwnFolder();
            return false;
        }
        // Only a section of the store's one file is looked up, never a file.
        if (services_.registry.KeyExists(commandLine_)) return false;
    }
    if (!CollectCandidates()) return false;
    splash_ = std::make_unique<SplashWnd>(services_, *this);
    if (!splash_->Create()) {
        services_.errors << "setup: cannot create the splash window\n";
        failed_ = true;
        splash_.reset();
        return false;
    }
    return true;
}

int SetupApp::ExitCode() const {
    return failed_ || (splash_ != nullptr && splash_->StartFailed()) ? 1 : 0;
}

int RunSetup(SetupServices& services, const std::vector<std::string>& arguments) {
    SetupApp app(services, CommandLineOf(arguments));
    if (app.InitInstance()) services.windows.Run();
    return app.ExitCode();
}

} // namespace setup
