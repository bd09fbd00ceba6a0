// The ColorTag class: registration, the lifecycle slots and the model set-up that keeps the
// derived fields in step with the members.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/context/library_hooks.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/icc/icc_profile.h"

namespace kro {

namespace {

// The members locked with the tag: all but the reserved handle, the variants and the gamut.
bool IsLockedMember(ColorTagData* d, const kroobject& h) {
    // Handles are told apart by address, so h must be the member inside d itself; a copied
    // kroobject would match none of these tests and count as locked.
    if (&h == &d->reserved || &h == &d->gamut) return false;
    for (const kroobject& v : d->preVariants)
        if (&h == &v) return false;
    for (const kroobject& v : d->postVariants)
        if (&h == &v) return false;
    return true;
}

// The members a copy carries: all but the reserved handle and the gamut.
bool IsCopiedMember(ColorTagData* d, const kroobject& h) {
    // The variants are left out of the locking but do travel with a copy, so the two filters are
    // not interchangeable.
    return &h != &d->reserved && &h != &d->gamut;
}

// A null or empty list gives a blank tag: a zeroed record with the default render style. When keys
// remain, the class set-up hook receives the list and builds the tag from them, so the record and
// its owner must be in place first.
int32_t ColorTagCreateSlot(kroobject* tag, AttributeList* list) {
    LibraryContext* context = tag->context;
    tag->lockCount = 0;
    tag->flags = 0;
    tag->dataSize = static_cast<int32_t>(sizeof(ColorTagData));
    AllocObjectData(tag, context);
    ColorTagData* d = ColorTagDataOf(tag);
    InitColorTagData(d);
    d->owner = tag;
    if (list != nullptr && list->HasMore()) {
        if (context->hooks.setupColorTagByClass == nullptr)
            RaiseError(kKroErrorNotSupported, context);
        context->hooks.setupColorTagByClass(tag, list);
    }
    return 0;
}

// Releases every handle the walk visits. The tagInfo pointer is only cleared here, not freed.
void ColorTagDestroySlot(kroobject* tag) {
    if (tag->data == nullptr) return;
    ColorTagData* d = ColorTagDataOf(tag);
    ForEachColorTagHandle(d, [&](kroobject& h) { ReleaseObject(&h, tag->context); });
    d->tagInfo = nullptr;
}

// Sets the owner again, then locks each present member that IsLockedMember accepts. Empty handles
// (typeId 0) are skipped.
void ColorTagPrepareSlot(kroobject* tag) {
    if (tag->data == nullptr) return;
    ColorTagData* d = ColorTagDataOf(tag);
    d->owner = tag;
    ForEachColorTagHandle(d, [&](kroobject& h) {
        if (h.typeId != 0 && IsLockedMember(d, h)) LockObject(&h);
    });
}

// Must use the same filter as ColorTagPrepareSlot; otherwise a member would be unlocked without
// having been locked, or keep its lock.
void ColorTagUnprepareSlot(kroobject* tag) {
    if (tag->data == nullptr) return;
    ColorTagData* d = ColorTagDataOf(tag);
    ForEachColorTagHandle(d, [&](kroobject& h) {
        if (h.typeId != 0 && IsLockedMember(d, h)) UnlockObject(&h);
    });
}

void ColorTagCopySlot(kroobject* source, kroobject* target) {
    LibraryContext* context = source->context;
    ColorTagData* from = ColorTagDataOf(source);
    auto* to = static_cast<ColorTagData*>(target->lockedData);
    // Zeroing first leaves each target handle empty until its member is copied, so the cleanup can
    // release the whole list after a failure part way. tagInfo starts null too and is not taken
    // from the source.
    InitColorTagData(to);
    to->deviceClass = from->deviceClass;
    to->mode = from->mode;
    to->signalSpace = from->signalSpace;
    to->pcsSpace = from->pcsSpace;
    to->renderStyle = from->renderStyle;
    std::memcpy(to->whitePoint, from->whitePoint, sizeof to->whitePoint);
    std::memcpy(to->blackPoint, from->blackPoint, sizeof to->blackPoint);
    to->pcs2Signal.space = from->pcs2Signal.space;
    to->signal2Pcs.space = from->signal2Pcs.space;
    to->pcs2Pcs.space = from->pcs2Pcs.space;
    to->inkCount = from->inkCount;
    to->owner = target;
    // The two records walk in step, so the n-th handle of one is the n-th of the other.
    std::vector<kroobject*> targets;
    ForEachColorTagHandle(to, [&](kroobject& h) { targets.push_back(&h); });
    RunWithCleanup(
        context,
        [&] {
            size_t i = 0;
            // The index advances for skipped members as well. If it moved only on a copy, the
            // first empty handle would shift each later member into the wrong slot.
            ForEachColorTagHandle(from, [&](kroobject& h) {
                kroobject* into = targets[i++];
                if (h.typeId != 0 && IsCopiedMember(from, h)) CopyObject(&h, into);
            });
            // Needs the spaces and members copied above, since it derives the ranges, channel
            // counts and ink count from them.
            SetUpColorTagModel(target);
            // The copied profile describes the copy, not the source.
            if (to->profile.typeId == kIccProfileClassId)
                SetObjectAttributes(6, &to->profile, kIccTagDataKey, kIccPrivateSignature,
                                    kIccPrivateSignature, 80, target);
        },
        [&] {
            for (kroobject* h : targets)
                ReleaseObject(h, context);
        });
}

void InitColorTagClass(kroobject* tag) {
    tag->create = ColorTagCreateSlot;
    tag->destroy = ColorTagDestroySlot;
    tag->prepare = ColorTagPrepareSlot;
    tag->unprepare = ColorTagUnprepareSlot;
    tag->copy = ColorTagCopySlot;
    tag->set = SetColorTagAttributes;
    tag->get = GetColorTagAttributes;
    tag->read = ColorTagReadSlot;
    tag->write = ColorTagWriteSlot;
}

int64_t ColorTagStoredSize(const kroobject*) {
    return kColorTagStoredSize;
}

// signal2Pcs takes its input range from the tag's signalSpace, because its input is the device
// side; the other two sets take theirs from their own space. Grid maxima are refreshed only for a
// Table4d grid, so a set holding a Cube keeps the values it had.
void SetUpTransformSetRanges(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    ColorTagRangesOfSpace(d->signalSpace, d->signal2Pcs.inMinima, d->signal2Pcs.inMaxima);
    ColorTagRangesOfSpace(d->pcs2Signal.space, d->pcs2Signal.inMinima, d->pcs2Signal.inMaxima);
    ColorTagRangesOfSpace(d->pcs2Pcs.space, d->pcs2Pcs.inMinima, d->pcs2Pcs.inMaxima);
    for (TransformSet* s : {&d->signal2Pcs, &d->pcs2Signal, &d->pcs2Pcs})
        if (s->grid.typeId == kTable4dTypeId) GridMaximaOfTable4d(&s->grid, s->gridMaxima);
}

// Without one of the two models the counts follow the spaces: a CMYK signal with Lab sets gives
// signal2Pcs 4 in and 3 out, pcs2Signal 3 in and 4 out, and pcs2Pcs 3 and 3.
void SetUpChannelCounts(ColorTagData* d, uint32_t model, uint32_t method) {
    // A model without a method is treated as no model, so the tag gets the counts of the general
    // case below.
    if ((model == kNeugebauerModel || model == kLinearModel) && method == kUnspecifiedMethod)
        model = kUnspecifiedModel;
    if (model == kNeugebauerModel || model == kLinearModel) {
        d->pcsSpace = color_space::kLab;
        d->signal2Pcs.inChannels = d->signal2Pcs.outChannels =
            ChannelCountOfSpace(d->signal2Pcs.space);
        d->pcs2Signal.inChannels = d->pcs2Signal.outChannels =
            ChannelCountOfSpace(d->pcs2Signal.space);
        d->pcs2Pcs.inChannels = d->pcs2Pcs.outChannels = 0;
        return;
    }
    d->signal2Pcs.inChannels = ChannelCountOfSpace(d->signalSpace);
    d->signal2Pcs.outChannels = ChannelCountOfSpace(d->signal2Pcs.space);
    d->pcs2Signal.inChannels = ChannelCountOfSpace(d->pcs2Signal.space);
    d->pcs2Signal.outChannels = ChannelCountOfSpace(d->signalSpace);
    d->pcs2Pcs.inChannels = d->pcs2Pcs.outChannels = ChannelCountOfSpace(d->pcs2Pcs.space);
}

} // namespace

// Overwrites the record without releasing anything, so it must not hold live handles when this is
// called.
void InitColorTagData(ColorTagData* data) {
    std::memset(static_cast<void*>(data), 0, sizeof *data);
    data->renderStyle = kPhotoGraphicStyle;
}

// Recomputes the derived fields from the members, and has to run again after members or spaces
// change, as the copy slot and the rebuild commands do. With no ParameterList, model and method
// stay 0. The getColorTagInfo hook comes last, when ranges and counts are set, and is optional: a
// null hook is skipped, not raised as an error.
void SetUpColorTagModel(kroobject* tag) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    d->owner = tag;
    SetUpTransformSetRanges(tag);
    uint32_t model = 0;
    uint32_t method = 0;
    if (d->parameterList.typeId != 0)
        GetObjectAttributes(5, &d->parameterList, kUseCode3Key, &model, kUseCode4Key, &method);
    SetUpChannelCounts(d, model, method);
    // Only an empty input curve slot is filled, so curves already present survive and a second run
    // changes nothing here.
    if (d->deviceClass == device_class::kColorBook && d->signal2Pcs.inputCurves.typeId == 0 &&
        d->measurements[0].typeId != 0) {
        CopyObject(&d->measurements[0], &d->signal2Pcs.inputCurves);
        SetObjectAttributes(3, &d->signal2Pcs.inputCurves, kInfoCodeKey, 2);
    }
    // Without an ink list the stored inkCount stands, which keeps the value the copy slot carried
    // over.
    if (d->inkList.typeId != 0) d->inkCount = InkNameCount(d, context);
    if (context->hooks.getColorTagInfo != nullptr) context->hooks.getColorTagInfo(tag);
}

