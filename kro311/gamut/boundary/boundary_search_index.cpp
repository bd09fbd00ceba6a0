// The prepared form of a finished boundary: contiguous segment arrays with their boxes, column
// locators and the slices' neutral contours, found through the scopes alive on this thread.
#include "kro311/gamut/boundary/boundary_search_index.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace kro {

namespace {

// Keeps, per thread, a stack of indexes over boundaries, each filled in lazily as searches ask. A
// PreparedBoundarySearch pushes an index when made and pops it when destroyed; in between,
// PreparedContourOf and PreparedNeutralContour look the boundary up from the innermost scope
// outward. Each request first checks that the index still matches the boundary's record, and a
// null or false answer sends the caller to its plain walk. In the neutral table -2 marks a slice
// not yet searched, while -1 is a finished search that found nothing.
constexpr int32_t kNeutralUnknown = -2;

// Read only when a scope is made, so a change leaves living scopes as they are. No other data is
// published through it, so relaxed order is enough.
std::atomic<bool> gPreparedSearchAllowed{true};

} // namespace

class BoundarySearchIndex {
  public:
    BoundarySearchIndex(const kroobject* boundary, BoundarySearchIndex* outer)
        : boundary_(boundary), outer_(outer) {}

    const kroobject* Boundary() const { return boundary_; }
    BoundarySearchIndex* Outer() const { return outer_; }

    // Null means the caller must walk. The result belongs to this index and dies with it, or when
    // Current() starts again.
    const PreparedContour* Contour(int32_t contour) {
        // Current() has to run first: it sets contourCount_ and sizes contours_ for the range test
        // and the lookup.
        if (!Current() || contour < 0 || contour >= contourCount_) return nullptr;
        std::unique_ptr<PreparedContour>& prepared = contours_[size_t(contour)];
        const ContourPoints points = PointsOfContour(boundary_, contour);
        if (prepared == nullptr) prepared = Prepare(points, contour);
        if (!prepared->finite || prepared->first != points.first || prepared->count != points.count)
            return nullptr;
        return prepared.get();
    }

    // False means no answer is to be had here; true with *contour at -1 means the slice was
    // searched and has no neutral contour.
    bool NeutralContour(int32_t slice, int32_t* contour) {
        if (!Current() || slice < 0 || slice >= record_->sliceCount) return false;
        // The reference is held across LocatePointInContours, which can come back into Current().
        // It stays valid because an unchanged boundary leaves neutral_ alone.
        int32_t& found = neutral_[size_t(slice)];
        if (found == kNeutralUnknown) {
            // The plain search's own rule, each contour located through its prepared form.
            const float neutral[2] = {0.0f, 0.0f};
            // Set before the loop so that a search without a hit is remembered and not repeated.
            found = -1;
            for (int32_t i = 0; i < contourCount_ && found < 0; ++i)
                if (PointsOfContour(boundary_, i).slice == slice &&
                    LocatePointInContours(boundary_, i, neutral, 1, 0) != 0)
                    found = i;
        }
        *contour = found;
        return true;
    }

  private:
    // The boundary as first asked about; another record or contour count drops what was
    // prepared and starts again on what the boundary holds now.
    bool Current() {
        const GamutBoundaryRecord* record = GamutBoundaryOf(boundary_);
        if (record == nullptr) return false;
        // On the first call record_ is null, so this branch also does the initial setup. Only the
        // record's address and the two counts are compared; moved points go unnoticed.
        if (record != record_ || record->contourCount != contourCount_ ||
            record->sliceCount != sliceCount_) {
            record_ = record;
            contourCount_ = std::max(record->contourCount, 0);
            sliceCount_ = std::max(record->sliceCount, 0);
            // Cleared first, since resize alone would keep the old prepared contours.
            contours_.clear();
            contours_.resize(size_t(contourCount_));
            neutral_.assign(size_t(sliceCount_), kNeutralUnknown);
        }
        return true;
    }

