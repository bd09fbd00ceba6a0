// Entries of the interface that load and save transforms in the colour-corrections folder.
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/core/storage/stream.h"
#include "kro311/transform/transform.h"

namespace kro::entry {

namespace {

constexpr uint32_t kAnyTypeCode = 0x3f3f3f3f; // "????"

AttributeArguments FileKeys(const char* name) {
    AttributeArguments keys;
    keys.Word(kObjectNameKey).Text(name);
    keys.Word(kObjectKindKey).Int(kKindColorCorrections);
    keys.Word(kFileFormKey).Int(kFormBinary);
    return keys;
}

} // namespace

// A saved transform is the whole file (its parts as the file's objects), so the transform's
// read takes the file from its top-level records on.
int32_t LoadTransform(kroobject* library, const char* name, kroobject* transform) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        if (name == nullptr || transform == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kNoOutHandle);
        InitObject(library, transform, kTransformTypeId);
        AttributeArguments keys = FileKeys(name);
        keys.Word(kTypeCodeKey).Word(kAnyTypeCode);
        const AttributeList list = keys.List();
        OpenedObjectFile opened;
        OpenObjectFile(kObjectFileRead, list, &opened, context);
        ObjectIo& io = opened.io;
        auto close = [&] {
            if (io.name != nullptr && io.stream != nullptr) CloseStream(io.stream, context);
            io.stream = nullptr;
        };
        kroobject loaded{};
        RunWithCleanup(
            context,
            [&] {
                if (io.form != kFormBinary) RaiseError(kKroErrorNotObjectFile, context);
                InitObject(library, &loaded, kTransformTypeId);
                io.wholeFile = 1;
                loaded.read(&loaded, &io);
            },
            [&] {
                ReleaseObject(&loaded, context);
                close();
            });
        close();
        *transform = loaded;
    });
}

int32_t SaveTransform(kroobject* transform, const char* name) {
    return RunEntryOn(transform, [&](LibraryContext* context) {
        TransformData* d = TransformDataOf(transform);
        if (d == nullptr || name == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kHandleNotTheClass);
        AttributeArguments keys = FileKeys(name);
        keys.Word(kWholeFileKey).Int(1);
        // The transform's whole-file write puts its type code ahead of its parts.
        AttributeList list = keys.List();
        kro::SaveObject(transform, &list);
    });
}

} // namespace kro::entry
