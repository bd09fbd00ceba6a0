// Puts colour lines together from the scanner's lines, each of which holds the red, green and blue
// rows of three scan lines a line distance apart.
#include "nuvdrom/drom_line_aligner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "nuvdrom/drom_shading.h"

void ColourLineAligner::Allocate(int linesPerBand, int lineDistance, int bytesPerLine, int pixels,
                                 ColourLineLayout layout) {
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
    layout_ = layout;
}

uint8_t* ColourLineAligner::GetWritePointer() const {
    if (buffer_ == nullptr) return nullptr;
    return buffer_.get() + static_cast<size_t>(held_) * static_cast<size_t>(bytesPerLine_);
}

namespace {

// Interleaves the pixels of three rows from the first on.
void InterleaveRowsFrom(size_t first, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                        uint8_t* out, size_t pixels) {
    for (size_t j = first; j < pixels; ++j) {
        out[3 * j] = red[j];
        out[3 * j + 1] = green[j];
        out[3 * j + 2] = blue[j];
    }
}

#if defined(__x86_64__)
bool InterleaveShufflesAvailable() {
    static const bool available = __builtin_cpu_supports("ssse3") != 0;
    return available;
}

// Sixteen pixels at a time: each of the three output vectors takes its bytes from the three
// rows by shuffles (byte k of the output is channel k % 3 of pixel k / 3).
[[gnu::target("ssse3")]] void InterleaveRowsByShuffles(const uint8_t* red, const uint8_t* green,
                                                       const uint8_t* blue, uint8_t* out,
                                                       size_t pixels) {
    static const auto picks = [] {
        std::array<std::array<std::array<uint8_t, 16>, 3>, 3> table{}; // [output][channel]
        for (size_t k = 0; k < 48; ++k)
            for (size_t c = 0; c < 3; ++c)
                table[k / 16][c][k % 16] = k % 3 == c ? static_cast<uint8_t>(k / 3) : 0x80;
        return table;
    }();
    auto pick = [](size_t part, size_t channel) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(picks[part][channel].data()));
    };
    const __m128i pick00 = pick(0, 0), pick01 = pick(0, 1), pick02 = pick(0, 2);
    const __m128i pick10 = pick(1, 0), pick11 = pick(1, 1), pick12 = pick(1, 2);
    const __m128i pick20 = pick(2, 0), pick21 = pick(2, 1), pick22 = pick(2, 2);
    size_t j = 0;
    for (; j + 16 <= pixels; j += 16) {
        __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + j));
        __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + j));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + j));
        __m128i* to = reinterpret_cast<__m128i*>(out + 3 * j);
        _mm_storeu_si128(
            to, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, pick00), _mm_shuffle_epi8(g, pick01)),
                             _mm_shuffle_epi8(b, pick02)));
        _mm_storeu_si128(to + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, pick10),
                                                           _mm_shuffle_epi8(g, pick11)),
                                              _mm_shuffle_epi8(b, pick12)));
        _mm_storeu_si128(to + 2, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, pick20),
                                                           _mm_shuffle_epi8(g, pick21)),
                                              _mm_shuffle_epi8(b, pick22)));
    }
    InterleaveRowsFrom(j, red, green, blue, out, pixels);
}

bool InterleaveWideShufflesAvailable() {
    static const bool available = __builtin_cpu_supports("avx2") != 0;
    return available;
}

[[gnu::always_inline, gnu::target("avx2")]] inline __m256i WideLoad(const uint8_t* bytes) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

// Sixteen bytes in both halves: a load, no shuffle.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i WideBoth(const uint8_t* bytes) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

[[gnu::always_inline, gnu::target("avx2")]] inline __m256i
WideMerge(__m256i red, __m256i redPick, __m256i green, __m256i greenPick, __m256i blue,
          __m256i bluePick) {
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(red, redPick), _mm256_shuffle_epi8(green, greenPick)),
        _mm256_shuffle_epi8(blue, bluePick));
}

