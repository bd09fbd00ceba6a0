// TIFF codecs against libtiff on a 24-megapixel 8-bit RGB image, smooth and noisy, in strips of
// about 8 KB: both decode the strips libtiff encoded (libtiff through TIFFReadEncodedStrip on an
// in-memory TIFF), and both encode the same raw strips (libtiff through TIFFWriteEncodedStrip).
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/case_line.h"
#include "bench/timed_runs.h"
#include "kro311/imagefile/codecs/lzw.h"
#include "kro311/imagefile/codecs/packbits.h"

namespace {

constexpr uint32_t kWidth = 2730; // 8190 bytes a row: one row a strip
constexpr uint32_t kHeight = 8790;
constexpr size_t kRowBytes = size_t(kWidth) * 3;
constexpr double kMegapixels = double(kWidth) * kHeight / 1e6;

// An in-memory file for libtiff.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    toff_t position = 0;
};

tmsize_t MemoryRead(thandle_t h, void* buffer, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    tmsize_t n = std::min<tmsize_t>(size, tmsize_t(f->bytes.size()) - tmsize_t(f->position));
    if (n <= 0) return 0;
    std::memcpy(buffer, f->bytes.data() + f->position, size_t(n));
    f->position += toff_t(n);
    return n;
}
tmsize_t MemoryWrite(thandle_t h, void* buffer, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (f->position + toff_t(size) > f->bytes.size()) f->bytes.resize(f->position + toff_t(size));
    std::memcpy(f->bytes.data() + f->position, buffer, size_t(size));
    f->position += toff_t(size);
    return size;
}
toff_t MemorySeek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : f->bytes.size();
    f->position = base + offset;
    return f->position;
}
int MemoryClose(thandle_t) {
    return 0;
}
toff_t MemorySize(thandle_t h) {
    return static_cast<MemoryFile*>(h)->bytes.size();
}
int MemoryMap(thandle_t, void**, toff_t*) {
    return 0;
}
void MemoryUnmap(thandle_t, void*, toff_t) {}

TIFF* OpenMemory(MemoryFile* file, const char* mode) {
    file->position = 0;
    return TIFFClientOpen("memory", mode, file, MemoryRead, MemoryWrite, MemorySeek, MemoryClose,
                          MemorySize, MemoryMap, MemoryUnmap);
}

void SetImageFields(TIFF* tif, uint16_t compression) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
}

const std::vector<uint8_t>& Image(bool noisy) {
    static std::vector<uint8_t> images[2];
    std::vector<uint8_t>& image = images[noisy ? 1 : 0];
    if (image.empty()) {
        image.resize(kRowBytes * kHeight);
        std::mt19937 random(7);
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                for (uint32_t c = 0; c < 3; ++c) {
                    int v = int(x * 255 / kWidth + c * 40 + y * 100 / kHeight);
                    if (noisy) v += int(random() % 32) - 16;
                    image[(size_t(y) * kWidth + x) * 3 + c] = uint8_t(v);
                }
            }
        }
    }
    return image;
}

// The image encoded by libtiff, and its raw strips.
struct Encoded {
    MemoryFile file;
    std::vector<std::vector<uint8_t>> strips;
};

Encoded& LibtiffEncoded(bool noisy, uint16_t compression) {
    static std::map<std::pair<bool, uint16_t>, Encoded> cache;
    Encoded& encoded = cache[{noisy, compression}];
    if (encoded.strips.empty()) {
        TIFF* out = OpenMemory(&encoded.file, "w");
        SetImageFields(out, compression);
        const std::vector<uint8_t>& image = Image(noisy);
        for (uint32_t s = 0; s < kHeight; ++s)
            TIFFWriteEncodedStrip(out, s, const_cast<uint8_t*>(image.data() + s * kRowBytes),
                                  tmsize_t(kRowBytes));
        TIFFClose(out);
        TIFF* in = OpenMemory(&encoded.file, "r");
        for (uint32_t s = 0; s < kHeight; ++s) {
            std::vector<uint8_t> raw(size_t(TIFFRawStripSize(in, s)));
            TIFFReadRawStrip(in, s, raw.data(), tmsize_t(raw.size()));
            encoded.strips.push_back(std::move(raw));
        }
        TIFFClose(in);
    }
    return encoded;
}

std::map<std::string, double> gSeconds;          // per image, by case and engine
std::map<std::string, std::string> gDifferences; // by case: how our result differs from libtiff's

// The ratios compare the fastest run of each case in processor time of this thread, so that
// time spent waiting for a core on a shared machine counts for neither engine.
template <class Work> void Time(benchmark::State& state, const std::string& key, Work&& work) {
    double fastest = FastestThreadRun(state, work);
    gSeconds[key] = fastest;
    state.counters["Mpix/s"] = kMegapixels / fastest;
}

