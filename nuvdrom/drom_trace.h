// The driver's trace lines on the framework channel tr_scan.
#ifndef NUVDROM_DROM_TRACE_H
#define NUVDROM_DROM_TRACE_H

#include <string>
#include <string_view>

// Flag bits of trace lines.
inline constexpr unsigned kDromTraceEvents = 0x01;    // errors, warnings and job events
inline constexpr unsigned kDromTraceRegisters = 0x10; // register values, geometry and steps
inline constexpr unsigned kDromTraceTables = 0x20;    // tables and shading data

// Whether a line of that flag would be written (the channel is found on first use).
bool DromTraceOn(unsigned flag);
void DromTrace(unsigned flag, std::string_view line);

// "select register to read  REG 0x05", or for a write
// "select register to write REG 0x2B, value: 01010101 (085 or 0x55)".
std::string DromRegisterAccessText(bool write, unsigned reg, unsigned value);
void DromTraceRegisterAccess(bool write, unsigned reg, unsigned value);

#endif
