// A simulated scanner on a bus driver, for tests and benchmarks only (never linked into the
// driver or the framework). It reads the register-access lists it is sent by itself: register
// access is refused until the control-code and strobe sequences arrived, then interface
// register 131 selects a scanner register, 133 writes it, and 132 reads it after the strobe
// 52. It holds scanner registers 0-48; bit 1 of register 3 sticks on the DRAM model only, bit
// 0 is the lamp, bit 3 reads the carriage home, register 46 the buttons. Asynchronous commands
// complete on the host's queue after a modelled duration on the framework clock.
#ifndef TESTS_NUVDROM_SIMULATOR_DROM_SIMULATOR_H
#define TESTS_NUVDROM_SIMULATOR_DROM_SIMULATOR_H

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/scanner_framework/nuvscan/nuv_bus_driver.h"
#include "platform/scanner_framework/nuvscan/nuv_event.h"

namespace dromsim {

inline constexpr size_t kScannerRegisters = 49;

// One access to a scanner register as the simulator decoded it.
struct RegisterAccess {
    bool write;
    int reg;
    uint8_t value;
    bool operator==(const RegisterAccess&) const = default;
};

class DromSimulator final : public NUV_BusDriver {
  public:
    DromSimulator(NUV_EventQueue& queue, bool dramModel);
    ~DromSimulator() override;

    void Open(const std::string& deviceId) override;
    std::string GetVendor() const override { return "Simulated"; }
    std::string GetProduct() const override { return "Simulated flatbed"; }
    std::string GetRevision() const override { return "0.1"; }
    NUV_BusResult Execute(NUV_UsbCommand& command, bool synchronous) override;
    bool IsCommandPending() const override { return pending_; }
    void CancelCommand() override;
    int64_t GetDuration() const override { return lastDuration_; }

    // The scanner's side.
    uint8_t Register(int reg) const { return registers_.at(static_cast<size_t>(reg)); }
    void SetRegister(int reg, uint8_t value) { registers_.at(static_cast<size_t>(reg)) = value; }
    bool LampOn() const { return (registers_[3] & 0x01) != 0; }
    void SetCarriageHome(bool home) { home_ = home; }
    void SetButtons(uint8_t bits) { buttons_ = bits; }
    bool IsSelected() const { return unlocked_; }
    const std::string& DeviceId() const { return deviceId_; }

    // What it was sent.
    const std::vector<RegisterAccess>& Accesses() const { return accesses_; }
    void ClearAccesses() { accesses_.clear(); }
    int Commands() const { return commands_; }     // commands received
    int Selections() const { return selections_; } // completed select sequences
    int Cancelled() const { return cancelled_; }

    // Modelled duration of a register-access command: a base and a share per entry (us).
    void SetDurations(int64_t baseMs, int64_t perEntryUs) {
        baseMs_ = baseMs;
        perEntryUs_ = perEntryUs;
    }

    // Faults, counted from the next command (1: the next one).
    void FailCommand(int nth, bool warning);
    void StallCommand(int nth);
    // Pulls the plug: a pending command completes with ERR_SCAN_DEVICE_DISCONNECTED, every
    // later one fails, and opening fails.
    void Disconnect();
    void Reconnect() { connected_ = true; }

  private:
    NUV_BusResult Run(NUV_UsbCommand& command);
    NUV_BusResult RunRacList(std::span<uint8_t> data);
    bool Write(uint8_t interfaceRegister, uint8_t value, std::string* fault);
    bool Read(uint8_t interfaceRegister, uint8_t* value, std::string* fault);
    void FeedSequence(uint8_t interfaceRegister, uint8_t value);
    uint8_t ScannerRead(int reg) const;
    void ScannerWrite(int reg, uint8_t value);
    void Finish(unsigned serial);

    NUV_EventQueue& queue_;
    bool dram_;
    std::array<uint8_t, kScannerRegisters> registers_{};
    bool home_ = true;
    uint8_t buttons_ = 0;
    bool connected_ = true;
    std::string deviceId_;

    // Decoding.
    size_t sequenceProgress_ = 0;
    bool unlocked_ = false;
    int selected_ = -1;
    uint8_t strobe_ = 0;

    // Commands.
    bool pending_ = false;
    unsigned serial_ = 0;
    int timer_ = -1;
    NUV_UsbCommand current_{};
    int commands_ = 0;
    int selections_ = 0;
    int cancelled_ = 0;
    int64_t baseMs_ = 2;
    int64_t perEntryUs_ = 125;
    int64_t lastDuration_ = 0;
    int failAt_ = 0;
    bool failWarning_ = false;
    int stallAt_ = 0;
    std::vector<RegisterAccess> accesses_;
};

} // namespace dromsim

#endif
