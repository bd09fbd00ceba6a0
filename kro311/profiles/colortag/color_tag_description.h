// What a tag calls itself: the text its profile's 'desc' carries. The tag's own description is
// the ResponseName of TagInfo (key 0x307041, which a host sets on the tag before it saves);
// a tag without one is described by its device class and what it was made from.
#ifndef KRO311_PROFILES_COLORTAG_COLOR_TAG_DESCRIPTION_H
#define KRO311_PROFILES_COLORTAG_COLOR_TAG_DESCRIPTION_H

#include <cstdint>
#include <string>

#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// "Printer", "Monitor", ... for a device class; "Colour" for a code that is none.
const char* DeviceClassTitle(uint32_t deviceClass);

// The tag's own description, or the default of its class: a monitor by its primaries and white,
// any other class by its title. Never empty; at most kColorInfoTextSize - 1 characters.
std::string DescribeColorTag(const ColorTagData* d);

// Gives a tag made from a file the default description "<class> profile from <file>" (the file
// without its folders) when its describing ColorInfo names none.
void DescribeFromSource(ColorInfo* info, uint32_t deviceClass, const char* source);

} // namespace kro

#endif
