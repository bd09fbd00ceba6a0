// Both scan-line decoders: the codes' own examples, the resync, whole lines only, the table and
// block decoders against the plain ones, and round trips through the simulator's encoders.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "nuvdrom/drom_decompressor.h"
#include "tests/nuvdrom/simulator/drom_line_codes.h"

namespace {

// A decompressor holding the bytes, with lines of that many samples and channels.
template <class Decompressor>
void Load(Decompressor& d, const std::vector<uint8_t>& bytes, int samples, int channels = 1) {
    d.Init(static_cast<int>(bytes.size()) + 64, 2.5);
    ASSERT_TRUE(d.HasBuffer());
    d.SetLineFormat(samples * channels, channels);
    std::memcpy(d.GetWritePointer(), bytes.data(), bytes.size());
    d.AddBytes(static_cast<int>(bytes.size()));
}

// The table decoder as the code's own design has it: a 32-bit accumulator refilled to 12
// pending bits before each window, a window's whole length consumed even when the line fills
// before its last code. Where its lines end (and resync) is what the driver must match.
size_t AccumulatorModelDecodeLine(const uint8_t* begin, const uint8_t* end, uint8_t* samples,
                                  size_t count) {
    if (begin >= end) return 0;
    const DeltaCodeTableEntry* table = DeltaCodeTable();
    const uint8_t* cursor = begin;
    uint8_t sample = *cursor++;
    samples[0] = sample;
    uint32_t acc = 0;
    unsigned n = 0;
    size_t out = 1;
    while (out < count) {
        if (!DeltaCodeRefill(&acc, &n, &cursor, end)) return 0;
        unsigned w = (acc >> (n - 12)) & 0xFFF;
        if (w < kDeltaCodeTableSize) {
            const DeltaCodeTableEntry& entry = table[w];
            for (unsigned i = 0; i < entry.count && out < count; ++i) {
                sample = static_cast<uint8_t>(sample + entry.differences[i]);
                samples[out++] = sample;
            }
            n -= entry.length;
            continue;
        }
        unsigned k;
        if (w < 0xFE0)
            k = 7;
        else if (w < 0xFF0)
            k = 8;
        else
            break;
        unsigned need = k + k;
        if (n < need) {
            if (cursor >= end) return 0;
            acc = acc << 8 | *cursor++;
            n += 8;
        }
        n -= need;
        unsigned m = (acc >> n) & ((1u << k) - 1);
        sample = static_cast<uint8_t>(sample + DeltaCodeDifference(k, m));
        samples[out++] = sample;
    }
    for (; out < count; ++out)
        samples[out] = sample;
    return DeltaCodeLineEnd(acc, n, begin, cursor, end);
}

// The delta code's decoders this processor runs, the portable one first.
std::vector<DeltaCodeKernel> Kernels() {
    std::vector<DeltaCodeKernel> kernels;
    for (DeltaCodeKernel k : {DeltaCodeKernel::kPortable, DeltaCodeKernel::kBmi2})
        if (DeltaCodeKernelAvailable(k)) kernels.push_back(k);
    return kernels;
}

// The nibble code's decoders this processor runs, the portable one first.
std::vector<NibbleCodeKernel> NibbleKernels() {
    std::vector<NibbleCodeKernel> kernels;
    for (NibbleCodeKernel k : {NibbleCodeKernel::kPortable, NibbleCodeKernel::kShuffle})
        if (NibbleCodeKernelAvailable(k)) kernels.push_back(k);
    return kernels;
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(ScanLineDecompressor, NibbleCodeExample) {
    // 100, then +3, -1, the escape to 0xC8 (200), then +0.
    ScanLineDecompressor d;
    Load(d, {100, 0x39, 0x8C, 0x80, 0x77}, 5);
    std::vector<uint8_t> out(5);
    EXPECT_EQ(d.DecodeLines(out.data(), 1), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{100, 103, 102, 200, 200}));
    // Five samples (odd): six nibbles, three code bytes; the 0x77 stays.
    EXPECT_EQ(d.GetFill(), 1);
}

TEST(ScanLineDecompressor, DeltaCodeExample) {
    // 00 00 01 1: differences 0, 0, +1; the line then ends at its byte 255.
    DeltaCodeDecompressor d;
    uint8_t bits = 0b00000110;
    Load(d, {50, bits, 0, 0, 255, 9}, 4);
    std::vector<uint8_t> out(4);
    EXPECT_EQ(d.DecodeLines(out.data(), 1), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{50, 50, 50, 51}));
    EXPECT_EQ(d.GetFill(), 1);
}

