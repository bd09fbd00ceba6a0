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

void SetupApp::WriteOwnFolder() {
    std::string folder = GetDirectoryPart(services_.ownPath);
    platform::Registry& registry = services_.registry;
    if (registry.KeyExists(kInstallerKey)) {
        // The key is there: the folder goes into the default value of its sub-key "Path".
        std::string subKey = std::string(kInstallerKey) + "\\" + kPathName;
        registry.WriteValue(subKey, {"", platform::RegistryType::kString, folder});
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
    auto values = services_.registry.EnumerateValues(kInstallerKey);
    if (!values) return false;
    for (const platform::RegistryValue& value : *values)
        if (value.type == platform::RegistryType::kString)
            candidates_.push_back(CandidateFromRegistryValue(value.name, value.data));
    return true;
}

bool SetupApp::InitInstance() {
    platform::WindowSystem& windows = services_.windows;
    if (windows.TopLevelWindowWithTitle(kSplashTitle)) return false;
    if (windows.TopLevelWindowWithClass(kScanningAppClass)) return false;
    if (!commandLine_.empty()) {
        if (strcasecmp(commandLine_.c_str(), "/WL") == 0) {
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
