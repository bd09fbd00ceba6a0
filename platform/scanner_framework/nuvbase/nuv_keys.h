// The framework's own message keys. Their texts belong to the host's message dictionary.
#ifndef NUV_KEYS_H
#define NUV_KEYS_H

inline constexpr const char* ERR_SCAN_INITIALIZATION = "+++ERR_SCAN_INITIALIZATION";
inline constexpr const char* ERR_SCAN_OUT_OF_MEMORY = "+++ERR_SCAN_OUT_OF_MEMORY";
inline constexpr const char* ERR_SCAN_OUT_OF_MEMORY_COMMENT = "+++ERR_SCAN_OUT_OF_MEMORY_COMMENT";
inline constexpr const char* ERR_SCAN_PARAM_MISSING = "+++ERR_SCAN_PARAM_MISSING";
inline constexpr const char* ERR_SCAN_PARAM_NOT_SUPPORTED = "+++ERR_SCAN_PARAM_NOT_SUPPORTED";
inline constexpr const char* ERR_SCAN_VALUE_INVALID = "+++ERR_SCAN_VALUE_INVALID";
inline constexpr const char* ERR_SCAN_VALUES_INCOMPATIBLE = "+++ERR_SCAN_VALUES_INCOMPATIBLE";
inline constexpr const char* ERR_SCAN_TIMEOUT = "+++ERR_SCAN_TIMEOUT";
// A dictionary text that cannot be read ("<<file>>", "<<line>>").
inline constexpr const char* ERR_SCAN_DICTIONARY_SYNTAX = "+++ERR_SCAN_DICTIONARY_SYNTAX";
// A dictionary access of the wrong type, index or range ("<<path>>").
inline constexpr const char* ERR_SCAN_DICTIONARY_VALUE = "+++ERR_SCAN_DICTIONARY_VALUE";
// A file that cannot be opened, read or written ("<<file>>").
inline constexpr const char* ERR_SCAN_FILE_ACCESS = "+++ERR_SCAN_FILE_ACCESS";
// A driver module that cannot be loaded ("<<module>>").
inline constexpr const char* ERR_SCAN_DRIVER_LOAD = "+++ERR_SCAN_DRIVER_LOAD";

#endif
