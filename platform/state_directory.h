// A program's per-user folder for state it keeps between runs: $XDG_STATE_HOME/<name>, else
// ~/.local/state/<name>, made (with its parents) when missing, the last level private (0700).
#ifndef KRO311_PLATFORM_STATE_DIRECTORY_H
#define KRO311_PLATFORM_STATE_DIRECTORY_H

#include <string>

namespace platform {

// The folder with a trailing '/', or empty when no home is known or it cannot be made.
std::string UserStateDirectory(const std::string& name);

} // namespace platform

#endif
