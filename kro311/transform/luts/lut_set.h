// LUT sets: a Transform of up to five tone curves (channel 0 the master) rendered into integer
// lookup tables for a pair of sample depths, composed, and run over image lines and over the
// byte node data of a Table4d.
#ifndef KRO311_TRANSFORM_LUTS_LUT_SET_H
#define KRO311_TRANSFORM_LUTS_LUT_SET_H

#include <cstdint>
#include <span>
#include <vector>

#include "kro311/kro311.h"
#include "kro311/transform/luts/lut_dither.h"
#include "kro311/transform/transform.h"

namespace kro {

constexpr int32_t kLutMinBits = 8;
constexpr int32_t kLutMaxBits = 16;

struct LutRendering {
    // max(n, 1) tables of 2^inBits entries, bytes for an 8-bit output, else 16-bit words.
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> words;
    // kDitherSlopeEntries amplitudes per rendered table, while a dither strength is set.
    std::vector<int32_t> amplitudes;
    DitherNoise noise;
};

// What CreateLutSet answers: the addresses of the record's tables, each null when not wanted.
struct LutSetAddresses {
    int32_t** reserved = nullptr;
    float*** stimulus = nullptr;
    float*** response = nullptr;
    uint8_t** changed = nullptr;
};

// Creates a LUT set into `out`: channels 0..n as one-channel Tables of counts[i] nodes and
// kinds[i], in colour space `space`, the Transform taking them over. 0 on success; 1 after a
// raise (kKroErrorBadArgument for n outside 0..4 or missing kinds or counts), the code in the
// library context and `out` as it was.
int32_t CreateLutSet(kroobject* library, kroobject* out, uint32_t space, int32_t n,
                     const uint32_t* kinds, const int32_t* counts, const LutSetAddresses& addresses,
                     const char* info, const char* comment);

// Renders the set for inBits -> outBits (each 8..16): one table per colour channel (or the
// master alone for n = 0), each the channel's curve followed by the master, recomputing only
// the tables whose channels are flagged changed while the depths stay; and the dither noise
// for lines of `width` pixels and the amplitude tables when the set dithers. Depths outside
// 8..16 render nothing and answer false. Raises kKroErrorNoMemory, and kKroErrorBadArgument
// for a channel whose curve cannot be evaluated; the set is then not rendered.
bool RenderLutSet(kroobject* set, int32_t inBits, int32_t outBits, int32_t width);

// The colour space of a set: its first channel table's fifth StimulusCodes entry, 0 for none.
uint32_t LutSetColorSpace(LutSet& lut);

// Composes B after A into `out`: channel c maps through A's table then B's (A's and B's
// master included). 0 on success; 1 when either is no LUT set or after a raise.
int32_t ComposeLutSets(kroobject* library, kroobject* a, kroobject* b, kroobject* out);

// Flattens the LUT sets, applied in order, into one new set in `out`: the first set's colour
// space and channels, each channel a 256-node table of its 8-bit results (the first's master
// only: the master). Raises kKroErrorBadArgument for an empty list or a handle that is no LUT
// set; `out` is then as it was.
void FlattenLutSets(kroobject* library, std::span<kroobject* const> sets, kroobject* out);

// The rendered tables of one application, chosen per image channel.
struct LutApplyTables {
    int32_t inBits = 8;
    int32_t outBits = 8;
    const void* tables[4] = {};        // bytes (outBits 8) or 16-bit words
    const int32_t* amplitudes[4] = {}; // null when the set does not dither
    bool luminance = false;
};

// One application's view of the two images: interleaved samples from channel 0's pointer, in
// elements of the sample size (bytes, or 16-bit words).
struct LutApplyImage {
    uint8_t* data = nullptr;
    int64_t pixelStride = 0;
    int64_t lineStride = 0;
    int64_t offsets[4] = {};
};

struct LutApplyJob {
    LutApplyTables tables;
    LutApplyImage source;
    LutApplyImage destination;
    int32_t channels = 0; // 1..4
    int32_t width = 0;
    int32_t height = 0;
    // Dithering: the set's noise (null when not dithering) and its line cursor.
    const int16_t* noise = nullptr;
    int32_t noiseCapacity = 0;
    int32_t* noiseCursor = nullptr;
};

// Runs the rendered tables over the job's region: the loop for the job's depth pair and channel
// count, chosen once.
void RunLutApply(const LutApplyJob& job);

// Renders the set for the two channel-0 depths and describes the application into `job`; false
// when the colour spaces differ and there is nothing to do. Raises as ApplyLutSet.
bool PrepareLutApply(kroobject* set, const ImageBufferDescriptor* source,
                     const ImageBufferDescriptor* destination, LutApplyJob* job);

// Renders the set for the two channel-0 depths and writes the destination region. Images of
// different colour spaces are left alone. Raises kKroErrorBadArgument, with nothing written,
// for depths outside 8..16, an 8-bit source with a deeper destination, channel counts outside
// 1..4, a missing sample pointer or a destination region smaller than the source's.
void ApplyLutSet(kroobject* set, const ImageBufferDescriptor* source,
                 const ImageBufferDescriptor* destination);

// Maps the byte node planes of a Table4d (the first min(stimulus, response dimension) planes)
// through the set rendered at 8 -> 8 bits. Raises kKroErrorBadArgument for a target that is no
// Table4d in byte form.
void ApplyLutSetToTable4d(kroobject* set, kroobject* target);

} // namespace kro

#endif
