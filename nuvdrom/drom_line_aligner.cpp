#include "nuvdrom/drom_line_aligner.h"

#include <algorithm>
#include <cstring>
#include <new>

void ColourLineAligner::Allocate(int linesPerBand, int lineDistance, int bytesPerLine, int pixels) {
    Release();
    if (linesPerBand < 0 || lineDistance < 0 || bytesPerLine <= 0 || pixels < 0) return;
    size_t size = static_cast<size_t>(bytesPerLine) *
                  (static_cast<size_t>(linesPerBand) + 2 * static_cast<size_t>(lineDistance));
    buffer_.reset(new (std::nothrow) uint8_t[size + 128]);
    if (buffer_ == nullptr) return;
    size_ = size;
    distance_ = lineDistance;
    bytesPerLine_ = bytesPerLine;
    pixels_ = pixels;
    held_ = 0;
}

uint8_t* ColourLineAligner::GetWritePointer() const {
    if (buffer_ == nullptr) return nullptr;
    return buffer_.get() + static_cast<size_t>(held_) * static_cast<size_t>(bytesPerLine_);
}

int ColourLineAligner::Realign(uint8_t* output, int n) {
    int m = std::min(held_ - 2 * distance_, n);
    if (m < 1 || buffer_ == nullptr) return 0;
    size_t line = static_cast<size_t>(bytesPerLine_);
    size_t pixels = static_cast<size_t>(pixels_);
    for (int i = 0; i < m; ++i) {
        const uint8_t* red = buffer_.get() + static_cast<size_t>(i) * line;
        const uint8_t* green = buffer_.get() + static_cast<size_t>(i + distance_) * line + pixels;
        const uint8_t* blue =
            buffer_.get() + static_cast<size_t>(i + 2 * distance_) * line + 2 * pixels;
        uint8_t* out = output + static_cast<size_t>(i) * pixels * 3;
        for (size_t j = 0; j < pixels; ++j) {
            out[3 * j] = red[j];
            out[3 * j + 1] = green[j];
            out[3 * j + 2] = blue[j];
        }
    }
    size_t left = static_cast<size_t>(held_ - m) * line;
    std::memmove(buffer_.get(), buffer_.get() + static_cast<size_t>(m) * line, left);
    held_ -= m;
    return m;
}

void ColourLineAligner::Release() {
    buffer_.reset();
    size_ = 0;
    distance_ = bytesPerLine_ = pixels_ = held_ = 0;
}
