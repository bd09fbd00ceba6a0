// Where this program's executable file is.
#ifndef KRO311_PLATFORM_PROCESS_OWN_PATH_H
#define KRO311_PLATFORM_PROCESS_OWN_PATH_H

#include <string>

namespace platform {

// The absolute path of the running executable; empty when the system does not tell.
std::string OwnExecutablePath();

} // namespace platform

#endif
