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
// A register-access list asked to hold more entries than its command carries ("<<index>>").
inline constexpr const char* ERR_SCAN_RAC_LIST_FULL = "+++ERR_SCAN_RAC_LIST_FULL";
// A device connected without a bus driver: the framework ships none for hardware.
inline constexpr const char* ERR_SCAN_NO_BUS_DRIVER = "+++ERR_SCAN_NO_BUS_DRIVER";
// An asynchronous command started while another is pending.
inline constexpr const char* ERR_SCAN_BUS_BUSY = "+++ERR_SCAN_BUS_BUSY";
// A bus command that failed ("<<reason>>"), and a device that went away.
inline constexpr const char* ERR_SCAN_BUS_COMMAND = "+++ERR_SCAN_BUS_COMMAND";
inline constexpr const char* ERR_SCAN_DEVICE_DISCONNECTED = "+++ERR_SCAN_DEVICE_DISCONNECTED";
// Scan data that ends inside a line when no more is to come ("<<lines>>" the lines missing).
inline constexpr const char* ERR_SCAN_READ_INCOMPLETE = "+++ERR_SCAN_READ_INCOMPLETE";
// A device operation this build does not provide yet ("<<operation>>").
inline constexpr const char* ERR_SCAN_NOT_AVAILABLE = "+++ERR_SCAN_NOT_AVAILABLE";

// Progress tags of device states.
inline constexpr const char* SCAN_PROGRESS_IDLE = "+++SCAN_PROGRESS_IDLE";
inline constexpr const char* SCAN_PROGRESS_WARMUP = "+++SCAN_PROGRESS_WARMUP";
inline constexpr const char* SCAN_PROGRESS_SHADING = "+++SCAN_PROGRESS_SHADING";
inline constexpr const char* SCAN_PROGRESS_PREPARING = "+++SCAN_PROGRESS_PREPARING";
inline constexpr const char* SCAN_PROGRESS_PRESCAN = "+++SCAN_PROGRESS_PRESCAN";
inline constexpr const char* SCAN_PROGRESS_SCANNING = "+++SCAN_PROGRESS_SCANNING";
inline constexpr const char* SCAN_PROGRESS_STOPPED = "+++SCAN_PROGRESS_STOPPED";

#endif
