// A register-access list: the data of one bus command of kind 0, 3084 bytes that a bus driver
// executes entry by entry.
#include "platform/scanner_framework/nuvscan/nuv_rac_list.h"

#include <string>

#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvbase/nuv_message.h"

namespace {

// Builds a register-access list as raw bytes and reads it back. NUV_RacList raises on a bad index
// while the list is built; the free functions, which work on a bus driver's view of the bytes,
// answer an empty entry or do nothing instead. The image is set first, then the entries and their
// number, since setting an entry does not update the count. After the driver has stored its
// results, LandReads copies them into the image. Entry 2 starts at byte 4 + 2 * 4 = 12.
size_t EntryOffset(size_t index) {
    return kNuvRacHeaderBytes + index * kNuvRacEntryBytes;
}

void CheckIndex(size_t index) {
    // The last valid index is 769, whose entry fills bytes 3080 to 3083.
    if (index >= kNuvRacMaxEntries)
        NUV_ThrowError(ERR_SCAN_RAC_LIST_FULL, "<<index>>", std::to_string(index));
}

} // namespace

size_t NUV_RacCount(std::span<const uint8_t> data) {
    if (data.size() < kNuvRacHeaderBytes) return 0;
    // Bytes 2 1 0 0 give 2 + 256 = 258. The number is answered as stored, without a cap at the
    // list's capacity.
    return static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8 |
           static_cast<size_t>(data[2]) << 16 | static_cast<size_t>(data[3]) << 24;
}

NUV_RacEntry NUV_RacEntryAt(std::span<const uint8_t> data, size_t index) {
    size_t offset = EntryOffset(index);
    // The index test also refuses huge values for which the offset would wrap around and seem to
    // fit. The empty entry has operation 0, so LandReads passes over it.
    if (index >= kNuvRacMaxEntries || offset + kNuvRacEntryBytes > data.size()) return {};
    return NUV_RacEntry{data[offset], data[offset + 1], data[offset + 2], data[offset + 3]};
}

void NUV_RacSetResult(std::span<uint8_t> data, size_t index, uint8_t value) {
    size_t offset = EntryOffset(index);
    if (index < kNuvRacMaxEntries && offset + kNuvRacEntryBytes <= data.size())
        data[offset + 3] = value;
}

void NUV_RacList::SetEntry(size_t index, const NUV_RacEntry& entry) {
    CheckIndex(index);
    size_t offset = EntryOffset(index);
    data_[offset] = entry.operation;
    data_[offset + 1] = entry.interfaceRegister;
    data_[offset + 2] = entry.value;
    data_[offset + 3] = entry.result;
}

void NUV_RacList::SetToWriteConstant(size_t index, uint8_t interfaceRegister, uint8_t value) {
    SetEntry(index, NUV_RacEntry{kNuvRacWrite, interfaceRegister, value, 0});
}

void NUV_RacList::SetToReadRegister(size_t index, uint8_t interfaceRegister, size_t imageRegister) {
    // The image position travels in one byte, so 256 would be cut to 0 without the second test. An
    // image that is not yet set has size 0 and refuses every read.
    if (imageRegister >= image_.size() || imageRegister > UINT8_MAX)
        NUV_ThrowError(ERR_SCAN_DICTIONARY_VALUE, "<<path>>",
                       "register " + std::to_string(imageRegister));
    SetEntry(index,
             NUV_RacEntry{kNuvRacRead, interfaceRegister, static_cast<uint8_t>(imageRegister), 0});
}

void NUV_RacList::SetNumberOfRacs(size_t count) {
    // A count equal to the capacity is a full list and allowed, unlike an index of that value.
    if (count > kNuvRacMaxEntries)
        NUV_ThrowError(ERR_SCAN_RAC_LIST_FULL, "<<index>>", std::to_string(count));
    for (size_t byte = 0; byte < kNuvRacHeaderBytes; ++byte)
        data_[byte] = static_cast<uint8_t>(count >> (8 * byte));
}

size_t NUV_RacList::GetNumberOfRacs() const {
    return NUV_RacCount(data_);
}

NUV_RacEntry NUV_RacList::Entry(size_t index) const {
    return NUV_RacEntryAt(data_, index);
}

void NUV_RacList::LandReads() {
    size_t count = GetNumberOfRacs();
    for (size_t i = 0; i < count; ++i) {
        NUV_RacEntry entry = Entry(i);
        // The size is tested again because the image may have been replaced since the entry was
        // set. When two reads name the same image byte, the later entry wins.
        if (entry.operation == kNuvRacRead && entry.value < image_.size())
            image_[entry.value] = entry.result;
    }
}
