// The cell solver of four-channel models over the 24 simplices of a cell: with one channel held
// at a given value, the device points of a simplex that reproduce a colour form a segment whose
// ends lie on the simplex's facets; the solver finds those ends and cuts the segment at the held
// value. Corner colours are in CIELAB / 10, bounds and results in the model's axis coordinates.
#ifndef KRO311_CUBES_DEVICEMODELS_INVERSION_SIMPLEX_INVERSION_H
#define KRO311_CUBES_DEVICEMODELS_INVERSION_SIMPLEX_INVERSION_H

#include <array>
#include <cstdint>

namespace kro {

// A cell of a four-channel model as the solvers read it: L, a, b of its 16 corners (bit c of a
// corner number set: channel c at its upper bound) and its bounds on each channel.
struct SimplexCell {
    const float* cornerL;
    const float* cornerA;
    const float* cornerB;
    const float* lower;
    const float* upper;
};

using DevicePoint = std::array<float, 4>;

constexpr int32_t kCellSimplices = 24;
constexpr int32_t kInnerFacets = 36;

// The inner facets 0 -> a -> b -> 15 (one step adds two channels), by facet number.
constexpr int32_t kInnerFacetCorners[kInnerFacets][2] = {
    {3, 11}, {3, 7},  {8, 11}, {4, 7},   {8, 12},  {4, 12}, {5, 13},  {5, 7},   {8, 13},
    {2, 7},  {8, 10}, {2, 10}, {9, 13},  {9, 11},  {4, 13}, {2, 11},  {4, 6},   {2, 6},
    {6, 14}, {6, 7},  {8, 14}, {1, 7},   {8, 9},   {1, 9},  {10, 14}, {10, 11}, {4, 14},
    {1, 11}, {4, 5},  {1, 5},  {12, 14}, {12, 13}, {2, 14}, {1, 13},  {2, 3},   {1, 3}};
// The three inner facets of each simplex (simplices by the lexicographic order of their channel
// orders), ascending.
constexpr int32_t kSimplexInnerFacets[kCellSimplices][3] = {
    {1, 21, 35}, {0, 27, 35}, {7, 21, 29}, {6, 29, 33},  {13, 23, 27}, {12, 23, 33},
    {1, 9, 34},  {0, 15, 34}, {9, 17, 19}, {17, 18, 32}, {11, 15, 25}, {11, 24, 32},
    {3, 7, 28},  {6, 14, 28}, {3, 16, 19}, {16, 18, 26}, {5, 14, 31},  {5, 26, 30},
    {2, 13, 22}, {8, 12, 22}, {2, 10, 25}, {10, 20, 24}, {4, 8, 31},   {4, 20, 30}};

// The channel order of simplex s (lexicographic numbering of the 24 orders).
std::array<int32_t, 4> SimplexOrder(int32_t simplex);

// A facet path of four corners and which channels not added along it sit at their upper bound.
struct FacetPath {
    int32_t corners[4];
};
// The boundary facets of simplex s: its path without corner 0 (the first channel of its order at
// its upper bound) and without corner 15 (the last channel at its lower bound).
FacetPath UpperBoundaryFacet(int32_t simplex);
FacetPath LowerBoundaryFacet(int32_t simplex);

// 1 when the point lies inside the tetrahedron of the four vertices or on its boundary (no
// tolerance); vertices by channel arrays of four.
int32_t PointInTetrahedron(const float* point, const float* vertexL, const float* vertexA,
                           const float* vertexB);

// The point of the facet whose colour is the target: 1 and its four values, or 0 with the point
// untouched when the target is outside the facet's tetrahedron or the facet is flat.
int32_t SolveInnerFacet(const float* target, const SimplexCell& cell, int32_t facet,
                        DevicePoint* point);
int32_t SolveBoundaryFacet(const float* target, const SimplexCell& cell, const FacetPath& facet,
                           DevicePoint* point);

struct SimplexSolutions {
    int32_t count = 0;
    DevicePoint points[kCellSimplices];
};

// Every point of the cell with channel `fixed` at `value` whose colour is the target (scaled), at
// most one per simplex; points within 0.0001 of an earlier one on the other channels are dropped.
void InvertCellTetrahedra(const float* target, const SimplexCell& cell, int32_t fixed,
                          const int32_t* others, float value, SimplexSolutions* solutions);

// The segments of a cell's simplices that reproduce a target, in simplex order: they do not
// depend on the held value, so a search that cuts one cell at many values finds them once.
struct CellSegments {
    int32_t count = 0;
    DevicePoint ends[kCellSimplices][2];
};
void FindCellSegments(const float* target, const SimplexCell& cell, CellSegments* segments);
// InvertCellTetrahedra's answer from the cell's segments (the same values, bit for bit).
void CutCellSegments(const CellSegments& segments, int32_t fixed, const int32_t* others,
                     float value, SimplexSolutions* solutions);
// How far outside a segment's range of the held channel a value still cuts it.
constexpr float kSegmentCutTolerance = 0.0001f;
// Whether segment `s` is cut at `value` of channel `fixed` (the test CutCellSegments applies).
bool SegmentCutAt(const CellSegments& segments, int32_t s, int32_t fixed, float value);

} // namespace kro

#endif
