// The system's folder of colour profiles, as the colour-management service of the system would
// name it: the first of the usual ICC profile folders that exists, with a trailing '/', or
// nothing. The environment variable KRO311_COLOR_DIRECTORY, when set, is the only candidate
// (empty: none), so tests can choose the answer.
#ifndef KRO311_PLATFORM_COLOR_DIRECTORY_H
#define KRO311_PLATFORM_COLOR_DIRECTORY_H

#include <optional>
#include <string>

namespace platform {

std::optional<std::string> SystemColorDirectory();

// Where profiles belong when no colour folder exists and nothing else names one.
constexpr const char* kFallbackColorDirectory = "/usr/share/color/icc/";

} // namespace platform

#endif
