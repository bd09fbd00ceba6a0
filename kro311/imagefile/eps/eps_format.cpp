// What the EPS and DCS reader and writer share.
#include "kro311/imagefile/eps/eps_format.h"

#include <cstring>

namespace kro {
namespace {

// Packs three byte pieces into one block and takes it apart again without copying. Lengths are
// stored through memcpy, since a piece of odd size puts the next length off alignment. The first
// length stands at the end, so ViewSavedSections starts from there and walks forward.
void PutLength(std::vector<uint8_t>& block, size_t length) {
    auto value = uint32_t(length);
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    block.insert(block.end(), bytes, bytes + 4);
}

uint32_t LengthAt(std::span<const uint8_t> block, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, block.data() + at, 4);
    return value;
}

} // namespace

std::vector<uint8_t> BuildSavedSections(std::span<const uint8_t> photoshop,
                                        std::span<const uint8_t> clippingPath,
                                        std::span<const uint8_t> leadingHeader) {
    std::vector<uint8_t> block;
    block.reserve(photoshop.size() + clippingPath.size() + leadingHeader.size() + 12);
    block.insert(block.end(), photoshop.begin(), photoshop.end());
    PutLength(block, clippingPath.size());
    block.insert(block.end(), clippingPath.begin(), clippingPath.end());
    PutLength(block, leadingHeader.size());
    block.insert(block.end(), leadingHeader.begin(), leadingHeader.end());
    PutLength(block, photoshop.size());
    return block;
}

bool ViewSavedSections(std::span<const uint8_t> block, SavedSectionsView* view) {
    *view = {};
    uint64_t size = block.size();
    if (size < 12) return false;
    uint64_t n = LengthAt(block, size_t(size - 4));
    // Each length is tested against what is left before it is used as an offset, so no read leaves
    // the block and the subtractions cannot wrap. Pieces of 5, 3 and 0 bytes make 20: n at 16, m
    // at 5, h at 12.
    if (n > size - 12) return false;
    uint64_t m = LengthAt(block, size_t(n));
    if (m > size - 12 - n) return false;
    uint64_t h = LengthAt(block, size_t(n + 4 + m));
    if (n + m + h + 12 != size) return false;
    view->photoshop = block.subspan(0, size_t(n));
    view->clippingPath = block.subspan(size_t(n + 4), size_t(m));
    view->leadingHeader = block.subspan(size_t(n + 8 + m), size_t(h));
    return true;
}

} // namespace kro
