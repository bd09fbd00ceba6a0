// The registry as a program sees it: the store's file, or a store held in memory for tests.
#ifndef KRO311_PLATFORM_REGISTRY_H
#define KRO311_PLATFORM_REGISTRY_H

#include <optional>
#include <string>
#include <vector>

#include "platform/registry_text.h"

namespace platform {

// Gives callers one interface to keys and typed values, with the storage chosen by the
// implementation. StoreRegistry keeps no state and forwards each call to the store's functions,
// which load the file anew, so it sees changes made by other processes. MemoryRegistry answers
// from a RegistryText of its own, so its writes last only as long as the object. Both end in the
// same RegistryText code and so follow the same rules for names, types and refused data.
class Registry {
  public:
    virtual ~Registry() = default;
    virtual bool KeyExists(const std::string& key) = 0;
    virtual bool CreateKey(const std::string& key) = 0;
    virtual std::optional<RegistryValue> ReadValue(const std::string& key,
                                                   const std::string& name) = 0;
    virtual bool WriteValue(const std::string& key, const RegistryValue& value) = 0;
    // Nothing means that the key is absent; an existing key without values gives an empty list.
    virtual std::optional<std::vector<RegistryValue>> EnumerateValues(const std::string& key) = 0;
};

// The registry store's file (registry_store.h).
class StoreRegistry final : public Registry {
  public:
    bool KeyExists(const std::string& key) override;
    bool CreateKey(const std::string& key) override;
    std::optional<RegistryValue> ReadValue(const std::string& key,
                                           const std::string& name) override;
    bool WriteValue(const std::string& key, const RegistryValue& value) override;
    std::optional<std::vector<RegistryValue>> EnumerateValues(const std::string& key) override;
};

// The same text, kept in memory.
class MemoryRegistry final : public Registry {
  public:
    explicit MemoryRegistry(std::string text = {}) : text_(text) {}
    // The text as it stands after the writes so far, each line ended by a line feed.
    std::string Text() const { return text_.Text(); }

    bool KeyExists(const std::string& key) override { return text_.KeyExists(key); }
    bool CreateKey(const std::string& key) override { return text_.CreateKey(key); }
    std::optional<RegistryValue> ReadValue(const std::string& key,
                                           const std::string& name) override {
        return text_.ReadValue(key, name);
    }
    bool WriteValue(const std::string& key, const RegistryValue& value) override {
        return text_.WriteValue(key, value);
    }
    std::optional<std::vector<RegistryValue>> EnumerateValues(const std::string& key) override {
        return text_.EnumerateValues(key);
    }

  private:
    RegistryText text_;
};

} // namespace platform

#endif
