// The rolling window of input lines that the windowed engine keeps in a filter's record across
// applies, with its per-line row buffers and sum buffer.
#ifndef KRO311_FILTERS_ENGINE_FILTER_WINDOW_H
#define KRO311_FILTERS_ENGINE_FILTER_WINDOW_H

#include <cstdint>

namespace kro {

constexpr int32_t kFilterWindowLimit = 18;

struct FilterRecord;
struct FilterLineWindow;

// The per-line arithmetic of a kind, chosen once at prepare. The row step turns the newest
// window line into the newest row buffer; the output step writes one output line.
using FilterRowStep = void (*)(FilterRecord& record, const uint8_t* line, int32_t* out);
using FilterOutputStep = void (*)(FilterRecord& record, uint8_t* const* slots, uint8_t* out);

struct FilterLineWindow {
    int32_t width;     // w
    int32_t height;    // h, at most kFilterWindowLimit
    int32_t imageRows; // the full height of the prepared image
    int32_t progress;  // output lines produced so far
    int32_t lineCount;
    int32_t lineStride; // bytes of one stored line
    void* lineBlock;
    uint8_t* lines[kFilterWindowLimit];
    void* sumBlock;
    int32_t* sums;
    void* rowBlocks[kFilterWindowLimit];
    int32_t* rows[kFilterWindowLimit]; // index 0 the oldest line's buffer
    int32_t rotation;                  // where handle 0's buffer stands
    int32_t startIndex;                // start-up fill index
    void* histogramBlock;              // kind 5
    void* histogram;
    void* meanBlock; // kind 5: the inner box's means of the current line
    void* meanLine;
    int32_t cutOff[2];
    int32_t midpoint;
    // What the prepare found and chose.
    int32_t channels;     // 1 or 3
    int32_t bits;         // 8 .. 16
    int32_t regionWidth;  // pixels
    int32_t pixelStride;  // bytes, of the prepared image
    int32_t samples;      // region width x channels
    int32_t factors[256]; // kinds 1 and 10: the kernel's weights in 1/256
    int32_t distance[3];  // kind 5
    int32_t boxWidth;     // kind 5's inner box, or 0
    int32_t boxHeight;
    int32_t bins;     // kind 5: histogram bins per channel
    int32_t binShift; // and the shift from a sample to its bin
    FilterRowStep rowStep;
    FilterOutputStep outputStep;
    // Kinds with steps of their own (13, 18): a start-up once the window is complete and a row
    // step that sees the window slots (the output line argument is unused).
    FilterOutputStep startStep;
    FilterOutputStep slotRowStep;
    // Kind 18: 0 while input is taken, 1 while the held lines are flushed, 2 when done; the
    // lines still to flush and the flushing steps that find no held line.
    // Kinds 3 and 11: the sharpening tables (8-bit: 64 KB; deeper: n gain bytes and n 16-bit
    // amounts), the component (3 each channel; 0, 1, 2 one channel; 4 the weighted value) and
    // the polarity they were built for.
    void* usmBlock;
    void* usmTable;
    int32_t usmBytes;
    int32_t component;
    bool usmSubtractive;
    int32_t delayPhase;
    int32_t flushLeft;
    int32_t flushSkip;
    bool keepsSums;  // the box: a running vertical sum of the row buffers
    bool narrowSums; // the convolutions: every sum fits 32 bits
    // Added to a convolution's sum before its division by 256: 128 rounds to nearest (kinds 1
    // and 10, which keep the tone); 0 truncates (the unsharp masks' blur, as they are tuned).
    int32_t sumRounding;
    // The box's division by its area as a multiply and shift, exact for every sum the window
    // can hold (0: divide).
    uint64_t boxReciprocal;
    int32_t boxShift;
    int32_t storeSide;      // which half of the line store holds the window
    int32_t lineExtent;     // bytes of a stored line
    int32_t outPixelStride; // of the output block being written
};

} // namespace kro

#endif
