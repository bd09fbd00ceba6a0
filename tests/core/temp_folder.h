// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#ifndef KRO311_TESTS_CORE_TEMP_FOLDER_H
#define KRO311_TESTS_CORE_TEMP_FOLDER_H

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kro::test {

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kro311-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        if (made != nullptr) path_ = made;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder with a trailing '/'.
    std::string Path() const { return path_ + "/"; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Points the registry store and the colour folder of this test process somewhere harmless.
class IsolatedPlatform {
  public:
    IsolatedPlatform() {
        setenv("KRO311_REGISTRY", (folder_ / "registry").c_str(), 1);
        setenv("KRO311_COLOR_DIRECTORY", "", 1);
    }
    ~IsolatedPlatform() {
        unsetenv("KRO311_REGISTRY");
        unsetenv("KRO311_COLOR_DIRECTORY");
    }
    std::string RegistryFile() const { return folder_ / "registry"; }

  private:
    TempFolder folder_;
};

} // namespace kro::test

#endif
