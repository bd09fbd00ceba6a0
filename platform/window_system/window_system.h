// The few window-system services a small program with one splash window needs: finding other
// programs' top-level windows, one undecorated popup with a picture, one-second timers, a modal
// OK/Cancel prompt and the message loop. Events reach the window's handler on the loop's thread.
#ifndef KRO311_PLATFORM_WINDOW_SYSTEM_WINDOW_SYSTEM_H
#define KRO311_PLATFORM_WINDOW_SYSTEM_WINDOW_SYSTEM_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace platform {

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

// An 8-bit palette picture, rows top to bottom.
struct PaletteImage {
    int width = 0;
    int height = 0;
    std::vector<Rgb> palette;
    std::vector<uint8_t> indices; // width x height
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

using WindowId = uint64_t; // 0: none

enum class PromptAnswer { kOk, kCancel };

class WindowEvents {
  public:
    virtual ~WindowEvents() = default;
    virtual void OnPaint(WindowId window) = 0;
    virtual void OnTimer(WindowId window, int timer) = 0;
    // The window is going; it still exists during the call.
    virtual void OnDestroy(WindowId window) = 0;
};

class WindowSystem {
  public:
    virtual ~WindowSystem() = default;

    // A top-level window of any program with this title (WM_NAME) or class (WM_CLASS), also
    // one a window manager reparented.
    virtual bool TopLevelWindowWithTitle(const std::string& title) = 0;
    virtual bool TopLevelWindowWithClass(const std::string& windowClass) = 0;

    // A popup without decorations or close box, with a one-pixel border, at 0,0 with an outer
    // size of 100 x 100, not shown yet. 0 when it cannot be made.
    virtual WindowId CreatePopup(const std::string& title, WindowEvents& events) = 0;
    // The outer rectangle (border included) on the screen; the client area's size at 0,0.
    virtual Rect WindowRect(WindowId window) = 0;
    virtual Rect ClientRect(WindowId window) = 0;
    virtual void SetWindowRect(WindowId window, const Rect& outer) = 0;
    virtual Rect ScreenRect() = 0;
    // Above other programs' windows from now on.
    virtual void KeepTopmost(WindowId window) = 0;
    virtual void Show(WindowId window) = 0;
    // The picture one screen pixel per picture pixel, its top-left corner at (x, y) of the client
    // area. Only during OnPaint.
    virtual void DrawPicture(WindowId window, const PaletteImage& picture, int x, int y) = 0;
    virtual void SetTimer(WindowId window, int timer, Clock::Duration period) = 0;
    virtual void KillTimer(WindowId window, int timer) = 0;
    // Calls the window's OnDestroy, then removes it.
    virtual void Destroy(WindowId window) = 0;

    // Modal: answers when the user has chosen.
    virtual PromptAnswer AskOkCancel(const std::string& text) = 0;
    // Delivers events until no window of this program is left.
    virtual void Run() = 0;
};

} // namespace platform

#endif
