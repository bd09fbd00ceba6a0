// The framework's configuration: one dictionary per process that the host sets or reads from a
// file; drivers read integers and texts from it by key, with defaults.
#ifndef NUV_CONFIG_H
#define NUV_CONFIG_H

#include <string>

#include "platform/scanner_framework/nuvbase/nuv_uval_dict.h"

int NUV_ConfigGet(const char* key, int def);
std::string NUV_ConfigGet(const char* key, const std::string& def);
// Replaces the configuration (an empty dictionary: every key answers its default).
void NUV_ConfigSet(NUV_UValDict config);
// Reads the configuration from a dictionary file; on failure it stays as it was and the error
// is raised.
void NUV_ConfigLoad(const std::string& file);

#endif
