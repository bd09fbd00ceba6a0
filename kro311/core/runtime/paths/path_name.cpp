// Path records: the text a caller gave and the full path that results from joining it to a folder.
#include "kro311/core/runtime/paths/path_name.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "kro311/core/runtime/context/library_context_record.h"
#include "kro311/core/runtime/memory.h"
#include "platform/folder_scan.h"

namespace kro {
namespace {

// Builds, copies and frees path records as single blocks, with the texts stored right behind the
// struct. NewPathName and JoinPath bring the given text into native form and pass it to
// MakeRecord, which lays out the block and notes the resulting path in the context's last-path
// buffer. CopyPathName takes the same route but leaves that buffer alone, and KeptLastPath saves
// and restores it around other work.
bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Takes no memory: it runs after a record is made, where a raise would lose the record.
void RememberLastPath(std::string_view path, LibraryContext* context) {
    if (context == nullptr) return;
    // One byte is held back for the NUL, so a longer path is cut at its end.
    size_t n = std::min(path.size(), sizeof context->lastPath - 1);
    std::memcpy(context->lastPath, path.data(), n);
    context->lastPath[n] = '\0';
}

// One block with both texts; current is null when it is the same text as given.
PathName* MakeRecord(const std::string& given, const std::string* current, LibraryContext* context,
                     bool remember = true) {
    // Each text brings its own NUL: "a.icc" joined to "/p" needs the struct plus 6 bytes for the
    // given text and 9 for "/p/a.icc".
    size_t size = sizeof(PathName) + given.size() + 1 + (current ? current->size() + 1 : 0);
    auto* record = static_cast<PathName*>(AllocMemory(size, context));
    if (record == nullptr) return nullptr;
    char* texts = reinterpret_cast<char*>(record + 1);
    std::memcpy(texts, given.c_str(), given.size() + 1);
    record->block = record;
    record->text = texts;
    record->current = texts;
    if (current != nullptr) {
        char* full = texts + given.size() + 1;
        std::memcpy(full, current->c_str(), current->size() + 1);
        record->current = full;
    }
    if (remember) RememberLastPath(record->current, context);
    return record;
}

} // namespace

bool IsFullPath(const char* text) {
    if (text == nullptr || text[0] == '\0') return false;
    if (IsSeparator(text[0])) return true;
    // The && order guards the read: for a one-character text, text[1] is the NUL and text[2] is
    // never touched. "C:/x" passes, "C:x" does not.
    return text[1] == ':' && IsSeparator(text[2]);
}

PathName* NewPathName(const char* text, LibraryContext* context) {
    if (text == nullptr) return nullptr;
    return MakeRecord(platform::NativePath(text), nullptr, context);
}

PathName* JoinPath(PathName* base, const char* text, LibraryContext* context) {
    // The caller then holds one record under two names, so freeing both the result and base would
    // free the same block twice.
    if (text == nullptr) return base;
    if (base == nullptr || IsFullPath(text)) return NewPathName(text, context);
    std::string given = platform::NativePath(text);
    std::string full = base->current;
    // "/p" and "/p/" both give "/p/a.icc"; an empty base adds no separator, as that would turn a
    // relative name into a full path.
    if (!full.empty() && full.back() != kPathSeparator) full += kPathSeparator;
    full += given;
    return MakeRecord(given, &full, context);
}

void RememberGivenPath(const char* text, LibraryContext* context) {
    RememberLastPath(text != nullptr ? std::string_view(text) : std::string_view(), context);
}

KeptLastPath::KeptLastPath(LibraryContext* context) : context_(context), saved_{} {
    static_assert(sizeof saved_ == sizeof LibraryContext::lastPath);
    if (context != nullptr) std::memcpy(saved_, context->lastPath, sizeof saved_);
}

void KeptLastPath::Restore() const {
    if (context_ != nullptr) std::memcpy(context_->lastPath, saved_, sizeof saved_);
}

void FreePathName(PathName* record, LibraryContext* context) {
    if (record == nullptr) return;
    UnlockMemory(record->block, context);
    FreeMemory(record->block, context);
}

PathName* CopyPathName(const PathName* record, LibraryContext* context) {
    if (record == nullptr) return nullptr;
    std::string given = record->text;
    std::string current = record->current;
    // Equal pointers mean the record stores a single text; passing null keeps that sharing in the
    // copy.
    return MakeRecord(given, record->text == record->current ? nullptr : &current, context, false);
}

void CopyPathText(const PathName* record, char* buffer, size_t bufferSize) {
    if (buffer == nullptr || bufferSize == 0) return;
    const char* text = record != nullptr ? record->current : "";
    size_t n = std::min(std::strlen(text), bufferSize - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

} // namespace kro
