// A register-access list: the data of one bus command of kind 0, 3084 bytes that a bus driver
// executes entry by entry. Layout (all of it is the command's data):
//
//   bytes 0-3    number of entries, unsigned, little-endian
//   bytes 4-3083 770 entries of 4 bytes:
//                  0  operation: 1 write a constant, 2 read a register
//                  1  the interface register
//                  2  the constant (write) or the register-image byte the value lands in (read)
//                  3  the value read, filled by the bus driver (0 otherwise)
//
// The list is built over the device's register image; a read lands there when its command
// completes (LandReads), never before.
#ifndef NUV_RAC_LIST_H
#define NUV_RAC_LIST_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t kNuvRacListBytes = 3084;
inline constexpr size_t kNuvRacHeaderBytes = 4;
inline constexpr size_t kNuvRacEntryBytes = 4;
inline constexpr size_t kNuvRacMaxEntries =
    (kNuvRacListBytes - kNuvRacHeaderBytes) / kNuvRacEntryBytes;

enum NUV_RacOperation : uint8_t {
    kNuvRacWrite = 1,
    kNuvRacRead = 2,
};

struct NUV_RacEntry {
    uint8_t operation = 0;
    uint8_t interfaceRegister = 0;
    uint8_t value = 0;  // the constant, or the image byte of a read
    uint8_t result = 0; // the value read
};

class NUV_RacList {
  public:
    // The image stays the caller's; reads land in it.
    void SetRegisterImage(std::span<uint8_t> image) { image_ = image; }
    std::span<uint8_t> RegisterImage() const { return image_; }

    // An index past the list's capacity, or a read into a byte outside the image, raises
    // ERR_SCAN_RAC_LIST_FULL / ERR_SCAN_DICTIONARY_VALUE: the list never overflows.
    void SetToWriteConstant(size_t index, uint8_t interfaceRegister, uint8_t value);
    void SetToReadRegister(size_t index, uint8_t interfaceRegister, size_t imageRegister);
    void SetNumberOfRacs(size_t count);
    size_t GetNumberOfRacs() const;

    NUV_RacEntry Entry(size_t index) const;
    // Copies the values of the read entries into the register image.
    void LandReads();

    uint8_t* Data() { return data_.data(); }
    const uint8_t* Data() const { return data_.data(); }
    static constexpr size_t Length() { return kNuvRacListBytes; }

  private:
    void SetEntry(size_t index, const NUV_RacEntry& entry);

    std::array<uint8_t, kNuvRacListBytes> data_{};
    std::span<uint8_t> image_;
};

// Reads and writes entries of a list's bytes: what a bus driver sees.
size_t NUV_RacCount(std::span<const uint8_t> data);
NUV_RacEntry NUV_RacEntryAt(std::span<const uint8_t> data, size_t index);
void NUV_RacSetResult(std::span<uint8_t> data, size_t index, uint8_t value);

#endif
