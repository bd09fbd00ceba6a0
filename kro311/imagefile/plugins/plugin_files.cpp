// Files of the plug-in formats (64-66) at the front end.
#include "kro311/imagefile/plugins/plugin_files.h"

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/imagefile/plugins/format_modules.h"

namespace kro {
namespace {

// Runs files of the plug-in formats through a table of operations that a loaded module supplies,
// passing each call the module's own state block. An open takes a module reference that stays with
// the file until its close. Line transfers, option calls and format queries take a second, short
// reference around their own work and give it back before they raise, so an error leaves the count
// as it was. The file's state leads to a small record, and that record to the module's block.
constexpr int32_t kQualityOption = 1;
constexpr int32_t kModuleQualityCode = 4;
constexpr int32_t kFormatWordQuery = 1;

// Turns the null answer of AcquireFormatModule into error 35. A return means one reference is
// held, which the caller must give back; a raise means none was taken.
const FormatModuleOps& RequireModule(int32_t format, LibraryContext* context) {
    const FormatModuleOps* operations = AcquireFormatModule(format, context);
    if (operations == nullptr)
        RaiseError(kKroErrorNoFormatDriver, context, Refusal::kFormatModuleMissing);
    return *operations;
}

// Tells a file without state, never opened or already closed, from an open one. Callers run it
// before acquiring, so its error 5 leaves no reference behind.
ModuleStateRef& StateOf(const ImageFile* file, LibraryContext* context) {
    if (file->state == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    return *static_cast<ModuleStateRef*>(file->state);
}

// The record and the module's block of `size` bytes, both held by the file from here on.
void* NewModuleState(ImageFile* file, uint32_t size, LibraryContext* context) {
    file->stateHandle = AllocMemory(sizeof(ModuleStateRef), context);
    auto* record = static_cast<ModuleStateRef*>(LockMemory(file->stateHandle, context));
    *record = ModuleStateRef{};
    // Set before the second allocation: if that fails, FreeModuleState finds a cleared record
    // through the file rather than uninitialised handles.
    file->state = record;
    record->handle = AllocMemory(size, context);
    record->address = LockMemory(record->handle, context);
    return record->address;
}

void FreeModuleState(ImageFile* file, LibraryContext* context) {
    // The block's handle is stored inside the record, so the block has to go before the record's
    // own memory. The state is null when the open failed before the record was in place.
    if (file->state != nullptr)
        FreeRecordBlock(static_cast<ModuleStateRef*>(file->state)->handle, context);
    FreeRecordBlock(file->stateHandle, context);
    // A later StateOf then raises 5 instead of following a pointer to freed memory.
    file->state = nullptr;
}

} // namespace

namespace {

// Opens with the module's operation `pick` chooses; Open is (operation, state) -> answer.
template <class Pick, class Open>
void OpenWith(const char* fileName, ImageFile* file, int32_t format, LibraryContext* context,
              Pick pick, Open open) {
    // Cleared first, so that a cleanup after an early failure does not act on values left from
    // before.
    file->stateHandle = nullptr;
    file->state = nullptr;
    // Stays outside the guarded part: when this raises there is no reference to release.
    const FormatModuleOps& module = RequireModule(format, context);
    file->format = format;
    RunWithCleanup(
        context,
        [&] {
            // Checked only after the acquisition, so a missing module raises 35 even when the name
            // is null too.
            if (fileName == nullptr) RaiseError(kKroErrorBadArgument, context);
            auto operation = pick(module);
            if (operation == nullptr) RaiseError(kKroErrorNoFormatDriver, context);
            void* state = NewModuleState(file, module.stateSize, context);
            if (open(operation, state) != 0) RaiseError(kKroErrorFileOpen, context);
        },
        [&] {
            // Undoes a failed open only. After a successful one the reference and the state stay
            // with the file for ClosePluginFile.
            ReleaseFormatModule(format, context);
            FreeModuleState(file, context);
        });
}

// One line call between an acquisition and a release; a refusal raises `refused`.
template <class Pick, class Transfer>
void TransferWith(ImageFile* file, int32_t refused, LibraryContext* context, Pick pick,
                  Transfer transfer) {
    // This reference comes on top of the open's, so the release below normally leaves the module
    // loaded.
    const FormatModuleOps& module = RequireModule(file->format, context);
    auto operation = pick(module);
    auto* record = static_cast<ModuleStateRef*>(file->state);
    // A missing operation or state skips the call and counts as 0 here; the checks after the
    // release give each its own error.
    int32_t answer =
        operation != nullptr && record != nullptr ? transfer(operation, record->address) : 0;
    ReleaseFormatModule(file->format, context);
    if (operation == nullptr) RaiseError(kKroErrorNoFormatDriver, context);
    if (record == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    if (answer != 0) RaiseError(refused, context);
}

} // namespace

void OpenPluginFileForReading(const char* fileName, ImageFile* file,
                              ImageBufferDescriptor* descriptor, int32_t format,
                              LibraryContext* context) {
    OpenWith(
        fileName, file, format, context,
        [](const FormatModuleOps& module) { return module.openForReading; },
        [&](auto operation, void* state) { return operation(fileName, state, descriptor); });
}

void OpenPluginFileForWriting(const char* fileName, ImageFile* file,
                              const ImageBufferDescriptor* descriptor, int32_t format,
                              LibraryContext* context) {
    OpenWith(
        fileName, file, format, context,
        [](const FormatModuleOps& module) { return module.openForWriting; },
        [&](auto operation, void* state) { return operation(fileName, state, descriptor); });
}

void ReadPluginLines(ImageFile* file, ImageBufferDescriptor* lines, LibraryContext* context) {
    TransferWith(
        file, kKroErrorReadPastEnd, context,
        [](const FormatModuleOps& module) { return module.readLines; },
        [&](auto operation, void* state) { return operation(state, lines); });
}

void WritePluginLines(ImageFile* file, const ImageBufferDescriptor* lines,
                      LibraryContext* context) {
    TransferWith(
        file, kKroErrorWriteFailed, context,
        [](const FormatModuleOps& module) { return module.writeLines; },
        [&](auto operation, void* state) { return operation(state, lines); });
}

void ClosePluginFile(ImageFile* file, const ImageBufferDescriptor* descriptor,
                     ModuleDirection direction, LibraryContext* context) {
    // Without state there was no open, and so no reference to give back.
    void* state = StateOf(file, context).address;
    // Taken for the close call alone. With the open's reference this makes two, hence two releases
    // when it succeeds and one when it returns null.
    const FormatModuleOps* module = AcquireFormatModule(file->format, context);
    if (module != nullptr) {
        auto* close = direction == ModuleDirection::Reading ? module->closeAfterReading
                                                            : module->closeAfterWriting;
        if (close != nullptr) close(state, descriptor);
        ReleaseFormatModule(file->format, context);
    }
    // The open's reference, whether or not the module could be had for the close.
    ReleaseFormatModule(file->format, context);
    // Must follow the close call, which still works on the block.
    FreeModuleState(file, context);
    if (module == nullptr) RaiseError(kKroErrorNoFormatDriver, context);
}

bool SetPluginFileOption(ImageFile* file, int32_t option, intptr_t value, LibraryContext* context) {
    void* state = StateOf(file, context).address;
    const FormatModuleOps& module = RequireModule(file->format, context);
    // An option other than 1 never reaches the module, but the module must still be available:
    // without it the answer is error 35, not false.
    if (option != kQualityOption) {
        ReleaseFormatModule(file->format, context);
        return false;
    }
    // A module without this operation counts as refusing, which gives error 31.
    int32_t answer =
        module.setOption != nullptr ? module.setOption(state, kModuleQualityCode, value) : 1;
    ReleaseFormatModule(file->format, context);
    if (answer != 0) RaiseError(kKroErrorNotSupported, context);
    return true;
}

void QueryPluginFormat(int32_t format, uint32_t* info, LibraryContext* context) {
    const FormatModuleOps& module = RequireModule(format, context);
    // Needs no open file: the module gets null in place of a state block.
    int32_t answer =
        module.queryFormat != nullptr ? module.queryFormat(nullptr, kFormatWordQuery, info) : 1;
    ReleaseFormatModule(format, context);
    if (answer != 0) RaiseError(kKroErrorNotSupported, context);
}

} // namespace kro
