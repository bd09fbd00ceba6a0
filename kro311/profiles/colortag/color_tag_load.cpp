// Loading a ColorTag by load kind.
#include "kro311/profiles/colortag/color_tag_load.h"

#include <string>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/core/storage/stream_object.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/profiles/icc/tag_source_kind.h"

namespace kro {
namespace {

// The source words of a request: a StreamObject handle, or a name.
void AddSource(AttributeArguments& keys, int32_t kind, const char* source) {
    if (kind == kLoadObjectStream || kind == kLoadIccStream)
        keys.Word(kStreamObjectTypeId).Pointer(const_cast<char*>(source));
    else
        keys.Word(kObjectNameKey).Text(source);
}

// The library's own object file (form 3) into the typed, empty handle.
void LoadObjectFile(kroobject* parent, int32_t kind, const char* source, int32_t objectKind,
                    kroobject* tag) {
    AttributeArguments keys;
    AddSource(keys, kind, source);
    keys.Word(kFileFormKey).Int(kFormClassBinary).Word(kObjectKindKey).Int(objectKind);
    keys.Word(kByteEntriesKey).Int(0);
    AttributeList list = keys.List();
    LoadObjectInto(parent, tag, &list);
}

std::string ProfilePath(const char* source, LibraryContext* context) {
    AttributeArguments keys;
    keys.Word(kObjectNameKey).Text(source).Word(kObjectKindKey).Int(kKindProfiles);
    ResolvedObjectFile file(keys.List(), context);
    if (file.Path() == nullptr) RaiseError(kKroErrorBadArgument, context);
    return file.Path();
}

void LoadInto(kroobject* parent, int32_t kind, const char* source, kroobject* tag,
              LibraryContext* context) {
    InitObject(parent, tag, kColorTagClassId);
    if (kind == kLoadIccFile) {
        const std::string path = ProfilePath(source, context);
        if (RunInFrame(context, [&] { ImportIccProfileFile(parent, tag, path.c_str()); })) return;
        // Data that are no ICC profile may be the library's own object file.
        const int32_t code = ProfileReadCode(ContextErrorCode(context), path.c_str(), context);
        // The import's own cause stands (a missing file); else the data are no profile.
        const Refusal cause = LastRefusal(context);
        if (code != kKroErrorSyntax)
            RaiseError(code, context,
                       cause != Refusal::kUnnamed ? cause : Refusal::kTagFileNotAProfile);
        SetContextErrorCode(context, 0);
        InitObject(parent, tag, kColorTagClassId);
        if (RunInFrame(context, [&] { LoadObjectFile(parent, kind, source, kKindProfiles, tag); }))
            return;
        RaiseError(ProfileReadCode(ContextErrorCode(context), path.c_str(), context), context);
    }
    if (kind == kLoadIccStream) {
        // The class form reads a profile through the import and an object file as one.
        LoadObjectFile(parent, kind, source, kKindProfiles, tag);
        return;
    }
    LoadObjectFile(parent, kind, source, kKindTags, tag);
}

} // namespace

void LoadColorTagFrom(kroobject* parent, int32_t kind, const char* source, kroobject* tag) {
    LibraryContext* context = parent->context;
    if (tag == nullptr || source == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kNoOutHandle);
    *tag = kroobject{};
    auto empty = [&] {
        ReleaseObject(tag, context);
        *tag = kroobject{};
    };
    RunWithCleanup(
        context, [&] { LoadInto(parent, kind, source, tag, context); }, empty);
    if (tag->data == nullptr) {
        empty();
        RaiseError(kKroErrorNotObjectFile, context);
    }
}

} // namespace kro
