// The window system of a program started without a display, for the work that needs no window
// (recording the stub's folder): no other program's window can be seen, and none can be made.
#ifndef KRO311_PLATFORM_WINDOW_SYSTEM_HEADLESS_WINDOW_SYSTEM_H
#define KRO311_PLATFORM_WINDOW_SYSTEM_HEADLESS_WINDOW_SYSTEM_H

#include "platform/window_system/window_system.h"

namespace platform {

class HeadlessWindowSystem final : public WindowSystem {
  public:
    bool TopLevelWindowWithTitle(const std::string&) override { return false; }
    bool TopLevelWindowWithClass(const std::string&) override { return false; }
    WindowId CreatePopup(const std::string&, WindowEvents&) override { return 0; }
    Rect WindowRect(WindowId) override { return {}; }
    Rect ClientRect(WindowId) override { return {}; }
    void SetWindowRect(WindowId, const Rect&) override {}
    Rect ScreenRect() override { return {}; }
    void KeepTopmost(WindowId) override {}
    void Show(WindowId) override {}
    void DrawPicture(WindowId, const PaletteImage&, int, int) override {}
    void SetTimer(WindowId, int, Clock::Duration) override {}
    void KillTimer(WindowId, int) override {}
    void Destroy(WindowId) override {}
    // Nobody could answer: as if the prompt were cancelled.
    PromptAnswer AskOkCancel(const std::string&) override { return PromptAnswer::kCancel; }
    void Run() override {}
};

} // namespace platform

#endif
