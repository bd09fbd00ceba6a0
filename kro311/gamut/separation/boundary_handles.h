// The gamut boundaries a separation holds for one lightness: a slice boundary of the device and
// the eight facet boundaries of a four-channel model, each released on every way out of its
// owner.
#ifndef KRO311_GAMUT_SEPARATION_BOUNDARY_HANDLES_H
#define KRO311_GAMUT_SEPARATION_BOUNDARY_HANDLES_H

#include <cstdint>

#include "kro311/core/runtime/object_handle.h"
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/slices/gamut_slices.h"

namespace kro {

// The slice boundary's shape: two-value integer points.
constexpr int32_t kSlicePointDimension = 2;

// A slice boundary of one lightness, released on every way out of its owner.
class SliceBoundary {
  public:
    explicit SliceBoundary(LibraryContext* context) : context_(context) {}
    ~SliceBoundary() { Release(); }
    SliceBoundary(const SliceBoundary&) = delete;
    SliceBoundary& operator=(const SliceBoundary&) = delete;

    kroobject* Create(const kroobject* owner, int32_t slices) {
        Release();
        CreateGamutBoundary(owner, &handle_, 0, kSlicePointDimension, kGamutIntegerPoints, slices);
        return &handle_;
    }
    void Release() {
        if (handle_.typeId != 0) ReleaseObject(&handle_, context_);
        handle_ = kroobject{};
    }
    int32_t Contours() const { return GamutBoundaryOf(&handle_)->contourCount; }
    bool HoldsNeutral(int32_t contour) const {
        const float origin[2] = {0.0f, 0.0f};
        return LocatePointInContours(&handle_, contour, origin, 1, 0) != 0;
    }

  private:
    LibraryContext* context_;
    kroobject handle_{};
};

// The eight facet boundaries of a four-channel Neugebauer-kind model at one lightness.
class FacetBoundaries {
  public:
    explicit FacetBoundaries(LibraryContext* context) : context_(context) {}
    ~FacetBoundaries() { Release(); }
    FacetBoundaries(const FacetBoundaries&) = delete;
    FacetBoundaries& operator=(const FacetBoundaries&) = delete;

    const kroobject* Build(kroobject* owner, kroobject* model, float lightness) {
        Release();
        BuildCmykGamutBoundary(owner, model, lightness, faces_);
        return faces_;
    }
    void Release() {
        for (kroobject& face : faces_) {
            if (face.typeId != 0) ReleaseObject(&face, context_);
            face = kroobject{};
        }
    }

  private:
    LibraryContext* context_;
    kroobject faces_[kCmykFacets]{};
};

} // namespace kro

#endif
