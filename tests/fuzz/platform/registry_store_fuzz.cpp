// The registry store's reader on any text: parsing, enumeration of every key it names, and a
// write that must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    platform::RegistryText text(input);
    std::string_view rest = input;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The length test comes first: front() needs a non-empty line, and a lone bracket would
        // wrap size() - 2. "[]" gives an empty key.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            std::string key(line.substr(1, line.size() - 2));
            if (!text.KeyExists(key) || !text.EnumerateValues(key)) std::abort();
        }
        // Ends the walk at a last line without a newline; npos + 1 is 0, so removing that prefix
        // would loop forever.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    platform::RegistryValue value{"fuzz", platform::RegistryType::kBinary, std::string(input)};
    // A refused write is accepted; a successful one must survive being written out as text and
    // parsed afresh, byte for byte.
    if (text.WriteValue("Software\\Fuzz", value)) {
        platform::RegistryText again(text.Text());
        auto read = again.ReadValue("Software\\Fuzz", "fuzz");
        if (!read || read->data != value.data) std::abort();
    }
    return 0;
}
