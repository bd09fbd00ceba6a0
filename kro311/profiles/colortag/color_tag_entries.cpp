// Entries of the interface that create, load, link and evaluate colour tags, pass tag codes to
// the library, save tags by mode and turn them into ICC blocks and back.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/finite_arguments.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/core/storage/stream_object.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_derived_set.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/colortag/color_tag_load.h"
#include "kro311/profiles/colortag/color_tag_sampling.h"
#include "kro311/profiles/colortag/color_tag_save_object.h"
#include "kro311/profiles/colortag/color_tag_seams.h"
#include "kro311/profiles/exports/color_tag_export.h"
#include "kro311/profiles/icc/icc_build.h"
#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/profiles/icc/icc_writer.h"
#include "kro311/profiles/links/link_cache.h"

namespace kro {
namespace {

// Save modes of SaveObjectAs, as the public header names them; the export workers own the
// numbers of theirs.
enum SaveMode : int32_t {
    kSaveRenderingResource = kSaveAsColorRendering,
    kSaveColorSpaceResource = kSaveAsColorSpace,
    kSaveIccFile = kKroSaveIccFile,
    kSaveColorTableFile = kSaveAsColorTable,
    kSaveObjectToStream = kKroSaveObjectToStream,
    kSaveProfileToStream = kKroSaveProfileToStream,
};

bool IsProfileOrExportSave(int32_t mode) {
    switch (mode) {
    case kSaveRenderingResource:
    case kSaveColorSpaceResource:
    case kSaveColorTableFile:
    case kSaveIccFile:
    case kSaveProfileToStream:
        return true;
    default:
        return false;
    }
}

kroobject* StreamObjectOf(const char* destination, LibraryContext* context) {
    auto* stream = reinterpret_cast<kroobject*>(const_cast<char*>(destination));
    if (stream == nullptr || stream->typeId != kStreamObjectTypeId)
        RaiseError(kKroErrorBadArgument, context);
    return stream;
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
                SaveObjectKeys(11, &save, kStreamObjectTypeId, StreamObjectOf(destination, context),
                               kFileFormKey, int32_t(kFormBinary), kObjectKindKey, 0, kWholeFileKey,
                               1, kByteEntriesKey, 0);
            else
                SaveObjectKeys(11, &save, kObjectNameKey, destination, kFileFormKey,
                               int32_t(kFormBinary), kObjectKindKey, 0, kWholeFileKey, 1,
                               kByteEntriesKey, 0);
        },
        [&] { ReleaseObject(&save, context); });
    ReleaseObject(&save, context);
}

} // namespace
} // namespace kro

