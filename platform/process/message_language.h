// The language the user wants messages in.
#ifndef KRO311_PLATFORM_PROCESS_MESSAGE_LANGUAGE_H
#define KRO311_PLATFORM_PROCESS_MESSAGE_LANGUAGE_H

#include <string>

namespace platform {

// The lower-case language code ("de", "fr", ...) of the first of LC_ALL, LC_MESSAGES and LANG
// that is set and not empty, as the C library orders them; empty for none, "C" or "POSIX".
std::string MessageLanguage();

} // namespace platform

#endif
