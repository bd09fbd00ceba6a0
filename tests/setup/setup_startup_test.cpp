// Start-up of the autorun stub: single instance, "/WL" and the start that finds what it recorded,
// the command line as a key name, and the installer candidates from the own folder or the
// registry.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "setup/installer_candidate.h"
#include "setup/setup_app.h"
#include "tests/setup/harness.h"
#include "tests/test_paths.h"

namespace setup::test {
namespace {

// Starts the stub on fakes and compares what it decided, collected and recorded with a table row.
// InitInstance either raises the splash and leaves the installer candidates behind, or ends the
// start, in some rows after writing to the registry. A second suite calls RunSetup twice on one
// harness, so that what the first run records is what the second has to find. The path and number
// helpers are called directly, and one test runs the built program through a shell.
constexpr const char kOwnInstaller[] = "/media/cdrom/VUVEVU/LINTROVA.EXE";
// Entry names are folders and their data disk numbers, except for Path, whose data is the folder.
// The variants check the reading: a trailing slash must not be doubled, backslashes become
// slashes, x counts as disk 0, and the dword entry yields no candidate because it is not a string.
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
    // Such a title ends the start before the switch is obeyed: SecondStubEnds passes /WL and still
    // expects an empty registry.
    std::set<std::string> otherTitles;
    std::set<std::string> otherClasses;
    // Stands for three results that must agree: InitInstance's return value, the presence of a
    // splash object and a living window.
    bool splash;
    std::vector<InstallerCandidate> candidates;
    std::string registryAfter; // the same as before when empty
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const StartupCase& c, std::ostream* os) {
    *os << c.name;
}

// Rows are filled by position, so a field added in the middle shifts the ones after it. The switch
// is compared with the whole joined command line, ignoring case: "/wl" records, while "/WL now" is
// taken as a key name, matches no key, and the start goes on. "Software\Kelm Other" does match a
// key, again ignoring case, and ends the start. An installer in the own folder shuts out those of
// the registry; without one, the string values come in stored order and the default of the Path
// subkey comes last.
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
      {kOwnInstaller, 0}},
     ""},
    {"OwnEntryOfTheSubKeyComesLast",
     {},
     std::string(kDisc2Registry) + "[Software\\Kelm\\LintrovaInstaller\\Path]\n=/media/cdrom\n",
     {kDisc2Installer},
     {},
     {},
     true,
     {{kDisc2Installer, 2}, {kOwnInstaller, 0}},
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

// The TEST_F tests on this fixture run without a parameter and must not call GetParam().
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
    // An empty registryAfter means unchanged, so a row cannot expect the start to empty a filled
    // registry.
    std::string expected = c.registryAfter.empty() ? c.registryBefore : c.registryAfter;
    EXPECT_EQ(harness.registry.Text(), expected);
    // Ending early is a normal outcome, with status 0 just as when the splash comes up.
    EXPECT_EQ(app.ExitCode(), 0);
    EXPECT_EQ(harness.errors.str(), "");
}

