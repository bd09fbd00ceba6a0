// A plug-in format module for the tests: uncompressed 8-bit interleaved rows behind a small
// header, after the first bytes that identify the format it is built for (BM, the FlashPix
// word, or a PICT preamble with its version opcode). One source builds every variant:
//   KRO_TEST_MODULE_FULL        init and shutdown, both counted
//   KRO_TEST_MODULE_BARE        no init and no shutdown
//   KRO_TEST_MODULE_REFUSING    init answers 1
//   KRO_TEST_MODULE_NO_ENTRY    no VORQEntryPoint
//   KRO_TEST_MODULE_NULL_ENTRY  VORQEntryPoint answers null
#include <cstdio>
#include <cstring>

#include "kro311/kro311.h"
#include "module_events.h"

// C linkage keeps the entry names unmangled so they can be looked up by name, and default
// visibility keeps them exported even where a build hides symbols.
#define KRO_TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Stands right after the identifying prefix, so a file that merely begins like the format is still
// refused by OpenRead.
constexpr char kMagic[4] = {'K', 'R', 'A', 'W'};
constexpr int32_t kQualityCode = 4;
constexpr int32_t kMaxQuality = 100;

// The caller allocates this block from the size given first in kOperations and passes it back as
// `raw`. No constructor is relied on: both open functions assign the fields themselves.
struct RawState {
    FILE* file;
    int32_t width;
    int32_t height;
    int32_t channels;
    int32_t rowsWritten;
};

// The bytes before the header: what identification recognises for the module's format.
size_t WritePrefix(FILE* file) {
    // Zero-filled, so the 522 bytes ahead of the version opcode need no further work in the last
    // variant.
    unsigned char prefix[524] = {};
    size_t size = 0;
#if KRO_TEST_MODULE_FORMAT == 64
    prefix[0] = 'B';
    prefix[1] = 'M';
    size = 2;
#elif KRO_TEST_MODULE_FORMAT == 65
    const unsigned char word[4] = {0xD0, 0xCF, 0x11, 0xE0};
    std::memcpy(prefix, word, sizeof word);
    size = 4;
#else
    prefix[522] = 0x11; // version opcode after the preamble, size and frame
    prefix[523] = 0x01;
    size = 524;
#endif
    // A short write answers 0, which no variant has as its size, so OpenWrite can take 0 as
    // failure.
    return std::fwrite(prefix, 1, size, file) == size ? size : 0;
}

// Must agree with the sizes in WritePrefix: OpenRead finds the magic by it and RowOffset finds the
// pixels by it.
size_t PrefixSize() {
#if KRO_TEST_MODULE_FORMAT == 64
    return 2;
#elif KRO_TEST_MODULE_FORMAT == 65
    return 4;
#else
    return 524;
#endif
}

long RowOffset(const RawState& state, int32_t row) {
    // The 12 bytes are the three 32-bit sizes after the magic. For format 64 the pixels start at 2
    // + 4 + 12 = 18, so row 2 of an image 4 wide with 3 channels starts at 18 + 2 * 4 * 3 = 42.
    return long(PrefixSize() + sizeof kMagic + 12) + long(row) * state.width * state.channels;
}

// Resets the caller's whole descriptor first, so its data pointer comes back null and must be set
// before lines are read.
void Describe(const RawState& state, ImageBufferDescriptor* d) {
    *d = ImageBufferDescriptor{};
    d->fullWidth = d->regionWidth = state.width;
    d->fullHeight = d->regionHeight = state.height;
    d->channelCount = state.channels;
    d->channel[0].bits = 8;
    d->channel[0].pixelStride = state.channels;
    d->channel[0].lineStride = state.width * state.channels;
    for (int32_t c = 0; c < state.channels; ++c)
        d->channelOffset[c] = c;
}

int32_t OpenRead(const char* fileName, void* raw, ImageBufferDescriptor* d) {
    auto* state = static_cast<RawState*>(raw);
    state->file = std::fopen(fileName, "rb");
    if (state->file == nullptr) return 1;
    char magic[4];
    int32_t size[3];
    // The checks run left to right, so the sizes are looked at only once all three have been read.
    // Width and height must be 1 to 4096 and channels 1 to 4, which keeps the row arithmetic
    // small.
    if (std::fseek(state->file, long(PrefixSize()), SEEK_SET) != 0 ||
        std::fread(magic, 1, 4, state->file) != 4 || std::memcmp(magic, kMagic, 4) != 0 ||
        std::fread(size, 4, 3, state->file) != 3 || size[0] <= 0 || size[1] <= 0 || size[2] <= 0 ||
        size[2] > 4 || size[0] > 4096 || size[1] > 4096) {
        // A rejected header closes the file here, because the open reports failure.
        std::fclose(state->file);
        return 1;
    }
    state->width = size[0];
    state->height = size[1];
    state->channels = size[2];
    state->rowsWritten = 0;
    Describe(*state, d);
    return 0;
}

// Serves as the close of both reading and writing. For a written file fclose also flushes buffered
// rows, so a late write error shows up in its answer.
int32_t Close(void* raw, const ImageBufferDescriptor*) {
    auto* state = static_cast<RawState*>(raw);
    return std::fclose(state->file) == 0 ? 0 : 1;
}

