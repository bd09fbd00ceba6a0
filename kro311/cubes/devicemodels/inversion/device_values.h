// Device values for a target colour on a four-channel model: the ends of the curve of ink values
// that reproduce the colour (lowest and highest black) found on the facets of the allowed device
// box, moved where the ink-sum limits demand, black placed at a fraction between them and the
// colour inks solved for that black with the least colour ink. Values are axis coordinates.
#ifndef KRO311_CUBES_DEVICEMODELS_INVERSION_DEVICE_VALUES_H
#define KRO311_CUBES_DEVICEMODELS_INVERSION_DEVICE_VALUES_H

#include <cstdint>
#include <span>
#include <vector>

#include "kro311/cubes/devicemodels/inversion/simplex_inversion.h"
#include "kro311/kro311.h"

namespace kro {

// Results of FindDeviceValuesInCube(Alt).
enum DeviceValuesResult : int32_t {
    kNoDeviceValues = 0,  // nothing written
    kBlackOnly = 1,       // only the black value written
    kAllDeviceValues = 2, // all four written
};

// One cell of a four-channel model: its bounds, corner colours and colour box.
struct BlackRangeCell {
    float lower[4], upper[4];
    float cornerL[16], cornerA[16], cornerB[16];
    float minimum[3], maximum[3];

    SimplexCell Simplices() const { return {cornerL, cornerA, cornerB, lower, upper}; }
    bool Holds(const float* t) const;
};

// The allowed device box and ink sums of a search.
struct InkBounds {
    const float* minima; // per channel
    const float* maxima;
    float lowestSum;
    float highestSum;
};

struct BlackRangeFallback {
    DevicePoint point{};
    float black = 0.0f;
    float distance = 1000.0f; // squared colour distance
};

// What one search keeps across cells: the lowest- and highest-black exact ends A and B, and the
// nearest approaches C and D that may stand in for ends found only where no bound holds them.
struct BlackRangeState {
    float lowestBlack = 1000.0f;
    DevicePoint lowest{};
    float highestBlack = -1000.0f;
    DevicePoint highest{};
    BlackRangeFallback lowFallback;
    BlackRangeFallback highFallback;
};

// Up to six points of a facet (three channels) and the nearest approach of a facet that holds
// none (first value -1 when unset).
struct FacetSolutions {
    int32_t count = 0;
    float points[6][3];
};

// The facet cube (eight corner colours, bounds of its three channels) solved over its six
// tetrahedra. The nearest variant also lowers *bar to the squared distance of the best clamped
// approach while no tetrahedron holds the target, writing that approach to `nearest`.
void SolveFacetSixTetrahedra(const float* t, const float* cornerL, const float* cornerA,
                             const float* cornerB, const float* lower, const float* upper,
                             FacetSolutions* solutions, float* nearest, float* bar);
void SolveFacetSixTetrahedraExact(const float* t, const float* cornerL, const float* cornerA,
                                  const float* cornerB, const float* lower, const float* upper,
                                  FacetSolutions* solutions);

// A facet point completed to four channels (`point`) entered into the state: the sum must lie
// within floor..ceiling; its black decides whether it becomes an end.
void UpdateBlackRange(const DevicePoint& point, int32_t black, float floor, float ceiling,
                      BlackRangeState* state);
// A nearest approach completed to four channels on the facet of `channel` at side `upper`,
// squared distance d: a stand-in for the lowest-black end when black is at its lower bound or a
// colour ink at its upper bound, for the highest when the reverse.
void UpdateBlackRangeFallback(const DevicePoint& point, float d, int32_t black, int32_t channel,
                              bool upper, const InkBounds& bounds, float floor, float ceiling,
                              BlackRangeState* state);

// The per-cell steps: the cell's facets on the allowed box's bounds solved, exact points (and
// with the first, nearest approaches) entered into the state.
void TrackBlackRangeInCell(const float* t, int32_t black, const BlackRangeCell& cell,
                           const InkBounds& bounds, BlackRangeState* state);
void TrackBlackRangeInCellAlt(const float* t, int32_t black, const BlackRangeCell& cell,
                              const InkBounds& bounds, BlackRangeState* state);

// Moves the ends so that the high end's ink sum is within the highest sum and the low end's
// reaches the lowest, walking black by 0.001 through the cells that hold the target: the high
// end walks towards the low end's side of the black range. When the low end breaks the highest
// sum too, or the walk leaves 0..1, every black value is tried and the least- and most-black
// solutions within that sum become the ends. Answers 1, or 0 when the limits cannot be met.
// Black is channel 3.
int32_t ResolveUnderInkLimits(std::span<const BlackRangeCell> cells, const float* t,
                              DevicePoint* lowest, DevicePoint* highest, const InkBounds& bounds);

// The device values of a target in CIELAB on a locked four-channel model of either kind (a
// Neugebauer-kind model is read through its corner colours), black at `fraction` of its range.
// Black must be channel 3 and the others 0, 1, 2 (kKroErrorBadArgument otherwise, or for a model
// that is not four-channel); kKroErrorNoDataBlock without cell records. Where the colour inks
// have no solution at the placed black of a range narrower than 0.001, the end the model takes
// nearer the target is answered instead of black only, when the model takes it within 0.01 of
// the target. The twin takes exact facet points only.
int32_t FindDeviceValuesInCube(kroobject* model, const float* minima, const float* maxima,
                               float lowestSum, float highestSum, float fraction, int32_t black,
                               const int32_t* others, const float* target, float* out);
int32_t FindDeviceValuesInCubeAlt(kroobject* model, const float* minima, const float* maxima,
                                  float lowestSum, float highestSum, float fraction, int32_t black,
                                  const int32_t* others, const float* target, float* out);

} // namespace kro

#endif
