// The three-input fast table (kind 3): a 33 x 33 x 33 grid of 8-bit nodes, run over image
// lines and single colours by tetrahedral interpolation in integer arithmetic.
#ifndef KRO311_TRANSFORM_FASTTABLES_FAST_TABLE3_H
#define KRO311_TRANSFORM_FASTTABLES_FAST_TABLE3_H

#include <cstdint>

#include "kro311/transform/fasttables/fast_table.h"

namespace kro {

constexpr int32_t kGrid3Nodes = 33;
constexpr int32_t kGrid3NodeCount = 33 * 33 * 33; // entries per response plane

// Layout cases of the 8-bit kernels: three, four or six (HexaChrome) output channels,
// interleaved or planar.
enum FastTable3Kernel : int32_t {
    kKernelUnset = -1,
    kKernel3Interleaved = 0,
    kKernel4Interleaved = 1,
    kKernel3Planar = 2,
    kKernel4Planar = 3,
    kKernelHexaInterleaved = 8,
    kKernelHexaPlanar = 9,
};

// Whether a source has the kind-3 shape: three inputs on 33 nodes, 4 or 5 packed planes.
bool IsFastTable3Source(const FastTableSource& source);
int32_t InitFastTable3(FastTable* table, LibraryContext* context, const FastTableSource& source);

// The kernel for this output, or -1 when none serves it (also when the output asks for the
// HexaChrome kernels of a byte table or the byte kernels of a HexaChrome table).
int32_t ChooseFastTable3Kernel(const FastTable& table, const ImageBufferDescriptor& output);
// Index tables and kernel choice; -1 when the input or output is not served.
int32_t PrepareFastTable3(FastTable* table, LibraryContext* context,
                          const ImageBufferDescriptor* input, const ImageBufferDescriptor* output);
// Position, weight and packed node tables for the input's Lab encoding; -1 on failure (the
// context keeps kKroErrorNoMemory when memory ran out, kKroErrorBadArgument when the node levels
// are not 0 .. 255 increasing).
int32_t BuildFastTable3Tables(FastTable* table, LibraryContext* context,
                              const ImageBufferDescriptor* input,
                              const ImageBufferDescriptor* output);
// Rebuilds the positions when the input's Lab encoding differs from the one they serve.
int32_t RebuildFastTable3Positions(FastTable* table, LibraryContext* context,
                                   const ImageBufferDescriptor* input,
                                   const ImageBufferDescriptor* output);
void LockFastTable3(FastTable* table, LibraryContext* context);
void UnlockFastTable3(FastTable* table, LibraryContext* context);
void FreeFastTable3(FastTable* table, LibraryContext* context);

// Image calls in two steps: Prepare builds what these descriptors need (on the calling thread:
// it may allocate and raise) and answers -1 when they are not served; Run converts rows with the
// prepared tables alone, so bands of one image may run on several threads at once.
// ApplyFastTable3ToImage8 and ...16 are both steps over the whole region.
int32_t PrepareFastTable3Image8(FastTable* table, LibraryContext* context,
                                const ImageBufferDescriptor* input, ImageBufferDescriptor* output);
int32_t ApplyFastTable3ToImage8(FastTable* table, LibraryContext* context,
                                const ImageBufferDescriptor* input, ImageBufferDescriptor* output);
// One colour in the table's own encodings; planes 0..3 to out[0..3] (a null pointer is
// skipped). A HexaChrome response (9-bit planes) is refused with -1.
int32_t ConvertColorThroughFastTable3(FastTable* table, LibraryContext* context, uint8_t c0,
                                      uint8_t c1, uint8_t c2, uint8_t* const out[4]);

int32_t ApplyFastTable3ToTable4d(FastTable* table, LibraryContext* context,
                                 FastTableSource* target);
int32_t RenderFastTable3GamutWarning(FastTable* table, LibraryContext* context,
                                     const ImageBufferDescriptor* input,
                                     ImageBufferDescriptor* output,
                                     const ImageBufferDescriptor* ramp, float threshold,
                                     float opacity, const uint8_t color[3], float low, float high,
                                     int32_t firstHue, int32_t secondHue);
void BuildGamutColorRamp(int32_t low, int32_t high, int32_t firstHue, int32_t secondHue,
                         uint8_t red[256], uint8_t green[256], uint8_t blue[256]);
// -1 with kKroErrorProfileReader when the table has no gamut-warning plane.
int32_t GetGamutValueOfColor3(FastTable* table, LibraryContext* context, uint8_t c0, uint8_t c1,
                              uint8_t c2, uint8_t* out);

int32_t PrepareFastTable3Image16(FastTable* table, LibraryContext* context,
                                 const ImageBufferDescriptor* input, ImageBufferDescriptor* output);
int32_t RunFastTable3Image16(const FastTable& table, const ImageBufferDescriptor& input,
                             ImageBufferDescriptor& output);
int32_t ApplyFastTable3ToImage16(FastTable* table, LibraryContext* context,
                                 const ImageBufferDescriptor* input, ImageBufferDescriptor* output);
int32_t BuildFastTable3Wide(FastTable* table, LibraryContext* context,
                            const ImageBufferDescriptor* input, const ImageBufferDescriptor* output,
                            int32_t bits);

} // namespace kro

#endif
