// Loading one entry of the setup file by its ColorInfo filter.
#include "kro311/profilegen/setup/setup_file.h"

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/object_load_save.h"

namespace kro {

// Turns a filter into a list of load keys and passes it to the object loader, which fills the
// target. The target pointer must come first, ahead of any key.
void LoadSetupFileEntry(kroobject* owner, kroobject* target, const SetupEntryFilter& filter) {
    AttributeArguments keys;
    keys.Pointer(target);
    keys.Word(kObjectNameKey).Text(kSetupFileName);
    keys.Word(kFileFormKey).Int(kFormBinary);
    keys.Word(kObjectKindKey).Int(kKindSetup);
    // Without floatEntries the key is left out, so the loader's own default decides the entry
    // form.
    if (filter.floatEntries) keys.Word(kByteEntriesKey).Int(0);
    keys.Word(kInfoCodeKey).Int(int32_t(filter.infoCode));
    // The zeros hold the places between the first and the fifth code.
    keys.Word(kStimulusCodesKey)
        .Word(filter.stimulusClass)
        .Word(0)
        .Word(0)
        .Word(0)
        .Word(filter.stimulusSpace);
    keys.Word(kResponseCodesKey).Word(0).Word(0).Word(0).Word(0).Word(filter.responseSpace);
    AttributeList list = keys.List();
    LoadObject(owner, &list);
}

} // namespace kro