namespace kro {
namespace {

// The variant of a tag's rendering style; any style but these three counts as PhotoGraphic.
uint32_t VariantOfStyle(uint32_t style) {
    switch (style) {
    case kColoriMetricStyle:
        return direction_code::kColoriMetric;
    case kRelativeStyle:
        return direction_code::kRelative;
    case kSaturationStyle:
        return direction_code::kSaturation;
    default:
        return direction_code::kPhotoGraphic;
    }
}

// A tag inside a chain. A device tag goes round through its device, an abstract one through
// its PCS to PCS table; a colour-space tag whose data are themselves colorimetric (Lab data, say)
// runs its PCS to data table, and its data are the next tag's PCS colour, as other colour
// management systems chain such profiles.
void EvaluateMiddleTag(kroobject* tag, uint32_t variant, uint32_t pcs, float* work, float* next) {
    const ColorTagData* d = ColorTagDataOf(tag);
    const uint32_t data = d->signalSpace;
    const bool colorimetricData = data == color_space::kLab || data == color_space::kXYZ;
    if (d->deviceClass != device_class::kAbstract && colorimetricData &&
        HasTransformSet(d->pcs2Signal)) {
        EvaluateColorTag(tag, variant | direction_code::kPcs2Signal, pcs, work, data, next);
        ConvertPcsColor(data, next, pcs, next);
        return;
    }
    EvaluateColorTag(tag, variant | direction_code::kPcs2Pcs, pcs, work, pcs, next);
}

void EvaluateChain(int32_t count, kroobject* tags, const float* input, float* output,
                   LibraryContext* context) {
    if (count < 2 || tags == nullptr || input == nullptr || output == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kTagChainShort);
    for (int32_t i = 0; i < count; ++i)
        if (tags[i].typeId != kColorTagClassId || ColorTagDataOf(&tags[i]) == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kTagChainNotATag);
    for (int32_t i = 0; i < count; ++i)
        RequireColorTagTables(&tags[i]);
    ColorTagData* first = ColorTagDataOf(&tags[0]);
    const uint32_t variant = VariantOfStyle(first->renderStyle);
    // A tag without a model names no PCS of its own: its device-to-PCS set's space is it, or
    // for an abstract or colour-space profile that set's PCS to PCS form.
    uint32_t pcs = first->pcsSpace != 0 ? first->pcsSpace : first->signal2Pcs.space;
    if (pcs == 0) pcs = first->pcs2Pcs.space;
    // The evaluation uses its input as working storage: the caller's colour is copied. A
    // colour name is read up to its NUL within the working array.
    float in[kColorTagResultFloats] = {};
    if (first->signalSpace == color_space::kColorName) {
        const auto* text = reinterpret_cast<const char*>(input);
        std::memcpy(in, text, strnlen(text, sizeof in - 1));
    } else {
        const int32_t n = std::clamp(ChannelCountOfSpace(first->signalSpace), 0, 4);
        RequireFiniteArray(input, n, context);
        std::copy(input, input + n, in);
    }
    float work[kColorTagResultFloats] = {};
    EvaluateColorTag(&tags[0], variant | direction_code::kSignal2Pcs, first->signalSpace, in, pcs,
                     work);
    for (int32_t i = 1; i + 1 < count; ++i) {
        float next[kColorTagResultFloats] = {};
        EvaluateMiddleTag(&tags[i], variant, pcs, work, next);
        std::copy(next, next + kColorTagResultFloats, work);
    }
    kroobject* last = &tags[count - 1];
    const uint32_t device = ColorTagDataOf(last)->signalSpace;
    float result[kColorTagResultFloats] = {};
    EvaluateColorTag(last, variant | direction_code::kPcs2Signal, pcs, work, device, result);
    if (device == color_space::kHexaChrome) {
        // Negative values of the two signed channels move, negated, four places on.
        for (int32_t c = 0; c < 2; ++c) {
            result[c + 4] = result[c] < 0 ? -result[c] : 0;
            if (result[c] < 0) result[c] = 0;
        }
    }
    const int32_t written = device == color_space::kColorName
                                ? kColorTagResultFloats
                                : std::max(ChannelCountOfSpace(device), 1);
    std::copy(result, result + std::min(written, kColorTagResultFloats), output);
    if (device == color_space::kHexaChrome) std::copy(result + 4, result + 6, output + 4);
}

void CreateLinkFileIn(kroobject* library, const char* sourceName, const char* destinationName,
                      const char* outputName, LibraryContext* context) {
    if (sourceName == nullptr || destinationName == nullptr || outputName == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    kroobject source{};
    kroobject destination{};
    kroobject link{};
    auto release = [&] {
        for (kroobject* h : {&link, &destination, &source})
            ReleaseObject(h, context);
    };
    ProgressPhase phase;
    const bool done = RunInFrame(context, [&] {
        BeginProgress(&phase, 6, context);
        for (const std::pair<const char*, kroobject*>& load :
             {std::pair{sourceName, &source}, {destinationName, &destination}}) {
            if (!RunInFrame(context, [&] {
                    LoadColorTagFrom(library, kLoadIccFile, load.first, load.second);
                }))
                RaiseError(kKroErrorNotObjectFile, context);
            StepProgress(context);
        }
        LinkColorTags(&source, &destination, &link);
        StepProgress(context);
        uint32_t space = 0;
        GetObjectAttributes(3, &link, kFifthResponseCodeKey, &space);
        SetObjectAttributes(3, &link, kByteEntriesKey,
                            space == color_space::kHexaChrome ? kLinkHexaChromeWords : kLinkBytes);
        StepProgress(context);
        SaveObjectKeys(7, &link, kObjectNameKey, outputName, kFileFormKey, kFormBinary,
                       kObjectKindKey, kKindLinks);
        StepProgress(context);
        release();
        EndProgress(&phase, context);
    });
    if (done) return;
    release();
    context->progressStack = nullptr;
    RaiseError(ContextErrorCode(context), context);
}

} // namespace
} // namespace kro

namespace kro::entry {

int32_t CreateColorTag(kroobject* library, int32_t count, std::va_list* arguments) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        AttributeArguments read =
            ReadAttributeArguments(count, arguments, ListKind::Values, LeadingTypeId::CarriesHandle,
                                   kColorTagClassId, context);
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
            RaiseError(kKroErrorBadArgument, context, Refusal::kNoOutHandle);
        // The block holds the whole profile its header declares (the first four bytes,
        // big-endian): a shorter count is a block cut off, whose last tag would be taken short.
        if (byteCount >= 4) {
            const uint32_t declared = uint32_t{profile[0]} << 24 | uint32_t{profile[1]} << 16 |
                                      uint32_t{profile[2]} << 8 | uint32_t{profile[3]};
            if (declared > uint32_t(byteCount))
                RaiseError(kKroErrorBadArgument, context, Refusal::kIccBlockShorterThanProfile);
        }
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

int32_t EvaluateColorTagChain(kroobject* library, int32_t tagCount, kroobject* tags,
                              const float* input, float* output) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        EvaluateChain(tagCount, tags, input, output, context);
    });
}

