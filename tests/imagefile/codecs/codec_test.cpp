// PackBits and LZW: the documented cases, bounds on damaged data, the hashed encoder against the
// tree reference, and libtiff as the peer in both directions.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kro311/imagefile/codecs/lzw.h"
#include "kro311/imagefile/codecs/packbits.h"
#include "kro311/imagefile/codecs/swap_copy.h"
#include "lzw_reference_decoder.h"
#include "lzw_tree_encoder.h"
#include "tests/core/temp_folder.h"

namespace kro {
namespace {

using Bytes = std::vector<uint8_t>;

// The buffer starts at the worst-case size because the coded length is not known beforehand. The
// encoder moves the write pointer, and its distance from the start is the length kept.
Bytes EncodePackBits(const Bytes& row) {
    Bytes out(PackBitsWorstCaseSize(row.size()));
    const uint8_t* in = row.data();
    uint8_t* to = out.data();
    EncodePackBitsRow(in, to, row.size());
    out.resize(size_t(to - out.data()));
    return out;
}

// The 0xEE filling makes a byte the decoder never wrote differ from the zeros expected behind
// truncated data.
int32_t DecodePackBits(const Bytes& data, size_t rowBytes, Bytes* row) {
    row->assign(rowBytes, 0xEE);
    const uint8_t* in = data.data();
    uint8_t* out = row->data();
    return DecodePackBitsRow(in, data.data() + data.size(), out, rowBytes);
}

struct PackBitsCase {
    Bytes row;
    Bytes encoded;
};

TEST(PackBits, DocumentedRowsEncodeAndDecode) {
    Bytes run128(128, 7);
    // A negative header n repeats the next byte 1 - n times, so 1 - 127 = -126 stands for 127
    // sevens. The 128th seven follows as a literal of one, header 0.
    Bytes encoded128 = {uint8_t(1 - 127), 7, 0, 7};
    const PackBitsCase cases[] = {
        {{0, 0, 0, 1, 2}, {0xFE, 0, 1, 1, 2}},
        {{9}, {0, 9}},
        {run128, encoded128},
        {{5, 5, 6}, {2, 5, 5, 6}}, // pending pairs become a literal
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodePackBits(c.row), c.encoded);
        Bytes back;
        EXPECT_EQ(DecodePackBits(c.encoded, c.row.size(), &back), 0);
        EXPECT_EQ(back, c.row);
    }
}

// 0x80 is skipped without taking a data byte. 0xFD is -3 as a signed byte, so the 3 behind it is
// written four times.
TEST(PackBits, SkipsTheNoOperationByteAndCutsRunsAtTheRowEnd) {
    Bytes back;
    EXPECT_EQ(DecodePackBits({0x80, 0xFD, 3}, 4, &back), 0);
    EXPECT_EQ(back, (Bytes{3, 3, 3, 3}));
    // A run of 128 into a row of 3 stays inside the row.
    EXPECT_EQ(DecodePackBits({0x81, 1}, 3, &back), 0);
    EXPECT_EQ(back, (Bytes{1, 1, 1}));
    // The header announces 128 literals and only three follow, but the row is full after three, so
    // the shortage does not count as an error.
    EXPECT_EQ(DecodePackBits({0x7F, 1, 2, 3}, 3, &back), 0);
    EXPECT_EQ(back, (Bytes{1, 2, 3}));
}

TEST(PackBits, TruncatedDataAnswers3InsideItsBuffers) {
    Bytes back;
    // Six literals are announced and two are present: those two are kept, the rest of the row is
    // zeroed, and the status is 3.
    EXPECT_EQ(DecodePackBits({0x05, 1, 2}, 6, &back), 3);
    EXPECT_EQ(back, (Bytes{1, 2, 0, 0, 0, 0}));
    // A run header with no value byte behind it is truncated data too.
    EXPECT_EQ(DecodePackBits({0xFE}, 6, &back), 3);
    EXPECT_EQ(DecodePackBits({}, 2, &back), 3);
}

TEST(PackBits, RandomRowsRoundTrip) {
    std::mt19937 random(5);
    // The lengths lie on both sides of the 127-byte run the encoder writes at most, and three byte
    // values make short runs and literals mix.
    for (size_t length : {1u, 2u, 3u, 126u, 127u, 128u, 255u, 1000u}) {
        Bytes row(length);
        for (auto& b : row)
            b = uint8_t(random() % 3); // runs of every length
        Bytes back;
        EXPECT_EQ(DecodePackBits(EncodePackBits(row), length, &back), 0);
        EXPECT_EQ(back, row);
    }
}

// Byte by byte, the bounds as the library keeps them: the reference for rows long enough for
// the decoder's block moves.
int32_t DecodePackBitsByReference(const Bytes& data, size_t rowBytes, Bytes* row) {
    // Starting from zeros gives a truncated row the zero tail the decoder must produce.
    row->assign(rowBytes, 0);
    size_t in = 0, out = 0;
    while (out < rowBytes) {
        if (in >= data.size()) return 3;
        auto n = int8_t(data[in++]);
        if (n == -128) continue;
        if (n < 0) {
            if (in >= data.size()) return 3;
            // The repeat count is 1 - n, cut at the row end. The value byte is consumed once after
            // the loop, even when the run was cut.
            for (int k = 0; k < 1 - n && out < rowBytes; ++k)
                (*row)[out++] = data[in];
            ++in;
        } else {
            // The row end is tested before the data end, so a literal that fills the row succeeds
            // even if its remaining bytes are absent.
            for (int k = 0; k <= n && out < rowBytes; ++k, ++in) {
                if (in >= data.size()) return 3;
                (*row)[out++] = data[in];
            }
        }
    }
    return 0;
}

TEST(PackBits, LongRowsCutAnywhereMatchTheReference) {
    std::mt19937 random(11);
    Bytes row(3000);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = (i / 200) % 2 ? uint8_t(random()) : uint8_t(i / 150); // literals and long runs
    Bytes coded = EncodePackBits(row);
    // The data was coded as one row of 3000, so the smaller sizes end the row before the data does
    // and can fall inside a run or literal.
    for (size_t rowBytes : {size_t(3000), size_t(2999), size_t(1500), size_t(129)}) {
        // Cuts go byte by byte up to 300, so they fall on headers as well as inside packets; later
        // steps of 97 keep the test short.
        for (size_t cut = 0; cut <= coded.size(); cut += cut < 300 ? 1 : 97) {
            Bytes part(coded.begin(), coded.begin() + long(cut));
            Bytes ours, reference;
            int32_t expected = DecodePackBitsByReference(part, rowBytes, &reference);
            ASSERT_EQ(DecodePackBits(part, rowBytes, &ours), expected) << rowBytes << " " << cut;
            ASSERT_EQ(ours, reference) << rowBytes << " " << cut;
        }
    }
}

// A new decoder per call keeps one stream's table from reaching the next. The size given is the
// decoded strip's, not the coded data's.
int32_t DecodeLzw(const Bytes& data, size_t size, Bytes* out) {
    auto decoder = CreateLzwDecoder();
    out->assign(size, 0xEE);
    return DecodeLzwStrip(data.data(), data.size(), *decoder, out->data(), size);
}

TEST(Lzw, DocumentedCodeStreamsDecode) {
    Bytes out;
    // After Clear (256), reading 66 makes entry 258 from 65 and 66, so code 258 repeats the pair
    // before 257 ends the stream.
    EXPECT_EQ(DecodeLzw(test::PackLzwCodes({256, 65, 66, 258, 257}), 4, &out), 0);
    EXPECT_EQ(out, (Bytes{65, 66, 65, 66}));
    // KwKwK: code 258 arrives as the entry about to be made.
    EXPECT_EQ(DecodeLzw(test::PackLzwCodes({256, 65, 258, 257}), 3, &out), 0);
    // Entry 258 is the previous string {65} plus its own first byte, so two codes after Clear give
    // three bytes.
    EXPECT_EQ(out, (Bytes{65, 65, 65}));
}

TEST(Lzw, DamagedStreamsAnswer3) {
    Bytes out;
    EXPECT_EQ(DecodeLzw(test::PackLzwCodes({65, 66, 257}), 2, &out), 3);          // no Clear first
    EXPECT_EQ(DecodeLzw(test::PackLzwCodes({256, 65, 300, 257}), 8, &out), 3);    // beyond table
    EXPECT_EQ(DecodeLzw(test::PackLzwCodes({256, 65, 66, 67, 257}), 2, &out), 3); // past S
    // The string that does not fit is refused whole, while the bytes decoded before it stay in
    // place.
    EXPECT_EQ(out, (Bytes{65, 66}));
    Bytes truncated = test::PackLzwCodes({256, 65, 66, 258, 257});
    // Two bytes hold 16 bits: the 9-bit Clear and only seven bits of the next code, so no data
    // code can be read.
    truncated.resize(2);
    EXPECT_EQ(DecodeLzw(truncated, 4, &out), 3);
    EXPECT_EQ(DecodeLzw({}, 4, &out), 3);
}

TEST(Lzw, AShortStripLeavesZerosBehindIt) {
    Bytes out;
    // An end code before the strip is full is success, unlike running out of data; the decoder
    // itself replaces the 0xEE filling with zeros.
    EXPECT_EQ(DecodeLzw(test::PackLzwCodes({256, 65, 257}), 4, &out), 0);
    EXPECT_EQ(out, (Bytes{65, 0, 0, 0}));
}

// Noise is an exclusive upper bound: 0 gives a plain ramp rising every three bytes, 4 adds 0 to 3,
// and 256 makes the bytes random. The zero case is split off because a remainder by zero is
// undefined.
Bytes SmoothImage(size_t size, uint32_t seed, int noise) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = uint8_t((i / 3) % 251 + (noise ? int(random() % noise) : 0));
    return data;
}

