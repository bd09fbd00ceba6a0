// The inks of a printer tag: their count and names by the device space, kept in a NamedColors
// member of the tag that the curve banks and the profile writer count the inks by.
#ifndef KRO311_PROFILEGEN_PRINTER_INK_NAMES_H
#define KRO311_PROFILEGEN_PRINTER_INK_NAMES_H

#include <cstdint>
#include <span>
#include <string_view>

#include "kro311/kro311.h"

namespace kro {

// The InfoCode of the ink names (also the tag's member key of them).
constexpr uint32_t kInkNamesInfoCode = 0xb17121;
// Channels of the names' colour values.
constexpr int32_t kInkNameChannels = 3;

// The ink names of a device space; a space without its own names has three empty ones.
std::span<const std::string_view> InkNamesOfSpace(uint32_t deviceSpace);

// A tag with ink names takes its ink count from them and keeps them; any other gets the names
// of its device space and their count. A stored name count that a curve bank cannot hold raises
// kKroErrorBadArgument.
void NameInks(kroobject* tag);

} // namespace kro

#endif
