// The colour-table file of a CMYK printer tag: its size and head, the node orders of both
// sections, and every node against the tag's own evaluation put through the file's byte rules.
#include <gtest/gtest.h>

#include <deque>

#include "kro311/profiles/exports/color_table_file.h"
#include "kro311/profiles/exports/color_tag_export.h"
#include "tests/profiles/exports/export_test_support.h"

namespace kro {
namespace {

namespace cs = color_space;

// Checks a printer's colour-table file byte by byte. The first test fixes the float-to-byte rules;
// the printer test writes one file, walks its sections with the same rules, and compares each node
// it visits with EvaluateColorTag, allowing a difference of one. The sections follow each other
// without gaps, so each pointer is the previous one plus that section's node count times its bytes
// per node. The last test covers exports that are refused or cannot be finished.
TEST(ColorTableBytes, DeviceAndLabRules) {
    struct Case {
        float v;
        uint8_t device, l, ab;
    };
    // The value 50 shows the rounding: inverted ink is 127.5 and goes up to 128, L is also 127.5
    // but is cut to 127, and a or b is 50 + 127.5 = 177.5, cut to 177. Values such as -200 and 130
    // pin the clamping at both ends.
    const Case cases[] = {
        {0, 255, 0, 127},    {100, 0, 255, 227},   {-5, 255, 0, 122}, {130, 0, 255, 255},
        {50, 128, 127, 177}, {-127.5f, 255, 0, 0}, {-200, 255, 0, 0}, {127.5f, 0, 255, 255},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LabToDeviceByte(c.v), c.device) << c.v;
        EXPECT_EQ(LabByte(c.v, 0), c.l) << c.v;
        EXPECT_EQ(LabByte(c.v, 1), c.ab) << c.v;
        EXPECT_EQ(LabByte(c.v, 2), c.ab) << c.v;
    }
}

class ColorTableFileTest : public test::ExportTestBase {
  protected:
    void Evaluate(kroobject* tag, uint32_t code, uint32_t from, const float* in, uint32_t to,
                  float* out) {
        // Four floats are read whatever the source space, so Lab callers pass a fourth element of
        // 0. The remaining elements start at zero.
        float copy[kColorTagResultFloats] = {in[0], in[1], in[2], in[3]};
        ASSERT_EQ(RunEntry(context(), [&] { EvaluateColorTag(tag, code, from, copy, to, out); }),
                  0);
    }
};

// Maps node 0..32 to 0..255 in steps of 8. Node 31 is 248 and node 32 would be 256, so it is
// capped at 255 and the last step is 7.
float RunNode(int32_t i) {
    return float(std::min(8 * i, 255));
}

TEST_F(ColorTableFileTest, PrinterTableMatchesItsOwnEvaluation) {
    kroobject* printer = Tag(test::PrinterProfile());
    const std::string path = Out("printer.ctb");
    ASSERT_EQ(RunEntry(context(), [&] { WriteColorTableFile(printer, path.c_str()); }), 0)
        << LastError();
    const std::vector<uint8_t> file = test::ReadFileBytes(path);
    // The checks below read through raw pointers, so a wrong size must stop the test here. They
    // span 4 head bytes, 35937 * 4 Lab nodes, 35937 * 3 CMY nodes and 256 * 3 black entries,
    // 252331 bytes in all.
    ASSERT_EQ(int64_t(file.size()), kColorTableFileSize);
    EXPECT_EQ(file[0], 0x01);
    EXPECT_EQ(file[1], 0x2c);
    EXPECT_EQ(file[2], 0x01);
    EXPECT_EQ(file[3], 0x01);
    // Lab to device: L, a, b in runs, b fastest; every node is a node of the linked grid.
    const uint8_t* labToDevice = file.data() + 4;
    int32_t off = 0;
    for (int32_t l = 0; l < 33; ++l)
        for (int32_t a = 0; a < 33; ++a)
            for (int32_t b = 0; b < 33; ++b) {
                // L is scaled to 0..100, while a and b are shifted to -128..127, so node 16 on
                // either axis is exactly 0.
                const float lab[4] = {RunNode(l) / 2.55f, RunNode(a) - 128, RunNode(b) - 128, 0};
                float inks[kColorTagResultFloats] = {};
                Evaluate(printer, 0x1003, cs::kLab, lab, cs::kCMYK, inks);
                // Node l = 1, a = 2, b = 3 has index (1 * 33 + 2) * 33 + 3 = 1158 and starts at
                // byte 4632 of this section.
                const uint8_t* at = labToDevice + 4 * ((l * 33 + a) * 33 + b);
                for (int32_t k = 0; k < 4; ++k) {
                    const int want = LabToDeviceByte(inks[k]);
                    ASSERT_NEAR(at[k], want, 1) << l << " " << a << " " << b << " " << k;
                    off += at[k] != want;
                }
            }
    // Each byte may be off by one, but fewer than 1437 of the 143748 may be off at all, which
    // catches a rounding rule that is wrong throughout.
    EXPECT_LT(off, 33 * 33 * 33 * 4 / 100);
    // The first node is L 0, a = b = -128; the last 255, 255, 255.
    {
        const float first[4] = {0, -128, -128, 0};
        const float last[4] = {100, 127, 127, 0};
        float inks[kColorTagResultFloats] = {};
        Evaluate(printer, 0x1003, cs::kLab, first, cs::kCMYK, inks);
        EXPECT_NEAR(labToDevice[0], LabToDeviceByte(inks[0]), 1);
        Evaluate(printer, 0x1003, cs::kLab, last, cs::kCMYK, inks);
        // 35936 is 33 * 33 * 33 - 1, the index of the last node.
        EXPECT_NEAR(labToDevice[4 * 35936], LabToDeviceByte(inks[0]), 1);
    }
    // Device to Lab: from full ink down, yellow fastest; nodes of the 17-node grid are exact.
    const uint8_t* deviceToLab = labToDevice + 4 * 35937;
    auto expectNode = [&](const uint8_t* at, const float* device, const char* what) {
        float lab[kColorTagResultFloats] = {};
        Evaluate(printer, 0x1002, cs::kCMYK, device, cs::kLab, lab);
        for (int32_t v = 0; v < 3; ++v)
            EXPECT_NEAR(at[v], LabByte(lab[v], v), 1)
                << what << " " << device[0] << " " << device[1] << " " << device[2] << " "
                << device[3] << " " << v;
    };
    int32_t checked = 0;
    for (int32_t c = 0; c < 33; ++c)
        for (int32_t m = 0; m < 33; ++m)
            for (int32_t y = 0; y < 33; ++y) {
                // The file starts at full ink while RunNode rises, so the indices are turned
                // round: c = 0 gives ic = 32, which is 255 or 100 percent.
                const int32_t ic = 32 - c, im = 32 - m, iy = 32 - y;
                // A grid node of 0, 16, ..., 240, 255: even run indices and the top one.
                auto onGrid = [](int32_t i) { return i % 2 == 0 && i != 32 ? true : i == 32; };
                if (!onGrid(ic) || !onGrid(im) || !onGrid(iy)) continue;
                const float device[4] = {RunNode(ic) / 2.55f, RunNode(im) / 2.55f,
                                         RunNode(iy) / 2.55f, 0};
                // The position uses the file indices c, m and y; the turned ones serve just to
                // find the colour.
                expectNode(deviceToLab + 3 * ((c * 33 + m) * 33 + y), device, "cmy");
                ++checked;
            }
    // Each channel keeps its 17 even indices, so 4913 nodes must have been compared. The count
    // would expose a filter that skips too many.
    EXPECT_EQ(checked, 17 * 17 * 17);
    // Full ink first, paper white last.
    const float fullInk[4] = {100, 100, 100, 0};
    expectNode(deviceToLab, fullInk, "first");
    const float paper[4] = {0, 0, 0, 0};
    expectNode(deviceToLab + 3 * 35936, paper, "last cmy");
    // The black ramp follows the CMY nodes directly, with one Lab triple for each black value from
    // 255 down to 0.
    const uint8_t* black = deviceToLab + 3 * 35937;
    for (int32_t k = 255; k >= 0; --k) {
        // Keeps 255, 240, 224 and so on down to 0. Black k lies in entry 255 - k.
        if (k % 16 != 0 && k != 255) continue;
        const float device[4] = {0, 0, 0, float(k) / 2.55f};
        expectNode(black + 3 * (255 - k), device, "black");
    }
    EXPECT_LT(black[0], 20); // black 255 first: dark
    EXPECT_GT(black[3 * 255], 240);
}

TEST_F(ColorTableFileTest, FailuresLeaveNoFile) {
    kroobject* printer = Tag(test::PrinterProfile());
    const std::string nowhere = (test::WrittenFolder() / "missing-folder" / "x.ctb").string();
    EXPECT_EQ(RunEntry(context(), [&] { WriteColorTableFile(printer, nowhere.c_str()); }), 1);
    EXPECT_EQ(LastError(), kKroErrorFileOpen);
    EXPECT_FALSE(std::filesystem::exists(nowhere));
    const std::string path = Out("full_disk.ctb");
    const auto [result, left] = test::ExportIntoFullDisk(
        [&] {
            // This runs in the child process, so LastError must be read here; the parent's copy
            // never sees the child's error. Returning 1 for the expected code alone makes the
            // child exit with 7.
            const int32_t failed =
                RunEntry(context(), [&] { WriteColorTableFile(printer, path.c_str()); });
            return failed == 1 && LastError() == kKroErrorWriteFailed ? 1 : 0;
        },
        path);
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(left);
    // Not a colour tag at all.
    kroobject table{};
    // An all-zero object is accepted and does nothing that leaves a file; once it has a type id
    // and a context, the same call is refused. The existence check at the end covers both calls.
    EXPECT_EQ(RunEntry(context(), [&] { WriteColorTableFile(&table, path.c_str()); }), 0);
    table.typeId = 0x700000;
    table.context = context();
    EXPECT_EQ(RunEntry(context(), [&] { WriteColorTableFile(&table, path.c_str()); }), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace kro
