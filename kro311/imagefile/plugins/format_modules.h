// The plug-in format modules (formats 64-66): the context's table of 32 slots, module names and
// files, lazy loading on the first acquisition and unloading at the last release.
#ifndef KRO311_IMAGEFILE_PLUGINS_FORMAT_MODULES_H
#define KRO311_IMAGEFILE_PLUGINS_FORMAT_MODULES_H

#include <cstdint>

#include "kro311/core/runtime/library_context.h"
#include "kro311/kro311.h"

struct PathName;

namespace kro {

constexpr int kModuleFileNameSize = 1024;

// Counts one more user of the format's module, loading it when it has none. Never raises: any
// failure (all slots taken: 3, seen by the error callback) answers null, and callers raise 35.
const FormatModuleOps* AcquireFormatModule(int32_t format, LibraryContext* context);
// Counts one user less; the last release runs the module's shutdown, unloads it and frees the
// slot. Never raises: a format without a slot raises 13 inside and changes nothing.
void ReleaseFormatModule(int32_t format, LibraryContext* context);

// The slot serving the format, or -1.
int32_t FindModuleSlot(int32_t format, const LibraryContext* context);
// The module name of a format: its base name and the version number of the version text
// ("kebmp" and 311 from "Release Version 3.11, ..."; a comma after two digits gives 301 from
// "3.1,"); a text without "Version" or without the digits gives the base name alone.
void FormatModuleName(int32_t format, const char* versionText, char (&name)[kModuleNameSize]);
// The module file: the plug-in folder, a '/' where it lacks one, the name and ".so". False,
// and no file, without a folder, with a relative one, or when the whole does not fit the
// buffer: modules load from the plug-in folder only, and never from a cut path.
bool BuildModuleFileName(const PathName* folder, const char* name,
                         char (&fileName)[kModuleFileNameSize]);

} // namespace kro

#endif
