// The splash window's life on the fake window system and clock: placement, marker file, disk
// prompt, installer start and the reasons to close.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "setup/dib.h"
#include "setup/marker_file.h"
#include "setup/resources.h"
#include "setup/setup_app.h"
#include "tests/setup/harness.h"

namespace setup::test {
namespace {

using platform::PromptAnswer;

// Plays whole splash runs through RunSetup on fakes, with hooks standing in for the installer and
// the user: onStart sees the folder handed over, beforeTick changes the marker just ahead of a
// tick, and onPrompt changes what is startable while the prompt is up. The outcome is read from
// the recorded windows, prompts and started programs, from the time the window was destroyed and
// from what is left on disk. The later tests use MarkerFile and Dib directly and examine the
// splash picture itself.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stub started from a disc that the registry names, with the marker's folder noted.
struct SplashRun {
    // The hook captures this, so a copied or moved SplashRun would still write into the old
    // object; the tests build it in place.
    SplashRun() : harness(kDisc2Registry) {
        harness.processes.startable = {kDisc2Installer};
        harness.processes.onStart = [this](const std::string&, const std::string& folder) {
            handedFolder = folder;
        };
    }
    // Without arguments the start goes by the registry here, since the disc 2 installer is the one
    // startable path. Returns the exit status.
    int Run() { return RunSetup(harness.services, {}); }
    // Meaningful once the installer has been started; before that the folder is empty and the path
    // would point into the root folder.
    std::string Marker() const { return handedFolder + "/" + kMarkerName; }

