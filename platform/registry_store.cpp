// The machine-wide key/value store that stands in for the system registry: one text file of "[key]"
// sections and value lines (see registry_text.h).
#include "platform/registry_store.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace platform {
namespace {

// Each access finds the store's location, loads and parses the whole file into a RegistryText and
// answers from that; nothing is cached between calls. A write changes the parsed text and then
// saves all of it through a temporary file renamed over the old one.
constexpr const char* kDefaultLocation = "/etc/kro311/registry";

RegistryText Load(const std::string& location) {
    std::ifstream file(location, std::ios::binary);
    // A file that cannot be opened yields no characters, so it parses as a store without keys.
    return RegistryText(std::string(std::istreambuf_iterator<char>(file), {}));
}

bool Save(const std::string& location, const RegistryText& text) {
    // The temporary file lies beside the target because rename cannot cross file systems; the
    // process id keeps two processes from sharing one.
    std::string temporary = location + ".new." + std::to_string(getpid());
    {
        std::ofstream file(temporary, std::ios::trunc | std::ios::binary);
        file << text.Text();
        // Flushing brings out buffered write errors, such as a full disk, before the check; the
        // block then closes the file ahead of the rename.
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

} // namespace

std::string RegistryStoreLocation() {
    const char* location = std::getenv("KRO311_REGISTRY");
    return location != nullptr && location[0] != '\0' ? location : kDefaultLocation;
}

std::optional<std::string> ReadRegistryValue(const char* key, const char* name) {
    if (key == nullptr || name == nullptr) return std::nullopt;
    auto value = ReadRegistryTypedValue(key, name);
    if (!value || value->type != RegistryType::kString) return std::nullopt;
    return std::move(value->data);
}

bool WriteRegistryValue(const char* key, const char* name, const char* value) {
    if (key == nullptr || name == nullptr || value == nullptr) return false;
    return WriteRegistryTypedValue(key, {name, RegistryType::kString, value});
}

std::optional<RegistryValue> ReadRegistryTypedValue(const std::string& key,
                                                    const std::string& name) {
    return Load(RegistryStoreLocation()).ReadValue(key, name);
}

bool WriteRegistryTypedValue(const std::string& key, const RegistryValue& value) {
    std::string location = RegistryStoreLocation();
    RegistryText text = Load(location);
    // A value the text refuses ends here, before the file is touched.
    return text.WriteValue(key, value) && Save(location, text);
}

bool RegistryKeyExists(const std::string& key) {
    return Load(RegistryStoreLocation()).KeyExists(key);
}

bool CreateRegistryKey(const std::string& key) {
    std::string location = RegistryStoreLocation();
    RegistryText text = Load(location);
    // CreateKey also answers true for a key that exists, so without this test the file would be
    // rewritten unchanged.
    if (text.KeyExists(key)) return true;
    return text.CreateKey(key) && Save(location, text);
}

std::optional<std::vector<RegistryValue>> EnumerateRegistryValues(const std::string& key) {
    return Load(RegistryStoreLocation()).EnumerateValues(key);
}

} // namespace platform
