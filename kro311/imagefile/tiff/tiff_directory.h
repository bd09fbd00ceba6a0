// Reading a TIFF header and its first directory into the state, and the strip layout that
// follows from it.
#ifndef KRO311_IMAGEFILE_TIFF_TIFF_DIRECTORY_H
#define KRO311_IMAGEFILE_TIFF_TIFF_DIRECTORY_H

#include "kro311/imagefile/tiff/tiff_state.h"

namespace kro {

// Reads from the state's stream; answers a TiffStatus and fills the state's info. Every count,
// offset and size of the directory is checked against the file.
int32_t ReadTiffHeader(TiffState& state, LibraryContext* context);

// Reads strip `strip` of plane `plane` into the strip buffer: bits of FillOrder 2 turned round,
// decoded, in memory byte order and the caller's polarity. An uncompressed strip whose byte count
// is short holds only its whole rows.
int32_t ReadTiffStrip(TiffState& state, uint32_t strip, uint32_t plane, int32_t subtractive,
                      LibraryContext* context);
// Copies stored row `row` (planar files count the rows of all planes) to destination; a row its
// strip does not hold answers kTiffDamaged.
int32_t ReadTiffRow(TiffState& state, uint64_t row, uint8_t* destination, int32_t subtractive,
                    LibraryContext* context);

} // namespace kro

#endif
