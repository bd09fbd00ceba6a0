// Loading and saving objects through the object file that a request's file keys name.
#include "kro311/core/storage/object_load_save.h"

#include <cstring>
#include <utility>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_file_text.h"
#include "kro311/core/storage/stream_object.h"
#include "platform/folder_scan.h"
#include "platform/temporary_files.h"

namespace kro {
namespace {

// A whole-file binary load builds its result as this class. The type below it marks a destination
// whose content a kFormIt8 load starts from.
constexpr uint32_t kObjectListTypeId = class_id::kObjectList;
constexpr uint32_t kVarListTypeId = class_id::kVarList;

// The given flags tell a missing key from an explicit zero: byteEntries 0 that was given converts
// an object whose flags are 1, while a missing key leaves the flags as they are.
struct RequestKeys {
    bool byteEntriesGiven = false;
    int32_t byteEntries = 0;
    bool wholeFileGiven = false;
    int32_t wholeFile = 0;
    bool append = false;
};

// Walks a copy of the list, because OpenObjectFile has to walk the same keys again from the start.
// When a key is repeated the last value wins.
RequestKeys ReadRequestKeys(const AttributeList& list) {
    RequestKeys keys;
    AttributeList walk = list;
    while (walk.HasMore()) {
        const uint32_t key = walk.TakeWord();
        if (key == kByteEntriesKey) {
            keys.byteEntriesGiven = true;
            keys.byteEntries = walk.TakeInt();
        } else if (key == kWholeFileKey) {
            keys.wholeFileGiven = true;
            keys.wholeFile = walk.TakeInt();
        } else if (key == kAppendToFileKey) {
            keys.append = walk.TakeInt() != 0;
        } else {
            // The value of a foreign key must be stepped over, or the next TakeWord would read it
            // as a key.
            SkipKeyValue(key, &walk);
        }
    }
    return keys;
}

int32_t StreamModeOf(int32_t mode) {
    switch (mode) {
    case kObjectFileRead:
        return kOpenRead;
    case kObjectFileWrite:
        return kOpenWrite;
    default:
        return kOpenUpdate;
    }
}

// Steps over the remaining records of the object whose records start at the stream.
void SkipObjectRecords(BinaryObjectReader& reader, uint32_t classCode, int32_t* recordsLeft) {
    // The stream must stand at the start of a record. Records in front of the class record, such
    // as the byte-entries one, belong to the same object, so the walk ends just after the record
    // whose key is classCode, or when the block runs out. The lowered count tells the caller
    // whether another object follows in this block.
    while (*recordsLeft > 0) {
        const uint32_t key = reader.ReadKey();
        reader.SkipRecord();
        --*recordsLeft;
        if (key == classCode) return;
    }
}

// Positions the reader at the top-level records of the first object that passes the filter.
void FindFilteredObject(BinaryObjectReader& reader, uint32_t first, const ColorInfo& filter,
                        int32_t* recordsLeft) {
    // A header that names no block is an empty chain: nothing can match.
    if (first == 0) RaiseError(kKroErrorReadPastEnd, reader.context());
    // Declared outside the loop so that one running value goes through the block counts of the
    // whole chain.
    int64_t walked = 0;
    int32_t left = reader.ReadBlockCount(&walked);
    // An empty first block is not an error here. The zero count makes ReadBinaryObject raise
    // kKroErrorReadPastEnd when a single object is wanted.
    if (left == 0) {
        *recordsLeft = 0;
        return;
    }
    for (;;) {
        ColorInfo candidate;
        // A class code of 0 means that this block holds no further object. The link is then read
        // from where the stream stands, so the search must have left it just behind the block's
        // last record.
        const uint32_t classCode = FindColorInfoInFile(reader, candidate, &left);
        if (classCode != 0) {
            // On a match the stream and the count still describe the object's own records, which
            // is where ReadBinaryObject starts reading.
            if (MatchColorInfo(candidate, filter) != 0) {
                *recordsLeft = left;
                return;
            }
            SkipObjectRecords(reader, classCode, &left);
            continue;
        }
        const uint32_t link = reader.ReadWord();
        // A zero link ends the chain, so no object in the file passed the filter.
        if (link == 0) RaiseError(kKroErrorReadPastEnd, reader.context());
        reader.FollowLink(link);
        left = reader.ReadBlockCount(&walked);
    }
}

// The position of the last link word of the chain; the stream is left at the end of the file.
int64_t FindLastLink(BinaryObjectReader& reader, uint32_t first) {
    // Starting with the header's link covers a file without blocks: with first equal to 0 the loop
    // is skipped and a new block gets linked from the header itself.
    int64_t linkPosition = kHeaderLinkPosition;
    int64_t walked = 0;
    for (uint32_t link = first; link != 0;) {
        reader.FollowLink(link);
        const uint16_t count = reader.ReadBlockCount(&walked);
        // A block is a two-byte count, its records, then the link word. With one record of three
        // words, a block at 100 has its record at 102 and its link at 114.
        reader.Seek(reader.Tell() + int64_t{kTopLevelRecordSize} * count);
        linkPosition = reader.Tell();
        link = reader.ReadWord();
    }
    // WriteBinaryObject takes the stream's current position as the place for new data, so an
    // append has to start from the end of the file.
    SeekStreamOrRaise(reader.stream(), 0, kSeekFromEnd, reader.context());
    return linkPosition;
}

// Serves reads and updates, and leaves behind what the next step needs: for a read, the stream at
// an object's records with their count in recordsLeft; for an append, the position of the link to
// patch in io.position.
void OpenBinaryForReading(OpenedObjectFile* opened, int32_t mode, bool created,
                          const ColorInfo* filter, LibraryContext* context) {
    ObjectIo& io = opened->io;
    Stream* stream = io.stream;
    SeekStreamOrRaise(stream, 0, kSeekFromStart, context);
    if (created || StreamLength(stream) == 0) {
        // An empty file has nothing to find or to read. For an update it is simply a new file,
        // which gets its header here and links its first block from that header.
        if (filter != nullptr || mode == kObjectFileRead) RaiseError(kKroErrorReadPastEnd, context);
        BinaryObjectWriter writer(stream, context);
        writer.WriteHeader(kBinaryFormWord);
        io.position = kHeaderLinkPosition;
        return;
    }
    BinaryObjectReader reader(stream, context);
    const uint32_t first = reader.ReadHeader(kBinaryFormWord);
    if (filter != nullptr) {
        FindFilteredObject(reader, first, *filter, &opened->recordsLeft);
    } else if (opened->append) {
        // The link found here is the zero that ends the chain. WriteBinaryObject overwrites it
        // with the position of the new block.
        io.position = FindLastLink(reader, first);
    } else if (first != 0) {
        // Without a filter the first object of the first block is taken. With no block at all
        // recordsLeft stays 0, and a read of a single object fails on that.
        int64_t walked = 0;
        opened->recordsLeft = reader.ReadBlockCount(&walked);
    }
}

// Closes a stream that the opener opened itself; a failed close of a written file (its last
// bytes not flushed) raises kKroErrorWriteFailed.
void CloseOwnedStream(Stream*& stream, LibraryContext* context, bool check) {
    // The caller's pointer is cleared before the close, because a checked close can raise: the
    // cleanup that follows then finds null instead of a stream that was already closed.
    Stream* owned = std::exchange(stream, nullptr);
    if (check) {
        CloseWrittenStream(owned, context);
    } else {
        CloseStream(owned, context);
    }
}

// Closes the stream of an open request when the opener opened it from a file; a caller's
// stream object stays open and usable.
void CloseOpenedStream(ObjectIo* io, LibraryContext* context, bool check) {
    if (io->name != nullptr) {
        CloseOwnedStream(io->stream, context, check);
    } else {
        // Both branches leave io->stream null, so a second call during cleanup cannot reach the
        // same stream again.
        io->stream = nullptr;
    }
}

// Looks for the key alone. Whether its value is a usable stream object is checked by
// OpenObjectFile, which raises kKroErrorBadArgument otherwise.
bool ListHasCallerStream(const AttributeList& list) {
    AttributeList walk = list;
    while (walk.HasMore()) {
        const uint32_t key = walk.TakeWord();
        if (key == kStreamObjectTypeId) return true;
        SkipKeyValue(key, &walk);
    }
    return false;
}

// Removes the file at its path when the scope ends, on success and failure alike, unless Keep was
// called before. An empty path is the released state.
class TemporaryFileGuard {
  public:
    explicit TemporaryFileGuard(std::string path) : path_(std::move(path)) {}
    ~TemporaryFileGuard() {
        if (!path_.empty()) platform::RemoveFile(path_.c_str());
    }
    // Copying is ruled out because two guards with one path would both remove the file, even after
    // one of them was told to keep it.
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
    const std::string& path() const { return path_; }
    void Keep() { path_.clear(); }