int32_t ReadLines(void* raw, ImageBufferDescriptor* lines) {
    auto* state = static_cast<RawState*>(raw);
    // With 5 rows, regionY 5 and one line gives 6 > 5 and is refused before anything is read.
    if (lines->regionY < 0 || lines->regionHeight < 0 ||
        lines->regionY + lines->regionHeight > state->height || lines->channel[0].data == nullptr)
        return 1;
    size_t row = size_t(state->width) * size_t(state->channels);
    for (int32_t y = 0; y < lines->regionHeight; ++y) {
        uint8_t* to = lines->channel[0].data + ptrdiff_t(y) * lines->channel[0].lineStride;
        // Each row is sought from the start of the file, so callers may ask for rows in any order.
        if (std::fseek(state->file, RowOffset(*state, lines->regionY + y), SEEK_SET) != 0 ||
            std::fread(to, 1, row, state->file) != row)
            return 1;
    }
    return 0;
}

int32_t OpenWrite(const char* fileName, void* raw, const ImageBufferDescriptor* d) {
    auto* state = static_cast<RawState*>(raw);
    // Checked before the file is opened for writing, so a refused layout neither creates a file
    // nor truncates an existing one.
    if (d->planar != 0 || d->channelCount <= 0 || d->channelCount > 4 || d->channel[0].bits != 8)
        return 1;
    state->file = std::fopen(fileName, "wb");
    if (state->file == nullptr) return 1;
    state->width = d->fullWidth;
    state->height = d->fullHeight;
    state->channels = d->channelCount;
    state->rowsWritten = 0;
    int32_t size[3] = {state->width, state->height, state->channels};
    if (WritePrefix(state->file) == 0 || std::fwrite(kMagic, 1, 4, state->file) != 4 ||
        std::fwrite(size, 4, 3, state->file) != 3) {
        std::fclose(state->file);
        return 1;
    }
    return 0;
}

int32_t WriteLines(void* raw, const ImageBufferDescriptor* lines) {
    auto* state = static_cast<RawState*>(raw);
    // Rows are appended in the order they arrive and regionY is not consulted, so callers must
    // write from the top down. A block that would pass the image height is refused whole, before
    // its first byte.
    if (lines->regionHeight < 0 || state->rowsWritten + lines->regionHeight > state->height)
        return 1;
    size_t row = size_t(state->width) * size_t(state->channels);
    for (int32_t y = 0; y < lines->regionHeight; ++y) {
        const uint8_t* from = lines->channel[0].data + ptrdiff_t(y) * lines->channel[0].lineStride;
        if (std::fwrite(from, 1, row, state->file) != row) return 1;
    }
    // Advanced only after the whole block has been written.
    state->rowsWritten += lines->regionHeight;
    return 0;
}

// The quality arrives as the address of a 32-bit value; above 100 is refused.
int32_t SetOption(void*, int32_t option, intptr_t value) {
    KroTestModuleEvents* events = KroTestModuleEventsRecord();
    // Recorded before the value is judged, so a test can see that a refused option still reached
    // the module.
    ++events->options;
    events->optionCode = option;
    // A null address is recorded as -1 and not dereferenced.
    events->optionQuality = value != 0 ? *reinterpret_cast<const int32_t*>(value) : -1;
    return option == kQualityCode && events->optionQuality <= kMaxQuality ? 0 : 1;
}

int32_t QueryFormat(void* state, int32_t what, uint32_t* info) {
    // Answers only without an open file's state, and leaves `info` untouched when it refuses. For
    // format 64 the word is 0x7e570040.
    if (state != nullptr || what != 1 || info == nullptr) return 1;
    *info = 0x7e57000u + KRO_TEST_MODULE_FORMAT;
    return 0;
}

// The entries are positional, so their order must follow FormatModuleOps. The variants without a
// usable entry point never refer to the table, hence maybe_unused.
[[maybe_unused]] const FormatModuleOps kOperations = {sizeof(RawState), OpenRead,  Close,
                                                      ReadLines,        OpenWrite, Close,
                                                      WriteLines,       SetOption, QueryFormat};

} // namespace

#if defined(KRO_TEST_MODULE_FULL) || defined(KRO_TEST_MODULE_REFUSING)
#if defined(KRO_TEST_MODULE_REFUSING)
constexpr int32_t kInitAnswer = 1;
#else
constexpr int32_t kInitAnswer = 0;
#endif
// Counted before answering, so a refused init is visible in the record too.
KRO_TEST_EXPORT int32_t VORQModuleInit() {
    ++KroTestModuleEventsRecord()->inits;
    return kInitAnswer;
}
// The refusing variant exports this as well, which lets a test show that shutdown is not called
// after a refused init.
KRO_TEST_EXPORT void VORQModuleShutdown() {
    ++KroTestModuleEventsRecord()->shutdowns;
}
#endif

#if defined(KRO_TEST_MODULE_NULL_ENTRY)
KRO_TEST_EXPORT const FormatModuleOps* VORQEntryPoint() {
    ++KroTestModuleEventsRecord()->inits; // counted, so a test sees the module was reached
    return nullptr;
}
#elif !defined(KRO_TEST_MODULE_NO_ENTRY)
// The table lies in the module's own data, so the pointer is good only while the module stays
// loaded.
KRO_TEST_EXPORT const FormatModuleOps* VORQEntryPoint() {
    return &kOperations;
}
#endif
