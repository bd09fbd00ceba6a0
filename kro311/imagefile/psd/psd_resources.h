// Photoshop image resources ("8BIM" blocks, always big-endian): the resolution resource 1005
// that PSD files and JPEG APP13 segments carry, and the ICC profile resource 1039.
#ifndef KRO311_IMAGEFILE_PSD_PSD_RESOURCES_H
#define KRO311_IMAGEFILE_PSD_PSD_RESOURCES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kro {

constexpr int32_t kPsdResolutionResource = 1005;
constexpr int32_t kPsdResolutionBlockBytes = 28;

constexpr int32_t kPsdIccResource = 1039;

// One resource of a block: its id, where it begins and ends in the block (the end past its
// padding), and its data.
struct PsdResource {
    uint32_t id;
    size_t begin, end;
    std::span<const uint8_t> data;
};

// The resources inside the bytes, in order; one that would reach past them ends the walk.
std::vector<PsdResource> WalkPsdResources(std::span<const uint8_t> resources);

// The data of the ICC profile resource 1039, or none.
std::span<const uint8_t> FindIccResource(std::span<const uint8_t> resources);

constexpr int32_t kPsdExifResource = 1058;
constexpr int32_t kPsdXmpResource = 1060;

// Every resource of the id given to `edit` as its data, and written back with the data's new
// length (and padding); the others and what could not be walked are kept as they are.
void EditPsdResources(std::vector<uint8_t>& resources, uint32_t id,
                      const std::function<void(std::vector<uint8_t>& data)>& edit);

// The resources with every resolution resource 1005 replaced by one of the given resolutions,
// after the others (whatever could not be walked is kept before it).
void ReplaceResolutionResource(std::vector<uint8_t>& resources, float x, float y);

// Walks the resources inside the bytes; for resource 1005 stores the integer parts of the
// horizontal and vertical resolutions and answers true. Both are 72 when it answers false.
// A resource that would reach past the bytes ends the walk.
bool FindResolutionResource(std::span<const uint8_t> resources, float* x, float* y);

// The 28-byte block of one resource 1005 in pixels per inch.
std::array<uint8_t, kPsdResolutionBlockBytes> BuildResolutionResource(float x, float y);

} // namespace kro

#endif
