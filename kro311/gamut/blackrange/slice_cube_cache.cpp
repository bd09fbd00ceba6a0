// Cuts of a four-channel model at fixed blacks, held for the inversions of one caller.
#include "kro311/gamut/blackrange/slice_cube_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/devicemodels/face_cubes.h"
#include "kro311/gamut/boundary/contour_walk.h"
#include "kro311/gamut/boundary/gamut_boundary.h"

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
        cuts_.push_back(Cut{false,
                            bits,
                            uses_,
                            std::make_unique<kroobject>(),
                            {},
                            std::make_unique<DeferredEliminationParts>()});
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
    BuildSliceCellCube(library_, model_, slot->cube.get(), k, kSliceBlackChannel,
                       CutParts::kDeferred);
    slot->cells = CellTableOf(slot->cube.get(), 3, Neugebauer3Record::kEntries, library_->context);
    slot->parts->Reset(slot->cells.records);
    slot->cells.deferred = slot->parts.get();
    slot->held = true;
    return slot->cells;
}

std::span<uint32_t> SliceCubeCache::ClearedFlags(const CellTable& cut) {
    flags_.assign(size_t(std::max(cut.records, 0)), 0u);
    return flags_;
}

namespace {

// What tells one set of facet boundaries from another: the handles, their records, and per
// record its contours' point counts and first points.
std::vector<double> OutlinesKey(const kroobject* boundaries) {
    std::vector<double> key{double(reinterpret_cast<uintptr_t>(boundaries))};
    if (boundaries == nullptr) return key;
    for (int32_t k = 0; k < kDeviceModelFaces; ++k) {
        const kroobject& face = boundaries[k];
        key.push_back(double(face.typeId));
        key.push_back(double(reinterpret_cast<uintptr_t>(face.lockedData)));
        if (face.typeId != kGamutBoundaryTypeId || face.lockedData == nullptr) continue;
        const GamutBoundaryRecord* record = GamutBoundaryOf(&face);
        key.push_back(double(record->contourCount));
        key.push_back(double(record->pointChunk));
        key.push_back(double(record->pointsUsed));
        for (int32_t j = 0; j < record->contourCount; ++j) {
            const ContourPoints points = PointsOfContour(&face, j);
            key.push_back(double(points.count));
            key.push_back(double(points.first));
            if (points.count <= 0 || points.first == kNoLink) continue;
            double first[kGamutMaxPointDimension];
            LoadPoint(*record, points.first, first);
            key.insert(key.end(), first, first + PointDimensionOf(*record));
        }
    }
    return key;
}

} // namespace

const FacetOutlines& SliceCubeCache::OutlinesOf(const kroobject* boundaries) {
    std::vector<double> key = OutlinesKey(boundaries);
    // Compared bit for bit: a NaN coordinate must not make a key unequal to itself.
    const bool same =
        outlines_ != nullptr && key.size() == outlinesKey_.size() &&
        std::memcmp(key.data(), outlinesKey_.data(), key.size() * sizeof(double)) == 0;
    if (!same) {
        outlines_ = std::make_unique<FacetOutlines>(boundaries);
        outlinesKey_ = std::move(key);
    }
    return *outlines_;
}

} // namespace kro
