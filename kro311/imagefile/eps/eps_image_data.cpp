// The raster of an EPS file: the "%ImageData:" comment, where the data start, and the rows of
// binary or hex data placed pixel-interleaved.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kro311/core/runtime/byte_order.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/imagefile/eps/eps_format.h"
#include "kro311/imagefile/eps/eps_reader.h"
#include "kro311/imagefile/keyword_search.h"

namespace kro {
namespace {

constexpr size_t kMaxFieldLength = 255;
constexpr int kImageDataFields = 8;
constexpr int64_t kNumberCeiling = int64_t(1) << 40;

// Reads the fields of the comment's line; false when the stream ends inside it.
bool ReadImageDataFields(Stream* stream, std::vector<std::string>* fields) {
    // On to the first blank or tab; a line end on the way leaves no fields.
    for (;;) {
        int c = ReadStreamChar(stream);
        if (c == EOF) return false;
        if (IsEpsLineEnd(c)) return true;
        if (IsEpsBlank(c)) break;
    }
    while (int(fields->size()) < kImageDataFields) {
        int c = ReadStreamChar(stream);
        while (IsEpsBlank(c))
            c = ReadStreamChar(stream);
        if (c == EOF) return false;
        if (IsEpsLineEnd(c)) return true;
        std::string field;
        while (c != EOF && !IsEpsBlank(c) && !IsEpsLineEnd(c)) {
            if (field.size() < kMaxFieldLength) field.push_back(char(c));
            c = ReadStreamChar(stream);
        }
        if (c == EOF) return false;
        fields->push_back(field);
        if (IsEpsLineEnd(c)) return true;
    }
    return true;
}

// The byte count of "%%BeginBinary:", or -1 when it gives none.
int64_t ReadBinaryCount(Stream* stream) {
    int c = ReadStreamChar(stream);
    while (IsEpsBlank(c))
        c = ReadStreamChar(stream);
    if (c < '0' || c > '9') {
        UngetStreamChar(c, stream);
        return -1;
    }
    int64_t count = 0;
    while (c >= '0' && c <= '9') {
        count = count * 10 + (c - '0');
        if (count > kNumberCeiling) count = kNumberCeiling;
        c = ReadStreamChar(stream);
    }
    UngetStreamChar(c, stream);
    return count;
}

// Also asked of numbers not yet checked: a row beyond 64 bits answers the largest size.
int64_t FileRowBytes(const EpsRaster& raster, int32_t channels) {
    int64_t row = 0;
    if (__builtin_mul_overflow(EpsChannelRowBytes(raster), int64_t(channels) + raster.padChannels,
                               &row))
        return std::numeric_limits<int64_t>::max();
    return row;
}

// The line end after the start word is one CR, one LF or one CR LF, never more: binary data
// may begin with those bytes. A CR LF that could be a CR followed by data is settled by the
// byte count of "%%BeginBinary:", which counts the start word, its line end and the data.
int64_t StartWordLineEnd(Stream* stream, const EpsRaster& raster, int64_t binaryCount) {
    int c = ReadStreamChar(stream);
    if (c == '\n') return 1;
    if (c != '\r') {
        UngetStreamChar(c, stream);
        return 0;
    }
    int next = ReadStreamChar(stream);
    UngetStreamChar(next, stream);
    if (next != '\n') return 1;
    if (raster.encoding == kEpsHex) return 2;
    int32_t channels = EpsModeChannels(raster.mode);
    if (binaryCount >= 0 && raster.height > 0 && channels > 0 && raster.padChannels >= 0) {
        int64_t row = FileRowBytes(raster, channels);
        int64_t data = 0;
        if (!__builtin_mul_overflow(row, int64_t(raster.height), &data) &&
            binaryCount == int64_t(raster.startWord.size()) + 1 + data)
            return 1;
    }
    return 2;
}

int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Stream position of hex character k: lines of the measured length, each followed by its
// line end.
bool HexCharacterPosition(const EpsRaster& raster, int64_t k, int64_t* position) {
    int64_t lines = k / raster.hexLineLength;
    int64_t ends = 0;
    return !__builtin_mul_overflow(lines, raster.hexLineEnd, &ends) &&
           !__builtin_add_overflow(raster.dataOffset, k, position) &&
           !__builtin_add_overflow(*position, ends, position);
}

void RequireInStream(Stream* stream, int64_t end, LibraryContext* context) {
    int64_t length = StreamLength(stream);
    if (length >= 0 && end > length) RaiseError(kKroErrorReadPastEnd, context);
}

// Reads `bytes` file bytes of rows from `first` on, decoding hex digits.
std::vector<uint8_t> ReadFileRows(Stream* stream, const EpsRaster& raster, int64_t rowBytes,
                                  int32_t first, int32_t count, LibraryContext* context) {
    int64_t bytes = 0;
    int64_t skip = 0;
    if (__builtin_mul_overflow(rowBytes, int64_t(count), &bytes) ||
        __builtin_mul_overflow(rowBytes, int64_t(first), &skip))
        RaiseError(kKroErrorReadPastEnd, context);
    std::vector<uint8_t> rows;
    if (raster.encoding == kEpsBinary) {
        int64_t begin = 0;
        int64_t end = 0;
        if (__builtin_add_overflow(raster.dataOffset, skip, &begin) ||
            __builtin_add_overflow(begin, bytes, &end))
            RaiseError(kKroErrorReadPastEnd, context);
        RequireInStream(stream, end, context);
        rows.resize(size_t(bytes));
        SeekStreamOrRaise(stream, begin, kSeekFromStart, context);
        ReadStreamBytes(stream, rows.data(), bytes, context);
        return rows;
    }
    if (raster.encoding != kEpsHex) RaiseError(kKroErrorLayoutUnsupported, context);
    int64_t firstChar = 0;
    int64_t chars = 0;
    int64_t begin = 0;
    int64_t last = 0;
    int64_t lastChar = 0;
    if (__builtin_mul_overflow(skip, int64_t(2), &firstChar) ||
        __builtin_mul_overflow(bytes, int64_t(2), &chars) ||
        __builtin_add_overflow(firstChar, chars - 1, &lastChar) ||
        !HexCharacterPosition(raster, firstChar, &begin) ||
        !HexCharacterPosition(raster, lastChar, &last))
        RaiseError(kKroErrorReadPastEnd, context);
    int64_t end = last + 1;
    RequireInStream(stream, end, context);
    std::vector<uint8_t> text(size_t(end - begin));
    SeekStreamOrRaise(stream, begin, kSeekFromStart, context);
    ReadStreamBytes(stream, text.data(), end - begin, context);
    rows.resize(size_t(bytes));
    // Line ends between the digits are skipped wherever they fall, so a line begun in an
    // earlier request and the lines after it read alike.
    int64_t digit = 0;
    for (uint8_t c : text) {
        if (digit == chars) break;
        if (IsEpsLineEnd(c)) continue;
        int value = HexValue(c);
        if (value < 0) RaiseError(kKroErrorReadPastEnd, context);
        uint8_t& byte = rows[size_t(digit / 2)];
        byte = digit % 2 == 0 ? uint8_t(value << 4) : uint8_t(byte | value);
        ++digit;
    }
    if (digit != chars) RaiseError(kKroErrorReadPastEnd, context);
    return rows;
}

void MoveSample(const uint8_t* from, uint8_t* to, int64_t sampleBytes) {
    if (sampleBytes == 1) {
        *to = *from;
        return;
    }
    auto value = Load16(from, kEps16BitHighByteFirst);
    std::memcpy(to, &value, 2);
}

} // namespace

int64_t ParseEpsDecimal(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > kNumberCeiling) value = kNumberCeiling;
    }
    return negative ? -value : value;
}

