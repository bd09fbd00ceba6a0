// The language the user wants messages in.
#include "platform/process/message_language.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace platform {

// Takes the first locale variable that is set and not empty and keeps its leading letters in lower
// case, so de_DE.UTF-8 gives de; C or POSIX ends the search at once with an empty answer.
std::string MessageLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || value[0] == '\0') continue;
        if (std::strcmp(value, "C") == 0 || std::strcmp(value, "POSIX") == 0) return {};
        std::string language;
        for (const char* c = value; std::isalpha(static_cast<unsigned char>(*c)); ++c)
            language.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*c))));
        return language;
    }
    return {};
}

} // namespace platform
