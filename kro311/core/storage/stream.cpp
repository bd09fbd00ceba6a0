// Streams: every byte the library moves to or from a file, a memory buffer or a host channel passes
// through one record of a handle and six operations.
#include "kro311/core/storage/stream.h"

#include <cerrno>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/kro311.h"
#include "platform/temporary_files.h"

namespace kro {
namespace {

// Builds stream records and moves data through whatever operations they carry. A builder takes a
// zeroed record from AllocRecord and installs matching operations; the wrappers at the end then
// pass the record's handle and context word to them. A file stream's handle is a FILE, while
// counting and buffer streams point the handle at their own record, so an operation works only
// with the kind of handle it was installed for. The context word is the library context until
// SetStreamPlainReadWrite turns it into a count variable. Closing comes last, since it frees the
// record itself.
LibraryContext* ContextOf(void* contextWord) {
    return static_cast<LibraryContext*>(contextWord);
}

FILE* FileOf(void* handle) {
    return static_cast<FILE*>(handle);
}

// ---- file stream ----

int64_t FileRead(void* buffer, int64_t byteCount, void* handle, void* contextWord) {
    // A negative count must stop here, as the cast to size_t would turn it into a huge one.
    if (byteCount <= 0) return 0;
    size_t moved = std::fread(buffer, 1, static_cast<size_t>(byteCount), FileOf(handle));
    if (moved != static_cast<size_t>(byteCount))
        RaiseError(kKroErrorReadPastEnd, ContextOf(contextWord), Refusal::kStreamPastItsEnd);
    return byteCount;
}

// A full count means only that the C library took the bytes, perhaps into its buffer. A failure to
// write them out can show up later, in a seek or in the close, which is why CloseWrittenStream
// checks the close result.
int64_t FileWrite(const void* buffer, int64_t byteCount, void* handle, void* contextWord) {
    if (byteCount <= 0) return 0;
    size_t moved = std::fwrite(buffer, 1, static_cast<size_t>(byteCount), FileOf(handle));
    if (moved != static_cast<size_t>(byteCount))
        RaiseError(kKroErrorWriteFailed, ContextOf(contextWord));
    return byteCount;
}

// The flag is set only once a read has tried to go past the end. After reading exactly the last
// byte this still answers 0, unlike the buffer stream, which compares positions.
int32_t FileAtEnd(void* handle, void*) {
    return std::feof(FileOf(handle)) != 0 ? 1 : 0;
}

int32_t FileSeek(void* handle, int64_t offset, int32_t origin, void*) {
    int whence = origin == kSeekFromStart     ? SEEK_SET
                 : origin == kSeekFromCurrent ? SEEK_CUR
                 : origin == kSeekFromEnd     ? SEEK_END
                                              : -1;
    // An unknown origin is refused before the file is touched.
    if (whence < 0) return -1;
    return fseeko(FileOf(handle), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

// A failed ftello gives -1, the same answer TellStream gives for a stream without tell.
int64_t FileTell(void* handle, void*) {
    return static_cast<int64_t>(ftello(FileOf(handle)));
}

// The handle is null when a record from NewFileStream was never given a file. Otherwise fclose
// also flushes, so a non-zero answer can mean lost output.
int32_t FileClose(void* handle, void*) {
    return handle == nullptr ? 0 : std::fclose(FileOf(handle));
}

// Plain transfers: the number moved goes to the count variable; short transfers are no error.
int64_t PlainRead(void* buffer, int64_t byteCount, void* handle, void* contextWord) {
    // Here the context word is the caller's count variable, not a library context, so there is
    // nothing to raise through. The count is stored on every call, as 0 for a zero or negative
    // request.
    size_t moved =
        byteCount <= 0 ? 0 : std::fread(buffer, 1, static_cast<size_t>(byteCount), FileOf(handle));
    *static_cast<int64_t*>(contextWord) = static_cast<int64_t>(moved);
    return static_cast<int64_t>(moved);
}

int64_t PlainWrite(const void* buffer, int64_t byteCount, void* handle, void* contextWord) {
    size_t moved =
        byteCount <= 0 ? 0 : std::fwrite(buffer, 1, static_cast<size_t>(byteCount), FileOf(handle));
    *static_cast<int64_t*>(contextWord) = static_cast<int64_t>(moved);
    return static_cast<int64_t>(moved);
}

// ---- positions shared by the counting and the buffer stream ----

// The position a seek leads to, or false when it overflows or falls outside [low, high].
bool SeekTarget(int64_t position, int64_t end, int64_t offset, int32_t origin, int64_t low,
                int64_t high, int64_t* target) {
    int64_t base = origin == kSeekFromStart     ? 0
                   : origin == kSeekFromCurrent ? position
                   : origin == kSeekFromEnd     ? end
                                                : -1;
    // Rejects an unknown origin, so the placeholder base of -1 is never used.
    if (origin < kSeekFromStart || origin > kSeekFromEnd) return false;
    int64_t result = 0;
    // The sum is checked for overflow before the range test, since a wrapped result could land
    // inside the range. The target is written only on success, which leaves the caller's position
    // untouched after a refusal.
    if (__builtin_add_overflow(base, offset, &result)) return false;
    if (result < low || result > high) return false;
    *target = result;
    return true;
}

// ---- counting stream ----

struct CountingStreamRecord {
    // Must stay the first member: AllocRecord treats the start of the record as a Stream.
    Stream stream;
    int64_t position;
    // The furthest position a write has reached; it never shrinks. After writing 100 bytes,
    // seeking to 20 and writing 8, position is 28 and length still 100.
    int64_t length;
};

CountingStreamRecord* CountingOf(void* handle) {
    return static_cast<CountingStreamRecord*>(handle);
}

// Raises for any count, even zero, because the stream keeps no bytes to give back.
int64_t CountingRead(void*, int64_t, void*, void* contextWord) {
    RaiseError(kKroErrorReadPastEnd, ContextOf(contextWord));
}

int64_t CountingWrite(const void*, int64_t byteCount, void* handle, void* contextWord) {
    CountingStreamRecord* record = CountingOf(handle);
    if (byteCount <= 0) return 0;
    if (__builtin_add_overflow(record->position, byteCount, &record->position))
        RaiseError(kKroErrorWriteFailed, ContextOf(contextWord));
    if (record->position > record->length) record->length = record->position;
    return byteCount;
}

// A position beyond length, which a seek may set, does not count as the end.
int32_t CountingAtEnd(void* handle, void*) {
    return CountingOf(handle)->position == CountingOf(handle)->length ? 1 : 0;
}

// The target may lie past length, and only a following write extends it: 10 bytes written, a seek
// to 50 and 4 more bytes give a length of 54.
int32_t CountingSeek(void* handle, int64_t offset, int32_t origin, void*) {
    CountingStreamRecord* record = CountingOf(handle);
    int64_t target = 0;
    if (!SeekTarget(record->position, record->length, offset, origin, 0, INT64_MAX, &target))
        return -1;
    record->position = target;
    return 0;
}

int64_t CountingTell(void* handle, void*) {
    return CountingOf(handle)->position;
}

// ---- buffer stream ----

struct BufferStreamRecord {
    Stream stream;
    uint8_t* base;
    // Reads and writes advance cursor and position by the same amount, and a seek recomputes
    // cursor from base.
    uint8_t* cursor;
    int64_t position;
    int64_t size;
};

BufferStreamRecord* BufferOf(void* handle) {
    return static_cast<BufferStreamRecord*>(handle);
}

// Whether byteCount bytes from the current position lie inside the buffer. The origin is the
// position of base, and a host may set it to anything, so both ends are checked.
bool BufferHolds(const BufferStreamRecord* record, int64_t byteCount) {
    int64_t first = record->position - record->stream.origin;
    // Comparing with size - first avoids adding two large numbers that might overflow. With size
    // 100 and first 90, a count of 10 fits and 11 does not.
    return first >= 0 && byteCount >= 0 && first <= record->size &&
           byteCount <= record->size - first;
}

int64_t BufferRead(void* buffer, int64_t byteCount, void* handle, void* contextWord) {
    BufferStreamRecord* record = BufferOf(handle);
    // The check comes before the copy, so a refused read moves nothing. A negative count raises
    // here, whereas a file stream treats it as nothing to do.
    if (!BufferHolds(record, byteCount))
        RaiseError(kKroErrorReadPastEnd, ContextOf(contextWord), Refusal::kStreamPastItsEnd);
    // An empty buffer may have a null base, which must not reach memcpy even for zero bytes.
    if (byteCount == 0) return 0;
    std::memcpy(buffer, record->cursor, static_cast<size_t>(byteCount));
    record->cursor += byteCount;
    record->position += byteCount;
    return byteCount;
}

// The buffer never grows: a write that does not fit whole is refused whole, with cursor and
// position unchanged.
int64_t BufferWrite(const void* buffer, int64_t byteCount, void* handle, void* contextWord) {
    BufferStreamRecord* record = BufferOf(handle);
    if (!BufferHolds(record, byteCount)) RaiseError(kKroErrorWriteFailed, ContextOf(contextWord));
    if (byteCount == 0) return 0;
    std::memcpy(record->cursor, buffer, static_cast<size_t>(byteCount));
    record->cursor += byteCount;
    record->position += byteCount;
    return byteCount;
}

int32_t BufferAtEnd(void* handle, void*) {
    const BufferStreamRecord* record = BufferOf(handle);
    return record->position - record->stream.origin >= record->size ? 1 : 0;
}

// Positions count from origin, not from zero. With origin 1000 and size 100 the valid range is
// 1000 to 1100, so offset 0 from the start is refused and offset 0 from the end leads to 1100,
// just past the last byte.
int32_t BufferSeek(void* handle, int64_t offset, int32_t origin, void*) {
    BufferStreamRecord* record = BufferOf(handle);
    int64_t low = record->stream.origin;
    int64_t high = 0;
    if (__builtin_add_overflow(low, record->size, &high)) return -1;
    int64_t target = 0;
    if (!SeekTarget(record->position, high, offset, origin, low, high, &target)) return -1;
    record->position = target;
    record->cursor = record->base + (target - low);
    return 0;
}

int64_t BufferTell(void* handle, void*) {
    return BufferOf(handle)->position;
}

// Without a context a failed allocation answers null (there is nowhere to raise to).
template <class Record> Record* AllocRecord(LibraryContext* context) {
    void* block = AllocMemory(sizeof(Record), context);
    if (block == nullptr) return nullptr;
    // The builders rely on the zeroing: operations they do not set stay null, and positions,
    // length and origin start at 0.
    std::memset(block, 0, sizeof(Record));
    Record* record = static_cast<Record*>(block);
    // The cast holds because each record type is a Stream or begins with one. CloseStream later
    // frees the record through block.
    reinterpret_cast<Stream*>(record)->block = block;
    reinterpret_cast<Stream*>(record)->contextWord = context;
    return record;
}

} // namespace

// The handle stays null until the caller sets it. Closing works before that, but reading and
// writing need the file.
Stream* NewFileStream(LibraryContext* context) {
    Stream* stream = AllocRecord<Stream>(context);
    if (stream == nullptr) return nullptr;
    stream->read = FileRead;
    stream->write = FileWrite;
    stream->atEnd = FileAtEnd;
    stream->seek = FileSeek;
    stream->tell = FileTell;
    stream->close = FileClose;
    return stream;
}

Stream* OpenFileStream(const char* path, int32_t mode, LibraryContext* context, bool binary) {
    if (path == nullptr) RaiseError(kKroErrorBadArgument, context);
    static constexpr const char* kBinaryModes[] = {"rb", "wb", "rb+", "ab", "ab+"};
    static constexpr const char* kTextModes[] = {"r", "w", "r+", "a", "a+"};
    // The mode indexes both tables above, so this check keeps the index in range, and the tables
    // must follow the order of StreamOpenMode.
    if (mode < kOpenRead || mode > kOpenAppendRead) RaiseError(kKroErrorFileOpen, context);
    // Allocated before the file is opened, so a raise for lack of memory leaves no open file
    // behind.
    Stream* stream = NewFileStream(context);
    const char* openMode = binary ? kBinaryModes[mode] : kTextModes[mode];
    // Only a regular file: a FIFO, a device or a socket would hold the open (and, through the
    // interface lock, every thread of the host) until its other end came, or never end.
    bool notRegular = false;
    FILE* file = platform::OpenRegularFileStream(path, openMode, &notRegular);
    if (file == nullptr && !notRegular && mode == kOpenUpdate && errno == ENOENT) {
        // Create only a file that does not exist: any other failure must not truncate it, and
        // the exclusive open keeps a file that appeared meanwhile.
        file = platform::OpenRegularFileStream(path, binary ? "wb+x" : "w+x", &notRegular);
        // EEXIST means the file appeared between the two opens. It is then opened as an existing
        // file, without the created status.
        if (file != nullptr)
            SetContextErrorCode(context, kKroStatusFileCreated);
        else if (errno == EEXIST)
            file = platform::OpenRegularFileStream(path, openMode, &notRegular);
    }
    if (file == nullptr) {
        // The C library's own buffer could not be had: that is memory, not the file.
        const int why = errno;
        // The record is freed before either raise, because RaiseError does not return. The error
        // number was saved first, as freeing may change it.
        FreeMemory(stream->block, context);
        if (why == ENOMEM) RaiseError(kKroErrorNoMemory, context);
        RaiseError(kKroErrorFileOpen, context,
                   why == EISDIR   ? Refusal::kFileIsFolder
                   : notRegular    ? Refusal::kFileNotRegular
                   : why == ENOENT ? Refusal::kFileMissing
                                   : Refusal::kFileNotOpened);
    }
    stream->handle = file;
    return stream;
}

Stream* OpenFileStream(const PathName* path, int32_t mode, LibraryContext* context, bool binary) {
    if (path == nullptr) RaiseError(kKroErrorBadArgument, context);
    return OpenFileStream(path->current, mode, context, binary);
}

// Read, write and the context word must change together, since FileRead would take the count
// variable for a library context. This suits file streams only, because the plain operations use
// the handle as a FILE. The remaining file operations ignore the context word and keep working.
// The count variable must live as long as the transfers do.
void SetStreamPlainReadWrite(Stream* stream, int64_t* count) {
    stream->read = PlainRead;
    stream->write = PlainWrite;
    stream->contextWord = count;
}

Stream* NewCountingStream(LibraryContext* context) {
    CountingStreamRecord* record = AllocRecord<CountingStreamRecord>(context);
    if (record == nullptr) return nullptr;
    Stream* stream = &record->stream;
    stream->handle = record;
    stream->read = CountingRead;
    stream->write = CountingWrite;
    stream->atEnd = CountingAtEnd;
    stream->seek = CountingSeek;
    stream->tell = CountingTell;
    return stream;
}

Stream* NewBufferStream(void* base, int64_t size, LibraryContext* context) {
    // A null base is accepted only with size 0. The memory stays the caller's: no close operation
    // is installed, and closing the stream frees just the record.
    if (size < 0 || (base == nullptr && size != 0)) RaiseError(kKroErrorBadArgument, context);
    BufferStreamRecord* record = AllocRecord<BufferStreamRecord>(context);
    if (record == nullptr) return nullptr;
    Stream* stream = &record->stream;
    stream->handle = record;
    stream->read = BufferRead;
    stream->write = BufferWrite;
    stream->atEnd = BufferAtEnd;
    stream->seek = BufferSeek;
    stream->tell = BufferTell;
    record->base = static_cast<uint8_t*>(base);
    record->cursor = record->base;
    record->size = size;
    return stream;
}

// The close operation must run first, because it is read from the record that is then freed. Its
// answer is dropped here, so a failed flush goes unreported. The pointer is invalid afterwards.
void CloseStream(Stream* stream, LibraryContext* context) {
    if (stream == nullptr) return;
    if (stream->close != nullptr) stream->close(stream->handle, stream->contextWord);
    FreeMemory(stream->block, context);
}

void CloseWrittenStream(Stream* stream, LibraryContext* context) {
    if (stream == nullptr) return;
    const int32_t closed =
        stream->close != nullptr ? stream->close(stream->handle, stream->contextWord) : 0;
    // Cleared so that CloseStream does not close the same handle a second time.
    stream->close = nullptr;
    CloseStream(stream, context);
    // Raised last, once the record is gone, so the failure leaks nothing.
    if (closed != 0) RaiseError(kKroErrorWriteFailed, context);
}

// A host may leave operations out: a stream without tell answers -1, one without seek refuses
// every seek, one without an end test is never at its end.
int64_t TellStream(Stream* stream) {
    return stream->tell != nullptr ? stream->tell(stream->handle, stream->contextWord) : -1;
}

int32_t SeekStream(Stream* stream, int64_t offset, int32_t origin) {
    return stream->seek != nullptr
               ? stream->seek(stream->handle, offset, origin, stream->contextWord)
               : -1;
}

bool IsStreamAtEnd(Stream* stream) {
    return stream->atEnd != nullptr && stream->atEnd(stream->handle, stream->contextWord) != 0;
}

// The kind is told by tell because SetStreamPlainReadWrite replaces read and write; a file stream
// with plain transfers is still recognised.
bool IsFileStream(const Stream* stream) {
    return stream->tell == FileTell;
}

int ReadStreamChar(Stream* stream) {
    // Goes round the read operation, since FileRead would raise at the end of the file where this
    // function must answer EOF.
    if (IsFileStream(stream)) return std::getc(FileOf(stream->handle));
    // The end is tested first because the library's buffer read raises instead of answering a
    // short count.
    if (stream->read == nullptr || IsStreamAtEnd(stream)) return EOF;
    unsigned char byte = 0;
    if (stream->read(&byte, 1, stream->handle, stream->contextWord) != 1) return EOF;
    return byte;
}

// For other kinds only the position moves back one byte and the character itself is not stored. If
// the stream refuses the seek, nothing is put back.
void UngetStreamChar(int character, Stream* stream) {
    if (character == EOF) return;
    if (IsFileStream(stream))
        std::ungetc(character, FileOf(stream->handle));
    else
        SeekStream(stream, -1, kSeekFromCurrent);
}

// Moves the stream to its end and back, so it is unfit for a stream that cannot seek; the first
// test then answers -1, with the position unchanged.
int64_t StreamLength(Stream* stream) {
    int64_t here = TellStream(stream);
    if (here < 0 || SeekStream(stream, 0, kSeekFromEnd) != 0) return -1;
    int64_t length = TellStream(stream);
    SeekStream(stream, here, kSeekFromStart);
    return length;
}

// The library's raising operations report a short read themselves. The comparison catches those
// that only answer a count: a host's, and plain transfers.
void ReadStreamBytes(Stream* stream, void* buffer, int64_t byteCount, LibraryContext* context) {
    if (byteCount <= 0) return;
    if (stream->read == nullptr ||
        stream->read(buffer, byteCount, stream->handle, stream->contextWord) != byteCount)
        RaiseError(kKroErrorReadPastEnd, context);
}

void WriteStreamBytes(Stream* stream, const void* buffer, int64_t byteCount,
                      LibraryContext* context) {
    // A count of zero or less succeeds even on a stream without a write operation.
    if (byteCount <= 0) return;
    if (stream->write == nullptr ||
        stream->write(buffer, byteCount, stream->handle, stream->contextWord) != byteCount)
        RaiseError(kKroErrorWriteFailed, context);
}

// Any non-zero seek answer becomes a raise, so the code after a call can rely on the new position.
void SeekStreamOrRaise(Stream* stream, int64_t offset, int32_t origin, LibraryContext* context,
                       int32_t code) {
    if (stream->seek == nullptr || SeekStream(stream, offset, origin) != 0)
        RaiseError(code, context);
}

} // namespace kro
