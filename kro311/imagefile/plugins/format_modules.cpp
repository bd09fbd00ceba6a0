// The plug-in format modules (formats 64-66): the context's table of 32 slots, module names and
// files, lazy loading on the first acquisition and unloading at the last release.
#include "kro311/imagefile/plugins/format_modules.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/imagefile/image_format.h"

namespace kro {
namespace {

constexpr char kModuleSuffix[] = ".so";

const char* ModuleBaseName(int32_t format) {
    switch (format) {
    case kImageFormatBmp:
        return "kebmp";
    case kImageFormatFlashPix:
        return "kefpx";
    case kImageFormatPict:
        return "kepct";
    default:
        return "kebla";
    }
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number after "Version": its characters 8, 10 and 11 (the "3", "1" and "1" of
// "Version 3.11,"), or 8 and 10 when 11 is a comma; -1 without them.
int32_t VersionNumber(const char* versionText) {
    if (versionText == nullptr) return -1;
    const char* word = std::strstr(versionText, "Version");
    if (word == nullptr) return -1;
    std::string_view rest(word);
    if (rest.size() < 12 || !IsDigit(rest[8]) || !IsDigit(rest[10])) return -1;
    int32_t hundreds = (rest[8] - '0') * 100;
    if (rest[11] == ',') return hundreds + (rest[10] - '0');
    if (!IsDigit(rest[11])) return -1;
    int32_t number = hundreds + (rest[10] - '0') * 10;
    return number + (rest[11] - '0');
}

FormatModuleSlot& SlotAt(int32_t index, LibraryContext* context) {
    return context->modules[index];
}

// Names a free slot for the format; all slots taken raises 3.
int32_t NameModuleSlot(int32_t format, LibraryContext* context) {
    int32_t free = FindModuleSlot(-1, context);
    if (free < 0) RaiseError(kKroErrorNoMemory, context);
    FormatModuleSlot& slot = SlotAt(free, context);
    slot.format = format;
    slot.referenceCount = 0;
    FormatModuleName(format, context->versionText, slot.name);
    return free;
}

// Closes the module, running its shutdown first when it has one.
void UnloadModule(FormatModuleSlot& slot, bool shutDown) {
    if (slot.module == nullptr) return;
    if (shutDown) {
        auto shutdown =
            reinterpret_cast<KROModuleShutdownFunction>(slot.module->Symbol("VORQModuleShutdown"));
        if (shutdown != nullptr) shutdown();
    }
    slot.module.reset();
    slot.operations = nullptr;
}

// 0 when the slot's module is loaded (or already was) and counted once more, 1 on failure. A
// module that fails after opening (refused by its initialiser, without an entry point, or
// whose entry point answers nothing) is closed again at once, so nothing holds it.
int32_t LoadFormatModule(FormatModuleSlot& slot, LibraryContext* context) {
    if (slot.referenceCount > 0) {
        ++slot.referenceCount;
        return 0;
    }
    slot.referenceCount = 0;
    char fileName[kModuleFileNameSize];
    if (!BuildModuleFileName(context->folders[kFolderPlugin], slot.name, fileName)) return 1;
    slot.module = platform::LoadedModule::Open(fileName, nullptr);
    if (slot.module == nullptr) return 1;
    auto init = reinterpret_cast<KROModuleInitFunction>(slot.module->Symbol("VORQModuleInit"));
    auto entry = reinterpret_cast<KROModuleEntryFunction>(slot.module->Symbol("VORQEntryPoint"));
    const FormatModuleOps* operations = nullptr;
    if ((init == nullptr || init() == 0) && entry != nullptr) operations = entry();
    if (operations == nullptr) {
        UnloadModule(slot, false);
        return 1;
    }
    slot.operations = operations;
    slot.referenceCount = 1;
    return 0;
}

} // namespace

int32_t FindModuleSlot(int32_t format, const LibraryContext* context) {
    for (int32_t i = 0; i < kModuleTableSize; ++i) {
        if (context->modules[i].format == format) return i;
    }
    return -1;
}

void FormatModuleName(int32_t format, const char* versionText, char (&name)[kModuleNameSize]) {
    int32_t number = VersionNumber(versionText);
    if (number < 0)
        std::snprintf(name, sizeof name, "%s", ModuleBaseName(format));
    else
        std::snprintf(name, sizeof name, "%s%d", ModuleBaseName(format), number);
}

bool BuildModuleFileName(const PathName* folder, const char* name,
                         char (&fileName)[kModuleFileNameSize]) {
    fileName[0] = '\0';
    if (folder == nullptr || folder->current == nullptr || name == nullptr) return false;
    std::string_view base(folder->current);
    if (base.empty() || base.front() != kPathSeparator) return false;
    const char* separator = base.back() == kPathSeparator ? "" : "/";
    int written = std::snprintf(fileName, sizeof fileName, "%s%s%s%s", folder->current, separator,
                                name, kModuleSuffix);
    if (written < 0 || written >= kModuleFileNameSize) {
        fileName[0] = '\0';
        return false;
    }
    return true;
}

const FormatModuleOps* AcquireFormatModule(int32_t format, LibraryContext* context) {
    const FormatModuleOps* operations = nullptr;
    RunInFrame(context, [&] {
        int32_t index = FindModuleSlot(format, context);
        if (index < 0) index = NameModuleSlot(format, context);
        FormatModuleSlot& slot = SlotAt(index, context);
        if (LoadFormatModule(slot, context) == 0) operations = slot.operations;
    });
    return operations;
}

void ReleaseFormatModule(int32_t format, LibraryContext* context) {
    RunInFrame(context, [&] {
        int32_t index = FindModuleSlot(format, context);
        if (index < 0) RaiseError(kKroErrorBadArgument, context);
        FormatModuleSlot& slot = SlotAt(index, context);
        if (slot.referenceCount > 0 && --slot.referenceCount == 0) UnloadModule(slot, true);
        if (slot.referenceCount == 0) slot = FormatModuleSlot{};
    });
}

} // namespace kro
