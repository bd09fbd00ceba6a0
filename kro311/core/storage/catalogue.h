// The catalogue: reading the ColorInfo of an object by its name and kind, and the one search
// per library context over the folder of a kind.
#ifndef KRO311_CORE_STORAGE_CATALOGUE_H
#define KRO311_CORE_STORAGE_CATALOGUE_H

#include <cstdint>

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kPrinterCode = 0xc00021;
constexpr uint32_t kColorBookCode = 0xc00121;

// The header of the object a source names: kind 8 an object handle (of a class whose data
// begins with a ColorInfo), kind 6 a file path, other kinds a name in the kind's folder. The
// stimulus and response halves of printer and colour-book headers are exchanged for the host.
// Kinds 3 and 7 need the colour-tag services (kKroErrorNotSupported until they exist).
void ReadSourceColorInfo(const char* source, int32_t kind, ColorInfo* out, LibraryContext* context);

// Rewrites the header of the first object in the file a target names, through a temporary copy
// of the file that replaces it in one rename.
void WriteTargetColorInfo(const char* target, int32_t kind, const ColorInfo& info,
                          LibraryContext* context);

// Starts a search (ObjectKind and the ColorInfo filter key are read from the list); an open one
// is closed first. kKroErrorBadArgument while a FindNextObject of this context is running.
void BeginCatalogueSearch(AttributeList* list, LibraryContext* context);
// The next name, or null at the end. False when no search is open.
bool FindNextCatalogueEntry(const char** name, LibraryContext* context);
// False when no search is open. Inside a running FindNextObject (from a cancel callback) the
// search ends when that call returns.
bool EndCatalogueSearch(LibraryContext* context);

} // namespace kro

#endif