TEST(ScanLineDecompressor, TwelveZeroBitsAreSixZeroDifferences) {
    const DeltaCodeTableEntry& zero = DeltaCodeTable()[0];
    EXPECT_EQ(zero.count, 6);
    EXPECT_EQ(zero.length, 12);
    for (uint8_t difference : zero.differences)
        EXPECT_EQ(difference, 0);
    // 110 111 = +7, then 01 1 = +1; the 10 0 left over is no complete code.
    const DeltaCodeTableEntry& mixed = DeltaCodeTable()[0b110111011100];
    EXPECT_EQ(mixed.count, 2);
    EXPECT_EQ(mixed.differences[0], 7);
    EXPECT_EQ(mixed.differences[1], 1);
    EXPECT_EQ(mixed.length, 9);
}

TEST(ScanLineDecompressor, CategoryDifferences) {
    struct Case {
        unsigned k, m;
        int difference;
    };
    const Case cases[] = {{1, 0, -1},  {1, 1, 1},    {2, 0, -3},     {2, 1, -2},
                          {2, 3, 3},   {3, 4, 4},    {3, 3, -4},     {7, 0, -127},
                          {7, 64, 64}, {8, 0, -255}, {8, 127, -128}, {8, 255, 255}};
    for (const Case& c : cases)
        EXPECT_EQ(DeltaCodeDifference(c.k, c.m), c.difference) << c.k << " " << c.m;
}

TEST(ScanLineDecompressor, ResyncBytesCountAsConsumed) {
    // A line whose codes end without its 255: the decoder skips to the next 255, and the
    // skipped bytes leave the buffer with the line.
    DeltaCodeDecompressor d;
    Load(d, {10, 0x00, 7, 7, 7, 255, 42}, 3);
    std::vector<uint8_t> out(3);
    EXPECT_EQ(d.DecodeLines(out.data(), 1), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 10, 10}));
    EXPECT_EQ(d.GetFill(), 1);
    EXPECT_EQ(d.GetWritePointer()[-1], 42);
}

TEST(ScanLineDecompressor, DecodesWholeLinesOnlyAndKeepsTheRest) {
    std::vector<uint8_t> line1 = {1, 2, 3, 4, 5, 6, 7, 9, 200, 3, 3};
    std::vector<uint8_t> line2 = {8, 8, 8, 100, 101, 102, 90, 0, 255, 254, 1};
    for (bool delta : {false, true}) {
        auto encode = [&](const std::vector<uint8_t>& s) {
            return delta ? dromsim::EncodeDeltaLine(s) : dromsim::EncodeNibbleLine(s);
        };
        std::vector<uint8_t> a = encode(line1);
        std::vector<uint8_t> b = encode(line2);
        std::vector<uint8_t> partial = a;
        partial.insert(partial.end(), b.begin(), b.end() - 1); // line 2 lacks its last byte
        std::unique_ptr<ScanLineDecompressor> d = delta ? std::make_unique<DeltaCodeDecompressor>()
                                                        : std::make_unique<ScanLineDecompressor>();
        d->Init(256, 2.5);
        d->SetLineFormat(11, 1);
        std::memcpy(d->GetWritePointer(), partial.data(), partial.size());
        d->AddBytes(static_cast<int>(partial.size()));
        std::vector<uint8_t> out(22, 0xEE);
        EXPECT_EQ(d->DecodeLines(out.data(), 2), 1) << delta;
        EXPECT_TRUE(std::equal(line1.begin(), line1.end(), out.begin()));
        EXPECT_EQ(d->GetFill(), static_cast<int>(b.size()) - 1);
        // The last byte arrives: the second line decodes.
        *d->GetWritePointer() = b.back();
        d->AddBytes(1);
        EXPECT_EQ(d->DecodeLines(out.data(), 2), 1);
        EXPECT_TRUE(std::equal(line2.begin(), line2.end(), out.begin())) << delta;
        EXPECT_EQ(d->GetFill(), 0);
        EXPECT_EQ(d->DecodeLines(out.data(), 1), 0);
    }
}

