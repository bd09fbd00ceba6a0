// The windowed engine's bookkeeping: prepare, apply block by block with the edge mirroring,
// geometry, release, and the lock hooks that re-establish the buffers' addresses.
#include "kro311/filters/engine/filter_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/filters/convolution.h"
#include "kro311/filters/engine/window_kind_hooks.h"
#include "kro311/filters/restoration/adaptive_average.h"
#include "kro311/filters/sharpen/unsharp_kernels.h"

namespace kro {

namespace {

// Null when no convolution is locked for the record; the address is only of use while that lock
// lasts.
const ConvolutionData* KernelOf(const FilterRecord* record) {
    return static_cast<const ConvolutionData*>(record->convolution.lockedData);
}

// Lines each apply may add at the end of the image, and the horizontal margin (-1: the
// caller's stays), by the kind's row.
void WindowGeometry(const FilterRecord* record, int32_t* lines, int32_t* margin) {
    const FilterParameters& p = record->parameters;
    const ConvolutionData* kernel = KernelOf(record);
    // A missing kernel counts as size 0 and so adds no lines.
    const int32_t kernelWidth = kernel != nullptr ? int32_t(kernel->width) : 0;
    const int32_t kernelHeight = kernel != nullptr ? int32_t(kernel->height) : 0;
    const FilterKindRow* kind = FilterKindRowOf(record->filterType);
    *lines = 0;
    *margin = -1;
    // An unknown kind takes the kOwn branch and keeps 0 lines and the caller's margin, which is
    // also why kind can be used without a test under kFixed.
    switch (kind != nullptr ? kind->lines : FilterLines::kOwn) {
    // A kernel 5 wide and 3 high gives 1 line and a margin of 2.
    case FilterLines::kKernelCentre:
        *lines = kernelHeight / 2;
        *margin = kernelWidth / 2;
        return;
    // Only the width is read, for both directions.
    case FilterLines::kKernelSquare:
        *lines = *margin = kernelWidth / 2;
        return;
    case FilterLines::kKernelRows:
        *lines = kernelWidth / 2;
        *margin = 0;
        return;
    case FilterLines::kWindowRows:
        *lines = p.height / 2;
        *margin = 0;
        return;
    case FilterLines::kWindowCentre:
        *lines = p.height / 2;
        *margin = p.width / 2;
        return;
    case FilterLines::kWindowLines:
        *lines = p.height / 2;
        return;
    case FilterLines::kWindowLessOne:
        *lines = p.height - 1;
        return;
    case FilterLines::kFixed:
        *lines = kind->fixedLines;
        return;
    case FilterLines::kOwn:
        return;
    }
}

// Whether the kind's backward geometry keeps the output's lines (its lines are a delay, not a
// window's reach).
bool DelaysLines(const FilterRecord& record) {
    const FilterKindRow* kind = FilterKindRowOf(record.filterType);
    return kind != nullptr && kind->lines == FilterLines::kFixed;
}

// Returns the address of a zeroed block that stays locked. The handle is stored before the lock,
// so FreeWindow finds the block even if a later step raises an error.
void* Buffer(void** block, size_t bytes, LibraryContext* context) {
    *block = AllocMemory(bytes, context);
    void* address = LockMemory(*block, context);
    std::memset(address, 0, bytes);
    return address;
}

void SetStoreLines(FilterLineWindow& w) {
    auto* base =
        static_cast<uint8_t*>(w.lineBlock == nullptr ? nullptr : LockMemory(w.lineBlock, nullptr));
    for (int32_t i = 0; i < w.height; ++i)
        w.lines[i] = base == nullptr
                         ? nullptr
                         : base + size_t(w.storeSide * w.height + i) * size_t(w.lineExtent);
    if (base != nullptr) UnlockMemory(w.lineBlock, nullptr);
}

// Also runs after a prepare that stopped halfway, when some handles are still zero.
void FreeWindow(FilterLineWindow& w, LibraryContext* context) {
    FreeRecordBlock(w.lineBlock, context);
    FreeRecordBlock(w.sumBlock, context);
    for (void*& block : w.rowBlocks)
        FreeRecordBlock(block, context);
    FreeRecordBlock(w.histogramBlock, context);
    FreeRecordBlock(w.meanBlock, context);
    FreeRecordBlock(w.usmBlock, context);
    w.usmTable = nullptr;
    w.sums = nullptr;
    std::fill(std::begin(w.rows), std::end(w.rows), nullptr);
    std::fill(std::begin(w.lines), std::end(w.lines), nullptr);
}

// Moves the row pointers, not their contents, and records where the blocks went so that
// LockKernelFilter can restore the order. With height 3 the first call turns rotation 0 into 2:
// block 0 is now at rows[2], block 1 at rows[0] and block 2 at rows[1].
void RotateRows(FilterLineWindow& w) {
    int32_t* oldest = w.rows[0];
    std::copy(w.rows + 1, w.rows + w.height, w.rows);
    w.rows[w.height - 1] = oldest;
    w.rotation = (w.rotation + w.height - 1) % w.height;
}

// One normal step: the line enters at the bottom of the window and one output line is made.
void Step(FilterRecord& record, uint8_t** slots, const uint8_t* line, uint8_t* out) {
    FilterLineWindow& w = record.window;
    std::copy(slots + 1, slots + w.height, slots);
    slots[w.height - 1] = const_cast<uint8_t*>(line);
    if (w.rowStep != nullptr) {
        // Rotating first gives rowStep the buffer of the line that has just left, still filled
        // with that line's results.
        RotateRows(w);
        w.rowStep(record, line, w.rows[w.height - 1]);
    }
    // Follows the row step and precedes the output step, which works on the window as both have
    // left it.
    if (w.slotRowStep != nullptr) w.slotRowStep(record, slots, nullptr);
    w.outputStep(record, slots, out);
    // Counts output lines, not input lines; the edge handling in ApplyKernelFilter is steered by
    // it.
    ++w.progress;
}

// The start-up once the window is complete: row results of slots 1 .. h-1, their total.
void StartWindow(FilterRecord& record, uint8_t** slots) {
    FilterLineWindow& w = record.window;
    if (w.startStep != nullptr) w.startStep(record, slots, nullptr);
    if (w.rowStep == nullptr) return;
    // Slot 0 is skipped because the first Step shifts it out. Its row buffer is still zero from
    // prepare, which agrees with totals that leave it out.
    for (int32_t i = 1; i < w.height; ++i)
        w.rowStep(record, slots[i], w.rows[i]);
    if (!w.keepsSums) return;
    std::fill(w.sums, w.sums + w.samples, 0);
    for (int32_t i = 1; i < w.height; ++i)
        for (int32_t j = 0; j < w.samples; ++j)
            w.sums[j] += w.rows[i][j];
}

// The line stride is not compared: it is taken from the descriptor on every apply, so it may
// differ between blocks.
bool SameLayout(const FilterLineWindow& w, const ImageBufferDescriptor& block) {
    return block.regionWidth == w.regionWidth && block.channel[0].bits == w.bits &&
           block.channel[0].pixelStride == w.pixelStride && block.channel[0].data != nullptr;
}

// Kinds whose row buffers the engine keeps: the row-step kinds, and deblocking, whose buffers
// hold its last eight lines.
bool KeepsRowBuffers(const FilterRecord& record) {
    return record.window.rowStep != nullptr || record.filterType == kKroFilterDeblocking;
}

// Deblocking's own bookkeeping: every line is taken into the newest row buffer; from the
// eighth on each also puts out the oldest. Once the last line is in, the seven held lines
// follow, as many per call as the output has room for.
int32_t ApplyDelayedWindow(FilterRecord& record, ImageBufferDescriptor* input,
                           ImageBufferDescriptor* output) {
    FilterLineWindow& w = record.window;
    constexpr int32_t kDelay = 7;
    // Phase 0 takes input, phase 1 puts out the held lines and phase 2 is finished. Input offered
    // after phase 0 is ignored, as are lines beyond the image's height.
    int32_t lines = w.delayPhase == 0 ? std::max(input->regionHeight, 0) : 0;
    lines = std::min(lines, w.imageRows - w.progress);
    const int32_t capacity = output->regionHeight;
    // The lines this call must put out from its input. With 5 lines taken before and 10 offered,
    // two more fill the delay and 15 - 7 = 8 come out. Too small an output is refused before the
    // window changes, so the call can be repeated.
    const int32_t due = std::max(0, w.progress + lines - std::max(w.progress, kDelay));
    if ((lines > 0 && !SameLayout(w, *input)) || !SameLayout(w, *output) || capacity < due)
        return -1;
    w.outPixelStride = output->channel[0].pixelStride;
    const uint8_t* in = input->channel[0].data;
    uint8_t* out = output->channel[0].data;
    const int64_t inStride = input->channel[0].lineStride;
    const int64_t outStride = output->channel[0].lineStride;
    // Only the last slot is used; the earlier lines live on in the row buffers.
    uint8_t* slots[8] = {};
    auto step = [&](const uint8_t* line, bool emit) {
        slots[7] = const_cast<uint8_t*>(line);
        RotateRows(w);
        w.slotRowStep(record, slots, nullptr);
        if (emit) {
            w.outputStep(record, slots, out);
            out += outStride;
        }
    };
    int32_t produced = 0;
    for (int32_t i = 0; i < lines; ++i, in += inStride) {
        const bool emit = w.progress >= kDelay;
        step(in, emit);
        produced += emit ? 1 : 0;
        ++w.progress;
    }
    if (w.delayPhase == 0 && w.progress == w.imageRows) {
        // No edge is smoothed across rows while flushing.
        w.flushLeft = std::min(w.imageRows, kDelay);
        w.flushSkip = kDelay - w.flushLeft;
        w.progress = 0;
        w.delayPhase = 1;
    }
    // Silent steps need no room in the output. Lines that do not fit now stay in the buffers, and
    // flushLeft carries the number to the next call.
    while (w.delayPhase == 1 && (w.flushSkip > 0 || (w.flushLeft > 0 && produced < capacity))) {
        const bool emit = w.flushSkip == 0;
        // A null line tells the row step that nothing new enters the window.
        step(nullptr, emit);
        if (emit) {
            --w.flushLeft;
            ++produced;
        } else {
            --w.flushSkip;
        }
    }
    if (w.delayPhase == 1 && w.flushLeft == 0) w.delayPhase = 2;
    output->regionHeight = produced;
    return 0;
}

} // namespace

int32_t PrepareKernelFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                            LibraryContext* context) {
    const ImageChannel& channel = image->channel[0];
    const int32_t channels = image->channelCount;
    // Planar data, and channel counts the kernels have no form for, are refused; the depths are
    // the kind's (PrepareFilter checks them).
    if ((image->planar != 0 && channels > 1) || (channels != 1 && channels != 3) ||
        image->regionWidth < 1)
        return -1;
    // Depths above 8 bits take two bytes a sample.
    const int32_t sampleBytes = channel.bits > 8 ? 2 : 1;
    if (channel.pixelStride < channels * sampleBytes) return -1;
    FilterLineWindow& w = record->window;
    // Clears the step pointers, where null means the kind has no such step, and the block handles.
    // It frees nothing, so an earlier window must be released first.
    std::memset(static_cast<void*>(&w), 0, sizeof w);
    w.channels = channels;
    w.bits = channel.bits;
    w.regionWidth = image->regionWidth;
    w.pixelStride = channel.pixelStride;
    w.samples = image->regionWidth * channels;
    w.imageRows = image->fullHeight;
    // Runs after the image's measures are stored and supplies the window size, the steps and the
    // buffer needs that the checks and allocations below read.
    if (ChooseWindowKernels(record, image->subtractive != 0, context) < 0) {
        std::memset(static_cast<void*>(&w), 0, sizeof w);
        return -1;
    }
    // Lines mirrored at an edge. A window of 5 has r = 2 and needs an image of at least 3 rows,
    // since the edge line itself is not repeated.
    const int32_t r = (w.height - 1) / 2;
    const WindowKindHooks* hooks = WindowKindHooksOf(record->filterType);
    // Windows the record cannot hold, images the start-up cannot fill (deblocking has none)
    // and lines the row mirror would run off (the hooked kinds mirror no rows).
    if (w.height < 1 || w.height > kFilterWindowLimit || w.width < 1 ||
        (record->filterType != kKroFilterDeblocking && w.imageRows < r + 1) ||
        (hooks == nullptr && w.regionWidth <= w.width / 2)) {
        std::memset(static_cast<void*>(&w), 0, sizeof w);
        return -1;
    }
    w.lineCount = w.height;
    w.lineStride = channel.lineStride;
    // Bytes from the first sample of a line to its last, without the padding after the last pixel:
    // 100 pixels of three 8-bit channels at a stride of 4 take 99 x 4 + 3 = 399. Copying whole
    // strides could run past the end of the caller's last line.
    w.lineExtent = (w.regionWidth - 1) * w.pixelStride + channels * sampleBytes;
    record->prepared = 1;
    int32_t hookResult = 0;
    // An error raised inside ends the frame and makes done false, so every failure passes through
    // the single clean-up below.
    const bool done = RunInFrame(context, [&] {
        SetContextErrorCode(context, 0);
        // Twice the window's height, because ApplyKernelFilter copies the window from one half to
        // the other.
        Buffer(&w.lineBlock, 2 * size_t(w.height) * size_t(w.lineExtent), context);
        SetStoreLines(w);
        if (KeepsRowBuffers(*record)) {
            const size_t bytes = sizeof(int32_t) * size_t(w.samples);
            if (w.keepsSums) w.sums = static_cast<int32_t*>(Buffer(&w.sumBlock, bytes, context));
            for (int32_t i = 0; i < w.height; ++i)
                w.rows[i] = static_cast<int32_t*>(Buffer(&w.rowBlocks[i], bytes, context));
        }
        if (w.bins > 0) {
            w.histogram = Buffer(&w.histogramBlock, AdaptiveHistogramBytes(w), context);
            w.meanLine = Buffer(&w.meanBlock, sizeof(int32_t) * size_t(w.samples), context);
        }
        if (w.usmBytes > 0) {
            w.usmTable = Buffer(&w.usmBlock, size_t(w.usmBytes), context);
            BuildUnsharpTable(record);
        }
        // Last, so that the hook finds the engine's buffers already in place.
        if (hooks != nullptr) hookResult = hooks->prepare(record, image, context);
    });
    if (done && hookResult == 0) return 0;
    FreeWindow(w, context);
    // Reached also when the hook's prepare failed or was not run at all, so release has to cope
    // with a half-built state.
    if (hooks != nullptr) hooks->release(record, context);
    record->prepared = 0;
    return -1;
}

