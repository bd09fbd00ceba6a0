/*
 * Plays the scanner's end of the bus: host commands come in through Execute, are decoded into
 * scanner register accesses, and bulk reads get image bytes back. Execute runs synchronous
 * commands at once through Run, while asynchronous ones wait on a queue timer whose callback,
 * Finish, calls Run and then Complete. Register lists must unlock the interface before they can
 * select, write or read a register. Writes to register 2 start or stop a read, and StartRead takes
 * its settings from the registers as they stand then, so these must be programmed first. Bulk
 * reads pull lines on demand into a byte stream, from the plain page or through the optics model
 * and the last downloaded tables.
 */
#include "tests/nuvdrom/simulator/drom_simulator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <span>

#include "platform/scanner_framework/nuvbase/nuv_time.h"
#include "tests/nuvdrom/simulator/drom_line_codes.h"

#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvscan/nuv_rac_list.h"

namespace dromsim {

namespace {

// The scanner's own view of its interface: these writes, in this order, open register access.
struct Write {
    uint8_t reg;
    uint8_t value;
};
// Register and value must both match, step by step. The last step leaves the strobe at 20, the
// level that register writes need.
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
    // Only a starting value: ScannerRead replaces the home bit with the carriage's current state
    // on each read of register 3.
    registers_[3] = kHomeBit;
}

DromSimulator::~DromSimulator() {
    // The timer's callback captures this object, so it must not outlive it.
    if (timer_ >= 0) queue_.RemoveTimer(timer_);
}

void DromSimulator::Open(const std::string& deviceId) {
    if (!connected_) NUV_ThrowError(ERR_SCAN_DEVICE_DISCONNECTED);
    deviceId_ = deviceId;
    // Opening drops any earlier selection, so the host has to send the whole unlock sequence
    // again.
    sequenceProgress_ = 0;
    unlocked_ = false;
    selected_ = -1;
}

void DromSimulator::FailCommand(int nth, bool warning) {
    // The count is relative to the commands received so far: after 7 commands, nth 1 marks command
    // 8. The initial mark of 0 never matches, because Execute increments the counter before
    // comparing.
    failAt_ = commands_ + nth;
    failWarning_ = warning;
}

void DromSimulator::StallCommand(int nth) {
    stallAt_ = commands_ + nth;
}

void DromSimulator::Disconnect() {
    connected_ = false;
    // Reconnect does not restore this, so a host that comes back must select the scanner again.
    unlocked_ = false;
    if (pending_) {
        if (timer_ >= 0) queue_.RemoveTimer(timer_);
        timer_ = -1;
        // The pending state is cleared before Complete, so a command started from within the
        // completion keeps its own pending mark.
        pending_ = false;
        Complete(Disconnected());
    }
}

// Drops the command without running it or calling Complete; it is also the way out of a stalled
// one. The new serial makes a late timer callback for the old command fail the check in Finish.
void DromSimulator::CancelCommand() {
    if (!pending_) return;
    if (timer_ >= 0) queue_.RemoveTimer(timer_);
    timer_ = -1;
    pending_ = false;
    ++serial_;
    ++cancelled_;
}

// Counts the command, applies the injected stall or unplug, then runs it now or schedules it. The
// result of an asynchronous command arrives through Complete, so the empty return here only means
// that it was accepted.
NUV_BusResult DromSimulator::Execute(NUV_UsbCommand& command, bool synchronous) {
    ++commands_;
    bool stall = commands_ == stallAt_;
    if (command.kind == kNuvUsbBulkRead) {
        ++bulkCommands_;
        if (bulkCommands_ == stallBulkAt_) stall = true;
        if (bulkCommands_ == disconnectBulkAt_) {
            // The command that triggers the unplug is not dropped: Run refuses it as disconnected,
            // for an asynchronous one through a timer of zero duration.
            connected_ = false;
            unlocked_ = false;
        }
    }
    if (synchronous) {
        // A synchronous caller cannot be left waiting, so a stall becomes an error at once.
        if (stall) return BusError("stalled");
        return Run(command);
    }
    pending_ = true;
    // The copy still points at the caller's buffer, which has to stay valid until the command
    // completes or is cancelled.
    current_ = command;
    unsigned serial = ++serial_;
    if (stall && connected_) return std::nullopt; // completes never (until cancelled)
    size_t entries = command.kind == kNuvUsbRegisterAccess && command.data != nullptr &&
                             command.length >= kNuvRacHeaderBytes
                         ? NUV_RacCount({command.data, command.length})
                         : 0;
    // Bulk transfers at about 50 MB/s.
    size_t bulk = command.kind == kNuvUsbRegisterAccess ? 0 : command.length;
    // The per-entry time is rounded up to whole milliseconds, the bulk time down. With the default
    // 2 ms base and 125 us per entry, 10 entries take 1250 us, counted as 2 ms, so 4 ms in all; a
    // bulk transfer of 1,000,000 bytes takes 2 + 20 = 22 ms.
    int64_t duration = connected_
                           ? baseMs_ + (static_cast<int64_t>(entries) * perEntryUs_ + 999) / 1000 +
                                 static_cast<int64_t>(bulk / 50000)
                           : 0;
    timer_ = queue_.AddCallback(duration, [this, serial] { Finish(serial); });
    lastDuration_ = duration;
    return std::nullopt;
}

void DromSimulator::Finish(unsigned serial) {
    timer_ = -1;
    // The serial ties the callback to the command it was scheduled for, so one left from a
    // cancelled command cannot finish its successor.
    if (!pending_ || serial != serial_) return;
    pending_ = false;
    Complete(Run(current_));
}

NUV_BusResult DromSimulator::Run(NUV_UsbCommand& command) {
    if (!connected_) return Disconnected();
    bool fail = commands_ == failAt_;
    // An injected error returns before the command has any effect. An injected warning lets it run
    // in full and is reported at the end, unless the command failed by itself.
    if (fail && !failWarning_) return BusError("injected error");
    NUV_BusResult result;
    if (command.kind == kNuvUsbRegisterAccess) {
        if (command.data == nullptr || command.length != kNuvRacListBytes)
            return BusError("register-access list of a wrong length");
        result = RunRacList({command.data, command.length});
    } else if (command.kind == kNuvUsbBulkRead) {
        result = BulkRead(command);
    } else if (command.kind == kNuvUsbBulkWrite) {
        result = BulkWrite(command);
    } else {
        result = BusError("command kind not modelled");
    }
    if (fail && !result) result = BusError("injected warning", true);
    return result;
}

// Works through the entries in order and writes each value read back into the same list. The first
// fault ends the list, but the effects of the entries before it remain.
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

// Advances through the unlock sequence by one write. After a mismatch the same write is tried as a
// first step, so a host may restart midway. Falling back to 0 or 1 is enough because the first
// step, 136 with 160, occurs only once in the sequence.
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
        // A fresh unlock has no register selected, so a value read or write before the next select
        // is refused.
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
    // While locked, strobe writes still have to pass, since they are part of the unlock sequence;
    // other registers are faults.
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
        // Writing needs the strobe at 20 and reading needs it at 52, so the host must switch the
        // strobe when it changes direction.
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
    // Reads are logged with the value handed to the host, which for registers 3 and 46 is not
    // simply the stored one.
    accesses_.push_back({false, selected_, *value});
    return true;
}

