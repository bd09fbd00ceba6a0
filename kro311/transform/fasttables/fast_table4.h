// The four-input fast table (kinds 4 and 5): a colour link sampled on 17 x 17 x 17 x 17 nodes,
// prepared so that colours and image lines convert by four-dimensional simplex interpolation in
// integer arithmetic. Kind 4 reads four-channel input (CMYK and the like); kind 5 reads six
// HexaChrome channels, its first two axes being the signed differences C - O and M - G.
//
// Every table is built lazily by the first operation that needs it. Failures raise:
// kKroErrorLayoutUnsupported for a layout the kind-4 table cannot serve, kKroErrorBadArgument for
// what the kind-5 preparation refuses and for node levels that do not start at the axis's first
// level (0, or -255 on the difference axes of kind 5), fall or pass 255, kKroErrorNoMemory for
// memory; the blocks allocated so far are freed first.
#ifndef KRO311_TRANSFORM_FASTTABLES_FAST_TABLE4_H
#define KRO311_TRANSFORM_FASTTABLES_FAST_TABLE4_H

#include <array>
#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/objects/table4d/fast_table_source.h"

struct LibraryContext;

namespace kro {

// Grid of the four-input kinds.
constexpr int32_t kFast4Nodes = 17;
constexpr int32_t kFast4Cells = 16;
constexpr int32_t kFast4PlaneEntries = 17 * 17 * 17 * 17; // 83521
constexpr int32_t kFast4FarCorner = 1 + 17 + 289 + 4913;  // 5220
constexpr int32_t kFast4HexaDifferenceEntries = 511;      // levels -255 .. 255

// Kernel choices of the four-input kinds.
enum Fast4Kernel : int32_t {
    kFast4None = -1,
    kSimplex4Rgb = 4,
    kSimplex4Cmyk = 5,
    kSimplex4RgbPlanar = 6,
    kSimplex4CmykPlanar = 7,
    kSimplex4Hexa = 10,
    kSimplex4HexaPlanar = 11,
    kSimplex4HexaRgb = 12,
    kSimplex4HexaRgbPlanar = 13,
    kSimplex4HexaCmyk = 14,
    kSimplex4HexaCmykPlanar = 15,
    kSimplex4HexaHexa = 16,
    kSimplex4HexaHexaPlanar = 17,
    kSimplex4Gray = 34,
    kSimplex4GrayPlanar = 35,
};

// One 8-bit kernel and what its callers need to know of it (fast_table4_kernels.cpp).
struct Simplex4KernelEntry;
// The entry of a kernel choice; null for kFast4None.
const Simplex4KernelEntry* FindSimplex4Kernel(int32_t choice);

// The four-input contents of a fast table record. Handles are memory blocks; the pointers are
// their locked addresses, (re)derived by LockFastTable4.
struct FastTable4 {
    uint8_t kind = 0; // 4 or 5
    bool indexTablesBuilt = false;
    int32_t kernelChoice = kFast4None;
    const Simplex4KernelEntry* kernel = nullptr; // of kernelChoice, set with it
    uint32_t inputColorSpace = 0;
    uint32_t outputColorSpace = 0;
    int32_t stimulusDimension = 0;
    int32_t responseDimension = 0;

    // X17[v] = (v >> 4) x 17, X289[v] = (v >> 4) x 289, X4913[v] = (v >> 4) x 4913.
    std::array<void*, 3> indexHandles{};
    std::array<const uint32_t*, 3> index{};

    bool holdsSourceCopy = false;
    FastTableSource source{};

    bool nodeTablesBuilt = false;
    void* weightHandle = nullptr;
    std::array<const uint16_t*, 17> weightRows{}; // row w: w x j, j = 0 .. 255 (511)
    const uint8_t* nodeData = nullptr;            // the source's packed planes
    void* positionHandle = nullptr;               // P1 .. P4: cell << 4 | fraction
    std::array<const uint8_t*, 4> positions{};
    // Working forms of the tables above, laid out for the kernels (one block): per axis and
    // input index the grid offset of the cell << kFast4StepFractionBits | fraction (512 entries
    // an axis; the same positions, except that the top level of an axis is the last cell at
    // fraction 16, the last node itself), and planes 0..3 regrouped per node so that one read gives
    // a vertex's four outputs: four bytes (plane r in bits 8r..8r+7), or for a HexaChrome response
    // four 16-bit fields (plane r in bits 16r..16r+15).
    void* kernelTablesHandle = nullptr;
    std::array<const uint32_t*, 4> axisSteps{};
    const uint32_t* byteNodes = nullptr;
    const uint64_t* wordNodes = nullptr;

