// Colour tags exported into the outside formats that are not ICC profiles: the PostScript
// colour resources (save modes 1 and 2), the binary colour-table file (save mode 4) and the
// Press resource of a CMYK-to-CMYK table object. Each worker runs under its own frame, and a
// failure leaves no file at the destination.
#ifndef KRO311_PROFILES_EXPORTS_COLOR_TAG_EXPORT_H
#define KRO311_PROFILES_EXPORTS_COLOR_TAG_EXPORT_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// The save modes of SaveObjectAs that these workers serve.
constexpr int32_t kSaveAsColorRendering = 1;
constexpr int32_t kSaveAsColorSpace = 2;
constexpr int32_t kSaveAsColorTable = 4;

// A ColorRendering resource (rendering set, printers only) or a ColorSpace resource (scanners,
// printers, monitors); other classes raise kKroErrorBadArgument.
void WritePostScriptColorResource(kroobject* tag, const char* destination, bool rendering);
// The colour-table file of a printer tag: Lab to device and device to Lab.
void WriteColorTableFile(kroobject* tag, const char* destination);
// The Press resource of an object whose fifth stimulus and response codes are CMYK (else
// kKroErrorBadArgument).
void WritePressResource(kroobject* object, const char* destination, int32_t flags);

// Runs the worker of save mode 1, 2 or 4 and answers true; false for any other mode.
bool SaveColorTagByExportMode(kroobject* tag, int32_t mode, const char* destination);

} // namespace kro

#endif
