// The driver's trace lines on the framework channel tr_scan.
#include "nuvdrom/drom_trace.h"

#include <cstdio>

#include "platform/scanner_framework/nuvbase/nuv_tracer.h"

namespace {

// Finds the framework channel on first use, asks it whether a flag is on and hands it finished
// lines; the text for register accesses is built here too. While no channel is found, queries
// answer false, lines are dropped and the next call looks again.
NUV_Tracer* Channel() {
    if (tr_scan == nullptr) tr_scan = NUV_Tracer::FindOrCreate(tr_scan_name);
    return tr_scan;
}

} // namespace

bool DromTraceOn(unsigned flag) {
    NUV_Tracer* channel = Channel();
    return channel != nullptr && channel->IsOn(flag);
}

void DromTrace(unsigned flag, std::string_view line) {
    if (NUV_Tracer* channel = Channel()) channel->Write(flag, line);
}

std::string DromRegisterAccessText(bool write, unsigned reg, unsigned value) {
    char text[96];
    std::snprintf(text, sizeof text, "%sREG 0x%02X",
                  write ? "select register to write " : "select register to read  ", reg & 0xFF);
    std::string line(text);
    if (write) {
        // Only the low eight bits are shown: 0x1A3 becomes 0xA3 and reads 10100011 (163 or 0xA3).
        unsigned byte = value & 0xFF;
        line += ", value: ";
        for (int bit = 7; bit >= 0; --bit)
            line += ((byte >> bit) & 1) != 0 ? '1' : '0';
        std::snprintf(text, sizeof text, " (%03d or 0x%02X)", byte, byte);
        line += text;
    }
    return line;
}

void DromTraceRegisterAccess(bool write, unsigned reg, unsigned value) {
    if (DromTraceOn(kDromTraceRegisters))
        DromTrace(kDromTraceRegisters, DromRegisterAccessText(write, reg, value));
}