    // The 9- to 16-bit path.
    int32_t wideBits = 0; // input depth the wide tables serve, 0 when none
    const uint8_t* wideNodeData = nullptr;
    void* widePositionHandle = nullptr;
    const uint16_t* widePositions = nullptr; // cell << 12 | fraction (0 .. 4095)
    uint32_t inputMask = 0;
    void* expansionHandle = nullptr;
    const uint16_t* expansion = nullptr; // 257 i
    int32_t outputBits = 0;
};

constexpr int kFastTable4Size = 496; // x86-64
static_assert(sizeof(FastTable4) == kFastTable4Size, "FastTable4 layout changed");

// Whether a source has the shape, storage and sizes the four-input kinds serve.
bool FastTable4Serves(const FastTableSource& source);
// Creation: clears the built flags, takes the source view and sets the kind (5 for a HexaChrome
// stimulus). -1 for a source that FastTable4Serves refuses.
int32_t InitFastTable4(FastTable4& table, LibraryContext* context, const FastTableSource& source);

// Checks the input and output images and picks the kernel for the output (raises
// kKroErrorLayoutUnsupported for kind 4, kKroErrorBadArgument for kind 5, when refused); builds the
// index tables when they are missing.
void PrepareFastTable4(FastTable4& table, LibraryContext* context,
                       const ImageBufferDescriptor& input, const ImageBufferDescriptor& output);
void PrepareFastTable5(FastTable4& table, LibraryContext* context,
                       const ImageBufferDescriptor& input, const ImageBufferDescriptor& output);
// Takes the colour spaces and dimensions from the source and builds the index tables, when
// they are missing (operations that need no kernel choice).
void EnsureFastTable4Index(FastTable4& table, LibraryContext* context, uint32_t outputColorSpace);
// Position and weight tables; -1 without a source copy. The input decides whether a Lab source
// reads its a and b axes offset-encoded.
int32_t BuildFastTable4Tables(FastTable4& table, LibraryContext* context,
                              const ImageBufferDescriptor* input);
void LockFastTable4(FastTable4& table, LibraryContext* context);
void UnlockFastTable4(FastTable4& table, LibraryContext* context);
// Frees every table, releases the source copy and clears the built flags: a second free does
// nothing.
void FreeFastTable4(FastTable4& table, LibraryContext* context);

// Entries per axis of the working axis-step tables, and the bits of their fraction field
// (fractions 0 .. 16: the top level takes the last cell at full weight).
constexpr size_t kFast4AxisStepEntries = 512;
constexpr int kFast4StepFractionBits = 5;
constexpr uint32_t kFast4StepFractionMask = (1u << kFast4StepFractionBits) - 1;

// The output colour space follows the output image between the two Lab encodings.
void FollowOutputLabEncoding(FastTable4& table, const ImageBufferDescriptor& output);

// Image calls in two steps: Prepare builds what these descriptors need (on the calling thread:
// it may allocate and raise; -1 when the table has no source, 1 when nothing is left to
// convert); Run converts rows with the prepared tables alone, so bands of one image may run on
// several threads at once. The Apply forms are both steps over the whole region.
int32_t PrepareFastTable4Image8(FastTable4& table, LibraryContext* context,
                                const ImageBufferDescriptor& input, ImageBufferDescriptor& output);
int32_t RunFastTable4Image8(const FastTable4& table, const ImageBufferDescriptor& input,
                            ImageBufferDescriptor& output);
int32_t PrepareFastTable4Image16(FastTable4& table, LibraryContext* context,
                                 const ImageBufferDescriptor& input, ImageBufferDescriptor& output);
int32_t RunFastTable4Image16(const FastTable4& table, const ImageBufferDescriptor& input,
                             ImageBufferDescriptor& output);
// 8-bit lines through the simplex kernels; 0, or a raise when preparation is refused.
int32_t ApplyFastTable4ToImage8(FastTable4& table, LibraryContext* context,
                                const ImageBufferDescriptor& input, ImageBufferDescriptor& output);
// One colour. Kind 4 takes c1 .. c4 as the four inputs; kind 5 takes c1, c2 as signed
// half-differences of the ink pairs (C - O, M - G) and c3, c4 as Y, K.
int32_t ConvertColorThroughFastTable4(FastTable4& table, LibraryContext* context,
                                      const std::array<uint8_t, 4>& in,
                                      const std::array<uint8_t*, 4>& out);

// Maps the first four byte planes of the target (a packed Table4d) in place.
int32_t ApplyFastTable4ToTable4d(FastTable4& table, LibraryContext* context,
                                 const FastTableSource& target);

// 9- to 16-bit lines; 0, or a raise when refused.
int32_t ApplyFastTable4ToImage16(FastTable4& table, LibraryContext* context,
                                 const ImageBufferDescriptor& input, ImageBufferDescriptor& output);
void BuildFastTable4Wide(FastTable4& table, LibraryContext* context, int32_t inputBits,
                         int32_t outputBits);
void LockFastTable4Wide(FastTable4& table, LibraryContext* context);
void UnlockFastTable4Wide(FastTable4& table, LibraryContext* context);
void FreeFastTable4Wide(FastTable4& table, LibraryContext* context);

// Gamut warning parameters as the interface passes them.
struct GamutWarningParameters {
    float threshold = 0; // percent
    float opacity = 0;   // 0 .. 1
    std::array<uint8_t, 3> color{};
    float lowLimit = 0; // percent
    float highLimit = 0;
    int32_t firstHue = 0; // degrees
    int32_t secondHue = 0;
};
// Draws the warning of `input` into `output` (bitmap, one channel, or colour with an optional
// hue ramp in `ramp`). -1 with kKroErrorProfileReader when the table has no warning plane.
int32_t RenderFastTable4GamutWarning(FastTable4& table, LibraryContext* context,
                                     const ImageBufferDescriptor& input,
                                     ImageBufferDescriptor& output,
                                     const ImageBufferDescriptor* ramp,
                                     const GamutWarningParameters& parameters);
// The interpolated warning value of one colour (C, M, Y; K taken as 0). -1 with
// kKroErrorProfileReader when the table has no warning plane.
int32_t GamutValueOfColorFastTable4(FastTable4& table, LibraryContext* context, uint8_t c1,
                                    uint8_t c2, uint8_t c3, uint8_t* out);
} // namespace kro

#endif
