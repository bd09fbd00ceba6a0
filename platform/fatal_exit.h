// Ends the process with a message, as the original did with the system's fatal exit.
#ifndef KRO311_PLATFORM_FATAL_EXIT_H
#define KRO311_PLATFORM_FATAL_EXIT_H

namespace platform {

[[noreturn]] void FatalApplicationExit(const char* message);

} // namespace platform

#endif
