// The driver's read path on a simulated 600 dpi A4 colour page (4961 x 7016 pixels, 7049 lines
// read with the line distance and the extra lines, about 105 MB raw): each scan-line decoder
// alone and with the colour aligner, beside zlib inflating the same lines deflated at level 6
// (another code: a different operation, printed for scale) and against the plain decoders the
// tests keep; the delta code also with its portable kernel.
// Our decoders run as the driver reads: band by band into one image band of the size the driver
// takes at 600 dpi in colour (0xC0000 bytes, 52 lines), handed on and written over by the next,
// so the page never sits in memory whole; the page put together from the bands is checked
// against the simulator's once before timing, aligned or not.
// The simulator encodes the page in both codes before timing, once photographic (smooth
// gradients, noise of about 2 levels) and once noisy.
// Realtime is the compressed input decoded per second over USB 2.0's bulk rate of 53.2 MB/s, from
// the fastest of a case's runs in its thread's processor time (the machine is shared); the mean
// run in wall-clock time is printed beside it.
// Also one white shading pass's stop work on the DRAM model (32 lines of 5340 x 3 packed 12-bit
// samples, 769 KB: 14.4 ms over the bus): interleave, white line, shading table, against the
// plain form the tests keep (a 4096-bin histogram per sample), with the white line equal.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench/case_line.h"
#include "bench/timed_runs.h"
#include "nuvdrom/drom_decompressor.h"
#include "nuvdrom/drom_line_aligner.h"
#include "nuvdrom/drom_shading.h"
#include "tests/nuvdrom/drom_white_line_reference.h"
#include "tests/nuvdrom/simulator/drom_line_codes.h"