// GoogleTest accepts letters, digits and underscores in these names and needs them to differ
// within the suite, which limits what a case may be called.
INSTANTIATE_TEST_SUITE_P(Cases, SetupStartup, ::testing::ValuesIn(kStartupCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupStartup, DirectoryPartAndCandidateChoice) {
    EXPECT_EQ(GetDirectoryPart("/media/cdrom/setup"), "/media/cdrom/");
    EXPECT_EQ(GetDirectoryPart("/setup"), "/");
    EXPECT_EQ(GetDirectoryPart("setup"), "");
    // The forward slash alone separates folders here, so a path with a backslash has no directory
    // part.
    EXPECT_EQ(GetDirectoryPart("a\\b"), "");
    EXPECT_EQ(CandidateFromRegistryValue("/media/disc2", "2"),
              (InstallerCandidate{kDisc2Installer, 2}));
    // Leading blanks and a plus sign are accepted, and reading stops at the first character that
    // is no digit.
    EXPECT_EQ(CandidateFromRegistryValue("", " +7 disks").disk, 7);
    EXPECT_EQ(CandidateFromRegistryValue("", "").path, "/VUVEVU/LINTROVA.EXE");
    EXPECT_EQ(CandidateFromRegistryValue("", "99999999999").disk, 2147483647);
    // Numbers beyond the int range stop at its ends. The lowest int is written as a difference
    // because 2147483648 itself does not fit an int.
    EXPECT_EQ(CandidateFromRegistryValue("", "-99999999999").disk, -2147483647 - 1);
    EXPECT_EQ(CandidateFromOwnFolderEntry("/media/cdrom"), (InstallerCandidate{kOwnInstaller, 0}));
    // The explicit length 11 keeps the three zero bytes behind the eight characters of the path;
    // they must not reach the result.
    EXPECT_EQ(CandidateFromOwnFolderEntry(std::string("C:\\disc\\\0\0\0", 11)).path,
              "C:/disc/VUVEVU/LINTROVA.EXE");

    FakeProcessStarter processes;
    processes.startable = {"/a", "/b", "/c"};
    std::vector<InstallerCandidate> candidates = {{"/a", 0}, {"/b", 1}, {"/c", -1}, {"/d", 3}};
    // Index 3 drops out because /d is not startable and index 2 because its disk is -1; of the
    // remaining 0 and 1 the later wins.
    EXPECT_EQ(FindInstallerCandidate(candidates, processes), 1); // the last startable, disk >= 0
    EXPECT_EQ(FindInstallerCandidate({}, processes), -1);
    EXPECT_EQ(FindInstallerCandidate({{"/c", -1}}, processes), -1);
}

// "/WL" on the disc, then a start from anywhere else: the recorded folder's installer starts,
// whichever form the entry took.
struct RegisterCase {
    const char* name;
    std::string registryBefore;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const RegisterCase& c, std::ostream* os) {
    *os << c.name;
}

// The form of the entry depends on whether the key exists: without it /WL writes the value Path,
// with it the default of the subkey Path. The third row relies on the subkey being read last and
// the last usable candidate winning, so /media/cdrom beats /media/old.
const RegisterCase kRegisterCases[] = {
    {"KeyAbsentGetsValuePath", ""},
    {"KeyPresentGetsSubKeyDefault", kDisc2Registry},
    {"OlderOwnEntryIsOvertaken", "[Software\\Kelm\\LintrovaInstaller]\nPath=/media/old\n"},
};

class SetupRegisterThenStart : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(SetupRegisterThenStart, FindsAndStartsTheRecordedInstaller) {
    Harness harness(GetParam().registryBefore, "/media/cdrom/setup");
    // The old installer is startable too, so the third row passes by order of choice and not
    // because the old disc is gone.
    harness.processes.startable = {kOwnInstaller, "/media/old/VUVEVU/LINTROVA.EXE"};
    EXPECT_EQ(RunSetup(harness.services, {"/WL"}), 0);
    EXPECT_FALSE(harness.windows.Alive());
    EXPECT_TRUE(harness.processes.started.empty());

    // Started again from another copy of the stub, away from the disc.
    kro::test::TempFolder elsewhere;
    // With the old ownPath the installer beside the stub would be found without the registry, and
    // the recorded entry would go untested.
    harness.services.ownPath = elsewhere / "downloads/setup";
    EXPECT_EQ(RunSetup(harness.services, {}), 0);
    EXPECT_EQ(harness.processes.started, std::vector<std::string>{kOwnInstaller});
    EXPECT_TRUE(harness.windows.prompts.empty());
    EXPECT_EQ(harness.errors.str(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupRegisterThenStart, ::testing::ValuesIn(kRegisterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The real program: recording its folder opens no display.
TEST_F(SetupStartup, RegisterSwitchNeedsNoDisplay) {
    kro::test::TempFolder folder;
    std::string registry = folder / "registry";
    // Error output is folded into the same pipe, so a complaint about a display would spoil the
    // exact comparison below.
    std::string command = "env -u DISPLAY KRO311_REGISTRY='" + registry + "' '" +
                          KRO_SETUP_PROGRAM + "' /WL 2>&1; echo \"status=$?\"";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, got);
        pclose(pipe);
    }
    EXPECT_EQ(out, "status=0\n");
    // The recorded folder ends in a slash, which parent_path() drops, so it is put back.
    std::string own = std::filesystem::canonical(KRO_SETUP_PROGRAM).parent_path().string() + "/";
    std::ifstream in(registry);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "[Software\\Kelm\\LintrovaInstaller]\nPath=" + own + "\n");
}

TEST_F(SetupStartup, CommandLineJoinsArgumentsBySingleSpaces) {
    EXPECT_EQ(CommandLineOf({}), "");
    EXPECT_EQ(CommandLineOf({"/WL"}), "/WL");
    // The empty argument still gets its separators, hence two blanks, and the limits between
    // arguments are lost in the result.
    EXPECT_EQ(CommandLineOf({"a b", "", "c"}), "a b  c");
}

} // namespace
} // namespace setup::test
