// Cube: a staged colour evaluator (input matrix, input curves, grid, output curves, output
// matrix), all stages of one sample type. Colour tags and profile generation read the working
// vector, the stage words and the stage functions directly, so the record is declared here.
#ifndef KRO311_CUBES_CUBE_H
#define KRO311_CUBES_CUBE_H

#include <cstdint>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kCubeTypeId = class_id::kCube;
// Entries per grid input of the 8-bit image tables (imageOffsets and imageFractions).
constexpr int32_t kImageTableLength = 512;

constexpr uint32_t kCubeStimulusDimensionKey = 0x502081;
constexpr uint32_t kCubeResponseDimensionKey = 0x503081;
constexpr uint32_t kCubeIRotationTypeKey = 0x140e0a1;
constexpr uint32_t kCubeIRotationLengthKey = 0x14040a1;
constexpr uint32_t kCubeItrcTypeKey = 0x14010a1;
constexpr uint32_t kCubeItrcLengthKey = 0x14020a1;
constexpr uint32_t kCubeDataTypeKey = 0x140d081;
constexpr uint32_t kCubeLutTypeKey = 0x14060a1;
constexpr uint32_t kCubeSidesKey = 0x140c091;
constexpr uint32_t kCubeSideStepsKey = 0x1412091;
constexpr uint32_t kCubeLutLengthKey = 0x14070a1;
constexpr uint32_t kCubeOtrcTypeKey = 0x140a0a1;
constexpr uint32_t kCubeOtrcLengthKey = 0x14090a1;
constexpr uint32_t kCubeORotationTypeKey = 0x140f0a1;
constexpr uint32_t kCubeORotationDimKey = 0x14100a1;
constexpr uint32_t kCubeNodeRecordCountKey = 0x14240a1;
constexpr uint32_t kCubeAuxChannelsKey = 0x14250a1;
constexpr uint32_t kCubeStimulusMinimaKey = 0x5050f1;
constexpr uint32_t kCubeStimulusMaximaKey = 0x5060f1;
constexpr uint32_t kCubeResponseMinimaKey = 0x5070f1;
constexpr uint32_t kCubeResponseMaximaKey = 0x5080f1;
// Data keys, one per stage in stage order, then the node records.
constexpr uint32_t kCubeIRotationDataKey = 0x1416151;
constexpr uint32_t kCubeNodeRecordDataKey = 0x1422151;
constexpr uint32_t kCubeNodeFunctionKey = 0x1413141;
constexpr uint32_t kCubeNodeFunctionDataKey = 0x1414141;
// Descriptor keys, one per stage, then the node records.
constexpr uint32_t kCubeIRotationArraysKey = 0x141c141;
constexpr uint32_t kCubeNodeRecordArraysKey = 0x1421141;
// File keys of the stage data (float typed), one per stage, then node records and auxiliary.
constexpr uint32_t kCubeStageFileKeys[5] = {0x14050f1, 0x14030f1, 0x14080f1, 0x140b0f1, 0x14110f1};
constexpr uint32_t kCubeNodeRecordFileKey = 0x14230f1;
constexpr uint32_t kCubeAuxFileKey = 0x14150f1;
// The LutType value set takes to complete a lazy grid.
constexpr uint32_t kCubeCompleteLazy = 0xFFFFFFDFu;

enum CubeStageIndex : int32_t {
    kCubeInputMatrix = 0,
    kCubeInputCurves = 1,
    kCubeGrid = 2,
    kCubeOutputCurves = 3,
    kCubeOutputMatrix = 4,
    kCubeStages = 5,
};
// The data key of a stage: the stages' keys follow the first one's in stage order.
constexpr uint32_t CubeStageDataKey(CubeStageIndex stage) {
    return kCubeIRotationDataKey + (uint32_t(stage) << 12);
}

// The curve stages' kinds: the low nibble of their stage word (ItrcType, OtrcType). A curve
// has a kind's factor of channel arrays, laid out in blocks of one array per curve.
enum CubeCurveKind : int32_t {
    kCubeCurveTable = 0,         // values at evenly spaced inputs, linearly interpolated
    kCubeCurveInverse = 1,       // increasing values, looked up inversely
    kCubeCurveValues = 2,        // values without a float evaluation
    kCubeCurvePairs = 3,         // x and y values, piecewise linear
    kCubeCurveUniformSpline = 4, // values and second derivatives over evenly spaced inputs
    kCubeCurveSpline = 5,        // x and y values and second derivatives
    kCubeCurveArrayPair6 = 6,    // two arrays without a float evaluation
    kCubeCurveArrayPair7 = 7,    // two arrays without a float evaluation
    kCubeCurveBezier = 8,        // x, y and the control points before and after each point
    kCubeCurveKinds = 9,         // kinds 9-15 are invalid and become kCubeCurveTable
};
constexpr uint32_t kCubeCurveKindMask = 0xF;

