// The export workers: which resource a tag becomes, and the check of a Press object, before
// any file is made.
#include "kro311/profiles/exports/color_tag_export.h"

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/storage/record_values.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/exports/postscript_resources.h"

namespace kro {

// Each worker checks its object first, derives the resource name from the destination, and then
// runs a body writer inside WriteFileOrDelete, so a rejected object never reaches the destination.
// The body writers see only a PostScriptWriter over the open stream and report failure by raising.
// A null object or context returns silently, because there is no context to raise in.
// SaveColorTagByExportMode maps a save mode to its worker.
void WritePostScriptColorResource(kroobject* tag, const char* destination, bool rendering) {
    if (tag == nullptr || tag->context == nullptr) return;
    LibraryContext* context = tag->context;
    if (tag->typeId != kColorTagClassId || ColorTagDataOf(tag) == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    const uint32_t deviceClass = ColorTagDataOf(tag)->deviceClass;
    const bool printer = deviceClass == device_class::kPrinter;
    // A printer passes with either value of rendering. A scanner or monitor passes only when
    // rendering is false, so a monitor asked for a ColorRendering raises here.
    if (!printer && (rendering || (deviceClass != device_class::kScanner &&
                                   deviceClass != device_class::kMonitor)))
        RaiseError(kKroErrorBadArgument, context);
    ProgressPhase phase;
    BeginProgress(&phase, 3, context);
    const std::string name = PostScriptResourceName(destination != nullptr ? destination : "");
    StepProgress(context);
    WriteFileOrDelete(destination, context, [&](Stream* stream) {
        PostScriptWriter out(stream, context);
        if (rendering)
            WriteColorRenderingResource(tag, name, out);
        else
            WriteColorSpaceResource(tag, name, out);
        StepProgress(context);
    });
    EndProgress(&phase, context);
}

void WritePressResource(kroobject* object, const char* destination, int32_t flags) {
    if (object == nullptr || object->context == nullptr) return;
    LibraryContext* context = object->context;
    ColorInfo* info = nullptr;
    // The query runs in its own frame and its result is ignored: an object without a type or
    // getter, or a failed query, leaves info null and ends in the same bad-argument error below.
    if (object->typeId != 0 && object->get != nullptr)
        RunInFrame(context, [&] { GetObjectAttributes(3, object, kColorInfoKey, &info); });
    if (info == nullptr || info->stimulusCodes[kColorInfoSpaceCode] != color_space::kCMYK ||
        info->responseCodes[kColorInfoSpaceCode] != color_space::kCMYK)
        RaiseError(kKroErrorBadArgument, context);
    const std::string name = PostScriptResourceName(destination != nullptr ? destination : "");
    WriteFileOrDelete(destination, context, [&](Stream* stream) {
        PostScriptWriter out(stream, context);
        WritePressBody(object, name, flags, out);
    });
}

// False means only that the mode is not served here; a worker that fails raises instead of
// returning false.
bool SaveColorTagByExportMode(kroobject* tag, int32_t mode, const char* destination) {
    switch (mode) {
    case kSaveAsColorRendering:
        WritePostScriptColorResource(tag, destination, true);
        return true;
    case kSaveAsColorSpace:
        WritePostScriptColorResource(tag, destination, false);
        return true;
    case kSaveAsColorTable:
        WriteColorTableFile(tag, destination);
        return true;
    default:
        return false;
    }
}

} // namespace kro