TEST(ScanLineDecompressor, BufferSizesAndFill) {
    ScanLineDecompressor d;
    EXPECT_EQ(d.GetWritePointer(), nullptr);
    d.Init(1000, 2.5);
    EXPECT_EQ(d.GetCapacity(), 2500);
    EXPECT_EQ(d.GetFreeSpace(), 2500);
    EXPECT_TRUE(d.NeedsMoreData());
    d.AddBytes(1499);
    EXPECT_TRUE(d.NeedsMoreData());
    d.AddBytes(1);
    EXPECT_FALSE(d.NeedsMoreData());
    EXPECT_EQ(d.GetFreeSpace(), 1000);
    d.Cleanup();
    EXPECT_FALSE(d.HasBuffer());
    EXPECT_EQ(d.GetFill(), 0);
    EXPECT_EQ(d.GetCapacity(), 0);
    d.Init(1 << 30, 1e6); // cannot be had: no buffer, nothing held
    EXPECT_FALSE(d.HasBuffer());
    EXPECT_EQ(d.GetFreeSpace(), 0);
}

// Random lines of every category (and early end codes) through the table decoder and the
// plain one: the same samples and the same bytes taken.
TEST(ScanLineDecompressor, TableDecoderEqualsTheReference) {
    std::mt19937 random(39);
    for (int round = 0; round < 400; ++round) {
        int samples = 1 + static_cast<int>(random() % 300);
        int categoryLimit = 1 + static_cast<int>(random() % 9); // 0..8
        std::vector<int> differences;
        for (int i = 1; i < samples; ++i) {
            unsigned k = random() % static_cast<unsigned>(categoryLimit);
            int magnitude =
                k == 0 ? 0 : (1 << (k - 1)) + static_cast<int>(random() % (1u << (k - 1)));
            differences.push_back(random() % 2 != 0 ? magnitude : -magnitude);
        }
        bool early = random() % 8 == 0 && !differences.empty();
        if (early) differences.resize(random() % differences.size());
        std::vector<uint8_t> line =
            dromsim::EncodeDeltaDifferences(static_cast<uint8_t>(random()), differences, early);
        std::vector<uint8_t> next = {77, 0, 0, 255};
        std::vector<uint8_t> stream = Join({line, next});
        std::vector<uint8_t> b(static_cast<size_t>(samples), 2);
        size_t plain = dromsim::ReferenceDeltaDecodeLine(
            stream.data(), stream.data() + stream.size(), b.data(), static_cast<size_t>(samples));
        ASSERT_EQ(plain, line.size()) << round;
        for (DeltaCodeKernel kernel : Kernels()) {
            DeltaCodeDecompressor d;
            ASSERT_TRUE(d.SelectKernel(kernel));
            d.SetLineFormat(samples, 1);
            std::vector<uint8_t> a(static_cast<size_t>(samples), 1);
            size_t taken = d.DecodeLine(stream.data(), stream.data() + stream.size(), a.data());
            ASSERT_EQ(taken, line.size()) << round;
            ASSERT_EQ(a, b) << round;
            if (!early) {
                int sample = stream[0];
                for (int i = 0; i + 1 < samples; ++i) {
                    sample = (sample + differences[static_cast<size_t>(i)]) & 0xFF;
                    ASSERT_EQ(a[static_cast<size_t>(i) + 1], sample) << round;
                }
            }
        }
    }
}