int32_t InkNameCount(ColorTagData* d, LibraryContext* context) {
    if (d->inkList.typeId == 0) return 0;
    int32_t count = 0;
    GetObjectAttributes(3, &d->inkList, kNamedColorCountKey, &count);
    // A bank holds one curve per ink, and the bank writers loop to the ink count.
    if (count < 0 || count > kColorTagBankSize) RaiseError(kKroErrorBadArgument, context);
    return count;
}

// The listed codes need their own cases where the count cannot be read from the code: 0xc08003 has
// zeros in bits 5 to 10 and would give 0 by the default, not 3.
int32_t ChannelCountOfSpace(uint32_t code) {
    switch (code) {
    case color_space::kBW:
    case color_space::kGray:
    case color_space::kDensGray:
    case color_space::kDeltaE:
    case color_space::kColorName:
    case 0xc14003:
        return 1;
    case color_space::kRGB:
    case color_space::kRGBGray:
    case color_space::kCMY:
    case 0xc08003:
    case color_space::kXYZ:
    case color_space::kXYy:
    case color_space::kLab:
    case color_space::kLch:
    case color_space::kLuv:
    case color_space::kLabPercent:
    case color_space::kYCC:
    case color_space::kLabHNU:
    case color_space::kAtd:
    case color_space::kSRGB:
        return 3;
    case color_space::kCMYK:
    case color_space::kHexaChrome:
        return 4;
    default:
        // Other codes carry the count in bits 5 to 10: low bits of 0xc0 shift to 6, giving six
        // channels.
        return static_cast<int32_t>((code >> 5) & 0x3f);
    }
}

