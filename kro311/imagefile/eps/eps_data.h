// The image data of the EPS and DCS writer: a block of rows in the file's layout (channel rows,
// the grey band), its encoding as binary bytes or hex digits through the output buffer, and the
// DCS plate files.
#ifndef KRO311_IMAGEFILE_EPS_EPS_DATA_H
#define KRO311_IMAGEFILE_EPS_EPS_DATA_H

#include <cstdint>
#include <string>
#include <vector>

#include "kro311/imagefile/eps/eps_writer_state.h"

namespace kro {

// One block of rows as the file holds them.
struct EpsBlock {
    int32_t rows = 0;
    int64_t rowBytes = 0; // r: one channel row
    // rows x channels x r bytes: the channel rows of each row, one after another. 16-bit samples
    // high byte first, as PostScript reads them; one-channel images complemented when
    // subtractive; Lab's a and b offset as the prolog decodes them.
    std::vector<uint8_t> channelRows;
    std::vector<uint8_t> grey; // rows x r: the grey band, when the state carries one
    bool subtractive = false;  // the caller's flag: plates are written as grey values
    // The block's pixels for the preview: 8 bits, the colour channels interleaved, w per row.
    std::vector<uint8_t> previewPixels;
};

// The caller's rows in the writer's form; 13 for a layout that does not match the open.
void PrepareEpsBlock(const EpsWriterState& state, const ImageBufferDescriptor& lines,
                     EpsBlock* block, LibraryContext* context);

// The grey of one pixel of RGB or CMYK samples of `bits` bits; 0 for other spaces.
uint32_t ComputeGreyBand(uint32_t colorSpace, const uint32_t* samples, int32_t bits);

// Appends bytes for the stream, writing the buffer out as it fills; hex when option 1 is 1,
// in lines of 64 digits whose column carries over in *hexColumn.
void EncodeEpsBytes(EpsWriterState& state, Stream* stream, int32_t* hexColumn, const uint8_t* bytes,
                    int64_t count, LibraryContext* context);
// Writes out what waits in the buffer (to the stream the waiting bytes belong to).
void FlushEpsBuffer(EpsWriterState& state, Stream* stream, LibraryContext* context);
// Raw bytes through the buffer, not encoded (file copies).
void CopyStreamThroughBuffer(EpsWriterState& state, Stream* from, int64_t count, Stream* to,
                             LibraryContext* context);

// The block's rows into the main stream: per row the channel rows, then the grey row.
void WriteEpsRows(EpsWriterState& state, const EpsBlock& block, LibraryContext* context);
// Each channel's rows into its plate, as grey values when the caller's image is subtractive.
void WriteDcsPlateRows(EpsWriterState& state, const EpsBlock& block, LibraryContext* context);

// The name with its file name's extension (from the last '.' after the last separator) cut
// off and the channel's plate suffix (".C" .. ".G") appended.
std::string MakePlateFileName(int32_t channel, const std::string& name);
// One plate per channel: temporaries when they go inside the main file, else files beside
// it named by MakePlateFileName (17 without an output name). On failure nothing stays.
void CreateDcsPlateFiles(EpsWriterState& state, LibraryContext* context);
// Closes the plate streams (nothing raises).
void CloseDcsPlateStreams(EpsWriterState& state, LibraryContext* context);
// Removes every plate file (nothing raises).
void RemoveDcsPlateFiles(EpsWriterState& state);
// The closed plate files appended to the main stream in plate order, then removed.
void AppendPlateFiles(EpsWriterState& state, LibraryContext* context);

} // namespace kro

#endif
