// The IT8.7 form of the object loader and saver, and the release of the keyword copy when the
// library handle goes.
#include "kro311/core/runtime/context/library_hooks.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/profiles/it8/it8_keywords.h"
#include "kro311/profiles/it8/it8_reader.h"

namespace kro {
namespace {

void ReadIt8Object(ObjectIo* io, kroobject* loaded, LibraryContext* context) {
    kroobject library{};
    library.context = context;
    ReadIt8TargetFile(io->stream, loaded, &library, io->wholeFile);
}

void WriteIt8Object(ObjectIo* io, kroobject* object, LibraryContext* context) {
    WriteIt8TargetFile(io->stream, object, context);
}

} // namespace

void RegisterIt8FormHooks(kroobject* library) {
    LibraryContext* context = library != nullptr ? library->context : nullptr;
    if (context == nullptr) return;
    context->hooks.readIt8Object = ReadIt8Object;
    context->hooks.writeIt8Object = WriteIt8Object;
    context->hooks.releaseIt8Keywords = FreeIt8KeywordTable;
}

} // namespace kro
