// The modal OK/Cancel prompt of the X11 window system: a bordered override-redirect window in
// the middle of the screen, above every other, answered by its buttons, Return or Escape.
#ifndef KRO311_PLATFORM_WINDOW_SYSTEM_X11_PROMPT_H
#define KRO311_PLATFORM_WINDOW_SYSTEM_X11_PROMPT_H

#include <X11/Xlib.h>

#include <functional>
#include <string>

#include "platform/window_system/window_system.h"

namespace platform {

// Events for other windows that arrive meanwhile go to otherEvent.
PromptAnswer RunX11Prompt(::Display* display, const std::string& text,
                          const std::function<void(const XEvent&)>& otherEvent);

} // namespace platform

#endif
