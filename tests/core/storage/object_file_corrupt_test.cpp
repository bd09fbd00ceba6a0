// Damaged object files: every reader fails with the format's code and never reads or writes
// outside its buffers (the suite runs under ASan and UBSan).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/object_file_probe.h"

namespace kro {
namespace {

using Bytes = std::vector<uint8_t>;

// Append-only writer for big-endian data. Brace-initialising it with existing bytes copies them,
// so the cases below can patch one sample repeatedly without altering it.
struct FileBuilder {
    Bytes bytes;
    // Read before a write, this is the position at which the next bytes will land; records and
    // links store such positions.
    uint32_t Here() const { return static_cast<uint32_t>(bytes.size()); }
    // Keeps the low 16 bits of v, high byte first; anything above them is dropped.
    void U16(uint32_t v) {
        bytes.push_back(uint8_t(v >> 8));
        bytes.push_back(uint8_t(v));
    }
    void U32(uint32_t v) {
        // The shift has to be signed: the loop ends when it reaches -8, and an unsigned counter
        // would wrap and keep going.
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(uint8_t(v >> shift));
    }
    void Raw(const std::string& text) { bytes.insert(bytes.end(), text.begin(), text.end()); }
    // Twelve bytes: key at +0, size at +4, word at +8. The word is either the position of the data
    // or, for a small value, the value itself. The offsets used for patching rely on this layout.
    void Record(uint32_t key, uint32_t size, uint32_t word) {
        U32(key);
        U32(size);
        U32(word);
    }
    // Overwrites four bytes in place and does not grow the buffer, so at + 3 must already lie
    // inside it.
    void Patch(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = uint8_t(v >> (24 - 8 * i));
    }
};

// Positions of the parts of the sample file, for the mutations.
struct SampleFile {
    Bytes bytes;
    // The offsets below locate words to overwrite. They hold only for the bytes built along with
    // them, since a longer comment or array shifts what follows.
    uint32_t textSize; // offset of the Comment record's size word
    uint32_t textPosition;
    uint32_t infoCodeSize;
    uint32_t objectBlock;
    uint32_t topBlock;
    uint32_t topLink;
    uint32_t objectRecord; // the top block's object record
};

// Header; a Comment text, a counted float array and a ColorInfo block as data; the object's
// block of four records; the top-level block.
SampleFile BuildSample(const std::string& comment = "hello world", uint32_t arrayCount = 2,
                       const std::string& colorInfoText = "abcdef") {
    FileBuilder f;
    f.Raw("CMD-Kelm");
    f.U16(110);
    f.U16(1);
    f.U16(110);
    f.U16(100);
    // Placeholder for the position of the first block, at offset 16 after the 8-byte magic and
    // four 16-bit words. It is patched at the end, once the top block has been placed.
    f.U32(0);
    SampleFile s{};
    // Data goes before the records that refer to it, so each position is known when its record is
    // written. With the defaults the text is at 20, the array at 31, the ColorInfo text at 43 and
    // its block at 49.
    const uint32_t text = f.Here();
    f.Raw(comment);
    const uint32_t array = f.Here();
    f.U32(arrayCount);
    for (uint32_t i = 0; i < arrayCount; ++i)
        f.U32(0x3f800000);
    const uint32_t infoText = f.Here();
    f.Raw(colorInfoText);
    const uint32_t colorInfo = f.Here();
    // A block is a 16-bit record count, the records, and a 32-bit link, zero here for no further
    // block.
    f.U16(1);
    f.Record(0x302041, static_cast<uint32_t>(colorInfoText.size()), infoText);
    f.U32(0);
    s.objectBlock = f.Here();
    f.U16(4);
    // For a nested block the size word is not its length in the file: 1288 goes with an 18-byte
    // block (2 + 12 + 4), and 2000 below with one of 54 bytes.
    f.Record(0x300000, 1288, colorInfo);
    s.textSize = f.Here() + 4;
    s.textPosition = f.Here() + 8;
    f.Record(0x330041, static_cast<uint32_t>(comment.size()), text);
    s.infoCodeSize = f.Here() + 4;
    // A four-byte value sits in the record itself, so 5 is the value and not a position.
    f.Record(0x30a0a1, 4, 5);
    // The size covers the count word too: 4 + 4 * 2 = 12 for two elements.
    f.Record(0x5050f1, 4 + 4 * arrayCount, array);
    f.U32(0);
    s.topBlock = f.Here();
    f.U16(1);
    s.objectRecord = f.Here();
    f.Record(0x500000, 2000, s.objectBlock);
    s.topLink = f.Here();
    f.U32(0);
    f.Patch(16, s.topBlock);
    s.bytes = f.bytes;
    return s;
}

struct BinaryCase {
    const char* what;
    Bytes bytes;
    int32_t code;
    Refusal cause = Refusal::kUnnamed; // what a refusal with 13 names
};

// Each case differs from the intact sample in one respect, so the expected code can be traced to
// that change. The names also matter: the ColorInfo search test skips cases by how their names
// begin.
std::vector<BinaryCase> BinaryCases() {
    std::vector<BinaryCase> cases;
    const SampleFile good = BuildSample();
    cases.push_back({"intact", good.bytes, 0});
    cases.push_back({"empty", {}, kKroErrorReadPastEnd});
    // Ten bytes hold the magic and the first 16-bit word, so the header ends in the middle.
    cases.push_back({"truncated header", Bytes(good.bytes.begin(), good.bytes.begin() + 10),
                     kKroErrorReadPastEnd});
    Bytes magic = good.bytes;
    magic[0] = 'X';
    cases.push_back({"wrong magic", magic, kKroErrorNotObjectFile});
    Bytes form = good.bytes;
    // Low byte of the second 16-bit word, which is 1 in the sample.
    form[11] = 2;
    cases.push_back({"wrong form word", form, kKroErrorNotSuitable});
    Bytes first = good.bytes;
    first[16] = 0x7f;
    cases.push_back({"first block beyond the file", first, kKroErrorReadPastEnd});
    // The default sample has 139 bytes. The 109 left end inside the object's fourth record, and
    // the top block at 121 is gone.
    cases.push_back({"truncated inside the object",
                     Bytes(good.bytes.begin(), good.bytes.end() - 30), kKroErrorReadPastEnd});
    FileBuilder count{good.bytes};
    // A count of 65535 would need 786420 bytes of records.
    count.bytes[good.topBlock] = 0xff;
    count.bytes[good.topBlock + 1] = 0xff;
    cases.push_back({"record count beyond the file", count.bytes, kKroErrorReadPastEnd});
    FileBuilder size{good.bytes};
    size.Patch(good.textSize, 0x7fffffff);
    cases.push_back({"size beyond the file", size.bytes, kKroErrorReadPastEnd});
    FileBuilder position{good.bytes};
    // Read as a signed 32-bit number this is -256, so the case also covers a position that turns
    // negative.
    position.Patch(good.textPosition, 0xffffff00u);
    cases.push_back({"data position beyond the file", position.bytes, kKroErrorReadPastEnd});
    // Rebuilt rather than patched: size word and data agree and lie inside the file, which leaves
    // the room in the target field as the only thing to exceed.
    cases.push_back({"text longer than its field", BuildSample(std::string(200, 't')).bytes,
                     kKroErrorBadArgument, Refusal::kRecordTextPastItsRoom});
    cases.push_back({"ColorInfo text longer than its field",
                     BuildSample("x", 2, std::string(128, 'c')).bytes, kKroErrorBadArgument,
                     Refusal::kRecordTextPastItsRoom});
    cases.push_back({"array longer than its room", BuildSample("hello world", 65).bytes,
                     kKroErrorBadArgument, Refusal::kRecordArrayPastItsRoom});
    FileBuilder arraySize{good.bytes};
    // The array record directly follows the InfoCode record, so its size word is 12 bytes further
    // on. The size becomes 16 while the count of 2 accounts for 12, leaving 4 bytes over.
    arraySize.Patch(good.infoCodeSize + 12, 4 + 4 * 2 + 4);
    cases.push_back({"array size disagrees with its count", arraySize.bytes, kKroErrorBadArgument,
                     Refusal::kRecordBytesLeftOver});
    FileBuilder inlineSize{good.bytes};
    inlineSize.Patch(good.infoCodeSize, 3);
    cases.push_back({"code of three bytes", inlineSize.bytes, kKroErrorBadArgument,
                     Refusal::kRecordSizeNotTheValues});
    FileBuilder colorInfoSize{good.bytes};
    // Skips the 2-byte record count and the 4-byte key to reach the size word of the first record.
    colorInfoSize.Patch(good.objectBlock + 2 + 4, 1000);
    cases.push_back({"ColorInfo of another size", colorInfoSize.bytes, kKroErrorBadArgument,
                     Refusal::kRecordColorInfoSize});
    FileBuilder cycle{good.bytes};
    // The top block names itself as its successor, so a reader that follows links without a limit
    // would not finish.
    cycle.Patch(good.topLink, good.topBlock);
    cases.push_back({"top-level link cycle", cycle.bytes, kKroErrorNotObjectFile});
    FileBuilder nested{good.bytes};
    // The object's first record names the object itself as a nested object.
    nested.Patch(good.objectBlock + 2, 0x500000);
    // Key, size and position now match the top block's object record, so reading the object leads
    // back into the same block.
    nested.Patch(good.objectBlock + 2 + 4, 2000);
    nested.Patch(good.objectBlock + 2 + 8, good.objectBlock);
    cases.push_back({"object nested in itself", nested.bytes, kKroErrorNotObjectFile});
    return cases;
}

TEST(CorruptObjectFiles, BinaryReadersFailWithTheFormatsCodes) {
    for (const BinaryCase& test : BinaryCases()) {
        // Reset for each case, so that a cause left by an earlier refusal cannot satisfy a later
        // check.
        Refusal cause = Refusal::kUnnamed;
        // The loop variable does not hide the scope test, because lookup of a name before ::
        // ignores variables.
        EXPECT_EQ(test::ProbeBinaryFile(test.bytes, false, &cause), test.code) << test.what;
        if (test.code == kKroErrorBadArgument) {
            EXPECT_EQ(cause, test.cause) << test.what << ": " << RefusalName(cause);
        }
    }
}

TEST(CorruptObjectFiles, ColorInfoSearchFailsWithTheFormatsCodes) {
    for (const BinaryCase& test : BinaryCases()) {
        // The search does not look into the object's other records or nested objects.
        const std::string what = test.what;
        // Comparing with 0 matches only the start of a name: "text longer" skips the Comment case
        // but keeps "ColorInfo text longer than its field". A renamed or new case may need a
        // change here.
        if (what.find("text longer") == 0 || what.find("array") == 0 || what.find("code of") == 0 ||
            what.find("size beyond") == 0 || what.find("data position") == 0 ||
            what.find("object nested") == 0)
            continue;
        EXPECT_EQ(test::ProbeBinaryFile(test.bytes, true), test.code) << test.what;
    }
}

Bytes TextBytes(const std::string& text) {
    // The braces choose the iterator-range constructor, as iterators do not convert to uint8_t. No
    // terminating zero is added.
    return {text.begin(), text.end()};
}

TEST(CorruptObjectFiles, TextReadersFailWithTheFormatsCodes) {
    // Ends with the table opened, so a case can append keys directly. Cases about the magic or
    // first key replace the header instead.
    const std::string header = "*CMD-Kelm:\t1.100000\t\n*FormatVersion:\t1.100000\t\n"
                               "*FileVersion:\t1.000000\t\n\n*Table\n";
    // The over-long text, token and key name are properly terminated, so their length is what
    // fails and not the end of input. In the byte 255 case the literal is split after \xff because
    // b is a hex digit and would join the escape.
    const struct {
        const char* what;
        std::string text;
        int32_t code;
    } cases[] = {
        {"intact", header + "*InfoCode:\t12\t\n*Comment:\t\"abc\"\n*End\n", 0},
        {"byte 255 inside a text",
         header + "*Comment:\t\"a\xff"
                  "b\"\n*End\n",
         0},
        {"empty", "", kKroErrorReadPastEnd},
        {"wrong magic value", "*CMD-Kelm:\t2.0\t\n*End\n", kKroErrorNotObjectFile},
        {"other first key", "*Table\n*End\n", kKroErrorNotObjectFile},
        {"unterminated text", header + "*Comment:\t\"abc\n*End\n", kKroErrorReadPastEnd},
        {"text without quotes", header + "*Comment:\tabc\n*End\n", kKroErrorSyntax},
        {"text longer than its room", header + "*Comment:\t\"" + std::string(2000, 'x') + "\"\n",
         kKroErrorSyntax},
        {"token of 200 characters", header + "*InfoCode:\t" + std::string(200, '1') + "\t\n",
         kKroErrorSyntax},
        {"key name of 200 characters", header + "*" + std::string(200, 'K') + "\n",
         kKroErrorSyntax},
        {"word for a number", header + "*InfoCode:\ttwelve\t\n", kKroErrorSyntax},
        {"number out of range", header + "*InfoCode:\t99999999999\t\n", kKroErrorSyntax},
        {"end right after a value", header + "*InfoCode:\t12", kKroErrorReadPastEnd},
        {"comment to the end", header + "% no line feed", kKroErrorReadPastEnd},
        {"end before End", header + "*InfoCode:\t12\t\n", kKroErrorReadPastEnd},
    };
    for (const auto& test : cases)
        EXPECT_EQ(test::ProbeTextFile(TextBytes(test.text)), test.code) << test.what;
}

TEST(CorruptObjectFiles, ArrayRowsFailWithTheFormatsCodes) {
    std::string rows;
    for (int i = 0; i < 4; ++i)
        rows += "*Row:\t1\t2\t3\t\n";
    // Four rows are accepted and five refused for type 0, which pins the limit from both sides.
    // The value 300 is just a number too large for 8 bits, whose maximum is 255.
    const struct {
        const char* what;
        uint32_t sampleType;
        std::string text;
        int32_t code;
    } cases[] = {
        {"four rows", 0, "*DataArray\n" + rows + "*End\n", 0},
        {"five rows", 0, "*DataArray\n" + rows + "*Row:\t1\t2\t3\t\n*End\n", kKroErrorSyntax},
        {"a thousand rows", 2,
         "*DataArray\n" +
             [] {
                 std::string many;
                 for (int i = 0; i < 1000; ++i)
                     many += "*Row:\t1\t2\t3\t\n";
                 return many;
             }() +
             "*End\n",
         kKroErrorSyntax},
        {"8-bit value of 300", 1, "*Row:\t300\t2\t3\t\n*End\n", kKroErrorSyntax},
        {"row without values", 0, "*Row:\n*End\n", kKroErrorSyntax},
        {"record longer than its size", 4, "*Row:\t\"123456789\"\t\"a\"\t\"b\"\t\n*End\n",
         kKroErrorSyntax},
        {"no End", 3, rows, kKroErrorReadPastEnd},
    };
    for (const auto& test : cases)
        EXPECT_EQ(test::ProbeArrayDescText(TextBytes(test.text), test.sampleType), test.code)
            << test.what;
}

} // namespace
} // namespace kro
