// IT8.7 measurement files into the library's measurement data: scanner targets (IT8.7/1,
// IT8.7/2), printer targets (IT8.7/3) and the maker's layout targets become a Table, or fill a
// measurement VarList handed in; and scanner-target Tables written back as IT8.7 files.
#ifndef KRO311_PROFILES_IT8_IT8_READER_H
#define KRO311_PROFILES_IT8_IT8_READER_H

#include <cstdint>
#include <string>
#include <vector>

#include "kro311/core/storage/stream.h"
#include "kro311/kro311.h"

namespace kro {

// Codes of the ColorInfo groups the measurement files set.
constexpr uint32_t kSpectrometerCode = 0xc000a1;
constexpr uint32_t kScannerDeviceCode = 0xc00041;
constexpr uint32_t kPrinterDeviceCode = 0xc00021;
constexpr uint32_t kTransparentCode = 0xc01004;
constexpr uint32_t kReflectiveCode = 0xc02004;

// The printer target's stimulus file in the target folder.
constexpr const char* kIt873StimulusFile = "it873.stm";

// Reads the file at the stream (open at its start; the caller closes it) into `target`: an
// empty handle receives a new Table made under `library`; a handle holding a VarList is filled
// in layout mode. With readData 0 only the header is read. Failures are raised (kKroErrorSyntax
// for the file's syntax); the target is then released.
void ReadIt8TargetFile(Stream* stream, kroobject* target, kroobject* library, int32_t readData);

// Takes the device values of a printer-target table from the stimulus file: each location text
// of the list names the sample of its index; samples the file does not name get -1 in every
// value, for the caller to drop.
void ReadIt873StimulusFile(kroobject* library, kroobject* table,
                           const std::vector<std::string>& locations, int64_t rowCount);

// Writes a scanner-target Table (264 or 288 samples, XYZ on the stimulus side, medium
// Transparent or Reflective; else kKroErrorNotSuitable before anything is written) as an
// IT8.7/1 or IT8.7/2 file.
void WriteIt8TargetFile(Stream* stream, kroobject* object, LibraryContext* context);

} // namespace kro

#endif
