// The merge, containment, drop, snap, join and compact passes of the document segmentation.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "kro311/analysis/document/outline_boxes.h"
#include "kro311/analysis/document/segment_passes.h"

namespace kro {

namespace {

using PairRule = std::function<bool(const SegmentRegion& a, const SegmentRegion& b)>;

// Every live A in order with every other live B in order: joins B into A where the rule says.
void JoinPairs(SegmentationState& state, const PairRule& rule) {
    std::vector<SegmentRegion>& regions = state.regions;
    // A grows while the inner loop runs, so later Bs are tested against the joined box; earlier
    // ones get another chance when they are A themselves. Regions are killed, not erased, so the
    // indices hold.
    for (size_t i = 0; i < regions.size(); ++i) {
        for (size_t j = 0; j < regions.size(); ++j) {
            if (regions[i].Dead()) break;
            if (j == i || regions[j].Dead()) continue;
            if (rule(regions[i], regions[j])) UniteRegions(state, regions[i], regions[j]);
        }
    }
}

int32_t Gap(int32_t a, int32_t b) {
    return std::abs(a - b);
}
// Strictly inside lo .. hi.
bool Within(int32_t lo, int32_t v, int32_t hi) {
    return lo < v && v < hi;
}
bool CornersInside(const SegmentRegion& inner, const SegmentRegion& outer) {
    return IsBetween(outer.left, inner.left, outer.right) &&
           IsBetween(outer.left, inner.right, outer.right) &&
           IsBetween(outer.top, inner.top, outer.bottom) &&
           IsBetween(outer.top, inner.bottom, outer.bottom);
}
// Two spans meet when the start of either lies in the other; testing both ways covers a span that
// encloses the other.
bool Overlap(const SegmentRegion& a, const SegmentRegion& b) {
    const bool x = IsBetween(b.left, a.left, b.right) || IsBetween(a.left, b.left, a.right);
    const bool y = IsBetween(b.top, a.top, b.bottom) || IsBetween(a.top, b.top, a.bottom);
    return x && y;
}

// Shares of the page under which a region contained in another of another type still dies, and
// the drop rules' areas and aspects.
constexpr double kContainedArea = 0.01;
constexpr double kNarrowArea = 0.03, kNarrowAspect = 0.2, kWideAspect = 10.0;
constexpr double kLeastPictureArea = 0.01, kLeastTextArea = 0.005;

} // namespace

// a takes the bounding box and keeps its type; b dies, so the two must be different regions. A
// joined box of 100 x 50 on a 1000 x 1000 page gets area 0.005 and aspect 2. The tiny term avoids
// dividing by zero for a box without height.
void UniteRegions(SegmentationState& state, SegmentRegion& a, SegmentRegion& b) {
    a.left = std::min(a.left, b.left);
    a.top = std::min(a.top, b.top);
    a.right = std::max(a.right, b.right);
    a.bottom = std::max(a.bottom, b.bottom);
    const double w = double(a.right) - a.left, h = double(a.bottom) - a.top;
    a.area = w * h / state.width / state.height;
    a.aspect = w / (h + 1e-9);
    b.Kill();
}

void MergeRegionsHorizontally(SegmentationState& state) {
    // The reaches scale with the page: a width of 1200 gives u = 1275 / 150 = 8, small = 5 and big
    // = 12.
    const int32_t u = (state.width + 75) / 150, small = u / 2 + 1, big = 3 * u / 2;
    JoinPairs(state, [&](const SegmentRegion& a, const SegmentRegion& b) {
        if (a.type != b.type) return false;
        const auto near = [&](int32_t reach) {
            return Gap(a.left, b.right) < reach || Gap(a.right, b.left) < reach;
        };
        if (near(big) && Gap(a.top, b.top) < 2 && Gap(a.bottom, b.bottom) < 2) return true;
        // Pictures join only by the strict rule above, with top and bottom both matching to a
        // pixel.
        if (a.type == kSegmentPicture) return false;
        // Only b's edges are tested against a's span; a b that encloses a is caught when JoinPairs
        // offers the pair the other way round.
        return (near(u) && (Gap(a.top, b.top) < 3 || Gap(a.bottom, b.bottom) < 3)) ||
               (near(small) &&
                (Within(a.top, b.top, a.bottom) || Within(a.top, b.bottom, a.bottom)));
    });
}

void MergeRegionsVertically(SegmentationState& state) {
    // A height of 1600 gives v = 1700 / 200 = 8, so boxes with both sides aligned may be 15 rows
    // apart, but ones that merely overlap sideways only 2.
    const int32_t v = (state.height + 100) / 200;
    JoinPairs(state, [&](const SegmentRegion& a, const SegmentRegion& b) {
        if (a.type != b.type) return false;
        const auto near = [&](int32_t reach) {
            return Gap(a.top, b.bottom) < reach || Gap(a.bottom, b.top) < reach;
        };
        if (near(2 * v) && Gap(a.left, b.left) < 2 && Gap(a.right, b.right) < 2) return true;
        if (a.type == kSegmentPicture) return false;
        return (near(v) && (Gap(a.left, b.left) < 3 || Gap(a.right, b.right) < 3)) ||
               (near(3) && (Within(a.left, b.left, a.right) || Within(a.left, b.right, a.right)));
    });
}

void MergeTextColumns(SegmentationState& state) {
    const int32_t u = state.height / 50, small = u / 2 + 1;
    JoinPairs(state, [&](const SegmentRegion& a, const SegmentRegion& b) {
        // Different non-picture types may join here, and the result keeps a's type. At a height of
        // 1600 u is 32: both sides aligned allow a gap of 63, one side 31, mere sideways overlap
        // 16.
        if (a.type == kSegmentPicture || b.type == kSegmentPicture) return false;
        const auto near = [&](int32_t reach) {
            return Gap(a.top, b.bottom) < reach || Gap(a.bottom, b.top) < reach;
        };
        return (near(u) && (Gap(a.left, b.left) < 4 || Gap(a.right, b.right) < 4)) ||
               (near(2 * u) && Gap(a.left, b.left) < 3 && Gap(a.right, b.right) < 3) ||
               (near(small) &&
                (Within(a.left, b.left, a.right) || Within(a.left, b.right, a.right)));
    });
}

void ResolveContainedRegions(SegmentationState& state) {
    std::vector<SegmentRegion>& regions = state.regions;
    for (size_t i = 0; i < regions.size(); ++i) {
        SegmentRegion& a = regions[i];
        for (size_t j = 0; j < regions.size() && !a.Dead(); ++j) {
            SegmentRegion& b = regions[j];
            if (j == i || b.Dead()) continue;
            // The inner of two nested regions dies when the types agree or it covers at most 1% of
            // the page; otherwise both stay. Either way a's scan ends.
            if (CornersInside(b, a)) {
                if (a.type == b.type || b.area <= kContainedArea) b.Kill();
                break;
            }
            if (CornersInside(a, b)) {
                if (a.type == b.type || a.area <= kContainedArea) a.Kill();
                break;
            }
            // Partly overlapping regions of one type merge, and a meets the remaining ones with
            // its grown box.
            if (a.type == b.type && Overlap(a, b)) UniteRegions(state, a, b);
        }
    }
}

void DropSmallRegions(SegmentationState& state) {
    for (SegmentRegion& r : state.regions) {
        if (r.Dead()) continue;
        // Only non-pictures can be too wide: a 600 x 50 strip on a 1000 x 2000 page has area 0.015
        // and aspect 12, so it dies as text but stays as a picture.
        const bool small =
            r.type == kSegmentPicture
                ? (r.area < kNarrowArea && r.aspect < kNarrowAspect) || r.area < kLeastPictureArea
                : (r.area < kNarrowArea && (r.aspect < kNarrowAspect || r.aspect > kWideAspect)) ||
                      r.area < kLeastTextArea;
        if (small) r.Kill();
    }
}

void SnapTextRegionsToBorder(SegmentationState& state) {
    const int32_t w = state.width, h = state.height;
    // 3.75% of the page, rounded down. A width of 1000 gives 37: left edges up to 37 move to 1 and
    // right edges from 963 to 998, one pixel inside the page.
    const auto mx = int32_t(std::trunc(0.25 * w * 0.15)), my = int32_t(std::trunc(0.25 * h * 0.15));
    for (SegmentRegion& r : state.regions) {
        if (r.Dead() || r.type == kSegmentPicture) continue;
        if (r.left <= mx) r.left = 1;
        if (r.right >= w - mx) r.right = w - 2;
        if (r.top <= my) r.top = 1;
        if (r.bottom >= h - my) r.bottom = h - 2;
    }
}

void MergeTextRegions(SegmentationState& state) {
    std::vector<SegmentRegion>& regions = state.regions;
    const bool allText = std::all_of(regions.begin(), regions.end(), [](const SegmentRegion& r) {
        return r.Dead() || r.type != kSegmentPicture;
    });
    // Goes on only with the option set or no live picture. Distance then plays no part: every live
    // non-picture region ends up in one box.
    if ((state.flags & segmentation_option::kJoinAllText) == 0 && !allText) return;
    SegmentRegion* first = nullptr;
    for (SegmentRegion& r : regions) {
        if (r.Dead() || r.type == kSegmentPicture) continue;
        if (first == nullptr) {
            first = &r;
            continue;
        }
        first->left = std::min(first->left, r.left);
        first->top = std::min(first->top, r.top);
        first->right = std::max(first->right, r.right);
        first->bottom = std::max(first->bottom, r.bottom);
        r.Kill();
    }
    if (first != nullptr) first->type = kSegmentText;
}

void CompactRegions(SegmentationState& state) {
    // The other passes only mark regions dead, so indices and references into the list hold until
    // this point; the survivors keep their order.
    std::erase_if(state.regions, [](const SegmentRegion& r) { return r.Dead(); });
}

} // namespace kro