    std::unique_ptr<PreparedContour> Prepare(const ContourPoints& points, int32_t contour) const {
        auto prepared = std::make_unique<PreparedContour>();
        prepared->first = points.first;
        prepared->count = std::max(points.count, 0);
        const int32_t d = PointDimensionOf(*record_);
        prepared->dimension = d;
        // Room for count segments of two points each. With d = 4, segment 3 starts at value 24 and
        // its end point at 28.
        prepared->segmentEnds.resize(size_t(prepared->count) * 2 * size_t(d));
        int32_t s = 0;
        ForEachSegment(points, [&](int32_t from, int32_t to) {
            LoadPoint(*record_, from, &prepared->segmentEnds[size_t(s) * 2 * size_t(d)]);
            LoadPoint(*record_, to, &prepared->segmentEnds[(size_t(s) * 2 + 1) * size_t(d)]);
            ++s;
        });
        // A point off the finite numbers is left to the walk: a box would not bound its tests.
        for (const double v : prepared->segmentEnds)
            prepared->finite = prepared->finite && std::isfinite(v);
        // Box i must cover the segments from i * kSegmentsPerBox on, as the searches find boxes by
        // that division. Twenty segments give two boxes, over 0 to 15 and 16 to 19.
        for (int32_t first = 0; first < prepared->count; first += kSegmentsPerBox) {
            const int32_t end = std::min(prepared->count, first + kSegmentsPerBox);
            // Seeded from a real point, so that the box does not take in the origin needlessly.
            SegmentBox box{prepared->From(first)[d - 2], prepared->From(first)[d - 2],
                           prepared->From(first)[d - 1], prepared->From(first)[d - 1]};
            // Both ends count: a straight segment lies within the box of its ends, so the box
            // bounds every point of the run.
            for (int32_t k = first; k < end; ++k)
                for (const double* p : {prepared->From(k), prepared->To(k)}) {
                    box.lowA = std::min(box.lowA, p[d - 2]);
                    box.highA = std::max(box.highA, p[d - 2]);
                    box.lowB = std::min(box.lowB, p[d - 1]);
                    box.highB = std::max(box.highB, p[d - 1]);
                }
            prepared->boxes.push_back(box);
        }
        prepared->locator = std::make_unique<ContourLocator>(boundary_, contour);
        return prepared;
    }

    const kroobject* boundary_;
    BoundarySearchIndex* outer_;
    const GamutBoundaryRecord* record_ = nullptr;
    int32_t contourCount_ = -1;
    int32_t sliceCount_ = -1;
    std::vector<std::unique_ptr<PreparedContour>> contours_;
    std::vector<int32_t> neutral_;
};

namespace {

// The top of this thread's stack of scopes; the indexes are owned by their scopes.
thread_local BoundarySearchIndex* tInnermostIndex = nullptr;

// Matches by the handle's address, so a copy of the handle is not found.
BoundarySearchIndex* IndexOf(const kroobject* boundary) {
    for (BoundarySearchIndex* index = tInnermostIndex; index != nullptr; index = index->Outer())
        if (index->Boundary() == boundary) return index;
    return nullptr;
}

} // namespace

PreparedBoundarySearch::PreparedBoundarySearch(const kroobject* boundary) {
    // Without an index this scope adds nothing to the stack, and an outer scope for the same
    // boundary still answers.
    if (boundary == nullptr || !gPreparedSearchAllowed.load(std::memory_order_relaxed)) return;
    index_ = std::make_unique<BoundarySearchIndex>(boundary, tInnermostIndex);
    tInnermostIndex = index_.get();
}

PreparedBoundarySearch::~PreparedBoundarySearch() {
    // Scopes must end in reverse order on the thread that made them, as this restores the outer
    // index unconditionally. It runs before index_ is freed, so the stack does not point at a dead
    // index.
    if (index_ != nullptr) tInnermostIndex = index_->Outer();
}

const PreparedContour* PreparedContourOf(const kroobject* boundary, int32_t contour) {
    if (tInnermostIndex == nullptr) return nullptr;
    BoundarySearchIndex* index = IndexOf(boundary);
    return index != nullptr ? index->Contour(contour) : nullptr;
}

// *contour is written only when the result is true.
bool PreparedNeutralContour(const kroobject* boundary, int32_t slice, int32_t* contour) {
    if (tInnermostIndex == nullptr) return false;
    BoundarySearchIndex* index = IndexOf(boundary);
    return index != nullptr && index->NeutralContour(slice, contour);
}

void AllowPreparedBoundarySearch(bool allowed) {
    gPreparedSearchAllowed.store(allowed, std::memory_order_relaxed);
}

} // namespace kro
