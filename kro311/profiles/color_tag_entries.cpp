// Entries of the interface that create colour tags, pass tag codes to the library, save tags
// by mode and turn them into ICC blocks and back.
#include <cstdarg>
#include <ctime>

#include "kro311/core/runtime/attribute_list.h"
#include "kro311/core/runtime/date_text.h"
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/core/storage/stream_object.h"
#include "kro311/profiles/color_tag.h"
#include "kro311/profiles/color_tag_seams.h"
#include "kro311/profiles/icc_build.h"
#include "kro311/profiles/icc_elements.h"
#include "kro311/profiles/icc_import.h"
#include "kro311/profiles/icc_writer.h"

namespace kro {
namespace {

// Save modes of SaveObjectAs.
enum SaveMode : int32_t {
    kSaveRenderingResource = 1,
    kSaveColorSpaceResource = 2,
    kSaveIccFile = 3,
    kSaveColorTableFile = 4,
    kSaveObjectToStream = 6,
    kSaveProfileToStream = 7,
};

kroobject* StreamObjectOf(const char* destination, LibraryContext* context) {
    auto* stream = reinterpret_cast<kroobject*>(const_cast<char*>(destination));
    if (stream == nullptr || stream->typeId != kStreamObjectTypeId)
        RaiseError(kKroErrorBadArgument, context);
    return stream;
}

// The save object of a whole tag comes with the derived-set work; until then the modes that
// need it say so. (Seam: replaced by MakeColorTagSaveObject when that lands.)
void MakeColorTagSaveObject(kroobject* tag, kroobject*) {
    RaiseError(kColorTagSaveFormMissing, tag->context);
}

// The whole tag as one object file: its members gathered into a save object, which is released
// whatever the save gives.
void SaveWholeTag(kroobject* tag, bool toStream, const char* destination, LibraryContext* context) {
    kroobject save{};
    RunWithCleanup(
        context,
        [&] {
            MakeColorTagSaveObject(tag, &save);
            if (toStream)
                SaveObjectKeys(9, &save, kStreamObjectTypeId, StreamObjectOf(destination, context),
                               kFileFormKey, int32_t(kFormBinary), kObjectKindKey, 0, kWholeFileKey,
                               1, kByteEntriesKey, 0);
            else
                SaveObjectKeys(9, &save, kObjectNameKey, destination, kFileFormKey,
                               int32_t(kFormBinary), kObjectKindKey, 0, kWholeFileKey, 1,
                               kByteEntriesKey, 0);
        },
        [&] { ReleaseObject(&save, context); });
    ReleaseObject(&save, context);
}

} // namespace
} // namespace kro

namespace kro::entry {

int32_t CreateColorTag(kroobject* library, int32_t count, std::va_list* arguments) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        AttributeArguments read = ReadAttributeArguments(count, arguments, ListKind::Values,
                                                         LeadingTypeId::CarriesHandle, context);
        AttributeList list = read.List();
        kroobject temporary{};
        kroobject* tag = &temporary;
        const uint32_t first = list.PeekWord();
        if (first == kColorTagClassId) {
            list.TakeWord();
            tag = static_cast<kroobject*>(list.TakePointer());
        } else if (first == kKroTypeId && list.left >= 2) {
            // The library prefix names the caller's handle and stays in the list for the set-up.
            AttributeList peek = list;
            peek.TakeWord();
            tag = static_cast<kroobject*>(peek.TakePointer());
        }
        if (tag == nullptr) RaiseError(kKroErrorBadArgument, context);
        RunWithCleanup(
            context, [&] { CreateObject(library, kColorTagClassId, tag, &list); },
            [&] { ReleaseObject(tag, context); });
        if (tag == &temporary) ReleaseObject(tag, context);
    });
}

int32_t SetTagCodes(kroobject* library, uint32_t code1, int32_t mode, int32_t, uint32_t code2,
                    uint32_t code3, uint32_t code4, int32_t) {
    return RunEntryOn(library, [&](LibraryContext*) {
        if (mode != 0) return;
        AttributeArguments keys;
        keys.Word(kTagCodesKey).Word(code1).Word(code2).Word(code3).Word(code4).Word(0);
        keys.Word(kDateCodeKey).Int(ToDateCode(std::time(nullptr)));
        AttributeList list = keys.List();
        SetObjectAttributes(library, &list);
    });
}

int32_t ConvertIccBlockToColorTag(kroobject* library, const uint8_t* profile, int32_t byteCount,
                                  kroobject* colorTag) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        if (profile == nullptr || byteCount < 0 || colorTag == nullptr)
            RaiseError(kKroErrorBadArgument, context);
        DeserializeColorTagProfile(library, profile, byteCount, colorTag);
    });
}

int32_t SaveObjectAs(kroobject* colorTag, int32_t mode, const char* destination) {
    return RunEntryOn(colorTag, [&](LibraryContext* context) {
        if (colorTag->typeId != kColorTagClassId || colorTag->data == nullptr)
            RaiseError(kKroErrorBadArgument, context);
        switch (mode) {
        case kSaveRenderingResource:
        case kSaveColorSpaceResource:
        case kSaveColorTableFile:
            // The PostScript resources and the colour-table file come with their writers.
            RaiseError(kColorTagSaveFormMissing, context);
        case kSaveIccFile:
            SaveColorTagAsIcc(colorTag, destination);
            return;
        case kSaveProfileToStream: {
            kroobject* profile = BuildIccProfile(colorTag);
            if (profile == nullptr) RaiseError(kKroErrorNoDataBlock, context);
            SaveObjectKeys(7, profile, kStreamObjectTypeId, StreamObjectOf(destination, context),
                           kFileFormKey, int32_t(kFormClassBinary), kObjectKindKey,
                           int32_t(kIccCarriedTagKind));
            return;
        }
        case kSaveObjectToStream:
            SaveWholeTag(colorTag, true, destination, context);
            return;
        default:
            SaveWholeTag(colorTag, false, destination, context);
            return;
        }
    });
}

int32_t ConvertColorTagToIccBlock(kroobject* library, kroobject* colorTag, kroobject* iccBlock) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        if (colorTag == nullptr || iccBlock == nullptr || colorTag->typeId != kColorTagClassId ||
            colorTag->data == nullptr)
            RaiseError(kKroErrorBadArgument, context);
        // A tag whose profile was never built gets it first; a built one is written as it is.
        if (BuildIccProfile(colorTag) == nullptr) RaiseError(kKroErrorNoDataBlock, context);
        SerializeColorTagProfile(library, colorTag, iccBlock);
    });
}

} // namespace kro::entry
