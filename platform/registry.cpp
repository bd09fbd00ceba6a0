// The registry as a program sees it: the store's file, or a store held in memory for tests.
#include "platform/registry.h"

#include "platform/registry_store.h"

namespace platform {

bool StoreRegistry::KeyExists(const std::string& key) {
    return RegistryKeyExists(key);
}

bool StoreRegistry::CreateKey(const std::string& key) {
    return CreateRegistryKey(key);
}

std::optional<RegistryValue> StoreRegistry::ReadValue(const std::string& key,
                                                      const std::string& name) {
    return ReadRegistryTypedValue(key, name);
}

bool StoreRegistry::WriteValue(const std::string& key, const RegistryValue& value) {
    return WriteRegistryTypedValue(key, value);
}

std::optional<std::vector<RegistryValue>> StoreRegistry::EnumerateValues(const std::string& key) {
    return EnumerateRegistryValues(key);
}

} // namespace platform
