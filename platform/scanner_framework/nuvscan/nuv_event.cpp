// Framework events and the one event queue a host pumps on its own thread: posted events and due
// timers are delivered to their devices one at a time, in order.
#include "platform/scanner_framework/nuvscan/nuv_event.h"

#include <algorithm>

#include "platform/scanner_framework/nuvbase/nuv_time.h"
#include "platform/scanner_framework/nuvscan/nuv_scanner.h"

// Keeps posted events in a first-in, first-out queue and timers in a separate list, and hands both
// to their targets from Pump. A timer moves to the posted events once it is due and that queue has
// run empty. Entries hold plain device pointers, so Forget has to run before a device is
// destroyed. Nothing here locks, so calls belong on the pumping thread. Post drops a null target
// because Pump calls through the pointer of an entry that has no callback.
void NUV_EventQueue::Post(NUV_InputDev* target, NUV_Event event) {
    if (target != nullptr) events_.push_back(Posted{target, std::move(event), {}, -1});
}

int NUV_EventQueue::NextTimerId() {
    int id = nextTimerId_++;
    if (nextTimerId_ <= 0) nextTimerId_ = 1;
    return id;
}

int NUV_EventQueue::AddTimer(NUV_InputDev* target, int64_t milliseconds) {
    int id = NextTimerId();
    timers_.push_back(
        Timer{target, id, NUV_CurrentTime() + std::max<int64_t>(milliseconds, 0), {}});
    return id;
}

int NUV_EventQueue::AddCallback(int64_t milliseconds, std::function<void()> call) {
    int id = NextTimerId();
    // The null target marks a callback. Forget for a device does not drop it, so a call that
    // captures a device has to be removed by its id.
    timers_.push_back(Timer{nullptr, id, NUV_CurrentTime() + std::max<int64_t>(milliseconds, 0),
                            std::move(call)});
    return id;
}

bool NUV_EventQueue::RemoveTimer(int timerId) {
    size_t removed =
        std::erase_if(timers_, [&](const Timer& timer) { return timer.id == timerId; }) +
        std::erase_if(events_, [&](const Posted& posted) { return posted.callId == timerId; });
    return removed != 0;
}

void NUV_EventQueue::Forget(const NUV_InputDev* target) {
    std::erase_if(events_, [&](const Posted& posted) { return posted.target == target; });
    std::erase_if(timers_, [&](const Timer& timer) { return timer.target == target; });
}

void NUV_EventQueue::PostDueTimers() {
    int64_t now = NUV_CurrentTime();
    // Earliest first, then by id; a queue holds a handful of timers.
    while (!timers_.empty()) {
        auto first =
            std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
                return a.due != b.due ? a.due < b.due : a.id < b.id;
            });
        // A timer due exactly now still fires. The time is read once, so the loop works against a
        // fixed limit.
        if (first->due > now) break;
        // The timer is moved out before the erase, which invalidates the iterator.
        Timer timer = std::move(*first);
        timers_.erase(first);
        if (timer.call) {
            events_.push_back(Posted{nullptr, {}, std::move(timer.call), timer.id});
            continue;
        }
        NUV_Event event;
        event.type = kNuvEventTimer;
        event.timerId = timer.id;
        Post(timer.target, std::move(event));
    }
}

size_t NUV_EventQueue::Pump(size_t limit) {
    size_t delivered = 0;
    while (delivered < limit) {
        // Posted events go ahead of due timers. With two events posted and one timer due, Pump(2)
        // delivers the events and the timer waits for the next call.
        if (events_.empty()) PostDueTimers();
        if (events_.empty()) break;
        // The entry leaves the queue before it is delivered, because the handler may post, forget
        // or pump again and so change the queue.
        Posted posted = std::move(events_.front());
        events_.pop_front();
        ++delivered;
        if (posted.call)
            posted.call();
        else
            posted.target->HandleDeviceEvent(&posted.event);
    }
    return delivered;
}

std::optional<int64_t> NUV_EventQueue::NextTimerDue() const {
    // Timers already moved to the posted events are not counted, so a host should also ask
    // HasPostedEvents before it sleeps.
    if (timers_.empty()) return std::nullopt;
    return std::min_element(timers_.begin(), timers_.end(),
                            [](const Timer& a, const Timer& b) { return a.due < b.due; })
        ->due;
}
