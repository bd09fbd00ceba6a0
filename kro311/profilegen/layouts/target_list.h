// The target list of a measured chart, a VarList of patches: where each lies (sheet, column,
// row), its device values, its measured colour and its mark. The accessors every layout
// operation, patch check and the chart drawing share, each entry checked before use.
#ifndef KRO311_PROFILEGEN_LAYOUTS_TARGET_LIST_H
#define KRO311_PROFILEGEN_LAYOUTS_TARGET_LIST_H

#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/objects/lists/var_list.h"

struct LibraryContext;

namespace kro {

// Patch marks.
constexpr uint32_t kGoodPatch = 0;
constexpr uint32_t kEmptyPatch = kEmptyMarkCode;
constexpr uint32_t kClippingPatch = 0xc00046;
constexpr uint32_t kTintPatch = 0xc00066;
constexpr uint32_t kLightPatch = 0xc00086;
constexpr uint32_t kDarkPatch = 0xc000a6;

// Signal value 8 has no keyword; it counts among the additive device spaces of a chart.
constexpr uint32_t kSignalSpace8 = 0xc08003;

bool IsTargetDeviceSpace(uint32_t code);
// CMY, CMYK and HexaChrome: ink on paper, no ink is white.
bool IsSubtractiveSpace(uint32_t code);

// The channels an entry of a target list holds by its code (Location 3 or 4, PatchMark and the
// separation parameters 1, Lab, XYZ, RGB and CMY 3, CMYK 4, HexaChrome 6); 0 to 16 for a code
// without a rule. The uses size their work by these counts, so an entry of another count is
// refused (13) wherever a list is loaded or read.
constexpr int32_t kMaxListEntryChannels = 16;
struct EntryChannels {
    int32_t least, most;
};
EntryChannels TargetEntryChannels(uint32_t code);
// Every entry of the list has its kind's channel count: kKroErrorBadArgument otherwise.
void RequireTargetListShapes(const VarListData& list, LibraryContext* context);
// The same for a loaded list handle (locked here), released when refused.
void RequireLoadedTargetList(kroobject* list);

// One entry of a locked VarList, or null when the list has none with the code. An entry
// found must have its kind's channel count, at least `channels` channels and `samples` samples
// and lie in the block (channel pointers and ranges present): kKroErrorBadArgument otherwise.
ArrayDescriptor* FindListEntry(VarListData* list, uint32_t code, int32_t channels, int32_t samples,
                               LibraryContext* context);
// The same, kKroErrorBadArgument when there is none.
ArrayDescriptor* RequireListEntry(VarListData* list, uint32_t code, int32_t channels,
                                  int32_t samples, LibraryContext* context);
// The locked VarList's record; kKroErrorBadArgument for another class or an unlocked one.
VarListData* TargetListData(kroobject* list);
// Patches of the list: the Location entry's sample count (0 without one).
int32_t TargetPatchCount(const VarListData& list);

// Sample values of any sample type as floats (records give 0), and stores of floats (float
// entries) or whole numbers (integer entries).
float ListSample(const ArrayDescriptor& entry, int32_t channel, int32_t sample);
void SetListSample(const ArrayDescriptor& entry, int32_t channel, int32_t sample, float value);
uint32_t ListWord(const ArrayDescriptor& entry, int32_t channel, int32_t sample);
void SetListWord(const ArrayDescriptor& entry, int32_t channel, int32_t sample, uint32_t word);

// Loads the binary VarList object file of that name in the setup folder into the handle;
// kKroErrorWrongClass for a file of another class, kKroErrorBadArgument (the handle released)
// for an entry of another channel count than its kind's.
void LoadSetupList(kroobject* parent, kroobject* into, const char* name);

// Makes the handle a VarList of the header's entries (each stride 1), zero-filled.
void MakeTargetList(kroobject* parent, kroobject* list, const VarListData& header);

} // namespace kro

#endif