// Create must come first, with the largest strip size to be encoded. The result is copied out
// because the encoder is gone once this function returns.
Bytes EncodeLzw(const Bytes& data) {
    LzwEncoder encoder;
    EXPECT_EQ(encoder.Create(data.size()), 0);
    size_t length = 0;
    EXPECT_EQ(encoder.EncodeStrip(data.data(), data.size(), &length), 0);
    return Bytes(encoder.Output(), encoder.Output() + length);
}

TEST(Lzw, HashedEncoderGivesTheCodesOfTheTreeEncoder) {
    for (int noise : {0, 4, 256}) {
        // Size 0 must still give Clear and the end code; the large noisy strips fill the table and
        // force a Clear in the middle.
        for (size_t size : {0u, 1u, 2u, 12u, 13u, 40u, 300u, 8192u, 12000u}) {
            Bytes data = SmoothImage(size, uint32_t(size), noise);
            Bytes ours = EncodeLzw(data);
            EXPECT_EQ(ours, test::PackLzwCodes(test::CollectLzwCodesByTree(data)))
                << "noise " << noise << " size " << size;
            Bytes back;
            EXPECT_EQ(DecodeLzw(ours, size, &back), 0);
            EXPECT_EQ(back, data);
        }
    }
}

// One encoder keeps its table between strips and picks its lookup by the last strip: strips of
// every kind in turn, and then past the wrap of its cycle numbers, give the tree encoder's codes.
TEST(Lzw, OneEncoderOverManyStripsGivesTheCodesOfTheTreeEncoder) {
    // Stretches of 500 bytes alternate between a short repeating ramp and one constant value, so
    // the strip's character changes inside it.
    Bytes runs(9000);
    for (size_t i = 0; i < runs.size(); ++i)
        runs[i] = uint8_t((i / 500) % 2 ? 0x42 : i / 3 % 7);
    const Bytes strips[] = {SmoothImage(12000, 1, 256), SmoothImage(12000, 2, 0),
                            SmoothImage(12000, 3, 256), runs,
                            SmoothImage(5000, 4, 4),    SmoothImage(12000, 5, 256),
                            SmoothImage(12000, 5, 256), SmoothImage(3, 6, 256),
                            SmoothImage(12000, 2, 0),   Bytes()};
    LzwEncoder encoder;
    // The capacity is that of the longest strip, so one Create serves the shorter ones and the
    // empty one too.
    ASSERT_EQ(encoder.Create(12000), 0);
    // A failed ASSERT leaves only this lambda, so the loops that call it go on with the next
    // strip; the round and size in the message tell which one differed.
    auto expectTreeCodes = [&](const Bytes& data, size_t round) {
        size_t length = 0;
        ASSERT_EQ(encoder.EncodeStrip(data.data(), data.size(), &length), 0);
        EXPECT_EQ(Bytes(encoder.Output(), encoder.Output() + length),
                  test::PackLzwCodes(test::CollectLzwCodesByTree(data)))
            << "round " << round << " size " << data.size();
    };
    for (size_t round = 0; round < 2; ++round)
        for (const Bytes& strip : strips)
            expectTreeCodes(strip, round);
    // Each strip starts a cycle; one-byte strips carry the numbers past their wrap.
    const Bytes tiny{7};
    size_t length = 0;
    for (int n = 0; n < 70000; ++n)
        ASSERT_EQ(encoder.EncodeStrip(tiny.data(), 1, &length), 0);
    // The tiny strips above are checked for status only; this round shows whether stale table
    // entries survived them, since one would change the codes.
    for (const Bytes& strip : strips)
        expectTreeCodes(strip, 2);
}

