// The machine-wide key/value store that stands in for the system registry: one text file of
// "[key]" sections and value lines (see registry_text.h). Its location is the file named by the
// environment variable KRO311_REGISTRY (read on every access, so tests may point it at a
// temporary folder), else /etc/kro311/registry. A missing file holds no key. Key and value names
// compare without regard to case, as registry names do; a key name only selects a section of
// that one file.
#ifndef KRO311_PLATFORM_REGISTRY_STORE_H
#define KRO311_PLATFORM_REGISTRY_STORE_H

#include <optional>
#include <string>
#include <vector>

#include "platform/registry_text.h"

namespace platform {

std::string RegistryStoreLocation();

// A string value, or nothing when the file, the key or the value is missing, or the value holds
// another type.
std::optional<std::string> ReadRegistryValue(const char* key, const char* name);
// Sets a string value, creating the key and the file as needed (the file's folder must exist).
// The file is replaced as a whole, never left half-written. False when it cannot be written.
bool WriteRegistryValue(const char* key, const char* name, const char* value);

// The same for values of any type; the empty name is the key's default value.
std::optional<RegistryValue> ReadRegistryTypedValue(const std::string& key,
                                                    const std::string& name);
bool WriteRegistryTypedValue(const std::string& key, const RegistryValue& value);
bool RegistryKeyExists(const std::string& key);
bool CreateRegistryKey(const std::string& key);
std::optional<std::vector<RegistryValue>> EnumerateRegistryValues(const std::string& key);

} // namespace platform

#endif
