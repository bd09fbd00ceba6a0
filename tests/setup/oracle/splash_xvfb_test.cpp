// The real program on an Xvfb screen of 1024 x 768: the splash window's outer rectangle and
// pixels as xwininfo and ImageMagick see them, the single-instance checks, and the disk prompt
// on the screen and answered through the X server's test extension.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// After GoogleTest: Xlib's macros (None, Bool) would break its templates.
#include "tests/test_paths.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string Output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    pclose(pipe);
    return text;
}

bool ToolMissing(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0;
}

// A child process with extra environment entries and no error output; ended and collected at
// the end.
class Child {
  public:
    Child(const std::vector<std::string>& arguments, const std::vector<std::string>& extra) {
        std::vector<std::string> environment(extra);
        for (char** entry = environ; *entry != nullptr; ++entry)
            environment.emplace_back(*entry);
        std::vector<char*> env;
        for (std::string& entry : environment)
            env.push_back(entry.data());
        env.push_back(nullptr);
        std::vector<std::string> copy(arguments);
        std::vector<char*> argv;
        for (std::string& argument : copy)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The exit status once it has ended within the time; nothing when it runs on.
    std::optional<int> Wait(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    bool Started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

class SplashXvfb : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xwininfo", "import", "compare", "convert"}) {
            if (!ToolMissing(tool)) continue;
            const char* ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true") FAIL() << tool << " is missing";
            GTEST_SKIP() << tool << " is missing";
        }
        char pattern[] = "/tmp/kro-xvfb-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // Xvfb picks a free display itself and writes its number to the pipe. Without
        // -noreset the server resets whenever its last client leaves, and a client connecting
        // during that reset (the stub, just after a polling xwininfo) is refused.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        xvfb_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]),
                                               "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                                               "-noreset"},
                      std::vector<std::string>{});
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number.push_back(c);
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display_ = ":" + number;

        std::filesystem::create_directories(folder_ + "/disc/VUVEVU");
        std::filesystem::copy_file(KRO_SETUP_FAKE_INSTALLER, folder_ + "/disc/VUVEVU/LINTROVA.EXE");
        std::filesystem::create_directories(folder_ + "/tmp");
        std::ofstream(folder_ + "/registry") << "[Software\\Kelm\\LintrovaInstaller]\n"
                                             << folder_ << "/disc=1\n";
        std::ofstream(folder_ + "/registry-no-disc") << "[Software\\Kelm\\LintrovaInstaller]\n"
                                                     << folder_ << "/no-disc=1\n";
    }
    void TearDown() override {
        xvfb_.reset();
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    // With the registry naming the disc that holds the installer, or one that does not.
    std::unique_ptr<Child> StartSetup(const char* registry = "registry") {
        return std::make_unique<Child>(
            std::vector<std::string>{KRO_SETUP_PROGRAM},
            std::vector<std::string>{
                "DISPLAY=" + display_, "KRO311_REGISTRY=" + folder_ + "/" + registry,
                "TMPDIR=" + folder_ + "/tmp", "KRO_SETUP_INSTALLER_MODE=idle", "LANG=C"});
    }
    std::string X(const std::string& command) {
        return Output("DISPLAY=" + display_ + " " + command + " 2>/dev/null");
    }
    int SplashWindows() {
        std::string tree = X("xwininfo -root -tree");
        int count = 0;
        for (size_t at = tree.find("\"Autorun Stub\""); at != std::string::npos;
             at = tree.find("\"Autorun Stub\"", at + 1))
            ++count;
        return count;
    }
    bool WaitForSplash(bool present) {
        for (int i = 0; i < 250; ++i) {
            if ((SplashWindows() > 0) == present) return true;
            std::this_thread::sleep_for(40ms);
        }
        return false;
    }

    std::string folder_;
    std::string display_;
    std::optional<Child> xvfb_;
};

int Field(const std::string& info, const std::string& name) {
    std::smatch match;
    std::regex pattern(name + ":\\s*(-?[0-9]+)");
    return std::regex_search(info, match, pattern) ? std::stoi(match[1]) : -100000;
}

