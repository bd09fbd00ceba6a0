// The program's own resources: the splash bitmap (a BMP file's bytes, generated at build time)
// and the disk prompt in six languages.
#ifndef KRO311_SETUP_RESOURCES_H
#define KRO311_SETUP_RESOURCES_H

#include <cstdint>
#include <span>
#include <string>

namespace setup {

inline constexpr int kSplashBitmapId = 135;
inline constexpr int kDiskPromptId = 1;

// The bytes of a bitmap resource; empty when there is none with that number.
std::span<const uint8_t> BitmapResource(int id);
// A string resource in the language (a code such as "de"), English for any other; empty when
// there is none with that number.
std::string StringResource(int id, const std::string& language);
// The disk prompt for the installer's disk.
std::string DiskPrompt(const std::string& language);

} // namespace setup

#endif
