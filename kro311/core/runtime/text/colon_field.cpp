// Fields of ':'-separated texts, such as the names of colour codes ("Lab:D50:2").
#include "kro311/core/runtime/text/colon_field.h"

#include <cstring>

namespace kro {

int32_t GetColonField(const char* text, int32_t n, char* buffer, size_t size) {
    if (n < 1 || buffer == nullptr || size == 0) return -1;
    const char* field = text != nullptr ? text : "";
    for (int32_t i = 1; i < n; ++i) {
        const char* colon = std::strchr(field, ':');
        if (colon == nullptr) {
            buffer[0] = '\0';
            return -1;
        }
        field = colon + 1;
    }
    size_t length = std::strcspn(field, ":");
    if (length >= size) length = size - 1;
    std::memcpy(buffer, field, length);
    buffer[length] = '\0';
    return 0;
}

} // namespace kro
