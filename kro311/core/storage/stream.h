// Streams: every byte the library moves to or from a file, a memory buffer or a host channel
// passes through one record of a handle and six operations. The library builds three kinds
// (file, counting, buffer); a host may fill a record with operations of its own.
//
// Operations receive the record's context word. The library's own operations raise through
// it (kKroErrorReadPastEnd, kKroErrorWriteFailed) and answer the number of bytes moved; a host's
// operations cannot raise and answer how many bytes they moved, and the library's callers turn
// a short count into kKroErrorReadPastEnd or kKroErrorWriteFailed. Positions and offsets are 64-bit
// here (32-bit in the original).
#ifndef KRO311_CORE_STORAGE_STREAM_H
#define KRO311_CORE_STORAGE_STREAM_H

#include <cstdint>
#include <cstdio>
#include <memory>

#include "kro311/kro311.h"

struct LibraryContext;
struct PathName;

namespace kro {

using StreamReadFunction = int64_t (*)(void* buffer, int64_t byteCount, void* handle,
                                       void* contextWord);
using StreamWriteFunction = int64_t (*)(const void* buffer, int64_t byteCount, void* handle,
                                        void* contextWord);
// Non-zero at the end.
using StreamAtEndFunction = int32_t (*)(void* handle, void* contextWord);
// Origin 0 start, 1 current position, 2 end. Answers 0 when the position was set, non-zero when
// the target is not a position of the stream (the position is then unchanged).
using StreamSeekFunction = int32_t (*)(void* handle, int64_t offset, int32_t origin,
                                       void* contextWord);
using StreamTellFunction = int64_t (*)(void* handle, void* contextWord);
using StreamCloseFunction = int32_t (*)(void* handle, void* contextWord);

enum StreamSeekOrigin : int32_t {
    kSeekFromStart = 0,
    kSeekFromCurrent = 1,
    kSeekFromEnd = 2,
};

struct Stream {
    void* block;  // the memory block that holds this record (freed by CloseStream)
    void* handle; // the FILE of a file stream; this record for counting and buffer streams
    StreamReadFunction read;
    StreamWriteFunction write;
    StreamAtEndFunction atEnd;
    StreamSeekFunction seek;
    StreamTellFunction tell;
    StreamCloseFunction close; // null: nothing to close
    void* contextWord; // the LibraryContext, or the count variable of a plain-transfer stream
    int64_t origin;    // stream position of a buffer stream's first byte
};

// Open modes of OpenFileStream.
enum StreamOpenMode : int32_t {
    kOpenRead = 0,
    kOpenWrite = 1, // truncate or create
    kOpenUpdate = 2,
    kOpenAppend = 3,
    kOpenAppendRead = 4,
};

// A file stream record with the file operations and the context; the caller fills the handle.
// Record builders raise kKroErrorNoMemory when memory runs out (without a context they answer
// null).
Stream* NewFileStream(LibraryContext* context);
// Opens the file at path in the mode, in binary or text mode. Update mode opens an existing
// file for reading and writing and, only when the file does not exist, creates it and leaves
// status kKroStatusFileCreated in the context's error word. Raises kKroErrorBadArgument without a
// path, kKroErrorFileOpen when the file cannot be opened or the mode is unknown, kKroErrorNoMemory
// when memory runs out.
Stream* OpenFileStream(const char* path, int32_t mode, LibraryContext* context, bool binary);
// The same on the full path of a path record (kKroErrorBadArgument without a record).
Stream* OpenFileStream(const PathName* path, int32_t mode, LibraryContext* context, bool binary);
// Replaces read and write by transfers that store the number of bytes moved in *count and
// never raise.
void SetStreamPlainReadWrite(Stream* stream, int64_t* count);
Stream* NewCountingStream(LibraryContext* context);
// A stream over size bytes at base, positions 0 .. size.
Stream* NewBufferStream(void* base, int64_t size, LibraryContext* context);

// Calls the close operation when one is set, then frees the record. Null does nothing.
void CloseStream(Stream* stream, LibraryContext* context);
// The same for a stream that was written to: a close that fails (the last bytes not flushed)
// raises kKroErrorWriteFailed after the record is freed.
void CloseWrittenStream(Stream* stream, LibraryContext* context);
// Operations a host left out: tell answers -1, seek refuses (non-zero), at-end answers false.
int64_t TellStream(Stream* stream);
int32_t SeekStream(Stream* stream, int64_t offset, int32_t origin);
bool IsStreamAtEnd(Stream* stream);
// The next byte (0..255) or EOF at the end. File streams read their buffered file; other kinds
// answer EOF when at their end and otherwise read one byte.
int ReadStreamChar(Stream* stream);
// Puts back the byte that ReadStreamChar answered last (EOF puts back nothing).
void UngetStreamChar(int character, Stream* stream);
// Whether the stream is one of the library's file streams (its handle is a FILE).
bool IsFileStream(const Stream* stream);
// The length of the stream: tell after a seek to the end, the position restored. -1 when the
// stream cannot seek.
int64_t StreamLength(Stream* stream);

// Reads or writes exactly byteCount bytes; a short transfer (a host stream's) raises
// kKroErrorReadPastEnd or kKroErrorWriteFailed.
void ReadStreamBytes(Stream* stream, void* buffer, int64_t byteCount, LibraryContext* context);
void WriteStreamBytes(Stream* stream, const void* buffer, int64_t byteCount,
                      LibraryContext* context);
// Seeks and raises `code` when the stream refuses the position. A writer passes
// kKroErrorWriteFailed: a file stream's seek writes out what it holds, and fails when that does.
void SeekStreamOrRaise(Stream* stream, int64_t offset, int32_t origin, LibraryContext* context,
                       int32_t code = kKroErrorReadPastEnd);

// Owns a stream record and closes it when it goes out of scope.
class StreamCloser {
  public:
    explicit StreamCloser(LibraryContext* context) : context_(context) {}
    void operator()(Stream* stream) const { CloseStream(stream, context_); }

  private:
    LibraryContext* context_;
};
using StreamPtr = std::unique_ptr<Stream, StreamCloser>;

} // namespace kro

#endif
