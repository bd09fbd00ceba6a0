// The read geometry as case tables: y resolutions, line distances, extra lines, buffer
// capacity, steps, the compression switch and line-art widths.
#include <gtest/gtest.h>

#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "tests/nuvdrom/drom_scan_support.h"

namespace {

TEST(DromGeometry, YResolutionsLineDistancesAndExtraLines) {
    struct Case {
        int requested, y, distance, extra;
    };
    // Rounding is not always upwards: 76 becomes 100 and 151 becomes 300, but 800 goes down to 600
    // and 801 is the first to give 1200. The line distance is y / 150 in whole numbers, so 0 below
    // 150.
    const Case cases[] = {{75, 75, 0, 15},     {76, 100, 0, 15},  {101, 120, 0, 15},
                          {150, 150, 1, 15},   {151, 300, 2, 15}, {300, 300, 2, 15},
                          {600, 600, 4, 25},   {800, 600, 4, 25}, {801, 1200, 8, 25},
                          {2400, 1200, 8, 25}, {10, 75, 0, 15}};
    dromtest::ScanRig rig(false);
    for (const Case& c : cases) {
        EXPECT_EQ(NUV_DromScanner::RoundYResolution(c.requested), c.y) << c.requested;
        EXPECT_EQ(NUV_DromScanner::GetLineDistance(c.y), c.distance) << c.requested;
        rig.Program(c.requested, 2.0, 1.0, 1, 8);
        rig.scanner->SetReadKind(kDromReadScan);
        EXPECT_EQ(rig.scanner->GetExtraLines(), c.extra) << c.requested;
        rig.scanner->ComputeReadGeometry();
        EXPECT_EQ(rig.scanner->GetLinesToRead(),
                  rig.scanner->GetLinesPerRead() + 2 * c.distance + c.extra)
            << c.requested;
    }
    // Shading and positioning reads at the optical resolution.
    rig.scanner->SetReadKind(kDromReadBlackShading);
    rig.scanner->ComputeReadGeometry();
    EXPECT_EQ(rig.scanner->GetPixelsPerLine(), 5340);
    // 12 bits a sample make 1.5 bytes: 24030 a line.
    EXPECT_EQ(rig.scanner->GetBytesPerLine(), 5340 * 3 * 3 / 2);
    // No line distance is added for a shading read: 57 lines.
    EXPECT_EQ(rig.scanner->GetLinesToRead(), 32 + 25);
    rig.scanner->SetReadKind(kDromReadPositioning);
    rig.scanner->ComputeReadGeometry();
    EXPECT_EQ(rig.scanner->GetPixelsPerLine(), 1784);
    // One bit a pixel: 223 bytes, with no remainder.
    EXPECT_EQ(rig.scanner->GetBytesPerLine(), 1784 / 8);
    EXPECT_EQ(rig.scanner->GetLinesPerRead(), 180);
    EXPECT_EQ(rig.scanner->ComputeStartPosition(), 5340);
}

TEST(DromGeometry, WidthsCapacityAndCompression) {
    struct Case {
        bool dram;
        double res, width;
        int mode, depth;
        int pixels, bytes, capacity;
        bool compressed;
    };
    // Capacity is the whole lines that fit in 0x40000 bytes, or 0x60000 on the DRAM model, less
    // one, and at most 255. 4500 bytes a line give 58 - 1 = 57; 150 bytes would give 1746 and are
    // held at 255. Line art stays uncompressed at any width listed. 75 x 8.5 = 637.5 pixels round
    // up to 638.
    const Case cases[] = {
        {false, 600, 1203.0 / 600, 0, 1, 1200, 150, 255, false}, // line art: whole bytes
        {false, 600, 2.5, 1, 8, 1500, 4500, 0x40000 / 4500 - 1, true},
        {false, 300, 2.0, 1, 8, 600, 1800, 0x40000 / 1800 - 1, false}, // under 2.25 x 2 inches
        {false, 300, 4.6, 0, 8, 1380, 1380, 0x40000 / 1380 - 1, true},
        {false, 150, 8.0, 0, 8, 1200, 1200, 0x40000 / 1200 - 1, false}, // y not above 150
        {true, 600, 2.5, 1, 8, 1500, 4500, 0x60000 / 4500 - 1, true},
        {true, 600, 8.0, 0, 1, 4800, 600, 255, false}, // at most 255
        {true, 75, 8.5, 0, 8, 638, 638, 255, false},
    };
    for (const Case& c : cases) {
        dromtest::ScanRig rig(c.dram);
        rig.Program(c.res, c.width, 1.0, c.mode, c.depth);
        rig.scanner->SetReadKind(kDromReadScan);
        rig.scanner->ComputeReadGeometry();
        EXPECT_EQ(rig.scanner->GetPixelsPerLine(), c.pixels) << c.res << " " << c.width;
        EXPECT_EQ(rig.scanner->GetBytesPerLine(), c.bytes) << c.res << " " << c.width;
        EXPECT_EQ(rig.scanner->ComputeBufferCapacity(), c.capacity) << c.res << " " << c.width;
        EXPECT_EQ(rig.scanner->IsCompressionEnabled(), c.compressed) << c.res << " " << c.width;
    }
    dromtest::ScanRig off(false);
    off.config.Set("ENABLE_COMPRESSION", 0);
    // The same selection as the second case above, which does compress, so the setting alone makes
    // the difference.
    off.Program(600, 2.5, 1.0, 1, 8);
    off.scanner->SetReadKind(kDromReadScan);
    EXPECT_FALSE(off.scanner->IsCompressionEnabled());
}

TEST(DromGeometry, StepsAndBands) {
    dromtest::ScanRig rig(false); // exposure 6240
    struct Case {
        int y;
        int setting;
        bool halfStep;
    };
    // Up to 300 the setting is y x exposure / 600, so 3120 at 300, with half steps. From 600 on it
    // is one and a half times that, with full steps: 9360 at 600 and 18720 at 1200.
    for (const Case& c : {Case{300, 300 * 6240 / 600, true}, Case{75, 75 * 6240 / 600, true},
                          Case{600, 600 * 6240 / 600 / 2 * 3, false},
                          Case{1200, 1200 * 6240 / 600 / 2 * 3, false}}) {
        bool half = false;
        EXPECT_EQ(rig.scanner->ComputeStepSetting(c.y, &half), c.setting) << c.y;
        EXPECT_EQ(half, c.halfStep) << c.y;
    }
    rig.Program(300, 2.0, 1.0, 1, 8);
    rig.scanner->ScanParameters().selectionY = 1.5;
    rig.scanner->SetReadKind(kDromReadScan);
    rig.scanner->ComputeReadGeometry();
    // Scan bed origin 0: buffering 2 x 600 x 1.5 less 600 x 15 x 2 / 300; leading the same
    // (extra lines leave nothing to subtract); scanning to the end of the 11.7-inch area.
    EXPECT_EQ(rig.scanner->ComputeBufferingSteps(), 1800 - 60);
    EXPECT_EQ(rig.scanner->ComputeLeadingSteps(), 1800 - 60);
    EXPECT_EQ(rig.scanner->ComputeScanningSteps(),
              static_cast<int>(2 * 600 * (11.7 + 0.025) + 0.5));
    // The first value adds 40 to the scanning steps; the second moves the start position by three
    // per unit, 10 to 30.
    rig.scanner->SetScanBedOrigin(40, 10);
    EXPECT_EQ(rig.scanner->ComputeScanningSteps(),
              40 + static_cast<int>(2 * 600 * (11.7 + 0.025) + 0.5));
    EXPECT_EQ(rig.scanner->ComputeStartPosition(), 30);
    // The end is inclusive: 600 pixels at 300 dpi span 600 x 2 x 3 = 3600 positions, so 30 + 3600
    // - 1 = 3629.
    EXPECT_EQ(rig.scanner->ComputeEndPosition(), 30u + 600u * 600u / 300u * 3u - 1u);
    // Band sizes: the model's base unless compression asks for more.
    EXPECT_EQ(rig.scanner->GetReadBufferSize(), 104857);
    rig.Program(600, 2.5, 1.0, 1, 8);
    // Compressed colour asks for twice the band of compressed gray.
    EXPECT_EQ(rig.scanner->GetReadBufferSize(), 0xC0000);
    rig.Program(600, 2.5, 1.0, 0, 8);
    EXPECT_EQ(rig.scanner->GetReadBufferSize(), 0x60000);
    rig.config.Set("PREFERRED_BUFFER_SIZE", 1000);
    // A preferred size replaces the one compression asks for, but 1000 lies below the model's
    // base, and the base is what comes out.
    EXPECT_EQ(rig.scanner->GetReadBufferSize(), 104857);
}

TEST(DromGeometry, SelectionsThatCannotBeReadFailTheScanStart) {
    // Under a pixel wide; and a band smaller than a line.
    for (int which = 0; which < 2; ++which) {
        dromtest::ScanRig rig(false);
        if (which == 0)
            rig.Program(300, 0.001, 0.1, 0, 8);
        else
            rig.Program(1200, 11.0, 0.01, 1, 8); // 13200 x 3 bytes a line, band 104857: fits
        // Set directly after Program, so the 11 inches programmed above no longer count.
        if (which == 1) rig.scanner->ScanParameters().selectionWidth = 40.0; // 144000 bytes a line
        // With compression on, the colour band would be 0xC0000 = 786432 bytes and would hold the
        // 144000-byte line, so the second case would not fail.
        rig.config.Set("ENABLE_COMPRESSION", 0);
        rig.Scan();
        // Exactly one error is expected, and the index below relies on it.
        ASSERT_EQ(rig.master.errors.size(), 1u) << which;
        EXPECT_EQ(rig.master.errors[0].Key(),
                  which == 0 ? ERR_SCAN_VALUE_INVALID : ERR_SCAN_OUT_OF_MEMORY);
        EXPECT_EQ(rig.scanner->GetState(), 0);
        EXPECT_FALSE(rig.simulator.IsReading());
        EXPECT_TRUE(rig.image.bytes.empty());
    }
}

} // namespace