void CheckEpsRasterHoldsRow(Stream* stream, const EpsRaster& raster, int32_t channels,
                            LibraryContext* context) {
    int64_t row = FileRowBytes(raster, channels);
    int64_t end = 0;
    if (raster.encoding == kEpsBinary) {
        end = raster.dataOffset + row;
    } else if (raster.encoding == kEpsHex) {
        if (!HexCharacterPosition(raster, 2 * row - 1, &end))
            RaiseError(kKroErrorReadPastEnd, context);
        ++end;
    } else {
        // Data of another encoding cannot be read: refused before a host sizes its lines.
        RaiseError(kKroErrorLayoutUnsupported, context);
    }
    RequireInStream(stream, end, context);
}

int64_t EpsChannelRowBytes(const EpsRaster& raster) {
    const int64_t bits = raster.bits;
    if (bits < 8) return (int64_t(raster.width) * bits + 7) / 8;
    return int64_t(raster.width) * ((bits + 7) / 8);
}

int32_t ParseEpsImageData(Stream* stream, int64_t start, EpsRaster* raster,
                          LibraryContext* context) {
    *raster = EpsRaster{};
    SeekStreamOrRaise(stream, start, kSeekFromStart, context);
    if (FindKeywordInStream("ImageData:", stream, context) == 0) return kEpsNoRaster;
    std::vector<std::string> fields;
    if (!ReadImageDataFields(stream, &fields)) return kEpsRasterCut;
    auto number = [&](int index) -> int64_t {
        return index < int(fields.size()) ? ParseEpsDecimal(fields[size_t(index)]) : 0;
    };
    auto narrow = [](int64_t value) {
        return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    };
    raster->width = narrow(number(0));
    raster->height = narrow(number(1));
    raster->bits = narrow(number(2));
    raster->mode = narrow(number(3));
    raster->padChannels = narrow(number(4));
    raster->blockSize = narrow(number(5));
    raster->encoding = narrow(number(6));
    if (fields.size() >= 8 && fields[7].size() >= 2)
        raster->startWord = fields[7].substr(1, fields[7].size() - 2);

    if (FindKeywordInStream("BeginBinary:", stream, context) == 0) return kEpsRasterCut;
    int64_t binaryCount = ReadBinaryCount(stream);
    if (raster->startWord.empty() ||
        FindKeywordInStream(raster->startWord.c_str(), stream, context) == 0)
        return kEpsRasterCut;
    int64_t wordEnd = TellStream(stream);
    int64_t lineEnd = StartWordLineEnd(stream, *raster, binaryCount);
    raster->dataOffset = wordEnd + lineEnd;
    SeekStreamOrRaise(stream, raster->dataOffset, kSeekFromStart, context);

    if (raster->encoding == kEpsHex) {
        // Hex lines carry their own line end, which need not be the start word's.
        int64_t length = 0;
        int c = ReadStreamChar(stream);
        while (c != EOF && !IsEpsLineEnd(c)) {
            ++length;
            c = ReadStreamChar(stream);
        }
        int64_t ends = 0;
        if (c == '\r') {
            ends = 1;
            if (ReadStreamChar(stream) == '\n') ends = 2;
        } else if (c == '\n') {
            ends = 1;
        }
        if (length == 0) return kEpsRasterCut;
        raster->hexLineLength = length;
        raster->hexLineEnd = ends;
    }
    // Data that PostScript decodes through a filter are not read.
    if (FindKeywordInRange("filter", stream, start, raster->dataOffset, context) != 0)
        return kEpsNoRaster;
    SeekStreamOrRaise(stream, raster->dataOffset, kSeekFromStart, context);
    return 0;
}

