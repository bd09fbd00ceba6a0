// Array descriptors in text object files: one "Row" line per sample with one value per channel.
#include <cstring>
#include <memory>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/storage/object_file_text.h"

namespace kro {
namespace {

// Writes and reads the samples of an array descriptor as text. Both directions first run
// CheckDescriptor and find each value through SampleAddress, so they agree on the memory layout.
// The writer puts the channel ranges first, then the key, the rows and an end line; the reader
// takes rows until the end key and fills arrays that the caller has already allocated and
// described. The sample type picks the text form of a value in both.
enum SampleType : uint32_t {
    kSampleFloat = 0,
    kSampleU8 = 1,
    kSampleU16 = 2,
    kSampleU32 = 3,
    kSampleRecord = 4,
};
// Records of custom samples are written as quoted texts; longer ones cannot be read back.
constexpr uint32_t kRecordSampleLimit = 4096;

int64_t SampleSize(const ArrayDescriptor& array) {
    switch (array.sampleType) {
    case kSampleFloat:
    case kSampleU32:
        return 4;
    case kSampleU8:
        return 1;
    case kSampleU16:
        return 2;
    default:
        return 1; // records: the stride counts bytes
    }
}

void CheckDescriptor(const ArrayDescriptor& array, LibraryContext* context) {
    // For records, bits is the size of one record in bytes; the limit also bounds the buffer
    // ReadArrayDescValue allocates to 4097 bytes.
    const bool recordsOk =
        array.sampleType != kSampleRecord || (array.bits >= 1 && array.bits <= kRecordSampleLimit);
    if (array.channels < 0 || array.samples < 0 || array.stride < 1 ||
        array.sampleType > kSampleRecord || !recordsOk ||
        (array.channels > 0 && array.channelPointers == nullptr))
        RaiseError(kKroErrorBadArgument, context);
    // Null channels pass only when there are no samples, because then SampleAddress is never
    // called.
    for (int32_t c = 0; c < array.channels; ++c)
        if (array.samples > 0 && array.channelPointers[c] == nullptr)
            RaiseError(kKroErrorBadArgument, context);
}

uint8_t* SampleAddress(const ArrayDescriptor& array, int32_t channel, int64_t sample) {
    // The stride counts samples, not bytes, except for records: with 16-bit samples and a stride
    // of 3, sample 2 lies 2 * 3 * 2 = 12 bytes in.
    return static_cast<uint8_t*>(array.channelPointers[channel]) +
           sample * array.stride * SampleSize(array);
}

} // namespace

void TextObjectWriter::PutArrayDescValue(const ArrayDescriptor& array, int32_t channel,
                                         int64_t sample) {
    const uint8_t* at = SampleAddress(array, channel, sample);
    switch (array.sampleType) {
    case kSampleFloat:
        PutValue(kValueFloat, at);
        return;
    case kSampleU8: {
        // Widened first, as PutValue is given a 16-bit type here and two bytes read at the
        // sample's address would take in its neighbour.
        const int16_t value = *at;
        PutValue(kValueInt16, &value);
        return;
    }
    case kSampleU16:
        PutValue(kValueInt16, at);
        return;
    case kSampleU32:
        PutValue(kValueCode, at);
        return;
    default: {
        // A record that fills all its bytes has no NUL, so bits bounds the length.
        const size_t length = strnlen(reinterpret_cast<const char*>(at), array.bits);
        Put("\t\"", 2);
        Put(reinterpret_cast<const char*>(at), length);
        Put("\"", 1);
        return;
    }
    }
}

void TextObjectWriter::WriteArrayDesc(uint32_t key, const ArrayDescriptor& array) {
    CheckDescriptor(array, context_);
    const ConstArray minima[] = {{array.minima != nullptr ? array.channels : 0, array.minima}};
    const ConstArray maxima[] = {{array.maxima != nullptr ? array.channels : 0, array.maxima}};
    const RecordValue ranges[] = {RecordValue::Arrays(kStimulusMinimaKey, minima),
                                  RecordValue::Arrays(kStimulusMaximaKey, maxima)};
    WriteKeyLines(ranges);
    WriteKey(key, false);
    for (int64_t sample = 0; sample < array.samples; ++sample) {
        WriteKey(kRowKey, true);
        for (int32_t channel = 0; channel < array.channels; ++channel)
            PutArrayDescValue(array, channel, sample);
        Put("\n", 1);
    }
    WriteEnd();
}

void TextObjectReader::ReadArrayDescValue(ArrayDescriptor& array, int32_t channel, int64_t sample) {
    uint8_t* at = SampleAddress(array, channel, sample);
    SkipBlanks();
    switch (array.sampleType) {
    case kSampleFloat:
        ReadValue(kValueFloat, at);
        return;
    case kSampleU8: {
        uint16_t value = 0;
        ReadValue(kValueInt16, &value);
        // The text can hold 16-bit values; 256 and above would lose their high byte in the cast,
        // so they are refused.
        if (value > UINT8_MAX) RaiseError(kKroErrorSyntax, context_);
        *at = static_cast<uint8_t>(value);
        return;
    }
    case kSampleU16:
        ReadValue(kValueInt16, at);
        return;
    case kSampleU32:
        ReadValue(kValueCode, at);
        return;
    default: {
        auto text = std::make_unique<char[]>(array.bits + 1);
        ReadQuotedText(text.get(), static_cast<int32_t>(array.bits + 1));
        // The rest of the record is cleared: "abc" in an 8-byte record leaves five zero bytes, and
        // a text of 8 bytes is kept without a NUL.
        std::memset(at, 0, array.bits);
        std::memcpy(at, text.get(), std::strlen(text.get()));
        return;
    }
    }
}

void TextObjectReader::ReadArrayDesc(ArrayDescriptor& array) {
    CheckDescriptor(array, context_);
    int64_t row = 0;
    for (;;) {
        const uint32_t key = ReadKey();
        if (key == kEndKey) return;
        if (key != kRowKey) {
            SkipLine();
            continue;
        }
        // Stops a file with too many rows before it writes past the arrays; fewer rows leave the
        // later samples as they were.
        if (row >= array.samples) RaiseError(kKroErrorSyntax, context_);
        for (int32_t channel = 0; channel < array.channels; ++channel)
            ReadArrayDescValue(array, channel, row);
        ++row;
    }
}

} // namespace kro
