// The catalogue: reading the ColorInfo of an object by its name and kind, and the one search per
// library context over the folder of a kind.
#include "kro311/core/storage/catalogue.h"

#include <cstring>
#include <memory>
#include <string>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/paths/folders.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/storage/color_info.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/core/storage/record_values.h"
#include "platform/temporary_files.h"

// Reads and rewrites the ColorInfo of an object addressed by name and kind, and walks a folder for
// entries that pass a filter. Reading picks a path by kind, works in a local record and turns
// printer and colour-book headers round for the host; writing turns them back and edits a
// temporary copy. The search state hangs on context->search from BeginCatalogueSearch until
// FreeSearch. A filtered step reads each candidate through ReadSourceColorInfo and polls for
// cancel, so callbacks may re-enter here; running and endRequested keep the search alive until the
// step is over.
struct CatalogueSearch {
    // Closed by FreeSearch, not by a destructor: deleting the struct alone would leave the scan
    // open.
    kro::FolderScan* scan = nullptr;
    int32_t kind = 0;
    // A copy, so the caller's record need not outlive BeginCatalogueSearch.
    ColorInfo filter{};
    bool hasFilter = false;
    bool running = false;      // a FindNextObject is in progress
    bool endRequested = false; // ended from inside that call
};

namespace kro {
namespace {

// The class code moves with the exchange: readers test the stimulus half of a stored header,
// WriteTargetColorInfo tests the response half of a host header.
bool IsReversedKind(uint32_t code) {
    return code == kPrinterCode || code == kColorBookCode;
}

// Needs an open search. The context's pointer is cleared before the scan is closed, so the context
// does not point at a search being torn down.
void FreeSearch(LibraryContext* context) {
    std::unique_ptr<CatalogueSearch> search(context->search);
    context->search = nullptr;
    if (search->scan != nullptr) CloseFolderScan(search->scan, context);
}

// A file path is passed under the file-name key together with the tag kind; other kinds pass the
// source as an object name in their own folder.
AttributeArguments SourceKeys(const char* source, int32_t kind) {
    AttributeArguments keys;
    if (kind == kKindFileName)
        keys.Word(kFileNameKey).Text(source).Word(kObjectKindKey).Int(kKindTags);
    else
        keys.Word(kObjectNameKey).Text(source).Word(kObjectKindKey).Int(kind);
    keys.Word(kFileFormKey).Int(kFormBinary);
    return keys;
}

// The header of the first object of the file the keys name (that passes their filter).
void ReadFileColorInfo(const AttributeArguments& keys, ColorInfo* info, LibraryContext* context) {
    OpenedObjectFile opened;
    OpenObjectFile(kObjectFileRead, keys.List(), &opened, context);
    StreamPtr stream(opened.io.stream, StreamCloser(context));
    BinaryObjectReader reader(stream.get(), context);
    // FindColorInfoInFile counts this down, hence a variable of its own. Its answer 0 means no
    // suitable object was left; an object without a ColorInfo record still succeeds, with a zeroed
    // header.
    int32_t left = opened.recordsLeft;
    if (FindColorInfoInFile(reader, *info, &left) == 0) RaiseError(kKroErrorReadPastEnd, context);
}

// The header of an ICC profile in the profile folder, through the profile subsystem's hook.
void ReadProfileColorInfo(const char* source, ColorInfo* info, LibraryContext* context) {
    if (context->hooks.readIccColorInfo == nullptr) RaiseError(kColorTagServicesMissing, context);
    AttributeArguments keys;
    keys.Word(kObjectNameKey).Text(source).Word(kObjectKindKey).Int(kKindProfiles);
    std::string path;
    {
        // The path is copied out because the resolved file ends with this scope.
        ResolvedObjectFile file(keys.List(), context);
        if (file.Path() == nullptr) RaiseError(kKroErrorBadArgument, context);
        path = file.Path();
    }
    context->hooks.readIccColorInfo(path.c_str(), info, context);
}

// A measurement target is loaded whole in its IT8.7 form; its data begin with the header.
void ReadTargetColorInfo(const char* source, ColorInfo* info, LibraryContext* context) {
    AttributeArguments keys;
    keys.Word(kObjectNameKey).Text(source).Word(kObjectKindKey).Int(kKindTargets);
    keys.Word(kFileFormKey).Int(kFormIt8).Word(kWholeFileKey).Int(0);
    kroobject library{};
    library.context = context;
    kroobject target{};
    AttributeList list = keys.List();
    LoadObjectInto(&library, &target, &list);
    // Remembered rather than raised at once, so that the loaded object is released on both
    // outcomes. The size test keeps the copy from reading beyond short data.
    const bool complete = target.lockedData != nullptr && target.dataSize >= kColorInfoSize;
    if (complete) std::memcpy(info, target.lockedData, sizeof *info);
    ReleaseObject(&target, context);
    if (!complete) RaiseError(kKroErrorBadArgument, context);
}

} // namespace

void ReadSourceColorInfo(const char* source, int32_t kind, ColorInfo* out,
                         LibraryContext* context) {
    if (out == nullptr) RaiseError(kKroErrorBadArgument, context);
    // Filled first and copied to the caller at the end, so a read that raises leaves *out as it
    // was.
    ColorInfo info{};
    if (kind == kKindProfiles) {
        ReadProfileColorInfo(source, &info, context);
    } else if (kind == kKindTargets) {
        ReadTargetColorInfo(source, &info, context);
    } else if (kind == kKindHandle) {
        // For this kind the source is no text but the address of an object handle.
        auto* object = reinterpret_cast<kroobject*>(const_cast<char*>(source));
        // Only a class whose data begins with a ColorInfo has one to copy.
        if (object->typeId == 0 || !CarriesColorInfoInFile(object->typeId) ||
            object->lockedData == nullptr || object->dataSize < kColorInfoSize)
            RaiseError(kKroErrorBadArgument, context);
        std::memcpy(&info, object->lockedData, sizeof info);
    } else {
        // Kept outside the frame because a version 2.0 printer file needs the same keys again,
        // with one more added.
        AttributeArguments keys = SourceKeys(source, kind);
        // A tag that is no object file of the library may be an ICC profile.
        const bool read = RunInFrame(context, [&] { ReadFileColorInfo(keys, &info, context); });
        if (!read) {
            // Only a tag refused as no object file, with the profile hook present, gets a second
            // try. Other failures are raised again with their own code.
            if (kind != kKindTags || context->errorCode != kKroErrorNotObjectFile ||
                context->hooks.readIccColorInfo == nullptr)
                RaiseError(context->errorCode, context);
            ReadProfileColorInfo(source, &info, context);
            *out = info;
            return;
        }
        // Printer files of version 2.0 keep the header the host sees in a second object.
        if (info.stimulusCodes[kColorInfoClassCode] == kPrinterCode && kind != kKindLinks &&
            std::strncmp(info.objectVersion, "2.0", kColorInfoVersionSize) == 0) {
            // The whole version text must be 2.0, so an object marked 2.0.1R does not come here.
            // The second header is returned as stored, without the exchange below.
            keys.Word(kInfoCodeKey).Word(2);
            ReadFileColorInfo(keys, &info, context);
            *out = info;
            return;
        }
    }
    // Links keep their stored orientation. The exchange is done in place, where the date and
    // creator arguments are ignored.
    if (IsReversedKind(info.stimulusCodes[kColorInfoClassCode]) && kind != kKindLinks)
        ReverseColorInfo(&info, &info, 0, nullptr);
    *out = info;
}

void WriteTargetColorInfo(const char* target, int32_t kind, const ColorInfo& info,
                          LibraryContext* context) {
    if (target == nullptr) RaiseError(kKroErrorBadArgument, context);
    // The exchange needs a record it may change, and the caller's is const.
    ColorInfo stored = info;
    if ((kind == kKindTags || kind == kKindFileName) &&
        IsReversedKind(info.responseCodes[kColorInfoClassCode]))
        ReverseColorInfo(&stored, &stored, 0, nullptr);
    const AttributeArguments keys = SourceKeys(target, kind);
    std::string path;
    {
        ResolvedObjectFile file(keys.List(), context);
        if (file.Path() == nullptr) RaiseError(kKroErrorBadArgument, context);
        path = file.Path();
    }
    // Created in the folder of the target so that the replacement can be a plain rename within one
    // volume.
    const std::string temporary = NewTempFileIn(FolderOfPath(path), context);
    // The frame brings a failure back here, so the temporary file can be removed before the error
    // goes on to the caller.
    const bool done = RunInFrame(context, [&] {
        CopyFileByChunks(path.c_str(), temporary.c_str(), context);
        // The copy is updated in place, then replaces the file.
        StreamPtr stream(OpenFileStream(temporary.c_str(), kOpenUpdate, context, true),
                         StreamCloser(context));
        BinaryObjectReader reader(stream.get(), context);
        const uint32_t first = reader.ReadHeader(kBinaryFormWord);
        if (first == 0) RaiseError(kKroErrorReadPastEnd, context);
        int64_t walked = 0;
        const int32_t left = reader.ReadBlockCount(&walked);
        // Also 0 when the object found has no ColorInfo record to redirect; the target file then
        // stays as it was.
        if (UpdateColorInfoInFile(reader, stored, left) == 0)
            RaiseError(kKroErrorReadPastEnd, context);
        // The stream must be closed before the rename. Releasing it from the smart pointer
        // prevents a second close.
        CloseWrittenStream(stream.release(), context);
        ReplaceFile(temporary.c_str(), path.c_str(), context);
    });
    if (!done) {
        platform::RemoveFile(temporary.c_str());
        RaiseError(ContextErrorCode(context), context);
    }
}

void BeginCatalogueSearch(AttributeList* list, LibraryContext* context) {
    // The running step still holds a pointer to the search, so it may not be replaced under it.
    if (context->search != nullptr && context->search->running)
        RaiseError(kKroErrorBadArgument, context);
    // A search begun over an open one closes that one first.
    if (context->search != nullptr) FreeSearch(context);
    // Handed to the context only once the scan is open: after a failed start the context has no
    // search, and the earlier one is already closed.
    auto search = std::make_unique<CatalogueSearch>();
    AttributeArguments folderKeys;
    while (list->HasMore()) {
        const uint32_t key = list->TakeWord();
        if (key == kObjectKindKey) {
            search->kind = list->TakeInt();
        } else if (key == kColorInfoKey) {
            // A null filter pointer is taken from the list but sets no filter.
            if (const auto* filter = static_cast<const ColorInfo*>(list->TakePointer())) {
                search->filter = *filter;
                search->hasFilter = true;
            }
        } else {
            // The value of an unknown key has to be consumed too, or the next TakeWord would read
            // it as a key.
            SkipKeyValue(key, list);
        }
    }
    folderKeys.Word(kObjectKindKey).Int(search->kind);
    search->scan = FindObjectFileFolder(context, folderKeys.List());
    if (search->scan == nullptr) RaiseError(kKroErrorFolder, context);
    context->search = search.release();
}

bool FindNextCatalogueEntry(const char** name, LibraryContext* context) {
    CatalogueSearch* search = context->search;
    // A nested call from a callback is answered like one without an open search.
    if (search == nullptr || search->running) return false;
    if (name == nullptr) RaiseError(kKroErrorBadArgument, context);
    *name = nullptr;
    search->running = true;
    const char* found = nullptr;
    // The outer frame catches a raise, for instance from PollCancel, so that running is cleared
    // before the error leaves.
    const bool completed = RunInFrame(context, [&] {
        while (const char* entry = NextFolderEntry(search->scan)) {
            if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
            // Without a filter the name is returned without opening the file.
            if (!search->hasFilter) {
                found = entry;
                return;
            }
            ColorInfo candidate{};
            // The inner frame turns an unreadable file into a mismatch; its error code is then
            // cleared so that it does not outlast the entry.
            const bool read = RunInFrame(
                context, [&] { ReadSourceColorInfo(entry, search->kind, &candidate, context); });
            SetContextErrorCode(context, 0);
            PollCancel(context);
            // The cancel callback may just have called EndCatalogueSearch, so this is tested
            // before the match.
            if (search->endRequested) return;
            if (read && MatchColorInfo(candidate, search->filter) != 0) {
                found = entry;
                return;
            }
        }
    });
    search->running = false;
    // Carries out the postponed end, before any error is raised. The found name is dropped because
    // its scan is gone.
    if (search->endRequested) {
        FreeSearch(context);
        found = nullptr;
    }
    if (!completed) RaiseError(ContextErrorCode(context), context);
    *name = found;
    // True with a null name means the folder is exhausted; false means there was no search to
    // step.
    return true;
}

bool EndCatalogueSearch(LibraryContext* context) {
    CatalogueSearch* search = context->search;
    if (search == nullptr) return false;
    if (search->running) {
        // FindNextCatalogueEntry is still using the search further up the stack and frees it when
        // its loop has stopped.
        search->endRequested = true;
        return true;
    }
    FreeSearch(context);
    return true;
}

} // namespace kro
