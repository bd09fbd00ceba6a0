// Measured cubes: a measurement Table (device values and XYZ of printed patches) turned into a
// Cube over the grid of device levels whose nodes hold L*/10, a*/10, b*/10 and a node status.
#ifndef KRO311_CUBES_DEVICEMODELS_MEASURED_CUBE_H
#define KRO311_CUBES_DEVICEMODELS_MEASURED_CUBE_H

#include <cstdint>
#include <span>

#include "kro311/core/image/color_space.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/kro311.h"

namespace kro {
using color_space::kCMY;
using color_space::kCMYK;
using color_space::kRGB;
} // namespace kro

namespace kro {

// Node statuses, the fourth value of every node, and the thresholds they are read against.
constexpr float kNodeMeasured = 3.0f;
constexpr float kNodeLineFilled = 2.1f;
constexpr float kNodeCornerFilled = 2.0f; // cleared to empty when the filling ends
constexpr float kNodeDemoted = 1.0f;
constexpr float kNodeEmpty = 0.0f;
constexpr float kMeasuredAbove = 2.5f; // only these nodes cut the grid into boxes
constexpr float kReliableFrom = 2.05f; // measured or line-filled: what corner fills bracket from
constexpr float kKnownFrom = 1.5f;     // any colour present

// The IT8.7/3 chart: its patch count and the patch of paper white.
constexpr int32_t kTargetIt873 = 100;
constexpr int32_t kIt873Patches = 928;
constexpr int32_t kIt873WhitePatch = 182;

// The grey-balance treatment relative to the reference (darkest) patch.
enum BlackTreatment : int32_t {
    kBlackUntouched = 0,
    kBlackAdjustAb = 1, // a*, b* adjusted
    kBlackRescaleL = 2, // and L* rescaled so that the reference patch has L* 0
};

// The seven measurement parameters, in the order the builders pass them on.
struct MeasurementParameters {
    int32_t blackTreatment = kBlackUntouched;
    int32_t mode = 0; // adjustment mode 0..5
    float alpha = 0.0f;
    float beta = 0.0f;
    float gamma = 0.0f;
    int32_t absoluteWhite = 0; // 0: the white has luminance 1.0 and the white patch's chromaticity
    int32_t corrections = 0;   // non-zero: the two monotonicity passes run
};

// A grid of device levels: per axis its level count, and the levels of all axes one after the
// other.
struct LevelGrid {
    int32_t channels;
    const uint32_t* counts;
    const float* levels;
};

// The mode-5 tables are the grey-axis rows (CIELAB units); 61 entries of each are read.
constexpr int32_t kMode5Entries = 61;

// The patches of a measurement Table as the builders read them.
struct MeasurementPatches {
    int32_t count;
    int32_t channels;
    ColorSpaceCode space;
    float* stimuli[4];
    float* colors[3]; // X, Y, Z; after the conversion L*/10, a*/10, b*/10
    double scale;     // the stimuli's full scale: 1, or the largest stimulus once it reaches 1.005
};

// Builds the measured Cube into `cube` and rewrites the Table's responses in place as L*/10,
// a*/10, b*/10. kKroErrorBadArgument for a colour space or channel count it cannot place, missing
// arrays, bad levels, no white patch, a white of no luminance, a chart of too few patches, or
// a reference no lighter than... the white under a black treatment.
void BuildMeasuredCube(kroobject* library, kroobject* table, kroobject* cube,
                       std::span<const float> parameters, int32_t target, const LevelGrid& grid,
                       const MeasurementParameters& measurement);

// The grey-balance adjustment of the patches' colours (tenths of CIELAB) in place.
void AdjustMeasurementsByMode(const MeasurementPatches& patches, std::span<const float> parameters,
                              int32_t reference, int32_t white,
                              const MeasurementParameters& measurement, LibraryContext* context);

// What the grey balance of BuildMeasuredCube is taken against: the white and reference
// (darkest) patches of the Table as that build converts them (CIELAB), and the measurement
// parameters. `balanced` is false when the parameters ask for no balance.
struct GreyBalanceAnchors {
    bool balanced = false;
    float white[3] = {};
    float reference[3] = {};
    MeasurementParameters measurement;
};
// Read from a copy of the Table's patches before any build converts the Table in place; the
// refusals are BuildMeasuredCube's.
GreyBalanceAnchors MeasuredGreyBalanceAnchors(kroobject* table, int32_t target, int32_t channels,
                                              const MeasurementParameters& measurement,
                                              LibraryContext* context);
// The grey balance as a map of colours: CIELAB triples (L*, a*, b* one after the other) become
// what the balance makes of a patch of that colour. `parameters` as AdjustMeasurementsByMode
// reads them.
void ApplyGreyBalance(const GreyBalanceAnchors& anchors, std::span<const float> parameters,
                      std::span<float> lab, LibraryContext* context);

// The measured Cube on a grid with extra levels at the ink limits: the Table's patches (already
// converted by BuildMeasuredCube) where they lie on the new grid, the limit planes from `model`;
// for a chart with patches off the caller grid's levels (which `model` was fitted to), every
// node from `model`.
void BuildMeasuredCubeThroughTable(kroobject* library, kroobject* table, kroobject* model,
                                   kroobject* cube, const LevelGrid& callerGrid,
                                   const LevelGrid& newGrid, const float* inkMinima,
                                   const float* inkMaxima);

// The Table's single-channel patches (every other channel on its first level) that lie between
// the levels of their channel, placed as BuildMeasuredCube places patches; read after it has
// converted the Table, so their colours are L*/10, a*/10, b*/10.
RampSamples OffLevelRampSamples(kroobject* table, const LevelGrid& grid, LibraryContext* context);

// How many of the Table's patches neither lie on a node of the grid nor are single-channel
// patches between the levels of their channel: the patches placement alone would not use.
int32_t UnplacedPatchCount(kroobject* table, const LevelGrid& grid, LibraryContext* context);

// ---- shared by the builders' files ----

// The device value of patch i on an axis as the patches are placed (percent CMYK as fractions).
double PlacedDeviceValue(const MeasurementPatches& p, int32_t axis, int32_t i);

// The patches of the Table for the channel count: space resolved, arrays checked.
MeasurementPatches ReadMeasurementPatches(kroobject* table, int32_t channels,
                                          LibraryContext* context);
// The two monotonicity passes over the patches' X, Y, Z.
void CorrectMonotonicity(const MeasurementPatches& patches, int32_t target, int32_t white);
// kKroErrorBadArgument unless every count is at least 2, the nodes fit 32 bits and every axis's
// levels are finite and increasing; answers the node count.
int64_t CheckLevelGrid(const LevelGrid& grid, LibraryContext* context);

} // namespace kro

#endif