uint8_t DromSimulator::ScannerRead(int reg) const {
    if (reg == 3)
        return static_cast<uint8_t>((registers_[3] & ~kHomeBit) | (CarriageHome() ? kHomeBit : 0));
    if (reg == 46) return buttons_;
    return registers_[static_cast<size_t>(reg)];
}

// Logs the value as sent, applies its side effects, then stores it. The checks on register 3
// compare with the old content, so they must come before the store.
void DromSimulator::ScannerWrite(int reg, uint8_t value) {
    accesses_.push_back({true, reg, value});
    // Register 37 holds the converter address and register 38 its data, so the address must be
    // written first. The mask keeps the index within the 64 entries.
    if (reg == 38) adc_[registers_[37] & 0x3F] = value;
    // Only a change from off to on restarts the warm-up clock; rewriting register 3 with the lamp
    // already lit leaves it running.
    if (reg == 3 && (value & 0x01) != 0 && (registers_[3] & 0x01) == 0)
        lampOnSince_ = NUV_CurrentTime();
    if (reg == 3 && !dram_) value = static_cast<uint8_t>(value & ~kProbeBit);
    // The old value is needed below to count a carriage run only when bit 0 rises, not on each
    // write that has it set.
    uint8_t old = registers_[static_cast<size_t>(reg)];
    registers_[static_cast<size_t>(reg)] = value;
    if (reg != 2) return;
    // Register 2: bit 7 with bit 3 starts a read; clearing bit 3 stops it. Bit 0 alone runs
    // the carriage.
    if ((value & 0x88) == 0x88 && !reading_)
        StartRead();
    else if (reading_ && (value & 0x08) == 0)
        StopRead();
    if ((value & 0x80) == 0 && (value & 0x01) != 0 && (old & 0x01) == 0) ++carriageRuns_;
}

