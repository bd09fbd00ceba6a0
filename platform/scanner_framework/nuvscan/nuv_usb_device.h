// A device's USB connection: the bus driver it runs its commands on, the landing of register
// reads when a command completes, the end-of-command event, and the command time-out.
#ifndef NUV_USB_DEVICE_H
#define NUV_USB_DEVICE_H

#include <cstdint>
#include <string>

#include "platform/scanner_framework/nuvscan/nuv_bus_driver.h"
#include "platform/scanner_framework/nuvscan/nuv_rac_list.h"
#include "platform/scanner_framework/nuvscan/nuv_scanner.h"

class NUV_UsbDevice : public NUV_BusCompletion {
  public:
    // The owner receives the 'Scsi' events and answers time-outs; it outlives this member.
    explicit NUV_UsbDevice(NUV_InputDev& owner) : owner_(owner) {}
    ~NUV_UsbDevice() override;
    NUV_UsbDevice(const NUV_UsbDevice&) = delete;
    NUV_UsbDevice& operator=(const NUV_UsbDevice&) = delete;

    // The driver stays the caller's and outlives the device or is replaced first; a pending
    // command of the old driver is cancelled.
    void SetBusDriver(NUV_BusDriver* bus);
    NUV_BusDriver* GetBusDriver() const { return bus_; }
    // Receives the end of every asynchronous command (it posts the 'Scsi' event); without one
    // the event goes straight to the owner's queue.
    void SetEndOfAsyncHandler(NUV_ScannerMaster* master) { endOfAsync_ = master; }

    // Opens the device; without a bus driver raises ERR_SCAN_NO_BUS_DRIVER.
    void Connect(const std::string& deviceId);
    // The id the device was opened with.
    const std::string& GetId() const { return id_; }
    std::string GetVendor() const;
    std::string GetProduct() const;
    std::string GetRevision() const;
    uint32_t GetBufferAlignmentMask() const;

    // Runs a register-access list. Synchronous: answers the result, the reads landed unless
    // it failed with an error. Asynchronous: answers nothing; the reads land and the 'Scsi'
    // event follows when it completes. Raises ERR_SCAN_NO_BUS_DRIVER without a driver and
    // ERR_SCAN_BUS_BUSY when a command is pending.
    NUV_BusResult ExecuteRacList(NUV_RacList& list, bool synchronous);
    NUV_BusResult Execute(NUV_UsbCommand& command, bool synchronous);
    bool IsCommandPending() const { return bus_ != nullptr && bus_->IsCommandPending(); }

    // The bus driver's command time-out (0: none).
    void SetCommandTimeout(int64_t milliseconds);
    int64_t GetCommandTimeout() const;

  private:
    NUV_BusResult Run(NUV_UsbCommand& command, bool synchronous, NUV_RacList* landing);
    void CommandCompleted(NUV_BusResult result) override;
    void TimedOut(unsigned serial);
    void StopTimeout();
    void Deliver(NUV_Event event);
    NUV_BusDriver& Bus() const;

    NUV_InputDev& owner_;
    std::string id_;
    NUV_BusDriver* bus_ = nullptr;
    NUV_ScannerMaster* endOfAsync_ = nullptr;
    NUV_RacList* landing_ = nullptr;
    NUV_EventQueue* timeoutQueue_ = nullptr;
    int timeoutTimer_ = -1;
    unsigned serial_ = 0; // of the latest asynchronous command
    // This device waits for the end of its own asynchronous command. A bus shared by several
    // devices reports to the one attached last, so the bus's pending flag is not this device's.
    bool waiting_ = false;
};

#endif
