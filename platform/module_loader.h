// Loading shared modules (plug-ins) by path and finding their symbols.
#ifndef KRO311_PLATFORM_MODULE_LOADER_H
#define KRO311_PLATFORM_MODULE_LOADER_H

#include <memory>
#include <string>

namespace platform {

// One opened module; closing it (the destructor) runs its static destructors.
class LoadedModule {
    struct Key {
        explicit Key() = default;
    };

  public:
    // Opens the module at an absolute path with all symbols bound now and kept local. Null on
    // failure, with the loader's reason in *error when given.
    static std::unique_ptr<LoadedModule> Open(const std::string& path, std::string* error);
    // Whether the module at this path is loaded in the process now; never loads it.
    static bool IsLoaded(const std::string& path);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // The address of an exported symbol, or null.
    void* Symbol(const char* name) const;
    const std::string& Path() const { return path_; }

    // Only Open can name the key, so only Open makes one.
    LoadedModule(Key, void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

  private:
    void* handle_;
    std::string path_;
};

} // namespace platform

#endif
