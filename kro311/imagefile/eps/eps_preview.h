// The preview of an EPS or DCS main file: the image at the preview resolution (a Resample
// Filter when the image's resolution is at least that), in the preview's colours, written as a TIFF
// through the library's TIFF writer, copied at close into the space reserved in front of the
// PostScript, behind the 32-byte binary header of the DOS EPS layout.
#ifndef KRO311_IMAGEFILE_EPS_EPS_PREVIEW_H
#define KRO311_IMAGEFILE_EPS_EPS_PREVIEW_H

#include <cstdint>
#include <string>
#include <vector>

#include "kro311/imagefile/eps/eps_data.h"
#include "kro311/imagefile/eps/eps_writer_state.h"

namespace kro {

constexpr uint32_t kDosEpsMagic = 0xc6d3d0c5; // bytes C5 D0 D3 C6
constexpr int32_t kDosEpsHeaderBytes = 32;

struct EpsPreview {
    kroobject filter{}; // the resampling filter, or empty at the image's resolution
    bool resample = false;
    int32_t filterRows = 0;         // block rows the output geometry was mapped for
    ImageBufferDescriptor source{}; // the blocks' 8-bit pixels, w per row
    ImageBufferDescriptor shape{};  // the filter's output (the source without a filter)
    ImageBufferDescriptor tiff{};   // the TIFF's layout: Gray or RGB, 8 bits
    std::vector<uint8_t> filtered;  // the filter's output rows
    std::vector<uint8_t> converted; // rows in the TIFF's colours
    int32_t rowsDone = 0;           // preview rows produced
    ImageFile tiffFile{};
    bool tiffOpen = false;
    std::string tiffPath; // the final temporary TIFF
};

// At the first block: the preview's geometry and its filter, the TIFF's length learnt from a
// trial TIFF (R), the final temporary TIFF opened when option 3 is 2. A failure drops the
// preview; the image is written as usual.
void SetUpEpsPreview(kroobject* library, EpsWriterState& state, LibraryContext* context);
// The block's preview rows: filtered, converted and (option 3 = 2) written into the TIFF.
void WriteEpsPreviewRows(EpsWriterState& state, const EpsBlock& block, LibraryContext* context);
// 32 zero bytes for the binary header and R for the TIFF, in front of the PostScript.
void ReserveEpsPreviewSpace(EpsWriterState& state, Stream* stream, LibraryContext* context);
// At close, after the PostScript: the TIFF copied into its space when it fits (A <= R), and the
// binary header written whenever the space was reserved (TIFF length 0 without a preview).
void FinishEpsPreview(EpsWriterState& state, LibraryContext* context);
// Frees the preview and removes its temporary TIFF (nothing raises).
void FreeEpsPreview(EpsWriterState& state, LibraryContext* context);

} // namespace kro

#endif
