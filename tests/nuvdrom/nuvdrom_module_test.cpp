// The driver module as the framework sees it: loaded from the plug-in folder, registered under
// its name, creating its device, defining its messages, exporting nothing else.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <set>
#include <string>

#include "platform/scanner_framework/nuvbase/nuv_driver_loader.h"
#include "platform/scanner_framework/nuvbase/nuv_object.h"
#include "platform/scanner_framework/nuvbase/nuv_static_dll.h"
#include "platform/scanner_framework/nuvbase/nuv_uval_dict.h"
#include "tests/malloc_delete.h"
#include "tests/nuvdrom/drom_test_support.h"
#include "tests/test_paths.h"

namespace {
// Allocations counted while a test asks for it (the module's allocations come here too).
std::atomic<bool> gCounting{false};
// Atomic, like the flag, because operator new can run on several threads at once.
std::atomic<long> gAllocations{0};
} // namespace

// Replaces the global operator new of the whole program, so the matching operator delete has to
// release with free. A request of 0 bytes becomes 1, since malloc(0) may return null while new
// must return a real pointer.
void* operator new(std::size_t size) {
    if (gCounting.load()) gAllocations.fetch_add(1);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
// The nothrow form counts in the same way but reports failure as null instead of throwing, so an
// allocation made through it cannot slip past the counter.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (gCounting.load()) gAllocations.fetch_add(1);
    return std::malloc(size == 0 ? 1 : size);
}

