// Cuts of a four-channel model at fixed blacks, held for the inversions of one caller.
#include "kro311/gamut/blackrange/slice_cube_cache.h"

#include <algorithm>
#include <bit>

#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/devicemodels/face_cubes.h"

namespace kro {

SliceCubeCache::SliceCubeCache(kroobject* library, kroobject* model, int32_t capacity)
    : library_(library), model_(model), capacity_(std::max(capacity, 1)) {
    cuts_.reserve(size_t(capacity_));
}

SliceCubeCache::~SliceCubeCache() {
    for (Cut& cut : cuts_)
        Release(&cut);
}

void SliceCubeCache::Release(Cut* cut) {
    if (cut->cube != nullptr && cut->cube->typeId != 0)
        ReleaseObject(cut->cube.get(), cut->cube->context);
}

const CellTable& SliceCubeCache::CutAt(float k) {
    ++uses_;
    // The value's bits are the key: equal bits build equal cuts.
    const auto bits = std::bit_cast<uint32_t>(k);
    for (Cut& cut : cuts_)
        if (cut.held && cut.blackBits == bits) {
            cut.lastUse = uses_;
            return cut.cells;
        }
    Cut* slot = nullptr;
    if (int32_t(cuts_.size()) < capacity_) {
        cuts_.push_back(Cut{false, bits, uses_, std::make_unique<kroobject>(), {}});
        slot = &cuts_.back();
    } else {
        // An empty slot first, else the least recently used cut.
        slot = &*std::min_element(cuts_.begin(), cuts_.end(), [](const Cut& a, const Cut& b) {
            return a.held == b.held ? a.lastUse < b.lastUse : !a.held;
        });
        Release(slot);
    }
    slot->held = false;
    slot->blackBits = bits;
    slot->lastUse = uses_;
    *slot->cube = kroobject{};
    ++builds_;
    // A build that raises leaves the slot empty; what it created goes at the next reuse or with
    // the cache.
    BuildSliceCellCube(library_, model_, slot->cube.get(), k, kSliceBlackChannel);
    slot->cells = CellTableOf(slot->cube.get(), 3, Neugebauer3Record::kEntries, library_->context);
    slot->held = true;
    return slot->cells;
}

std::span<uint32_t> SliceCubeCache::ClearedFlags(const CellTable& cut) {
    flags_.assign(size_t(std::max(cut.records, 0)), 0u);
    return flags_;
}

} // namespace kro