TEST_F(SplashXvfb, WindowPictureAndSingleInstance) {
    auto first = StartSetup();
    ASSERT_TRUE(first->Started());
    ASSERT_TRUE(WaitForSplash(true));

    // The window is placed and painted after it appears: on a loaded machine that takes a
    // while, so the checks are repeated until they hold or the time is up.
    std::string info;
    std::string difference;
    const std::string shot = folder_ + "/screen.png";
    const std::string expected = folder_ + "/expected.png";
    const std::string crop = folder_ + "/crop.png";
    Output(std::string("convert -size 498x377 xc:black ") + KRO_SETUP_SPLASH_BMP +
           " -geometry +1+1 -composite " + expected);
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::this_thread::sleep_for(200ms);
        info = X("xwininfo -name 'Autorun Stub'");
        if (Field(info, "Absolute upper-left X") != 255) continue;
        // The screen there: a black border around exactly the generated picture.
        X("import -window root " + shot);
        Output("convert " + shot + " -crop 498x377+255+195 +repage " + crop);
        difference = Output("compare -metric AE " + crop + " " + expected + " null: 2>&1");
        if (difference.substr(0, difference.find_first_of(" \n")) == "0") break;
    }
    int border = Field(info, "Border width");
    EXPECT_EQ(border, 1);
    EXPECT_EQ(Field(info, "Width") + 2 * border, 498) << info;
    EXPECT_EQ(Field(info, "Height") + 2 * border, 377) << info;
    EXPECT_EQ(Field(info, "Absolute upper-left X"), 255) << info;
    EXPECT_EQ(Field(info, "Absolute upper-left Y"), 195) << info;
    EXPECT_EQ(difference.substr(0, difference.find_first_of(" \n")), "0") << difference;

    // A second stub ends at once and opens nothing.
    auto second = StartSetup();
    EXPECT_EQ(second->Wait(10s), 0);
    EXPECT_EQ(SplashWindows(), 1);

    first.reset();
    ASSERT_TRUE(WaitForSplash(false));

    // So does one started while the scanning application's main window is there.
    Display* display = XOpenDisplay(display_.c_str());
    ASSERT_NE(display, nullptr);
    Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 50, 50, 0, 0, 0);
    std::string name = "zpm";
    std::string windowClass = "ZPMMainWndClass";
    XClassHint hint{name.data(), windowClass.data()};
    XSetClassHint(display, window, &hint);
    XMapWindow(display, window);
    XSync(display, False);
    auto third = StartSetup();
    EXPECT_EQ(third->Wait(10s), 0);
    EXPECT_EQ(SplashWindows(), 0);
    XCloseDisplay(display);
}

TEST_F(SplashXvfb, NoDisplayIsOneLineAndStatusOne) {
    std::string out =
        Output(std::string("env -u DISPLAY ") + KRO_SETUP_PROGRAM + " 2>&1; echo \"status=$?\"");
    EXPECT_EQ(out, "setup: cannot open the X display\nstatus=1\n");
}

// The disk prompt with no installer to be found: above the splash on the screen, also after the
// splash was raised over it, and answered by the real keyboard and mouse (XTest), the pointer
// and the keys reaching whatever the screen shows there.
enum class PromptInput { kEscape, kClickOk, kClickCancel };

struct PromptCase {
    const char* name;
    std::vector<PromptInput> inputs; // all but the last bring the prompt back
};

const PromptCase kPromptCases[] = {
    {"EscapeEnds", {PromptInput::kEscape}},
    {"CancelButtonEnds", {PromptInput::kClickCancel}},
    {"OkAsksAgainThenCancelEnds", {PromptInput::kClickOk, PromptInput::kClickCancel}},
};