int32_t ApplyKernelFilter(FilterRecord* record, ImageBufferDescriptor* input,
                          ImageBufferDescriptor* output, LibraryContext* context) {
    const WindowKindHooks* hooks = WindowKindHooksOf(record->filterType);
    // A kind with its own apply bypasses the rolling window below completely.
    if (hooks != nullptr && hooks->apply != nullptr)
        return hooks->apply(record, input, output, context);
    if (record->filterType == kKroFilterDeblocking)
        return ApplyDelayedWindow(*record, input, output);
    FilterLineWindow& w = record->window;
    const int32_t h = w.height, r = (h - 1) / 2, c = h / 2;
    int32_t lines = std::max(input->regionHeight, 0);
    // Outputs trail the input by r lines, so when only r are left the whole image has been taken
    // in. Further calls just finish the bottom edge.
    if (w.imageRows - w.progress <= r) lines = 0;
    const int32_t capacity = output->regionHeight;
    // Refused before slots or counters change, so the caller can try again with a fitting block.
    if ((lines > 0 && !SameLayout(w, *input)) || !SameLayout(w, *output) || capacity < lines)
        return -1;
    w.outPixelStride = output->channel[0].pixelStride;
    uint8_t* slots[kFilterWindowLimit];
    // The slots start on the stored lines and are gradually replaced by pointers into the caller's
    // input, without copying until the end.
    std::copy(w.lines, w.lines + h, slots);
    const uint8_t* in = input->channel[0].data;
    uint8_t* out = output->channel[0].data;
    const int64_t inStride = input->channel[0].lineStride;
    const int64_t outStride = output->channel[0].lineStride;
    int32_t produced = 0;
    for (int32_t i = 0; i < lines; ++i, in += inStride) {
        if (w.progress == 0 && w.startIndex < r) {
            slots[r - w.startIndex + 1] = const_cast<uint8_t*>(in);
            slots[c + w.startIndex + 1] = const_cast<uint8_t*>(in);
            ++w.startIndex;
            continue;
        }
        if (w.progress == 0 && w.startIndex == r) {
            if (h > 1) slots[1] = const_cast<uint8_t*>(in);
            w.startIndex = h - 1;
            StartWindow(*record, slots);
        }
        Step(*record, slots, in, out);
        out += outStride;
        ++produced;
    }
    // The bottom edge, mirrored like the top, as far as the output has room.
    const int32_t left = w.imageRows - w.progress;
    if (left > 0 && left <= r && w.progress > 0) {
        // With height 5 and last line n, the slots hold n-4 to n. For i = 2 slot 3, line n-1,
        // enters again, and for i = 1 slot 1, by then line n-2, which ends in n-2 n-1 n n-1 n-2.
        // If the output fills up first, left is worked out anew from progress on the next call.
        for (int32_t i = left; i >= 1 && produced < capacity; --i) {
            Step(*record, slots, slots[2 * i - h % 2], out);
            out += outStride;
            ++produced;
        }
    }
    // The window survives the caller's reuse of its buffers: copy it to the other half of
    // the store, which then holds it.
    w.storeSide ^= 1;
    SetStoreLines(w);
    // Some slots may still point into the half used so far, at other positions. Copying within
    // that half could overwrite a line before it was read.
    for (int32_t i = 0; i < h; ++i)
        std::memcpy(w.lines[i], slots[i], size_t(w.lineExtent));
    output->regionHeight = produced;
    return 0;
}

