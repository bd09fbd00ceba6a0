// Entries that save and load objects, read and write ColorInfo headers, and search, copy and
// delete the objects in the library's folders.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/paths/folders.h"
#include "kro311/core/storage/catalogue.h"
#include "kro311/core/storage/color_info.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/color_info_text.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_load_save.h"

namespace kro::entry {
namespace {

// Answers 1 and leaves the error code 0 (the operations that have nothing to work on).
int32_t NothingToDo(kroobject* library) {
    // A handle without a context has nowhere to keep an error code, so only the answer of 1 tells
    // the caller.
    if (library->context != nullptr) SetContextErrorCode(library->context, 0);
    return 1;
}

} // namespace

// Turns the caller's variable arguments into a list of attribute values and saves the object
// behind the handle with it. An error raised inside the lambda becomes the entry's return value
// through RunEntryOn.
int32_t SaveObject(kroobject* handle, int32_t count, std::va_list* arguments) {
    return RunEntryOn(handle, [&](LibraryContext* context) {
        AttributeArguments read =
            ReadAttributeArguments(count, arguments, ListKind::Values, context);
        AttributeList list = read.List();
        // The qualified name picks the two-argument function of kro, not this entry of the same
        // name.
        kro::SaveObject(handle, &list);
    });
}

// The destination counts as one of the arguments: with a count of 5, the first is the handle and
// the other 4 are read as keys and values.
int32_t LoadObject(kroobject* library, int32_t count, std::va_list* arguments) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        // The first argument is the destination handle, the keys follow it.
        auto* destination = count > 0 ? va_arg(*arguments, kroobject*) : nullptr;
        // This must come after the va_arg above, because both read from the same list and the
        // handle stands in front of the keys.
        AttributeArguments read =
            ReadAttributeArguments(count - 1, arguments, ListKind::Values, context);
        AttributeList list = read.List();
        kro::LoadObjectInto(library, destination, &list);
    });
}

// A null source is answered before RunEntryOn: the result is 1, the error code is 0 and info stays
// untouched.
int32_t GetColorInfo(kroobject* library, const void* source, int32_t sourceKind, ColorInfo* info) {
    if (source == nullptr) return NothingToDo(library);
    return RunEntryOn(library, [&](LibraryContext* context) {
        ReadSourceColorInfo(static_cast<const char*>(source), sourceKind, info, context);
    });
}

// Reads the header through GetColorInfo and compares its version with the library's own. A result
// of 0 means a match; a failed read, or the 1 for a null source, is passed on as it came.
int32_t CheckObjectVersion(kroobject* library, const void* source, int32_t sourceKind) {
    ColorInfo info{};
    const int32_t read = GetColorInfo(library, source, sourceKind, &info);
    if (read != 0) return read;
    // Only the first three characters count, so the texts 3.10 and 3.11 would match, both
    // beginning with 3.1.
    if (std::strncmp(info.objectVersion, kLibraryObjectVersion, 3) == 0) return 0;
    // The field in the header need not end with a zero. The extra zeroed byte ends the copy even
    // when the version fills the whole field, as strtof needs.
    char version[kColorInfoVersionSize + 1] = {};
    std::memcpy(version, info.objectVersion, kColorInfoVersionSize);
    const float object = std::strtof(version, nullptr);
    const float own = std::strtof(kLibraryObjectVersion, nullptr);
    // The code is set after GetColorInfo has returned, outside RunEntryOn. A number that is not
    // greater than the library's, an equal one included, is reported as older.
    SetContextErrorCode(library->context,
                        object > own ? kKroStatusNewerVersion : kKroStatusOlderVersion);
    return 1;
}

// The handle is not used and the answer is 0 even when a null argument leaves text unwritten. The
// buffer must have room for kColorInfoTextSize characters, since that size is passed on as its
// length.
int32_t GetColorInfoText(kroobject*, const ColorInfo* info, uint32_t key, char* text) {
    // The caller's buffer holds a field of the header.
    if (info != nullptr && text != nullptr)
        kro::GetColorInfoText(*info, key, text, kColorInfoTextSize);
    return 0;
}

