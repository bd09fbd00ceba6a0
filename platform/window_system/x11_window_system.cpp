// The window system on an X11 display through Xlib.
#include "platform/window_system/x11_window_system.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/select.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/window_system/x11_prompt.h"

namespace platform {

// Runs popups on one X connection and reports to each popup's WindowEvents. CreatePopup enters a
// window in popups_, and from then on Run passes X events through Dispatch, fires due timers and
// sleeps until the connection or a timer needs it, ending once popups_ is empty. Requests are
// buffered by Xlib, so methods that change a window flush them. While a prompt is up, prompt_
// holds its window, and KeepOnTop reads it to choose where a topmost popup goes. The connection
// closes with this struct, after the destructor of X11WindowSystem has destroyed the remaining
// popups.
struct X11WindowSystem::Display {
    ::Display* connection = nullptr;
    ~Display() {
        if (connection != nullptr) XCloseDisplay(connection);
    }
};

namespace {

// Other programs' windows may vanish while the tree is walked; such errors mean nothing here.
int IgnoreError(::Display*, XErrorEvent*) {
    // Xlib ignores the returned value. Its default handler would end the process on the first such
    // error.
    return 0;
}

// Every window below parent, depth first, until found answers true.
bool AnyWindowBelow(::Display* display, Window parent, const std::function<bool(Window)>& found) {
    Window root = 0;
    Window parentOfParent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // A zero result, as for a window that has just gone, counts as no match, and the walk goes on
    // with its siblings.
    if (XQueryTree(display, parent, &root, &parentOfParent, &children, &count) == 0) return false;
    std::vector<Window> list(children, children + count);
    // The ids are already copied, so Xlib's list can go before the recursion, and the early return
    // below leaks nothing.
    if (children != nullptr) XFree(children);
    for (Window child : list)
        if (found(child) || AnyWindowBelow(display, child, found)) return true;
    return false;
}

// A pixel value of the visual for a colour, from its channel masks.
unsigned long PixelOf(const Visual* visual, const Rgb& colour) {
    // Finds the lowest set bit and the width of the mask, then fits the 8-bit value to that width.
    // With mask 0xF800 the shift is 11 and the width 5, so 200 becomes 200 >> 3 = 25, placed as
    // 0xC800. A 10-bit channel scales up instead: 200 << 2 = 800.
    auto channel = [](unsigned long mask, uint8_t value) -> unsigned long {
        // Without a set bit the search for the shift below would never stop.
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1) == 0)
            ++shift;
        int bits = 0;
        while (((mask >> (shift + bits)) & 1) != 0)
            ++bits;
        unsigned long scaled = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8)
                                         : static_cast<unsigned long>(value) >> (8 - bits);
        return (scaled << shift) & mask;
    };
    return channel(visual->red_mask, colour.red) | channel(visual->green_mask, colour.green) |
           channel(visual->blue_mask, colour.blue);
}

} // namespace

std::unique_ptr<X11WindowSystem> X11WindowSystem::Open(Clock& clock) {
    auto display = std::make_unique<Display>();
    display->connection = XOpenDisplay(nullptr);
    if (display->connection == nullptr) return nullptr;
    // The handler holds for the whole process, so failed requests on the program's own windows are
    // silent too and show only in return values.
    XSetErrorHandler(IgnoreError);
    // The constructor is private, which rules out std::make_unique here.
    return std::unique_ptr<X11WindowSystem>(new X11WindowSystem(clock, std::move(display)));
}

X11WindowSystem::X11WindowSystem(Clock& clock, std::unique_ptr<Display> display)
    : clock_(clock), display_(std::move(display)) {}

X11WindowSystem::~X11WindowSystem() {
    // display_ is a member and is released only after this body, so the connection is still open.
    // OnDestroy is not called on this path.
    for (const auto& [window, popup] : popups_)
        XDestroyWindow(display_->connection, static_cast<Window>(window));
}

bool X11WindowSystem::TopLevelWindowWithTitle(const std::string& title) {
    ::Display* display = display_->connection;
    // Searches the whole tree below the root, not just its direct children, because window
    // managers usually put a program's window inside a frame of their own. The title must match
    // exactly.
    return AnyWindowBelow(display, DefaultRootWindow(display), [&](Window window) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) == 0 || name == nullptr) return false;
        bool same = title == name;
        XFree(name);
        return same;
    });
}

bool X11WindowSystem::TopLevelWindowWithClass(const std::string& windowClass) {
    ::Display* display = display_->connection;
    return AnyWindowBelow(display, DefaultRootWindow(display), [&](Window window) {
        // Xlib allocates both strings of the hint, so both are freed whatever the comparison
        // gives. Only the class part is compared, not the instance name.
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint) == 0) return false;
        bool same = hint.res_class != nullptr && windowClass == hint.res_class;
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
        return same;
    });
}

