/*
 * Exercises streams over a memory buffer, a byte counter, a file and a host's own functions
 * through the same set of calls. Seeks report refusal by a nonzero result, while failed reads,
 * writes and opens raise a code, which RaisedCode catches after clearing the context's errorCode.
 * StreamPtr closes its stream at the end of the scope, and the file tests rely on that: they use
 * inner blocks so that a file is closed before its text is compared. Tests with files take a path
 * from ScratchPath, which removes what an earlier run left there.
 */
#include "kro311/core/storage/stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/core/stream_test_support.h"

namespace kro {
namespace {

using test::RaisedCode;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a missing file shows up as a mismatch.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// when the function returns.
void WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(BufferStream, SeekToEndReadAndOverlongWrite) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    StreamPtr stream(NewBufferStream(bytes, 8, c), StreamCloser(c));
    EXPECT_EQ(SeekStream(stream.get(), 0, kSeekFromEnd), 0);
    // Position 8 is one past the last byte. It is a valid place to stand, but a read from there
    // raises.
    EXPECT_EQ(TellStream(stream.get()), 8);
    EXPECT_TRUE(IsStreamAtEnd(stream.get()));
    uint8_t one = 0;
    EXPECT_EQ(RaisedCode(c, [&] { ReadStreamBytes(stream.get(), &one, 1, c); }),
              kKroErrorReadPastEnd);

    SeekStream(stream.get(), 0, kSeekFromStart);
    uint8_t nine[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    // Nine bytes do not fit in eight, and the write is refused as a whole: the first eight are not
    // stored and the position stays at 0.
    EXPECT_EQ(RaisedCode(c, [&] { WriteStreamBytes(stream.get(), nine, 9, c); }),
              kKroErrorWriteFailed);
    EXPECT_EQ(bytes[0], 1); // nothing moved
    EXPECT_EQ(TellStream(stream.get()), 0);
}

TEST(BufferStream, SeeksOutsideTheBufferAreRefusedAndLeaveThePosition) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    uint8_t bytes[8] = {};
    StreamPtr stream(NewBufferStream(bytes, 8, c), StreamCloser(c));
    // Starting from 3 makes the relative cases below fail on either side: 3 - 4 is -1 and 3 + 6 is
    // 9, just outside the range 0 to 8.
    SeekStream(stream.get(), 3, kSeekFromStart);
    const struct {
        int64_t offset;
        int32_t origin;
    } refused[] = {{-1, kSeekFromStart},
                   {9, kSeekFromStart},
                   {-4, kSeekFromCurrent},
                   {6, kSeekFromCurrent},
                   {1, kSeekFromEnd},
                   {INT64_MAX, kSeekFromCurrent},
                   {0, 7}};
    for (const auto& seek : refused) {
        EXPECT_NE(SeekStream(stream.get(), seek.offset, seek.origin), 0) << seek.offset;
        EXPECT_EQ(TellStream(stream.get()), 3);
    }
    // From the end, 8 - 2 gives position 6, and the two bytes written there fill the buffer
    // exactly to its last byte.
    EXPECT_EQ(SeekStream(stream.get(), -2, kSeekFromEnd), 0);
    EXPECT_EQ(TellStream(stream.get()), 6);
    uint8_t two[2] = {0xaa, 0xbb};
    EXPECT_EQ(RaisedCode(c, [&] { WriteStreamBytes(stream.get(), two, 2, c); }), 0);
    EXPECT_EQ(bytes[6], 0xaa);
    EXPECT_EQ(bytes[7], 0xbb);
}

TEST(BufferStream, OriginShiftsPositionsOnBothSides) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    uint8_t bytes[4] = {10, 11, 12, 13};
    StreamPtr stream(NewBufferStream(bytes, 4, c), StreamCloser(c));
    stream->origin = 100; // a host says the buffer holds stream bytes 100..103
    EXPECT_NE(SeekStream(stream.get(), 0, kSeekFromStart), 0);
    // Positions are given in stream terms: 102 less the origin 100 is index 2, which holds 12.
    // Position 0 lies before the buffer and was refused, and the end is 100 + 4 = 104.
    ASSERT_EQ(SeekStream(stream.get(), 102, kSeekFromStart), 0);
    uint8_t value = 0;
    ReadStreamBytes(stream.get(), &value, 1, c);
    EXPECT_EQ(value, 12);
    SeekStream(stream.get(), 0, kSeekFromEnd);
    EXPECT_EQ(TellStream(stream.get()), 104);
    EXPECT_TRUE(IsStreamAtEnd(stream.get()));
}

