// A file, and a folder, removed when the process is ended by a signal it can catch (SIGTERM,
// SIGINT, SIGHUP): the handler removes them with async-signal-safe calls only, then
// ends the process by the same signal, as it would have ended without the handler.
#ifndef KRO311_PLATFORM_PROCESS_TERMINATION_CLEANUP_H
#define KRO311_PLATFORM_PROCESS_TERMINATION_CLEANUP_H

#include <string>

namespace platform {

// What an ending signal removes from now on: the file (when not empty) and the folder (when not
// empty; only an empty folder goes). Empty paths remove nothing. False when a path is too long
// to keep, which then removes nothing either.
bool RemoveOnTermination(const std::string& file, const std::string& folder);

} // namespace platform

#endif
