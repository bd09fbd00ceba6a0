// The scan-line decompressors the device owns, one per memory model. Both codes carry each
// channel line of 8-bit samples as its first sample and then the differences: the SRAM model's
// scanner in 4-bit codes with an escape (ScanLineDecompressor), the DRAM model's in prefix codes
// of difference categories ending at a byte 255 (DeltaCodeDecompressor).
//
// Bulk reads land in the buffer (GetWritePointer, AddBytes); DecodeLines decodes whole lines
// from its start, never past the fill, and moves the rest to the front once.
#ifndef NUVDROM_DROM_DECOMPRESSOR_H
#define NUVDROM_DROM_DECOMPRESSOR_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The nibble code's line decoders: one code at a time, or blocks of eight nibbles through byte
// shuffles (drom_nibble_blocks.h) where the processor has them, the line's end one code at a
// time. Both give the same answers.
enum class NibbleCodeKernel { kPortable, kShuffle };
bool NibbleCodeKernelAvailable(NibbleCodeKernel kernel);

class ScanLineDecompressor {
  public:
    virtual ~ScanLineDecompressor() = default;
    // The memory model's code: false for the nibble code (SRAM), true for the delta code.
    virtual bool IsDeltaCode() const { return false; }

    // A buffer of trunc(band size x factor + 0.5) bytes (none when it cannot be had), empty.
    void Init(int bandSize, double factor);
    // Frees the buffer; traces what it still held.
    void Cleanup();
    void AddBytes(int n) { fill_ += n; }
    // While the buffer holds less than one and a half bands.
    bool NeedsMoreData() const { return static_cast<double>(bandSize_) * 1.5 > fill_; }
    uint8_t* GetWritePointer() { return buffer_ != nullptr ? buffer_.get() + fill_ : nullptr; }
    bool HasBuffer() const { return buffer_ != nullptr; }
    int GetFill() const { return fill_; }
    int GetFreeSpace() const { return capacity_ - fill_; }
    int GetCapacity() const { return capacity_; }
    int GetBandSize() const { return bandSize_; }

    // The nibble code's decoder in use: the fastest available unless chosen; an unavailable
    // one is refused.
    bool SelectNibbleKernel(NibbleCodeKernel kernel);
    NibbleCodeKernel GetNibbleKernel() const { return nibbleKernel_; }

    // A line of that many bytes in one (gray) or three (colour) channel lines.
    void SetLineFormat(int bytesPerLine, int channels);
    int GetSamplesPerChannelLine() const { return samples_; }
    int GetChannels() const { return channels_; }

    // Decodes up to that many lines into the output (per line the channel rows one after the
    // other) and drops the bytes they took; answers the whole lines decoded, fewer when the
    // buffer ends inside a line (that line stays for the next call).
    int DecodeLines(uint8_t* output, int lines);

    // One channel line from [begin, end) into samples: the bytes it took, or 0 when the line
    // does not end before the end.
    virtual size_t DecodeLine(const uint8_t* begin, const uint8_t* end, uint8_t* samples) const;
    // Channel lines one after the other from [begin, end) into the output, each row a channel
    // line's samples on from the last: the rows decoded before one does not end before the end,
    // ends[r] the bytes from begin through row r.
    virtual size_t DecodeRows(const uint8_t* begin, const uint8_t* end, uint8_t* output,
                              size_t rows, size_t* ends) const;

  protected:
    bool OddFlag() const { return odd_; }

  private:
    int bandSize_ = 0;
    int capacity_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    int fill_ = 0;
    int samples_ = 0;
    int channels_ = 1;
    bool odd_ = false;
    NibbleCodeKernel nibbleKernel_ = NibbleCodeKernelAvailable(NibbleCodeKernel::kShuffle)
                                         ? NibbleCodeKernel::kShuffle
                                         : NibbleCodeKernel::kPortable;
    std::vector<size_t> rowEnds_; // DecodeLines' row ends, kept between calls
};

// The delta code's line decoders: the portable one, and one built for processors with BMI2 and
// AVX2 (one-cycle shifts by a register, byte shuffles), taken when the processor has them.
// Both give the same answers.
enum class DeltaCodeKernel { kPortable, kBmi2 };
bool DeltaCodeKernelAvailable(DeltaCodeKernel kernel);

class DeltaCodeDecompressor : public ScanLineDecompressor {
  public:
    DeltaCodeDecompressor();
    bool IsDeltaCode() const override { return true; }
    size_t DecodeLine(const uint8_t* begin, const uint8_t* end, uint8_t* samples) const override;
    // Up to four channel lines at a time where the next ones' starts can be told ahead (the
    // byte after a 255 past the shortest a line can be); a line is kept only when the one
    // before it ends where it was taken to start, else decoding goes on again from there.
    size_t DecodeRows(const uint8_t* begin, const uint8_t* end, uint8_t* output, size_t rows,
                      size_t* ends) const override;

    // The decoder in use: the fastest available unless chosen; an unavailable one is refused.
    bool SelectKernel(DeltaCodeKernel kernel);
    DeltaCodeKernel GetKernel() const { return kernel_; }

  private:
    DeltaCodeKernel kernel_;
};

// The delta code's decode table: for each 12-bit window below 0xFC0 the complete codes that
// fit in it from its top bit (at most six differences), their number and total length.
struct DeltaCodeTableEntry {
    uint8_t differences[6]; // modulo 256
    uint8_t count;
    uint8_t length; // bits
};
inline constexpr unsigned kDeltaCodeTableSize = 0xFC0;
const DeltaCodeTableEntry* DeltaCodeTable();

// Tops the accumulator up to at least 12 pending bits, (19 - pending) / 8 bytes from the
// cursor; false when the bytes end first.
bool DeltaCodeRefill(uint32_t* accumulator, unsigned* pending, const uint8_t** cursor,
                     const uint8_t* end);

// Where a delta-coded line ends once its codes are read: with more than 16 bits pending the
// last byte taken, otherwise the whole accumulator, equal to 255 ends it at the cursor; else
// the bytes up to and including the next 255 go with it. Answers the bytes the line took from
// begin, 0 when no 255 comes before the end.
size_t DeltaCodeLineEnd(uint32_t accumulator, unsigned pending, const uint8_t* begin,
                        const uint8_t* cursor, const uint8_t* end);

// The difference of a code of k magnitude bits m: m when its top bit is set, else
// m - (2^k - 1).
constexpr int DeltaCodeDifference(unsigned k, unsigned m) {
    if (k == 0) return 0;
    return (m >> (k - 1)) & 1 ? static_cast<int>(m) : static_cast<int>(m) - ((1 << k) - 1);
}

#endif
