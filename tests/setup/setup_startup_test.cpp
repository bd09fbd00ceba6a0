// Start-up of the autorun stub: single instance, "/WL", the command line as a key name, and the
// installer candidates from the own folder or the registry.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "setup/installer_candidate.h"
#include "setup/setup_app.h"
#include "tests/setup/harness.h"

namespace setup::test {
namespace {

constexpr const char kOwnInstaller[] = "/media/cdrom/VUVEVU/LINTROVA.EXE";
constexpr const char kKeyWithValues[] = "[Software\\Kelm\\LintrovaInstaller]\n"
                                        "/media/disc2=2\n"
                                        "/media/disc3/=-1\n"
                                        "\\media\\disc4=x\n"
                                        "Path=/media/cdrom/\n"
                                        "/media/disc5\tdword=5\n";

struct StartupCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string registryBefore;
    std::set<std::string> startable;
    std::set<std::string> otherTitles;
    std::set<std::string> otherClasses;
    bool splash;
    std::vector<InstallerCandidate> candidates;
    std::string registryAfter; // the same as before when empty
};

const StartupCase kStartupCases[] = {
    {"SecondStubEnds", {"/WL"}, "", {kOwnInstaller}, {"Autorun Stub"}, {}, false, {}, ""},
    {"ScanningApplicationEnds", {}, "", {kOwnInstaller}, {}, {"ZPMMainWndClass"}, false, {}, ""},
    {"SwitchCreatesKeyWithPathValue",
     {"/WL"},
     "",
     {},
     {},
     {},
     false,
     {},
     "[Software\\Kelm\\LintrovaInstaller]\nPath=/media/cdrom/\n"},
    {"LowerCaseSwitchWritesSubKeyDefault",
     {"/wl"},
     kDisc2Registry,
     {},
     {},
     {},
     false,
     {},
     std::string(kDisc2Registry) + "[Software\\Kelm\\LintrovaInstaller\\Path]\n=/media/cdrom/\n"},
    {"SwitchWithMoreWordsIsAKeyName",
     {"/WL", "now"},
     kDisc2Registry,
     {kDisc2Installer},
     {},
     {},
     true,
     {{kDisc2Installer, 2}},
     ""},
    {"ArgumentsNamingAKeyEnd",
     {"Software\\Kelm", "Other"},
     std::string(kDisc2Registry) + "[software\\kelm other]\n",
     {kDisc2Installer},
     {},
     {},
     false,
     {},
     ""},
    {"PathOfAFileIsNoKey",
     {"/etc/passwd"},
     kDisc2Registry,
     {kDisc2Installer},
     {},
     {},
     true,
     {{kDisc2Installer, 2}},
     ""},
    {"OwnFolderInstallerAlone",
     {},
     kKeyWithValues,
     {kOwnInstaller, kDisc2Installer},
     {},
     {},
     true,
     {{kOwnInstaller, 0}},
     ""},
    {"RegistryStringValuesInOrder",
     {},
     kKeyWithValues,
     {kDisc2Installer},
     {},
     {},
     true,
     {{kDisc2Installer, 2},
      {"/media/disc3/VUVEVU/LINTROVA.EXE", -1},
      {"/media/disc4/VUVEVU/LINTROVA.EXE", 0},
      {"Path/VUVEVU/LINTROVA.EXE", 0}},
     ""},
    {"KeyWithoutValuesStillShowsSplash",
     {},
     "[Software\\Kelm\\LintrovaInstaller]\n",
     {},
     {},
     {},
     true,
     {},
     ""},
    {"NeitherInstallerNorKeyEnds", {}, "[Software\\Other]\nx=1\n", {}, {}, {}, false, {}, ""},
};

class SetupStartup : public ::testing::TestWithParam<StartupCase> {};

TEST_P(SetupStartup, DecidesAndCollects) {
    const StartupCase& c = GetParam();
    Harness harness(c.registryBefore);
    harness.processes.startable = c.startable;
    harness.windows.titles = c.otherTitles;
    harness.windows.classes = c.otherClasses;
    SetupApp app(harness.services, CommandLineOf(c.arguments));
    EXPECT_EQ(app.InitInstance(), c.splash);
    EXPECT_EQ(app.Splash() != nullptr, c.splash);
    EXPECT_EQ(harness.windows.Alive(), c.splash);
    EXPECT_EQ(app.Candidates(), c.candidates);
    std::string expected = c.registryAfter.empty() ? c.registryBefore : c.registryAfter;
    EXPECT_EQ(harness.registry.Text(), expected);
    EXPECT_EQ(app.ExitCode(), 0);
    EXPECT_EQ(harness.errors.str(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupStartup, ::testing::ValuesIn(kStartupCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupStartup, DirectoryPartAndCandidateChoice) {
    EXPECT_EQ(GetDirectoryPart("/media/cdrom/setup"), "/media/cdrom/");
    EXPECT_EQ(GetDirectoryPart("/setup"), "/");
    EXPECT_EQ(GetDirectoryPart("setup"), "");
    EXPECT_EQ(GetDirectoryPart("a\\b"), "");
    EXPECT_EQ(CandidateFromRegistryValue("/media/disc2", "2"),
              (InstallerCandidate{kDisc2Installer, 2}));
    EXPECT_EQ(CandidateFromRegistryValue("", " +7 disks").disk, 7);
    EXPECT_EQ(CandidateFromRegistryValue("", "").path, "/VUVEVU/LINTROVA.EXE");
    EXPECT_EQ(CandidateFromRegistryValue("", "99999999999").disk, 2147483647);
    EXPECT_EQ(CandidateFromRegistryValue("", "-99999999999").disk, -2147483647 - 1);

    FakeProcessStarter processes;
    processes.startable = {"/a", "/b", "/c"};
    std::vector<InstallerCandidate> candidates = {{"/a", 0}, {"/b", 1}, {"/c", -1}, {"/d", 3}};
    EXPECT_EQ(FindInstallerCandidate(candidates, processes), 1); // the last startable, disk >= 0
    EXPECT_EQ(FindInstallerCandidate({}, processes), -1);
    EXPECT_EQ(FindInstallerCandidate({{"/c", -1}}, processes), -1);
}

TEST_F(SetupStartup, CommandLineJoinsArgumentsBySingleSpaces) {
    EXPECT_EQ(CommandLineOf({}), "");
    EXPECT_EQ(CommandLineOf({"/WL"}), "/WL");
    EXPECT_EQ(CommandLineOf({"a b", "", "c"}), "a b  c");
}

} // namespace
} // namespace setup::test