int32_t PutColorInfo(kroobject* library, const char* target, int32_t targetKind, ColorInfo* info) {
    // This kind is turned down before RunEntryOn is entered, so no error is raised for it and the
    // result is simply 1.
    if (targetKind == kKindSetup) return 1;
    return RunEntryOn(library, [&](LibraryContext* context) {
        // Without a name the header would be a colour tag's, which the library handle is not.
        if (target == nullptr || info == nullptr) RaiseError(kKroErrorBadArgument, context);
        // Depends on the check above: info is dereferenced here and has to be non-null by now.
        WriteTargetColorInfo(target, targetKind, *info, context);
    });
}

// The open form of the search: the caller supplies the keys, where the two entries below build a
// fixed list themselves.
int32_t BeginObjectSearchKeys(kroobject* library, int32_t count, std::va_list* arguments) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        AttributeArguments read =
            ReadAttributeArguments(count, arguments, ListKind::Values, context);
        AttributeList list = read.List();
        BeginCatalogueSearch(&list, context);
    });
}

int32_t BeginObjectSearch(kroobject* library, int32_t objectKind, const ColorInfo* filter) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        AttributeArguments keys;
        // Builds the same kind of list a caller could pass to BeginObjectSearchKeys. The filter
        // goes in as a pointer, without a null check at this point.
        keys.Word(kObjectKindKey).Int(objectKind).Word(kColorInfoKey).Pointer(filter);
        AttributeList list = keys.List();
        BeginCatalogueSearch(&list, context);
    });
}

// Searches the filters in kNegativeFolder. The folder is set as an attribute of the library
// itself, and this entry does not put the former path back afterwards.
int32_t BeginNegativeSearch(kroobject* library, const ColorInfo* filter) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        AttributeArguments folder;
        folder.Word(kFilterPathKey).Text(kNegativeFolder);
        AttributeList folderList = folder.List();
        // The path has to be set before the search begins, because the search list below names
        // only the kind and the filter.
        SetLibraryAttributes(library, &folderList);
        AttributeArguments keys;
        keys.Word(kObjectKindKey).Int(kKindFilters).Word(kColorInfoKey).Pointer(filter);
        AttributeList list = keys.List();
        BeginCatalogueSearch(&list, context);
    });
}

// Steps the search begun by one of the Begin entries. Without an open search it answers 1 with an
// error code of 0, which tells the end of the work from a real failure.
int32_t FindNextObject(kroobject* library, const char** name) {
    if (library->context != nullptr && library->context->search == nullptr)
        return NothingToDo(library);
    // The lambda's own answer cannot pass through RunEntryOn, so it is carried out in this
    // variable. It is looked at only when the result is 0.
    bool open = true;
    const int32_t result = RunEntryOn(
        library, [&](LibraryContext* context) { open = FindNextCatalogueEntry(name, context); });
    if (result == 0 && !open) {
        // Re-entered from a cancel callback of a running search.
        SetContextErrorCode(library->context, kKroErrorBadArgument);
        return 1;
    }
    return result;
}

// Runs without RunEntryOn and therefore tests the context itself. Ending when no search is open
// gives 1 with an error code of 0; ending an open one gives 0.
int32_t EndObjectSearch(kroobject* library) {
    LibraryContext* context = library->context;
    if (context == nullptr) return 1;
    if (!EndCatalogueSearch(context)) return NothingToDo(library);
    SetContextErrorCode(context, 0);
    return 0;
}

// Name and kind are first resolved to a file record, and the file of that record is then deleted.
int32_t DeleteObjectFile(kroobject* library, const char* name, int32_t objectKind) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        if (name == nullptr) RaiseError(kKroErrorBadArgument, context);
        AttributeArguments keys;
        keys.Word(kObjectNameKey).Text(name).Word(kObjectKindKey).Int(objectKind);
        ResolvedObjectFile file(keys.List(), context);
        DeletePathFile(file.Record(), context);
    });
}