TEST(CountingStream, MeasuresWritesAndSeeks) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    StreamPtr stream(NewCountingStream(c), StreamCloser(c));
    char bytes[5] = {};
    WriteStreamBytes(stream.get(), bytes, 5, c);
    WriteStreamBytes(stream.get(), bytes, 3, c);
    EXPECT_TRUE(IsStreamAtEnd(stream.get()));
    // Going back does not shrink the measured length. After 5 + 3 = 8 bytes, a seek to 2 and one
    // more byte leave the position at 3 and the length at 8.
    SeekStream(stream.get(), 2, kSeekFromStart);
    EXPECT_FALSE(IsStreamAtEnd(stream.get()));
    WriteStreamBytes(stream.get(), bytes, 1, c);
    EXPECT_EQ(TellStream(stream.get()), 3);
    EXPECT_EQ(StreamLength(stream.get()), 8);
    // A counting stream keeps no bytes, so reading raises even though the position 3 is below the
    // length.
    EXPECT_EQ(RaisedCode(c, [&] { ReadStreamBytes(stream.get(), bytes, 1, c); }),
              kKroErrorReadPastEnd);
    // 3 - 4 would be -1, and positions before the start are refused here as well.
    EXPECT_NE(SeekStream(stream.get(), -4, kSeekFromCurrent), 0);
}

TEST(FileStream, ModesOpenAsTheirNamesSay) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    const std::string path = test::ScratchPath("modes.bin");
    {
        StreamPtr writer(OpenFileStream(path.c_str(), kOpenWrite, c, true), StreamCloser(c));
        WriteStreamBytes(writer.get(), "abc", 3, c);
    }
    EXPECT_EQ(FileText(path), "abc");
    {
        // Append must keep the earlier "abc" and continue after it.
        StreamPtr appender(OpenFileStream(path.c_str(), kOpenAppend, c, true), StreamCloser(c));
        WriteStreamBytes(appender.get(), "de", 2, c);
    }
    EXPECT_EQ(FileText(path), "abcde");
    {
        StreamPtr reader(OpenFileStream(path.c_str(), kOpenRead, c, true), StreamCloser(c));
        char bytes[6] = {};
        ReadStreamBytes(reader.get(), bytes, 5, c);
        EXPECT_STREQ(bytes, "abcde");
        // The five bytes have been read, so one more raises, and the stream then reports its end.
        EXPECT_EQ(RaisedCode(c, [&] { ReadStreamBytes(reader.get(), bytes, 1, c); }),
                  kKroErrorReadPastEnd);
        EXPECT_TRUE(IsStreamAtEnd(reader.get()));
    }
    {
        // Reading starts at the front while writing goes to the end. The caller does not seek
        // between the two, yet 'f' must land after "abcde" and not over the 'b'.
        StreamPtr both(OpenFileStream(path.c_str(), kOpenAppendRead, c, true), StreamCloser(c));
        char first = 0;
        ReadStreamBytes(both.get(), &first, 1, c);
        EXPECT_EQ(first, 'a');
        WriteStreamBytes(both.get(), "f", 1, c);
    }
    EXPECT_EQ(FileText(path), "abcdef");
}

TEST(FileStream, UpdateCreatesOnlyAMissingFile) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    const std::string path = test::ScratchPath("update.bin");
    {
        StreamPtr created(OpenFileStream(path.c_str(), kOpenUpdate, c, true), StreamCloser(c));
        // Creation is reported as a status left in errorCode without raising: the open returns
        // normally and the stream can be used.
        EXPECT_EQ(c->errorCode, kKroStatusFileCreated);
        WriteStreamBytes(created.get(), "xyz", 3, c);
    }
    // The status would otherwise still be there, as the next open is not wrapped in RaisedCode,
    // which clears the code.
    c->errorCode = 0;
    {
        StreamPtr existing(OpenFileStream(path.c_str(), kOpenUpdate, c, true), StreamCloser(c));
        EXPECT_EQ(c->errorCode, 0);
        // An existing file is neither emptied nor appended to. Writing starts at position 0, so
        // "X" replaces just the first letter of "xyz".
        WriteStreamBytes(existing.get(), "X", 1, c);
    }
    EXPECT_EQ(FileText(path), "Xyz");
}

