// Loads driver modules from the framework's plug-in folder, and from nowhere else: a module is
// named, never given as a path.
#include "platform/scanner_framework/nuvbase/nuv_driver_loader.h"

#include <algorithm>

#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvbase/nuv_message.h"
#include "platform/scanner_framework/nuvbase/nuv_static_dll.h"

namespace {

bool IsModuleName(std::string_view name) {
    return !name.empty() && name.size() <= 128 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

} // namespace

NUV_DriverLoader::NUV_DriverLoader(std::string pluginFolder) : folder_(std::move(pluginFolder)) {
    while (folder_.size() > 1 && folder_.back() == '/')
        folder_.pop_back();
}

// Each module closes with its handle, taking its records with it.
NUV_DriverLoader::~NUV_DriverLoader() = default;

std::vector<std::string> NUV_DriverLoader::Load(std::string_view name) {
    auto loaded = modules_.find(name);
    if (loaded != modules_.end()) return loaded->second.records;
    if (!IsModuleName(name) || folder_.empty() || folder_.front() != '/')
        NUV_ThrowError(ERR_SCAN_DRIVER_LOAD, "<<module>>", name);
    std::vector<std::string> before = NUV_StaticDll::Names();
    std::string reason;
    auto handle = platform::LoadedModule::Open(folder_ + "/" + std::string(name) + ".so", &reason);
    if (handle == nullptr) {
        NUV_Error error(ERR_SCAN_DRIVER_LOAD);
        error.AddArg("<<module>>", name);
        error.AddArg("<<reason>>", reason);
        NUV_ThrowErrorException(error);
    }
    std::vector<std::string> after = NUV_StaticDll::Names();
    // The records are the ones added at the end of the registry by the module's constructors.
    std::vector<std::string> records(
        after.begin() + static_cast<long>(std::min(before.size(), after.size())), after.end());
    modules_.emplace(std::string(name), Module{std::move(handle), records});
    return records;
}

bool NUV_DriverLoader::Unload(std::string_view name) {
    auto loaded = modules_.find(name);
    if (loaded == modules_.end()) return false;
    modules_.erase(loaded);
    return true;
}

bool NUV_DriverLoader::IsLoaded(std::string_view name) const {
    return modules_.find(name) != modules_.end();
}
