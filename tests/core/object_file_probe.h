// Readers of whole object files that accept any content, for the corrupted-input tests and the
// fuzz targets: each answers 0 or the error code the readers raised.
#ifndef KRO311_TESTS_CORE_OBJECT_FILE_PROBE_H
#define KRO311_TESTS_CORE_OBJECT_FILE_PROBE_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_file_text.h"
#include "test_keywords.h"

namespace kro::test {

// Room for one value of every stored type, under keys of every shape.
struct ProbeRooms {
    // Elements per counted array and the length of the backing rows below, so a capacity given in
    // an ArrayRoom must be worked out from this number.
    static constexpr int kArrayCapacity = 64;
    ColorInfo info{};
    char text[128] = {};
    uint32_t code = 0;
    uint32_t codes[5] = {};
    float elements[9] = {};
    int32_t integers[4] = {};
    int32_t pair[2] = {};
    int16_t shorts[2] = {};
    uint8_t byte = 0;
    double doubles[2] = {};
    float typed[3] = {};
    float arrayElements[3][kArrayCapacity] = {};
    uint8_t bytes[kArrayCapacity] = {};
    ArrayRoom floatArrays[1] = {{kArrayCapacity, 0, arrayElements[0]}};
    // An element under this key is a pair of 4-byte values, so a row of 64 holds 32 of them and
    // the capacity is halved.
    ArrayRoom pairArrays[2] = {{kArrayCapacity / 2, 0, arrayElements[1]},
                               {kArrayCapacity / 2, 0, arrayElements[2]}};
    ArrayRoom byteArrays[1] = {{kArrayCapacity, 0, bytes}};
    kroobject nested{};
    // The rooms point into this object's own members, so a copied ProbeRooms would still fill the
    // original. Both text keys share one buffer, the second with a capacity of 8 in place of 128.
    RecordRoom rooms[16] = {
        RecordRoom::Info(&info),
        RecordRoom::Text(0x330041, text, sizeof text),
        RecordRoom::Plain(0x30a0a1, &code, 1),
        RecordRoom::Plain(0x30c0a5, codes, 5),
        RecordRoom::Plain(0x4020e9, elements, 9),
        RecordRoom::Plain(0x704084, integers, 4),
        RecordRoom::Plain(0x2110c1, pair, 1),
        RecordRoom::Plain(0x211062, shorts, 2),
        RecordRoom::Plain(0x212021, &byte, 1),
        RecordRoom::Plain(0x213102, doubles, 2),
        RecordRoom::Typed(0x214163, kValueFloat, typed, 3),
        RecordRoom::Arrays(0x5050f1, floatArrays),
        RecordRoom::Arrays(0x2150d2, pairArrays),
        RecordRoom::Arrays(0x71c031, byteArrays),
        RecordRoom::Object(0, &nested),
        RecordRoom::Text(0x301041, text, 8),
    };
};

// Every class reads its block with the probe rooms, nested objects included.
inline void ProbeObjectRead(kroobject* object, ObjectIo* io);

// Answers true for whatever type id the file gives, so no id is turned down as an unknown class.
// Clearing the object first leaves its other slots null.
inline bool ProbeInitializer(kroobject* object, uint32_t typeId, LibraryContext* context) {
    std::memset(object, 0, sizeof *object);
    object->typeId = typeId;
    object->context = context;
    object->read = ProbeObjectRead;
    return true;
}

inline void ProbeObjectRead(kroobject* object, ObjectIo* io) {
    // A new set of rooms for each object read. They live on the heap because a nested object leads
    // back into this function, and rooms in the frame would cost stack at each level.
    auto rooms = std::make_unique<ProbeRooms>();
    BinaryObjectReader reader(io, object->context);
    // The initializer belongs to a reader, not to the context, so this reader needs it again for
    // the nested objects it meets.
    reader.SetClassInitializer(ProbeInitializer);
    reader.ReadObject(rooms->rooms);
}

// Header, chain of top-level blocks, each object read, then the ColorInfo search over the
// same chain.
inline void WalkBinaryFile(BinaryObjectReader& reader, bool searchColorInfo) {
    // A header word of 0 ends the walk without a raise, so the probe answers 0 for it.
    const uint32_t first = reader.ReadHeader(kBinaryFormWord);
    if (first == 0) return;
    int64_t blocks = 0;
    for (;;) {
        // One turn of the loop takes one block: its record count, its records, then the link to
        // the next block.
        int32_t left = reader.ReadBlockCount(&blocks);
        if (searchColorInfo) {
            ColorInfo info;
            while (FindColorInfoInFile(reader, info, &left) != 0) {
                // A hit is followed by records the search has not stepped over. A byte-entries
                // record in front counts as one of its own, so left drops by two there (5 becomes
                // 3) and by one otherwise.
                if (reader.ReadKey() == kByteEntriesKey) {
                    reader.SkipRecord();
                    reader.ReadKey();
                    --left;
                }
                reader.SkipRecord();
                --left;
            }
        } else {
            for (; left > 0; --left) {
                const uint32_t key = reader.ReadKey();
                if (!IsTypeId(key)) {
                    reader.SkipRecord();
                    continue;
                }
                // The first word after the key is read only to get past it; the second is the
                // position of the object's block.
                reader.ReadWord();
                const uint32_t block = reader.ReadWord();
                // Taken after the whole record has been read, so that the seek back lands on the
                // next key, wherever reading the object left the stream.
                const int64_t back = reader.Tell();
                kroobject object{};
                ProbeInitializer(&object, key, reader.context());
                reader.Seek(block);
                ObjectIo io{reader.stream(), nullptr, kFormBinary, 0, back, 0, 0, 0, 0};
                object.read(&object, &io);
                reader.Seek(back);
            }
        }
        const uint32_t link = reader.ReadWord();
        if (link == 0) return;
        reader.FollowLink(link);
    }
}

// The code the walk raised, 0 when it read the whole file; *cause, when given, the raise's cause.
inline int32_t ProbeBinaryFile(std::span<const uint8_t> bytes, bool searchColorInfo,
                               Refusal* cause = nullptr) {
    auto context = std::make_unique<LibraryContext>();
    // The spare byte keeps the buffer at one byte or more for an empty input, while the stream is
    // told the true length. The copy is skipped then, since an empty span may hold a null pointer.
    auto copy = std::make_unique<uint8_t[]>(bytes.size() + 1);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    Stream* stream = NewBufferStream(copy.get(), static_cast<int64_t>(bytes.size()), context.get());
    // A raise inside the lambda ends it and makes RunInFrame answer false. The stream is opened
    // outside the frame, so it can be closed on both ways out.
    bool ok = RunInFrame(context.get(), [&] {
        BinaryObjectReader reader(stream, context.get());
        reader.SetClassInitializer(ProbeInitializer);
        WalkBinaryFile(reader, searchColorInfo);
    });
    CloseStream(stream, context.get());
    if (cause != nullptr) *cause = LastRefusal(context.get());
    return ok ? 0 : context->errorCode;
}

// The text form: header, then key lines until End, each key's values read into the room of
// its type and shape (three elements per counted array).
inline int32_t ProbeTextFile(std::span<const uint8_t> bytes,
                             const KeywordLookup& keywords = TestKeywords()) {
    auto context = std::make_unique<LibraryContext>();
    auto copy = std::make_unique<uint8_t[]>(bytes.size() + 1);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    Stream* stream = NewBufferStream(copy.get(), static_cast<int64_t>(bytes.size()), context.get());
    bool ok = RunInFrame(context.get(), [&] {
        TextObjectReader reader(stream, context.get(), keywords);
        reader.ReadHeader();
        // The bound stops a text that never gives End. Running out of lines is no raise, so the
        // answer is 0 then as well.
        for (int line = 0; line < 100000; ++line) {
            const uint32_t key = reader.ReadKey();
            if (key == kEndKey) return;
            if (!reader.KeyHasValues()) continue;
            // Plain values fill this block from its start, while counted arrays take one row each,
            // with room for 8 elements and a count of 3.
            double storage[16][8] = {};
            ArrayRoom arrays[16];
            for (int i = 0; i < 16; ++i)
                arrays[i] = {8, 3, storage[i]};
            RecordRoom room;
            room.key = key;
            room.type = kValueDouble;
            room.values = storage;
            // Text capacity is in bytes, 16 x 8 x 8 = 1024 here; for other types it counts values.
            room.capacity = KeyValueTypeOf(key) == kValueText ? sizeof storage : 16;
            room.arrays = arrays;
            const uint32_t type = StoredValueType(key, room.type);
            // A type without a stored size has nothing to read into the room, so the rest of the
            // line is dropped and the walk goes on.
            if (StoredValueSize(type) == 0) {
                reader.SkipLine();
                continue;
            }
            reader.ReadValues(key, room);
        }
    });
    CloseStream(stream, context.get());
    return ok ? 0 : context->errorCode;
}

// Rows of a descriptor of three channels and four samples of the given sample type.
inline int32_t ProbeArrayDescText(std::span<const uint8_t> bytes, uint32_t sampleType) {
    auto context = std::make_unique<LibraryContext>();
    auto copy = std::make_unique<uint8_t[]>(bytes.size() + 1);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    Stream* stream = NewBufferStream(copy.get(), static_cast<int64_t>(bytes.size()), context.get());
    // Four samples a channel at 8 bytes each, so a channel takes 32 bytes.
    uint8_t channels[3][4 * 8] = {};
    void* pointers[3] = {channels[0], channels[1], channels[2]};
    ArrayDescriptor array{};
    array.channels = 3;
    array.samples = 4;
    array.stride = 1;
    array.sampleType = sampleType;
    array.bits = sampleType == 4 ? 8 : 0;
    array.channelPointers = pointers;
    bool ok = RunInFrame(context.get(), [&] {
        TextObjectReader reader(stream, context.get(), TestKeywords());
        reader.ReadArrayDesc(array);
    });
    CloseStream(stream, context.get());
    return ok ? 0 : context->errorCode;
}

} // namespace kro::test

#endif
