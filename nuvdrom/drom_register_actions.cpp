// The device actions that are register commands: selecting, reading registers, warm-up,
// watchdog, ADC, CCD, motor and lamp programming, carriage tests and unblocking, table
// download framing and the button status.
#include <algorithm>
#include <string>

#include "nuvdrom/drom_messages.h"
#include "nuvdrom/drom_register_sequences.h"
#include "nuvdrom/drom_scanner.h"
#include "nuvdrom/drom_trace.h"
#include "platform/scanner_framework/nuvbase/nuv_time.h"

namespace {

// Turns device actions into lists of register commands. The builders fill the shared list rac_
// from index 0 and StartRacCommand starts it without waiting; only SelectScanner(1) and
// ProbeDramVersion wait for a result. Writes and reads both pass through registers_, so later
// commands change single bits of the value kept there, and the Validate methods judge what the
// last read left. The carriage checks also measure from carriageTestTime_ and lockTestTime_, which
// must be stamped before the checks run.
constexpr uint8_t kLampBit = 0x01;
constexpr uint8_t kHomeBit = 0x08;
constexpr uint8_t kCarriageRunBit = 0x01;

// The unblocking run and the window after the carriage test in which it is due.
constexpr int kUnblockSteps = 20;
constexpr int64_t kUnblockDueFrom = 30000;
constexpr int64_t kUnblockDueTo = 30497;

std::string Joined(int a, int b, int c) {
    return std::to_string(a) + "/" + std::to_string(b) + "/" + std::to_string(c);
}

} // namespace

// The builders answer the next free index, which is also the entry count because lists start at 0.
// Setting it keeps entries of an earlier, longer command out of this one. The 1 says started, not
// succeeded.
int NUV_DromScanner::StartRacCommand(size_t entries) {
    rac_.SetNumberOfRacs(entries);
    usb_.ExecuteRacList(rac_, false);
    return 1;
}

int NUV_DromScanner::WriteRegisters(std::initializer_list<std::pair<uint8_t, uint8_t>> writes) {
    size_t index = 0;
    for (auto [reg, value] : writes)
        index = AppendWriteRegister(rac_, index, reg, value);
    return StartRacCommand(index);
}

// The list is 12 control codes, 11 strobe entries and one four-entry register write, 27 in all.
// Only a value of 1 waits for the result; others start the list and answer 1. Stamping
// carriageTestTime_ restarts the clock that IsUnblockDue and ValidateCarriageHome read.
int NUV_DromScanner::SelectScanner(int synchronous) {
    carriageTestTime_ = NUV_CurrentTime();
    size_t index = AppendControlCodeSequence(rac_, 0);
    index = AppendStrobeSequence(rac_, index);
    index = AppendWriteRegister(rac_, index, 2, registers_[2] & 0xF7);
    if (synchronous != 1) return StartRacCommand(index);
    // At connect a failing select is ignored: the model probe that follows decides.
    rac_.SetNumberOfRacs(index);
    try {
        NUV_BusResult result = usb_.ExecuteRacList(rac_, true);
        return !result || result->IsWarning() ? 1 : 0;
    } catch (const NUV_ErrorException&) {
        return 0;
    }
}

// Answers 1 when bit 1 of register 3 can be set and reads back: a first value of 0x01 is written
// as 0x03, and 0x03 coming back means 1, 0x01 means 0. A failed run also answers 0.
int NUV_DromScanner::ProbeDramVersion() {
    auto run = [&](size_t entries) {
        rac_.SetNumberOfRacs(entries);
        NUV_BusResult result = usb_.ExecuteRacList(rac_, true);
        return !result || result->IsWarning();
    };
    try {
        if (!run(AppendReadRegister(rac_, 0, 3))) return 0;
        uint8_t first = registers_[3];
        size_t index = AppendWriteRegister(rac_, 0, 3, first | 0x02);
        if (!run(AppendReadRegister(rac_, index, 3))) return 0;
        // Taken before the restoring write, which puts the first value back into the register
        // image as soon as it is built.
        int dram = (registers_[3] & 0x02) != 0 ? 1 : 0;
        if (!run(AppendWriteRegister(rac_, 0, 3, first))) return 0;
        return dram;
    } catch (const NUV_ErrorException&) {
        return 0;
    }
}