void DromSimulator::SetCarriageAwayFor(int64_t milliseconds) {
    awayUntil_ = NUV_CurrentTime() + milliseconds;
}

bool DromSimulator::CarriageHome() const {
    // Three things keep the carriage off home: being stuck for good, a read in progress, and a
    // return or set delay that has not run out.
    return home_ && !reading_ && NUV_CurrentTime() >= awayUntil_;
}

void DromSimulator::SetPage(int width, int height, std::vector<uint8_t> rgb) {
    page_width_ = width;
    page_height_ = height;
    page_ = std::move(rgb);
    // Cuts or pads the data to exactly width x height x 3 bytes, so that PageSample's index stays
    // inside the buffer whatever the caller passed.
    page_.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, kFiller);
}

uint8_t DromSimulator::PageSample(int line, int x, int channel) const {
    if (line < 0 || line >= page_height_ || x >= page_width_) return kFiller;
    return page_[(static_cast<size_t>(line) * static_cast<size_t>(page_width_) +
                  static_cast<size_t>(x)) *
                     3 +
                 static_cast<size_t>(channel)];
}

// Turns the register contents into the settings of one read and empties the stream. Later register
// writes do not alter these settings until the next read starts.
void DromSimulator::StartRead() {
    reading_ = true;
    ++readsStarted_;
    // Sixteen-bit settings take two registers, low byte first.
    auto word = [&](int reg) { return registers_[reg] | registers_[reg + 1] << 8; };
    uint8_t mode = registers_[1];
    uint8_t channels = registers_[5];
    colour_ = channels == 1;
    // The 12-bit flag wins over the rest; one bit per pixel exists only in gray, and everything
    // else is 8 bits.
    depth_ = (mode & 0x04) != 0 ? 12 : (!colour_ && (channels & 0x0F) == 8) ? 1 : 8;
    grayChannel_ = (channels & 0x20) != 0 ? 0 : (channels & 0x80) != 0 ? 2 : 1;
    compressed_ = depth_ == 8 && (mode & 0x10) != 0;
    int width = word(18) + 1;
    // The width setting counts different things by mode. At 1 bit it counts bytes, so 638 gives
    // 5104 pixels; at 12 bits on the SRAM model three units make two pixels, so 7650 gives 5100;
    // otherwise it counts pixels.
    pixels_ = depth_ == 1 ? width * 8 : depth_ == 12 && !dram_ ? width * 2 / 3 : width;
    threshold_ = registers_[21];
    // The y resolution from the step setting and the exposure, as the motor runs it.
    int exposure = word(8) + 1;
    int steps = word(10) + 1;
    // With bit 0 of register 6 set, 3000 steps at an exposure of 3000 give 600 dpi. With it clear
    // only two thirds of the steps count, so 4500 are needed for the same result.
    int y = (registers_[6] & 1) != 0 ? steps * 600 / exposure : steps * 2 / 3 * 600 / exposure;
    // The distance, in lines, between the rows of neighbouring colour channels. It grows with the
    // resolution so that it stays the same on the page; other resolutions get none.
    distance_ = y == 150 ? 1 : y == 300 ? 2 : y == 600 ? 4 : y == 1200 ? 8 : 0;
    // Motor steps are 1200 to the inch, so 600 dpi moves 2 steps a line. The lower bound keeps
    // finer resolutions from standing still.
    stepsPerLine_ = y > 0 ? std::max(1200 / y, 1) : 2;
    // Later used as a divisor, so a zero register must not get through.
    xRes_ = std::max(word(12), 1);
    startCcd_ = word(14) / 3;
    bufferingSteps_ = word(25);
    shading_ = (mode & 0x08) != 0;
    darkArea_ = (registers_[6] & 0x04) != 0;
    // Lines delivered before the first page line when the optics are off; AppendLine subtracts
    // them and PageSample fills them.
    extra_ = y == 600 || y == 1200 ? 25 : 15;
    nextLine_ = 0;
    stream_.clear();
    streamAt_ = 0;
    handedOut_ = 0;
}

