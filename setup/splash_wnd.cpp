// The stub's only window: the splash picture centred on the screen while the installer starts.
#include "setup/splash_wnd.h"

#include "setup/resources.h"
#include "setup/setup_app.h"

namespace setup {

// Runs the splash window from creation to removal. Create opens the popup and calls OnCreate,
// which shows the picture before the disk prompt can block, makes the marker file, and starts the
// installer with the marker's folder. After that only the timer acts: each tick weighs the elapsed
// time, the two failure flags and the marker, and may close the window. OnDestroy then removes the
// marker.
void CenterWindowOnScreen(platform::WindowSystem& windows, platform::WindowId window) {
    platform::Rect screen = windows.ScreenRect();
    platform::Rect rect = windows.WindowRect(window);
    rect.x = (screen.width - rect.width) / 2;
    rect.y = (screen.height - rect.height) / 2;
    windows.SetWindowRect(window, rect);
}

// OnDestroy sets window_ to 0, so a window that has already gone is not destroyed a second time.
SplashWnd::~SplashWnd() {
    if (window_ != 0) services_.windows.Destroy(window_);
}

bool SplashWnd::Create() {
    window_ = services_.windows.CreatePopup(kSplashTitle, *this);
    if (window_ == 0) return false;
    if (OnCreate() != 0) {
        services_.windows.Destroy(window_);
        return false;
    }
    return true;
}

void SplashWnd::PlaceWindow() {
    platform::WindowSystem& windows = services_.windows;
    picture_.LoadFromResource(kSplashBitmapId);
    platform::Rect outer = windows.WindowRect(window_);
    platform::Rect client = windows.ClientRect(window_);
    // Both side borders together, rounded down to an even number: outer 107 and client 100 give 6.
    // The height gets the same allowance.
    int frame = 2 * ((outer.width - client.width) / 2);
    Size size = picture_.GetSize();
    windows.SetWindowRect(window_, {0, 0, size.width + frame, size.height + frame});
    CenterWindowOnScreen(windows, window_);
    platform::Rect placed = windows.WindowRect(window_);
    placed.x -= kLeftShift;
    windows.SetWindowRect(window_, placed);
    windows.KeepTopmost(window_);
    windows.Show(window_);
}

int SplashWnd::OnCreate() {
    PlaceWindow();
    marker_.Create(services_.temporaryFolder);
    std::string prompt = DiskPrompt(services_.language);
    const std::vector<InstallerCandidate>& candidates = app_.Candidates();
    int index = FindInstallerCandidate(candidates, services_.processes);
    // The search runs again after Cancel too, so index can be valid while cancelled_ is set; the
    // start below therefore tests both.
    while (index == -1 && !cancelled_) {
        if (services_.windows.AskOkCancel(prompt) == platform::PromptAnswer::kCancel)
            cancelled_ = true;
        index = FindInstallerCandidate(candidates, services_.processes);
    }
    if (index != -1 && !cancelled_) {
        const std::string& path = candidates[static_cast<size_t>(index)].path;
        // Without a marker the installer still starts; Signalled then stays false and the window
        // closes at its lifetime.
        if (services_.processes.Start(path, marker_.Folder())) {
            marker_.LendFolder();
        } else {
            services_.errors << "setup: cannot start the installer " << path << "\n";
            startFailed_ = true;
        }
    }
    elapsedMs_ = 0;
    services_.windows.SetTimer(window_, kTimerId, std::chrono::milliseconds(kTickMs));
    return 0;
}

void SplashWnd::Close() {
    services_.windows.KillTimer(window_, kTimerId);
    services_.windows.Destroy(window_);
}

void SplashWnd::OnTimer(platform::WindowId, int timer) {
    if (timer != kTimerId) return;
    services_.processes.ReapFinished();
    elapsedMs_ += kTickMs;
    // Time is counted in ticks: the 30th brings 30000. A cancelled prompt or failed start closes
    // at the first tick.
    if (elapsedMs_ >= kLifetimeMs || cancelled_ || startFailed_) {
        Close();
        return;
    }
    if (marker_.Signalled()) Close();
}

void SplashWnd::OnDestroy(platform::WindowId) {
    // The installer's temporary files go into the marker's folder, often after the stub is gone.
    marker_.Remove(services_.processes.AnyStillRunning());
    window_ = 0;
}

void SplashWnd::OnPaint(platform::WindowId window) {
    picture_.Draw(services_.windows, window, std::nullopt, std::nullopt, !oldNt_);
}

} // namespace setup
