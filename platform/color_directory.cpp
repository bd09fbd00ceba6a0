// The system's folder of colour profiles, as the colour-management service of the system would name
// it: the first of the usual ICC profile folders that exists, with a trailing '/', or nothing.
#include "platform/color_directory.h"

#include <cstdlib>

#include "platform/folder_scan.h"

namespace platform {

std::optional<std::string> SystemColorDirectory() {
    auto answer = [](std::string folder) -> std::optional<std::string> {
        if (folder.empty() || !FolderExists(folder.c_str())) return std::nullopt;
        if (folder.back() != '/') folder += '/';
        return folder;
    };
    if (const char* chosen = std::getenv("KRO311_COLOR_DIRECTORY")) return answer(chosen);
    for (const char* folder :
         {"/usr/share/color/icc", "/usr/local/share/color/icc", "/var/lib/color/icc"})
        if (auto found = answer(folder)) return found;
    return std::nullopt;
}

} // namespace platform
