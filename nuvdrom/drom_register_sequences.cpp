// The command sequences that reach a scanner register through the interface registers.
#include "nuvdrom/drom_register_sequences.h"

#include "nuvdrom/drom_trace.h"

namespace {

// Turns an access to a scanner register into list entries that first select the register, then
// write its value or strobe a read. Nothing is sent here: the entries take effect when the caller
// runs the list, in the order appended, so the steps may not be rearranged.
constexpr uint8_t kControlCodes[] = {160, 168, 80, 88, 144, 152, 192, 200, 144, 152, 224, 232};
constexpr uint8_t kStrobeIdle = 20;
constexpr uint8_t kStrobeRead = 52;

struct Write {
    uint8_t reg;
    uint8_t value;
};
constexpr Write kStrobeSequence[] = {{kDromControlCode, 0}, {kDromStrobe, 20}, {kDromStrobe, 21},
                                     {kDromStrobe, 29},     {kDromStrobe, 21}, {kDromStrobe, 20},
                                     {kDromControlCode, 4}, {kDromStrobe, 21}, {kDromStrobe, 23},
                                     {kDromStrobe, 21},     {kDromStrobe, 20}};

} // namespace

size_t AppendControlCodeSequence(NUV_RacList& list, size_t index) {
    for (uint8_t code : kControlCodes)
        list.SetToWriteConstant(index++, kDromControlCode, code);
    return index;
}

size_t AppendStrobeSequence(NUV_RacList& list, size_t index) {
    for (const Write& write : kStrobeSequence)
        list.SetToWriteConstant(index++, write.reg, write.value);
    return index;
}

size_t AppendSelectRegister(NUV_RacList& list, size_t index, uint8_t scannerRegister) {
    list.SetToWriteConstant(index++, kDromStrobe, kStrobeIdle);
    list.SetToWriteConstant(index++, kDromSelectRegister, scannerRegister);
    return index;
}

// Takes six entries: the strobe must go from idle 20 to 52 before the value is read, and back to
// 20 after it. The scanner register number tells the list where to keep the value.
size_t AppendReadRegister(NUV_RacList& list, size_t index, uint8_t scannerRegister) {
    DromTraceRegisterAccess(false, scannerRegister, 0);
    index = AppendSelectRegister(list, index, scannerRegister);
    list.SetToWriteConstant(index++, kDromStrobe, kStrobeIdle);
    list.SetToWriteConstant(index++, kDromStrobe, kStrobeRead);
    list.SetToReadRegister(index++, kDromReadValue, scannerRegister);
    list.SetToWriteConstant(index++, kDromStrobe, kStrobeIdle);
    return index;
}

size_t AppendWriteRegister(NUV_RacList& list, size_t index, uint8_t scannerRegister,
                           uint8_t value) {
    DromTraceRegisterAccess(true, scannerRegister, value);
    std::span<uint8_t> image = list.RegisterImage();
    // The image changes when the entry is built, not when it runs, so a following
    // read-modify-write already sees the new value. A register past the image is still sent, only
    // not remembered.
    if (scannerRegister < image.size()) image[scannerRegister] = value;
    index = AppendSelectRegister(list, index, scannerRegister);
    list.SetToWriteConstant(index++, kDromStrobe, kStrobeIdle);
    list.SetToWriteConstant(index++, kDromWriteValue, value);
    return index;
}

// Two full writes, eight entries; the address has to be in register 37 before the value goes to
// 38.
size_t AppendAdcRegisterWrite(NUV_RacList& list, size_t index, uint8_t adcRegister, uint8_t value) {
    index = AppendWriteRegister(list, index, 37, adcRegister);
    return AppendWriteRegister(list, index, 38, value);
}
