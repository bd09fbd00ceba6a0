// The working state of the unsharp-mask and descreen filter (FilterType 14): the resolved
// parameters, the coefficient and lookup tables, and the offsets of the row buffers that
// follow the state in the same memory block.
#ifndef KRO311_FILTERS_SHARPEN_USM_STATE_H
#define KRO311_FILTERS_SHARPEN_USM_STATE_H

#include <cstddef>
#include <cstdint>

namespace kro {

constexpr int32_t kUsmSampleBits = 13;
constexpr int32_t kUsmSampleMax = (1 << kUsmSampleBits) - 1; // 8191
constexpr int32_t kUsmMaxWidth = 17;
constexpr int32_t kUsmMaxChannels = 8;
constexpr int32_t kDescreenDesignCount = 7;

// One built-in screen filter: a low-pass of n taps combined with an unsharp kernel of m.
struct DescreenDesign {
    int32_t cutOff; // percent of the resolution
    int32_t n;
    int32_t m;
    int32_t width;  // n + m - 1
    int32_t factor; // per mille of the amount
    double taps[11];
};
extern const DescreenDesign kDescreenDesigns[kDescreenDesignCount];

// What the parameters resolve to for one image.
struct UsmSettings {
    int32_t requestedWidth; // after the odd and 3..17 rules, before 3 runs as 5
    int32_t width;          // K
    int32_t half;           // h
    int32_t mode;           // 1..5
    bool descreen;
    const DescreenDesign* design;
    int32_t keepRatios;
    int32_t smoothing;       // p
    int32_t noise;           // t
    int32_t kernelSmoothing; // pc
    int32_t baseLevel;       // b
    int32_t ramp;            // a0
    double amount;           // A
    int32_t scale;           // N of the product tables
};

struct UsmState {
    int32_t width, height, channels, bits; // W, H, C, B
    UsmSettings settings;
    bool subtractive;
    bool luminanceMode;
    bool toneOn;
    int32_t amounts[kUsmMaxChannels]; // percent, as resolved for the image's colour space
    int32_t weights[kUsmMaxChannels];
    int32_t meanShift;
    // Rows fed to the ring (input rows and, after the last one, its repeats), input rows taken,
    // rows put out; the ring slot of the oldest row.
    int32_t fed, consumed, emitted, cur;
    double ringWeights[kUsmMaxWidth]; // d
    int16_t ringQ[kUsmMaxWidth];      // Q, scale 1024
    int32_t products[5][8192];        // T0 .. T4
    uint16_t mean[16384];
    uint16_t gain[8192];
    uint16_t tone[8192];
    uint16_t luminance[3][8192]; // W0, W1, W2
    // Byte offsets, from the state's start, of the buffers after it.
    size_t ringOffset, ringRowBytes; // K + 1 rows of C x W samples, planar
    size_t lumaOffset;               // K + 1 rows of W samples
    size_t levelsOffset;             // h levels of C x W sums
    size_t prefixOffset;             // h rows of W + 2h + 1 running sums
    size_t incrementOffset;          // W values
    size_t outOffset;                // C x W samples
    // Deeper than 13 bits, K + 1 rows of C x W signed bytes: what each sample's round trip
    // through the 13-bit scale lost, given back when it is written, so that a flat image stays
    // flat and an unsharpened sample keeps its own value.
    size_t residualOffset;
    size_t totalBytes;
};

} // namespace kro

#endif