// The driver's decoder against the accumulator model on lines cut anywhere, with flipped bits,
// and on bytes of no code at all: the same answer (bytes taken or 0) and the same samples. The
// plain decoder (one code a window) may end a damaged line elsewhere, but wherever both take
// a line the samples agree. Lines long and short, so the wide loop and the careful end run.
TEST(ScanLineDecompressor, TableDecoderEqualsTheReferenceOnDamagedInput) {
    std::mt19937 random(41);
    for (int round = 0; round < 20000; ++round) {
        int samples = 1 + static_cast<int>(random() % (round % 3 == 0 ? 20 : 700));
        std::vector<uint8_t> stream;
        int kind = static_cast<int>(random() % 4);
        if (kind == 3) {
            stream.resize(random() % 600);
            for (uint8_t& byte : stream)
                byte = static_cast<uint8_t>(random() % 5 == 0 ? 255 : random());
        } else {
            int spread = 1 << (random() % 9);
            std::vector<uint8_t> line(static_cast<size_t>(samples));
            uint8_t value = static_cast<uint8_t>(random());
            for (uint8_t& byte : line)
                byte = value =
                    static_cast<uint8_t>(value + static_cast<int>(random() % spread) - spread / 2);
            stream = dromsim::EncodeDeltaLine(line);
            std::vector<uint8_t> more = dromsim::EncodeDeltaLine(line);
            stream.insert(stream.end(), more.begin(), more.end());
            if (kind >= 1) // flipped bits
                for (int f = 1 + static_cast<int>(random() % 4); f > 0; --f)
                    stream[random() % stream.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            if (kind == 2 || random() % 3 == 0) stream.resize(random() % (stream.size() + 1));
        }
        std::vector<uint8_t> b(static_cast<size_t>(samples), 2);
        const uint8_t* begin = stream.data();
        size_t plain = dromsim::ReferenceDeltaDecodeLine(begin, begin + stream.size(), b.data(),
                                                         static_cast<size_t>(samples));
        std::vector<uint8_t> m(static_cast<size_t>(samples), 3);
        size_t model = AccumulatorModelDecodeLine(begin, begin + stream.size(), m.data(),
                                                  static_cast<size_t>(samples));
        for (DeltaCodeKernel kernel : Kernels()) {
            DeltaCodeDecompressor d;
            ASSERT_TRUE(d.SelectKernel(kernel));
            d.SetLineFormat(samples, 1);
            std::vector<uint8_t> a(static_cast<size_t>(samples), 1);
            size_t taken = d.DecodeLine(begin, begin + stream.size(), a.data());
            ASSERT_EQ(taken, model) << round;
            if (taken != 0) {
                ASSERT_EQ(a, m) << round;
            }
            if (taken != 0 && plain != 0) {
                ASSERT_EQ(a, b) << round;
            }
            if (kind == 0 && stream.size() > 2 * static_cast<size_t>(samples)) {
                ASSERT_EQ(taken, plain) << round; // whole lines: exactly the plain decoder
            }
        }
    }
}

// A line whose codes hold a byte 0 and then a byte 255 before its own end: +1 and 0 (5 bits),
// -7 across the byte boundary, 0, 0, then +1 across the next and a 7-bit difference, which
// puts 0x00 then 0xFF in the middle of the line, after zeroes enough to pass its shortest.
// Lines of more samples end in +1 and -1 differences.
std::vector<uint8_t> LineWithAFalseEnd(uint8_t first, int zeroes, int samples = 0) {
    std::vector<int> differences(static_cast<size_t>(zeroes), 0);
    for (int d : {1, 0, -7, 0, 0, 1, 100, 3, -2})
        differences.push_back(d);
    while (static_cast<int>(differences.size()) + 1 < samples)
        differences.push_back(differences.size() % 2 != 0 ? 1 : -1);
    return dromsim::EncodeDeltaDifferences(first, differences);
}

TEST(ScanLineDecompressor, TheFalseEndLineHoldsZeroThenFf) {
    std::vector<uint8_t> line = LineWithAFalseEnd(9, 40);
    // 40 zeroes: ten code bytes 0, then 0x66, 0x00, 0xFF.
    ASSERT_GT(line.size(), 15u);
    EXPECT_EQ(line[11], 0x66);
    EXPECT_EQ(line[12], 0x00);
    EXPECT_EQ(line[13], 0xFF);
    EXPECT_NE(line.size(), 14u); // the line goes on
}

// Rows of every kind one after the other through the rows decoder (lines side by side
// where the next start can be told ahead) against one line at a time and against the
// accumulator model: the same rows, the same ends, the same samples. Among them lines that
// hold a byte 0 then 255 before their end, lines an early end code cuts short, damaged and cut
// streams, so the guessed starts are right, wrong, or past the data.
TEST(ScanLineDecompressor, RowsSideBySideEqualOneAtATime) {
    std::mt19937 random(43);
    for (int round = 0; round < 1500; ++round) {
        int samples = 1 + static_cast<int>(random() % (round % 4 == 0 ? 40 : 900));
        int rows = 1 + static_cast<int>(random() % 7);
        std::vector<uint8_t> stream;
        for (int r = 0; r < rows; ++r) {
            int kind = static_cast<int>(random() % 5);
            std::vector<uint8_t> line;
            if (kind == 0 && samples >= 10) {
                // The false end as late as it goes, past the shortest the line can be.
                line = LineWithAFalseEnd(static_cast<uint8_t>(random()), (samples - 10) / 4 * 4,
                                         samples);
            } else if (kind == 1) {
                std::vector<int> differences(random() % static_cast<unsigned>(samples));
                for (int& d : differences)
                    d = static_cast<int>(random() % 9) - 4;
                line = dromsim::EncodeDeltaDifferences(static_cast<uint8_t>(random()), differences,
                                                       true);
            } else {
                int spread = 1 << (random() % 9);
                std::vector<uint8_t> values(static_cast<size_t>(samples));
                uint8_t value = static_cast<uint8_t>(random());
                for (uint8_t& byte : values)
                    byte = value = static_cast<uint8_t>(
                        value + static_cast<int>(random() % spread) - spread / 2);
                line = dromsim::EncodeDeltaLine(values);
            }
            stream.insert(stream.end(), line.begin(), line.end());
        }
        int damage = static_cast<int>(random() % 4);
        if (damage == 1 && !stream.empty())
            for (int f = 1 + static_cast<int>(random() % 3); f > 0; --f)
                stream[random() % stream.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
        if (damage == 2) stream.resize(random() % (stream.size() + 1));
        if (damage == 3) {
            size_t garbage = random() % 400;
            for (size_t i = 0; i < garbage; ++i)
                stream.push_back(
                    static_cast<uint8_t>(random() % 3 == 0 ? (random() % 2) * 255 : random()));
        }
        size_t asked = static_cast<size_t>(rows) + random() % 3;
        const uint8_t* begin = stream.data();
        const uint8_t* end = begin + stream.size();
        // The model, line after line.
        std::vector<uint8_t> model(asked * static_cast<size_t>(samples), 5);
        std::vector<size_t> modelEnds;
        for (const uint8_t* at = begin; modelEnds.size() < asked;) {
            size_t taken = AccumulatorModelDecodeLine(
                at, end, model.data() + modelEnds.size() * static_cast<size_t>(samples),
                static_cast<size_t>(samples));
            if (taken == 0) break;
            at += taken;
            modelEnds.push_back(static_cast<size_t>(at - begin));
        }
        size_t whole = modelEnds.size();
        for (DeltaCodeKernel kernel : Kernels()) {
            DeltaCodeDecompressor d;
            ASSERT_TRUE(d.SelectKernel(kernel));
            d.SetLineFormat(samples, 1);
            std::vector<uint8_t> paired(model.size(), 6), single(model.size(), 7);
            std::vector<size_t> pairedEnds(asked, 0), singleEnds(asked, 0);
            size_t n = d.DecodeRows(begin, end, paired.data(), asked, pairedEnds.data());
            size_t m = d.ScanLineDecompressor::DecodeRows(begin, end, single.data(), asked,
                                                          singleEnds.data());
            ASSERT_EQ(n, whole) << round;
            ASSERT_EQ(m, whole) << round;
            for (size_t r = 0; r < whole; ++r) {
                ASSERT_EQ(pairedEnds[r], modelEnds[r]) << round << " row " << r;
                ASSERT_EQ(singleEnds[r], modelEnds[r]) << round << " row " << r;
            }
            size_t decoded = whole * static_cast<size_t>(samples);
            ASSERT_TRUE(std::equal(paired.begin(), paired.begin() + decoded, model.begin()))
                << round;
            ASSERT_TRUE(std::equal(single.begin(), single.begin() + decoded, model.begin()))
                << round;
        }
    }
}

// Lines of every escape rate, odd and even, followed by more data or cut anywhere, and bytes of
// no line at all, through each nibble decoder and the plain one: the same bytes taken (or 0)
// and, for a line taken, the same samples. Escapes land at every place of the blocks of eight
// nibbles and in their carried state; long lines run many blocks, short ones none.
TEST(ScanLineDecompressor, NibbleDecodersEqualTheReference) {
    std::mt19937 random(41);
    const int escapePercents[] = {0, 5, 30, 70, 100};
    for (int round = 0; round < 1500; ++round) {
        size_t samples = 1 + random() % (round % 3 == 0 ? 20 : 700);
        int escapePercent = escapePercents[random() % 5];
        std::vector<uint8_t> line(samples);
        uint8_t value = static_cast<uint8_t>(random());
        for (uint8_t& sample : line) {
            int step = static_cast<int>(random() % 100) < escapePercent
                           ? 8 + static_cast<int>(random() % 120)
                           : static_cast<int>(random() % 15) - 7;
            sample = value = static_cast<uint8_t>(value + (random() % 2 != 0 ? step : -step));
        }
        std::vector<uint8_t> stream =
            random() % 9 == 0 ? std::vector<uint8_t>(2 * samples) : dromsim::EncodeNibbleLine(line);
        if (stream.size() == 2 * samples)
            for (uint8_t& byte : stream)
                byte = static_cast<uint8_t>(random());
        std::vector<uint8_t> after(random() % 24);
        for (uint8_t& byte : after)
            byte = static_cast<uint8_t>(random());
        stream.insert(stream.end(), after.begin(), after.end());
        if (random() % 4 == 0) stream.resize(random() % (stream.size() + 1));
        const uint8_t* begin = stream.data();
        const uint8_t* end = begin + stream.size();
        bool odd = samples % 2 != 0;
        std::vector<uint8_t> plain(samples, 1);
        size_t expected =
            dromsim::ReferenceNibbleDecodeLine(begin, end, plain.data(), samples, odd);
        for (NibbleCodeKernel kernel : NibbleKernels()) {
            ScanLineDecompressor d;
            ASSERT_TRUE(d.SelectNibbleKernel(kernel));
            d.SetLineFormat(static_cast<int>(samples), 1);
            std::vector<uint8_t> ours(samples, 2);
            ASSERT_EQ(d.DecodeLine(begin, end, ours.data()), expected)
                << round << " kernel " << static_cast<int>(kernel);
            if (expected != 0) {
                ASSERT_EQ(ours, plain) << round << " kernel " << static_cast<int>(kernel);
            }
        }
    }
}

TEST(ScanLineDecompressor, KernelChoice) {
    ScanLineDecompressor nibbles;
    EXPECT_TRUE(NibbleCodeKernelAvailable(NibbleCodeKernel::kPortable));
    EXPECT_EQ(nibbles.GetNibbleKernel(), NibbleCodeKernelAvailable(NibbleCodeKernel::kShuffle)
                                             ? NibbleCodeKernel::kShuffle
                                             : NibbleCodeKernel::kPortable);
    EXPECT_TRUE(nibbles.SelectNibbleKernel(NibbleCodeKernel::kPortable));
    EXPECT_EQ(nibbles.GetNibbleKernel(), NibbleCodeKernel::kPortable);
    EXPECT_TRUE(DeltaCodeKernelAvailable(DeltaCodeKernel::kPortable));
    DeltaCodeDecompressor d;
    // The fastest there is by default.
    EXPECT_EQ(d.GetKernel(), DeltaCodeKernelAvailable(DeltaCodeKernel::kBmi2)
                                 ? DeltaCodeKernel::kBmi2
                                 : DeltaCodeKernel::kPortable);
    EXPECT_TRUE(d.SelectKernel(DeltaCodeKernel::kPortable));
    EXPECT_EQ(d.GetKernel(), DeltaCodeKernel::kPortable);
    EXPECT_EQ(d.SelectKernel(DeltaCodeKernel::kBmi2),
              DeltaCodeKernelAvailable(DeltaCodeKernel::kBmi2));
}

// Random lines of both channel layouts through the simulator's encoders and back, across
// several lines in one buffer.
TEST(ScanLineDecompressor, EncodersRoundTripThroughBothDecoders) {
    std::mt19937 random(40);
    for (bool delta : {false, true}) {
        for (int round = 0; round < 60; ++round) {
            int samples = 1 + static_cast<int>(random() % 200);
            int channels = random() % 2 != 0 ? 3 : 1;
            int lines = 1 + static_cast<int>(random() % 5);
            int spread = 1 << (random() % 9);
            std::vector<uint8_t> page(static_cast<size_t>(samples * channels * lines));
            uint8_t value = static_cast<uint8_t>(random());
            for (uint8_t& byte : page)
                byte = value =
                    static_cast<uint8_t>(value + static_cast<int>(random() % spread) - spread / 2);
            std::vector<uint8_t> stream;
            for (int row = 0; row < channels * lines; ++row) {
                std::span<const uint8_t> s(page.data() + static_cast<size_t>(row * samples),
                                           static_cast<size_t>(samples));
                std::vector<uint8_t> code = delta ? dromsim::EncodeDeltaLine(s)
                                                  : dromsim::EncodeNibbleLine(s, random() % 7 == 0);
                stream.insert(stream.end(), code.begin(), code.end());
            }
            std::unique_ptr<ScanLineDecompressor> d =
                delta ? std::make_unique<DeltaCodeDecompressor>()
                      : std::make_unique<ScanLineDecompressor>();
            d->Init(static_cast<int>(stream.size()), 1.0);
            d->SetLineFormat(samples * channels, channels);
            std::memcpy(d->GetWritePointer(), stream.data(), stream.size());
            d->AddBytes(static_cast<int>(stream.size()));
            std::vector<uint8_t> out(page.size());
            ASSERT_EQ(d->DecodeLines(out.data(), lines), lines) << delta << " " << round;
            ASSERT_EQ(out, page) << delta << " " << round;
            ASSERT_EQ(d->GetFill(), 0);
            // The plain decoders agree line by line.
            const uint8_t* at = stream.data();
            const uint8_t* end = stream.data() + stream.size();
            std::vector<uint8_t> row(static_cast<size_t>(samples));
            for (int r = 0; r < channels * lines; ++r) {
                size_t taken =
                    delta ? dromsim::ReferenceDeltaDecodeLine(at, end, row.data(), row.size())
                          : dromsim::ReferenceNibbleDecodeLine(at, end, row.data(), row.size(),
                                                               (samples * channels) % 2 != 0);
                ASSERT_NE(taken, 0u);
                ASSERT_TRUE(std::equal(row.begin(), row.end(), page.begin() + r * samples));
                at += taken;
            }
            EXPECT_EQ(at, end);
        }
    }
}

} // namespace