class SplashPromptXvfb : public SplashXvfb, public ::testing::WithParamInterface<PromptCase> {
  protected:
    struct Place {
        unsigned long id = 0;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    // The prompt's window, once one other than the last is on the screen.
    std::optional<Place> WaitForPrompt(unsigned long notThis) {
        for (int attempt = 0; attempt < 250; ++attempt) {
            std::string info = X("xwininfo -name 'Setup prompt'");
            std::smatch match;
            if (std::regex_search(info, match, std::regex("Window id: (0x[0-9a-f]+)"))) {
                Place place{std::stoul(match[1], nullptr, 16), Field(info, "Absolute upper-left X"),
                            Field(info, "Absolute upper-left Y"), Field(info, "Width"),
                            Field(info, "Height")};
                if (place.id != notThis && place.width > 0) return place;
            }
            std::this_thread::sleep_for(40ms);
        }
        return std::nullopt;
    }
    // How many pixels of the prompt's area on the screen differ from the splash picture there.
    long DifferingFromSplash(const Place& place) {
        std::string geometry = std::to_string(place.width) + "x" + std::to_string(place.height) +
                               "+" + std::to_string(place.x) + "+" + std::to_string(place.y);
        X("import -window root " + folder_ + "/screen.png");
        Output("convert " + folder_ + "/screen.png -crop " + geometry + " +repage " + folder_ +
               "/shown.png");
        Output("convert " + folder_ + "/splash-screen.png -crop " + geometry + " +repage " +
               folder_ + "/splash-part.png");
        std::string count = Output("compare -metric AE " + folder_ + "/shown.png " + folder_ +
                                   "/splash-part.png null: 2>&1");
        try {
            return std::stol(count);
        } catch (const std::exception&) {
            return -1;
        }
    }
    // Most of the prompt shows, now or after a while.
    bool PromptShows(const Place& place) {
        long area = static_cast<long>(place.width) * place.height;
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (DifferingFromSplash(place) > area / 2) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
};

TEST_P(SplashPromptXvfb, ShowsAboveTheSplashAndAnswers) {
    // The splash picture where the window puts it: its outer corner at 255,195, a 1-pixel border.
    Output(std::string("convert -size 1024x768 xc:black ") + KRO_SETUP_SPLASH_BMP +
           " -geometry +256+196 -composite " + folder_ + "/splash-screen.png");
    auto setup = StartSetup("registry-no-disc");
    ASSERT_TRUE(setup->Started());
    ASSERT_TRUE(WaitForSplash(true));
    Display* display = XOpenDisplay(display_.c_str());
    ASSERT_NE(display, nullptr);
    std::optional<Place> prompt = WaitForPrompt(0);
    ASSERT_TRUE(prompt.has_value());
    // Inside the splash's area, so it has to be above it to be seen.
    EXPECT_GT(prompt->x, 256);
    EXPECT_LT(prompt->x + prompt->width, 256 + 496);
    EXPECT_TRUE(PromptShows(*prompt));

    // Someone raises the splash over it: the prompt comes back on top.
    std::string splashInfo = X("xwininfo -name 'Autorun Stub'");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(splashInfo, match, std::regex("Window id: (0x[0-9a-f]+)")));
    XRaiseWindow(display, std::stoul(match[1], nullptr, 16));
    XSync(display, False);
    EXPECT_TRUE(PromptShows(*prompt));

    const std::vector<PromptInput>& inputs = GetParam().inputs;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i] == PromptInput::kEscape) {
            KeyCode escape = XKeysymToKeycode(display, XK_Escape);
            XTestFakeKeyEvent(display, escape, True, CurrentTime);
            XTestFakeKeyEvent(display, escape, False, CurrentTime);
        } else {
            // The buttons sit side by side in the middle of the prompt, 28 pixels above its
            // foot at their centre: OK 48 pixels left of the middle, Cancel 48 right of it.
            int middle = prompt->x + prompt->width / 2;
            int x = inputs[i] == PromptInput::kClickOk ? middle - 48 : middle + 48;
            XTestFakeMotionEvent(display, DefaultScreen(display), x,
                                 prompt->y + prompt->height - 28, CurrentTime);
            XTestFakeButtonEvent(display, 1, True, CurrentTime);
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
        }
        XSync(display, False);
        if (i + 1 == inputs.size()) break;
        std::optional<Place> again = WaitForPrompt(prompt->id);
        ASSERT_TRUE(again.has_value()) << "no prompt after input " << i;
        prompt = again;
        EXPECT_FALSE(setup->Wait(0ms).has_value()); // still running
        EXPECT_TRUE(PromptShows(*prompt));
    }
    // Cancelled: the stub closes at its next tick and ends.
    EXPECT_EQ(setup->Wait(20s), 0);
    XCloseDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplashPromptXvfb, ::testing::ValuesIn(kPromptCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
