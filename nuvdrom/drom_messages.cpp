// The driver's message keys, each a text of its own name behind "+++", and their English texts.
#include "nuvdrom/drom_messages.h"

#include "platform/scanner_framework/nuvbase/nuv_uval_dict.h"

extern "C" {
// Defines the message keys and, on request, enters their English texts in a dictionary.
// NUV_Drom_GetI18nDefs walks a fixed table that pairs a key with its text, while the positioning
// code reports errors by key alone. The header's extern declarations give these const pointers
// external linkage, so its include has to stay.
const char* const ERR_DROM_CARRIAGE_NOT_HOME = "+++ERR_DROM_CARRIAGE_NOT_HOME";
const char* const ERR_DROM_CARRIAGE_NOT_HOME_COMMENT = "+++ERR_DROM_CARRIAGE_NOT_HOME_COMMENT";
const char* const ERR_DROM_CARRIAGE_LOCKED = "+++ERR_DROM_CARRIAGE_LOCKED";
const char* const ERR_DROM_CARRIAGE_LOCKED_COMMENT = "+++ERR_DROM_CARRIAGE_LOCKED_COMMENT";
const char* const ERR_DROM_LAMP_FAILURE = "+++ERR_DROM_LAMP_FAILURE";
const char* const ERR_DROM_LAMP_FAILURE_COMMENT = "+++ERR_DROM_LAMP_FAILURE_COMMENT";
const char* const ERR_DROM_SAVE_FAILURE = "+++ERR_DROM_SAVE_FAILURE";
const char* const ERR_DROM_LOAD_FAILURE = "+++ERR_DROM_LOAD_FAILURE";
const char* const ERR_DROM_RESTART_APPLICATION = "+++ERR_DROM_RESTART_APPLICATION";
}

namespace {

struct MessageText {
    // Points at the exported key variable rather than at its text, hence the extra dereference
    // when the entry is handed over.
    const char* const* key;
    const char* text;
};

// The table's order is the order of definition; a further key needs a row here besides its
// definition and its declaration in the header, or this function gives it no text.
const MessageText kMessageTexts[] = {
    {&ERR_DROM_CARRIAGE_NOT_HOME, "The carriage is not in its home position"},
    {&ERR_DROM_CARRIAGE_NOT_HOME_COMMENT, "Please disconnect/reconnect the power and verify that "
                                          "the carriage moves to its home position"},
    {&ERR_DROM_CARRIAGE_LOCKED, "The scanner carriage is locked or there is a motor failure"},
    {&ERR_DROM_CARRIAGE_LOCKED_COMMENT, "Please unlock the scanner carriage"},
    {&ERR_DROM_LAMP_FAILURE, "A lamp or CCD failure was detected"},
    {&ERR_DROM_LAMP_FAILURE_COMMENT, "Please check the scanner lamp"},
    {&ERR_DROM_SAVE_FAILURE, "Failed to save the calibration settings"},
    {&ERR_DROM_LOAD_FAILURE, "Failed to load the calibration settings"},
    {&ERR_DROM_RESTART_APPLICATION, "Restart the application"},
};

} // namespace

void NUV_Drom_GetI18nDefs(NUV_UValDict* dict, int firstFlag, int secondFlag) {
    if (dict == nullptr) return;
    // The first section holds no texts.
    (void)firstFlag;
    if (secondFlag != 1) return;
    // No record of earlier calls is kept, so a repeated call hands over the same pairs again.
    for (const MessageText& entry : kMessageTexts)
        NUV_I18nDef2Dict(dict, *entry.key, entry.text);
}
