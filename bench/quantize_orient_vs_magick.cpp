// Quantisation and orientation against ImageMagick on one 24-megapixel RGB 8-bit image: the
// channel mix (type 2) against the grey conversion, the 8 x 8 ordered dither (type 4) and the
// error diffusion to one bit (type 5) on its grey against o8x8 and Floyd-Steinberg to two
// levels, the depth reduction (type 3) of a 16-bit copy against depth 8, and the quarter turn
// (kind 16, mode 1, a budget that holds the image) against a 90-degree rotation. Ours is fed
// in 256-line blocks; both run on one thread; the best of alternating runs, in megapixels a
// second. Beside each ratio: how far our output is from ImageMagick's (dithers as 0 and 255)
// and from a plain double-precision form of ours: the weighted sum, the depth curve, the
// turned image; for the dithers the mean level of the bits against the grey's mean.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/case_line.h"
#include "bench/output_differences.h"
#include "bench/peers/magick_quantize_peer.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "kro311/kro311.h"

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr int32_t kBlock = 256;
constexpr int kRuns = 3;

using Peer = magick_quantize_peer::Operation;

ImageBufferDescriptor Describe(uint8_t* data, int32_t channels, int32_t bits, int32_t lines) {
    const int32_t bytes = bits > 8 ? 2 : 1;
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = kWidth;
    d.fullHeight = kHeight;
    d.regionHeight = lines;
    d.channelCount = channels;
    for (int32_t c = 0; c < channels; ++c)
        d.channelOffset[c] = c * bytes;
    d.channel[0] = {nullptr, data, bits, channels * bytes, kWidth * channels * bytes};
    return d;
}

// The image through the filter in blocks, then empty blocks until nothing more comes; answers
// the seconds. With `whole`, the output rows are gathered there too.
double RunOurs(kroobject* filter, std::vector<uint8_t>& image, int32_t channels, int32_t bits,
               std::vector<uint8_t>& out, std::vector<uint8_t>* whole = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    const int32_t lineBytes = kWidth * channels * (bits > 8 ? 2 : 1);
    ImageBufferDescriptor first = Describe(image.data(), channels, bits, kBlock), mapped{};
    kro::FilterBufferPair pair{&first, &mapped, 0, 0};
    if (kro::MapFilterGeometry(filter, &pair, kro::kMapForward) != 0) std::abort();
    const int32_t capacity = std::max(mapped.regionHeight, 1);
    const size_t outBytes = size_t(std::max(mapped.channel[0].lineStride, 1)) * size_t(capacity);
    if (out.size() < outBytes) out.resize(outBytes);
    if (kro::PrepareFilter(filter, &first) != 0) std::abort();
    int64_t rows = 0;
    auto apply = [&](uint8_t* data, int32_t lines) {
        ImageBufferDescriptor in = Describe(data, channels, bits, lines);
        ImageBufferDescriptor target = mapped;
        target.channel[0].data = out.data();
        target.regionHeight = capacity;
        if (kro::ApplyFilter(filter, &in, &target) != 0) std::abort();
        rows += target.regionHeight;
        if (whole != nullptr)
            whole->insert(whole->end(), out.begin(),
                          out.begin() + ptrdiff_t(target.regionHeight) *
                                            std::max(mapped.channel[0].lineStride, 1));
        return target.regionHeight;
    };
    for (int32_t line = 0; line < kHeight; line += kBlock)
        apply(image.data() + size_t(line) * size_t(lineBytes), std::min(kBlock, kHeight - line));
    while (apply(image.data(), 0) > 0) {
    }
    kro::ReleaseFilter(filter);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rows != mapped.fullHeight) std::abort();
    return seconds;
}

struct Case {
    const char* name;
    std::function<int32_t(KROInstance&, kroobject*)> make;
    int32_t channels, bits; // our input
    Peer peer;
    void* magick; // its input
    // The mix weighs the channels as its caller asks, the grey conversion by its own rule; the
    // dithers lay out their thresholds and carry their errors each its own way.
    bench::Work work;
};

// Our output against ImageMagick's and against the plain form of ours (see the top).
std::string Compare(const Case& c, const std::vector<uint8_t>& input,
                    const std::vector<uint8_t>& mine, const std::vector<uint8_t>& peer) {
    const int64_t n = int64_t{kWidth} * kHeight;
    bench::Difference toPeer, toPlain;
    std::string plainText;
    switch (c.peer) {
    case Peer::Grey: {
        static const double w[3] = {0.30078125, 0.58984375, 0.109375};
        for (int64_t i = 0; i < n; ++i) {
            toPeer.Add(double(mine[size_t(i)]) - peer[size_t(i)]);
            toPlain.Add(double(mine[size_t(i)]) -
                        (w[0] * input[3 * size_t(i)] + w[1] * input[3 * size_t(i) + 1] +
                         w[2] * input[3 * size_t(i) + 2]));
        }
        break;
    }
    case Peer::OrderedDither8x8:
    case Peer::FloydSteinbergTwoLevels: {
        const int64_t rowBytes = (kWidth + 7) / 8;
        double lit = 0.0, grey = 0.0;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const bool bit = (mine[size_t(y * rowBytes + x / 8)] >> (7 - x % 8)) & 1;
                const size_t i = size_t(y) * kWidth + size_t(x);
                toPeer.Add((bit ? 255.0 : 0.0) - peer[i]);
                lit += bit ? 255.0 : 0.0;
                grey += input[i];
            }
        char text[96];
        std::snprintf(text, sizeof text, "vs plain: mean level %.2f of the grey's %.2f",
                      lit / double(n), grey / double(n));
        plainText = text;
        break;
    }
    case Peer::Depth8:
        for (int64_t i = 0; i < 3 * n; ++i) {
            uint16_t s;
            std::memcpy(&s, &input[2 * size_t(i)], 2);
            toPeer.Add(double(mine[size_t(i)]) - peer[size_t(i)]);
            toPlain.Add(double(mine[size_t(i)]) - 255.0 * (double(s) + 1.0) / 65536.0);
        }
        break;
    case Peer::Rotate90:
        // A quarter turn clockwise: output (x, y) is input (y, H - 1 - x), H columns wide.
        for (int32_t y = 0; y < kWidth; ++y)
            for (int32_t x = 0; x < kHeight; ++x)
                for (int32_t ch = 0; ch < 3; ++ch) {
                    const size_t at = (size_t(y) * kHeight + size_t(x)) * 3 + size_t(ch);
                    toPeer.Add(double(mine[at]) - peer[at]);
                    toPlain.Add(
                        double(mine[at]) -
                        input[(size_t(kHeight - 1 - x) * kWidth + size_t(y)) * 3 + size_t(ch)]);
                }
        break;
    }
    if (plainText.empty()) plainText = toPlain.Finish().Text("vs plain double:");
    return toPeer.Finish().Text("vs ImageMagick:") + ", " + plainText;
}

} // namespace

