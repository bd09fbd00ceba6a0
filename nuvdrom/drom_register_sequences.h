// The command sequences that reach a scanner register through the interface registers. Each
// builder appends to the list from the given index and answers the next free index.
#ifndef NUVDROM_DROM_REGISTER_SEQUENCES_H
#define NUVDROM_DROM_REGISTER_SEQUENCES_H

#include <cstddef>
#include <cstdint>

#include "platform/scanner_framework/nuvscan/nuv_rac_list.h"

// Interface registers.
inline constexpr uint8_t kDromSelectRegister = 131; // the scanner register number
inline constexpr uint8_t kDromReadValue = 132;      // a read value
inline constexpr uint8_t kDromWriteValue = 133;     // a write value
inline constexpr uint8_t kDromStrobe = 135;         // strobe and control
inline constexpr uint8_t kDromControlCode = 136;    // the control code

size_t AppendControlCodeSequence(NUV_RacList& list, size_t index);
size_t AppendStrobeSequence(NUV_RacList& list, size_t index);
size_t AppendSelectRegister(NUV_RacList& list, size_t index, uint8_t scannerRegister);
// The value lands in the list's register image when the command completes.
size_t AppendReadRegister(NUV_RacList& list, size_t index, uint8_t scannerRegister);
// Stores the value in the list's register image first.
size_t AppendWriteRegister(NUV_RacList& list, size_t index, uint8_t scannerRegister, uint8_t value);
// An ADC-internal register: its address to scanner register 37, the value to 38.
size_t AppendAdcRegisterWrite(NUV_RacList& list, size_t index, uint8_t adcRegister, uint8_t value);

#endif