int32_t BuildColorTag(kroobject* library, const char* tagName, const char* sourceTagName,
                      const char* outputName) {
    return RunEntryOn(library, [&](LibraryContext*) {
        BuildColorTagTransformFile(library, tagName, sourceTagName, outputName);
    });
}

int32_t CreateLinkFile(kroobject* library, const char* sourceTagName,
                       const char* destinationTagName, const char* outputName) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        CreateLinkFileIn(library, sourceTagName, destinationTagName, outputName, context);
    });
}

int32_t LoadColorTag(kroobject* library, int32_t loadKind, const char* source,
                     kroobject* colorTag) {
    return RunEntryOn(
        library, [&](LibraryContext*) { LoadColorTagFrom(library, loadKind, source, colorTag); });
}

int32_t SaveObjectAs(kroobject* colorTag, int32_t mode, const char* destination) {
    return RunEntryOn(colorTag, [&](LibraryContext* context) {
        if (colorTag->typeId != kColorTagClassId || colorTag->data == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kHandleNotTheClass);
        // The whole tag saves as it stands, its pending tables with it; a profile or an export
        // holds the tables themselves.
        if (IsProfileOrExportSave(mode)) RequireColorTagTables(colorTag);
        switch (mode) {
        case kSaveRenderingResource:
        case kSaveColorSpaceResource:
        case kSaveColorTableFile:
            SaveColorTagByExportMode(colorTag, mode, destination);
            return;
        case kSaveIccFile:
            SaveColorTagAsIcc(colorTag, destination);
            return;
        case kSaveProfileToStream: {
            kroobject* profile = BuildIccProfileToWrite(colorTag);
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
            RaiseError(kKroErrorBadArgument, context, Refusal::kHandleNotTheClass);
        RequireColorTagTables(colorTag);
        // A tag whose profile was never built gets it first; a built one is written as it is.
        if (BuildIccProfile(colorTag) == nullptr) RaiseError(kKroErrorNoDataBlock, context);
        SerializeColorTagProfile(library, colorTag, iccBlock);
    });
}

} // namespace kro::entry