int main(int, char** argv) {
    const std::string root =
        (std::filesystem::temp_directory_path() / ("kro-bench-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(root);
    KROInstance* kro = GetKROInstance(root.c_str());
    if (kro == nullptr || kro311::Create(*kro) != 0) return 1;
    magick_quantize_peer::Start(argv[0]);

    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3), grey(size_t(kWidth) * kHeight),
        deep(size_t(kWidth) * kHeight * 6), out;
    std::mt19937 random(5);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            for (int32_t c = 0; c < 3; ++c)
                rgb[(size_t(y) * kWidth + x) * 3 + c] =
                    uint8_t(((x * (c + 1) + y * 2) / 24 + random() % 8) & 0xff);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = uint8_t((77 * rgb[3 * i] + 151 * rgb[3 * i + 1] + 28 * rgb[3 * i + 2]) >> 8);
    for (size_t i = 0; i < rgb.size(); ++i) {
        const uint16_t s = uint16_t(rgb[i] * 257 + (i % 7));
        std::memcpy(deep.data() + 2 * i, &s, 2);
    }
    void* magickRgb = magick_quantize_peer::FromPixels(rgb.data(), kWidth, kHeight, true, false);
    void* magickGrey = magick_quantize_peer::FromPixels(grey.data(), kWidth, kHeight, false, false);
    void* magickDeep = magick_quantize_peer::FromPixels(deep.data(), kWidth, kHeight, true, true);
    static const float weights[3] = {0.30078125f, 0.58984375f, 0.109375f};
    const int32_t budget = kWidth * kHeight * 3;
    const Case cases[] = {
        {"type 2 mix",
         [](KROInstance& k, kroobject* f) { return k.CreateChannelMixFilter(f, weights); }, 3, 8,
         Peer::Grey, magickRgb, bench::Work::kDifferent},
        {"type 4 dither 8x8",
         [](KROInstance& k, kroobject* f) { return kro311::CreateQuantizationFilter(k, f, 1, 2); },
         1, 8, Peer::OrderedDither8x8, magickGrey, bench::Work::kDifferent},
        {"type 5 diffusion",
         [](KROInstance& k, kroobject* f) {
             return kro311::Create(k, kro::kFilterTypeId, f, kro::kFilterTypeKey,
                                   kKroFilterQuantize, kro::kFilterQuantTypeKey, 5,
                                   kro::kFilterQuantSubtypeKey, 0);
         },
         1, 8, Peer::FloydSteinbergTwoLevels, magickGrey, bench::Work::kDifferent},
        {"type 3 depth from 16 bits",
         [](KROInstance& k, kroobject* f) { return k.CreateDepthReductionFilter(f, 1.0f); }, 3, 16,
         Peer::Depth8, magickDeep, bench::Work::kSame},
        {"kind 16 quarter turn",
         [&](KROInstance& k, kroobject* f) {
             return k.CreateOrientationFilter(f, 1, 0, 0, 0, budget);
         },
         3, 8, Peer::Rotate90, magickRgb, bench::Work::kSame},
    };
    for (const Case& c : cases) {
        kroobject filter{};
        if (c.make(*kro, &filter) != 0) return 1;
        std::vector<uint8_t>& input = c.bits > 8 ? deep : c.channels == 1 ? grey : rgb;
        double ours = 1e30, theirs = 1e30;
        for (int run = 0; run < kRuns; ++run) {
            ours = std::min(ours, RunOurs(&filter, input, c.channels, c.bits, out));
            theirs = std::min(theirs, magick_quantize_peer::Timed(c.magick, c.peer));
        }
        const double pixels = double(kWidth) * kHeight / 1e6;
        std::vector<uint8_t> mine, peer; // untimed
        RunOurs(&filter, input, c.channels, c.bits, out, &mine);
        magick_quantize_peer::Timed(c.magick, c.peer, &peer);
        const std::string differences = Compare(c, input, mine, peer);
        bench::PrintCase(c.name, pixels, "Mpix", {"ours", ours}, {"ImageMagick", theirs}, c.work,
                         differences);
        kro->DestroyObject(&filter);
    }
    magick_quantize_peer::Release(magickRgb);
    magick_quantize_peer::Release(magickGrey);
    magick_quantize_peer::Release(magickDeep);
    magick_quantize_peer::Stop();
    FreeKROInstance(kro);
    std::filesystem::remove_all(root);
    return 0;
}