void DromSimulator::StopRead() {
    reading_ = false;
    // Taking the later time keeps a longer absence set by SetCarriageAwayFor from being cut short
    // by the return trip.
    awayUntil_ = std::max(awayUntil_, NUV_CurrentTime() + returnMs_);
}

std::vector<uint8_t> DromSimulator::TwelveBitRow(const std::function<int(int, int)>& value) const {
    // Pairs of 12-bit samples in three bytes: pixel by pixel (SRAM) or planar (DRAM).
    std::vector<int> samples;
    int channels = colour_ ? 3 : 1;
    if (dram_) {
        for (int c = 0; c < channels; ++c)
            for (int x = 0; x < pixels_; ++x)
                samples.push_back(value(x, c));
    } else {
        for (int x = 0; x < pixels_; ++x)
            for (int c = 0; c < channels; ++c)
                samples.push_back(value(x, c));
    }
    std::vector<uint8_t> row;
    // Two samples share three bytes, high bits first: 0xABC and 0x123 become AB, C1, 23. A last
    // sample without a partner is left out.
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        row.push_back(static_cast<uint8_t>(samples[i] >> 4));
        row.push_back(static_cast<uint8_t>((samples[i] & 15) << 4 | samples[i + 1] >> 8));
        row.push_back(static_cast<uint8_t>(samples[i + 1] & 0xFF));
    }
    return row;
}

// Builds one line as one row, or as three for colour outside 12 bits, then compresses each row if
// asked and adds it to the stream. The injected line faults act after the encoding, so they damage
// codes rather than pixels.
void DromSimulator::AppendLine(int j) {
    int line = j - extra_;
    std::vector<std::vector<uint8_t>> rows;
    if (optics_) {
        AppendOpticalLine(j, rows);
    } else if (depth_ == 1) {
        std::vector<uint8_t> row(static_cast<size_t>(pixels_ / 8), 0);
        // The leftmost pixel takes the top bit of its byte: pixel 10 sets 0x20 in byte 1.
        for (int x = 0; x < pixels_; ++x)
            if (PageSample(line, x, grayChannel_) < threshold_)
                row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        rows.push_back(std::move(row));
    } else if (depth_ == 12) {
        // Each channel's CCD row lies its line distance behind, as at 8 bits.
        rows.push_back(TwelveBitRow([&](int x, int c) {
            uint8_t s8 = colour_ ? PageSample(line - c * distance_, x, c)
                                 : PageSample(line, x, grayChannel_);
            // Repeating the high bits at the bottom spreads 8 bits over the full 12-bit range, so
            // 255 becomes 4095 and 0 stays 0.
            return s8 << 4 | s8 >> 4;
        }));
    } else if (colour_) {
        for (int c = 0; c < 3; ++c) {
            std::vector<uint8_t> row(static_cast<size_t>(pixels_));
            for (int x = 0; x < pixels_; ++x)
                row[static_cast<size_t>(x)] = PageSample(line - c * distance_, x, c);
            rows.push_back(std::move(row));
        }
    } else {
        std::vector<uint8_t> row(static_cast<size_t>(pixels_));
        for (int x = 0; x < pixels_; ++x)
            row[static_cast<size_t>(x)] = PageSample(line, x, grayChannel_);
        rows.push_back(std::move(row));
    }
    for (std::vector<uint8_t>& row : rows) {
        std::vector<uint8_t> bytes = !compressed_ ? std::move(row)
                                     : dram_      ? EncodeDeltaLine(row)
                                                  : EncodeNibbleLine(row);
        // In colour this hits all three rows of the line. The default line of -1 matches none, as
        // lines count from 0.
        if (compressed_ && j == corruptLine_ && bytes.size() > 2) bytes[1] ^= 0x5A;
        if (compressed_ && dram_ && j == dropResyncLine_) bytes.resize(bytes.size() - 3);
        stream_.insert(stream_.end(), bytes.begin(), bytes.end());
    }
}

