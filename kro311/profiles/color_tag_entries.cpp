// Entries of the interface that create colour tags and pass tag codes to the library.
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
#include "kro311/profiles/color_tag.h"
#include "kro311/profiles/color_tag_export.h"
#include "kro311/profiles/icc_import.h"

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

int32_t WritePressResourceFromFile(kroobject* library, const char* objectName,
                                   const char* outputName, int16_t option) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        if (objectName == nullptr || outputName == nullptr)
            RaiseError(kKroErrorBadArgument, context);
        kroobject object{};
        LoadObjectKeys(10, library, &object, kObjectNameKey, objectName, kFileFormKey,
                       int32_t{kFormBinary}, kObjectKindKey, int32_t{kKindLinks}, kByteEntriesKey,
                       int32_t{0});
        RunWithCleanup(
            context, [&] { WritePressResource(&object, outputName, option); },
            [&] { ReleaseObject(&object, context); });
        ReleaseObject(&object, context);
    });
}

} // namespace kro::entry
