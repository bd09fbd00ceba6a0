// The three-input table's vector family (see vector_levels.h): forms of its portable kernels with
// their arithmetic, the byte rows (fast_table3_image.cpp: three or four output bytes per pixel)
// eight (AVX2) or sixteen (AVX-512 VBMI) pixels at a time, and the wide path's
// (fast_table3_wide.cpp), eight at a time.
#ifndef KRO311_TRANSFORM_FASTTABLES_FAST_TABLE3_VECTORS_H
#define KRO311_TRANSFORM_FASTTABLES_FAST_TABLE3_VECTORS_H

#include <cstdint>

#include "kro311/transform/vector/vector_levels.h"

namespace kro {

// Axis tables of the vector kernels, built from the portable kernel's axis steps: per input
// byte, the cell's grid offset in bits 0..15 and the fraction (0..31) in the axis's own five
// bits from bit 16, so that the three axes' entries add without carries into one word (the
// base node and the three fractions); and the same as bytes (the cell's index on its axis, the
// fraction) for look-ups in registers.
constexpr int kVectorFractionShift = 16;
constexpr int kVectorFractionBits = 5;
struct FastTable3VectorSteps {
    uint32_t axis[3][256];
    alignas(64) uint8_t cell[3][256];
    alignas(64) uint8_t fraction[3][256];
};

void FillFastTable3VectorSteps(const uint64_t* const steps[3], FastTable3VectorSteps* vector);

// A byte row (FastTable3Vectors hands out the form that runs) converts the leading
// multiple of eight of `count` pixels of one row, forwards, through the nodes' byte form (none:
// nothing converted): input pixels `inPixel` (3 or 4) bytes apart with the channels at
// `inOffsets` (each below `inPixel`), output pixels of `outputChannels` (3 or 4) consecutive
// bytes `outputChannels` apart. `abSwitch` is exclusive-ored into each output pixel (bytes
// 0..3). Answers how many pixels it converted. The AVX-512 form takes the leading sixteens and
// leaves the rest to the AVX2 form.
using FastTable3ByteRow = int64_t (*)(const FastTable3VectorSteps& steps, const uint32_t* byteNodes,
                                      const uint8_t* in, int64_t inPixel,
                                      const int64_t inOffsets[3], uint8_t* out,
                                      int32_t outputChannels, uint32_t abSwitch, int64_t count);
int64_t FastTable3ByteRowAvx2(const FastTable3VectorSteps& steps, const uint32_t* byteNodes,
                              const uint8_t* in, int64_t inPixel, const int64_t inOffsets[3],
                              uint8_t* out, int32_t outputChannels, uint32_t abSwitch,
                              int64_t count);
int64_t FastTable3ByteRowAvx512Vbmi(const FastTable3VectorSteps& steps, const uint32_t* byteNodes,
                                    const uint8_t* in, int64_t inPixel, const int64_t inOffsets[3],
                                    uint8_t* out, int32_t outputChannels, uint32_t abSwitch,
                                    int64_t count);

// The layouts the byte row forms serve.
inline bool FastTable3VectorRowServes(const uint32_t* byteNodes, int64_t inPixel,
                                      const int64_t inOffsets[3], int32_t outputChannels) {
    if (byteNodes == nullptr || (outputChannels != 3 && outputChannels != 4) ||
        (inPixel != 3 && inPixel != 4))
        return false;
    for (int k = 0; k < 3; ++k) {
        if (inOffsets[k] < 0 || inOffsets[k] >= inPixel) return false;
    }
    return true;
}

// The wide path's forms: 16-bit input samples (`mask` applied) through the 16-bit positions of
// `positions` (each table readable one entry past its end) and the nodes' byte form (none:
// nothing converted), output samples of `outputBits` (8: bytes, else 16-bit words) in
// `outputChannels` (3 or 4) consecutive samples, `abSwitch` exclusive-ored into samples 1 and 2.
// Converts a multiple of eight of the first `count - 1` pixels (the next pixel's first bytes may
// be read past each group), a chunk of groups read whole before it is written. Every vector
// level runs it.
using FastTable3WideRow = int64_t (*)(const uint16_t* const positions[3], const uint32_t* byteNodes,
                                      uint32_t mask, int32_t outputBits, uint32_t abSwitch,
                                      const uint8_t* in, int64_t inPixel,
                                      const int64_t inOffsets[3], uint8_t* out,
                                      int32_t outputChannels, int64_t count);
int64_t FastTable3WideRowAvx2(const uint16_t* const positions[3], const uint32_t* byteNodes,
                              uint32_t mask, int32_t outputBits, uint32_t abSwitch,
                              const uint8_t* in, int64_t inPixel, const int64_t inOffsets[3],
                              uint8_t* out, int32_t outputChannels, int64_t count);

struct FastTable3VectorKernels {
    FastTable3ByteRow byteRow;
    FastTable3WideRow wideRow;
};
VectorSelection<FastTable3VectorKernels>& FastTable3Vectors();

// The switches tests and the benchmark use.
bool FastTable3VectorKernelsInUse();
void UseFastTable3VectorKernels(bool use);
int FastTable3VectorLevel();
void UseFastTable3VectorLevel(int level);

} // namespace kro

#endif