inline int32_t CubeCurveKindOf(uint32_t word) {
    return static_cast<int32_t>(word & kCubeCurveKindMask);
}

// The curve stages' slot in the per-side fields (curveFactors, curveParameters).
inline int32_t CubeCurveSide(int32_t stage) {
    return stage == kCubeOutputCurves ? 1 : 0;
}

// Stage word bits.
constexpr uint32_t kCubeStageOn = 0x800;
constexpr uint32_t kCubePlanar = 0x100;
constexpr uint32_t kCubeClampNegative = 0x200;
constexpr uint32_t kCubeLastAxisFastest = 0x10;
constexpr uint32_t kCubeLazyGrid = 0x20;
constexpr uint32_t kCubeHasNodeRecords = 0x40;
constexpr uint32_t kCubeModeMask = 0xF000;
constexpr uint32_t kCubeModeSimplex = 0;
constexpr uint32_t kCubeModePolynomial = 0x1000;
constexpr uint32_t kCubeModeRecords = 0x2000;
constexpr uint32_t kCubeModeMultilevel = 0x3000;

enum CubeDataType : int32_t { kCubeFloat = 0, kCubeUInt8 = 1, kCubeUInt16 = 2 };

// Grid inputs and vector widths beyond these are refused (kKroErrorBadArgument): the multilevel
// grid keeps 2^inputs corner records, and every channel count sizes scratch arrays.
constexpr int32_t kCubeMaxGridInputs = 15;
constexpr int32_t kCubeMaxChannels = 256;

struct CubeData;
using CubeStageFunction = void (*)(CubeData* cube, ArrayDescriptor* stage, int32_t index);
using CubeNodeFunction = void (*)(const double* coordinates, double* results, void* data);

struct CubeStage {
    uint32_t word;
    int32_t inputs;     // grid stage only
    int32_t* sides;     // grid stage only: nodes per axis
    int32_t* sideSteps; // grid stage only
    ArrayDescriptor arrays;
};

// Per curve array or grid axis: the float scale, or the fixed-point shift and masks.
struct CubeAxisParameter {
    double scale;
    int32_t shift;
    uint32_t mask;
    uint32_t inverseMask;
    uint32_t direct; // 8-bit curve of 256 entries: a plain look-up
};

// The private data: this record, then its arrays in the order LayoutCubeBlock gives. Every
// pointer is re-derived from the block's address by prepare, so a byte copy is a valid copy.
struct CubeData {
    ColorInfo info;
    float* stimulusMinima;
    float* stimulusMaxima;
    float* responseMinima;
    float* responseMaxima;
    CubeStage stages[kCubeStages];
    CubeNodeFunction nodeFunction;
    void* nodeFunctionData;
    ArrayDescriptor nodeRecords;
    ArrayDescriptor aux;
    CubeStageFunction functions[kCubeStages];
    int32_t lazy;
    int32_t* strides;
    int32_t widest;
    // The shape as given (lengths of absent stages are 0).
    int32_t stimulusDimension;
    int32_t responseDimension;
    int32_t dataType;
    int32_t
        lengths[kCubeStages]; // IRotationLength, ItrcLength, LutLength, OtrcLength, ORotationDim
    int32_t curveFactors[2];  // input, output curves (CubeCurveSide)
    int32_t nodeRecordCount;
    int32_t auxChannels;
    int32_t levels;                        // multilevel grid: levels of the patterns
    CubeAxisParameter* curveParameters[2]; // input, output curves (CubeCurveSide)
    CubeAxisParameter* axisParameters;
    int32_t* gaps;
    int32_t* order;
    int32_t* counters;
    uint32_t* corners;
    void* vector;
    double* fractions;
    double* coordinates;
    double* results;
    int32_t* imageOffsets;   // 8-bit grid: 512 node offsets per grid input
    int32_t* imageFractions; // and 512 16-bit fractions per grid input
    int64_t blockSize;
    // Grid nodes the strides reach (the last node's index + 1): node data shorter than this (a
    // record grid of fewer nodes, steps above 1) is refused when evaluated.
    int64_t gridReach;
    LibraryContext* context; // set by prepare: stage functions raise through it
};

inline CubeData* CubeDataOf(kroobject* cube) {
    return static_cast<CubeData*>(cube->lockedData);
}

