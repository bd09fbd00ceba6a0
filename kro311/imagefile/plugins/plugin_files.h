// Files of the plug-in formats (64-66) at the front end: each open file holds one reference to
// its format's module and a ModuleStateRef in the record's StateHandle and State; every other
// call acquires the module around its own call.
#ifndef KRO311_IMAGEFILE_PLUGINS_PLUGIN_FILES_H
#define KRO311_IMAGEFILE_PLUGINS_PLUGIN_FILES_H

#include <cstdint>

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

// The private state a plug-in file keeps: the module's block {memory handle, address}.
struct ModuleStateRef {
    void* handle;
    void* address;
};

enum class ModuleDirection { Reading, Writing };

// Every operation raises: 35 when the module cannot be had (or lacks the operation), 13 without
// a file name, 4 when the module refuses the open, 6 or 7 when it refuses lines, 5 for a record
// without state. A failed open releases what it took.
void OpenPluginFileForReading(const char* fileName, ImageFile* file,
                              ImageBufferDescriptor* descriptor, int32_t format,
                              LibraryContext* context);
void OpenPluginFileForWriting(const char* fileName, ImageFile* file,
                              const ImageBufferDescriptor* descriptor, int32_t format,
                              LibraryContext* context);
void ReadPluginLines(ImageFile* file, ImageBufferDescriptor* lines, LibraryContext* context);
void WritePluginLines(ImageFile* file, const ImageBufferDescriptor* lines, LibraryContext* context);
// Frees the state and clears the record even when the module cannot be had (35 then).
void ClosePluginFile(ImageFile* file, const ImageBufferDescriptor* descriptor,
                     ModuleDirection direction, LibraryContext* context);

// The JPEG-option entry on a plug-in file: option 1 reaches the module as code 4; false for
// any other option. A refusal raises 31.
bool SetPluginFileOption(ImageFile* file, int32_t option, intptr_t value, LibraryContext* context);
// The module's format word; a refusal raises 31.
void QueryPluginFormat(int32_t format, uint32_t* info, LibraryContext* context);

} // namespace kro

#endif
