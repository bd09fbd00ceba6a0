// Photoshop image resources ("8BIM" blocks, always big-endian): the resolution resource 1005 that
// PSD files and JPEG APP13 segments carry.
#include "kro311/imagefile/psd/psd_resources.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kro311/core/runtime/byte_order.h"

namespace kro {
namespace {

// Integer part of a resolution, kept inside the 16 bits of a 16.16 number.
uint32_t WholeDots(float value) {
    // Written as a negated comparison so that NaN also gives 0; converting NaN to an integer would
    // be undefined.
    if (!(value > 0)) return 0;
    // The fraction is dropped, so 299.9 gives 299, and the cap at 65535 lets the caller shift the
    // result left by 16 without losing bits.
    return value >= 65535.0f ? 65535u : uint32_t(std::floor(value));
}

} // namespace

// Steps from one resource to the next by the lengths they declare. The spans returned point into
// the caller's bytes, so they hold only while that buffer is neither resized nor freed.
std::vector<PsdResource> WalkPsdResources(std::span<const uint8_t> resources) {
    std::vector<PsdResource> found;
    const uint64_t size = resources.size();
    uint64_t at = 0;
    const uint8_t* bytes = resources.data();
    while (at + 7 <= size) {
        // signature (4), id (2), then a name padded to an even total with its length byte
        uint32_t id = LoadBig16(bytes + at + 4);
        uint64_t nameBytes = uint64_t(bytes[at + 6]) + 1;
        // An empty name takes 2 bytes with its length byte, and a name of four characters takes 5,
        // rounded up to 6.
        nameBytes += nameBytes & 1;
        uint64_t sizeAt = at + 6 + nameBytes;
        if (sizeAt + 4 > size) break;
        uint64_t dataBytes = LoadBig32(bytes + sizeAt);
        uint64_t dataAt = sizeAt + 4;
        // The check above keeps dataAt within size, so this subtraction cannot wrap.
        if (dataBytes > size - dataAt) break;
        // Odd data is followed by a pad byte. The last resource may lack it, and the minimum then
        // keeps the end inside the bytes.
        const uint64_t end = std::min(size, dataAt + dataBytes + (dataBytes & 1));
        found.push_back({id, size_t(at), size_t(end), resources.subspan(dataAt, dataBytes)});
        at = end;
    }
    return found;
}

bool FindResolutionResource(std::span<const uint8_t> resources, float* x, float* y) {
    *x = 72.0f;
    *y = 72.0f;
    for (const PsdResource& resource : WalkPsdResources(resources)) {
        // A resource 1005 too short for both resolutions is passed over, and a later complete one
        // can still answer.
        if (resource.id != uint32_t(kPsdResolutionResource) || resource.data.size() < 16) continue;
        *x = float(LoadBig32(resource.data.data()) >> 16);
        *y = float(LoadBig32(resource.data.data() + 8) >> 16);
        return true;
    }
    return false;
}

std::span<const uint8_t> FindIccResource(std::span<const uint8_t> resources) {
    for (const PsdResource& resource : WalkPsdResources(resources))
        if (resource.id == uint32_t(kPsdIccResource)) return resource.data;
    return {};
}

void ReplaceResolutionResource(std::vector<uint8_t>& resources, float x, float y) {
    std::vector<uint8_t> kept;
    size_t from = 0;
    for (const PsdResource& resource : WalkPsdResources(resources)) {
        if (resource.id != uint32_t(kPsdResolutionResource)) continue;
        // Copies the stretch since the last dropped resource: for one at 40 to 68, bytes 0 to 40
        // are kept and copying resumes at 68.
        kept.insert(kept.end(), resources.begin() + long(from),
                    resources.begin() + long(resource.begin));
        from = resource.end;
    }
    kept.insert(kept.end(), resources.begin() + long(from), resources.end());
    const auto block = BuildResolutionResource(x, y);
    kept.insert(kept.end(), block.begin(), block.end());
    // Assigned only after the walk, because the offsets and spans in use refer to the old
    // contents.
    resources = std::move(kept);
}

void EditPsdResources(std::vector<uint8_t>& resources, uint32_t id,
                      const std::function<void(std::vector<uint8_t>& data)>& edit) {
    std::vector<uint8_t> edited;
    size_t from = 0;
    for (const PsdResource& resource : WalkPsdResources(resources)) {
        if (resource.id != id) continue;
        // Signature, id and name as they were; then the new length, data and pad.
        const size_t dataAt = size_t(resource.data.data() - resources.data());
        // Stops 4 bytes before the data, leaving out the old length word, which is written anew
        // below.
        edited.insert(edited.end(), resources.begin() + long(from),
                      resources.begin() + long(dataAt - 4));
        // The callback works on a copy, so it can grow or shrink the data without moving the
        // buffer the remaining spans point into.
        std::vector<uint8_t> data(resource.data.begin(), resource.data.end());
        edit(data);
        const size_t lengthAt = edited.size();
        edited.resize(lengthAt + 4);
        StoreBig32(edited.data() + lengthAt, uint32_t(data.size()));
        edited.insert(edited.end(), data.begin(), data.end());
        if ((data.size() & 1) != 0) edited.push_back(0);
        from = resource.end;
    }
    // A walked resource never ends at 0, so 0 here means no id matched and the vector stays
    // untouched.
    if (from == 0) return;
    edited.insert(edited.end(), resources.begin() + long(from), resources.end());
    resources = std::move(edited);
}

std::array<uint8_t, kPsdResolutionBlockBytes> BuildResolutionResource(float x, float y) {
    // Zero filling matters: it supplies the empty name at bytes 6 and 7.
    std::array<uint8_t, kPsdResolutionBlockBytes> block{};
    std::memcpy(block.data(), "8BIM", 4);
    StoreBig16(block.data() + 4, kPsdResolutionResource);
    // an empty name: length byte and pad
    StoreBig32(block.data() + 8, 16);
    uint8_t* info = block.data() + 12;
    // The whole part goes in the upper half of a 16.16 number, so 300 is stored as 0x012C0000.
    StoreBig32(info, WholeDots(x) << 16);
    StoreBig16(info + 4, 1); // pixels per inch
    StoreBig16(info + 6, 2);
    StoreBig32(info + 8, WholeDots(y) << 16);
    StoreBig16(info + 12, 1);
    StoreBig16(info + 14, 2);
    return block;
}

} // namespace kro