// The window starts unmapped, at a placeholder size: 98 x 98 inside a border of 1, so 100 x 100
// outside. SetWindowRect and Show do the rest. Only a pointer to events is kept, so the object
// must outlive the popup. Returns 0 on failure.
WindowId X11WindowSystem::CreatePopup(const std::string& title, WindowEvents& events) {
    ::Display* display = display_->connection;
    int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = None; // the picture covers the whole client area
    attributes.border_pixel = BlackPixel(display, screen);
    attributes.event_mask = ExposureMask | VisibilityChangeMask | StructureNotifyMask;
    // Depth and visual are copied from the root window; DrawPicture builds its image for the
    // screen's defaults, which are the root's.
    Window window =
        XCreateWindow(display, RootWindow(display, screen), 0, 0, 98, 98, 1, CopyFromParent,
                      InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixmap | CWBorderPixel | CWEventMask, &attributes);
    if (window == 0) return 0;
    XStoreName(display, window, title.c_str());
    // XClassHint wants writable char pointers, hence the local string; XSetClassHint stores the
    // text in a window property before it goes out of scope. TopLevelWindowWithClass("setup")
    // finds such a window.
    std::string name = "setup";
    XClassHint hint{name.data(), name.data()};
    XSetClassHint(display, window, &hint);
    popups_[window] = Popup{&events, false};
    return window;
}

Rect X11WindowSystem::WindowRect(WindowId window) {
    ::Display* display = display_->connection;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, static_cast<Window>(window), &attributes) == 0) return {};
    int x = 0;
    int y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, so the inside's origin is translated
    // to the root. It lies within the border: a new popup's inside starts at (1, 1), and taking
    // off the border of 1 gives (0, 0, 100, 100).
    XTranslateCoordinates(display, static_cast<Window>(window), attributes.root, 0, 0, &x, &y,
                          &child);
    int border = attributes.border_width;
    return {x - border, y - border, attributes.width + 2 * border, attributes.height + 2 * border};
}

Rect X11WindowSystem::ClientRect(WindowId window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_->connection, static_cast<Window>(window), &attributes) == 0)
        return {};
    return {0, 0, attributes.width, attributes.height};
}

// The inverse of WindowRect: an outer size of 498 x 377 with a border of 1 sets an inside of 496 x
// 375. The inside is kept at 1 or more, since X rejects a window of zero width or height.
void X11WindowSystem::SetWindowRect(WindowId window, const Rect& outer) {
    ::Display* display = display_->connection;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, static_cast<Window>(window), &attributes) == 0) return;
    int border = attributes.border_width;
    // X places the border's outer corner and sizes the inside.
    XMoveResizeWindow(display, static_cast<Window>(window), outer.x, outer.y,
                      static_cast<unsigned>(std::max(1, outer.width - 2 * border)),
                      static_cast<unsigned>(std::max(1, outer.height - 2 * border)));
    XFlush(display);
}