// The shape a cube is built from (create's first phase, or a file's shape records).
struct CubeDescription {
    ColorInfo info{};
    int32_t stimulusDimension = 0;
    int32_t responseDimension = 0;
    int32_t dataType = 0;
    uint32_t words[kCubeStages] = {kCubePlanar, kCubePlanar, kCubePlanar, kCubePlanar, kCubePlanar};
    int32_t lengths[kCubeStages] = {};
    const int32_t* sides = nullptr;
    int32_t sidesCount = 0;
    const int32_t* sideSteps = nullptr;
    int32_t sideStepsCount = 0;
    int32_t nodeRecordCount = 0;
    int32_t auxChannels = 0;
    CubeNodeFunction nodeFunction = nullptr;
    void* nodeFunctionData = nullptr;
    // The file the description was read from, or null: its data arrays must fit in it before
    // the block is allocated (kKroErrorReadPastEnd).
    const ObjectIo* file = nullptr;
};

// Checks the description (kKroErrorBadArgument), allocates and lays out the handle's block
// and chooses the stage functions.
void BuildCubeFromDescription(kroobject* cube, const CubeDescription& description);
// Points every array of the record into the block at `data` (prepare).
void LayoutCubeData(kroobject* cube);
// The largest b with 2^b <= n (0 for n below 2): the levels of a grid side, the shift of a table.
int32_t FloorLog2(int64_t n);
// The element size of the cube's sample type (4, 1, 2).
int64_t CubeElementSize(const CubeData& data);
// The channels of a stage, of the node records (5) and of the auxiliary data (6).
ArrayDescriptor* CubeArraysOf(CubeData* data, int32_t which);

// Ranges, scales, masks, strides, gaps, spline derivatives, Bezier control points and the
// lazy grid's coordinates of every enabled stage; the image tables of an 8-bit grid.
void ComputeCubeStageTables(kroobject* cube);
// Natural cubic spline second derivatives through n points (x ascending).
void ComputeSplineSecondDerivatives(LibraryContext* context, const float* x, const float* y,
                                    int32_t n, float* y2);
void ComputeBezierControlPoints(const float* x, const float* y, float* beforeX, float* beforeY,
                                float* afterX, float* afterY, int32_t n, float lo, float hi);
// Every missing node of a lazy grid, which then becomes a plain grid.
void CompleteLazyCube(kroobject* cube);
// The 8-bit image path's per-input node offset and fraction tables.
void FillCubeImageTables(CubeData* data);

// Stage functions (chosen by BuildCubeFromDescription).
CubeStageFunction CubeStageFunctionFor(const CubeData& data, int32_t index);
void EvaluateCubeMultilinear(CubeData* cube, ArrayDescriptor* stage, int32_t index);
void GridStagePolynomial(CubeData* cube, ArrayDescriptor* stage, int32_t index);
void CurveStageBezier(CubeData* cube, ArrayDescriptor* stage, int32_t index);
// kKroErrorBadArgument when the grid's node data end before the nodes its strides reach.
void CheckCubeGridReach(const CubeData& data);
// Runs the enabled stages over the working vector.
void RunCubeStages(CubeData* data);
// The stage functions that have a many-point form (cube_points.cpp).
enum class CubeStageForm { kOther, kLinearCurves, kSimplexGrid };
CubeStageForm CubeStageFormOf(const CubeData& data, int32_t index);

int32_t EvaluateCubeColorFloat(kroobject* cube, intptr_t mode, intptr_t nIn, intptr_t in,
                               intptr_t nOut, intptr_t out);
int32_t EvaluateCubeColor8(kroobject* cube, intptr_t mode, intptr_t nIn, intptr_t in, intptr_t nOut,
                           intptr_t out);
int32_t EvaluateCubeColor16(kroobject* cube, intptr_t mode, intptr_t nIn, intptr_t in,
                            intptr_t nOut, intptr_t out);
int32_t ApplyCubeToImage(kroobject* cube, intptr_t mode, intptr_t source, intptr_t destination);
// The evaluate-buffers slot: each sample of the float input through the evaluate-one-colour
// slot into the float output (float cubes in blocks of points, to the same bits), converted to
// the cube's element type and back on 8- and 16-bit cubes; polls the cancel callback per
// sample (kKroErrorCancelled).
void ApplyCubeToArrays(kroobject* cube, int32_t flags, ArrayDescriptor* input,
                       ArrayDescriptor* output);
void ApplyBezierCurvesToArrays(kroobject* cube, int32_t mode, ArrayDescriptor* input,
                               ArrayDescriptor* output);

void ReadCube(kroobject* cube, ObjectIo* io);
void WriteCube(kroobject* cube, ObjectIo* io);

void InitCubeClass(kroobject* cube);
void RegisterCubeClass(kroobject* library);

} // namespace kro

#endif
