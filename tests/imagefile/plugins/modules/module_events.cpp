/*
 * Keeps one zero-initialised record of counts for every caller sharing this library.
 */
#include "module_events.h"

extern "C" KroTestModuleEvents* KroTestModuleEventsRecord() {
    static KroTestModuleEvents events{};
    return &events;
}