// The decoders write the whole image, or with `reused` every strip into one strip buffer, as a
// reader that converts each strip before the next does; the image form is bound by memory
// bandwidth for PackBits, which is little more than a copy.
std::string DecodeKey(bool noisy, uint16_t compression, bool reused, const char* engine) {
    return std::string(compression == COMPRESSION_LZW ? "lzw" : "packbits") + " decode " +
           (noisy ? "noisy" : "smooth") + (reused ? " into one strip buffer" : "") + "/" + engine;
}

// Decodes strip s into target with one engine.
using StripDecoder = void (*)(void* engine, const Encoded& encoded, uint32_t s, uint8_t* target,
                              uint16_t compression);

void DecodeStripOurs(void* engine, const Encoded& encoded, uint32_t s, uint8_t* target,
                     uint16_t compression) {
    const std::vector<uint8_t>& strip = encoded.strips[s];
    if (compression == COMPRESSION_LZW) {
        kro::DecodeLzwStrip(strip.data(), strip.size(), *static_cast<kro::LzwDecoder*>(engine),
                            target, kRowBytes);
    } else {
        const uint8_t* in = strip.data();
        kro::DecodePackBitsRow(in, in + strip.size(), target, kRowBytes);
    }
}

// The bound of a decoder that only moves bytes: each strip's bytes copied to its place.
void DecodeStripCopy(void*, const Encoded& encoded, uint32_t s, uint8_t* target, uint16_t) {
    const std::vector<uint8_t>& strip = encoded.strips[s];
    std::memcpy(target, strip.data(), std::min(strip.size(), kRowBytes));
}

void DecodeStripLibtiff(void* engine, const Encoded&, uint32_t s, uint8_t* target, uint16_t) {
    TIFFReadEncodedStrip(static_cast<TIFF*>(engine), s, target, tmsize_t(kRowBytes));
}

enum class Engine { kOurs, kLibtiff, kMemcpy };
const char* const kEngineNames[] = {"ours", "libtiff", "memcpy"};

void Decode(benchmark::State& state, bool noisy, uint16_t compression, bool reused, Engine which) {
    Encoded& encoded = LibtiffEncoded(noisy, compression);
    std::vector<uint8_t> out(reused ? kRowBytes : kRowBytes * kHeight);
    auto decoder = kro::CreateLzwDecoder();
    TIFF* tif = which == Engine::kLibtiff ? OpenMemory(&encoded.file, "r") : nullptr;
    void* engine = tif != nullptr ? static_cast<void*>(tif) : static_cast<void*>(decoder.get());
    StripDecoder decode = which == Engine::kOurs      ? DecodeStripOurs
                          : which == Engine::kLibtiff ? DecodeStripLibtiff
                                                      : DecodeStripCopy;
    Time(state, DecodeKey(noisy, compression, reused, kEngineNames[int(which)]), [&] {
        for (uint32_t s = 0; s < kHeight; ++s)
            decode(engine, encoded, s, out.data() + (reused ? 0 : s * kRowBytes), compression);
        benchmark::DoNotOptimize(out.data());
    });
    const std::vector<uint8_t>& image = Image(noisy);
    bool same = true;
    for (uint32_t s = 0; s < kHeight && same && which != Engine::kMemcpy; ++s) {
        if (reused) decode(engine, encoded, s, out.data(), compression);
        same = std::memcmp(out.data() + (reused ? 0 : s * kRowBytes), image.data() + s * kRowBytes,
                           kRowBytes) == 0;
    }
    if (tif != nullptr) TIFFClose(tif);
    if (!same) state.SkipWithError("decoded image differs");
}

