// The window system on an X11 display through Xlib. The popup is an override-redirect window:
// no window manager decorates, moves or closes it.
#ifndef KRO311_PLATFORM_WINDOW_SYSTEM_X11_WINDOW_SYSTEM_H
#define KRO311_PLATFORM_WINDOW_SYSTEM_X11_WINDOW_SYSTEM_H

#include <map>
#include <memory>
#include <utility>

#include "platform/window_system/window_system.h"

namespace platform {

class X11WindowSystem final : public WindowSystem {
  public:
    // The display $DISPLAY names; nothing when it cannot be opened.
    static std::unique_ptr<X11WindowSystem> Open(Clock& clock);
    ~X11WindowSystem() override;
    X11WindowSystem(const X11WindowSystem&) = delete;
    X11WindowSystem& operator=(const X11WindowSystem&) = delete;

    bool TopLevelWindowWithTitle(const std::string& title) override;
    bool TopLevelWindowWithClass(const std::string& windowClass) override;
    WindowId CreatePopup(const std::string& title, WindowEvents& events) override;
    Rect WindowRect(WindowId window) override;
    Rect ClientRect(WindowId window) override;
    void SetWindowRect(WindowId window, const Rect& outer) override;
    Rect ScreenRect() override;
    void KeepTopmost(WindowId window) override;
    void Show(WindowId window) override;
    void DrawPicture(WindowId window, const PaletteImage& picture, int x, int y) override;
    void SetTimer(WindowId window, int timer, Clock::Duration period) override;
    void KillTimer(WindowId window, int timer) override;
    void Destroy(WindowId window) override;
    PromptAnswer AskOkCancel(const std::string& text) override;
    void Run() override;

  private:
    struct Display;
    struct Popup {
        WindowEvents* events = nullptr;
        bool topmost = false;
    };
    struct Timer {
        Clock::Duration period{};
        Clock::Duration due{};
    };

    X11WindowSystem(Clock& clock, std::unique_ptr<Display> display);
    // Handles one event for the popups; answers false for an event it does not know.
    bool Dispatch(const void* event);
    void FireDueTimers();
    // Raises a topmost popup, or while the prompt is up puts it right below the prompt.
    void KeepOnTop(WindowId window);

    Clock& clock_;
    std::unique_ptr<Display> display_;
    std::map<WindowId, Popup> popups_;
    std::map<std::pair<WindowId, int>, Timer> timers_;
    WindowId prompt_ = 0; // the modal prompt while it is up
};

} // namespace platform

#endif
