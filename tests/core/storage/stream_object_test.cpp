/*
 * Creates stream objects from attribute lists and uses the Stream found behind the handle. The
 * fixture registers the class on a library handle, Create builds the object and returns the raised
 * code, and StreamOfObject then gives the record that the ordinary stream calls work on. The
 * leading key selects a counting stream, a stream over the host's buffer, or a record filled with
 * the host's own functions. The object owns that record until it is destroyed or released.
 */
#include "kro311/core/storage/stream_object.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "tests/core/stream_test_support.h"

namespace kro {
namespace {

// A library handle on a bare context with the StreamObject class registered.
struct StreamObjectFixture : ::testing::Test {
    std::unique_ptr<LibraryContext> context = test::MakeBareContext();
    kroobject library{};
    kroobject object{};

    // The class must be registered before Create runs, since CreateObject is given just a type id
    // to find it by.
    void SetUp() override {
        library.typeId = 0x100000;
        library.context = context.get();
        RegisterStreamObjectClass(&library);
    }
    // Runs after every test, including those that made no stream or have already destroyed it, so
    // releasing must cope with an object that holds nothing.
    void TearDown() override {
        test::RaisedCode(context.get(), [&] { ReleaseObject(&object, context.get()); });
    }
    int32_t Create(const AttributeArguments& arguments) {
        AttributeList list = arguments.List();
        return test::RaisedCode(
            context.get(), [&] { CreateObject(&library, kStreamObjectTypeId, &object, &list); });
    }
};

TEST_F(StreamObjectFixture, CountingStreamMeasuresWhatIsWritten) {
    ASSERT_EQ(Create(AttributeArguments().Word(kCountingStreamKey)), 0);
    // The lock count is 1 while a stream exists. The data pointer stays null, so the record is
    // reached through StreamOfObject.
    EXPECT_EQ(object.lockCount, 1);
    EXPECT_EQ(object.dataSize, 1);
    EXPECT_EQ(object.data, nullptr);
    Stream* stream = StreamOfObject(&object);
    ASSERT_NE(stream, nullptr);
    WriteStreamBytes(stream, "12345", 5, context.get());
    EXPECT_EQ(TellStream(stream), 5);
}

TEST_F(StreamObjectFixture, BufferStreamWritesIntoTheHostsMemory) {
    uint8_t bytes[4] = {};
    ASSERT_EQ(Create(AttributeArguments().Word(kBufferStreamKey).Pointer(bytes).Int(4)), 0);
    Stream* stream = StreamOfObject(&object);
    ASSERT_NE(stream, nullptr);
    WriteStreamBytes(stream, "abcd", 4, context.get());
    EXPECT_EQ(bytes[3], 'd');
    // The four bytes are used up, so a fifth must raise instead of writing past the host's array.
    EXPECT_EQ(
        test::RaisedCode(context.get(), [&] { WriteStreamBytes(stream, "e", 1, context.get()); }),
        kKroErrorWriteFailed);
}

// Counts its calls through the handle, which lets the test tell which handle the library passed.
int64_t HostRead(void* buffer, int64_t byteCount, void* handle, void*) {
    auto* counter = static_cast<int*>(handle);
    ++*counter;
    std::memset(buffer, 'h', static_cast<size_t>(byteCount));
    return byteCount;
}

int64_t HostTell(void*, void*) {
    return 77;
}

TEST_F(StreamObjectFixture, HostOperationsFillTheRecordAndSetReplacesThem) {
    int calls = 0;
    int other = 0;
    // Each key is followed by its value, so the order within a pair matters.
    ASSERT_EQ(Create(AttributeArguments()
                         .Word(kStreamHandleKey)
                         .Pointer(&calls)
                         .Word(kStreamReadFunctionKey)
                         .Pointer(reinterpret_cast<void*>(HostRead))
                         .Word(kStreamTellFunctionKey)
                         .Pointer(reinterpret_cast<void*>(HostTell))
                         .Word(kStreamOriginKey)
                         .Int(12)),
              0);
    Stream* stream = StreamOfObject(&object);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->origin, 12);
    EXPECT_EQ(stream->close, nullptr); // the host's handle is never closed by the library
    char byte = 0;
    ReadStreamBytes(stream, &byte, 1, context.get());
    EXPECT_EQ(byte, 'h');
    EXPECT_EQ(calls, 1);
    // The host's answer comes back unchanged; the origin of 12 is not added to 77.
    EXPECT_EQ(TellStream(stream), 77);

    AttributeArguments set;
    set.Word(kStreamHandleKey).Pointer(&other).Word(0x330041).Text("ignored");
    AttributeList list = set.List();
    // The stream pointer fetched before this call is used again after it, so set has to change the
    // record in place. The next read then counts in other instead of calls.
    ASSERT_EQ(test::RaisedCode(context.get(), [&] { object.set(&object, &list); }), 0);
    ReadStreamBytes(stream, &byte, 1, context.get());
    EXPECT_EQ(other, 1);
}

// Creating without any key is no error: the call returns 0, but the lock count stays 0 and there
// is no stream to fetch.
TEST_F(StreamObjectFixture, EmptyListMakesNoStream) {
    ASSERT_EQ(Create(AttributeArguments()), 0);
    EXPECT_EQ(object.lockCount, 0);
    EXPECT_EQ(StreamOfObject(&object), nullptr);
}

TEST_F(StreamObjectFixture, DestroyClosesTheStreamOnce) {
    // The counting key is given twice, and creation must still return 0.
    ASSERT_EQ(Create(AttributeArguments().Word(kCountingStreamKey).Word(kCountingStreamKey)), 0);
    object.destroy(&object);
    EXPECT_EQ(object.lockCount, 0);
    EXPECT_EQ(StreamOfObject(&object), nullptr);
    object.destroy(&object); // nothing left to close (ASan would see a double free)
}

} // namespace
} // namespace kro
