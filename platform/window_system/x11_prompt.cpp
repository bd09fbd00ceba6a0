// The modal OK/Cancel prompt of the X11 window system: a bordered override-redirect window in the
// middle of the screen, above every other, answered by its buttons, Return or Escape.
#include "platform/window_system/x11_prompt.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

constexpr int kMargin = 16;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;

// The core fonts speak Latin-1; other characters become '?'.
std::string Latin1Of(const std::string& utf8) {
    std::string text;
    for (size_t i = 0; i < utf8.size(); ++i) {
        // Bytes go through unsigned char because a plain char may be signed, and a byte such as
        // 0xC3 would then compare as negative, below 0x80.
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            unsigned char next = static_cast<unsigned char>(utf8[++i]);
            // A two-byte sequence led by 0xC2 or 0xC3 covers U+0080 to U+00FF: 0xC3 0xA9 gives (3
            // << 6) | 0x29 = 0xE9.
            text.push_back(static_cast<char>(((c & 0x03) << 6) | (next & 0x3F)));
        } else if ((c & 0xC0) != 0x80) {
            // Only a lead byte adds a '?'; continuation bytes are dropped, so the three bytes E2
            // 82 AC become one '?', not three.
            text.push_back('?');
        }
    }
    return text;
}

struct Button {
    const char* label;
    PromptAnswer answer;
    int x = 0;
    int y = 0;
    // Takes window coordinates; the right and bottom edges are exclusive, so a button at x = 78
    // covers 78 to 157.
    bool Contains(int px, int py) const {
        return px >= x && px < x + kButtonWidth && py >= y && py < y + kButtonHeight;
    }
};

} // namespace

// Runs its own event loop on the display and returns only once a button or key has answered.
PromptAnswer RunX11Prompt(::Display* display, const std::string& utf8,
                          const X11PromptHooks& hooks) {
    std::string text = Latin1Of(utf8);
    int screen = DefaultScreen(display);
    XFontStruct* font = XLoadQueryFont(display, "fixed");
    // After the conversion one byte is one character, so the byte count serves as the text length
    // here and when drawing. Without the font the size is estimated.
    int textWidth = font != nullptr ? XTextWidth(font, text.c_str(), static_cast<int>(text.size()))
                                    : static_cast<int>(text.size()) * 6;
    int lineHeight = font != nullptr ? font->ascent + font->descent : 13;
    // At least wide enough for both buttons and the gap between them: a 300-pixel text gives 332,
    // a short one 208.
    int width = std::max(textWidth, 2 * kButtonWidth + kMargin) + 2 * kMargin;
    int height = 3 * kMargin + lineHeight + kButtonHeight;
    int x = (DisplayWidth(display, screen) - width) / 2;
    int y = (DisplayHeight(display, screen) - height) / 2;

    XSetWindowAttributes attributes{};
    // The window manager leaves such a window alone, so placing, raising and focusing it are all
    // done here.
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, screen);
    attributes.border_pixel = BlackPixel(display, screen);
    attributes.event_mask =
        ExposureMask | ButtonPressMask | KeyPressMask | StructureNotifyMask | VisibilityChangeMask;
    Window window =
        XCreateWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 1, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    XStoreName(display, window, kX11PromptTitle);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, screen));
    if (font != nullptr) XSetFont(display, gc, font->fid);
    Button buttons[] = {{"OK", PromptAnswer::kOk}, {"Cancel", PromptAnswer::kCancel}};
    // Centres the pair: at width 332 the buttons start at 78 and 174, leaving 78 on either side.
    int buttonsLeft = (width - 2 * kButtonWidth - kMargin) / 2;
    for (int i = 0; i < 2; ++i) {
        buttons[i].x = buttonsLeft + i * (kButtonWidth + kMargin);
        buttons[i].y = 2 * kMargin + lineHeight;
    }
    XMapRaised(display, window);
    hooks.raised(window);

    PromptAnswer answer = PromptAnswer::kCancel;
    bool answered = false;
    while (!answered) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.xany.window != window) {
            // This loop drains the display's whole queue, so events of other windows are handed
            // on; they would be lost otherwise.
            hooks.otherEvent(event);
            continue;
        }
        switch (event.type) {
        case VisibilityNotify:
            if (event.xvisibility.state != VisibilityUnobscured) {
                // Raised again whenever something covers even part of it, and the hook is told
                // after each raise.
                XRaiseWindow(display, window);
                hooks.raised(window);
            }
            break;
        case MapNotify:
            // Focus waits for the map event because X refuses it with an error for a window that
            // is not viewable.
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            break;
        case Expose:
            // A nonzero count means more expose events follow; drawing once at the last one is
            // enough, as it repaints everything.
            if (event.xexpose.count != 0) break;
            XDrawString(display, window, gc, kMargin, kMargin + lineHeight, text.c_str(),
                        static_cast<int>(text.size()));
            for (const Button& button : buttons) {
                // XDrawRectangle covers one pixel more than the size it is given, hence the - 1.
                XDrawRectangle(display, window, gc, button.x, button.y, kButtonWidth - 1,
                               kButtonHeight - 1);
                int labelWidth =
                    font != nullptr
                        ? XTextWidth(font, button.label, static_cast<int>(strlen(button.label)))
                        : 0;
                XDrawString(display, window, gc, button.x + (kButtonWidth - labelWidth) / 2,
                            button.y + (kButtonHeight + lineHeight) / 2, button.label,
                            static_cast<int>(strlen(button.label)));
            }
            break;
        case ButtonPress:
            for (const Button& button : buttons) {
                if (button.Contains(event.xbutton.x, event.xbutton.y)) {
                    answer = button.answer;
                    answered = true;
                }
            }
            break;
        case KeyPress: {
            // Index 0 is the key's unshifted symbol, so held modifiers do not matter.
            KeySym key = XLookupKeysym(&event.xkey, 0);
            if (key == XK_Return || key == XK_KP_Enter) {
                answer = PromptAnswer::kOk;
                answered = true;
            } else if (key == XK_Escape) {
                // The answer is still the initial kCancel.
                answered = true;
            }
            break;
        }
        default:
            break;
        }
    }
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    // Zero tells the hook that the prompt's window is gone and its id must no longer be used.
    hooks.raised(0);
    if (font != nullptr) XFreeFont(display, font);
    // Xlib buffers requests; without the flush the window could stay on screen until the caller
    // next talks to the server.
    XFlush(display);
    return answer;
}

} // namespace platform