void CheckEpsRaster(const EpsRaster& raster, int32_t channels, LibraryContext* context) {
    constexpr int32_t kMostSampleBits = 32;
    if (raster.width <= 0 || raster.height <= 0 || raster.bits < 1 ||
        raster.bits > kMostSampleBits || raster.padChannels < 0 ||
        raster.padChannels > std::numeric_limits<uint16_t>::max())
        RaiseError(kKroErrorReadPastEnd, context);
    // Modes and sample depths that this reader does not describe.
    if (channels <= 0 || (raster.bits != 1 && raster.bits != 8 && raster.bits != 16))
        RaiseError(kKroErrorLayoutUnsupported, context);
    // Packed bits are placed only for one channel: samples of several channels or pad
    // channels in between would share bytes.
    if (raster.bits == 1 &&
        (channels != 1 || (raster.blockSize == kEpsBlockByPixel && raster.padChannels != 0)))
        RaiseError(kKroErrorLayoutUnsupported, context);
    int64_t pixelRow = EpsChannelRowBytes(raster) * channels;
    if (pixelRow > std::numeric_limits<int32_t>::max())
        RaiseError(kKroErrorLayoutUnsupported, context);
}

void ReadEpsRasterRows(Stream* stream, const EpsRaster& raster, int32_t channels, int32_t first,
                       int32_t count, uint8_t* target, int64_t stride, LibraryContext* context) {
    if (count <= 0) return;
    int64_t r = EpsChannelRowBytes(raster);
    int64_t fileRow = FileRowBytes(raster, channels);
    std::vector<uint8_t> rows = ReadFileRows(stream, raster, fileRow, first, count, context);
    int64_t sampleBytes = raster.bits == 16 ? 2 : 1;
    int64_t samples = r / sampleBytes;
    int64_t stored = int64_t(channels) + raster.padChannels;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* from = rows.data() + int64_t(i) * fileRow;
        uint8_t* to = target + int64_t(i) * stride;
        bool plain = channels == 1 && sampleBytes == 1 &&
                     (raster.blockSize != kEpsBlockByPixel || raster.padChannels == 0);
        if (raster.bits == 1 || plain) {
            std::memcpy(to, from, size_t(r));
            continue;
        }
        for (int64_t j = 0; j < samples; ++j) {
            for (int32_t c = 0; c < channels; ++c) {
                int64_t at = raster.blockSize == kEpsBlockByPixel ? (j * stored + c) * sampleBytes
                                                                  : c * r + j * sampleBytes;
                MoveSample(from + at, to + (j * channels + c) * sampleBytes, sampleBytes);
            }
        }
    }
}

} // namespace kro