// Strips long enough for the decoder's fast loop, whole, cut, with flipped bits and with strip
// sizes that do not fit, decode as the plain reference decodes them.
TEST(Lzw, DamagedLongStripsMatchTheReference) {
    std::mt19937 random(3);
    Bytes runs(12000);
    for (size_t i = 0; i < runs.size(); ++i)
        runs[i] = uint8_t((i / 700) % 2 ? 0x42 : i / 3 % 7); // strings longer than any head
    const Bytes sources[] = {SmoothImage(9000, 4, 0), SmoothImage(9000, 5, 256), runs};
    for (const Bytes& source : sources) {
        Bytes coded = EncodeLzw(source);
        std::vector<Bytes> variants;
        // The cuts lose the last byte, lose half the data, or leave just 40 or 9 bytes, so the
        // data can end early or deep into the strip.
        for (size_t cut : {coded.size() - 1, coded.size() / 2, size_t(40), size_t(9)})
            variants.emplace_back(coded.begin(), coded.begin() + long(cut));
        for (int flip = 0; flip < 10; ++flip) {
            Bytes damaged = coded;
            // Flips a single bit. Besides changing one code, this can make or remove a Clear or
            // end code and so shift the width of all that follows.
            damaged[random() % damaged.size()] ^= uint8_t(1u << (random() % 8));
            variants.push_back(damaged);
        }
        variants.push_back(coded);
        for (const Bytes& data : variants) {
            // The exact size is joined by one a byte too short and by 777, where output must stop
            // at the bound.
            for (size_t size : {source.size(), source.size() - 1, size_t(777)}) {
                Bytes ours, reference(size);
                // The reference takes the strip size from its output vector, so that vector must
                // be sized before the call.
                int32_t expected = test::DecodeLzwByReference(data, &reference);
                // Status and bytes are both compared, so the partial output and the zeros behind
                // it must agree, not just the failure.
                ASSERT_EQ(DecodeLzw(data, size, &ours), expected) << size;
                ASSERT_EQ(ours, reference) << size;
            }
        }
    }
}

