// Puts colour lines together: a line from the scanner holds the red, green and blue rows of
// three scan lines a line distance apart (the CCD rows lie that far apart), so an image line
// takes red from held line i, green from i + distance and blue from i + 2 x distance.
#ifndef NUVDROM_DROM_LINE_ALIGNER_H
#define NUVDROM_DROM_LINE_ALIGNER_H

#include <cstddef>
#include <cstdint>
#include <memory>

class ColourLineAligner {
  public:
    // Room for the lines of a band and twice the distance (no buffer when it cannot be had).
    void Allocate(int linesPerBand, int lineDistance, int bytesPerLine, int pixels);
    bool HasBuffer() const { return buffer_ != nullptr; }
    uint8_t* GetWritePointer() const;
    void AddLines(int n) { held_ += n; }
    int GetLinesHeld() const { return held_; }
    // Writes up to n image lines pixel-interleaved (red, green, blue) and keeps the lines still
    // needed; answers how many were written.
    int Realign(uint8_t* output, int n);
    void Release();

  private:
    std::unique_ptr<uint8_t[]> buffer_;
    size_t size_ = 0;
    int distance_ = 0;
    int bytesPerLine_ = 0;
    int pixels_ = 0;
    int held_ = 0;
};

#endif
