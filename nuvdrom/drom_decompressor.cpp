// The scan-line decompressors the device owns, one per memory model.
#include "nuvdrom/drom_decompressor.h"

#include <array>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "nuvdrom/drom_nibble_blocks.h"
#include "nuvdrom/drom_trace.h"

void ScanLineDecompressor::Init(int bandSize, double factor) {
    Cleanup();
    bandSize_ = bandSize > 0 ? bandSize : 0;
    double capacity = static_cast<double>(bandSize_) * factor + 0.5;
    // A capacity past the fill's range cannot be had, as an allocation that fails.
    if (capacity >= 0 && capacity < static_cast<double>(INT_MAX - 128)) {
        capacity_ = static_cast<int>(capacity);
        buffer_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(capacity_) + 128]);
    }
    if (buffer_ == nullptr) capacity_ = 0;
    fill_ = 0;
}

void ScanLineDecompressor::Cleanup() {
    buffer_.reset();
    bandSize_ = 0;
    capacity_ = 0;
    DromTrace(kDromTraceRegisters,
              "decompressor cleanup, number of bytes left in buffer: " + std::to_string(fill_));
    fill_ = 0;
}

bool NibbleCodeKernelAvailable(NibbleCodeKernel kernel) {
    return kernel == NibbleCodeKernel::kPortable || NibbleBlocksAvailable();
}

bool ScanLineDecompressor::SelectNibbleKernel(NibbleCodeKernel kernel) {
    if (!NibbleCodeKernelAvailable(kernel)) return false;
    nibbleKernel_ = kernel;
    return true;
}

void ScanLineDecompressor::SetLineFormat(int bytesPerLine, int channels) {
    channels_ = channels > 0 ? channels : 1;
    odd_ = (bytesPerLine & 1) != 0;
    samples_ = bytesPerLine / channels_;
}

int ScanLineDecompressor::DecodeLines(uint8_t* output, int lines) {
    if (buffer_ == nullptr || samples_ <= 0 || lines <= 0) return 0;
    const uint8_t* start = buffer_.get();
    size_t channels = static_cast<size_t>(channels_);
    size_t rows = channels * static_cast<size_t>(lines);
    if (rowEnds_.size() < rows) rowEnds_.resize(rows);
    size_t decodedRows = DecodeRows(start, start + fill_, output, rows, rowEnds_.data());
    // A line whose last channel goes on past the fill stays for later, whole.
    size_t decoded = decodedRows / channels;
    size_t consumed = decoded != 0 ? rowEnds_[decoded * channels - 1] : 0;
    if (consumed != 0 && DromTraceOn(kDromTraceTables)) {
        size_t out = static_cast<size_t>(samples_) * channels * decoded;
        DromTrace(kDromTraceTables,
                  "compression factor: " + std::to_string(out * 100 / consumed) + "%");
    }
    size_t left = static_cast<size_t>(fill_) - consumed;
    if (consumed != 0 && left != 0) std::memmove(buffer_.get(), start + consumed, left);
    fill_ = static_cast<int>(left);
    return static_cast<int>(decoded);
}

size_t ScanLineDecompressor::DecodeRows(const uint8_t* begin, const uint8_t* end, uint8_t* output,
                                        size_t rows, size_t* ends) const {
    size_t samples = static_cast<size_t>(samples_);
    const uint8_t* at = begin;
    for (size_t r = 0; r < rows; ++r) {
        size_t taken = DecodeLine(at, end, output + r * samples);
        if (taken == 0) return r;
        at += taken;
        ends[r] = static_cast<size_t>(at - begin);
    }
    return rows;
}