TEST(FileStream, UpdateOfAnUnreadableFileKeepsItsContent) {
    // Root may write the file in spite of its permissions, so the open would succeed and the test
    // would mean nothing.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    const std::string path = test::ScratchPath("readonly.bin");
    WriteFileText(path, "keep me");
    // The file exists but may not be written. A failed open must not be taken for a missing file,
    // since creating it afresh would lose the content.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    EXPECT_EQ(RaisedCode(c, [&] { OpenFileStream(path.c_str(), kOpenUpdate, c, true); }),
              kKroErrorFileOpen);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    EXPECT_EQ(FileText(path), "keep me");
}

TEST(FileStream, UpdateOfAFolderFailsWithoutCreatingAnything) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    const std::string folder = test::ScratchPath("folder");
    std::filesystem::create_directories(folder);
    // A folder cannot be opened for update, and the failure must not lead to the create step
    // either.
    EXPECT_EQ(RaisedCode(c, [&] { OpenFileStream(folder.c_str(), kOpenUpdate, c, true); }),
              kKroErrorFileOpen);
    EXPECT_NE(c->errorCode, kKroStatusFileCreated);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(FileStream, RefusesMissingPathsUnknownModesAndMissingFiles) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    const std::string missing = test::ScratchPath("missing.bin");
    // The casts pick the overload, as a bare nullptr would fit both path types. A null path raises
    // the bad-argument code, while an unknown mode such as 5 or -1 raises the same code as a file
    // that cannot be opened.
    EXPECT_EQ(RaisedCode(c, [&] { OpenFileStream(static_cast<const char*>(nullptr), 0, c, true); }),
              kKroErrorBadArgument);
    EXPECT_EQ(
        RaisedCode(c, [&] { OpenFileStream(static_cast<const PathName*>(nullptr), 0, c, true); }),
        kKroErrorBadArgument);
    EXPECT_EQ(RaisedCode(c, [&] { OpenFileStream(missing.c_str(), 5, c, true); }),
              kKroErrorFileOpen);
    EXPECT_EQ(RaisedCode(c, [&] { OpenFileStream(missing.c_str(), -1, c, true); }),
              kKroErrorFileOpen);
    EXPECT_EQ(RaisedCode(c, [&] { OpenFileStream(missing.c_str(), kOpenRead, c, true); }),
              kKroErrorFileOpen);
    // None of the refused opens may leave a new file behind.
    EXPECT_FALSE(std::filesystem::exists(missing));
    // A folder is no file to read, in either form (its reads would fail as a short file's).
    const std::string folder = std::filesystem::path(missing).parent_path().string();
    for (bool binary : {true, false})
        EXPECT_EQ(RaisedCode(c, [&] { OpenFileStream(folder.c_str(), kOpenRead, c, binary); }),
                  kKroErrorFileOpen)
            << binary;
}

TEST(FileStream, PlainTransfersCountInsteadOfRaising) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    const std::string path = test::ScratchPath("plain.bin");
    WriteFileText(path, "12345");
    StreamPtr stream(OpenFileStream(path.c_str(), kOpenRead, c, true), StreamCloser(c));
    // Starts at -1 so that a stored count, even 0, can be told from no store.
    int64_t count = -1;
    SetStreamPlainReadWrite(stream.get(), &count);
    char bytes[16] = {};
    // The function pointer is called directly, without the check for short reads in
    // ReadStreamBytes. Of 16 bytes asked for, 5 arrive; the count says so and nothing is raised.
    // The rest of the zeroed array ends the string.
    EXPECT_EQ(RaisedCode(c, [&] { stream->read(bytes, 16, stream->handle, stream->contextWord); }),
              0);
    EXPECT_EQ(count, 5);
    EXPECT_STREQ(bytes, "12345");
}

