// Headless stand-ins for the window system and process start: they record what the stub asks
// for and answer from a script. Time passes only on the fake clock.
#ifndef KRO311_TESTS_SETUP_FAKES_H
#define KRO311_TESTS_SETUP_FAKES_H

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process/process_start.h"
#include "platform/window_system/window_system.h"

namespace setup::test {

class FakeWindowSystem final : public platform::WindowSystem {
  public:
    struct Drawing {
        platform::WindowId window;
        int x;
        int y;
        platform::PaletteImage picture;
    };

    explicit FakeWindowSystem(platform::Clock& clock) : clock_(clock) {}

    // Other programs' windows.
    std::set<std::string> titles;
    std::set<std::string> classes;
    platform::Rect screen{0, 0, 1024, 768};
    int border = 1;
    // Answers of the prompt in order; Cancel once they are used up. onPrompt runs before each.
    std::deque<platform::PromptAnswer> answers;
    std::function<void(int prompt)> onPrompt;
    // Runs before each timer tick with the fake time of that tick in milliseconds.
    std::function<void(int64_t ms)> beforeTick;

    std::vector<std::string> prompts;
    std::vector<Drawing> drawings;
    std::vector<platform::Rect> placements;
    bool topmost = false;
    bool shown = false;
    int64_t destroyedAtMs = -1;

    bool TopLevelWindowWithTitle(const std::string& title) override {
        return titles.count(title) != 0;
    }
    bool TopLevelWindowWithClass(const std::string& windowClass) override {
        return classes.count(windowClass) != 0;
    }
    platform::WindowId CreatePopup(const std::string& title,
                                   platform::WindowEvents& events) override {
        titles.insert(title);
        title_ = title;
        events_ = &events;
        rect_ = {0, 0, 100, 100};
        return kWindow;
    }
    platform::Rect WindowRect(platform::WindowId) override { return rect_; }
    platform::Rect ClientRect(platform::WindowId) override {
        return {0, 0, rect_.width - 2 * border, rect_.height - 2 * border};
    }
    void SetWindowRect(platform::WindowId, const platform::Rect& outer) override {
        rect_ = outer;
        placements.push_back(outer);
    }
    platform::Rect ScreenRect() override { return screen; }
    void KeepTopmost(platform::WindowId) override { topmost = true; }
    void Show(platform::WindowId window) override {
        shown = true;
        events_->OnPaint(window);
    }
    void DrawPicture(platform::WindowId window, const platform::PaletteImage& picture, int x,
                     int y) override {
        drawings.push_back({window, x, y, picture});
    }
    void SetTimer(platform::WindowId, int timer, platform::Clock::Duration period) override {
        timers_[timer] = {period, clock_.Now() + period};
    }
    void KillTimer(platform::WindowId, int timer) override { timers_.erase(timer); }
    void Destroy(platform::WindowId window) override {
        if (events_ == nullptr) return;
        events_->OnDestroy(window);
        events_ = nullptr;
        timers_.clear();
        titles.erase(title_);
        destroyedAtMs = NowMs();
    }
    platform::PromptAnswer AskOkCancel(const std::string& text) override {
        prompts.push_back(text);
        if (onPrompt) onPrompt(static_cast<int>(prompts.size()));
        if (answers.empty()) return platform::PromptAnswer::kCancel;
        platform::PromptAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // Ticks the timers on the clock until the window is gone, or nothing is left to wait for.
    void Run() override {
        for (int guard = 0; events_ != nullptr && !timers_.empty() && guard < 1000; ++guard) {
            auto next = timers_.begin();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.due < next->second.due) next = it;
            clock_.Sleep(next->second.due - clock_.Now());
            int timer = next->first;
            next->second.due += next->second.period;
            if (beforeTick) beforeTick(NowMs());
            events_->OnTimer(kWindow, timer);
        }
    }

    bool Alive() const { return events_ != nullptr; }
    int64_t NowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now()).count();
    }

    static constexpr platform::WindowId kWindow = 7;

  private:
    struct Timer {
        platform::Clock::Duration period;
        platform::Clock::Duration due;
    };
    platform::Clock& clock_;
    platform::WindowEvents* events_ = nullptr;
    std::string title_;
    platform::Rect rect_;
    std::map<int, Timer> timers_;
};

class FakeProcessStarter final : public platform::ProcessStarter {
  public:
    std::set<std::string> startable;
    bool failStart = false;
    // Whether the programs started so far are still running when the stub asks.
    bool startedKeepRunning = true;
    // Runs when a start succeeds, with the path and the temporary folder handed over.
    std::function<void(const std::string& path, const std::string& folder)> onStart;
    std::vector<std::string> started;

    bool IsStartable(const std::string& path) override { return startable.count(path) != 0; }
    bool Start(const std::string& path, const std::string& folder) override {
        if (failStart || !IsStartable(path)) return false;
        started.push_back(path);
        if (onStart) onStart(path, folder);
        return true;
    }
    void ReapFinished() override {}
    bool AnyStillRunning() override { return !started.empty() && startedKeepRunning; }
};

} // namespace setup::test

#endif