void EncodeOurs(benchmark::State& state, bool noisy, uint16_t compression) {
    const std::vector<uint8_t>& image = Image(noisy);
    kro::LzwEncoder encoder;
    encoder.Create(kRowBytes);
    std::vector<uint8_t> packed(kro::PackBitsWorstCaseSize(kRowBytes));
    std::string key = std::string(compression == COMPRESSION_LZW ? "lzw" : "packbits") +
                      " encode " + (noisy ? "noisy" : "smooth") + "/ours";
    size_t bytes = 0;
    Time(state, key, [&] {
        bytes = 0;
        for (uint32_t s = 0; s < kHeight; ++s) {
            const uint8_t* row = image.data() + s * kRowBytes;
            size_t length = 0;
            if (compression == COMPRESSION_LZW) {
                encoder.EncodeStrip(row, kRowBytes, &length);
            } else {
                uint8_t* out = packed.data();
                kro::EncodePackBitsRow(row, out, kRowBytes);
                length = size_t(out - packed.data());
            }
            bytes += length;
        }
        benchmark::DoNotOptimize(bytes);
    });
    state.counters["bytes"] = double(bytes);
    // Our strips against the ones libtiff wrote for the same rows (untimed).
    const Encoded& theirs = LibtiffEncoded(noisy, compression);
    int64_t differing = 0, oursBytes = 0, theirBytes = 0;
    for (uint32_t s = 0; s < kHeight; ++s) {
        const uint8_t* row = image.data() + s * kRowBytes;
        size_t length = 0;
        const uint8_t* strip = packed.data();
        if (compression == COMPRESSION_LZW) {
            encoder.EncodeStrip(row, kRowBytes, &length);
            strip = encoder.Output();
        } else {
            uint8_t* out = packed.data();
            kro::EncodePackBitsRow(row, out, kRowBytes);
            length = size_t(out - packed.data());
        }
        oursBytes += int64_t(length);
        theirBytes += int64_t(theirs.strips[s].size());
        differing += length != theirs.strips[s].size() ||
                     std::memcmp(strip, theirs.strips[s].data(), length) != 0;
    }
    // Both codes leave their encoders choices (where a literal ends, what a pair becomes):
    // strips may differ in bytes and still decode to the same row.
    char text[160];
    std::snprintf(text, sizeof text,
                  "strips ours %lld bytes, libtiff's %lld, differing in bytes %lld of %u",
                  static_cast<long long>(oursBytes), static_cast<long long>(theirBytes),
                  static_cast<long long>(differing), kHeight);
    gDifferences[key.substr(0, key.find('/'))] = text;
}

void EncodeLibtiff(benchmark::State& state, bool noisy, uint16_t compression) {
    const std::vector<uint8_t>& image = Image(noisy);
    std::string key = std::string(compression == COMPRESSION_LZW ? "lzw" : "packbits") +
                      " encode " + (noisy ? "noisy" : "smooth") + "/libtiff";
    MemoryFile file;
    file.bytes.reserve(image.size() * 2);
    Time(state, key, [&] {
        file.bytes.clear();
        TIFF* out = OpenMemory(&file, "w");
        SetImageFields(out, compression);
        for (uint32_t s = 0; s < kHeight; ++s)
            TIFFWriteEncodedStrip(out, s, const_cast<uint8_t*>(image.data() + s * kRowBytes),
                                  tmsize_t(kRowBytes));
        TIFFClose(out);
    });
    state.counters["bytes"] = double(file.bytes.size());
}

// Several runs of each case, of which the fastest counts.
constexpr double kMinSeconds = 2.0;

void Register() {
    for (uint16_t compression : {uint16_t(COMPRESSION_LZW), uint16_t(COMPRESSION_PACKBITS)}) {
        for (bool noisy : {false, true}) {
            std::string name = std::string(compression == COMPRESSION_LZW ? "lzw" : "packbits") +
                               (noisy ? "/noisy" : "/smooth");
            // The engines alternate so that neither always runs on a warmer machine.
            for (bool reused : {false, true}) {
                std::string target = reused ? "/strip-buffer" : "";
                for (Engine which : {Engine::kOurs, Engine::kLibtiff, Engine::kMemcpy}) {
                    // PackBits decoding is little more than a copy: the copy shows its bound.
                    if (which == Engine::kMemcpy && compression != COMPRESSION_PACKBITS) continue;
                    benchmark::RegisterBenchmark(
                        ("decode/" + std::string(kEngineNames[int(which)]) + "/" + name + target)
                            .c_str(),
                        Decode, noisy, compression, reused, which)
                        ->Unit(benchmark::kMillisecond)
                        ->MinTime(kMinSeconds);
                }
            }
            benchmark::RegisterBenchmark(("encode/ours/" + name).c_str(), EncodeOurs, noisy,
                                         compression)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(kMinSeconds);
            benchmark::RegisterBenchmark(("encode/libtiff/" + name).c_str(), EncodeLibtiff, noisy,
                                         compression)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(kMinSeconds);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    TIFFSetWarningHandler(nullptr);
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [key, seconds] : gSeconds) {
        std::string name = key.substr(0, key.find('/'));
        std::string engine = key.substr(key.find('/') + 1);
        if (engine == "libtiff") continue;
        auto peer = gSeconds.find(name + "/libtiff");
        if (peer == gSeconds.end()) continue;
        // Decoders must give the image back (a difference fails the case); encoders' strips are
        // compared with libtiff's.
        const auto difference = gDifferences.find(name);
        const std::string results = engine == "memcpy"                 ? "copies the strips"
                                    : difference != gDifferences.end() ? difference->second
                                                                       : "decoded image identical";
        bench::PrintCase(
            name.c_str(), kMegapixels, "Mpix", {engine.c_str(), seconds}, {"libtiff", peer->second},
            engine == "memcpy" ? bench::Work::kDifferent : bench::Work::kSame, results);
    }
    benchmark::Shutdown();
    return 0;
}
