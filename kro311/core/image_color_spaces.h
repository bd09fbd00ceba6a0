// The colour-space codes that image buffer descriptors carry (keyword codes of the colour
// spaces). Kept here until the colour-space module offers them.
#ifndef KRO311_CORE_IMAGE_COLOR_SPACES_H
#define KRO311_CORE_IMAGE_COLOR_SPACES_H

#include <cstdint>

namespace kro::image_space {

constexpr uint32_t kBW = 0xc01003;
constexpr uint32_t kGray = 0xc02003;
constexpr uint32_t kRGB = 0xc03003;
constexpr uint32_t kCMYK = 0xc06003;
constexpr uint32_t kXYZ = 0xc09003;
constexpr uint32_t kXYy = 0xc0a003;
constexpr uint32_t kLab = 0xc0b003;
constexpr uint32_t kLabPercent = 0xc0e003;
constexpr uint32_t kHexaChrome = 0xc12003;

} // namespace kro::image_space

#endif
