// The machine-wide key/value store that stands in for the system registry: a text file of
// "[key]" sections and "name=value" lines. Its location is the file named by the environment
// variable KRO311_REGISTRY (read on every access, so tests may point it at a temporary folder),
// else /etc/kro311/registry. A missing file holds no key. Key and value names compare without
// regard to case, as registry names do.
#ifndef KRO311_PLATFORM_REGISTRY_STORE_H
#define KRO311_PLATFORM_REGISTRY_STORE_H

#include <optional>
#include <string>

namespace platform {

std::string RegistryStoreLocation();

// The value, or nothing when the file, the key or the value is missing.
std::optional<std::string> ReadRegistryValue(const char* key, const char* name);
// Sets a value, creating the key and the file as needed (the file's folder must exist). The file
// is replaced as a whole, never left half-written. False when it cannot be written.
bool WriteRegistryValue(const char* key, const char* name, const char* value);

} // namespace platform

#endif