TEST(FileStream, CharactersAndPushBack) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    const std::string path = test::ScratchPath("chars.bin");
    // The explicit length makes a string of exactly two bytes.
    WriteFileText(path, std::string("a\xff", 2));
    StreamPtr stream(OpenFileStream(path.c_str(), kOpenRead, c, true), StreamCloser(c));
    EXPECT_EQ(ReadStreamChar(stream.get()), 'a');
    EXPECT_EQ(ReadStreamChar(stream.get()), 0xff); // a byte 255 is no end of file
    // A pushed-back byte must come back as 255 too and not as a negative number that could be
    // confused with EOF.
    UngetStreamChar(0xff, stream.get());
    EXPECT_EQ(ReadStreamChar(stream.get()), 0xff);
    EXPECT_EQ(ReadStreamChar(stream.get()), EOF);
    EXPECT_EQ(StreamLength(stream.get()), 2);
}

TEST(BufferStream, CharactersAndPushBack) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    uint8_t bytes[2] = {'z', 0xff};
    StreamPtr stream(NewBufferStream(bytes, 2, c), StreamCloser(c));
    EXPECT_EQ(ReadStreamChar(stream.get()), 'z');
    EXPECT_EQ(ReadStreamChar(stream.get()), 0xff);
    EXPECT_EQ(ReadStreamChar(stream.get()), EOF);
    // Push back must also work after an EOF answer, so that the last byte can be read again.
    UngetStreamChar(0xff, stream.get());
    EXPECT_EQ(ReadStreamChar(stream.get()), 0xff);
}

// A host stream that delivers fewer bytes than asked: the library turns that into 6 and 7.
int64_t ShortRead(void*, int64_t byteCount, void*, void*) {
    return byteCount - 1;
}
int64_t ShortWrite(const void*, int64_t byteCount, void*, void*) {
    return byteCount - 1;
}

TEST(HostStream, ShortTransfersRaise) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    // The record lives on the stack and belongs to the test, so it is never handed to a closer.
    Stream host{};
    host.read = ShortRead;
    host.write = ShortWrite;
    char bytes[4] = {};
    EXPECT_EQ(RaisedCode(c, [&] { ReadStreamBytes(&host, bytes, 4, c); }), kKroErrorReadPastEnd);
    EXPECT_EQ(RaisedCode(c, [&] { WriteStreamBytes(&host, bytes, 4, c); }), kKroErrorWriteFailed);
    // Without the matching operations, length and position are answered with -1, a seek with a
    // nonzero result and the end test with false; none of these calls crashes on the null
    // pointers.
    EXPECT_EQ(StreamLength(&host), -1);
    EXPECT_EQ(TellStream(&host), -1);
    EXPECT_NE(SeekStream(&host, 0, kSeekFromStart), 0);
    EXPECT_FALSE(IsStreamAtEnd(&host));
    EXPECT_EQ(ReadStreamChar(&host), EOF); // a short read of one byte delivers nothing
}

// A close that answers what the case says and counts its calls.
int gCloseCalls = 0;
// The handle is not a real pointer here but carries the answer as an integer. That leaves no room
// for a counter in it, so the calls are counted in a global.
int32_t CloseAnswering(void* handle, void*) {
    ++gCloseCalls;
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(handle));
}

TEST(WrittenStream, AFailedCloseRaisesOnceTheRecordIsFreed) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    // Any nonzero answer, positive or negative, counts as a failed close and raises the write
    // code. A stream without a close function has nothing that can fail.
    const struct {
        bool hasClose;
        intptr_t answer;
        int32_t code;
    } cases[] = {{true, 0, 0},
                 {true, 1, kKroErrorWriteFailed},
                 {true, -5, kKroErrorWriteFailed},
                 {false, 0, 0}};
    for (const auto& k : cases) {
        uint8_t bytes[4] = {};
        // Held by a raw pointer because CloseWrittenStream frees the record itself; a StreamPtr
        // would free it a second time.
        Stream* stream = NewBufferStream(bytes, 4, c);
        stream->handle = reinterpret_cast<void*>(k.answer);
        stream->close = k.hasClose ? CloseAnswering : nullptr;
        // The counter is global and must start from zero for each case.
        gCloseCalls = 0;
        // The record is freed either way (a sanitizer build sees a leak otherwise).
        EXPECT_EQ(RaisedCode(c, [&] { CloseWrittenStream(stream, c); }), k.code) << k.answer;
        EXPECT_EQ(gCloseCalls, k.hasClose ? 1 : 0) << "the close runs once";
    }
    // A null stream is accepted and raises nothing.
    EXPECT_EQ(RaisedCode(c, [&] { CloseWrittenStream(nullptr, c); }), 0);
}

} // namespace
} // namespace kro
