#include "platform/registry_store.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr const char* kDefaultLocation = "/etc/kro311/registry";

bool SameName(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

std::vector<std::string> ReadLines(const std::string& location) {
    std::vector<std::string> lines;
    std::ifstream file(location);
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// "[key]" answers the key; any other line answers nothing.
std::optional<std::string> SectionOf(const std::string& line) {
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
    return line.substr(1, line.size() - 2);
}

} // namespace

std::string RegistryStoreLocation() {
    const char* location = std::getenv("KRO311_REGISTRY");
    return location != nullptr && location[0] != '\0' ? location : kDefaultLocation;
}

std::optional<std::string> ReadRegistryValue(const char* key, const char* name) {
    if (key == nullptr || name == nullptr) return std::nullopt;
    bool inKey = false;
    for (const std::string& line : ReadLines(RegistryStoreLocation())) {
        if (auto section = SectionOf(line)) {
            inKey = SameName(*section, key);
            continue;
        }
        size_t equals = line.find('=');
        if (inKey && equals != std::string::npos && SameName(line.substr(0, equals), name))
            return line.substr(equals + 1);
    }
    return std::nullopt;
}

bool WriteRegistryValue(const char* key, const char* name, const char* value) {
    if (key == nullptr || name == nullptr || value == nullptr) return false;
    std::string location = RegistryStoreLocation();
    std::vector<std::string> lines = ReadLines(location);
    std::string entry = std::string(name) + "=" + value;
    bool inKey = false;
    bool written = false;
    size_t keyEnd = std::string::npos; // where a new value of the key goes
    for (size_t i = 0; i < lines.size() && !written; ++i) {
        if (auto section = SectionOf(lines[i])) {
            inKey = SameName(*section, key);
            if (inKey) keyEnd = i + 1;
            continue;
        }
        if (!inKey) continue;
        keyEnd = i + 1;
        size_t equals = lines[i].find('=');
        if (equals != std::string::npos && SameName(lines[i].substr(0, equals), name)) {
            lines[i] = entry;
            written = true;
        }
    }
    if (!written) {
        if (keyEnd == std::string::npos) {
            std::string header = "[";
            header += key;
            header += ']';
            lines.push_back(std::move(header));
            lines.push_back(entry);
        } else {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(keyEnd), entry);
        }
    }
    std::string temporary = location + ".new." + std::to_string(getpid());
    {
        std::ofstream file(temporary, std::ios::trunc);
        for (const std::string& line : lines)
            file << line << '\n';
        file.flush();
        if (!file) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), location.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace platform
