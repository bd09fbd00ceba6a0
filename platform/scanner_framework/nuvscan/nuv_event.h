// Framework events and the one event queue a host pumps on its own thread: posted events and
// due timers are delivered to their devices one at a time, in order.
#ifndef NUV_EVENT_H
#define NUV_EVENT_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "platform/scanner_framework/nuvbase/nuv_message.h"

class NUV_InputDev;

// A four-letter event type: 'Scsi', 'Trig', 'Timr', 'Strt', 'Stop'.
constexpr uint32_t NUV_EventType(const char (&name)[5]) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(name[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(name[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(name[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(name[3]));
}

inline constexpr uint32_t kNuvEventBusCompletion = NUV_EventType("Scsi");
inline constexpr uint32_t kNuvEventTrigger = NUV_EventType("Trig");
inline constexpr uint32_t kNuvEventTimer = NUV_EventType("Timr");
inline constexpr uint32_t kNuvEventStart = NUV_EventType("Strt");
inline constexpr uint32_t kNuvEventStop = NUV_EventType("Stop");

struct NUV_Event {
    uint32_t type = 0;
    int timerId = -1;                  // of a 'Timr' event
    std::optional<NUV_Error> busError; // of a 'Scsi' event whose command failed
    // Of a 'Scsi' event for a command the framework cancelled after its time-out: the error
    // state the time-out report answered (0 otherwise).
    int errorState = 0;
};

class NUV_EventQueue {
  public:
    void Post(NUV_InputDev* target, NUV_Event event);
    // A one-shot timer due after the milliseconds on the framework clock; answers its id.
    int AddTimer(NUV_InputDev* target, int64_t milliseconds);
    // A one-shot call after the milliseconds, delivered like a timer (bus drivers that complete
    // on the host's thread, command time-outs); answers its id for RemoveTimer.
    int AddCallback(int64_t milliseconds, std::function<void()> call);
    // Drops a timer or call, also one that fell due and waits for delivery.
    bool RemoveTimer(int timerId);
    // Drops every event and timer of a device (a device that goes away).
    void Forget(const NUV_InputDev* target);

    // Delivers the posted events and the timers due now, including what the deliveries post,
    // up to the limit; answers how many were delivered.
    size_t Pump(size_t limit = SIZE_MAX);
    // The framework time the next timer is due, if any.
    std::optional<int64_t> NextTimerDue() const;
    bool HasPostedEvents() const { return !events_.empty(); }

  private:
    struct Posted {
        NUV_InputDev* target;
        NUV_Event event;
        std::function<void()> call; // instead of an event when set
        int callId = -1;            // the call's timer id
    };
    struct Timer {
        NUV_InputDev* target;
        int id;
        int64_t due;
        std::function<void()> call;
    };
    int NextTimerId();
    // Moves the due timers (earliest first, then by id) to the posted events.
    void PostDueTimers();

    std::deque<Posted> events_;
    std::deque<Timer> timers_;
    int nextTimerId_ = 1;
};

#endif