namespace {

// Both the one record that Load has to return and the key under which the registry is searched.
constexpr const char* kDriverName = "rezevari_zazade_dur";

// Each test gets a fresh fixture, which loads the module and looks up its registration. dll_ is
// only borrowed from the registry and is not freed here.
class NuvdromModule : public ::testing::Test {
  protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can use dll_ without
    // checking it for null.
    void SetUp() override {
        records_ = loader_.Load("nuvdrom");
        dll_ = NUV_StaticDll::Find(kDriverName);
        ASSERT_NE(dll_, nullptr);
    }
    NUV_DriverLoader loader_{NUV_TEST_PLUGIN_FOLDER};
    std::vector<std::string> records_;
    const NUV_StaticDll* dll_ = nullptr;
};

TEST_F(NuvdromModule, RegistersItsDriverWhileLoaded) {
    EXPECT_EQ(records_, std::vector<std::string>{kDriverName});
    EXPECT_NE(dll_->CreateFunction(), nullptr);
    EXPECT_NE(dll_->FreeFunction(), nullptr);
    EXPECT_NE(dll_->I18nDefsFunction(), nullptr);
    // Two loads are followed by a single Unload, which must be enough to remove the registration.
    // dll_ is not used past that point.
    EXPECT_EQ(loader_.Load("nuvdrom"), records_); // loading again opens nothing new
    EXPECT_TRUE(loader_.Unload("nuvdrom"));
    EXPECT_EQ(NUV_StaticDll::Find(kDriverName), nullptr);
    EXPECT_FALSE(loader_.IsLoaded("nuvdrom"));
}

// Follows an object from the module's create function to its free function, checking its class
// through the runtime class records, then asks for an id that has no object.
TEST_F(NuvdromModule, IdZeroCreatesTheScannerAndOtherIdsNothing) {
    NUV_Object* scanner = dll_->CreateFunction()(0);
    ASSERT_NE(scanner, nullptr);
    const NUV_RuntimeClass* runtime = scanner->GetRuntimeClass();
    EXPECT_STREQ(runtime->className, "NUV_DromScanner");
    EXPECT_GT(runtime->objectSize, 0u);
    ASSERT_NE(runtime->baseClass, nullptr);
    EXPECT_STREQ(runtime->baseClass()->className, "NUV_Scanner");
    EXPECT_TRUE(scanner->IsKindOf("NUV_InputDev"));
    dll_->FreeFunction()(scanner);
    // The free function has to accept null.
    dll_->FreeFunction()(nullptr);

    // Counting is switched on around this single call, so allocations made by gtest or by the
    // checks are not included. An unknown id must return null without allocating at all, not
    // allocate and then release.
    gAllocations = 0;
    gCounting = true;
    NUV_Object* none = dll_->CreateFunction()(1);
    gCounting = false;
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(gAllocations.load(), 0);
}

TEST_F(NuvdromModule, MessageDefinitionsFollowTheFlags) {
    struct Case {
        bool dictionary;
        int first, second;
        size_t defined;
    };
    // Nine messages are defined just when there is a dictionary and second is exactly 1; a second
    // of 2 defines none, and first makes no difference. In the row without a dictionary the
    // function gets null, so dict stays empty and the call merely has to return.
    const Case cases[] = {{false, 0, 1, 0}, {true, 0, 0, 0}, {true, 1, 0, 0},
                          {true, 0, 1, 9},  {true, 1, 1, 9}, {true, 0, 2, 0}};
    for (const Case& c : cases) {
        NUV_UValDict dict;
        dll_->I18nDefsFunction()(c.dictionary ? &dict : nullptr, c.first, c.second);
        EXPECT_EQ(dict.Size(), c.defined) << c.first << " " << c.second;
    }
    NUV_UValDict dict;
    dll_->I18nDefsFunction()(&dict, 0, 1);
    const char* order[] = {"ERR_DROM_CARRIAGE_NOT_HOME",  "ERR_DROM_CARRIAGE_NOT_HOME_COMMENT",
                           "ERR_DROM_CARRIAGE_LOCKED",    "ERR_DROM_CARRIAGE_LOCKED_COMMENT",
                           "ERR_DROM_LAMP_FAILURE",       "ERR_DROM_LAMP_FAILURE_COMMENT",
                           "ERR_DROM_SAVE_FAILURE",       "ERR_DROM_LOAD_FAILURE",
                           "ERR_DROM_RESTART_APPLICATION"};
    // The size is asserted first, so that the loop below cannot index past the end of Values().
    // The comparison goes by position: the order of definition counts, not just the set of names.
    ASSERT_EQ(dict.Size(), std::size(order));
    for (size_t i = 0; i < std::size(order); ++i)
        EXPECT_EQ(dict.Values()[i].path, order[i]);
    EXPECT_EQ(dict.GetValue("ERR_DROM_LAMP_FAILURE", ""), "A lamp or CCD failure was detected");
    EXPECT_EQ(dict.GetValue("ERR_DROM_CARRIAGE_NOT_HOME_COMMENT", ""),
              "Please disconnect/reconnect the power and verify that the carriage moves to its "
              "home position");
}

// What a host does with the loaded module alone: create the device, connect it to the simulated
// scanner through the framework's operations, and drive it with an event.
TEST_F(NuvdromModule, AHostConnectsTheLoadedDriverToTheSimulator) {
    // Declared before the scanner is created and still alive when it is freed, because the scanner
    // is handed pointers to the rig's queue, master and simulator.
    dromtest::Rig<> rig(true); // the queue, clock, master, configuration and simulator
    // An unusual value, looked for again below as the timeout of state 1, which shows that the
    // setting reached the driver's state list.
    rig.config.Set("SELECT_SCANNER_TIMEOUT", 4321);
    rig.config.Set("ENABLE_CALIBRATION", 0);
    NUV_Object* object = dll_->CreateFunction()(0);
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(object->IsKindOf("NUV_Scanner"));
    // The static_cast is valid only because IsKindOf was asserted just before.
    auto* scanner = static_cast<NUV_Scanner*>(object);
    scanner->SetEventQueue(&rig.queue);
    scanner->SetMaster(&rig.master);
    scanner->SetBusDriver(&rig.simulator);
    EXPECT_EQ(scanner->GetBusDriver(), &rig.simulator);
    scanner->Connect("usb:3");
    EXPECT_EQ(scanner->GetDriverVersion(), "1.0");
    EXPECT_EQ(scanner->GetProduct(), "Simulated flatbed");
    EXPECT_EQ(rig.simulator.Selections(), 1);
    EXPECT_EQ(scanner->GetDeviceStateList().Count(), 58u);
    EXPECT_EQ(scanner->GetDeviceStateList().Find(1)->GetTimeout(), 4321);
    EXPECT_EQ(scanner->GetCapabilities().opticalResolution, 600);
    // The scan job runs in the loaded driver: the tables go down, and a scan of no selection
    // is refused at its start.
    NUV_Event start;
    // Post only queues the event; the job runs inside RunUntilIdle, so the results can be checked
    // only after that call.
    start.type = kNuvEventStart;
    rig.queue.Post(scanner, start);
    rig.RunUntilIdle();
    EXPECT_EQ(scanner->GetState(), 0);
    EXPECT_EQ(rig.simulator.Tables().size(), 1u);
    // Exactly one message is expected, and the assertion also guards the texts[0] below. The scan
    // is refused for its width, yet the single table was already sent and the lamp stays on.
    ASSERT_EQ(rig.master.texts.size(), 1u);
    EXPECT_EQ(rig.master.texts[0], "ERR_SCAN_VALUE_INVALID <<parameter>>=Selection:Width");
    EXPECT_TRUE(rig.simulator.LampOn());
    // Freed through the module's own function while the module is still loaded, as the object's
    // code lives there.
    dll_->FreeFunction()(object);
    // The framework's own scanner has no bus to connect through.
    NUV_Scanner plain;
    EXPECT_THROW(plain.Connect("usb:3"), NUV_ErrorException);
}

// Compares sets for equality, so an additional exported symbol fails the test just as a missing
// one does. If nm gives no output, the set is empty and the test fails too.
TEST(NuvdromModuleExports, ExactlyTheEntryFunctionsAndKeys) {
    // A stream from popen must be closed with pclose, hence the custom deleter.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen((std::string("nm -D --defined-only ") + NUV_TEST_NUVDROM).c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string text(line);
        // The symbol is whatever follows the last space. In "0000000000001139 T GetI18nDefs" that
        // space is at 18 and the newline at 30, so 30 - 18 - 1 = 11 characters are taken from 19
        // on.
        size_t name = text.find_last_of(' ');
        if (name != std::string::npos)
            symbols.insert(text.substr(name + 1, text.find('\n') - name - 1));
    }
    std::set<std::string> expected = {"CreateObjectInstance",
                                      "FreeObjectInstance",
                                      "GetI18nDefs",
                                      "NUV_Drom_GetI18nDefs",
                                      "ERR_DROM_CARRIAGE_NOT_HOME",
                                      "ERR_DROM_CARRIAGE_NOT_HOME_COMMENT",
                                      "ERR_DROM_CARRIAGE_LOCKED",
                                      "ERR_DROM_CARRIAGE_LOCKED_COMMENT",
                                      "ERR_DROM_LAMP_FAILURE",
                                      "ERR_DROM_LAMP_FAILURE_COMMENT",
                                      "ERR_DROM_SAVE_FAILURE",
                                      "ERR_DROM_LOAD_FAILURE",
                                      "ERR_DROM_RESTART_APPLICATION"};
    EXPECT_EQ(symbols, expected);
}

} // namespace