namespace {

constexpr int kPixels = 4961;
constexpr int kLines = 7049;
constexpr int kDistance = 4;
constexpr size_t kLineBytes = static_cast<size_t>(kPixels) * 3;
constexpr size_t kRawBytes = kLineBytes * kLines;
constexpr double kUsbMBs = 53.2;
// The driver's image band for compressed colour reads at 600 dpi and the whole lines it holds.
constexpr size_t kBandBytes = 0xC0000;
constexpr int kBandLines = static_cast<int>(kBandBytes / kLineBytes);

struct Page {
    std::vector<uint8_t> raw;               // scanner lines, three rows each
    std::vector<uint8_t> nibble, delta;     // both codes, line after line
    std::vector<std::vector<uint8_t>> zlib; // the raw bands deflated
};

Page MakePage(bool noisy) {
    Page page;
    page.raw.resize(kRawBytes);
    uint32_t state = noisy ? 99 : 1;
    for (int y = 0; y < kLines; ++y)
        for (int c = 0; c < 3; ++c) {
            uint8_t* row = page.raw.data() + static_cast<size_t>(y) * kLineBytes +
                           static_cast<size_t>(c) * kPixels;
            for (int x = 0; x < kPixels; ++x) {
                state = state * 1664525u + 1013904223u;
                double smooth = 128 + 90 * std::sin((x + 1.7 * y) / (700.0 + 150 * c)) *
                                          std::cos((y - 0.6 * x) / 900.0);
                int noise = noisy ? static_cast<int>(state >> 24) % 41 - 20
                                  : static_cast<int>(state >> 24) % 5 - 2;
                row[x] = static_cast<uint8_t>(std::clamp(static_cast<int>(smooth) + noise, 0, 255));
            }
        }
    for (int row = 0; row < kLines * 3; ++row) {
        std::span<const uint8_t> s(page.raw.data() + static_cast<size_t>(row) * kPixels, kPixels);
        std::vector<uint8_t> n = dromsim::EncodeNibbleLine(s);
        std::vector<uint8_t> d = dromsim::EncodeDeltaLine(s);
        page.nibble.insert(page.nibble.end(), n.begin(), n.end());
        page.delta.insert(page.delta.end(), d.begin(), d.end());
    }
    for (int y = 0; y < kLines; y += kBandLines) {
        size_t bytes = kLineBytes * static_cast<size_t>(std::min(kBandLines, kLines - y));
        uLongf size = compressBound(bytes);
        std::vector<uint8_t> out(size);
        compress2(out.data(), &size, page.raw.data() + kLineBytes * y, bytes, 6);
        out.resize(size);
        page.zlib.push_back(std::move(out));
    }
    return page;
}

const Page& GetPage(bool noisy) {
    static std::map<bool, std::unique_ptr<Page>> pages;
    auto& page = pages[noisy];
    if (!page) page = std::make_unique<Page>(MakePage(noisy));
    return *page;
}

// Decodes every line of the code band by band through the rows decoder that DecodeLines runs,
// into the image band or through the aligner into it, and hands each band's lines to the
// receiver (first line, count); the delta code with the fastest kernel or the portable one.
template <class Receiver>
void DecodeOurs(const std::vector<uint8_t>& code, bool delta, bool align, bool portable,
                std::vector<uint8_t>& band, Receiver&& receive) {
    std::unique_ptr<ScanLineDecompressor> d;
    if (delta) {
        auto deltaCode = std::make_unique<DeltaCodeDecompressor>();
        if (portable) deltaCode->SelectKernel(DeltaCodeKernel::kPortable);
        d = std::move(deltaCode);
    } else {
        d = std::make_unique<ScanLineDecompressor>();
    }
    d->SetLineFormat(static_cast<int>(kLineBytes), 3);
    const uint8_t* at = code.data();
    const uint8_t* end = at + code.size();
    ColourLineAligner aligner;
    if (align) aligner.Allocate(kBandLines, kDistance, static_cast<int>(kLineBytes), kPixels);
    std::vector<size_t> ends(3 * kBandLines);
    int received = 0;
    for (int y = 0; y < kLines;) {
        int lines = std::min(kBandLines, kLines - y);
        uint8_t* target = align ? aligner.GetWritePointer() : band.data();
        size_t rows = 3 * static_cast<size_t>(lines);
        if (d->DecodeRows(at, end, target, rows, ends.data()) != rows) std::abort();
        at += ends[rows - 1];
        int out = lines;
        if (align) {
            aligner.AddLines(lines);
            out = aligner.Realign(band.data(), kBandLines);
        }
        if (out > 0) receive(received, out);
        received += out;
        y += lines;
    }
}

// The page our decoders give, band after band, and what it must be: the simulator's lines, or
// aligned, red from line i, green from i + distance and blue from i + 2 x distance.
std::vector<uint8_t> DecodePage(const std::vector<uint8_t>& code, bool delta, bool align,
                                bool portable) {
    std::vector<uint8_t> page(kRawBytes), band(kBandBytes);
    DecodeOurs(code, delta, align, portable, band, [&](int first, int lines) {
        std::memcpy(page.data() + kLineBytes * static_cast<size_t>(first), band.data(),
                    kLineBytes * static_cast<size_t>(lines));
    });
    return page;
}

std::vector<uint8_t> AlignedPage(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> page(kRawBytes);
    for (int y = 0; y + 2 * kDistance < kLines; ++y)
        for (int c = 0; c < 3; ++c) {
            const uint8_t* row = raw.data() + kLineBytes * static_cast<size_t>(y + c * kDistance) +
                                 static_cast<size_t>(c) * kPixels;
            uint8_t* out = page.data() + kLineBytes * static_cast<size_t>(y);
            for (int x = 0; x < kPixels; ++x)
                out[3 * x + c] = row[x];
        }
    return page;
}

void DecodeReference(const std::vector<uint8_t>& code, bool delta, std::vector<uint8_t>& out) {
    const uint8_t* at = code.data();
    const uint8_t* end = at + code.size();
    for (int row = 0; row < kLines * 3; ++row)
        at += delta ? dromsim::ReferenceDeltaDecodeLine(
                          at, end, out.data() + static_cast<size_t>(row) * kPixels, kPixels)
                    : dromsim::ReferenceNibbleDecodeLine(
                          at, end, out.data() + static_cast<size_t>(row) * kPixels, kPixels,
                          (kLineBytes & 1) != 0);
}

// Each band into the one image band, as our decoders write.
void Inflate(const Page& page, std::vector<uint8_t>& band) {
    for (const auto& deflated : page.zlib) {
        uLongf size = band.size();
        if (uncompress(band.data(), &size, deflated.data(), deflated.size()) != Z_OK) std::abort();
        benchmark::DoNotOptimize(band.data());
    }
}

std::map<std::string, double> gSeconds;     // the fastest run in this thread's processor time
std::map<std::string, double> gMeanSeconds; // the mean run in wall-clock time
std::map<std::string, double> gInput;

// Both figures of a case's runs: the fastest in processor time is what the code does when the
// shared machine leaves it alone, the mean wall-clock time what it did in this run.
template <class Work> void Time(benchmark::State& state, const std::string& key, Work&& work) {
    double fastest = 1e300, total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const double thread = ThreadSeconds();
        work();
        fastest = std::min(fastest, ThreadSeconds() - thread);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    gSeconds[key] = fastest;
    gMeanSeconds[key] = runs != 0 ? total / static_cast<double>(runs) : 0.0;
    state.counters["MB/s out"] = static_cast<double>(kRawBytes) * 1e-6 / fastest;
}

std::string Name(bool noisy, bool delta, bool align, bool portable = false) {
    return std::string(noisy ? "noisy" : "photo") + (delta ? " delta code" : " nibble code") +
           (portable ? " (portable kernel)" : "") + (align ? " + aligner" : "");
}

void RegisterOurs(bool noisy, bool delta, bool align, bool portable) {
    std::string name = Name(noisy, delta, align, portable);
    benchmark::RegisterBenchmark(
        (name + "/ours").c_str(),
        [=](benchmark::State& state) {
            const Page& page = GetPage(noisy);
            const std::vector<uint8_t>& code = delta ? page.delta : page.nibble;
            gInput[name] = static_cast<double>(code.size());
            // Bit-identical to the plain decoder first.
            std::vector<uint8_t> plain(kRawBytes);
            DecodeReference(code, delta, plain);
            if (plain != page.raw) std::abort();
            if (DecodePage(code, delta, align, portable) !=
                (align ? AlignedPage(page.raw) : page.raw))
                std::abort();
            std::vector<uint8_t> band(kBandBytes);
            Time(state, name + "/ours", [&] {
                DecodeOurs(code, delta, align, portable, band,
                           [&](int, int) { benchmark::DoNotOptimize(band.data()); });
            });
        })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
}

// A white pass as the DRAM model sends it: planes of red, green and blue, white with fall-off,
// noise of a few codes and the odd dust speck.
std::vector<uint8_t> WhitePass() {
    std::vector<uint8_t> lines(drom::kShadingLineBytes * drom::kShadingLines);
    uint32_t state = 5;
    for (int y = 0; y < drom::kShadingLines; ++y)
        for (size_t k = 0; k < drom::kShadingSamples; ++k) {
            state = state * 1664525u + 1013904223u;
            double x = static_cast<double>(k % drom::kShadingPixels) / drom::kShadingPixels - 0.5;
            int v = static_cast<int>(3000 * (1 - 0.9 * x * x)) + static_cast<int>(state >> 29) - 4;
            if ((state >> 20 & 1023) == 7) v -= 900;
            drom::SetPackedSample(lines.data() + drom::kShadingLineBytes * y, k,
                                  static_cast<uint16_t>(std::clamp(v, 0, 4095)));
        }
    return lines;
}

// The stop work of a white pass: interleave in place, the white line, the shading words.
template <class White>
void WhiteStop(const std::vector<uint8_t>& pass, std::vector<uint8_t>& work,
               std::vector<uint16_t>& white, std::vector<uint16_t>& words, White estimate) {
    static const std::vector<uint16_t> black(drom::kShadingSamples, 20);
    std::memcpy(work.data(), pass.data(), pass.size());
    drom::InterleavePackedLines(work.data(), drom::kShadingLines);
    estimate(work.data(), drom::kShadingLines, white.data());
    benchmark::DoNotOptimize(
        drom::ComputeShadingWords(white.data(), black.data(), 102, words.data()));
}

void RegisterWhitePass() {
    for (bool plain : {false, true})
        benchmark::RegisterBenchmark(
            plain ? "white pass/plain" : "white pass/ours",
            [=](benchmark::State& state) {
                static const std::vector<uint8_t> pass = WhitePass();
                std::vector<uint8_t> work(pass.size());
                std::vector<uint16_t> white(drom::kShadingSamples), words(drom::kShadingSamples);
                std::vector<uint16_t> other(drom::kShadingSamples);
                // Equal white lines first.
                WhiteStop(pass, work, white, words, drom::EstimateWhiteLine);
                WhiteStop(pass, work, other, words, dromtest::EstimateWhiteLinePlain);
                if (white != other) std::abort();
                double seconds = FastestThreadRun(state, [&] {
                    if (plain)
                        WhiteStop(pass, work, white, words, dromtest::EstimateWhiteLinePlain);
                    else
                        WhiteStop(pass, work, white, words, drom::EstimateWhiteLine);
                });
                gSeconds[plain ? "white pass/plain" : "white pass/ours"] = seconds;
            })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(plain ? 3 : 20);
}

void Register() {
    RegisterWhitePass();
    for (bool noisy : {false, true})
        for (bool delta : {false, true}) {
            for (bool align : {false, true})
                RegisterOurs(noisy, delta, align, false);
            if (delta) RegisterOurs(noisy, delta, false, true);
            std::string name = Name(noisy, delta, false);
            benchmark::RegisterBenchmark((name + "/reference").c_str(),
                                         [=](benchmark::State& state) {
                                             const Page& page = GetPage(noisy);
                                             std::vector<uint8_t> out(kRawBytes);
                                             Time(state, name + "/reference", [&] {
                                                 DecodeReference(delta ? page.delta : page.nibble,
                                                                 delta, out);
                                                 benchmark::DoNotOptimize(out.data());
                                             });
                                         })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(2);
        }
    for (bool noisy : {false, true})
        benchmark::RegisterBenchmark((std::string(noisy ? "noisy" : "photo") + "/zlib").c_str(),
                                     [=](benchmark::State& state) {
                                         const Page& page = GetPage(noisy);
                                         std::vector<uint8_t> band(kBandBytes);
                                         Time(state,
                                              std::string(noisy ? "noisy" : "photo") + "/zlib",
                                              [&] { Inflate(page, band); });
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
}

} // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    double mb = static_cast<double>(kRawBytes) * 1e-6;
    auto ours = gSeconds.find("white pass/ours");
    auto plain = gSeconds.find("white pass/plain");
    if (ours != gSeconds.end() && plain != gSeconds.end())
        std::printf("white pass stop work (769 KB, 14.4 ms at 53.2 MB/s): ours %.3f ms, plain "
                    "histogram %.3f ms, ratio %.1f, white line identical\n",
                    ours->second * 1e3, plain->second * 1e3, plain->second / ours->second);
    for (const auto& [key, seconds] : gSeconds) {
        if (key.starts_with("white pass")) continue;
        std::string name = key.substr(0, key.find('/'));
        if (key.substr(key.find('/') + 1) != "ours") continue;
        auto zlib = gSeconds.find(name.substr(0, 5) + "/zlib");
        if (zlib == gSeconds.end()) continue;
        double in = gInput[name] * 1e-6 / seconds;
        double meanIn = gInput[name] * 1e-6 / gMeanSeconds[key];
        // zlib inflates the same lines in another code: a scale for the rate, not a ratio.
        char realtime[160];
        std::snprintf(realtime, sizeof realtime,
                      "realtime %.1f x (%.0f MB/s in; mean of the runs in wall-clock time %.1f x)",
                      in / kUsbMBs, in, meanIn / kUsbMBs);
        bench::PrintCase((name + " (MB out)").c_str(), mb, "MB", {"ours", seconds},
                         {"zlib", zlib->second}, bench::Work::kDifferent,
                         "the page put together from the bands equal to the simulator's", realtime);
        auto plain = gSeconds.find(name + "/reference");
        if (plain != gSeconds.end())
            std::printf("%s: reference %.0f MB/s out, ours %.2f x the reference\n", name.c_str(),
                        mb / plain->second, plain->second / seconds);
    }
    benchmark::Shutdown();
    return 0;
}