TEST(Lzw, WorstCaseIsRefusedAbove65535Bytes) {
    // A code takes at least 9 bits and may stand for a single byte, so coded data can outgrow its
    // source.
    EXPECT_GT(LzwWorstCaseSize(8192), 8192);
    EXPECT_EQ(LzwWorstCaseSize(70000), -1);
    LzwEncoder encoder;
    EXPECT_EQ(encoder.Create(70000), 3);
}

// A one-strip 8-bit grey file of the given compression, from libtiff.
struct LibtiffFile {
    // Must stay declared before path, whose initializer uses it: members are initialized in
    // declaration order.
    test::TempFolder folder;
    std::string path = folder / "peer.tif";
};

// One row count serves as both image height and rows per strip, so the whole image is strip 0, the
// only one the tests write or read.
TIFF* OpenPeer(const std::string& path, const char* mode, uint32_t width, uint32_t height,
               uint16_t compression) {
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    return tif;
}

// Each row is coded by itself, as TIFF requires, so no run crosses a row boundary. The data size
// must be a multiple of rowBytes, or the last row would reach past the end.
Bytes EncodePackBitsRows(const Bytes& data, size_t rowBytes) {
    Bytes out;
    for (size_t at = 0; at < data.size(); at += rowBytes) {
        Bytes row(data.begin() + long(at), data.begin() + long(at + rowBytes));
        Bytes coded = EncodePackBits(row);
        out.insert(out.end(), coded.begin(), coded.end());
    }
    return out;
}

