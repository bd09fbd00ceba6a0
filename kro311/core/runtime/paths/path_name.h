// Path records: the text a caller gave and the full path that results from joining it to a
// folder. Folders of the library context are records of the same kind. Texts are stored with '/'
// separators; names given with '\' are accepted and turned into '/'. A text that starts with a
// separator, or with a drive letter, colon and separator, is a full path and is never joined.
#ifndef KRO311_CORE_RUNTIME_PATHS_PATH_NAME_H
#define KRO311_CORE_RUNTIME_PATHS_PATH_NAME_H

#include <cstddef>
#include <cstdint>

struct LibraryContext;

// One memory block: the three words, then the texts with their NULs.
struct PathName {
    void* block;         // the block that holds the record (freed with it)
    const char* text;    // as given; for a joined record, the part that was appended
    const char* current; // the full path that is opened
};

namespace kro {

constexpr char kPathSeparator = '/';

bool IsFullPath(const char* text);

// A record for the text; null for a null text. With a context the text is copied into its
// last-path buffer (at most 255 characters) and a failed allocation raises kKroErrorNoMemory;
// without one it answers null.
PathName* NewPathName(const char* text, LibraryContext* context);
// base joined with text. A null text answers the base record itself (not a copy); a null base or
// a full path gives NewPathName(text); otherwise a new record whose full path is the base's,
// a separator when that is not empty and does not end in one, and the text.
PathName* JoinPath(PathName* base, const char* text, LibraryContext* context);
void FreePathName(PathName* record, LibraryContext* context);
// Puts the text as given into the context's last-path buffer: a name refused before a path is
// made for it is still the file the refusal names.
void RememberGivenPath(const char* text, LibraryContext* context);

// A file the library reads for itself (the reference layout of a patch check, the chart layout
// a build fills) is no file a later refusal is about: taken before such a read and restored once
// it succeeded, the last path stays the caller's file (a failed read leaves its own).
class KeptLastPath {
  public:
    explicit KeptLastPath(LibraryContext* context);
    void Restore() const;

  private:
    static constexpr size_t kSize = 256; // the context's last-path buffer
    LibraryContext* context_;
    char saved_[kSize];
};
// An exact duplicate (both texts), not remembered as the last path; null for a null record.
PathName* CopyPathName(const PathName* record, LibraryContext* context);

// Copies the full path into the buffer, cut to its size (always NUL-terminated).
void CopyPathText(const PathName* record, char* buffer, size_t bufferSize);

} // namespace kro

#endif