// Thirty-two pixels at a time for AVX2 processors, whose byte shuffles stay within each half of
// a vector: each half of an output vector takes its bytes from one sixteen-pixel window of the
// rows, so each row comes in three forms, its first window in both halves, both windows, its
// second window in both halves (the copies to both halves are loads, not shuffles), and each
// output vector is three shuffles. The rest of the row sixteen at a time, then one by one.
[[gnu::target("avx2")]] void InterleaveRowsByWideShuffles(const uint8_t* red, const uint8_t* green,
                                                          const uint8_t* blue, uint8_t* out,
                                                          size_t pixels) {
    // The first pixel of the window that each half of output vector p reads.
    static constexpr size_t kWindow[3][2] = {{0, 0}, {0, 16}, {16, 16}};
    static const auto picks = [] {
        std::array<std::array<std::array<uint8_t, 32>, 3>, 3> table{}; // [output][channel]
        for (size_t k = 0; k < 96; ++k)
            for (size_t c = 0; c < 3; ++c) {
                size_t part = k / 32;
                size_t window = kWindow[part][(k % 32) / 16];
                table[part][c][k % 32] =
                    k % 3 == c ? static_cast<uint8_t>(k / 3 - window) : uint8_t{0x80};
            }
        return table;
    }();
    auto pick = [&](size_t part, size_t channel) { return picks[part][channel].data(); };
    const __m256i pick00 = WideLoad(pick(0, 0)), pick01 = WideLoad(pick(0, 1));
    const __m256i pick02 = WideLoad(pick(0, 2)), pick10 = WideLoad(pick(1, 0));
    const __m256i pick11 = WideLoad(pick(1, 1)), pick12 = WideLoad(pick(1, 2));
    const __m256i pick20 = WideLoad(pick(2, 0)), pick21 = WideLoad(pick(2, 1));
    const __m256i pick22 = WideLoad(pick(2, 2));
    size_t j = 0;
    for (; j + 32 <= pixels; j += 32) {
        __m256i* to = reinterpret_cast<__m256i*>(out + 3 * j);
        _mm256_storeu_si256(to, WideMerge(WideBoth(red + j), pick00, WideBoth(green + j), pick01,
                                          WideBoth(blue + j), pick02));
        _mm256_storeu_si256(to + 1, WideMerge(WideLoad(red + j), pick10, WideLoad(green + j),
                                              pick11, WideLoad(blue + j), pick12));
        _mm256_storeu_si256(to + 2,
                            WideMerge(WideBoth(red + j + 16), pick20, WideBoth(green + j + 16),
                                      pick21, WideBoth(blue + j + 16), pick22));
    }
    InterleaveRowsByShuffles(red + j, green + j, blue + j, out + 3 * j, pixels - j);
}
#endif

} // namespace

void ColourLineAligner::RealignBytes(uint8_t* output, int lines) const {
    size_t line = static_cast<size_t>(bytesPerLine_);
    size_t pixels = static_cast<size_t>(pixels_);
    for (int i = 0; i < lines; ++i) {
        const uint8_t* red = buffer_.get() + static_cast<size_t>(i) * line;
        const uint8_t* green = buffer_.get() + static_cast<size_t>(i + distance_) * line + pixels;
        const uint8_t* blue =
            buffer_.get() + static_cast<size_t>(i + 2 * distance_) * line + 2 * pixels;
        uint8_t* out = output + static_cast<size_t>(i) * pixels * 3;
#if defined(__x86_64__)
        if (InterleaveWideShufflesAvailable()) {
            InterleaveRowsByWideShuffles(red, green, blue, out, pixels);
            continue;
        }
        if (InterleaveShufflesAvailable()) {
            InterleaveRowsByShuffles(red, green, blue, out, pixels);
            continue;
        }
#endif
        InterleaveRowsFrom(0, red, green, blue, out, pixels);
    }
}

void ColourLineAligner::RealignPacked(uint8_t* output, int lines) const {
    size_t line = static_cast<size_t>(bytesPerLine_);
    size_t pixels = static_cast<size_t>(pixels_);
    size_t samples = 3 * pixels;
    bool planes = layout_ == ColourLineLayout::kPackedPlanes;
    for (int i = 0; i < lines; ++i) {
        const uint8_t* rows[3];
        for (size_t c = 0; c < 3; ++c)
            rows[c] = buffer_.get() +
                      (static_cast<size_t>(i) + c * static_cast<size_t>(distance_)) * line;
        // Sample k of the image line is channel k % 3 of pixel k / 3.
        auto sample = [&](size_t k) {
            size_t c = k % 3;
            return drom::GetPackedSample(rows[c], planes ? c * pixels + k / 3 : k);
        };
        uint8_t* out = output + static_cast<size_t>(i) * line;
        size_t k = 0;
        for (; k + 1 < samples; k += 2) {
            uint16_t first = sample(k);
            uint16_t second = sample(k + 1);
            uint8_t* p = out + k / 2 * 3;
            p[0] = static_cast<uint8_t>(first >> 4);
            p[1] = static_cast<uint8_t>((first & 0x0F) << 4 | second >> 8);
            p[2] = static_cast<uint8_t>(second & 0xFF);
        }
        // An odd sample count leaves half a pair: only its first byte is within the line.
        if (k < samples && k / 2 * 3 < line) out[k / 2 * 3] = static_cast<uint8_t>(sample(k) >> 4);
    }
}

int ColourLineAligner::Realign(uint8_t* output, int n) {
    int m = std::min(held_ - 2 * distance_, n);
    if (m < 1 || buffer_ == nullptr) return 0;
    if (layout_ == ColourLineLayout::kByteRows)
        RealignBytes(output, m);
    else
        RealignPacked(output, m);
    size_t line = static_cast<size_t>(bytesPerLine_);
    size_t left = static_cast<size_t>(held_ - m) * line;
    std::memmove(buffer_.get(), buffer_.get() + static_cast<size_t>(m) * line, left);
    held_ -= m;
    return m;
}

void ColourLineAligner::Release() {
    buffer_.reset();
    size_ = 0;
    distance_ = bytesPerLine_ = pixels_ = held_ = 0;
    layout_ = ColourLineLayout::kByteRows;
}
