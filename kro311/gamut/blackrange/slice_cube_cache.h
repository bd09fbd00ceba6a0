// The model's cuts at fixed blacks, kept for the inversions of one caller. A separation inverts
// thousands of targets against one model, and the low end's rise along black asks for the same
// black values (0.01, 0.02, ... from a black-free end) target after target, so most cuts are
// asked for again; building a cut is most of an inversion's time. A cut depends on the model and
// the black value only, so a held Cube gives exactly the results of a fresh one. Beside them it
// keeps the facet outlines last asked for: a separation inverts every target of a level against
// the same eight facet boundaries.
#ifndef KRO311_GAMUT_BLACKRANGE_SLICE_CUBE_CACHE_H
#define KRO311_GAMUT_BLACKRANGE_SLICE_CUBE_CACHE_H

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kro311/cubes/devicemodels/cell_records.h"
#include "kro311/gamut/blackrange/facet_outlines.h"
#include "kro311/kro311.h"

namespace kro {

// The channel that holds black: the cuts are made across it.
constexpr int32_t kSliceBlackChannel = 3;

class SliceCubeCache {
  public:
    // Enough for every black a level's low-end rises pass through, a few cuts at placed blacks
    // beside them; each held cut is one layer of the model's cells.
    static constexpr int32_t kDefaultCapacity = 160;

    // Cuts of `model` (a four-channel Neugebauer-kind model) created under `library`.
    SliceCubeCache(kroobject* library, kroobject* model, int32_t capacity = kDefaultCapacity);
    ~SliceCubeCache();
    SliceCubeCache(const SliceCubeCache&) = delete;
    SliceCubeCache& operator=(const SliceCubeCache&) = delete;

    const kroobject* Model() const { return model_; }
    // Cuts asked for and cuts built since the cache was made.
    int64_t Asks() const { return int64_t(uses_); }
    int64_t Builds() const { return builds_; }
    // The cut at black value k on the black axis, built when it is not held (the least recently
    // used one goes when the cache is full).
    const CellTable& CutAt(float k);
    // Visited flags for one search of the cut last returned, all 0.
    std::span<uint32_t> ClearedFlags(const CellTable& cut);
    // The outlines of the eight facet boundaries, prepared again when they are not the ones last
    // asked for: other handles, other records, or records of another shape (contour and point
    // counts, each contour's first point). Boundaries rebuilt in place for another lightness
    // change their points, so they are prepared again.
    const FacetOutlines& OutlinesOf(const kroobject* boundaries);

    // The chroma walk's budget over the caller's inversions. A colour whose range breaks the ink
    // limit walks toward neutral a chroma step at a time, a facet search a step; on a sound
    // model few do and briefly (the installed sets: 0.01 to 0.25 searched steps an inversion,
    // at most 11 in one, 32 cut to a 300 % limit), but a damaged chart's model puts most
    // colours outside a torn gamut, each walking far, level after level. Every inversion adds
    // kWalkStepsPerInversion to the budget, which starts at kWalkStepsFloor; a step searched
    // once it is spent is refused, and the walk goes straight to the neutral axis instead.
    static constexpr int64_t kWalkStepsPerInversion = 8;
    static constexpr int64_t kWalkStepsFloor = 1024;
    void CountInversion() { ++inversions_; }
    // Takes one searched step of a walk; false when the budget is spent.
    bool TakeWalkStep() {
        if (walkSteps_ >= kWalkStepsFloor + kWalkStepsPerInversion * inversions_) {
            ++shortcuts_;
            return false;
        }
        ++walkSteps_;
        return true;
    }
    int64_t WalkSteps() const { return walkSteps_; }
    // Walks that went straight to neutral for want of budget.
    int64_t WalkShortcuts() const { return shortcuts_; }

  private:
    struct Cut {
        bool held; // false while building, and after a build that raised
        uint32_t blackBits;
        uint64_t lastUse;
        std::unique_ptr<kroobject> cube;
        CellTable cells;
        // The cut's elimination parts, made as the searches first invert each record.
        std::unique_ptr<DeferredEliminationParts> parts;
    };
    void Release(Cut* cut);

    kroobject* library_;
    kroobject* model_;
    int32_t capacity_;
    uint64_t uses_ = 0;
    int64_t builds_ = 0;
    std::vector<Cut> cuts_;
    std::vector<uint32_t> flags_;
    std::unique_ptr<FacetOutlines> outlines_;
    std::vector<double> outlinesKey_;
    int64_t inversions_ = 0;
    int64_t walkSteps_ = 0;
    int64_t shortcuts_ = 0;
};

} // namespace kro

#endif
