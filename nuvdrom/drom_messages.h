// The driver's message keys, each a text of its own name behind "+++", and their English texts.
#ifndef NUVDROM_DROM_MESSAGES_H
#define NUVDROM_DROM_MESSAGES_H

#include "nuvdrom/drom_export.h"

class NUV_UValDict;

extern "C" {
NUVDROM_EXPORT extern const char* const ERR_DROM_CARRIAGE_NOT_HOME;
NUVDROM_EXPORT extern const char* const ERR_DROM_CARRIAGE_NOT_HOME_COMMENT;
NUVDROM_EXPORT extern const char* const ERR_DROM_CARRIAGE_LOCKED;
NUVDROM_EXPORT extern const char* const ERR_DROM_CARRIAGE_LOCKED_COMMENT;
NUVDROM_EXPORT extern const char* const ERR_DROM_LAMP_FAILURE;
NUVDROM_EXPORT extern const char* const ERR_DROM_LAMP_FAILURE_COMMENT;
NUVDROM_EXPORT extern const char* const ERR_DROM_SAVE_FAILURE;
NUVDROM_EXPORT extern const char* const ERR_DROM_LOAD_FAILURE;
NUVDROM_EXPORT extern const char* const ERR_DROM_RESTART_APPLICATION;

// A null dictionary or a second flag other than 1 defines nothing; a first flag of 1 adds an
// empty section (nothing) of its own; a second flag of 1 defines the nine texts in order.
NUVDROM_EXPORT void NUV_Drom_GetI18nDefs(NUV_UValDict* dict, int firstFlag, int secondFlag);
}

#endif