double DromSimulator::LampLevel() const {
    if (!LampOn() || lampFault_ == LampFault::kDead) return 0;
    if (lampFault_ == LampFault::kWeak) return 0.2;
    double on = static_cast<double>(NUV_CurrentTime() - lampOnSince_);
    // The lamp starts at 75 % and approaches full level with a time constant of 3 seconds: about
    // 91 % after 3 s.
    return 1.0 - 0.25 * std::exp(-on / 3000.0);
}

int DromSimulator::OpticalSample(int j, int pixel, int channel, unsigned seed, double lamp) const {
    int step = locked_ ? 0 : bufferingSteps_ + OpticsTruth::kReadLagSteps + j * stepsPerLine_;
    // The sensor has 600 pixels to the inch, so at 300 dpi pixel 100 reads the sensor 200 pixels
    // past the start.
    int ccd = startCcd_ + pixel * 600 / xRes_;
    int offset = adc_[static_cast<size_t>(32 + channel)];
    if (darkArea_) return model_.DarkSample(lamp, channel, offset, seed);
    double r = model_.Reflectance(step, ccd, channel, page_, page_width_, page_height_);
    return model_.RawSample(r, lamp, ccd, channel, adc_[static_cast<size_t>(40 + channel)], offset,
                            seed);
}

// Takes a raw 12-bit sample to 8 bits: first the shading word of its sensor pixel, if shading is
// on, then the channel's lookup table. Where the download is too short for an entry, that step
// falls back to leaving the sample unshaded or dividing it by 16.
int DromSimulator::Corrected(int raw, int ccd, int channel) const {
    // The shading and lookup tables of the last download; the identity before any.
    if (tables_.empty()) return raw / 16;
    const std::vector<uint8_t>& t = tables_.back();
    size_t lutBytes = dram_ ? 3 * 4096 * 2 : 3 * 4096;
    if (shading_ && ccd >= 0 && ccd < 5340) {
        // The shading words follow the lookup tables, three per pixel, low byte first. On the DRAM
        // model pixel 100 of channel 1 is at 24576 + 301 * 2 = 25178.
        size_t at = lutBytes + (static_cast<size_t>(ccd) * 3 + static_cast<size_t>(channel)) * 2;
        if (at + 1 < t.size())
            raw = Optics::Shade(raw, static_cast<uint16_t>(t[at] | t[at + 1] << 8));
    }
    // Each channel owns 4096 entries, so the sample must stay within 0-4095 or it would land in a
    // neighbour's table.
    size_t entry = static_cast<size_t>(channel) * 4096 + static_cast<size_t>(raw);
    // DRAM entries are two bytes wide and the result is taken from the second, the high one.
    if (dram_) return 2 * entry + 1 < t.size() ? t[2 * entry + 1] : raw / 16;
    return entry < t.size() ? t[entry] : raw / 16;
}

