// Ends the process with a message, as the original did with the system's fatal exit.
#include "platform/fatal_exit.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void FatalApplicationExit(const char* message) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

} // namespace platform
