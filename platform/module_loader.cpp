// Loading shared modules (plug-ins) by path and finding their symbols.
#include "platform/module_loader.h"

#include <dlfcn.h>

namespace platform {

// Opens a shared module by absolute path and holds one loader reference to it until the destructor
// gives it back. Symbol looks names up through that handle, while IsLoaded only probes and leaves
// the reference count as it was.
std::unique_ptr<LoadedModule> LoadedModule::Open(const std::string& path, std::string* error) {
    // Given a name without a slash, dlopen would search the library folders instead of taking it
    // as a path.
    if (path.empty() || path.front() != '/') {
        if (error != nullptr) *error = "module path is not absolute";
        return nullptr;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) {
            const char* reason = dlerror();
            *error = reason != nullptr ? reason : "cannot open module";
        }
        return nullptr;
    }
    return std::make_unique<LoadedModule>(Key{}, handle, path);
}

bool LoadedModule::IsLoaded(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle); // NOLOAD still counted one more reference
    return true;
}

LoadedModule::~LoadedModule() {
    dlclose(handle_);
}

void* LoadedModule::Symbol(const char* name) const {
    return dlsym(handle_, name);
}

} // namespace platform
