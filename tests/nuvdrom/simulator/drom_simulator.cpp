#include "tests/nuvdrom/simulator/drom_simulator.h"

#include <span>

#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvscan/nuv_rac_list.h"

namespace dromsim {

namespace {

// The scanner's own view of its interface: these writes, in this order, open register access.
struct Write {
    uint8_t reg;
    uint8_t value;
};
constexpr Write kUnlockSequence[] = {
    // control code
    {136, 160},
    {136, 168},
    {136, 80},
    {136, 88},
    {136, 144},
    {136, 152},
    {136, 192},
    {136, 200},
    {136, 144},
    {136, 152},
    {136, 224},
    {136, 232},
    // strobe
    {136, 0},
    {135, 20},
    {135, 21},
    {135, 29},
    {135, 21},
    {135, 20},
    {136, 4},
    {135, 21},
    {135, 23},
    {135, 21},
    {135, 20}};

constexpr uint8_t kSelect = 131;
constexpr uint8_t kReadValue = 132;
constexpr uint8_t kWriteValue = 133;
constexpr uint8_t kStrobe = 135;
constexpr uint8_t kControl = 136;

constexpr uint8_t kHomeBit = 0x08;
constexpr uint8_t kProbeBit = 0x02;

NUV_Error BusError(const std::string& reason, bool warning = false) {
    NUV_Error error(ERR_SCAN_BUS_COMMAND);
    error.AddArg("<<reason>>", reason);
    error.SetWarning(warning);
    return error;
}

NUV_Error Disconnected() {
    return NUV_Error(ERR_SCAN_DEVICE_DISCONNECTED);
}

} // namespace

DromSimulator::DromSimulator(NUV_EventQueue& queue, bool dramModel)
    : queue_(queue), dram_(dramModel) {
    registers_[3] = kHomeBit;
}

DromSimulator::~DromSimulator() {
    if (timer_ >= 0) queue_.RemoveTimer(timer_);
}

void DromSimulator::Open(const std::string& deviceId) {
    if (!connected_) NUV_ThrowError(ERR_SCAN_DEVICE_DISCONNECTED);
    deviceId_ = deviceId;
    sequenceProgress_ = 0;
    unlocked_ = false;
    selected_ = -1;
}

void DromSimulator::FailCommand(int nth, bool warning) {
    failAt_ = commands_ + nth;
    failWarning_ = warning;
}

void DromSimulator::StallCommand(int nth) {
    stallAt_ = commands_ + nth;
}

void DromSimulator::Disconnect() {
    connected_ = false;
    unlocked_ = false;
    if (pending_) {
        if (timer_ >= 0) queue_.RemoveTimer(timer_);
        timer_ = -1;
        pending_ = false;
        Complete(Disconnected());
    }
}

void DromSimulator::CancelCommand() {
    if (!pending_) return;
    if (timer_ >= 0) queue_.RemoveTimer(timer_);
    timer_ = -1;
    pending_ = false;
    ++serial_;
    ++cancelled_;
}

NUV_BusResult DromSimulator::Execute(NUV_UsbCommand& command, bool synchronous) {
    ++commands_;
    bool stall = commands_ == stallAt_;
    if (synchronous) {
        if (stall) return BusError("stalled");
        return Run(command);
    }
    pending_ = true;
    current_ = command;
    unsigned serial = ++serial_;
    if (stall && connected_) return std::nullopt; // completes never (until cancelled)
    size_t entries = command.kind == kNuvUsbRegisterAccess && command.data != nullptr &&
                             command.length >= kNuvRacHeaderBytes
                         ? NUV_RacCount({command.data, command.length})
                         : 0;
    int64_t duration =
        connected_ ? baseMs_ + (static_cast<int64_t>(entries) * perEntryUs_ + 999) / 1000 : 0;
    timer_ = queue_.AddCallback(duration, [this, serial] { Finish(serial); });
    lastDuration_ = duration;
    return std::nullopt;
}

void DromSimulator::Finish(unsigned serial) {
    timer_ = -1;
    if (!pending_ || serial != serial_) return;
    pending_ = false;
    Complete(Run(current_));
}

NUV_BusResult DromSimulator::Run(NUV_UsbCommand& command) {
    if (!connected_) return Disconnected();
    bool fail = commands_ == failAt_;
    if (fail && !failWarning_) return BusError("injected error");
    NUV_BusResult result;
    if (command.kind == kNuvUsbRegisterAccess) {
        if (command.data == nullptr || command.length != kNuvRacListBytes)
            return BusError("register-access list of a wrong length");
        result = RunRacList({command.data, command.length});
    } else {
        result = BusError("command kind not modelled");
    }
    if (fail && !result) result = BusError("injected warning", true);
    return result;
}

NUV_BusResult DromSimulator::RunRacList(std::span<uint8_t> data) {
    size_t count = NUV_RacCount(data);
    if (count > kNuvRacMaxEntries) return BusError("entry count past the list");
    for (size_t i = 0; i < count; ++i) {
        NUV_RacEntry entry = NUV_RacEntryAt(data, i);
        std::string fault;
        if (entry.operation == kNuvRacWrite) {
            if (!Write(entry.interfaceRegister, entry.value, &fault)) return BusError(fault);
        } else if (entry.operation == kNuvRacRead) {
            uint8_t value = 0;
            if (!Read(entry.interfaceRegister, &value, &fault)) return BusError(fault);
            NUV_RacSetResult(data, i, value);
        } else {
            return BusError("unknown entry operation");
        }
    }
    return std::nullopt;
}

void DromSimulator::FeedSequence(uint8_t interfaceRegister, uint8_t value) {
    auto matches = [&](size_t at) {
        return kUnlockSequence[at].reg == interfaceRegister && kUnlockSequence[at].value == value;
    };
    if (matches(sequenceProgress_))
        ++sequenceProgress_;
    else
        sequenceProgress_ = matches(0) ? 1 : 0;
    if (sequenceProgress_ == std::size(kUnlockSequence)) {
        sequenceProgress_ = 0;
        unlocked_ = true;
        selected_ = -1;
        strobe_ = 20;
        ++selections_;
    }
}

bool DromSimulator::Write(uint8_t interfaceRegister, uint8_t value, std::string* fault) {
    if (interfaceRegister == kControl) {
        // A control code starts a new selection.
        unlocked_ = false;
        FeedSequence(interfaceRegister, value);
        return true;
    }
    if (!unlocked_) {
        if (interfaceRegister == kStrobe) {
            FeedSequence(interfaceRegister, value);
            return true;
        }
        *fault = "register access before the scanner was selected";
        return false;
    }
    switch (interfaceRegister) {
    case kStrobe:
        strobe_ = value;
        return true;
    case kSelect:
        if (value >= kScannerRegisters) {
            *fault = "no such scanner register";
            return false;
        }
        selected_ = value;
        return true;
    case kWriteValue:
        if (selected_ < 0 || strobe_ != 20) {
            *fault = "write without a selected register";
            return false;
        }
        ScannerWrite(selected_, value);
        return true;
    default:
        *fault = "write to an interface register that takes none";
        return false;
    }
}

bool DromSimulator::Read(uint8_t interfaceRegister, uint8_t* value, std::string* fault) {
    if (!unlocked_) {
        *fault = "register access before the scanner was selected";
        return false;
    }
    if (interfaceRegister != kReadValue || selected_ < 0 || strobe_ != 52) {
        *fault = "read without the read strobe";
        return false;
    }
    *value = ScannerRead(selected_);
    accesses_.push_back({false, selected_, *value});
    return true;
}

uint8_t DromSimulator::ScannerRead(int reg) const {
    if (reg == 3) return static_cast<uint8_t>((registers_[3] & ~kHomeBit) | (home_ ? kHomeBit : 0));
    if (reg == 46) return buttons_;
    return registers_[static_cast<size_t>(reg)];
}

void DromSimulator::ScannerWrite(int reg, uint8_t value) {
    accesses_.push_back({true, reg, value});
    if (reg == 3 && !dram_) value = static_cast<uint8_t>(value & ~kProbeBit);
    registers_[static_cast<size_t>(reg)] = value;
}

} // namespace dromsim