// Both arrays must hold four floats, since a known space writes all four whatever its channel
// count. An unlisted space writes nothing, so the caller's earlier values remain.
void ColorTagRangesOfSpace(uint32_t code, float* minima, float* maxima) {
    auto fill = [&](std::initializer_list<float> lows, std::initializer_list<float> highs) {
        std::copy(lows.begin(), lows.end(), minima);
        std::copy(highs.begin(), highs.end(), maxima);
    };
    switch (code) {
    case color_space::kGray:
    case color_space::kRGB:
    case color_space::kCMY:
    case color_space::kCMYK:
    case color_space::kHexaChrome:
        fill({0, 0, 0, 0}, {100, 100, 100, 100});
        break;
    case color_space::kXYZ:
        fill({0, 0, 0, 0}, {2, 2, 2, 2});
        break;
    case color_space::kLab:
    case color_space::kLuv:
    case color_space::kAtd:
        fill({0, -128, -128, 0}, {100, 127, 127, 1});
        break;
    default:
        break;
    }
}

// Takes each dimension's maximum from the last entry of its index array: with 17 stimuli, entry
// 16. All four start at 255, which stays for dimensions the table lacks, for an empty index array
// and for a grid that is not a loaded Table4d.
void GridMaximaOfTable4d(kroobject* grid, float* maxima) {
    for (int i = 0; i < 4; ++i)
        maxima[i] = 255.0f;
    if (grid->typeId != kTable4dTypeId || grid->data == nullptr) return;
    LockObject(grid);
    const Table4dData* t = Table4dDataOf(grid);
    // A dimension outside 1 to 4 would index past the four maxima, so such a table keeps the
    // defaults.
    if (t->stimulusDimension >= 1 && t->stimulusDimension <= 4) {
        for (int i = 0; i < t->stimulusDimension; ++i)
            if (t->stimuliNumbers[i] >= 1 && t->indexArrays[i] != nullptr)
                maxima[i] = static_cast<float>(t->indexArrays[i][t->stimuliNumbers[i] - 1]);
    }
    UnlockObject(grid);
}

// Registration hands over InitColorTagClass, which fills in the slots, and a stored size that is
// the same for every tag.
void RegisterColorTagClass(kroobject* library) {
    RegisterObjectClass(library, kColorTagClassId, InitColorTagClass, kClassTraitsNone, nullptr,
                        ColorTagStoredSize);
}

} // namespace kro
