// Ink names by device space.
#include "kro311/profilegen/printer/ink_names.h"

#include <algorithm>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

namespace {

namespace cs = color_space;

// Maps a device space to its ink names and stores them in the tag as a NamedColors object.
// NameInks asks InkNamesOfSpace for the names, NameSlots lays them out in fixed-size slots, and
// CreateObject builds the tag's ink list from that block. The tag's ink count is set to match, 4
// for CMYK and 6 for HexaChrome.
constexpr std::string_view kBlackName[] = {"Black"};
constexpr std::string_view kRgbNames[] = {"Red", "Green", "Blue"};
constexpr std::string_view kCmyNames[] = {"Cyan", "Magenta", "Yellow"};
constexpr std::string_view kCmykNames[] = {"Cyan", "Magenta", "Yellow", "Black"};
constexpr std::string_view kHexaChromeNames[] = {"Cyan",  "Magenta", "Yellow",
                                                 "Black", "Orange",  "Green"};
// Its length is what sets the ink count to 3 for a space that has no row in kInksBySpace.
constexpr std::string_view kUnnamedInks[] = {"", "", ""};

struct SpaceInks {
    uint32_t space;
    std::span<const std::string_view> names;
};
constexpr SpaceInks kInksBySpace[] = {
    {cs::kGray, kBlackName}, {cs::kDensGray, kBlackName}, {cs::kRGB, kRgbNames},
    {cs::kCMY, kCmyNames},   {cs::kCMYK, kCmykNames},     {cs::kHexaChrome, kHexaChromeNames},
};

// The names in zero-padded slots of the NamedColors name size.
std::vector<char> NameSlots(std::span<const std::string_view> names) {
    // Slot i starts at i * kNamedColorNameSize. A name must be shorter than a slot, so that a zero
    // still ends it and it does not run into the next one.
    std::vector<char> slots(names.size() * size_t(kNamedColorNameSize), '\0');
    for (size_t i = 0; i < names.size(); ++i)
        std::copy(names[i].begin(), names[i].end(),
                  slots.begin() + ptrdiff_t(i) * kNamedColorNameSize);
    return slots;
}

} // namespace

// The span refers to constants of static storage, so it stays valid after the call.
std::span<const std::string_view> InkNamesOfSpace(uint32_t deviceSpace) {
    for (const SpaceInks& row : kInksBySpace)
        if (row.space == deviceSpace) return row.names;
    return kUnnamedInks;
}

void NameInks(kroobject* tag) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    // Names already in the tag win over those of its signal space, even when the two differ in
    // number.
    if (d->inkList.typeId != 0) {
        d->inkCount = InkNameCount(d, context);
        return;
    }
    SetContextErrorCode(context, 0);
    const std::span<const std::string_view> names = InkNamesOfSpace(d->signalSpace);
    const int32_t count = int32_t(names.size());
    d->inkCount = count;
    const std::vector<char> slots = NameSlots(names);
    AttributeArguments keys;
    keys.Word(kNamedColorCountKey).Int(count).Word(kNamedColorChannelsKey).Int(kInkNameChannels);
    // The block is passed by address, so slots has to outlive the CreateObject call below.
    keys.Word(kNamedColorNamesKey).Int(int32_t(slots.size())).Pointer(slots.data());
    keys.Word(kInfoCodeKey).Word(kInkNamesInfoCode);
    AttributeList list = keys.List();
    CreateObject(tag, kNamedColorsClassId, &d->inkList, &list);
}

} // namespace kro
