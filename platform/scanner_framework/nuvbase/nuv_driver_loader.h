// Loads driver modules from the framework's plug-in folder, and from nowhere else: a module is
// named, never given as a path.
#ifndef NUV_DRIVER_LOADER_H
#define NUV_DRIVER_LOADER_H

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/module_loader.h"

class NUV_DriverLoader {
  public:
    // The plug-in folder must be an absolute path.
    explicit NUV_DriverLoader(std::string pluginFolder);
    ~NUV_DriverLoader();

    // Opens "<plug-in folder>/<name>.so" (name: letters, digits, '_' and '-') and answers the
    // names of the records it registered. Raises ERR_SCAN_DRIVER_LOAD for a refused name or a
    // module that cannot be opened; loading a loaded module answers its records again.
    std::vector<std::string> Load(std::string_view name);
    // Closes the module, which removes its records; false when it was not loaded.
    bool Unload(std::string_view name);
    bool IsLoaded(std::string_view name) const;
    const std::string& PluginFolder() const { return folder_; }

  private:
    struct Module {
        std::unique_ptr<platform::LoadedModule> handle;
        std::vector<std::string> records;
    };
    std::string folder_;
    std::map<std::string, Module, std::less<>> modules_;
};

#endif