int NUV_DromScanner::InitiateSelectScanner() {
    return SelectScanner(0);
}

int NUV_DromScanner::InitiateReadRegisters() {
    // Register 2 is not among those read below, so its image stays 0 until the next write to it.
    registers_.fill(0);
    size_t index = 0;
    for (uint8_t reg : {0, 3, 4, 32, 36, 46})
        index = AppendReadRegister(rac_, index, reg);
    return StartRacCommand(index);
}

int NUV_DromScanner::InitiateStartWarmup() {
    calibrationCount_ = 0;
    lastCalibrationTime_ = NUV_CurrentTime();
    return WriteRegisters({{3, registers_[3] | kLampBit}});
}

int NUV_DromScanner::InitiateWait() {
    NUV_DeviceState* state = GetCurrentState();
    int64_t wait = state != nullptr ? state->GetTimeout() : 0;
    // The first warm-up of an initialization waits for the lamp's full warm-up.
    if (GetState() == 4 && GetAction() == kNuvActionInitialization && GetIterationCount() != 0)
        wait = GetDeviceConfiguration("WAIT_FULL_WARMUP_TIMEOUT", 40000);
    RegisterTimer(wait);
    return 1;
}

// Leaves the lamp bit alone: it clears the carriage run bit and starts the time that
// ValidateCarriageHome allows for reaching home.
int NUV_DromScanner::InitiateStopWarmup() {
    carriageTestTime_ = NUV_CurrentTime();
    return WriteRegisters({{2, registers_[2] & ~kCarriageRunBit & 0xFF}});
}

int NUV_DromScanner::InitiateSetWatchdog() {
    size_t index = AppendWriteRegister(rac_, 0, 4, 255);
    DromTrace(kDromTraceRegisters, "PC watchdog timeout [s]: 1698");
    index = AppendWriteRegister(rac_, index, 3, registers_[3] | 0x14);
    return StartRacCommand(index);
}

// Maps gains 50 to 825 onto codes 0 to 31 in steps of 25, rounding down: 100 gives 2, 124 still
// gives 2 and 825 gives 31. Values outside are held at the ends, so the code fits five bits.
int NUV_DromScanner::AdcGainCode(int gain) {
    if (gain < 50) return 0;
    if (gain > 825) return 31;
    return (gain - 50) / 25;
}

int NUV_DromScanner::InitiateSetRegistersForAdc() {
    size_t index = AppendWriteRegister(rac_, 0, 1, 3);
    for (auto [reg, value] : {std::pair<uint8_t, uint8_t>{4, 0}, {1, 3}, {2, 4}, {3, 18}, {5, 16}})
        index = AppendAdcRegisterWrite(rac_, index, reg, value);
    for (uint8_t c = 0; c < 3; ++c)
        index = AppendAdcRegisterWrite(rac_, index, 32 + c, adcOffsets_[c]);
    for (uint8_t c = 0; c < 3; ++c)
        index = AppendAdcRegisterWrite(rac_, index, 40 + c,
                                       static_cast<uint8_t>(AdcGainCode(adcGains_[c])));
    DromTrace(kDromTraceRegisters,
              "ADC offset (R/G/B): " + Joined(adcOffsets_[0], adcOffsets_[1], adcOffsets_[2]));
    DromTrace(kDromTraceRegisters,
              "ADC gain   (R/G/B): " + Joined(adcGains_[0], adcGains_[1], adcGains_[2]));
    return StartRacCommand(index);
}

int NUV_DromScanner::GetExposureTime() {
    return exposureSetting_ * (IsDramModel() ? 960 : 750) / 1000;
}

int NUV_DromScanner::InitiateSetRegistersForCcd() {
    // The registers hold the setting less one, low byte first: 5000 becomes 4999, which is 0x1387,
    // so register 8 gets 0x87 and register 9 gets 0x13.
    int setting = exposureSetting_ - 1;
    size_t index = AppendWriteRegister(rac_, 0, 1, 3);
    index = AppendWriteRegister(rac_, index, 8, static_cast<uint8_t>(setting & 0xFF));
    index = AppendWriteRegister(rac_, index, 9, static_cast<uint8_t>((setting >> 8) & 0xFF));
    DromTrace(kDromTraceRegisters, "Exposure Time [us]: " + std::to_string(GetExposureTime()));
    bool dram = IsDramModel();
    index = AppendWriteRegister(rac_, index, 39, 210);
    index = AppendWriteRegister(rac_, index, 40, dram ? 207 : 127);
    index = AppendWriteRegister(rac_, index, 41, dram ? 0x53 : 0x21);
    index = AppendWriteRegister(rac_, index, 42, dram ? 0xB8 : 0x64);
    return StartRacCommand(index);
}

