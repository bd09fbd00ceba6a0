// Puts colour lines together: a line from the scanner holds the red, green and blue rows of
// three scan lines a line distance apart (the CCD rows lie that far apart), so an image line
// takes red from held line i, green from i + distance and blue from i + 2 x distance.
#ifndef NUVDROM_DROM_LINE_ALIGNER_H
#define NUVDROM_DROM_LINE_ALIGNER_H

#include <cstddef>
#include <cstdint>
#include <memory>

// How the scanner lays out the samples of a colour line.
enum class ColourLineLayout {
    // 8 bits: a row of pixels bytes for red, then green, then blue.
    kByteRows,
    // 12 bits packed in pairs (three bytes for two samples), all red samples, then all green,
    // then all blue (the DRAM model).
    kPackedPlanes,
    // 12 bits packed in pairs, pixel by pixel: red, green, blue (the SRAM model).
    kPackedPixels,
};

class ColourLineAligner {
  public:
    // Room for the lines of a band and twice the distance (no buffer when it cannot be had).
    void Allocate(int linesPerBand, int lineDistance, int bytesPerLine, int pixels,
                  ColourLineLayout layout = ColourLineLayout::kByteRows);
    bool HasBuffer() const { return buffer_ != nullptr; }
    uint8_t* GetWritePointer() const;
    void AddLines(int n) { held_ += n; }
    int GetLinesHeld() const { return held_; }
    // Writes up to n image lines pixel-interleaved (red, green, blue) and keeps the lines still
    // needed; answers how many were written. A packed layout gives packed lines of bytes per
    // line each, a byte layout lines of 3 x pixels bytes.
    int Realign(uint8_t* output, int n);
    void Release();

  private:
    void RealignBytes(uint8_t* output, int lines) const;
    void RealignPacked(uint8_t* output, int lines) const;

    std::unique_ptr<uint8_t[]> buffer_;
    size_t size_ = 0;
    int distance_ = 0;
    int bytesPerLine_ = 0;
    int pixels_ = 0;
    int held_ = 0;
    ColourLineLayout layout_ = ColourLineLayout::kByteRows;
};

#endif
