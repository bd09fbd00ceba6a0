// The bus driver interface: what executes a device's bus commands. The framework ships no
// driver for hardware (no wire protocol is given); hosts and tests plug one in.
#ifndef NUV_BUS_DRIVER_H
#define NUV_BUS_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/scanner_framework/nuvbase/nuv_message.h"

enum NUV_UsbCommandKind : int {
    kNuvUsbRegisterAccess = 0, // a register-access list of 3084 bytes
    kNuvUsbBulkRead = 3,
    kNuvUsbBulkWrite = 4,
};

struct NUV_UsbCommand {
    int kind = kNuvUsbRegisterAccess;
    uint8_t* data = nullptr; // the caller's; it stays valid until the command completes
    size_t length = 0;
    int flags = 0;
};

// The failure of a command (a warning when the error says so), or nothing.
using NUV_BusResult = std::optional<NUV_Error>;

// Where a bus driver reports the end of an asynchronous command.
class NUV_BusCompletion {
  public:
    virtual ~NUV_BusCompletion() = default;
    virtual void CommandCompleted(NUV_BusResult result) = 0;
};

class NUV_BusDriver {
  public:
    virtual ~NUV_BusDriver() = default;

    // Opens the device of that id; a failure raises.
    virtual void Open(const std::string& deviceId) = 0;
    virtual std::string GetVendor() const = 0;
    virtual std::string GetProduct() const = 0;
    virtual std::string GetRevision() const = 0;
    virtual uint32_t GetBufferAlignmentMask() const { return 0; }

    // Synchronous: runs the command now and answers its result. Asynchronous: starts it and
    // answers nothing; its end goes to the completion handler, exactly once, unless
    // CancelCommand came first. A command that cannot be started completes with its error.
    virtual NUV_BusResult Execute(NUV_UsbCommand& command, bool synchronous) = 0;
    virtual bool IsCommandPending() const = 0;
    // Drops the pending command: its completion never arrives.
    virtual void CancelCommand() = 0;
    // How long a calibration stays usable, in milliseconds: the framework setting
    // "NUV/SCANLIB/CALIBRATION_DURATION" (default one hour).
    virtual int64_t GetDuration() const;

    void SetCompletionHandler(NUV_BusCompletion* handler) { completion_ = handler; }
    NUV_BusCompletion* GetCompletionHandler() const { return completion_; }
    // The time-out of asynchronous commands in milliseconds (0: none); the framework's device
    // cancels a command pending longer.
    void SetCommandTimeout(int64_t milliseconds) { timeout_ = milliseconds > 0 ? milliseconds : 0; }
    int64_t GetCommandTimeout() const { return timeout_; }

  protected:
    void Complete(NUV_BusResult result) {
        if (completion_ != nullptr) completion_->CommandCompleted(std::move(result));
    }

  private:
    NUV_BusCompletion* completion_ = nullptr;
    int64_t timeout_ = 0;
};

#endif