namespace {

// A byte of two nibble codes: the first difference, both together, or an escape among them.
struct NibblePair {
    uint8_t first;
    uint8_t both;
    bool escape;
};

int NibbleDifference(unsigned code) {
    return (code & 8) != 0 ? -static_cast<int>(code & 7) : static_cast<int>(code);
}

const NibblePair* NibblePairs() {
    static const auto table = [] {
        std::array<NibblePair, 256> pairs{};
        for (unsigned byte = 0; byte < 256; ++byte) {
            unsigned high = byte >> 4;
            unsigned low = byte & 0x0F;
            int first = NibbleDifference(high);
            pairs[byte] = {static_cast<uint8_t>(first & 0xFF),
                           static_cast<uint8_t>((first + NibbleDifference(low)) & 0xFF),
                           high == 8 || low == 8};
        }
        return pairs;
    }();
    return table.data();
}

// Two bytes of four nibble codes: the four running sums of their differences, one a byte
// (lowest first), or kNibbleEscape when an escape is among them. No four codes give that value:
// its last sum, 127, lies beyond four differences of at most 7 from -1.
constexpr uint32_t kNibbleEscape = 0x7FFFFFFF;

const uint32_t* NibbleQuads() {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> quads(65536);
        for (unsigned word = 0; word < 65536; ++word) {
            uint32_t sums = 0;
            int sum = 0;
            bool escape = false;
            for (int n = 0; n < 4; ++n) {
                unsigned code = (word >> (12 - 4 * n)) & 0x0F;
                escape = escape || code == 8;
                sum += NibbleDifference(code);
                sums |= static_cast<uint32_t>(sum & 0xFF) << (8 * n);
            }
            quads[word] = escape ? kNibbleEscape : sums;
        }
        return quads;
    }();
    return table.data();
}

} // namespace

// Nibble code: the first sample, then 4-bit codes, high nibble first: bit 3 the sign, bits 0-2
// the magnitude; 8 escapes to the next two nibbles as the sample itself.
size_t ScanLineDecompressor::DecodeLine(const uint8_t* begin, const uint8_t* end,
                                        uint8_t* samples) const {
    if (begin >= end) return 0;
    size_t count = static_cast<size_t>(samples_);
    uint8_t sample = *begin;
    samples[0] = sample;
    const uint8_t* codes = begin + 1;
    size_t available = static_cast<size_t>(end - codes) * 2; // nibbles
    size_t k = 0;                                            // next nibble
    auto nibble = [&](size_t at) {
        uint8_t byte = codes[at >> 1];
        return (at & 1) != 0 ? byte & 0x0F : byte >> 4;
    };
    const NibblePair* pairs = NibblePairs();
    const uint32_t* quads = NibbleQuads();
    size_t bytes = static_cast<size_t>(end - codes);
    size_t i = 1;
    if (nibbleKernel_ == NibbleCodeKernel::kShuffle && count > 1) {
        NibbleBlocksDone done = DecodeNibbleBlocks(codes, bytes, sample, samples + 1, count - 1);
        i += done.samples;
        k = done.nibbles;
        sample = samples[i - 1];
    }
    for (; i < count; ++i) {
        // Two plain codes of one byte at a time while no escape is among them.
        if ((k & 1) == 0) {
            // Four codes of two bytes at once: the running sums of their differences added
            // byte by byte (no carries between bytes) to the sample repeated four times.
            while (i + 3 < count && (k >> 1) + 1 < bytes) {
                uint32_t sums = quads[codes[k >> 1] << 8 | codes[(k >> 1) + 1]];
                if (sums == kNibbleEscape) break;
                uint32_t base = sample * 0x01010101u;
                uint32_t out =
                    ((base & 0x7F7F7F7Fu) + (sums & 0x7F7F7F7Fu)) ^ ((base ^ sums) & 0x80808080u);
                samples[i] = static_cast<uint8_t>(out);
                samples[i + 1] = static_cast<uint8_t>(out >> 8);
                samples[i + 2] = static_cast<uint8_t>(out >> 16);
                sample = static_cast<uint8_t>(out >> 24);
                samples[i + 3] = sample;
                i += 4;
                k += 4;
            }
            while (i + 1 < count && (k >> 1) < bytes) {
                const NibblePair& pair = pairs[codes[k >> 1]];
                if (pair.escape) break;
                samples[i] = static_cast<uint8_t>(sample + pair.first);
                sample = static_cast<uint8_t>(sample + pair.both);
                samples[i + 1] = sample;
                i += 2;
                k += 2;
            }
            if (i >= count) break;
        }
        if (k >= available) return 0;
        unsigned code = nibble(k);
        if (code == 8) {
            if (k + 3 > available) return 0;
            sample = static_cast<uint8_t>(nibble(k + 1) << 4 | nibble(k + 2));
            k += 3;
        } else {
            sample = static_cast<uint8_t>((code & 8) != 0 ? sample - (code & 7) : sample + code);
            k += 1;
        }
        samples[i] = sample;
    }
    // The byte after the one holding the next unread nibble, one less for lines of an odd
    // number of bytes (their codes end on a byte boundary).
    size_t after = (k >> 1) + 1 - (OddFlag() ? 1 : 0);
    if (after > static_cast<size_t>(end - codes)) return 0;
    return 1 + after;
}
