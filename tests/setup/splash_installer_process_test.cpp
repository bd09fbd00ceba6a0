// The stub with a real program in the installer's place: started directly, it finds the marker
// through TMPDIR and appends a byte; the stub then closes at its next tick. The installer's
// temporary folder stays for it after the stub has gone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/process/process_start.h"
#include "setup/setup_app.h"
#include "tests/setup/harness.h"
#include "tests/test_paths.h"

namespace setup::test {
namespace {

// The stub on the system's clock and process start, the fake installer on a disc that the
// registry names, a temporary folder of the test's own.
struct RealInstallerRun {
    RealInstallerRun()
        : registry("[Software\\Kelm\\LintrovaInstaller]\n" +
                   disc.Path().substr(0, disc.Path().size() - 1) + "=1\n") {
        std::filesystem::create_directories(disc / "VUVEVU");
        std::filesystem::copy_file(KRO_SETUP_FAKE_INSTALLER, disc / "VUVEVU/LINTROVA.EXE");
    }
    int Run() { return RunSetup(services, {}); }

    kro::test::TempFolder disc;
    kro::test::TempFolder temporary;
    platform::SystemClock clock;
    FakeWindowSystem windows{clock};
    platform::MemoryRegistry registry;
    platform::SpawnProcessStarter processes;
    std::ostringstream errors;
    SetupServices services{windows,          registry, processes, "/nowhere/setup",
                           temporary.Path(), "en",     errors};
};

TEST(SplashInstallerProcess, InstallerSignalsThroughTheMarker) {
    RealInstallerRun run;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run.Run(), 0);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0);
    EXPECT_GE(run.windows.destroyedAtMs, 0);
    EXPECT_EQ(run.errors.str(), "");
    // The installer ended right after its byte: neither the marker nor its folder is left.
    EXPECT_TRUE(std::filesystem::is_empty(run.temporary.Path()));
}

// The started program sees this variable: the fake installer's mode, for one test.
class InstallerModeForTest {
  public:
    explicit InstallerModeForTest(const char* mode) { setenv("KRO_SETUP_INSTALLER_MODE", mode, 1); }
    ~InstallerModeForTest() { unsetenv("KRO_SETUP_INSTALLER_MODE"); }
    InstallerModeForTest(const InstallerModeForTest&) = delete;
    InstallerModeForTest& operator=(const InstallerModeForTest&) = delete;
};

// What the installer wrote into a folder below the temporary folder, once it is there.
std::optional<std::string> WaitForInstallerFile(const std::string& temporary) {
    for (int attempt = 0; attempt < 3000; ++attempt) {
        for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
            std::filesystem::path data = entry.path() / "setup-data.cab";
            if (std::filesystem::exists(data)) {
                std::ifstream in(data);
                return std::string(std::istreambuf_iterator<char>(in), {});
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

TEST(SplashInstallerProcess, InstallerWritesIntoItsTemporaryFolderAfterTheStubClosed) {
    InstallerModeForTest mode("outlive");
    RealInstallerRun run;
    EXPECT_EQ(run.Run(), 0);
    EXPECT_GE(run.windows.destroyedAtMs, 0);
    // The installer waits for the marker to go, then writes: its folder must still be there.
    EXPECT_EQ(WaitForInstallerFile(run.temporary.Path()), "cab");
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
    EXPECT_FALSE(processes.IsStartable(
        std::filesystem::relative(program, std::filesystem::current_path()).string()));
    EXPECT_FALSE(processes.IsStartable(""));
    EXPECT_FALSE(processes.Start(plain, folder.Path()));
}

} // namespace
} // namespace setup::test
