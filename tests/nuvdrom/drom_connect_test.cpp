// Connecting the device to the simulated scanner: the model probe, the buffers, the exposure,
// the capability file and the configured state time-outs.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "nuvdrom/drom_states.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvbase/nuv_tracer.h"
#include "tests/nuvdrom/drom_test_support.h"

namespace {

using dromtest::RaisedKey;
using dromtest::Rig;

// The probe's answer shows up in three places: the model flag, register 3 and the kind of decoder
// made. A failed command does not make Connect raise; the scanner then counts as the model without
// DRAM, even when the simulated one has it.
TEST(DromConnect, TellsTheModelsApart) {
    struct Case {
        bool dram;
        int failCommand; // 0: none; else the n-th command of the connection fails
        bool warning;
        bool expectDram;
        // Nonzero just for the failed fourth command: the bit stays set, so the masked register
        // reads 2, not 1.
        int bit1Left; // bit 1 of register 3 afterwards
    };
    // Commands of a connection: select, read 3, write and read 3, write back. A failed select
    // leaves the scanner unselected, so the probe fails too; a warning is no failure.
    const Case cases[] = {{true, 0, false, true, 0},  {false, 0, false, false, 0},
                          {true, 1, false, false, 0}, {true, 1, true, true, 0},
                          {true, 2, false, false, 0}, {true, 3, false, false, 0},
                          {true, 4, false, false, 2}, {true, 3, true, true, 0}};
    for (const Case& c : cases) {
        // A fresh rig for each case, so the command count starts at the connection's first command
        // and no register value carries over.
        Rig<> rig(c.dram);
        if (c.failCommand != 0) rig.simulator.FailCommand(c.failCommand, c.warning);
        rig.scanner->Connect("usb:1");
        EXPECT_EQ(rig.scanner->IsDramModel(), c.expectDram) << c.dram << " " << c.failCommand;
        EXPECT_EQ(rig.simulator.DeviceId(), "usb:1");
        // The probe writes register 3 back as it found it, unless that write failed.
        EXPECT_EQ(rig.simulator.Register(3) & 0x02, c.bit1Left);
        // The decoder follows the probe's answer and not the simulated hardware: with DRAM and a
        // failed select, the delta code is still not chosen.
        EXPECT_EQ(rig.scanner->GetDecompressor()->IsDeltaCode(), c.expectDram);
    }
}

TEST(DromConnect, SelectsTheScannerAndClearsBit3OfRegister2) {
    Rig<> rig(true);
    // Sets the scanner's register apart from the driver's image. A select that read the register
    // first would write 0xFF & 0xF7 = 0xF7; the 0x00 expected below shows that the image is the
    // source.
    rig.simulator.SetRegister(2, 0xFF);
    rig.scanner->Connect("usb:1");
    EXPECT_EQ(rig.simulator.Selections(), 1);
    // Stops the test here when nothing was recorded, since the next check reads the first entry.
    ASSERT_FALSE(rig.simulator.Accesses().empty());
    // The image held 0 for register 2, so the select writes 0 & 0xF7.
    EXPECT_EQ(rig.simulator.Accesses()[0], (dromsim::RegisterAccess{true, 2, 0x00}));
    EXPECT_EQ(rig.simulator.Register(2), 0x00);
}

TEST(DromConnect, BufferSizesFollowTheModel) {
    for (bool dram : {false, true}) {
        Rig<> rig(dram);
        rig.scanner->Connect("usb:1");
        // The DRAM model's table is 12288 bytes larger: 56616 - 44328.
        EXPECT_EQ(rig.scanner->GetTableBufferSize(), dram ? 56616u : 44328u);
        ASSERT_NE(rig.scanner->GetTableBuffer(), nullptr);
        // Zeroed, and 128 bytes beyond the size used are there to touch (ASan checks).
        const uint8_t* table = rig.scanner->GetTableBuffer();
        // The bytes are unsigned and cannot cancel out, so a sum of 0 means that each byte read
        // was 0.
        size_t sum = 0;
        for (size_t i = 0; i < rig.scanner->GetTableBufferSize() + kDromBufferSlack; ++i)
            sum += table[i];
        EXPECT_EQ(sum, 0u);
        const uint16_t* white = rig.scanner->GetWhiteLine();
        const uint16_t* black = rig.scanner->GetBlackLine();
        ASSERT_NE(white, nullptr);
        ASSERT_NE(black, nullptr);
        // The slack is counted in bytes and these are 16-bit values, hence the half: 128 bytes are
        // 64 more values, and this index is the last of them.
        EXPECT_EQ(white[kDromReferenceValues + kDromBufferSlack / 2 - 1], 0);
        EXPECT_EQ(black[kDromReferenceValues + kDromBufferSlack / 2 - 1], 0);
    }
}

// The expected values are multiples of 240. 6300 / 240 is 26.25, which gives 26 * 240 = 6240; 8159
// lies just under the upper limit of 8160 and drops a whole step to 33 * 240 = 7920. 5000 and 9000
// go to the limits 5520 and 8160.
TEST(DromConnect, ExposureSettingIsClampedAndRoundedDown) {
    struct Case {
        int configured; // 0: not configured
        bool dram;
        int expected;
    };
    const Case cases[] = {{5000, false, 5520}, {9000, false, 8160}, {6300, false, 6240},
                          {0, false, 6240},    {0, true, 5520},     {8159, true, 7920},
                          {5520, true, 5520},  {-7, true, 5520}};
    for (const Case& c : cases) {
        Rig<> rig(c.dram);
        // A 0 leaves the key unset, so those two cases show the model's own default: 6240 without
        // DRAM, 5520 with it. The -7 is really configured and is raised to the lower limit.
        if (c.configured != 0) rig.config.Set("EXPOSURE_SETTING", c.configured);
        rig.scanner->Connect("usb:1");
        EXPECT_EQ(rig.scanner->GetExposureSetting(), c.expected) << c.configured;
        // Stays at 110 whatever the exposure and the model.
        EXPECT_EQ(rig.scanner->GetFirstCalibrationLine(), 110);
    }
}

// A missing file, a text that is no dictionary and a dictionary with refused contents all end in
// the same error key, so the file name in the arguments is what tells the user where to look.
TEST(DromConnect, ARefusedCapabilityFileRaisesInitializationWithTheFile) {
    struct Case {
        const char* text; // null: no file at that name
    };
    const Case cases[] = {{nullptr},
                          {"NUV_UValDict 1\nOpticalResolution int 1 600\n"},
                          {"not a dictionary\n"},
                          {"NUV_UValDict 1\nOpticalResolution int 1 600\nResolutions int 2 600 "
                           "300\nBitDepths int 1 8\nOriginals text 1 \"R\"\nR/ScanArea int 4 0 0 "
                           "1 1\nR/DynamicRange int 2 0 1\n"}};
    for (const Case& c : cases) {
        Rig<> rig;
        // The missing name is built from a file that was written, so its folder exists and just
        // the file itself is absent.
        std::string file = c.text != nullptr ? rig.folder.Write("bad.txt", c.text)
                                             : rig.folder.Write("x", "") + "-missing";
        rig.config.SetText("CAPABILITY_FILE", file);
        NUV_Error raised;
        EXPECT_EQ(RaisedKey([&] { rig.scanner->Connect("usb:1"); }, &raised),
                  ERR_SCAN_INITIALIZATION);
        // The whole argument list is compared: exactly one argument, holding the path as it was
        // configured.
        std::vector<NUV_MsgArg> args = {{"<<file>>", file, kNuvArgText}};
        EXPECT_EQ(raised.Args(), args);
    }
}

TEST(DromConnect, ReadsTheCapabilitiesAndDefaultOptions) {
    Rig<> rig;
    rig.scanner->Connect("usb:1");
    const NUV_Capabilities& caps = rig.scanner->GetCapabilities();
    EXPECT_EQ(caps.opticalResolution, 600);
    EXPECT_EQ(caps.resolutions, (std::vector<int>{75, 150, 300, 600, 1200}));
    // Must hold before the first original is read below.
    ASSERT_EQ(caps.originals.size(), 1u);
    EXPECT_EQ(caps.originals[0].scanArea, (std::array<int, 4>{0, 0, 8500, 11700}));
    // The default is the optical resolution, not the highest one offered, which is 1200.
    EXPECT_EQ(rig.scanner->GetOptions().resolution, 600);
    EXPECT_EQ(rig.scanner->GetOptions().bitDepth, 24);
    EXPECT_EQ(rig.scanner->GetOptions().original, "Reflective");
}

TEST(DromConnect, TakesConfiguredTimeoutsAndKeepsFixedOnes) {
    Rig<> rig;
    // Configured before Connect, because the state list takes its time-outs there.
    rig.config.Set("SELECT_SCANNER_TIMEOUT", 1234);
    rig.config.Set("WAIT_WARMUP_TIMEOUT", 20000);
    // Fixed time-outs have no key: a value under a made-up key of that state changes nothing.
    rig.config.Set("BLACK_SHADING_TEST_CARRIAGE_HOME_TIMEOUT", 5);
    rig.scanner->Connect("usb:1");
    const NUV_DeviceStateList& list = rig.scanner->GetDeviceStateList();
    ASSERT_EQ(list.Count(), 58u);
    EXPECT_EQ(list.Find(1)->GetTimeout(), 1234);
    EXPECT_EQ(list.Find(4)->GetTimeout(), 20000);
    EXPECT_EQ(list.Find(2)->GetTimeout(), 6000);
    EXPECT_EQ(list.Find(11)->GetTimeout(), 60000);
    // The list is read at connect: a later change waits for the next one.
    rig.config.Set("SELECT_SCANNER_TIMEOUT", 99);
    EXPECT_EQ(rig.scanner->GetDeviceStateList().Find(1)->GetTimeout(), 1234);
    // Connecting the same scanner again builds the list anew and picks up the 99.
    rig.scanner->Connect("usb:1");
    EXPECT_EQ(rig.scanner->GetDeviceStateList().Find(1)->GetTimeout(), 99);
}

TEST(DromConnect, TheStateTableNamesTagsAndDefaults) {
    Rig<> rig;
    rig.scanner->Connect("usb:1");
    const NUV_DeviceStateList& list = rig.scanner->GetDeviceStateList();
    struct Case {
        int id;
        const char* name;
        int64_t timeout;
        // A state can carry a different progress tag for each index: SCAN START reports a prescan
        // under 0 and scanning under 1. An empty tag is a valid value.
        const char* tag0;
        const char* tag1;
    };
    const Case cases[] = {
        {0, "IDLE", 0, SCAN_PROGRESS_IDLE, SCAN_PROGRESS_IDLE},
        {4, "WAIT WARMUP", 15000, "", ""},
        {16, "BLACK SHADING STABILISATION", 250, "", ""},
        {17, "BLACK SHADING START", 6000, SCAN_PROGRESS_SHADING, SCAN_PROGRESS_SHADING},
        {31, "CALCULATE SHADING VALUES", 0, "", ""},
        {39, "SCAN START", 6000, SCAN_PROGRESS_PRESCAN, SCAN_PROGRESS_SCANNING},
        {44, "SCAN STOP", 6000, "", SCAN_PROGRESS_STOPPED},
        {47, "WAIT BUTTON STATUS", 500, "", ""},
        {57, "POSITIONING STOP", 6000, "", ""},
    };
    for (const Case& c : cases) {
        const NUV_DeviceState* state = list.Find(c.id);
        ASSERT_NE(state, nullptr) << c.id;
        EXPECT_EQ(state->GetName(), c.name);
        EXPECT_EQ(state->GetId(), c.id);
        EXPECT_EQ(state->GetTimeout(), c.timeout) << c.name;
        EXPECT_EQ(state->GetProgressTag(0), c.tag0) << c.name;
        EXPECT_EQ(state->GetProgressTag(1), c.tag1) << c.name;
        EXPECT_TRUE(state->IsKindOf("NUV_DeviceState"));
    }
    // Every id in order, every name distinct.
    std::set<std::string> names;
    // A repeated name would leave the set smaller than 58.
    for (const DromStateRow& row : DromStateTable())
        names.insert(row.name);
    EXPECT_EQ(names.size(), 58u);
    // The id equals the row's position, so a row inserted in the middle shifts the ones after it
    // and fails here.
    for (int id = 0; id < 58; ++id)
        EXPECT_EQ(DromStateTable()[static_cast<size_t>(id)].id, id);
}

TEST(DromConnect, ASecondConnectReplacesEveryBuffer) {
    Rig<> rig(true);
    rig.scanner->Connect("usb:1");
    // These pointers are kept for comparing addresses alone. The second Connect frees what they
    // point to, so they must not be read after it.
    const uint8_t* table = rig.scanner->GetTableBuffer();
    const uint16_t* white = rig.scanner->GetWhiteLine();
    const uint16_t* black = rig.scanner->GetBlackLine();
    const ScanLineDecompressor* decompressor = rig.scanner->GetDecompressor();
    const NUV_DeviceState* select = rig.scanner->GetDeviceStateList().Find(1);
    rig.scanner->Connect("usb:2");
    // The old blocks are freed while still quarantined, so new ones land elsewhere.
    EXPECT_NE(rig.scanner->GetTableBuffer(), table);
    EXPECT_NE(rig.scanner->GetWhiteLine(), white);
    EXPECT_NE(rig.scanner->GetBlackLine(), black);
    EXPECT_NE(rig.scanner->GetDecompressor(), decompressor);
    EXPECT_NE(rig.scanner->GetDeviceStateList().Find(1), select);
    // One selection for each Connect, so the second one selects the scanner again.
    EXPECT_EQ(rig.simulator.Selections(), 2);
}

TEST(DromConnect, WithoutABusDriverConnectingRaises) {
    // Made without a rig, so no bus driver was ever given to it.
    NUV_DromScanner scanner;
    EXPECT_EQ(RaisedKey([&] { scanner.Connect("usb:1"); }), ERR_SCAN_NO_BUS_DRIVER);
    Rig<> rig;
    // The driver is present here but the device is gone. That raises, unlike a single failed
    // command during the probe, which Connect survives.
    rig.simulator.Disconnect();
    EXPECT_EQ(RaisedKey([&] { rig.scanner->Connect("usb:1"); }), ERR_SCAN_DEVICE_DISCONNECTED);
}

TEST(DromConnect, TracesTheModel) {
    std::ostringstream out;
    // Found by name, so this is the channel the scanner traces to; the stream and flags must be
    // set before Connect for the line to be caught.
    NUV_Tracer* channel = NUV_Tracer::FindOrCreate(tr_scan_name);
    channel->SetStream(&out);
    channel->SetFlags(0x01);
    {
        // The rig lives in its own block, so it is destroyed while the stream is still attached
        // and anything traced on the way out would show in the exact comparison below.
        Rig<> rig(true);
        rig.scanner->Connect("usb:1");
    }
    // The channel outlives this test and the local stream does not, so it is detached before the
    // stream goes away.
    channel->SetStream(nullptr);
    EXPECT_EQ(out.str(), "Simulated flatbed, DRAM version\n");
}

} // namespace
