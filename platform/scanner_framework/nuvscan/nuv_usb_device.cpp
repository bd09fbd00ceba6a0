// A device's USB connection: the bus driver it runs its commands on, the landing of register reads
// when a command completes, the end-of-command event, and the command time-out.
#include "platform/scanner_framework/nuvscan/nuv_usb_device.h"

#include "platform/scanner_framework/nuvbase/nuv_config.h"

#include "platform/scanner_framework/nuvbase/nuv_keys.h"

// Runs one bus command at a time for the owning device and turns the end of an asynchronous one
// into an event. Run either waits and lands the reads itself, or arms a time-out, marks the device
// as waiting and starts the command. The wait then normally ends in CommandCompleted or TimedOut,
// whichever comes first, and the cleared waiting_ makes the other return without effect. Both pass
// their event to Deliver. A bus driver must be set before connecting or running commands.
NUV_UsbDevice::~NUV_UsbDevice() {
    StopTimeout();
    if (bus_ != nullptr) {
        if (bus_->IsCommandPending()) bus_->CancelCommand();
        if (bus_->GetCompletionHandler() == this) bus_->SetCompletionHandler(nullptr);
    }
}

void NUV_UsbDevice::SetBusDriver(NUV_BusDriver* bus) {
    if (bus_ == bus) return;
    StopTimeout();
    if (bus_ != nullptr) {
        if (bus_->IsCommandPending()) bus_->CancelCommand();
        // A device attached later may have taken over the handler; clearing it unconditionally
        // would cut that device off.
        if (bus_->GetCompletionHandler() == this) bus_->SetCompletionHandler(nullptr);
    }
    landing_ = nullptr;
    waiting_ = false;
    bus_ = bus;
    if (bus_ != nullptr) bus_->SetCompletionHandler(this);
}

NUV_BusDriver& NUV_UsbDevice::Bus() const {
    if (bus_ == nullptr) NUV_ThrowError(ERR_SCAN_NO_BUS_DRIVER);
    return *bus_;
}

int64_t NUV_BusDriver::GetDuration() const {
    return NUV_ConfigGet("NUV/SCANLIB/CALIBRATION_DURATION", 3600000);
}

void NUV_UsbDevice::Connect(const std::string& deviceId) {
    Bus().Open(deviceId);
    // Stored after Open returns, so an Open that throws leaves the earlier id in place.
    id_ = deviceId;
}

std::string NUV_UsbDevice::GetVendor() const {
    return bus_ != nullptr ? bus_->GetVendor() : std::string();
}
std::string NUV_UsbDevice::GetProduct() const {
    return bus_ != nullptr ? bus_->GetProduct() : std::string();
}
std::string NUV_UsbDevice::GetRevision() const {
    return bus_ != nullptr ? bus_->GetRevision() : std::string();
}
uint32_t NUV_UsbDevice::GetBufferAlignmentMask() const {
    return bus_ != nullptr ? bus_->GetBufferAlignmentMask() : 0;
}

void NUV_UsbDevice::SetCommandTimeout(int64_t milliseconds) {
    if (bus_ != nullptr) bus_->SetCommandTimeout(milliseconds);
}

int64_t NUV_UsbDevice::GetCommandTimeout() const {
    return bus_ != nullptr ? bus_->GetCommandTimeout() : 0;
}

NUV_BusResult NUV_UsbDevice::ExecuteRacList(NUV_RacList& list, bool synchronous) {
    NUV_UsbCommand command{kNuvUsbRegisterAccess, list.Data(), NUV_RacList::Length(), 0};
    return Run(command, synchronous, &list);
}

NUV_BusResult NUV_UsbDevice::Execute(NUV_UsbCommand& command, bool synchronous) {
    return Run(command, synchronous, nullptr);
}

NUV_BusResult NUV_UsbDevice::Run(NUV_UsbCommand& command, bool synchronous, NUV_RacList* landing) {
    NUV_BusDriver& bus = Bus();
    if (bus.IsCommandPending()) NUV_ThrowError(ERR_SCAN_BUS_BUSY);
    if (synchronous) {
        NUV_BusResult result = bus.Execute(command, true);
        // An empty result means success, and a warning still counts as completed, so the reads are
        // landed in both cases.
        if (landing != nullptr && (!result || result->IsWarning())) landing->LandReads();
        return result;
    }
    StopTimeout();
    // Only the pointer is kept, so the caller's list must stay alive until the command completes,
    // times out or is cancelled.
    landing_ = landing;
    // The callback captures this number, so one left over from an earlier command no longer
    // matches serial_ and is ignored.
    unsigned serial = ++serial_;
    // The time-out is armed first: a driver may complete at once, which disarms it.
    NUV_EventQueue* queue = owner_.GetEventQueue();
    if (bus.GetCommandTimeout() > 0 && queue != nullptr) {
        timeoutQueue_ = queue;
        timeoutTimer_ = queue->AddCallback(bus.GetCommandTimeout(), [this, serial] {
            // The timer has already fired; clearing its id keeps StopTimeout from removing it
            // again.
            timeoutTimer_ = -1;
            TimedOut(serial);
        });
    }
    // Set before Execute because the completion may arrive inside that call, and CommandCompleted
    // ignores it while waiting_ is false.
    waiting_ = true;
    try {
        bus.Execute(command, false);
    } catch (...) {
        // A command that failed to start must not time out later, so the wait is undone before the
        // exception goes on to the caller.
        StopTimeout();
        landing_ = nullptr;
        waiting_ = false;
        throw;
    }
    return std::nullopt;
}

void NUV_UsbDevice::StopTimeout() {
    // The timer is removed from the queue it was added to, as the owner may have been given
    // another queue since.
    if (timeoutTimer_ >= 0 && timeoutQueue_ != nullptr) timeoutQueue_->RemoveTimer(timeoutTimer_);
    timeoutTimer_ = -1;
    timeoutQueue_ = nullptr;
}

void NUV_UsbDevice::CommandCompleted(NUV_BusResult result) {
    // Another device's command, reported here because this device was attached last.
    if (!waiting_) return;
    waiting_ = false;
    StopTimeout();
    if (landing_ != nullptr && (!result || result->IsWarning())) landing_->LandReads();
    landing_ = nullptr;
    NUV_Event event;
    event.type = kNuvEventBusCompletion;
    event.busError = std::move(result);
    Deliver(std::move(event));
}

void NUV_UsbDevice::TimedOut(unsigned serial) {
    // The wait ends here even when the command's end went to another device sharing the bus;
    // the bus's command is dropped only when its end would come here.
    if (serial != serial_ || !waiting_) return;
    waiting_ = false;
    timeoutQueue_ = nullptr;
    if (bus_ != nullptr && bus_->GetCompletionHandler() == this && bus_->IsCommandPending())
        bus_->CancelCommand();
    // The reads of a timed-out command are not landed; the list keeps what it held.
    landing_ = nullptr;
    NUV_Event event;
    event.type = kNuvEventBusCompletion;
    // The owner chooses the error state here, and may record its error, before the event is
    // delivered.
    event.errorState = owner_.ReportStateTimeout();
    Deliver(std::move(event));
}

void NUV_UsbDevice::Deliver(NUV_Event event) {
    if (endOfAsync_ != nullptr)
        endOfAsync_->EndOfAsyncCommand(&owner_, std::move(event));
    else if (NUV_EventQueue* queue = owner_.GetEventQueue())
        queue->Post(&owner_, std::move(event));
}