int NUV_DromScanner::InitiateSetRegistersForMotor() {
    bool dram = IsDramModel();
    auto low = [](int value) { return static_cast<uint8_t>(value & 0xFF); };
    uint8_t interval = low(GetDeviceConfiguration("MOTOR_STEP_INTERVAL", dram ? 85 : 65));
    size_t index = AppendWriteRegister(rac_, 0, 29, interval);
    if (dram) {
        index = AppendWriteRegister(rac_, index, 47, interval);
        index = AppendWriteRegister(rac_, index, 48, 63);
    }
    int acceleration =
        std::clamp<int>(low(GetDeviceConfiguration("MOTOR_ACCELERATION_BASE", 5)), 3, 15);
    int reversion = std::min<int>(low(GetDeviceConfiguration("MOTOR_REVERSION_PERIOD", 5)), 15);
    // Acceleration fills the low four bits and reversion the high four; the limits of 15 above
    // keep one from spilling into the other. The defaults of 5 and 5 give 0x55.
    index = AppendWriteRegister(rac_, index, 43, low(reversion * 16 + acceleration));
    DromTrace(kDromTraceRegisters, "acceleration: " + std::to_string(acceleration));
    index = AppendWriteRegister(rac_, index, 30, 5);
    index = AppendWriteRegister(rac_, index, 31, 48);
    return StartRacCommand(index);
}

int NUV_DromScanner::InitiateSetRegistersForLamp() {
    int pwm = std::clamp(GetDeviceConfiguration("LAMP_VOLTAGE_PWM", 511), 0, 511);
    return WriteRegisters(
        {{44, static_cast<uint8_t>(pwm & 0xFF)}, {45, static_cast<uint8_t>(pwm >> 8)}});
}

// With quick calibration the lamp bit is set instead of cleared, matching
// AppendReadRegisterWrites, which then does not switch the lamp off for black shading.
int NUV_DromScanner::InitiateSwitchOffLamp() {
    uint8_t lamp = IsQuickCalibration() ? registers_[3] | kLampBit : registers_[3] & ~kLampBit;
    return WriteRegisters({{3, lamp}});
}

int NUV_DromScanner::InitiateTestCarriage() {
    // Only the first poll stamps the time; stamping on later steps would keep
    // ValidateCarriageLocked from reaching its timeout.
    if (GetStepCount() == 0) lockTestTime_ = NUV_CurrentTime();
    return StartRacCommand(AppendReadRegister(rac_, 0, 3));
}

bool NUV_DromScanner::IsCarriageHome() const {
    return (registers_[3] & kHomeBit) != 0;
}

// Both ends of the window count. A poll that comes after it gets false until carriageTestTime_ is
// stamped again.
bool NUV_DromScanner::IsUnblockDue() const {
    int64_t since = NUV_ElapsedTime(carriageTestTime_);
    return since >= kUnblockDueFrom && since <= kUnblockDueTo;
}

int64_t NUV_DromScanner::CurrentStateTimeout() const {
    NUV_DeviceState* state = GetCurrentState();
    return state != nullptr ? state->GetTimeout() : 0;
}

// Not being home is no error until the state's timeout has passed since carriageTestTime_; before
// that the method returns without a report. Success restarts the clock.
void NUV_DromScanner::ValidateCarriageHome(int errorState) {
    if (errorState == 3) return;
    if (IsCarriageHome()) {
        deviceError_.Set("");
        carriageTestTime_ = NUV_CurrentTime();
    } else if (NUV_ElapsedTime(carriageTestTime_) > CurrentStateTimeout()) {
        ReportDeviceFailure(ERR_DROM_CARRIAGE_NOT_HOME, ERR_DROM_CARRIAGE_NOT_HOME_COMMENT);
    }
}

