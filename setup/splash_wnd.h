// The stub's only window: the splash picture centred on the screen while the installer starts.
// It closes, and with it the program ends, when the installer has written more than 4 bytes into
// the marker file, when the user cancelled the disk prompt, when the installer could not be
// started, or after 30 seconds.
#ifndef KRO311_SETUP_SPLASH_WND_H
#define KRO311_SETUP_SPLASH_WND_H

#include <cstdint>

#include "setup/dib.h"
#include "setup/marker_file.h"
#include "setup/setup_services.h"

namespace setup {

class SetupApp;

class SplashWnd final : public platform::WindowEvents {
  public:
    static constexpr int kTimerId = 1;
    static constexpr int32_t kTickMs = 1000;
    static constexpr int32_t kLifetimeMs = 30000;
    static constexpr int kLeftShift = 8;

    SplashWnd(SetupServices& services, SetupApp& app) : services_(services), app_(app) {}
    ~SplashWnd() override;
    SplashWnd(const SplashWnd&) = delete;
    SplashWnd& operator=(const SplashWnd&) = delete;

    // Creates the window and runs its creation (picture, marker, prompt, installer, timer).
    bool Create();
    bool StartFailed() const { return startFailed_; }
    bool Cancelled() const { return cancelled_; }
    platform::WindowId Window() const { return window_; }
    const MarkerFile& Marker() const { return marker_; }

    void OnPaint(platform::WindowId window) override;
    void OnTimer(platform::WindowId window, int timer) override;
    void OnDestroy(platform::WindowId window) override;

  private:
    int OnCreate();
    void PlaceWindow();
    void Close();

    SetupServices& services_;
    SetupApp& app_;
    platform::WindowId window_ = 0;
    MarkerFile marker_;
    int32_t elapsedMs_ = 0;
    Dib picture_;
    bool oldNt_ = false; // drawing always goes through the one-to-one path here
    bool cancelled_ = false;
    bool startFailed_ = false;
};

// Moves a window so that it is centred on the screen, keeping its size.
void CenterWindowOnScreen(platform::WindowSystem& windows, platform::WindowId window);

} // namespace setup

#endif
