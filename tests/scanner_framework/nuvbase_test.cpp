// The framework's small services: messages, registry, loader, configuration, time and traces.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/scanner_framework/nuvbase/nuv_config.h"
#include "platform/scanner_framework/nuvbase/nuv_driver_loader.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvbase/nuv_message.h"
#include "platform/scanner_framework/nuvbase/nuv_static_dll.h"
#include "platform/scanner_framework/nuvbase/nuv_time.h"
#include "platform/scanner_framework/nuvbase/nuv_tracer.h"
#include "tests/test_paths.h"

namespace {

// In the readable text the leading plus signs go, arguments follow in the order they were added,
// and an argument that is itself a message stands in brackets.
TEST(NuvMessage, ArgumentsAndText) {
    NUV_Error error("+++ERR_SCAN_VALUE_INVALID");
    error.AddArg("<<parameter>>", "Resolution");
    error.AddArg("<<value>>", 7);
    error.AddArg("<<error>>", "+++ERR_NESTED", kNuvArgMessage);
    error.SetWarning();
    EXPECT_TRUE(error.IsWarning());
    EXPECT_EQ(NUV_MessageText(error),
              "ERR_SCAN_VALUE_INVALID <<parameter>>=Resolution <<value>>=7 <<error>>=[ERR_NESTED]");
    // Setting a new key also drops the arguments and the warning mark, so an error object can be
    // used again.
    error.Set("");
    EXPECT_TRUE(error.IsEmpty());
    EXPECT_TRUE(error.Args().empty());
    EXPECT_FALSE(error.IsWarning());
    try {
        NUV_ThrowError(ERR_SCAN_TIMEOUT, "<<state>>", "IDLE");
        FAIL();
    } catch (const NUV_ErrorException& raised) {
        EXPECT_EQ(raised.Error().Key(), ERR_SCAN_TIMEOUT);
        EXPECT_STREQ(raised.what(), "ERR_SCAN_TIMEOUT <<state>>=IDLE");
    }
}

// Serves only as an address for the records; the test compares the pointer and does not call it.
NUV_Object* CreateNothing(uint16_t) {
    return nullptr;
}

TEST(NuvStaticDll, RecordsRegisterForTheirLifetime) {
    EXPECT_EQ(NUV_StaticDll::Find("test_record"), nullptr);
    {
        NUV_StaticDll first("test_record", CreateNothing, nullptr, nullptr);
        EXPECT_EQ(NUV_StaticDll::Find("test_record"), &first);
        {
            // A second record of the same name hides the first for as long as it lives. When its
            // scope ends, the first is found again.
            NUV_StaticDll second("test_record", CreateNothing, nullptr, nullptr);
            EXPECT_EQ(NUV_StaticDll::Find("test_record"), &second);
        }
        EXPECT_EQ(NUV_StaticDll::Find("test_record"), &first);
        EXPECT_EQ(first.CreateFunction(), &CreateNothing);
    }
    EXPECT_EQ(NUV_StaticDll::Find("test_record"), nullptr);
}

TEST(NuvDriverLoader, OpensNamedModulesOfItsFolderOnly) {
    NUV_DriverLoader loader(KRO_TEST_BINARY_DIR);
    // A name must be plain. An empty one, one with a path or a dot, and one without a module all
    // fail with the same key.
    const char* refused[] = {"",     "../nuvdrom",    "sub/nuvdrom", "/tmp/nuvdrom",
                             "a.so", "no_such_module"};
    for (const char* name : refused) {
        try {
            loader.Load(name);
            // This notes the failure and goes on, so the other names are still tried.
            ADD_FAILURE() << name;
        } catch (const NUV_ErrorException& raised) {
            EXPECT_EQ(raised.Error().Key(), ERR_SCAN_DRIVER_LOAD) << name;
        }
    }
    EXPECT_FALSE(loader.Unload("no_such_module"));
    // With a relative folder even a plain module name is refused.
    NUV_DriverLoader relative("relative/folder");
    EXPECT_THROW(relative.Load("nuvdrom"), NUV_ErrorException);
}

TEST(NuvConfig, KeysAnswerTheirValueOrDefault) {
    NUV_UValDict config;
    config.DefineUVal("SELECT_SCANNER_TIMEOUT", kNuvUValInteger, 1);
    config.SetValue("SELECT_SCANNER_TIMEOUT", 1234);
    config.DefineUVal("Name", kNuvUValText, 1);
    config.SetValue("Name", "flatbed");
    NUV_ConfigSet(config);
    EXPECT_EQ(NUV_ConfigGet("SELECT_SCANNER_TIMEOUT", 6000), 1234);
    EXPECT_EQ(NUV_ConfigGet("OTHER_TIMEOUT", 6000), 6000);
    EXPECT_EQ(NUV_ConfigGet("Name", std::string("none")), "flatbed");
    // A failed load raises an error and leaves the configuration in use untouched, as the next
    // line checks.
    EXPECT_THROW(NUV_ConfigLoad("/nonexistent/config.txt"), NUV_ErrorException);
    EXPECT_EQ(NUV_ConfigGet("SELECT_SCANNER_TIMEOUT", 6000), 1234);
    // Emptying the shared configuration brings the defaults back, here and for later tests.
    NUV_ConfigSet(NUV_UValDict());
    EXPECT_EQ(NUV_ConfigGet("SELECT_SCANNER_TIMEOUT", 6000), 6000);
}

TEST(NuvTime, FakeSleepAdvancesFakeTime) {
    platform::FakeClock clock;
    NUV_SetClock(&clock);
    int64_t start = NUV_CurrentTime();
    NUV_MilliSleep(40000);
    EXPECT_EQ(NUV_ElapsedTime(start), 40000);
    // A negative sleep does not turn the clock back.
    NUV_MilliSleep(-5);
    EXPECT_EQ(NUV_ElapsedTime(start), 40000);
    NUV_SetClock(nullptr);
    EXPECT_EQ(&NUV_GetClock() == &clock, false);
}

TEST(NuvTracer, WritesOnlyFlaggedLinesToAStream) {
    NUV_Tracer* channel = NUV_Tracer::FindOrCreate("test_channel");
    EXPECT_EQ(NUV_Tracer::FindOrCreate("test_channel"), channel);
    EXPECT_EQ(NUV_Tracer::Find("test_channel"), channel);
    EXPECT_EQ(NUV_Tracer::Find("other_channel"), nullptr);
    std::ostringstream out;
    // The flags are a bit mask: 0x11 lets 0x01 and 0x10 through but not 0x20.
    channel->SetFlags(0x11);
    // A line written without a stream is dropped, not kept for later, so the output starts with
    // the next one.
    channel->Write(0x01, "no stream");
    channel->SetStream(&out);
    channel->Write(0x01, "error line");
    channel->Write(0x20, "table line");
    channel->Write(0x10, "register line");
    EXPECT_EQ(out.str(), "error line\nregister line\n");
    // The channel stays registered under its name, so it must let go of the local stream before
    // that is destroyed.
    channel->SetStream(nullptr);
    EXPECT_STREQ(tr_scan_name, "tr_scan");
}

} // namespace