  private:
    std::string path_;
};

// A handle released when it goes out of scope.
struct OwnedHandle {
    explicit OwnedHandle(LibraryContext* context) : context(context) {}
    ~OwnedHandle() {
        // A typeId of 0 means that nothing was put into the handle, as in a save that needs no
        // conversion.
        if (object.typeId != 0) ReleaseObject(&object, context);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    kroobject object{};
    LibraryContext* context;
};

// Goes through the attribute setter instead of assigning flags, so that the class can convert its
// data together with the mode.
void SetByteEntries(kroobject* object, int32_t value) {
    AttributeArguments keys;
    keys.Word(kByteEntriesKey).Int(value);
    AttributeList list = keys.List();
    SetObjectAttributes(object, &list);
}

// Reads one object through its top-level records: an optional byte-entries record, then the class
// record, whose last word is the position of the object's data. The result stays in loaded;
// replacing the destination is left to LoadObjectInto.
void ReadBinaryObject(kroobject* destination, kroobject* loaded, OpenedObjectFile& opened,
                      const RequestKeys& keys, LibraryContext* context) {
    // An otherwise empty handle, there to give InitObject the context.
    kroobject parent{};
    parent.context = context;
    ObjectIo& io = opened.io;
    // The list class reads from the stream with the request's own ObjectIo, so the record count
    // found by the opener plays no part here.
    if (keys.wholeFile != 0) {
        InitObject(&parent, loaded, kObjectListTypeId);
        RequireObjectSlot(loaded, ObjectSlot::Read, context);
        loaded->read(loaded, &io);
        return;
    }
    BinaryObjectReader reader(io.stream, context);
    int32_t left = opened.recordsLeft;
    if (left <= 0) RaiseError(kKroErrorReadPastEnd, context);
    uint32_t key = reader.ReadKey();
    --left;
    int32_t flags = 0;
    // This record is three words: the key, the size 4 and the value. It has to be followed by a
    // class record: with a block count of 2, left is 1 here and reading goes on, while with a
    // count of 1 it is 0 and the file is refused.
    if (key == kByteEntriesKey) {
        if (reader.ReadWord() != 4) RaiseError(kKroErrorNotObjectFile, context);
        flags = static_cast<int32_t>(reader.ReadWord());
        if (left <= 0) RaiseError(kKroErrorReadPastEnd, context);
        key = reader.ReadKey();
    }
    // A destination that already carries a class takes only an object of that class.
    if (destination->typeId != 0 && destination->typeId != key)
        RaiseError(kKroErrorWrongClass, context);
    if (!IsTypeId(key)) RaiseError(kKroErrorNotObjectFile, context);
    InitObject(&parent, loaded, key);
    // InitObject did not take on the class, so the type id in the file is one this library cannot
    // create.
    if (loaded->typeId != key) RaiseError(kKroErrorWrongClass, context);
    RequireObjectSlot(loaded, ObjectSlot::Read, context);
    reader.ReadWord(); // the private data size, which the class read does not need
    const uint32_t block = reader.ReadWord();
    // The position behind the class record. The class read jumps to its data block and gets this
    // as the place to return to.
    const int64_t after = reader.Tell();
    reader.Seek(block);
    // Set before the read, since the class needs the storage mode to interpret its data.
    loaded->flags = flags;
    ObjectIo classIo{io.stream, nullptr, kFormBinary, io.kind, after, 0, io.readCode, 0, 0};
    loaded->read(loaded, &classIo);
    // A mode asked for by the request is applied after the data were read in the mode the file
    // records, and only when the two differ.
    if (keys.byteEntriesGiven && loaded->flags != keys.byteEntries)
        SetByteEntries(loaded, keys.byteEntries);
}

// Writes the object's data first, then a top-level block that points to them, and last patches the
// preceding link. With this order the chain does not lead to the new block until the block is
// complete.
void WriteBinaryObject(kroobject* object, OpenedObjectFile& opened, const RequestKeys& keys,
                       LibraryContext* context) {
    ObjectIo& io = opened.io;
    // Set by the opener: the header's link for a new file, the last link of the chain for an
    // append.
    const int64_t linkPosition = io.position;
    const int64_t running = TellStream(io.stream);
    if (keys.wholeFile != 0 && object->write != nullptr) {
        ObjectIo classIo{io.stream, nullptr, kFormBinary, io.kind, running, 1, 0, 0, 0};
        object->write(object, &classIo);
        // In whole-file mode the class writes its own block, which is linked directly without a
        // block around it. A position of 0 means that there is nothing to link.
        if (classIo.blockPosition != 0) {
            BinaryObjectWriter writer(&classIo, context);
            writer.PatchWord(linkPosition, static_cast<uint32_t>(classIo.blockPosition));
        }
        return;
    }
    RequireObjectSlot(object, ObjectSlot::Write, context);
    ObjectIo classIo{io.stream, nullptr, kFormBinary, 0, running, 0, 0, 0, 0};
    object->write(object, &classIo);
    const int64_t objectBlock = classIo.blockPosition;
    BinaryObjectWriter writer(&classIo, context);
    const uint32_t top = writer.FilePosition();
    // The count must agree with the records that follow. With flags set the block is 2 + 2 * 12 +
    // 4 = 30 bytes, without them 2 + 12 + 4 = 18.
    writer.WriteShort(object->flags != 0 ? 2 : 1);
    if (object->flags != 0) {
        writer.WriteWord(kByteEntriesKey);
        writer.WriteWord(4);
        writer.WriteWord(static_cast<uint32_t>(object->flags));
    }
    writer.WriteWord(object->typeId);
    // The size of the object's data in the layout the files record, not the block in memory.
    writer.WriteWord(static_cast<uint32_t>(StoredDataClassSize(object)));
    writer.WriteWord(static_cast<uint32_t>(objectBlock));
    // The zero link marks this block as the end of the chain, and is the word that a later append
    // finds and patches.
    writer.WriteWord(0);
    writer.PatchWord(linkPosition, top);
}

} // namespace

// Works in three steps: collect the keys, take the caller's stream or open the file, then write or
// check the header. If the last step raises, a stream opened here is closed again; on success it
// stays open for the caller.
void OpenObjectFile(int32_t mode, const AttributeList& list, OpenedObjectFile* opened,
                    LibraryContext* context, const char* openPath) {
    ObjectIo& io = opened->io;
    // These defaults hold for keys that are missing; without a form key the class's own binary
    // form is used.
    io = ObjectIo{nullptr, nullptr, kFormClassBinary, kKindLinks, 0, 0, 0, 0, 0};
    opened->recordsLeft = 0;
    opened->append = false;
    ColorInfo filter{};
    bool hasFilter = false;
    bool binary = false;
    Stream* callerStream = nullptr;
    // The append key changes mode during the walk, so the original request is kept to decide
    // whether appending applies. A load with that key opens for update but leaves opened->append
    // false.
    const int32_t requested = mode;
    AttributeList walk = list;
    while (walk.HasMore()) {
        const uint32_t key = walk.TakeWord();
        switch (key) {
        case kFileFormKey:
            io.form = walk.TakeInt();
            binary = io.form == kFormBinary || io.form == kFormClassBinary;
            break;
        case kObjectKindKey:
            io.kind = walk.TakeInt();
            break;
        case kAppendToFileKey:
            if (walk.TakeInt() != 0) {
                mode = kObjectFileUpdate;
                opened->append = requested != kObjectFileRead;
            }
            break;
        case kWholeFileKey:
            io.wholeFile = walk.TakeInt();
            break;
        case kReadCodeKey:
            io.readCode = walk.TakeWord();
            break;
        case kColorInfoKey:
            if (const auto* given = static_cast<const ColorInfo*>(walk.TakePointer())) {
                // A complete filter replaces fields set by earlier single keys, while single keys
                // that come later refine it. The order in the list therefore matters.
                filter = *given;
                hasFilter = true;
            }
            break;
        case kStreamObjectTypeId: {
            // A caller's stream object: its stream is used as it stands and never closed here.
            const auto* given = static_cast<const kroobject*>(walk.TakePointer());
            callerStream = given != nullptr && given->typeId == kStreamObjectTypeId
                               ? StreamOfObject(given)
                               : nullptr;
            if (callerStream == nullptr) RaiseError(kKroErrorBadArgument, context);
            break;
        }
        default:
            // A key that the setter declines falls through to SkipKeyValue, which keeps the walk
            // on a key boundary.
            if (IsColorInfoKey(key) && SetColorInfoAttribute(&filter, key, &walk))
                hasFilter = true;
            else
                SkipKeyValue(key, &walk);
        }
    }
    bool created = false;
    if (callerStream != nullptr) {
        opened->path.clear();
        io.name = nullptr;
        io.stream = callerStream;
    } else {
        {
            ResolvedObjectFile file(list, context);
            if (file.Path() == nullptr) RaiseError(kKroErrorBadArgument, context);
            // Copied because the resolver ends with this scope, while the path is needed for as
            // long as the request is open.
            opened->path = file.Path();
        }
        // Points into opened->path, so that string must not change, and the record must not be
        // copied and used in place of the original, while the request is open. A non-null name
        // also makes the stream ours to close.
        io.name = opened->path.c_str();
        // OpenFileStream reports a newly created file through the context's error code. Clearing
        // it first keeps an older code from being misread, and clearing it afterwards keeps the
        // status from passing for an error.
        SetContextErrorCode(context, 0);
        io.stream = OpenFileStream(openPath != nullptr ? openPath : io.name, StreamModeOf(mode),
                                   context, binary);
        created = ContextErrorCode(context) == kKroStatusFileCreated;
        SetContextErrorCode(context, 0);
    }
    RunWithCleanup(
        context,
        [&] {
            // The class forms and IT8 get no header here; their content is left to the class or
            // the hook. For kFormBinary the position is set to the header's link, which
            // WriteBinaryObject patches.
            if (mode == kObjectFileWrite) {
                if (io.form == kFormText) {
                    TextObjectWriter(io.stream, context, LibraryKeywords()).WriteHeader();
                } else if (io.form == kFormBinary) {
                    BinaryObjectWriter(io.stream, context).WriteHeader(kBinaryFormWord);
                    io.position = kHeaderLinkPosition;
                }
                return;
            }
            if (io.form == kFormText) {
                // A file that does not begin with a key line is no object file at all.
                if (!RunInFrame(context, [&] {
                        TextObjectReader(io.stream, context, LibraryKeywords()).ReadHeader();
                    })) {
                    // The syntax error from the header check is turned into the more telling code;
                    // other failures are passed on as they are.
                    const int32_t code = ContextErrorCode(context);
                    RaiseError(code == kKroErrorSyntax ? kKroErrorNotObjectFile : code, context);
                }
            } else if (io.form == kFormBinary) {
                OpenBinaryForReading(opened, mode, created, hasFilter ? &filter : nullptr, context);
            }
        },
        [&] { CloseOpenedStream(&io, context, false); });
}

// Here count covers just the key arguments, unlike in LoadObjectKeys and SaveObjectKeys, where it
// includes the handles. The opened stream is left to the caller to close.
void OpenObjectFileKeys(int32_t count, kroobject* handle, int32_t mode, OpenedObjectFile* opened,
                        ...) {
    std::va_list arguments;
    va_start(arguments, opened);
    VaListEnd end(&arguments);
    AttributeArguments read =
        ReadAttributeArguments(count, &arguments, ListKind::Values, handle->context);
    OpenObjectFile(mode, read.List(), opened, handle->context);
}

void ReadObjectWithClass(Stream* stream, uint32_t classCode, kroobject* handle,
                         LibraryContext* context, int32_t nesting) {
    kroobject parent{};
    parent.context = context;
    // InitObject fills the handle afresh, so the storage mode that the caller set is saved across
    // it and put back before the class reads.
    const int32_t flags = handle->flags;
    // A code that is no type id becomes class 0, which has no read operation, so the slot check
    // below refuses it.
    InitObject(&parent, handle, IsTypeId(classCode) ? classCode : 0);
    handle->flags = flags;
    RequireObjectSlot(handle, ObjectSlot::Read, context);
    ObjectIo io{stream, nullptr, kFormText, 0, 0, 0, 0, 0, nesting};
    handle->read(handle, &io);
}

// Does not write the byte-entries line; WriteOpenedObject puts that in front when the flags are
// not 0.
void WriteObjectText(Stream* stream, kroobject* handle) {
    LibraryContext* context = handle->context;
    RequireObjectSlot(handle, ObjectSlot::Write, context);
    ObjectIo io{stream, nullptr, kFormText, 0, 0, 0, 0, 0, 0};
    handle->write(handle, &io);
    TextObjectWriter(stream, context, LibraryKeywords()).WriteEnd();
}

// Taking the pointer moves the list on to its first key, as LoadObjectInto expects.
void LoadObject(kroobject* handle, AttributeList* list) {
    auto* destination = static_cast<kroobject*>(list->TakePointer());
    LoadObjectInto(handle, destination, list);
}

// The object is built in the local loaded, and the destination is touched only after the read and
// the close have succeeded. That is how a failed load leaves it as it was.
void LoadObjectInto(kroobject* handle, kroobject* destination, AttributeList* list) {
    LibraryContext* context = handle->context;
    if (destination == nullptr) RaiseError(kKroErrorBadArgument, context);
    const RequestKeys keys = ReadRequestKeys(*list);
    OpenedObjectFile opened;
    OpenObjectFile(kObjectFileRead, *list, &opened, context);
    ObjectIo& io = opened.io;
    kroobject loaded{};
    RunWithCleanup(
        context,
        [&] {
            switch (io.form) {
            case kFormText: {
                // The destination's mode is the default for a file without a byte-entries line;
                // such a line overwrites it below.
                loaded.flags = destination->flags;
                TextObjectReader reader(io.stream, context, LibraryKeywords());
                uint32_t classCode = reader.ReadKey();
                // The storage mode the save wrote in front of the object, as lists do for their
                // members: a table of bytes reads its packed samples only when it knows it.
                if (classCode == kByteEntriesKey) {
                    // Room for one value, aimed straight at loaded.flags, where
                    // ReadObjectWithClass picks it up.
                    RecordRoom room = RecordRoom::Plain(classCode, &loaded.flags, 1);
                    reader.ReadValues(classCode, room);
                    classCode = reader.ReadKey();
                }
                if (destination->typeId != 0 && classCode != destination->typeId)
                    RaiseError(kKroErrorWrongClass, context);
                ReadObjectWithClass(io.stream, classCode, &loaded, context);
                break;
            }
            case kFormBinary:
                ReadBinaryObject(destination, &loaded, opened, keys, context);
                break;
            case kFormIt8:
                if (context->hooks.readIt8Object == nullptr)
                    RaiseError(kColorTagServicesMissing, context);
                // Measurement files fill a copy of a measurement list handed in, so a failed
                // read leaves the caller's list as it was; without the key all data are read.
                if (destination->typeId == kVarListTypeId) CopyObject(destination, &loaded);
                io.wholeFile = keys.wholeFileGiven ? keys.wholeFile : 1;
                context->hooks.readIt8Object(&io, &loaded, context);
                break;
            case kFormClassBinary:
            case kFormClassText: {
                kroobject parent{};
                parent.context = context;
                // These forms carry no class code that is read here, so the class comes from the
                // destination, which must already have one.
                InitObject(&parent, &loaded, destination->typeId);
                // Follows InitObject, which would otherwise overwrite the mode.
                loaded.flags = destination->flags;
                RequireObjectSlot(&loaded, ObjectSlot::Read, context);
                loaded.read(&loaded, &io);
                break;
            }
            default:
                RaiseError(kKroErrorBadArgument, context);
            }
            // A class that met a form it does not read made nothing.
            if (loaded.data == nullptr) RaiseError(kKroErrorWrongClass, context);
            CloseOpenedStream(&io, context, false);
        },
        [&] {
            // Runs when the body raised: the partly built object is given up, and the stream is
            // closed unchecked so that the first error stays the one reported.
            DiscardFailedObject(&loaded);
            CloseOpenedStream(&io, context, false);
        });
    // The old content is released before the handle is overwritten, as its data could not be
    // reached afterwards. Ownership of the new data passes with the assignment, so loaded is not
    // released.
    if (destination->typeId != 0) ReleaseObject(destination, context);
    *destination = loaded;
}

void LoadObjectKeys(int32_t count, kroobject* handle, ...) {
    std::va_list arguments;
    va_start(arguments, handle);
    VaListEnd end(&arguments);
    // The destination is a pointer, not a key: it is taken before the key list.
    auto* destination = count > 1 ? va_arg(arguments, kroobject*) : nullptr;
    // The count includes the handle and the destination: with 6, four arguments are left for the
    // key list.
    AttributeArguments read =
        ReadAttributeArguments(count - 2, &arguments, ListKind::Values, handle->context);
    AttributeList list = read.List();
    LoadObjectInto(handle, destination, &list);
}

namespace {

// Writes the object into an open request by its form, and closes a stream the opener opened.
void WriteOpenedObject(kroobject* object, OpenedObjectFile& opened, const RequestKeys& keys,
                       LibraryContext* context) {
    ObjectIo& io = opened.io;
    RunWithCleanup(
        context,
        [&] {
            switch (io.form) {
            case kFormText:
                // Written before the object because LoadObjectInto must know the mode before the
                // class reads its data. Flags of 0 need no line.
                if (object->flags != 0)
                    TextObjectWriter(io.stream, context, LibraryKeywords())
                        .WriteKeyLine(RecordValue::Plain(kByteEntriesKey, &object->flags));
                WriteObjectText(io.stream, object);
                break;
            case kFormBinary:
                WriteBinaryObject(object, opened, keys, context);
                break;
            case kFormIt8:
                if (context->hooks.writeIt8Object == nullptr)
                    RaiseError(kColorTagServicesMissing, context);
                context->hooks.writeIt8Object(&io, object, context);
                break;
            case kFormClassBinary:
            case kFormClassText: {
                RequireObjectSlot(object, ObjectSlot::Write, context);
                // Compared with the position before the write and not with 0, since a caller's
                // stream may already hold data.
                const int64_t before = TellStream(io.stream);
                object->write(object, &io);
                // A class without a format of its own wrote nothing: no file is made.
                if (TellStream(io.stream) == before)
                    RaiseError(kKroErrorWrongClass, context, Refusal::kClassWritesNoForm);
                break;
            }
            default:
                RaiseError(kKroErrorBadArgument, context);
            }
            // The checked close belongs to the body, so bytes that could not be flushed fail the
            // save before SaveObject puts the new file in place.
            CloseOpenedStream(&io, context, true);
        },
        [&] { CloseOpenedStream(&io, context, false); });
}

} // namespace

void SaveObject(kroobject* handle, AttributeList* list, FileDurability durability) {
    LibraryContext* context = handle->context;
    if (handle->typeId == 0 || handle->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    const RequestKeys keys = ReadRequestKeys(*list);
    // A save with another storage form converts a copy; the object itself stays as it is.
    OwnedHandle converted(context);
    kroobject* object = handle;
    // An equal mode needs no copy, and the object is then written directly.
    if (keys.byteEntriesGiven && handle->flags != keys.byteEntries) {
        CopyObject(handle, &converted.object);
        SetByteEntries(&converted.object, keys.byteEntries);
        object = &converted.object;
    }
    // Into a caller's stream: written where it stands, the stream left open.
    if (ListHasCallerStream(*list)) {
        OpenedObjectFile opened;
        // Without a temporary file, a failure part way leaves in the caller's stream what was
        // written up to then.
        OpenObjectFile(kObjectFileWrite, *list, &opened, context);
        WriteOpenedObject(object, opened, keys, context);
        return;
    }
    std::string path;
    {
        ResolvedObjectFile file(*list, context);
        if (file.Path() == nullptr) RaiseError(kKroErrorBadArgument, context);
        path = file.Path();
    }
    // Everything goes into a file beside the destination, which replaces it in one rename. The
    // folder of a kind may not exist yet in a fresh root.
    const std::string folder = FolderOfPath(path);
    if (!platform::FolderExists(folder.c_str())) platform::CreateFolder(folder.c_str());
    TemporaryFileGuard temporary(NewTempFileIn(folder, context));
    // An append works on a copy of the existing file, so the destination keeps its old content
    // until the final rename.
    if (keys.append) {
        const bool copied = RunInFrame(
            context, [&] { CopyFileByChunks(path.c_str(), temporary.path().c_str(), context); });
        // A source that cannot be opened is taken as nothing to append to: the temporary file
        // stays empty, and for kFormBinary the opener gives it a header. Other copy errors end the
        // save.
        if (!copied && ContextErrorCode(context) != kKroErrorFileOpen)
            RaiseError(ContextErrorCode(context), context);
        SetContextErrorCode(context, 0);
    }
    OpenedObjectFile opened;
    // The append key in the list still switches this to update mode, so the copied blocks are kept
    // and the chain is extended.
    OpenObjectFile(kObjectFileWrite, *list, &opened, context, temporary.path().c_str());
    WriteOpenedObject(object, opened, keys, context);
    // Comes after WriteOpenedObject has closed the stream with its check. If the replacement
    // raises, the guard still removes the temporary file.
    ReplaceFile(temporary.path().c_str(), path.c_str(), context, durability);
    // The temporary file has become the destination, so the guard must let go of the path.
    temporary.Keep();
}

void SaveObjectKeys(int32_t count, kroobject* handle, ...) {
    std::va_list arguments;
    va_start(arguments, handle);
    VaListEnd end(&arguments);
    AttributeArguments read =
        ReadAttributeArguments(count - 1, &arguments, ListKind::Values, handle->context);
    AttributeList list = read.List();
    SaveObject(handle, &list);
}

} // namespace kro
