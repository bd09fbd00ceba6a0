// Hook slots through which the lower layers reach services of higher subsystems. Each higher
// subsystem fills its slots when the library opens (the providers' list below); a slot left
// empty means the service is not in the library, and the lower layer answers
// kKroErrorNotSupported.
#ifndef KRO311_CORE_RUNTIME_LIBRARY_HOOKS_H
#define KRO311_CORE_RUNTIME_LIBRARY_HOOKS_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// The node values of the three axes of a printer's Lab input grid (L*, a*, b*), chosen by the
// gamut subsystem from the device model. Each axis gets count + 1 increasing values.
struct LabGridAxesRequest {
    uint32_t counts[3];     // intervals on the L*, a* and b* axes
    float* axes[3];         // room for counts[i] + 1 floats each
    float gamma;            // exponent of the L* spacing
    float blackDevice[4];   // device values of the darkest colour
    int32_t rangeMode;      // where the black and white lightness come from
    kroobject* deviceModel; // evaluated for black, white and the primaries
    int32_t useAnchors;     // 0: the plain spacing
    int32_t keepOuterGaps;
    const float* separationParameters; // read only with anchors; may be null otherwise
    int32_t separationParameterCount;  // the rows stored; rows beyond read 0
};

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
    // Profile generation's services behind the ColorTag's commands and answers: a Cube
    // equivalent to a source (a Table, Matrix3x3 or Table4d, or a composite of class 0x1100000
    // whose data is the four handles of a transform set: input curves, matrix, grid, output
    // curves); the thinned rebuild of a Cube in its handle, comparing `count` outputs within
    // the tolerance; the measurement target's sheet drawn into a device and a Lab image; the
    // separation ink curves of a printer tag (curve bank 1).
    void (*convertToCube)(kroobject* source, kroobject* cube);
    void (*rebuildCube)(kroobject* cube, float tolerance, int32_t count);
    void (*renderTargetImage)(kroobject* targetList, int32_t sheet, ImageBufferDescriptor* device,
                              ImageBufferDescriptor* lab);
    void (*buildSeparationInkCurves)(kroobject* tag);
    // The gamut subsystem's Lab grid axes, for the Lab input curves of printer profiles.
    void (*computeLabGridAxes)(const LabGridAxesRequest* request, LibraryContext* context);
};

// Fills the context's hook slots from every provider in the library (once per opened context,
// with the object classes).
void RegisterLibraryHooks(kroobject* library);

} // namespace kro

#endif
