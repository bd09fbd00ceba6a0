// The text of an EPS stream around its image data: the leading bytes (a saved header, or the
// preview space), the comments, the DCS plate comments, the embedded sections, the prolog that
// draws the raster on colour, grey and separating devices, the start of the binary section,
// and the trailer.
#ifndef KRO311_IMAGEFILE_EPS_EPS_HEADER_H
#define KRO311_IMAGEFILE_EPS_EPS_HEADER_H

#include <cstdint>
#include <string>

#include "kro311/imagefile/eps/eps_writer_state.h"

namespace kro {

// Row strings the prolog of a stream defines: 1 for BW and Gray, 4 CMYK, 6 HexaChrome, 3
// others, one more with the grey band.
int32_t EpsPictureStrings(uint32_t colorSpace, bool greyBand);
// Bytes from the "b" of "beginimage" to the last data byte of a stream.
int64_t EpsBinaryByteCount(int64_t dataBytes, bool hex);

// The header of the main stream (`mainFile`) or of a plate stream, for the descriptor's image
// (a plate's is a one-channel Gray copy): everything up to the LF after "beginimage", or for a
// DCS main file without an image of its own up to the end of its sections. Also reserves the
// preview space of a main file with option 3 = 2.
void WriteEpsHeader(EpsWriterState& state, Stream* stream, bool mainFile,
                    const ImageBufferDescriptor& d, LibraryContext* context);
void WriteEpsTrailer(Stream* stream, LibraryContext* context);

// The title's text as a comment line may hold it: CR, LF and other control characters dropped.
std::string SanitizedEpsTitle(const std::string& name);

} // namespace kro

#endif