// The opposite test: the carriage has to have left home. If the home bit is still set after the
// timeout, counted from the first poll, the calibration is reset and its dictionary invalidated
// besides the failure report.
void NUV_DromScanner::ValidateCarriageLocked(int errorState) {
    if (errorState == 3) return;
    if (!IsCarriageHome()) {
        deviceError_.Set("");
    } else if (NUV_ElapsedTime(lockTestTime_) > CurrentStateTimeout()) {
        calibrationCount_ = 0;
        lastCalibrationTime_ = NUV_CurrentTime();
        ReportDeviceFailure(ERR_DROM_CARRIAGE_LOCKED, ERR_DROM_CARRIAGE_LOCKED_COMMENT);
        InvalidateCalibrationDictionary();
    }
}

int NUV_DromScanner::InitiateStartUnblockCarriage() {
    DromTrace(kDromTraceEvents, "unblocking scanner carriage");
    DromTrace(kDromTraceRegisters, "scanning steps: " + std::to_string(kUnblockSteps));
    // Registers 27 and 28 take the low and high byte of the step count, and they are set before
    // the run bit goes up.
    return WriteRegisters({{27, kUnblockSteps}, {28, 0}, {2, registers_[2] | kCarriageRunBit}});
}

int NUV_DromScanner::InitiateStopUnblockCarriage() {
    NUV_MilliSleep(200);
    return WriteRegisters({{2, registers_[2] & ~kCarriageRunBit & 0xFF}});
}

int NUV_DromScanner::InitiateStartReadSequence() {
    return StartRacCommand(AppendSelectRegister(rac_, 0, 36));
}

int NUV_DromScanner::InitiateStartDownloadTable() {
    if (FillLookupTables() == 0) {
        QueueTriggerEvent(); // the fill reported why; the state ends without a command
        return 1;
    }
    // Register 36 must be selected last, since a register write makes its own selection; the bulk
    // data of InitiateWriteTable follows.
    size_t index = AppendWriteRegister(rac_, 0, 2, 4);
    index = AppendSelectRegister(rac_, index, 36);
    return StartRacCommand(index);
}

int NUV_DromScanner::InitiateWriteTable() {
    // A shading data file that cannot be taken leaves the computed table, which is sent.
    if (GetDeviceConfiguration("LOAD_SHADING_DATA", 0) != 0 && tableBuffer_ != nullptr)
        ReadShadingDataFile(ShadingTable());
    // The command and its buffer are members because the transfer is only started here and must
    // find them after this method returns.
    tableCommand_ = NUV_UsbCommand{kNuvUsbBulkWrite, tableBuffer_.get(), tableBufferSize_, 0};
    usb_.Execute(tableCommand_, false);
    return 1;
}

int NUV_DromScanner::InitiateStopDownloadTable() {
    return WriteRegisters({{2, 0}});
}

int NUV_DromScanner::InitiateReadButtonStatus() {
    return StartRacCommand(AppendReadRegister(rac_, 0, 46));
}

int NUV_DromScanner::ButtonIndexFromStatus(uint8_t status) {
    // Exactly one of bits 1-4: bit 1 is button 0, 2 is 3, 3 is 2, 4 is 1.
    switch (status) {
    case 0x02:
        return 0;
    case 0x04:
        return 3;
    case 0x08:
        return 2;
    case 0x10:
        return 1;
    default:
        return -1;
    }
}

bool NUV_DromScanner::ButtonPressed() {
    return ButtonIndexFromStatus(registers_[46]) >= 0;
}

void NUV_DromScanner::ValidateButtonStatus(int errorState) {
    if (errorState != 0) return;
    uint8_t status = registers_[46];
    int index = ButtonIndexFromStatus(status);
    if (index < 0 && waitFlag_ != 0) return; // the job polls again
    DromTrace(kDromTraceRegisters, "button status: " + std::to_string(status) +
                                       " (button index: " + std::to_string(index) + ")");
    // With waitFlag_ 0 the command is sent even without a button, carrying index -1; without a
    // master it is dropped.
    NUV_UValDict command;
    command.DefineUVal("Command", kNuvUValInteger, 1);
    command.SetValue("Command", index);
    if (NUV_ScannerMaster* master = GetMaster()) master->Command(this, command);
}