TEST(CodecsAgainstLibtiff, OurStripsDecodeInLibtiff) {
    LibtiffFile file;
    const uint32_t width = 100, height = 80;
    for (uint16_t compression : {COMPRESSION_LZW, COMPRESSION_PACKBITS}) {
        for (int noise : {0, 256}) {
            Bytes data = SmoothImage(width * height, 3, noise);
            Bytes coded =
                compression == COMPRESSION_LZW ? EncodeLzw(data) : EncodePackBitsRows(data, width);
            TIFF* out = OpenPeer(file.path, "w", width, height, compression);
            ASSERT_NE(out, nullptr);
            // The raw call stores our coded bytes untouched. Reading them back with the encoded
            // call below makes libtiff do the decoding.
            ASSERT_GE(TIFFWriteRawStrip(out, 0, coded.data(), tmsize_t(coded.size())), 0);
            // Closing writes the directory, so it has to happen before the file is opened for
            // reading.
            TIFFClose(out);
            TIFF* in = TIFFOpen(file.path.c_str(), "r");
            ASSERT_NE(in, nullptr);
            Bytes back(data.size());
            EXPECT_EQ(TIFFReadEncodedStrip(in, 0, back.data(), tmsize_t(back.size())),
                      tmsize_t(back.size()));
            TIFFClose(in);
            EXPECT_EQ(back, data) << compression << " noise " << noise;
        }
    }
}

// The reverse direction: libtiff encodes the data, and the raw read returns the coded bytes
// without decoding them. The data size must be a multiple of width, since height is derived from
// it.
Bytes LibtiffStrip(const std::string& path, const Bytes& data, uint32_t width,
                   uint16_t compression) {
    auto height = uint32_t(data.size() / width);
    TIFF* out = OpenPeer(path, "w", width, height, compression);
    // The cast is needed because libtiff declares this input buffer as non-const.
    TIFFWriteEncodedStrip(out, 0, const_cast<uint8_t*>(data.data()), tmsize_t(data.size()));
    TIFFClose(out);
    TIFF* in = TIFFOpen(path.c_str(), "r");
    Bytes raw(size_t(TIFFRawStripSize(in, 0)));
    TIFFReadRawStrip(in, 0, raw.data(), tmsize_t(raw.size()));
    TIFFClose(in);
    return raw;
}

TEST(CodecsAgainstLibtiff, LibtiffStripsDecodeHere) {
    LibtiffFile file;
    // The uniform 64 KB strip makes strings far longer than 255 bytes.
    const std::pair<Bytes, uint32_t> images[] = {{Bytes(65536, 0x42), 256},
                                                 {SmoothImage(100 * 80, 9, 0), 100},
                                                 {SmoothImage(100 * 80, 9, 256), 100},
                                                 {SmoothImage(333 * 61, 2, 8), 333}};
    for (const auto& [data, width] : images) {
        Bytes back;
        EXPECT_EQ(
            DecodeLzw(LibtiffStrip(file.path, data, width, COMPRESSION_LZW), data.size(), &back),
            0);
        EXPECT_EQ(back, data);
        Bytes packed = LibtiffStrip(file.path, data, width, COMPRESSION_PACKBITS);
        Bytes rows(data.size());
        const uint8_t* in = packed.data();
        uint8_t* out = rows.data();
        // Both pointers advance with each call, so every row begins where the previous one stopped
        // in the packed data and in the output.
        for (size_t r = 0; r < data.size() / width; ++r)
            EXPECT_EQ(DecodePackBitsRow(in, packed.data() + packed.size(), out, width), 0);
        EXPECT_EQ(rows, data);
    }
}

TEST(SwapCopy, UnitsOfFourAndTwoAndOverlappingBytes) {
    uint8_t words[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Nine bytes are two whole units and one left over, which keeps its value.
    SwapCopy32(words, words, 9);
    EXPECT_EQ(Bytes(words, words + 9), (Bytes{4, 3, 2, 1, 8, 7, 6, 5, 9}));
    uint8_t shifted[12] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A plain forward copy would overwrite 5 to 8 before reading them; the expected result needs
    // their old values.
    SwapCopy32(shifted, shifted + 4, 8); // destination inside the source
    EXPECT_EQ(Bytes(shifted + 4, shifted + 12), (Bytes{4, 3, 2, 1, 8, 7, 6, 5}));
    uint8_t samples[5] = {1, 2, 3, 4, 5};
    // The count is in samples, not bytes: two samples swap four bytes and leave the fifth alone.
    SwapSamples16(samples, 2);
    EXPECT_EQ(Bytes(samples, samples + 5), (Bytes{2, 1, 4, 3, 5}));
    uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    // The source bytes must survive the overlap; a naive forward byte copy would give 1 2 1 2 1 2.
    CopyBytesOverlapping(bytes, bytes + 2, 4);
    EXPECT_EQ(Bytes(bytes, bytes + 6), (Bytes{1, 2, 1, 2, 3, 4}));
}

} // namespace
} // namespace kro
