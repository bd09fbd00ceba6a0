// The stub with a real program in the installer's place: started directly, it finds the marker
// through TMPDIR and appends a byte; the stub then closes at its next tick.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/process/process_start.h"
#include "setup/setup_app.h"
#include "tests/setup/harness.h"
#include "tests/test_paths.h"

namespace setup::test {
namespace {

// Runs the stub against real processes and the system clock, with the window system and registry
// still in memory. The registry names a scratch disc whose installer is a copied helper program,
// so RunSetup finds, starts and watches it as it would a real one. The second test asks the
// process starter alone which paths it accepts.
TEST(SplashInstallerProcess, InstallerSignalsThroughTheMarker) {
    kro::test::TempFolder disc;
    std::filesystem::create_directories(disc / "VUVEVU");
    std::string installer = disc / "VUVEVU/LINTROVA.EXE";
    std::filesystem::copy_file(KRO_SETUP_FAKE_INSTALLER, installer);
    kro::test::TempFolder temporary;

    platform::SystemClock clock;
    FakeWindowSystem windows(clock);
    // The last character of Path() is cut off to form the entry's name, and disk number 1 keeps
    // the candidate eligible, since negative ones are passed over.
    platform::MemoryRegistry registry("[Software\\Kelm\\LintrovaInstaller]\n" +
                                      disc.Path().substr(0, disc.Path().size() - 1) + "=1\n");
    platform::SpawnProcessStarter processes;
    std::ostringstream errors;
    SetupServices services{windows,          registry, processes, "/nowhere/setup",
                           temporary.Path(), "en",     errors};

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunSetup(services, {}), 0);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The splash gives up by itself after 30 s, so ending within 10 s shows that the marker closed
    // it.
    EXPECT_LT(seconds, 10.0);
    EXPECT_GE(windows.destroyedAtMs, 0);
    EXPECT_EQ(errors.str(), "");
    EXPECT_TRUE(std::filesystem::is_empty(temporary.Path())); // no marker, no folder
}

TEST(SplashInstallerProcess, OnlyAbsoluteExecutableFilesStart) {
    kro::test::TempFolder folder;
    std::string program = folder / "program";
    std::filesystem::copy_file(KRO_SETUP_FAKE_INSTALLER, program);
    std::string plain = folder / "plain";
    std::ofstream(plain) << "data";
    platform::SpawnProcessStarter processes;
    EXPECT_TRUE(processes.IsStartable(program));
    EXPECT_FALSE(processes.IsStartable(plain));         // not executable
    EXPECT_FALSE(processes.IsStartable(folder.Path())); // a folder
    EXPECT_FALSE(processes.IsStartable(folder / "missing"));
    // This is the accepted program from above under a relative path, so the form of the path is
    // the sole reason to refuse it.
    EXPECT_FALSE(processes.IsStartable(
        std::filesystem::relative(program, std::filesystem::current_path()).string()));
    EXPECT_FALSE(processes.IsStartable(""));
    // Start must report the failure by its result as well, without a preceding IsStartable.
    EXPECT_FALSE(processes.Start(plain, folder.Path()));
}

} // namespace
} // namespace setup::test
