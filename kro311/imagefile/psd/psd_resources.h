// Photoshop image resources ("8BIM" blocks, always big-endian): the resolution resource 1005
// that PSD files and JPEG APP13 segments carry.
#ifndef KRO311_IMAGEFILE_PSD_PSD_RESOURCES_H
#define KRO311_IMAGEFILE_PSD_PSD_RESOURCES_H

#include <array>
#include <cstdint>
#include <span>

namespace kro {

constexpr int32_t kPsdResolutionResource = 1005;
constexpr int32_t kPsdResolutionBlockBytes = 28;

// Walks the resources inside the bytes; for resource 1005 stores the integer parts of the
// horizontal and vertical resolutions and answers true. Both are 72 when it answers false.
// A resource that would reach past the bytes ends the walk.
bool FindResolutionResource(std::span<const uint8_t> resources, float* x, float* y);

// The 28-byte block of one resource 1005 in pixels per inch.
std::array<uint8_t, kPsdResolutionBlockBytes> BuildResolutionResource(float x, float y);

} // namespace kro

#endif
