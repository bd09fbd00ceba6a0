// The modal OK/Cancel prompt of the X11 window system: a bordered override-redirect window in
// the middle of the screen, above every other, answered by its buttons, Return or Escape. It
// raises itself whenever something covers it; the program's own windows that keep themselves
// on top then go right below it (raised), so that they never hide it.
#ifndef KRO311_PLATFORM_WINDOW_SYSTEM_X11_PROMPT_H
#define KRO311_PLATFORM_WINDOW_SYSTEM_X11_PROMPT_H

#include <X11/Xlib.h>

#include <functional>
#include <string>

#include "platform/window_system/window_system.h"

namespace platform {

struct X11PromptHooks {
    // Events for other windows that arrive meanwhile.
    std::function<void(const XEvent&)> otherEvent;
    // The prompt has been mapped or raised above everything (its window, 0 once it is gone).
    std::function<void(Window prompt)> raised;
};

// The window's name, for tools that look at the screen.
inline constexpr const char kX11PromptTitle[] = "Setup prompt";

PromptAnswer RunX11Prompt(::Display* display, const std::string& text, const X11PromptHooks& hooks);

} // namespace platform

#endif
