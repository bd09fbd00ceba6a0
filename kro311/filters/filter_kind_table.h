// The facts of every filter kind, one row a kind: where its window's size comes from, which
// window keys its records carry, whether it needs a strength, the lines its geometry adds, the
// sample depths it runs and the routines that run it. The key table, the creation checks, the
// windowed engine's geometry, the prepare's depth check, docs/filters.md and the tests all read
// these rows; no other place lists kinds by number.
#ifndef KRO311_FILTERS_FILTER_KIND_TABLE_H
#define KRO311_FILTERS_FILTER_KIND_TABLE_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// Where the size of a kind's window comes from.
enum class FilterWindow : uint8_t {
    kNone,   // the kind has no window
    kGiven,  // FilterWidth and FilterHeight, both required, each at least 1
    kKernel, // the Convolution's size
    kChosen, // FilterWidth when given, else chosen from the resolution (0)
    kFixed,  // a size the kind sets itself (windowSize)
};

// Which window keys the kind's records carry.
enum FilterWindowKeys : uint8_t {
    kNoWindowKeys = 0,
    kWidthKey = 1,
    kWidthAndHeightKeys = 3,
};

// The lines the windowed engine's geometry adds at the image's end, and the horizontal margin it
// asks of the caller (kept: the caller's stays); kOwn for the kinds that map their own geometry.
enum class FilterLines : uint8_t {
    kOwn,
    kKernelCentre,  // kernel height / 2 lines, margin kernel width / 2
    kKernelSquare,  // kernel width / 2 lines and margin (a one-row kernel run square)
    kKernelRows,    // kernel width / 2 lines, margin 0
    kWindowRows,    // window height / 2 lines, margin 0
    kWindowCentre,  // window height / 2 lines, margin window width / 2
    kWindowLines,   // window height / 2 lines, margin kept
    kWindowLessOne, // window height - 1 lines, margin kept
    kFixed,         // fixedLines forward, none backward, margin kept
};

// Which routines run the kind: the windowed engine's, the engine's geometry with the kind's own
// prepare and apply through its hooks, or a kind's own (filter_kinds.cpp holds each record).
enum class FilterRoutines : uint8_t {
    kEngine,
    kEngineHooked,
    kResample,
    kChain,
    kQuantize,
    kRotate,
    kUsmDescreen,
    kInterleave,
    kOrientation,
    kCrop,
};

struct FilterKindRow {
    KROFilterType type;
    const char* name; // the public name's end: kKroFilter<name>
    FilterWindow window;
    int32_t windowSize; // kFixed windows: the size
    uint8_t windowKeys; // FilterWindowKeys
    bool strength;      // FilterStrength must be given
    FilterLines lines;
    int32_t fixedLines; // FilterLines::kFixed: the lines
    // The sample depths the kind's prepare takes, in bits; a kind may refuse more by subtype.
    int32_t minBits, maxBits;
    FilterRoutines routines;
};