    Harness harness;
    // Stays empty when no installer was started or when it was started without a folder.
    std::string handedFolder;
};

struct MarkerCase {
    const char* name;
    int64_t atMs;                                // when the installer acts
    std::function<void(const std::string&)> act; // on the marker's path
    // Either the tick at which the signal is seen or 30000, the full wait.
    int64_t closedAtMs;
};

// The marker starts with four bytes and a signal is a fifth. One appended byte makes five, and as
// the hook runs ahead of the tick, the window closes at that same 3000 ms. Truncating and writing
// "abcd" leaves four, so a changed content or time stamp alone is no signal and the window stays
// until 30000.
const MarkerCase kMarkerCases[] = {
    {"FifthByteClosesAtNextTick", 3000,
     [](const std::string& marker) { std::ofstream(marker, std::ios::app) << 'x'; }, 3000},
    {"ExactlyFourBytesWaitFullTime", 2000,
     [](const std::string& marker) { std::ofstream(marker, std::ios::trunc) << "abcd"; }, 30000},
    {"RemovedMarkerIsNoError", 2000,
     [](const std::string& marker) { std::filesystem::remove(marker); }, 30000},
    {"ReplacedByFolderIsNoSignal", 2000,
     [](const std::string& marker) {
         std::filesystem::remove(marker);
         std::filesystem::create_directory(marker);
         std::filesystem::remove(marker);
     },
     30000},
};

// The TEST_F tests below share this fixture without a parameter, so GetParam() is off limits to
// them.
class SplashLifecycle : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(SplashLifecycle, MarkerDecidesWhenTheWindowCloses) {
    const MarkerCase& c = GetParam();
    SplashRun run;
    run.harness.windows.beforeTick = [&](int64_t ms) {
        // Compares for equality, so atMs must be a time at which a tick really falls; otherwise
        // the action never happens and the window waits its full time.
        if (ms == c.atMs) c.act(run.Marker());
    };
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.harness.windows.destroyedAtMs, c.closedAtMs);
    EXPECT_EQ(run.harness.processes.started, std::vector<std::string>{kDisc2Installer});
    EXPECT_TRUE(run.harness.windows.prompts.empty());
    EXPECT_EQ(run.harness.errors.str(), "");
    // The marker goes; its folder is the still running installer's temporary folder and stays.
    ASSERT_FALSE(run.handedFolder.empty());
    // Holds in the rows as well where the installer has removed the marker itself, so cleaning up
    // must cope with a missing file.
    EXPECT_FALSE(std::filesystem::exists(run.Marker()));
    EXPECT_TRUE(std::filesystem::is_directory(run.handedFolder));
    EXPECT_TRUE(std::filesystem::is_empty(run.handedFolder));
}

INSTANTIATE_TEST_SUITE_P(Cases, SplashLifecycle, ::testing::ValuesIn(kMarkerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// However the window closes, the installer's temporary folder outlives the stub while the
// installer runs; once it has ended, an empty folder goes with the marker.
struct FolderCase {
    const char* name;
    bool signals; // the installer writes its fifth byte at 2 s; else the 30 s pass
    bool installerRunsOn;
    bool writesFile; // the installer has put a file of its own into the folder
    int64_t closedAtMs;
    // True while the installer runs or when its files are in the folder; the folder goes when it
    // is both empty and no longer in use.
    bool folderLeft;
};

// The first four rows cross the reason for closing with the installer's state and show that the
// state alone decides about the folder. The last has an ended installer too, but its file keeps
// the folder alive.
const FolderCase kFolderCases[] = {
    {"SignalledInstallerRunning", true, true, false, 2000, true},
    {"TimedOutInstallerRunning", false, true, false, 30000, true},
    {"SignalledInstallerEnded", true, false, false, 2000, false},
    {"TimedOutInstallerEnded", false, false, false, 30000, false},
    {"EndedInstallersFilesStay", true, false, true, 2000, true},
};

class SplashInstallerFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(SplashInstallerFolder, OutlivesTheStubWhileTheInstallerRuns) {
    const FolderCase& c = GetParam();
    SplashRun run;
    // Set before the run because the stub asks for the installer's state while closing.
    run.harness.processes.startedKeepRunning = c.installerRunsOn;
    run.harness.windows.beforeTick = [&](int64_t ms) {
        // One tick does all the work, so the file is already in the folder when the fifth byte
        // closes the window at 2000 ms.
        if (ms != 2000) return;
        if (c.signals) std::ofstream(run.Marker(), std::ios::app) << 'x';
        if (c.writesFile) std::ofstream(run.handedFolder + "/setup-data.cab") << "cab";
    };
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.harness.windows.destroyedAtMs, c.closedAtMs);
    ASSERT_FALSE(run.handedFolder.empty());
    EXPECT_FALSE(std::filesystem::exists(run.Marker()));
    EXPECT_EQ(std::filesystem::exists(run.handedFolder), c.folderLeft);
    if (c.writesFile) {
        // The folder's existence alone would not show that its content was left untouched.
        EXPECT_TRUE(std::filesystem::exists(run.handedFolder + "/setup-data.cab"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SplashInstallerFolder, ::testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SplashLifecycle, PictureWithBorderIsCentredMovedLeftAndTopmost) {
    SplashRun run;
    ASSERT_EQ(run.Run(), 0);
    FakeWindowSystem& windows = run.harness.windows;
    ASSERT_FALSE(windows.placements.empty());
    // The window is two larger than the picture each way: 496 + 2 = 498 and 375 + 2 = 377. The
    // last placement counts, as the window may be moved after it is created.
    EXPECT_EQ(windows.placements.back(), (platform::Rect{255, 195, 498, 377}));
    EXPECT_TRUE(windows.topmost);
    EXPECT_TRUE(windows.shown);
    // The paint draws the whole picture one to one in the client area.
    Dib picture;
    ASSERT_TRUE(picture.LoadFromResource(kSplashBitmapId));
    EXPECT_EQ(picture.GetSize(), (Size{496, 375}));
    // One paint for the whole run; a repaint at each tick would show up here as further drawings.
    ASSERT_EQ(windows.drawings.size(), 1u);
    EXPECT_EQ(windows.drawings[0].x, 0);
    EXPECT_EQ(windows.drawings[0].y, 0);
    EXPECT_EQ(windows.drawings[0].picture.indices, picture.Image().indices);
}

TEST_F(SplashLifecycle, MarkerIsPrivateAndHandedToTheInstaller) {
    SplashRun run;
    std::string bytes;
    mode_t fileMode = 0;
    mode_t folderMode = 0;
    // Replaces the hook set by SplashRun, so the folder has to be noted here again. The marker is
    // examined inside the hook because it is gone by the time Run returns.
    run.harness.processes.onStart = [&](const std::string&, const std::string& folder) {
        run.handedFolder = folder;
        bytes = ReadAll(run.Marker());
        // The word struct is needed, since stat is also the name of the function called below.
        struct stat status {};
        // The mask leaves the permission bits without the file type. Should stat fail, the mode
        // stays 0 and the comparison below fails.
        if (stat(run.Marker().c_str(), &status) == 0) fileMode = status.st_mode & 0777;
        if (stat(folder.c_str(), &status) == 0) folderMode = status.st_mode & 0777;
    };
    ASSERT_EQ(run.Run(), 0);
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // test for a prefix.
    EXPECT_EQ(run.handedFolder.rfind(run.harness.temporary.Path(), 0), 0u);
    // Exactly four bytes, the length at which the marker does not count as signalled yet.
    EXPECT_EQ(bytes, std::string(4, '\0'));
    EXPECT_EQ(fileMode, 0600u);
    EXPECT_EQ(folderMode, 0700u);
}

TEST_F(SplashLifecycle, MarkerIsNeverOpenedThroughALink) {
    kro::test::TempFolder folder;
    MarkerFile marker;
    ASSERT_TRUE(marker.Create(folder.Path()));
    std::string target = folder / "target";
    // Longer than four bytes on purpose: if the link were followed, the marker would look
    // signalled.
    std::ofstream(target) << "more than four bytes";
    std::filesystem::remove(marker.Path());
    std::filesystem::create_symlink(target, marker.Path());
    EXPECT_FALSE(marker.Signalled());
    marker.Remove(false);
    EXPECT_TRUE(std::filesystem::exists(target)); // the link went, not what it names
}

TEST_F(SplashLifecycle, OkBringsThePromptBackUntilACandidateExists) {
    SplashRun run;
    // With nothing startable the first search fails, which is what brings up the prompt.
    run.harness.processes.startable.clear();
    run.harness.windows.answers = {PromptAnswer::kOk, PromptAnswer::kOk, PromptAnswer::kOk};
    run.harness.windows.onPrompt = [&](int prompt) {
        // The disk turns up while the third prompt is open, so the search after its OK succeeds. A
        // search made just once before the prompts would miss it.
        if (prompt == 3) run.harness.processes.startable.insert(kDisc2Installer);
    };
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.harness.windows.prompts,
              std::vector<std::string>(3, "Please insert the disk labeled Lintrova and click OK."));
    EXPECT_EQ(run.harness.processes.started, std::vector<std::string>{kDisc2Installer});
    // Nobody writes to the marker here, so the splash runs for its full time.
    EXPECT_EQ(run.harness.windows.destroyedAtMs, 30000);
}

TEST_F(SplashLifecycle, CancelStartsNothingAndClosesOneSecondLater) {
    SplashRun run;
    run.harness.processes.startable.clear();
    // The search after the Cancel finds a candidate: it is still not started.
    run.harness.windows.onPrompt = [&](int) {
        run.harness.processes.startable.insert(kDisc2Installer);
    };
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.harness.windows.prompts.size(), 1u);
    EXPECT_TRUE(run.harness.processes.started.empty());
    // The window is not destroyed on the spot but at the tick after one second, long before the 30
    // s are over.
    EXPECT_EQ(run.harness.windows.destroyedAtMs, 1000);
    // No installer holds the folder, so it goes together with the marker.
    EXPECT_TRUE(std::filesystem::is_empty(run.harness.temporary.Path()));
}

TEST_F(SplashLifecycle, FailedStartIsReportedAndEndsWithStatusOne) {
    SplashRun run;
    // The candidate still counts as startable, so the run gets past the search and fails at the
    // start itself, without a prompt.
    run.harness.processes.failStart = true;
    EXPECT_EQ(run.Run(), 1);
    EXPECT_NE(run.harness.errors.str().find("cannot start the installer"), std::string::npos);
    EXPECT_EQ(run.harness.windows.destroyedAtMs, 1000);
    EXPECT_TRUE(std::filesystem::is_empty(run.harness.temporary.Path()));
}

TEST_F(SplashLifecycle, WithoutTemporaryFolderNothingIsWatched) {
    SplashRun run;
    // Without a place for the marker the installer still starts, with an empty folder name, and
    // only the full 30 s can close the window.
    run.harness.services.temporaryFolder.clear();
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.handedFolder, "");
    EXPECT_EQ(run.harness.processes.started.size(), 1u);
    EXPECT_EQ(run.harness.windows.destroyedAtMs, 30000);
}

TEST_F(SplashLifecycle, PromptSpeaksTheUsersLanguage) {
    // Languages without a text of their own, such as pt, and an empty language get the English
    // one. The two escapes in the French text are the UTF-8 bytes of an accented e.
    const std::pair<const char*, const char*> cases[] = {
        {"de", "Bitte Disk einlegen: Lintrova"},
        {"en", "Please insert the disk labeled Lintrova and click OK."},
        {"es", "Inserte el disco: Lintrova"},
        {"fr", "Ins\xC3\xA9rez le disque : Lintrova"},
        {"it", "Inserisci il disco: Lintrova"},
        {"nl", "Plaats de schijf met label Lintrova en klik op OK"},
        {"pt", "Please insert the disk labeled Lintrova and click OK."},
        {"", "Please insert the disk labeled Lintrova and click OK."},
    };
    for (const auto& [language, text] : cases) {
        // A fresh run for each language, because prompts pile up in the harness and the checks
        // look at the first.
        SplashRun run;
        run.harness.processes.startable.clear();
        run.harness.services.language = language;
        run.Run();
        // Stops the test before the element access below if no prompt came.
        ASSERT_EQ(run.harness.windows.prompts.size(), 1u) << language;
        EXPECT_EQ(run.harness.windows.prompts[0], text) << language;
    }
    EXPECT_EQ(StringResource(2, "en"), "");
}

// The drawing path for another destination size, and for a part of the picture.
TEST_F(SplashLifecycle, DibStretchesAndCopiesParts) {
    platform::FakeClock clock;
    FakeWindowSystem windows(clock);
    Dib empty;
    EXPECT_FALSE(empty.Draw(windows, 1, std::nullopt, std::nullopt, true));
    Dib picture;
    ASSERT_TRUE(picture.LoadFromResource(kSplashBitmapId));
    const platform::PaletteImage& image = picture.Image();
    // Pixels lie row by row from the top without padding. The cast widens y before the
    // multiplication.
    auto at = [](const platform::PaletteImage& p, int x, int y) {
        return p.indices[static_cast<size_t>(y) * p.width + x];
    };

    ASSERT_TRUE(picture.Draw(windows, 1, platform::Rect{10, 20, 992, 750}, std::nullopt, false));
    // Refers into windows.drawings, whose elements the next Draw may move, so it must not be used
    // after that.
    const platform::PaletteImage& doubled = windows.drawings.back().picture;
    EXPECT_EQ(windows.drawings.back().x, 10);
    EXPECT_EQ(windows.drawings.back().y, 20);
    ASSERT_EQ(doubled.width, 992);
    ASSERT_EQ(doubled.height, 750);
    // Twice the size means each source pixel covers two by two, so (5, 7) comes from (2, 3). The
    // steps 5 and 7 hit odd and even places without visiting all pixels.
    for (int y = 0; y < 750; y += 7)
        for (int x = 0; x < 992; x += 5)
            ASSERT_EQ(at(doubled, x, y), at(image, x / 2, y / 2)) << x << "," << y;

    // Half the width and a third of the height: pixels are picked, not averaged, so (247, 124) is
    // exactly source pixel (494, 372).
    ASSERT_TRUE(picture.Draw(windows, 1, platform::Rect{0, 0, 248, 125}, std::nullopt, false));
    const platform::PaletteImage& reduced = windows.drawings.back().picture;
    for (int y = 0; y < 125; ++y)
        for (int x = 0; x < 248; ++x)
            ASSERT_EQ(at(reduced, x, y), at(image, x * 2, y * 3));

    // Without a destination the part lands at its own place and size. Its pixel (9, 11) is the
    // picture's (5 + 9, 6 + 11) = (14, 17).
    ASSERT_TRUE(picture.Draw(windows, 1, std::nullopt, platform::Rect{5, 6, 10, 12}, false));
    const platform::PaletteImage& part = windows.drawings.back().picture;
    EXPECT_EQ(windows.drawings.back().x, 5);
    ASSERT_EQ(part.width, 10);
    EXPECT_EQ(at(part, 9, 11), at(image, 14, 17));

    // With DrawDib a size of -1 is the picture's; a source outside the picture draws nothing.
    size_t before = windows.drawings.size();
    ASSERT_TRUE(picture.Draw(windows, 1, platform::Rect{3, 4, -1, -1}, std::nullopt, true));
    EXPECT_EQ(windows.drawings.back().picture.width, 496);
    EXPECT_EQ(windows.drawings.back().x, 3);
    // The source would end at 490 + 10 = 500, past the width of 496. It is refused whole rather
    // than clipped.
    EXPECT_FALSE(picture.Draw(windows, 1, std::nullopt, platform::Rect{490, 0, 10, 10}, false));
    EXPECT_FALSE(picture.Draw(windows, 1, platform::Rect{0, 0, 0, 10}, std::nullopt, false));
    // The three calls since the count was taken add a single drawing, so the two refused ones left
    // no trace.
    EXPECT_EQ(windows.drawings.size(), before + 1);
}

// The splash is a setup screen: lettered in the picture's brightest colour, two words, the
// upper of six characters ("kro311") and the lower of five ("Setup"), each character one
// connected stroke; everything else is the darker picture.
TEST_F(SplashLifecycle, SplashPictureLettersTheProductAndSetup) {
    Dib picture;
    ASSERT_TRUE(picture.LoadFromResource(kSplashBitmapId));
    const platform::PaletteImage& image = picture.Image();
    auto brightness = [&](uint8_t index) {
        const platform::Rgb& c = image.palette[index];
        return c.red + c.green + c.blue;
    };
    uint8_t brightest = 0;
    // Goes through the pixels and not the palette, so a bright entry that no pixel uses cannot
    // win; entry 0 is merely the starting value.
    for (uint8_t index : image.indices)
        if (brightness(index) > brightness(brightest)) brightest = index;
    EXPECT_EQ(brightness(brightest), 3 * 255);
    // Connected strokes of that colour (8-connected), by their top and left.
    std::vector<bool> seen(image.indices.size());
    std::vector<std::pair<int, int>> strokes; // top, left
    size_t inked = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // The scan runs row by row. An unseen lettering pixel begins a new stroke, which is
            // then filled completely, so the rest of that stroke is skipped when the scan gets
            // there.
            size_t at = static_cast<size_t>(y) * image.width + x;
            if (image.indices[at] != brightest) continue;
            // Counted before the test for seen pixels, so that those reached by filling are
            // counted too.
            ++inked;
            if (seen[at]) continue;
            // A list of open pixels replaces recursion, whose depth would grow with the size of
            // the stroke.
            std::vector<std::pair<int, int>> todo{{x, y}};
            seen[at] = true;
            // The scan meets a stroke first in its highest row, so top is final at once, while
            // left may still shrink during the filling.
            int top = y;
            int left = x;
            while (!todo.empty()) {
                auto [px, py] = todo.back();
                todo.pop_back();
                left = std::min(left, px);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        int nx = px + dx;
                        int ny = py + dy;
                        // Must come before the index is formed; at x = 0 the left neighbour would
                        // otherwise be the last pixel of the row above.
                        if (nx < 0 || ny < 0 || nx >= image.width || ny >= image.height) continue;
                        size_t next = static_cast<size_t>(ny) * image.width + nx;
                        if (seen[next] || image.indices[next] != brightest) continue;
                        // Marked when it is put on the list, not when it is taken off, so a pixel
                        // with several neighbours enters once.
                        seen[next] = true;
                        todo.push_back({nx, ny});
                    }
            }
            strokes.push_back({top, left});
        }
    // A character broken in two would raise the count and two touching ones would lower it, so the
    // number also checks the drawing of the letters.
    ASSERT_EQ(strokes.size(), 11u);
    int upper = 0;
    int lower = 0;
    // A stroke belongs to the half in which its top lies, so the lower word has to begin below the
    // middle.
    for (const auto& [top, left] : strokes)
        (top < image.height / 2 ? upper : lower)++;
    EXPECT_EQ(upper, 6);
    EXPECT_EQ(lower, 5);
    // The picture has 496 * 375 = 186000 pixels, so fewer than 23250 may be lettering.
    EXPECT_LT(inked, image.indices.size() / 8); // lettering, not a white picture
}

TEST_F(SplashLifecycle, DibRefusesBrokenBitmaps) {
    std::span<const uint8_t> good = BitmapResource(kSplashBitmapId);
    ASSERT_FALSE(good.empty());
    Dib dib;
    EXPECT_TRUE(dib.Attach(good));
    EXPECT_FALSE(dib.Attach(good.first(good.size() - 1))); // pixels cut short
    // A refused bitmap also lets go of the one attached before; the Dib is empty afterwards and
    // does not keep the old picture.
    EXPECT_FALSE(dib.HasBitmap());
    EXPECT_EQ(dib.GetSize(), (Size{0, 0}));
    std::vector<uint8_t> bytes(good.begin(), good.end());
    // Byte 28 is the low byte of the bit count: 14 bytes of file header, then 14 more into the
    // info header. The rest stays valid, so this alone causes the refusal.
    bytes[28] = 24; // not 8 bits per pixel
    EXPECT_FALSE(dib.Attach(bytes));
    EXPECT_FALSE(dib.Attach({}));
    EXPECT_FALSE(dib.LoadFromResource(136));
}

} // namespace
} // namespace setup::test