void MapKernelFilterGeometry(FilterRecord* record, FilterBufferPair* pair, int32_t direction,
                             LibraryContext* context) {
    int32_t lines = 0, margin = -1;
    // The backward mapping uses these lines with the sign turned: a kernel 7 high gives 3, so the
    // input loses 3 lines from the output's description where the forward output gains 3.
    WindowGeometry(record, &lines, &margin);
    // A window the prepare cannot hold would add lines no block ever gets.
    if (lines > kFilterWindowLimit / 2) RaiseError(kKroErrorBadArgument, context);
    pair->verticalMargin = 0;
    // A margin of -1 leaves the caller's value in place.
    if (margin >= 0) pair->horizontalMargin = margin;
    if (direction == kMapForward) {
        DeriveDescription(*pair->input, lines, pair->output);
        return;
    }
    DeriveDescription(*pair->output, DelaysLines(*record) ? 0 : -lines, pair->input);
}

int32_t ReleaseKernelFilter(FilterRecord* record, LibraryContext* context) {
    FreeWindow(record->window, context);
    const WindowKindHooks* hooks = WindowKindHooksOf(record->filterType);
    if (hooks != nullptr) hooks->release(record, context);
    return 0;
}

int32_t LockKernelFilter(kroobject* filter, LibraryContext* context) {
    FilterRecord* record = FilterRecordOf(filter);
    // A filter that is not prepared, or whose kind has no prepare routine, has no addresses to
    // restore.
    if (record->prepared == 0 || FilterKindRoutinesOf(record->filterType)->prepare == nullptr)
        return 0;
    FilterLineWindow& w = record->window;
    if (w.lineBlock == nullptr) return 0;
    // This lock stays until UnlockKernelFilter and keeps the addresses set by the next call good.
    LockMemory(w.lineBlock, context);
    SetStoreLines(w);
    if (w.sumBlock != nullptr) w.sums = static_cast<int32_t*>(LockMemory(w.sumBlock, context));
    // Block i returns to the place the rotations gave it: with height 3 and rotation 2, block 0
    // goes to rows[2]. Plain block order would mix up the ages of the lines.
    for (int32_t i = 0; i < w.height; ++i)
        if (w.rowBlocks[i] != nullptr)
            w.rows[(w.rotation + i) % w.height] =
                static_cast<int32_t*>(LockMemory(w.rowBlocks[i], context));
    if (w.histogramBlock != nullptr) w.histogram = LockMemory(w.histogramBlock, context);
    if (w.meanBlock != nullptr) w.meanLine = LockMemory(w.meanBlock, context);
    if (w.usmBlock != nullptr) w.usmTable = LockMemory(w.usmBlock, context);
    const WindowKindHooks* hooks = WindowKindHooksOf(record->filterType);
    // After the engine's own buffers, so the hook can use their new addresses.
    if (hooks != nullptr) hooks->lock(record, context);
    return 0;
}