Rect X11WindowSystem::ScreenRect() {
    ::Display* display = display_->connection;
    int screen = DefaultScreen(display);
    return {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

void X11WindowSystem::KeepTopmost(WindowId window) {
    auto found = popups_.find(window);
    if (found == popups_.end()) return;
    // The flag outlasts this one raise: Dispatch and the prompt's hook look at it to put the popup
    // back on top later.
    found->second.topmost = true;
    KeepOnTop(window);
}

void X11WindowSystem::Show(WindowId window) {
    // Mapping makes the server send Expose events, and through them Dispatch asks for the first
    // OnPaint.
    XMapRaised(display_->connection, static_cast<Window>(window));
    XFlush(display_->connection);
}

void X11WindowSystem::DrawPicture(WindowId window, const PaletteImage& picture, int x, int y) {
    ::Display* display = display_->connection;
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.indices.size() < static_cast<size_t>(picture.width) * picture.height)
        return;
    int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    // All 256 entries exist even for a shorter palette, so any index byte stays in range; those
    // past the palette give pixel 0.
    std::vector<unsigned long> pixels(256, 0);
    for (size_t i = 0; i < picture.palette.size() && i < pixels.size(); ++i)
        pixels[i] = PixelOf(visual, picture.palette[i]);
    // Created without data first, because Xlib works out bytes_per_line from the depth and the
    // 32-bit row padding, and the buffer is sized from that.
    XImage* image = XCreateImage(
        display, visual, static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0, nullptr,
        static_cast<unsigned>(picture.width), static_cast<unsigned>(picture.height), 32, 0);
    if (image == nullptr) return;
    std::vector<char> bytes(static_cast<size_t>(image->bytes_per_line) * picture.height);
    image->data = bytes.data();
    for (int row = 0; row < picture.height; ++row)
        for (int column = 0; column < picture.width; ++column)
            XPutPixel(image, column, row,
                      pixels[picture.indices[static_cast<size_t>(row) * picture.width + column]]);
    GC gc = XCreateGC(display, static_cast<Window>(window), 0, nullptr);
    XPutImage(display, static_cast<Window>(window), gc, image, 0, 0, x, y,
              static_cast<unsigned>(picture.width), static_cast<unsigned>(picture.height));
    XFreeGC(display, gc);
    image->data = nullptr; // the vector owns the bytes
    XDestroyImage(image);
    XFlush(display);
}

void X11WindowSystem::SetTimer(WindowId window, int timer, Clock::Duration period) {
    // Setting a timer that already runs replaces it and starts its period afresh. The first call
    // comes one full period from now.
    timers_[{window, timer}] = Timer{period, clock_.Now() + period};
}

void X11WindowSystem::KillTimer(WindowId window, int timer) {
    timers_.erase({window, timer});
}

void X11WindowSystem::Destroy(WindowId window) {
    auto found = popups_.find(window);
    if (found == popups_.end()) return;
    // The handler runs while the window and its entry still exist. It may change popups_, so the
    // entry is erased by its key afterwards rather than through found.
    found->second.events->OnDestroy(window);
    std::erase_if(timers_, [&](const auto& entry) { return entry.first.first == window; });
    popups_.erase(window);
    XDestroyWindow(display_->connection, static_cast<Window>(window));
    XFlush(display_->connection);
}

PromptAnswer X11WindowSystem::AskOkCancel(const std::string& text) {
    X11PromptHooks hooks;
    // Popups go on repainting and raising themselves during the prompt. Timers fire only from Run,
    // so they wait until the prompt is answered.
    hooks.otherEvent = [this](const XEvent& event) { Dispatch(&event); };
    hooks.raised = [this](Window prompt) {
        // Must be set before the loop, since KeepOnTop reads it. With 0, when the prompt is gone,
        // the topmost popups go back to the very top.
        prompt_ = prompt;
        for (const auto& [window, popup] : popups_)
            if (popup.topmost) KeepOnTop(window);
    };
    return RunX11Prompt(display_->connection, text, hooks);
}

void X11WindowSystem::KeepOnTop(WindowId window) {
    ::Display* display = display_->connection;
    if (prompt_ == 0) {
        XRaiseWindow(display, static_cast<Window>(window));
    } else {
        // Right below the program's own prompt, above everything else: raising it over the
        // prompt would hide the only thing the user can answer.
        XWindowChanges changes{};
        changes.sibling = static_cast<Window>(prompt_);
        changes.stack_mode = Below;
        XConfigureWindow(display, static_cast<Window>(window), CWSibling | CWStackMode, &changes);
    }
    XFlush(display);
}

// The event comes as a plain pointer so that the header needs no Xlib.
bool X11WindowSystem::Dispatch(const void* data) {
    const XEvent& event = *static_cast<const XEvent*>(data);
    auto found = popups_.find(event.xany.window);
    if (found == popups_.end()) return false;
    // count tells how many Expose events are still to follow. An uncovering that arrives as 2, 1,
    // 0 leads to one OnPaint, at the last. The handler may destroy the popup, so found is not used
    // after it.
    if (event.type == Expose && event.xexpose.count == 0) {
        found->second.events->OnPaint(found->first);
    } else if (event.type == VisibilityNotify && found->second.topmost &&
               event.xvisibility.state != VisibilityUnobscured) {
        KeepOnTop(found->first);
    }
    return true;
}

void X11WindowSystem::FireDueTimers() {
    Clock::Duration now = clock_.Now();
    // Due timers are gathered first because OnTimer may set or kill timers or destroy popups,
    // which would disturb a walk over timers_. The second loop therefore checks again that both
    // still exist.
    std::vector<std::pair<WindowId, int>> due;
    for (auto& [key, timer] : timers_) {
        if (timer.due > now) continue;
        due.push_back(key);
        // Keeps the rhythm but drops most missed turns. With due 100, period 50 and now 300, the
        // next due time is 300, not 150: one more call follows at once, then one at 350.
        timer.due = std::max(timer.due + timer.period, now);
    }
    for (const auto& [window, timer] : due) {
        auto found = popups_.find(window);
        if (found != popups_.end() && timers_.count({window, timer}) != 0)
            found->second.events->OnTimer(window, timer);
    }
}

void X11WindowSystem::Run() {
    ::Display* display = display_->connection;
    int descriptor = ConnectionNumber(display);
    while (!popups_.empty()) {
        XFlush(display);
        // A handler may destroy the last popup, so popups_ is checked before each event.
        while (!popups_.empty() && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            Dispatch(&event);
        }
        FireDueTimers();
        if (popups_.empty()) break;
        Clock::Duration wait = std::chrono::seconds(1);
        Clock::Duration now = clock_.Now();
        // Sleeps until the nearest timer, at most one second; an overdue timer gives zero. For 40
        // ms the timeval is 0 s and 40000 us, for the full second 1 s and 0 us.
        for (const auto& [key, timer] : timers_)
            wait = std::min(wait, std::max(Clock::Duration::zero(), timer.due - now));
        auto micro = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
        timeval timeout{static_cast<time_t>(micro / 1000000),
                        static_cast<suseconds_t>(micro % 1000000)};
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(descriptor, &readable);
        // The result is not needed: after data, a timeout or a signal, the loop checks everything
        // again. select may overwrite the set and the timeout, so both are built anew each pass.
        select(descriptor + 1, &readable, nullptr, nullptr, &timeout);
    }
}

} // namespace platform
