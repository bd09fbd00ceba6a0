// Hook slots through which the lower layers reach services of higher subsystems. Each higher
// subsystem fills its slots when the library opens (the providers' list below); a slot left
// empty means the service is not in the library, and the lower layer answers
// kKroErrorNotSupported.
#ifndef KRO311_CORE_RUNTIME_LIBRARY_HOOKS_H
#define KRO311_CORE_RUNTIME_LIBRARY_HOOKS_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

struct LibraryHooks {
    // The loader's and the saver's IT8.7 measurement form: reads a new object from the open
    // request into `loaded`, or writes `object` into it.
    void (*readIt8Object)(ObjectIo* io, kroobject* loaded, LibraryContext* context);
    void (*writeIt8Object)(ObjectIo* io, kroobject* object, LibraryContext* context);
    // Frees the context's copy of the IT8.7 keywords when the library handle goes.
    void (*releaseIt8Keywords)(LibraryContext* context);
    // The header of an ICC profile file, for the catalogue's profile sources and for object
    // files that turn out to be profiles. `path` is the file's full path.
    void (*readIccColorInfo)(const char* path, ColorInfo* info, LibraryContext* context);
    // Profile generation's part of the ColorTag class: filling a tag from its creation keys
    // (the list's cursor advances past what it takes), the per-class rebuild of the working
    // objects, and pointing the tag's TagInfo at its describing member.
    void (*setupColorTagByClass)(kroobject* tag, AttributeList* list);
    void (*buildDeviceSetup)(kroobject* tag);
    void (*getColorTagInfo)(kroobject* tag);
    // Profile generation's separation of device colours: one colour of a tag in place, and every
    // sample of a descriptor (at least four channels) in place.
    void (*separateColor)(kroobject* tag, float* values);
    void (*separateColorArray)(ArrayDescriptor* samples, kroobject* tag);
};

// Fills the context's hook slots from every provider in the library (once per opened context,
// with the object classes).
void RegisterLibraryHooks(kroobject* library);

} // namespace kro

#endif
