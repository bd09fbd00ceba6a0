// What the test format modules did, kept in a shared library that the test executable and every
// loaded module share, so a module's counts outlive its unloading.
#ifndef KRO311_TESTS_IMAGEFILE_PLUGINS_MODULES_MODULE_EVENTS_H
#define KRO311_TESTS_IMAGEFILE_PLUGINS_MODULES_MODULE_EVENTS_H

#include <cstdint>

extern "C" {
struct KroTestModuleEvents {
    int32_t inits;     // VORQModuleInit calls
    int32_t shutdowns; // VORQModuleShutdown calls
    int32_t options;   // setOption calls
    int32_t optionCode;
    int32_t optionQuality;
};
KroTestModuleEvents* KroTestModuleEventsRecord();
}

#endif
