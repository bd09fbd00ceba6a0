// The StreamObject class (0x900000).
#include "kro311/core/storage/stream_object.h"

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"

namespace kro {
namespace {

// Gives a handle a Stream record and fills it from key and value lists. Creation walks its list in
// order: a counting or buffer key attaches a ready stream, and any other key first makes sure that
// some record exists. Setting changes single words of an attached record, and destroying closes
// it. The record hangs on lockedData, with a nonzero lockCount as the sign that it is there.
bool IsWordKey(uint32_t key) {
    switch (key) {
    case kStreamHandleKey:
    case kStreamReadFunctionKey:
    case kStreamWriteFunctionKey:
    case kStreamAtEndFunctionKey:
    case kStreamSeekFunctionKey:
    case kStreamTellFunctionKey:
    case kStreamCloseFunctionKey:
    case kStreamContextKey:
    case kStreamOriginKey:
        return true;
    default:
        return false;
    }
}

// Stores the value of a word key into its word of the record.
void StoreWord(Stream* stream, uint32_t key, AttributeList* list) {
    // The origin is taken as an integer and the other words as pointers, so it must branch off
    // before TakePointer consumes the value.
    if (key == kStreamOriginKey) {
        stream->origin = list->TakeInt();
        return;
    }
    void* word = list->TakePointer();
    switch (key) {
    case kStreamHandleKey:
        stream->handle = word;
        break;
    case kStreamReadFunctionKey:
        stream->read = reinterpret_cast<StreamReadFunction>(word);
        break;
    case kStreamWriteFunctionKey:
        stream->write = reinterpret_cast<StreamWriteFunction>(word);
        break;
    case kStreamAtEndFunctionKey:
        stream->atEnd = reinterpret_cast<StreamAtEndFunction>(word);
        break;
    case kStreamSeekFunctionKey:
        stream->seek = reinterpret_cast<StreamSeekFunction>(word);
        break;
    case kStreamTellFunctionKey:
        stream->tell = reinterpret_cast<StreamTellFunction>(word);
        break;
    case kStreamCloseFunctionKey:
        stream->close = reinterpret_cast<StreamCloseFunction>(word);
        break;
    // Only kStreamContextKey arrives here, because both callers admit just the keys that IsWordKey
    // accepts.
    default:
        stream->contextWord = word;
        break;
    }
}

// Makes `made` the handle's stream, closing one an earlier key of the same list made.
void ReplaceStream(kroobject* object, Stream* made) {
    // The new stream already exists when the old one is closed. Words stored in the old record are
    // not carried over, so word keys must follow the key that makes the stream.
    if (object->lockCount != 0) CloseStream(StreamOfObject(object), object->context);
    object->lockedData = made;
    object->lockCount = 1;
}

int32_t CreateStreamObject(kroobject* object, AttributeList* list) {
    LibraryContext* context = object->context;
    object->data = nullptr;
    object->dataSize = 1;
    // Must be 0 before the loop: ReplaceStream takes any other value as a sign of an attached
    // stream and would close it.
    object->lockCount = 0;
    object->lockedData = nullptr;
    while (list->HasMore()) {
        const uint32_t key = list->TakeWord();
        if (key == kCountingStreamKey) {
            ReplaceStream(object, NewCountingStream(context));
            continue;
        }
        if (key == kBufferStreamKey) {
            // The list is read in sequence, so the base address must be taken before the size.
            void* base = list->TakePointer();
            const int64_t size = list->TakeInt();
            ReplaceStream(object, NewBufferStream(base, size, context));
            continue;
        }
        // Even an unknown key makes a record here, while an empty list leaves the handle without a
        // stream.
        if (object->lockCount == 0) {
            // A record for the host's own handle: it may not be a FILE, so nothing is closed
            // unless the host names a close operation.
            ReplaceStream(object, NewFileStream(context));
            // Cleared only when the record is made, so a close key stored below or by a later set
            // stays in force.
            StreamOfObject(object)->close = nullptr;
        }
        if (IsWordKey(key))
            StoreWord(StreamOfObject(object), key, list);
        else
            SkipKeyValue(key, list);
    }
    return 0;
}

// Never makes or replaces a stream: counting and buffer keys are skipped, as are word keys when
// none is attached. Skipping still consumes the value, or the next TakeWord would read it as a
// key.
void SetStreamObject(kroobject* object, AttributeList* list) {
    while (list->HasMore()) {
        const uint32_t key = list->TakeWord();
        if (IsWordKey(key) && object->lockCount != 0)
            StoreWord(StreamOfObject(object), key, list);
        else
            SkipKeyValue(key, list);
    }
}

void DestroyStreamObject(kroobject* object) {
    if (object->lockCount == 0) return;
    CloseStream(StreamOfObject(object), object->context);
    // Clearing both fields makes a second destroy do nothing and StreamOfObject return null.
    object->lockedData = nullptr;
    object->lockCount = 0;
}

} // namespace

// The handle keeps ownership, so the pointer is good only until the stream is replaced or the
// handle destroyed.
Stream* StreamOfObject(const kroobject* object) {
    return object->lockCount != 0 ? static_cast<Stream*>(object->lockedData) : nullptr;
}

void InitStreamObjectClass(kroobject* object) {
    object->create = CreateStreamObject;
    object->destroy = DestroyStreamObject;
    object->set = SetStreamObject;
}

void RegisterStreamObjectClass(kroobject* library) {
    RegisterObjectClass(library, kStreamObjectTypeId, InitStreamObjectClass);
}

} // namespace kro