// Gives back the one lock held on each block and clears the addresses, which may be different
// after the next lock. The handles, rotation and progress remain, so LockKernelFilter can resume
// in the middle of an image.
int32_t UnlockKernelFilter(kroobject* filter, LibraryContext* context) {
    FilterRecord* record = FilterRecordOf(filter);
    FilterLineWindow& w = record->window;
    if (record->prepared == 0 || w.lineBlock == nullptr) return 0;
    UnlockMemory(w.lineBlock, context);
    std::fill(std::begin(w.lines), std::end(w.lines), nullptr);
    if (w.sumBlock != nullptr) UnlockMemory(w.sumBlock, context);
    w.sums = nullptr;
    for (int32_t i = 0; i < w.height; ++i)
        if (w.rowBlocks[i] != nullptr) UnlockMemory(w.rowBlocks[i], context);
    std::fill(std::begin(w.rows), std::end(w.rows), nullptr);
    if (w.histogramBlock != nullptr) UnlockMemory(w.histogramBlock, context);
    if (w.meanBlock != nullptr) UnlockMemory(w.meanBlock, context);
    w.histogram = w.meanLine = nullptr;
    if (w.usmBlock != nullptr) UnlockMemory(w.usmBlock, context);
    w.usmTable = nullptr;
    const WindowKindHooks* hooks = WindowKindHooksOf(record->filterType);
    if (hooks != nullptr) hooks->unlock(record, context);
    return 0;
}

float GaussianWeight(float dx, float dy, float sigma) {
    const float q = dx * dx + dy * dy;
    if (sigma >= 0.0001f) return std::exp(-q / (sigma * sigma));
    return q < 0.001f ? 1.0f : 0.0f;
}

// The centre is 2 for n = 5, but 1.5 for n = 4, where it falls between grid points and the four
// middle ones get equal weights.
float GaussianWeightAt(int32_t i, int32_t j, int32_t n, float sigma) {
    const float centre = float(n - 1) / 2.0f;
    return GaussianWeight(float(i) - centre, float(j) - centre, sigma);
}

} // namespace kro