constexpr FilterKindRow kFilterKindRows[] = {
    {kKroFilterConvolution, "Convolution", FilterWindow::kKernel, 0, kNoWindowKeys, false,
     FilterLines::kKernelCentre, 0, 8, 16, FilterRoutines::kEngine},
    {kKroFilterBox, "Box", FilterWindow::kGiven, 0, kWidthAndHeightKeys, false,
     FilterLines::kWindowRows, 0, 8, 16, FilterRoutines::kEngine},
    {kKroFilterUnsharpMask, "UnsharpMask", FilterWindow::kGiven, 0, kWidthAndHeightKeys, false,
     FilterLines::kWindowRows, 0, 8, 16, FilterRoutines::kEngine},
    {kKroFilterAdaptiveAverage, "AdaptiveAverage", FilterWindow::kGiven, 0, kWidthAndHeightKeys,
     true, FilterLines::kWindowCentre, 0, 8, 16, FilterRoutines::kEngine},
    {kKroFilterResample, "Resample", FilterWindow::kNone, 0, kNoWindowKeys, false,
     FilterLines::kOwn, 0, 1, 16, FilterRoutines::kResample},
    {kKroFilterChain, "Chain", FilterWindow::kNone, 0, kNoWindowKeys, false, FilterLines::kOwn, 0,
     1, 16, FilterRoutines::kChain},
    {kKroFilterQuantize, "Quantize", FilterWindow::kNone, 0, kNoWindowKeys, false,
     FilterLines::kOwn, 0, 1, 16, FilterRoutines::kQuantize},
    {kKroFilterUnsharpMaskKernel, "UnsharpMaskKernel", FilterWindow::kGiven, 0, kWidthAndHeightKeys,
     false, FilterLines::kWindowRows, 0, 8, 16, FilterRoutines::kEngine},
    {kKroFilterSeparableConvolution, "SeparableConvolution", FilterWindow::kKernel, 0,
     kNoWindowKeys, false, FilterLines::kKernelSquare, 0, 8, 16, FilterRoutines::kEngine},
    {kKroFilterUnsharpMaskBlur, "UnsharpMaskBlur", FilterWindow::kKernel, 0, kWidthAndHeightKeys,
     false, FilterLines::kKernelRows, 0, 8, 16, FilterRoutines::kEngine},
    {kKroFilterRotate, "Rotate", FilterWindow::kNone, 0, kNoWindowKeys, false, FilterLines::kOwn, 0,
     1, 16, FilterRoutines::kRotate},
    {kKroFilterVerticalMean, "VerticalMean", FilterWindow::kGiven, 0, kWidthAndHeightKeys, false,
     FilterLines::kWindowLines, 0, 8, 16, FilterRoutines::kEngine},
    {kKroFilterUsmDescreen, "UsmDescreen", FilterWindow::kChosen, 0, kWidthKey, true,
     FilterLines::kOwn, 0, 8, 16, FilterRoutines::kUsmDescreen},
    {kKroFilterInterleave, "Interleave", FilterWindow::kNone, 0, kNoWindowKeys, false,
     FilterLines::kOwn, 0, 1, 16, FilterRoutines::kInterleave},
    {kKroFilterOrientation, "Orientation", FilterWindow::kNone, 0, kNoWindowKeys, false,
     FilterLines::kOwn, 0, 1, 16, FilterRoutines::kOrientation},
    {kKroFilterCfaInterpolation, "CfaInterpolation", FilterWindow::kNone, 0, kNoWindowKeys, false,
     FilterLines::kFixed, 4, 8, 16, FilterRoutines::kEngineHooked},
    {kKroFilterDeblocking, "Deblocking", FilterWindow::kFixed, 8, kNoWindowKeys, false,
     FilterLines::kFixed, 7, 8, 8, FilterRoutines::kEngine},
    {kKroFilterNoiseReduction, "NoiseReduction", FilterWindow::kFixed, 9, kNoWindowKeys, false,
     FilterLines::kWindowLessOne, 0, 8, 16, FilterRoutines::kEngine},
    {kKroFilterHueSmoothing, "HueSmoothing", FilterWindow::kFixed, 5, kNoWindowKeys, false,
     FilterLines::kWindowLines, 0, 8, 8, FilterRoutines::kEngine},
    {kKroFilterCrop, "Crop", FilterWindow::kNone, 0, kNoWindowKeys, false, FilterLines::kOwn, 0, 1,
     16, FilterRoutines::kCrop},
};

// The highest FilterType, taken from the rows so that a new kind needs no second edit.
constexpr int32_t HighestFilterKind() {
    int32_t highest = 0;
    for (const FilterKindRow& row : kFilterKindRows)
        if (row.type > highest) highest = row.type;
    return highest;
}
constexpr int32_t kFilterKindCount = HighestFilterKind();

// The row of FilterType `type`, or null for a value that names no kind (4, outside 1..21).
constexpr const FilterKindRow* FilterKindRowOf(int32_t type) {
    for (const FilterKindRow& row : kFilterKindRows)
        if (row.type == type) return &row;
    return nullptr;
}

// Whether the FilterType names a kind.
constexpr bool IsFilterKind(int32_t type) {
    return FilterKindRowOf(type) != nullptr;
}

// The kind mask (bit k for kind k) of the rows that `has`.
template <class Has> constexpr uint32_t KindsWhere(Has has) {
    uint32_t mask = 0;
    for (const FilterKindRow& row : kFilterKindRows)
        if (has(row)) mask |= uint32_t{1} << row.type;
    return mask;
}

} // namespace kro

#endif