// Copies by loading the source into a temporary object and saving that under the new name, so the
// file's contents pass through memory as an object and are not copied byte by byte.
int32_t CopyObjectFile(kroobject* library, const char* sourceName, const char* destinationName,
                       int32_t objectKind) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        // Just these four kinds can be copied. The test comes before the one for null names, so an
        // unsuitable kind is reported first.
        if (objectKind != kKindTags && objectKind != kKindLinks && objectKind != kKindSetup &&
            objectKind != kKindFilters)
            RaiseError(kKroErrorNotSuitable, context);
        if (sourceName == nullptr || destinationName == nullptr)
            RaiseError(kKroErrorBadArgument, context);
        // The temporary handle lives on the stack and starts zeroed. What is loaded into it must
        // be released before the lambda ends.
        kroobject copy{};
        // Load and save have to agree on this: for tags and setups both lists carry kWholeFileKey,
        // for links and filters neither does.
        const bool whole = objectKind == kKindTags || objectKind == kKindSetup;
        AttributeArguments load;
        load.Word(kObjectNameKey).Text(sourceName).Word(kObjectKindKey).Int(objectKind);
        load.Word(kFileFormKey).Int(kFormBinary);
        if (whole) load.Word(kWholeFileKey).Int(1);
        AttributeList loadList = load.List();
        kro::LoadObjectInto(library, &copy, &loadList);
        // The release is written twice: as the cleanup for a save that raises, and after this call
        // for a save that returns. Without the first, a failed save would leave the loaded
        // contents behind.
        RunWithCleanup(
            context,
            [&] {
                AttributeArguments save;
                save.Word(kObjectNameKey)
                    .Text(destinationName)
                    .Word(kObjectKindKey)
                    .Int(objectKind);
                save.Word(kFileFormKey).Int(kFormBinary);
                if (whole) save.Word(kWholeFileKey).Int(1);
                if (objectKind == kKindLinks) save.Word(kByteEntriesKey).Int(1);
                AttributeList saveList = save.List();
                kro::SaveObject(&copy, &saveList);
            },
            [&] { ReleaseObject(&copy, context); });
        ReleaseObject(&copy, context);
    });
}

int32_t SetComment(kroobject* object, const char* comment) {
    return RunEntryOn(object, [&](LibraryContext*) {
        AttributeArguments keys;
        keys.Word(kCommentKey).Text(comment);
        AttributeList list = keys.List();
        SetObjectAttributes(object, &list);
    });
}

char* GetComment(kroobject* object, char* buffer, int32_t length) {
    const int32_t result = RunEntryOn(object, [&](LibraryContext* context) {
        if (buffer == nullptr || length < 1) RaiseError(kKroErrorBadArgument, context);
        const char* comment = nullptr;
        // A query list holds addresses to fill in place of values: GetObjectAttributes stores the
        // comment's pointer in the local variable.
        AttributeArguments keys(ListKind::Queries);
        keys.Word(kCommentKey).Pointer(&comment);
        AttributeList list = keys.List();
        GetObjectAttributes(object, &list);
        // An object without a comment yields an empty string, not null; null is kept for failures.
        buffer[0] = '\0';
        // strncpy writes no end when the comment has length or more characters, hence the zero
        // stored below. With a length of 4, the comment abcdef comes back as abc.
        if (comment != nullptr) std::strncpy(buffer, comment, static_cast<size_t>(length));
        buffer[length - 1] = '\0';
    });
    return result == 0 ? buffer : nullptr;
}

// Saves in the binary form under kFileNameKey, where the copy and delete entries name an object by
// kObjectNameKey and its kind.
int32_t SaveObjectNamed(kroobject* object, const char* fileName) {
    return RunEntryOn(object, [&](LibraryContext* context) {
        if (fileName == nullptr) RaiseError(kKroErrorBadArgument, context);
        AttributeArguments keys;
        keys.Word(kFileNameKey).Text(fileName).Word(kFileFormKey).Int(kFormBinary);
        AttributeList list = keys.List();
        kro::SaveObject(object, &list);
    });
}

} // namespace kro::entry
