// Inversion of a colour through a four-channel Neugebauer-kind model by its black range: the
// device values that reproduce a colour form a curve from a lowest- to a highest-black end, both
// on the facets of the device hypercube. The ends are found on the facet Cubes (through the
// facet gamut boundaries of the colour's lightness, or every facet record), the colour is pulled
// toward the neutral axis while even the highest-black end breaks the ink limit, and black is
// placed at a fraction of the range, the colour inks solved in the model's cut at that black.
// The separation builders call InvertColorWithBlackRange once per target; the variant and the
// two older approaches below are kept beside it.
#ifndef KRO311_GAMUT_BLACKRANGE_BLACK_RANGE_INVERSION_H
#define KRO311_GAMUT_BLACKRANGE_BLACK_RANGE_INVERSION_H

#include <cstdint>

#include "kro311/cubes/devicemodels/inversion/simplex_inversion.h"
#include "kro311/kro311.h"

namespace kro {

class FacetOutlines;
class SliceCubeCache;

// The ends of a black range as the facet searches keep them. Values are axis coordinates of
// the model (device values unless it is linearised).
struct FacetBlackRange {
    DevicePoint lowest{1.0f, 1.0f, 1.0f, 1.0f};
    DevicePoint highest{1.0f, 1.0f, 1.0f, 1.0f};
    float lowestBlack = 100.0f;
    float highestBlack = -100.0f;
    float lowestResidual = 10000.0f;
    float highestResidual = 10000.0f;
    int32_t count = 0;
    // Starts a new search: blacks, residuals and count reset, the ends kept as they stand.
    void Restart();
};

// Where a facet solution goes in the four-channel solution: the facet's free axes (ascending),
// its pinned axis and value, and where black is (blackFree 1: at blackPosition among the free
// axes; 0: black is the pinned axis).
struct FacetPlacement {
    int32_t free[3];
    int32_t pinned;
    float pinnedValue;
    int32_t blackFree;
    int32_t blackPosition;
};

// The facet of number k (axis k / 2 pinned at the minimum for even k, the maximum for odd k)
// with black on `black`.
FacetPlacement PlaceFacet(int32_t k, int32_t black, const float* minima, const float* maxima);

// A facet solution (three values) with its colour residual entered into the range: it becomes
// the lowest-black end when its black is lower by the tolerance (0.001 pinned, 0.005 free), or
// within it with a smaller residual; the same upward for the highest-black end.
void MergeFacetSolution(const float* solution, const FacetPlacement& placement, float residual,
                        FacetBlackRange* range);

// The ends of the target (CIELAB) on the facets of a four-channel Neugebauer-kind model with its
// facet Cubes; `boundaries` are the eight facet boundaries of the target's lightness (as
// BuildCmykGamutBoundary makes them), each contour naming its facet record by its slice word.
// Answers 1 when a usable range was found. The twin solves every record of every facet.
int32_t FindBlackRangeOnFacets(kroobject* model, const kroobject* boundaries, int32_t black,
                               const float* minima, const float* maxima, const float* target,
                               FacetBlackRange* range);
int32_t FindBlackRangeOnFacetsAll(kroobject* model, int32_t black, const float* minima,
                                  const float* maxima, const float* target, FacetBlackRange* range);

// FindBlackRangeOnFacets through the prepared outlines of the same boundaries: the same answer.
int32_t FindBlackRangeOnFacets(kroobject* model, const kroobject* boundaries,
                               const FacetOutlines& outlines, int32_t black, const float* minima,
                               const float* maxima, const float* target, FacetBlackRange* range);

// The device values of the target (CIELAB; its chroma may be reduced in place) with black at
// `fraction` of the range, under the total ink limit: 1 with all four written, 0 with nothing
// written (the target then lies on the neutral axis, L* raised by 0.1, or no range was found).
// The model must be a four-channel Neugebauer-kind model with its facet Cubes
// (kKroErrorBadArgument otherwise). The variant searches every facet record and reduces the
// chroma in its own steps.
int32_t InvertColorWithBlackRange(kroobject* library, kroobject* model, const kroobject* boundaries,
                                  float* target, int32_t black, float fraction, float inkLimit,
                                  float* out);
int32_t InvertColorWithBlackRangeAlt(kroobject* library, kroobject* model, float* target,
                                     int32_t black, float fraction, float inkLimit, float* out);
// As InvertColorWithBlackRange, with the model's cuts at fixed blacks taken from `cuts` (a cache
// of this model's cuts, kKroErrorBadArgument otherwise) rather than built and released for each
// search: the same results bit for bit, for callers that invert many targets. A null `cuts`
// builds every cut afresh, as the form above does.
int32_t InvertColorWithBlackRange(kroobject* library, kroobject* model, const kroobject* boundaries,
                                  float* target, int32_t black, float fraction, float inkLimit,
                                  float* out, SliceCubeCache* cuts);

// The older approaches. FindBlackExtremesOnFacets lists the target's solutions on every facet in
// device values and writes the lowest-black one for a black percentage below 1, the highest for
// one above 99, nothing otherwise. InvertColorInBoxes finds the range on the hypercube's
// boundary facets of the boxes whose colour box holds the target (six tetrahedra per facet) and
// places black at the fraction, the colour inks of least sum at that black; axis coordinates,
// 1 when something was written.
void FindBlackExtremesOnFacets(kroobject* library, kroobject* model, float percentage,
                               int32_t black, const float* target, float* out);
int32_t InvertColorInBoxes(kroobject* model, float fraction, const float* target, float* out);

// One box of a four-channel model for InvertColorInBoxes: its corner colours (CIELAB / 10),
// cells per axis, level numbers and positions per axis.
struct BlackRangeBox {
    const float* cornerL;
    const float* cornerA;
    const float* cornerB;
    const int32_t* sides;
    const int32_t* lowerLevels;
    const int32_t* upperLevels;
    const float* lower;
    const float* upper;
};
// The box's solutions on its sides that lie on the hypercube's boundary entered into the lowest
// and highest black (strict comparisons).
void FindBlackRangeInBox(const float* scaledTarget, const BlackRangeBox& box, float* lowestBlack,
                         float* highestBlack, DevicePoint* lowest, DevicePoint* highest);

} // namespace kro

#endif
