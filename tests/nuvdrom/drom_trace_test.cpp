// Register accesses on the scanner trace channel.
#include <gtest/gtest.h>

#include <sstream>

#include "nuvdrom/drom_trace.h"
#include "platform/scanner_framework/nuvbase/nuv_tracer.h"

namespace {

// Checks that a register access reaches the scan channel's stream when the register flag is set
// and not when only the event flag is, a write with its value in binary, decimal and hex, a read
// with the register alone.
TEST(DromTrace, RegisterAccessesOnTheRegisterFlag) {
    std::ostringstream out;
    NUV_Tracer* channel = NUV_Tracer::FindOrCreate(tr_scan_name);
    channel->SetStream(&out);
    channel->SetFlags(kDromTraceEvents);
    DromTraceRegisterAccess(true, 0x2B, 0x55);
    EXPECT_EQ(out.str(), "");
    channel->SetFlags(kDromTraceRegisters);
    DromTraceRegisterAccess(true, 0x2B, 0x55);
    DromTraceRegisterAccess(false, 0x05, 0);
    DromTraceRegisterAccess(true, 0x00, 0xFF);
    // The decimal form is padded to three digits, so 0x55 reads 085.
    EXPECT_EQ(out.str(), "select register to write REG 0x2B, value: 01010101 (085 or 0x55)\n"
                         "select register to read  REG 0x05\n"
                         "select register to write REG 0x00, value: 11111111 (255 or 0xFF)\n");
    EXPECT_EQ(tr_scan, channel);
    channel->SetStream(nullptr);
    DromTraceRegisterAccess(true, 0x2B, 0x55); // no stream: nothing, no fault
}

} // namespace
