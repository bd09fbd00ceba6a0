// The text of the registry store, line by line: "[key]" opens a key's section, "name=value" is a
// string value, "name\ttype=data" a value of another type, "=value" a key's default value (the
// value with the empty name). Other lines are kept as they stand and mean nothing. Key and value
// names compare without regard to case. Editing keeps every line it does not change.
#ifndef KRO311_PLATFORM_REGISTRY_TEXT_H
#define KRO311_PLATFORM_REGISTRY_TEXT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The registry's type codes (REG_SZ, REG_BINARY, REG_DWORD).
enum class RegistryType : uint32_t { kString = 1, kBinary = 3, kDword = 4 };

// data: the text of a string, the bytes of a binary value, four little-endian bytes of a dword.
struct RegistryValue {
    std::string name;
    RegistryType type = RegistryType::kString;
    std::string data;
};

class RegistryText {
  public:
    RegistryText() = default;
    explicit RegistryText(std::string_view text);

    std::string Text() const;

    bool KeyExists(std::string_view key) const;
    // False when the key cannot be written (a line break in it).
    bool CreateKey(std::string_view key);
    std::optional<RegistryValue> ReadValue(std::string_view key, std::string_view name) const;
    // The key's values in stored order, the first of each name only; nothing without the key.
    std::optional<std::vector<RegistryValue>> EnumerateValues(std::string_view key) const;
    // Creates the key as needed. False when the key, name or data cannot be stored (line
    // breaks, '=' or a tab in the name, a NUL or a line break in a string).
    bool WriteValue(std::string_view key, const RegistryValue& value);

  private:
    std::vector<std::string> lines_;
};

// A dword's data bytes, and back; nothing unless the data has four bytes.
std::string DwordData(uint32_t value);
std::optional<uint32_t> DwordOf(const std::string& data);

} // namespace platform

#endif