void DromSimulator::AppendOpticalLine(int j, std::vector<std::vector<uint8_t>>& rows) {
    // The noise seed depends on the read, line, pixel and channel, so a repeated test run sees the
    // same noise while a second read sees another. The line factor 16411 exceeds 5340 * 3 = 16020,
    // which keeps the seeds of neighbouring lines apart.
    auto seed = [&](int p, int c) {
        return static_cast<unsigned>(readsStarted_) * 2654435761u ^
               static_cast<unsigned>(j * 16411 + p * 3 + c);
    };
    auto ccdOf = [&](int p) { return startCcd_ + p * 600 / xRes_; };
    double lamp = LampLevel(); // the lamp does not change within a line
    // Twelve-bit lines carry raw converter samples: they return before the shading and lookup
    // tables that the other depths go through.
    if (depth_ == 12) {
        rows.push_back(TwelveBitRow([&](int x, int c) {
            int channel = colour_ ? c : grayChannel_;
            int row = colour_ ? j - c * distance_ : j;
            return OpticalSample(row, x, channel, seed(x, channel), lamp);
        }));
        return;
    }
    auto eight = [&](int line, int x, int channel) {
        return Corrected(OpticalSample(line, x, channel, seed(x, channel), lamp), ccdOf(x),
                         channel);
    };
    if (depth_ == 1) {
        // A set bit is light.
        std::vector<uint8_t> row(static_cast<size_t>(pixels_ / 8), 0);
        for (int x = 0; x < pixels_; ++x)
            if (eight(j, x, grayChannel_) >= threshold_)
                row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        rows.push_back(std::move(row));
    } else if (colour_) {
        for (int c = 0; c < 3; ++c) {
            std::vector<uint8_t> row(static_cast<size_t>(pixels_));
            for (int x = 0; x < pixels_; ++x)
                row[static_cast<size_t>(x)] = static_cast<uint8_t>(eight(j - c * distance_, x, c));
            rows.push_back(std::move(row));
        }
    } else {
        std::vector<uint8_t> row(static_cast<size_t>(pixels_));
        for (int x = 0; x < pixels_; ++x)
            row[static_cast<size_t>(x)] = static_cast<uint8_t>(eight(j, x, grayChannel_));
        rows.push_back(std::move(row));
    }
}

NUV_BusResult DromSimulator::BulkRead(NUV_UsbCommand& command) {
    if (!reading_) return BusError("bulk read without a read");
    ++bulkReads_;
    size_t wanted = command.length;
    // A transfer need not end on a line boundary: lines are made until there are enough bytes, and
    // the rest waits for the next read.
    while (stream_.size() - streamAt_ < wanted)
        AppendLine(nextLine_++);
    bool shortRead = bulkReads_ == shortReadAt_;
    size_t given = shortRead ? wanted / 2 : wanted;
    if (command.data != nullptr && given != 0)
        std::memcpy(command.data, stream_.data() + streamAt_, given);
    // The position advances even without a buffer, and by half the length on a short read, so the
    // next read goes on right after the bytes delivered.
    streamAt_ += given;
    handedOut_ += given;
    // Keep the stream short: what was handed out goes.
    if (streamAt_ > (1u << 20)) {
        stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(streamAt_));
        streamAt_ = 0;
    }
    if (shortRead) return BusError("short read");
    return std::nullopt;
}

NUV_BusResult DromSimulator::BulkWrite(const NUV_UsbCommand& command) {
    // Register 2 must be exactly 4, not merely have that bit set.
    if (registers_[2] != 4) return BusError("table write outside download mode");
    if (command.data == nullptr) return BusError("table write without data");
    // Keeps a copy of every download for inspection, while Corrected uses only the latest, so one
    // write has to carry both the lookup tables and the shading words.
    tables_.emplace_back(command.data, command.data + command.length);
    return std::nullopt;
}

} // namespace dromsim
