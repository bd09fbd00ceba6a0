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
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/scanner_framework/nuvscan/nuv_bus_driver.h"
#include "platform/scanner_framework/nuvscan/nuv_event.h"
#include "tests/nuvdrom/simulator/drom_optics.h"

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
    // How long the last asynchronous command was modelled to take.
    int64_t LastCommandDuration() const { return lastDuration_; }

    // The scanner's side.
    uint8_t Register(int reg) const { return registers_.at(static_cast<size_t>(reg)); }
    void SetRegister(int reg, uint8_t value) { registers_.at(static_cast<size_t>(reg)) = value; }
    bool LampOn() const { return (registers_[3] & 0x01) != 0; }
    // false: the carriage never comes home (stuck for good).
    void SetCarriageHome(bool home) { home_ = home; }
    // The carriage stays off home for that long from now.
    void SetCarriageAwayFor(int64_t milliseconds);
    bool CarriageHome() const;
    // How long the carriage takes home after a read stops.
    void SetReturnTime(int64_t milliseconds) { returnMs_ = milliseconds; }
    int CarriageRuns() const { return carriageRuns_; } // unblocking runs (register 2 bit 0)

    // The page reads take their lines from: width x height pixels of red, green and blue.
    void SetPage(int width, int height, std::vector<uint8_t> rgb);
    // The filler of lines outside the page.
    static constexpr uint8_t kFiller = 0x22;
    bool IsReading() const { return reading_; }
    int ReadsStarted() const { return readsStarted_; }
    // Bytes handed out by bulk reads since the read started.
    size_t BytesHandedOut() const { return handedOut_; }
    // The tables written in download mode, one entry a bulk write.
    const std::vector<std::vector<uint8_t>>& Tables() const { return tables_; }

    // Faults of reads: the n-th bulk read from now delivers half and fails; the stream line
    // (counted from the read's start) gets a flipped code byte, or loses its closing 255.
    void ShortRead(int nth) { shortReadAt_ = bulkReads_ + nth; }
    void CorruptLine(int line) { corruptLine_ = line; }
    void DropResync(int line) { dropResyncLine_ = line; }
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

    // The optics model: reads image the calibration area and a 600 dpi page (SetPage) at their
    // motor steps and CCD pixels, through the lamp, the ADC and the downloaded shading and
    // tables. Without it a read takes the page line by line as the registers ask.
    void EnableOptics() { optics_ = true; }
    void SetLampFault(LampFault fault) { lampFault_ = fault; }
    // The carriage does not move: every line is read at home.
    void LockCarriage() { locked_ = true; }
    // The lamp's level now (0 when off).
    double LampLevel() const;
    int AdcRegister(int reg) const { return adc_.at(static_cast<size_t>(reg)); }
    // Faults of bulk reads, counted from the next one: it never completes, or the device goes
    // away as it starts.
    void StallBulkRead(int nth) { stallBulkAt_ = bulkCommands_ + nth; }
    void DisconnectAtBulkRead(int nth) { disconnectBulkAt_ = bulkCommands_ + nth; }

    // Faults, counted from the next command (1: the next one).
    void FailCommand(int nth, bool warning);
    void StallCommand(int nth);
    // Pulls the plug: a pending command completes with ERR_SCAN_DEVICE_DISCONNECTED, every
    // later one fails, and opening fails.
    void Disconnect();
    void Reconnect() { connected_ = true; }

  private:
    NUV_BusResult Run(NUV_UsbCommand& command);
    NUV_BusResult BulkRead(NUV_UsbCommand& command);
    NUV_BusResult BulkWrite(const NUV_UsbCommand& command);
    void StartRead();
    void StopRead();
    // Appends stream line j (counted from the read's start) as it leaves the scanner.
    void AppendLine(int j);
    uint8_t PageSample(int line, int x, int channel) const;
    // A line of 12-bit pairs from each pixel's and channel's sample.
    std::vector<uint8_t> TwelveBitRow(const std::function<int(int, int)>& value) const;
    // The optics' view of read line j (counted from the read's start).
    void AppendOpticalLine(int j, std::vector<std::vector<uint8_t>>& rows);
    int OpticalSample(int j, int pixel, int channel, unsigned seed, double lamp) const;
    int Corrected(int raw, int ccd, int channel) const;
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

    // Mechanics.
    int64_t awayUntil_ = 0;
    int64_t returnMs_ = 1500;
    int carriageRuns_ = 0;

    // The read, as the registers programmed it.
    bool reading_ = false;
    int readsStarted_ = 0;
    int pixels_ = 0;
    int depth_ = 8;
    bool colour_ = false;
    int grayChannel_ = 1;
    bool compressed_ = false;
    int distance_ = 0;
    int extra_ = 0;
    uint8_t threshold_ = 0;
    int nextLine_ = 0;
    std::vector<uint8_t> stream_;
    size_t streamAt_ = 0;
    size_t handedOut_ = 0;
    int page_width_ = 0;
    int page_height_ = 0;
    std::vector<uint8_t> page_;
    std::vector<std::vector<uint8_t>> tables_;
    int bulkReads_ = 0;
    int shortReadAt_ = 0;
    int corruptLine_ = -1;
    int dropResyncLine_ = -1;

    // Optics.
    bool optics_ = false;
    Optics model_;
    LampFault lampFault_ = LampFault::kNone;
    bool locked_ = false;
    int64_t lampOnSince_ = 0;
    std::array<uint8_t, 64> adc_{};
    int bulkCommands_ = 0;
    int stallBulkAt_ = 0;
    int disconnectBulkAt_ = 0;
    int startCcd_ = 0;
    int xRes_ = 600;
    int stepsPerLine_ = 2;
    int bufferingSteps_ = 0;
    bool shading_ = false;
    bool darkArea_ = false;
};

} // namespace dromsim

#endif
